#pragma once

#include "Artwork.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** Draws a rotary slider as the knob artwork turned to one of 13 fixed angles,
    one per step of a 0 to 12 range, instead of the framework's drawn knob.

    The artwork is a design-size image (Artwork.h) drawn scaled to the slider's
    width and turned about the knob's pivot. Each step's turned picture is
    kept once drawn, up to 13 pictures of about (width × 0.47)² pixels, and
    dropped when the width or the display's pixel scale changes. Message thread
    only.
*/
class CustomKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Decodes the embedded knob artwork. */
    CustomKnobLookAndFeel();

    /** Decodes the knob artwork from the given PNG bytes. Bytes that cannot be
        decoded leave the knob image null, and the knob then draws nothing.
    */
    CustomKnobLookAndFeel (const void* pngData, size_t pngSize);

    ~CustomKnobLookAndFeel() override;

    /** Draws the knob turned to the step nearest to sliderPosProportional × 12,
        clamped to 0..12, scaled by width / 1080 from the graphics origin. The
        other placement arguments, the rotary angles and the slider are not read.
    */
    void drawRotarySlider (juce::Graphics& g,
                           int x,
                           int y,
                           int width,
                           int height,
                           float sliderPosProportional,
                           float rotaryStartAngle,
                           float rotaryEndAngle,
                           juce::Slider& slider) override;

private:
    juce::Image knobImage;

    // Turning a 1080 by 1080 image for every repaint costs far more than
    // blending a finished picture, so each step's turned knob is rendered once
    // per size, at the device's pixel scale, and cropped to where it shows.
    struct TurnedKnob
    {
        juce::Image image;
        juce::Point<int> origin;
    };

    juce::Rectangle<float> knobArea; // where knobImage is not transparent
    std::array<TurnedKnob, Artwork::stepAngles.size()> turnedKnobs;
    int turnedWidth = -1;
    float turnedPixelScale = 0.0f;

    const TurnedKnob& getTurnedKnob (int step, int width, float pixelScale);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomKnobLookAndFeel)
};

/** A slider that takes the mouse only inside the knob's circle: the hit radius
    round the pivot (Artwork.h), scaled by the width alone. Outside it, clicks
    pass to the components beneath. Message thread only.
*/
class HitTestSlider : public juce::Slider
{
public:
    HitTestSlider() = default;
    ~HitTestSlider() override = default;

    bool hitTest (int x, int y) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HitTestSlider)
};
