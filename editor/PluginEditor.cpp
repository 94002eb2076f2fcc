/*
 * Builds the plugin window from artwork images: the background and two switch pictures, scaled to
 * the window and kept in one cached bitmap, with invisible toggles over the switches, a rotary
 * knob the size of the window drawn by its own look-and-feel, and two image badges that open web
 * pages through an opener passed in. Attachments tie the toggles and the knob to the processor's
 * parameter tree, and the toggles' states choose which switch pictures go into the cache. paint()
 * rebuilds the cache only when the size, the display's pixel scale or a toggle state differs from
 * the cache's key. A timer repaints every 33 ms. resized() places each control as a fraction of
 * the width, so the controls follow the artwork at any window size.
 */
#include "PluginEditor.h"

#include "Artwork.h"
#include "BinaryData.h"

namespace
{
// A design rectangle as fractions of the width, computed by the compiler.
struct Fractions
{
    float x, y, width, height;
};

// Works at compile time. directionSwitch's x of 920 becomes 920 × (1/1080) ≈ 0.8519, and a window
// 800 pixels wide puts it at 681.48, truncated to 681.
constexpr Fractions fractionsOf (Artwork::Area area)
{
    return { Artwork::fraction ((float) area.x),
             Artwork::fraction ((float) area.y),
             Artwork::fraction ((float) area.width),
             Artwork::fraction ((float) area.height) };
}

constexpr auto directionFractions = fractionsOf (Artwork::directionSwitch);
constexpr auto modeFractions = fractionsOf (Artwork::modeSwitch);
// One pixel of the donation badge's image as a fraction of the width.
constexpr float donateFraction = Artwork::donateBadgeScale * Artwork::unit;

// A plain cast, which drops the fraction toward zero, so every edge rounds down the same way.
int truncated (float value) { return (int) value; }

// All four values are scaled by the width alone, which fits the square window that the constrainer
// keeps.
juce::Rectangle<int> scaled (const Fractions& area, float width)
{
    return { truncated (width * area.x), truncated (width * area.y), truncated (width * area.width), truncated (width * area.height) };
}

juce::Rectangle<int> cutOut (Artwork::Area area) { return { area.x, area.y, area.width, area.height }; }

juce::Image loadImage (const void* data, int size) { return juce::ImageCache::getFromMemory (data, size); }

void setBadgeImages (juce::ImageButton& button, const juce::Image& image)
{
    // The flags are: no resize to fit the image, rescale the image when the button changes size,
    // and keep its proportions. Hovering overlays white at 26/255 (about 10%) and pressing at
    // 51/255 (about 20%). The last argument is the hit-test alpha threshold.
    button.setImages (false,
                      true,
                      true,
                      image,
                      1.0f,
                      juce::Colours::transparentBlack,
                      image,
                      1.0f,
                      juce::Colours::white.withAlpha ((juce::uint8) 26),
                      image,
                      1.0f,
                      juce::Colours::white.withAlpha ((juce::uint8) 51),
                      0.0f);
}
} // namespace

// Delegates to the main constructor with an opener that launches the address in the default
// browser.
TarnellAudioProcessorEditor::TarnellAudioProcessorEditor (TarnellAudioProcessor& p)
    : TarnellAudioProcessorEditor (p, [] (const juce::URL& url)
                                   { url.launchInDefaultBrowser(); })
{
}

TarnellAudioProcessorEditor::TarnellAudioProcessorEditor (TarnellAudioProcessor& p, PageOpener openPage)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p)
{
    backgroundImage = loadImage (BinaryData::imagen_base_png, BinaryData::imagen_base_pngSize);
    switchPitchDownImage = loadImage (BinaryData::switch_pitch_down_png, BinaryData::switch_pitch_down_pngSize);
    switchPitchUpImage = loadImage (BinaryData::switch_pitch_up_png, BinaryData::switch_pitch_up_pngSize);
    switchMixingImage = loadImage (BinaryData::switch_mixing_png, BinaryData::switch_mixing_pngSize);
    switchRenderImage = loadImage (BinaryData::switch_render_png, BinaryData::switch_render_pngSize);

    auto& tree = audioProcessor.parameterTree;

    // The toggles are invisible click areas: the switch artwork shows their state.
    addAndMakeVisible (directionToggle);
    // At zero alpha the toggles are not drawn but still take clicks; the switch pictures in the
    // layer cache show their state.
    directionToggle.setAlpha (0.0f);
    directionToggle.onClick = [this]
    { repaint(); };
    directionAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, TarnellAudioProcessor::directionId, directionToggle);

    addAndMakeVisible (modeToggle);
    modeToggle.setAlpha (0.0f);
    modeToggle.onClick = [this]
    {
        repaint();
        resized();
    };
    modeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, TarnellAudioProcessor::modeId, modeToggle);

    knobSlider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knobSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // Whole steps from 0 to 12 give 13 positions, one for each entry of Artwork::stepAngles.
    knobSlider.setRange (0.0, 12.0, 1.0);
    // The slider holds a pointer to knobLookAndFeel, so the destructor clears it before that
    // member is destroyed.
    knobSlider.setLookAndFeel (&knobLookAndFeel);
    addAndMakeVisible (knobSlider);
    semitonesAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, TarnellAudioProcessor::semitonesId, knobSlider);

    // Only the cut-out part of each badge image is given to the button. That clipped size is what
    // resized() uses to size the badge.
    setBadgeImages (donateButton, loadImage (BinaryData::donate_png, BinaryData::donate_pngSize).getClippedImage (cutOut (Artwork::donateCutOut)));
    // openPage is captured by value, so each badge keeps its own copy of the opener.
    donateButton.onClick = [openPage]
    { openPage (juce::URL (donationPageAddress)); };
    addAndMakeVisible (donateButton);

    setBadgeImages (youtubeButton, loadImage (BinaryData::youtube_png, BinaryData::youtube_pngSize).getClippedImage (cutOut (Artwork::youtubeCutOut)));
    youtubeButton.onClick = [openPage]
    { openPage (juce::URL (videoChannelAddress)); };
    addAndMakeVisible (youtubeButton);

    setResizable (true, true);
    // setResizable adds a resize corner, and the fixed 1:1 ratio keeps the window square, which
    // the width-only layout depends on. setSize then triggers the first resized().
    getConstrainer()->setFixedAspectRatio (1.0);
    setSize (800, 800);
    startTimer (33);
}

