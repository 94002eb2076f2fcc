#pragma once

#include "PluginProcessor.h"
#include "RotaryKnob.h"

#include <functional>
#include <memory>

/** The plug-in's editor: a square, resizable picture drawn from the embedded
    1080 by 1080 artwork scaled to the window's width, with a 13-step knob for
    "SEMITONES", invisible toggles over the "DIRECTION" and "MODE" switches and
    two badges that open the maker's web pages.

    It reaches the processor only through its parameterTree. It repaints every
    33 ms; the panel and switch layers are kept as one picture at the current
    size and drawn again only when the size or a switch changes. Message thread
    only.
*/
class TarnellAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::Timer
{
public:
    /** Opens a web page; called on the message thread when a badge is clicked.
        Must not be empty. */
    using PageOpener = std::function<void (const juce::URL&)>;

    /** The maker's donation page and video channel, opened by the two badges. */
    static constexpr const char* donationPageAddress = "https://brenkel.audio/donate";
    static constexpr const char* videoChannelAddress = "https://www.youtube.com/@brenkel";

    /** Creates the editor for p, opening pages in the system's default browser. */
    explicit TarnellAudioProcessorEditor (TarnellAudioProcessor& p);

    /** Creates the editor for p, opening pages through openPage. */
    TarnellAudioProcessorEditor (TarnellAudioProcessor& p, PageOpener openPage);

    ~TarnellAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

private:
    TarnellAudioProcessor& audioProcessor;

    juce::Image backgroundImage;
    juce::Image switchPitchDownImage;
    juce::Image switchPitchUpImage;
    juce::Image switchMixingImage;
    juce::Image switchRenderImage;

    HitTestSlider knobSlider;
    CustomKnobLookAndFeel knobLookAndFeel;

    juce::ToggleButton directionToggle;
    juce::ToggleButton modeToggle;

    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> semitonesAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> directionAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> modeAttachment;

    juce::ImageButton donateButton;
    juce::ImageButton youtubeButton;

    // The three layers composited at the current size and switch positions.
    // Scaling three 1080 by 1080 images on every 33 ms repaint keeps a core
    // busy at large sizes, so the picture is rendered once and then blended
    // 1:1 until the size, the pixel scale or a switch changes.
    struct LayerKey
    {
        int width = 0, height = 0;
        float pixelScale = 0.0f;
        bool pitchUp = false, render = false;

        bool operator== (const LayerKey& other) const
        {
            return width == other.width && height == other.height && pixelScale == other.pixelScale
                   && pitchUp == other.pitchUp && render == other.render;
        }
    };

    juce::Image layers;
    LayerKey layersKey;

    void renderLayers (const LayerKey& key);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarnellAudioProcessorEditor)
};