TarnellAudioProcessorEditor::~TarnellAudioProcessorEditor()
{
    stopTimer();
    knobSlider.setLookAndFeel (nullptr);
}

void TarnellAudioProcessorEditor::timerCallback()
{
    repaint();
}

void TarnellAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The physical pixel scale is part of the key, so moving to a display with another scale
    // rebuilds the cache at that resolution.
    const LayerKey key { getWidth(),
                         getHeight(),
                         g.getInternalContext().getPhysicalPixelScaleFactor(),
                         directionToggle.getToggleState(),
                         modeToggle.getToggleState() };

    if (! (key == layersKey))
        renderLayers (key);

    if (layers.isValid())
        g.drawImageTransformed (layers, juce::AffineTransform::scale (1.0f / key.pixelScale), false);
}

void TarnellAudioProcessorEditor::renderLayers (const LayerKey& key)
{
    // The key is stored before the size check, so a zero-sized window is not retried on every
    // paint. Clearing the layers makes paint() draw nothing until the next rebuild.
    layersKey = key;
    layers = {};

    // An opaque panel covers the top W × W square, and an opaque picture blends
    // several times faster than one with alpha. Below the square nothing is drawn.
    const bool opaque = backgroundImage.getFormat() == juce::Image::RGB;
    const auto width = juce::roundToInt ((float) key.width * key.pixelScale);
    // With an opaque background, only the top W × W square is cached. An 800 × 900 window at scale
    // 1 gives an 800 × 800 bitmap.
    const auto height = juce::roundToInt ((float) (opaque ? juce::jmin (key.width, key.height) : key.height) * key.pixelScale);

    if (width <= 0 || height <= 0)
        return;

    layers = juce::Image (opaque ? juce::Image::RGB : juce::Image::ARGB, width, height, true);
    juce::Graphics g (layers);

    // Maps design units to logical pixels and then to physical pixels: 1080 units at width 800 and
    // scale 2 become 1600 pixels.
    const auto transform = juce::AffineTransform::scale ((float) key.width * Artwork::unit).scaled (key.pixelScale);

    // The background is drawn first, with the chosen switch pictures over it. An image that failed
    // to load is skipped.
    for (const auto* image : { &backgroundImage,
                               key.pitchUp ? &switchPitchUpImage : &switchPitchDownImage,
                               key.render ? &switchRenderImage : &switchMixingImage })
    {
        if (image->isValid())
            g.drawImageTransformed (*image, transform, false);
    }
}

void TarnellAudioProcessorEditor::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto wf = (float) w;
    const auto hf = (float) h;

    knobSlider.setBounds (0, 0, w, h);

    directionToggle.setBounds (scaled (directionFractions, wf));
    modeToggle.setBounds (scaled (modeFractions, wf));

    // A badge without an image gets no size.
    const auto donateImage = donateButton.getNormalImage();
    // The 260 × 200 donation cut-out at width 800 becomes 200 × 800 × 0.5 / 1080 ≈ 74.07 high and
    // 96.30 wide. That places the badge at y = 725 with size 96 × 74, against the bottom edge.
    const float donateHeight = ((float) donateImage.getHeight() * wf) * donateFraction;
    const float donateWidth = ((float) donateImage.getWidth() * wf) * donateFraction;
    donateButton.setBounds (0, truncated (hf - donateHeight), truncated (donateWidth), truncated (donateHeight));

    const auto youtubeImage = youtubeButton.getNormalImage();
    // The 120 × 120 video cut-out is drawn at the design scale: at width 800 it becomes 88.89
    // pixels, truncated to 88 × 88, in the top-left corner.
    youtubeButton.setBounds (0,
                             0,
                             truncated (((float) youtubeImage.getWidth() * wf) * Artwork::unit),
                             truncated (((float) youtubeImage.getHeight() * wf) * Artwork::unit));
}
