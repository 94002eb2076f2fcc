/*
 * Exercises the plug-in editor in the same process: each test builds a processor, opens its editor
 * with a callback that records page addresses instead of opening them, and checks size,
 * squareness, child layout, hit testing, badges and painted pictures. Parameters are set on the
 * processor's side, and snapshots of the editor are compared with reference composites decoded
 * from embedded PNG data. The fixture's accessors fetch children by index, so they depend on the
 * editor adding its two toggles, slider and two image buttons in that order, with the corner
 * resizer last. `editor` starts null, so openEditor must run before any accessor or snapshot.
 */
#include "PluginEditor.h"

#include "../common/Pixels.h"
#include "../common/ProcessorTesting.h"
#include "Artwork.h"
#include "BinaryData.h"
#include "KnobPointer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using ProcessorTesting::setParameter;

namespace
{
using Bounds = juce::Rectangle<int>;

// JUCE's image cache may hand back the same shared image for repeated calls with the same data,
// which is why withSwitch copies before drawing.
juce::Image decoded (const char* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

juce::PixelARGB pixel (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getPixelARGB();
}

// Compares the packed native values, so two pixels match only when all four channels are identical
// as stored.
bool samePixel (juce::PixelARGB a, juce::PixelARGB b)
{
    return a.getNativeARGB() == b.getNativeARGB();
}

// The panel with one switch picture on it, at the design size.
juce::Image withSwitch (const juce::Image& panel, const juce::Image& picture)
{
    // convertedToFormat returns the same shared image when the panel is already ARGB, so
    // duplicateIfShared is needed to keep the drawing out of the cached panel.
    auto composite = panel.convertedToFormat (juce::Image::ARGB);
    composite.duplicateIfShared();
    // The temporary Graphics context is destroyed at the end of this statement, so the drawing is
    // finished before the composite is returned.
    juce::Graphics (composite).drawImageAt (picture, 0, 0);
    return composite;
}

// Points whose colour tells which of two composites was painted.
std::vector<juce::Point<int>> telltalePoints (const juce::Image& a, const juce::Image& b)
{
    // Scans the whole design square and keeps every point where the two composites differ.
    // Comparing pitchUp with pitchDown therefore yields only the pixels that reveal which
    // direction picture was painted.
    std::vector<juce::Point<int>> points;

    for (int y = 0; y < Artwork::designSize; ++y)
        for (int x = 0; x < Artwork::designSize; ++x)
            if (! samePixel (pixel (a, x, y), pixel (b, x, y)))
                points.push_back ({ x, y });

    return points;
}

// Members are destroyed in reverse order, so the editor goes first, before the processor it refers
// to and before openedPages, which its callback writes into.
class EditorTest : public testing::Test
{
protected:
    TarnellAudioProcessor processor;
    std::vector<juce::String> openedPages;
    std::unique_ptr<TarnellAudioProcessorEditor> editor;

    void openEditor()
    {
        // The callback stores each address as text without its parameters, so no browser opens and
        // BadgesOpenTheirPages can compare against the editor's constants.
        editor = std::make_unique<TarnellAudioProcessorEditor> (processor, [this] (const juce::URL& url)
                                                                { openedPages.push_back (url.toString (false)); });
        editor->setVisible (true); // as in the host's window: hidden components take no clicks
    }

    // The editor's own children, bottom to top.
    juce::ToggleButton& directionToggle() { return child<juce::ToggleButton> (0); }
    juce::ToggleButton& modeToggle() { return child<juce::ToggleButton> (1); }
    HitTestSlider& knobSlider() { return child<HitTestSlider> (2); }
    juce::ImageButton& donateButton() { return child<juce::ImageButton> (3); }
    juce::ImageButton& youtubeButton() { return child<juce::ImageButton> (4); }

    template <typename Type>
    Type& child (int index)
    {
        // The check fails the test when the child at that index is missing or of another type,
        // which catches any change in the order the editor adds its children.
        auto* component = dynamic_cast<Type*> (editor->getChildComponent (index));
        EXPECT_NE (component, nullptr) << "child " << index;
        return *component;
    }

    // Scale 1 with children included, so one image pixel is one editor unit.
    juce::Image snapshot() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    void expectLayout (Bounds knob, Bounds direction, Bounds mode, Bounds donate, Bounds youtube)
    {
        EXPECT_EQ (knobSlider().getBounds(), knob);
        EXPECT_EQ (directionToggle().getBounds(), direction);
        EXPECT_EQ (modeToggle().getBounds(), mode);
        EXPECT_EQ (donateButton().getBounds(), donate);
        EXPECT_EQ (youtubeButton().getBounds(), youtube);
    }
};
} // namespace

TEST_F (EditorTest, OpensSquareAt800WithItsControlsOnly)
{
    openEditor();

    EXPECT_EQ (editor->getWidth(), 800);
    EXPECT_EQ (editor->getHeight(), 800);
    EXPECT_TRUE (editor->isResizable());

    // Five controls, bottom to top, then the corner resizer: no splash screen
    // or other component over them.
    ASSERT_EQ (editor->getNumChildComponents(), 6);
    // Each accessor fails the test if the child at its index has the wrong type.
    directionToggle();
    modeToggle();
    knobSlider();
    donateButton();
    youtubeButton();
    EXPECT_NE (dynamic_cast<juce::ResizableCornerComponent*> (editor->getChildComponent (5)), nullptr);

    // Fully transparent but visible, so the toggles still take clicks while the painted switch
    // pictures show through.
    EXPECT_EQ (directionToggle().getAlpha(), 0.0f);
    EXPECT_EQ (modeToggle().getAlpha(), 0.0f);
    EXPECT_TRUE (directionToggle().isVisible() && modeToggle().isVisible());
}

TEST_F (EditorTest, ResizesStaySquare)
{
    openEditor();

    // Only squareness is checked, not a particular size, so the constrainer is free to clamp a
    // request such as 17 × 40 to any square.
    for (const auto requested : { Bounds (0, 0, 1000, 700), Bounds (0, 0, 300, 1200), Bounds (0, 0, 1600, 1600), Bounds (0, 0, 17, 40) })
    {
        editor->setBoundsConstrained (requested);
        EXPECT_EQ (editor->getWidth(), editor->getHeight()) << requested.toString();
    }
}

TEST_F (EditorTest, LayoutFollowsTheWidth)
{
    openEditor();

    editor->setSize (800, 800);
    // Child positions scale with the width, for example 919 × 800 / 1080 ≈ 681 for the direction
    // toggle's x.
    expectLayout ({ 0, 0, 800, 800 }, { 681, 207, 51, 107 }, { 607, 703, 103, 45 }, { 0, 725, 96, 74 }, { 0, 0, 88, 88 });

    editor->setSize (1080, 1080);
    expectLayout ({ 0, 0, 1080, 1080 }, { 919, 280, 70, 145 }, { 819, 950, 140, 61 }, { 0, 980, 130, 100 }, { 0, 0, 120, 120 });

    // Taller than wide: only the knob's height and the badge's y follow the height.
    editor->setSize (800, 1000);
    // The donation badge moves down by the extra 200 of height (725 becomes 925), keeping its
    // bottom at 999, one row above the editor's edge.
    expectLayout ({ 0, 0, 800, 1000 }, { 681, 207, 51, 107 }, { 607, 703, 103, 45 }, { 0, 925, 96, 74 }, { 0, 0, 88, 88 });

    editor->setSize (0, 500);
    // At zero width every control collapses to nothing, and the donation badge sits at y 500, the
    // bottom edge.
    expectLayout ({ 0, 0, 0, 500 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 500, 0, 0 }, { 0, 0, 0, 0 });
}

TEST_F (EditorTest, TallerThanWidePaintsTheSquareOnly)
{
    openEditor();
    editor->setSize (400, 600);
    const auto shot = snapshot();

    // The panel fills the top 400 × 400; below it, down to the donation badge
    // at y 563, the editor paints nothing.
    for (int y = 0; y < 600; ++y)
    {
        for (int x = 0; x < 400; ++x)
        {
            const auto alpha = shot.getPixelAt (x, y).getAlpha();

            // The panel must be fully opaque across its 400 × 400 square.
            if (y < 400)
            {
                ASSERT_EQ (alpha, 255) << x << ", " << y;
            }
            else if (y < 560)
            {
                // Rows from 560 on go unchecked, leaving three rows of slack above the badge at
                // 563 (600 − 37).
                ASSERT_EQ (alpha, 0) << x << ", " << y;
            }
        }
    }
}

TEST_F (EditorTest, SharpOnADenserDisplay)
{
    // At twice the pixel density, a 540 px editor shows what a 1080 px editor
    // shows at one pixel per unit: its pictures are not enlarged from 540 px.
    setParameter (processor, TarnellAudioProcessor::semitonesId, 3.0f);
    openEditor();

    editor->setSize (1080, 1080);
    const auto single = snapshot();
    editor->setSize (540, 540);
    // At scale 2 the 540 editor produces a 1080 × 1080 image, the same bounds as the
    // single-density shot.
    const auto dense = editor->createComponentSnapshot (editor->getLocalBounds(), true, 2.0f);
    ASSERT_EQ (dense.getBounds(), single.getBounds());

    // The panel, the knob and the switches, away from the badges and the corner resizer.
    int differing = 0;

    // This covers 770 × 910 pixels; fewer than 100 may differ in brightness by more than 0.02.
    for (int y = 130; y < 1040; ++y)
        for (int x = 270; x < 1040; ++x)
            differing += std::abs (single.getPixelAt (x, y).getBrightness() - dense.getPixelAt (x, y).getBrightness()) > 0.02f ? 1 : 0;

    EXPECT_LT (differing, 100);
}

TEST_F (EditorTest, ClicksReachTheControlUnderThem)
{
    openEditor();

    // Includes 123, well below the design size, where rounding of the scaled bounds is tightest.
    for (int size : { 123, 800, 1080, 1600 })
    {
        SCOPED_TRACE (size);
        editor->setSize (size, size);

        // The knob slider covers the editor and lies above the toggles, but
        // every point of a toggle reaches the toggle.
        for (auto* toggle : { &directionToggle(), &modeToggle() })
        {
            // The slider lies above the toggles, so these points reaching the toggle depend on the
            // slider's hit test rejecting them.
            const auto area = toggle->getBounds();

            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    ASSERT_EQ (editor->getComponentAt (x, y), toggle) << x << ", " << y;
        }

        // The knob's circle reaches the slider; outside it, the editor itself.
        const auto scale = (float) size / (float) Artwork::designSize;
        const juce::Point<float> pivot { Artwork::pivotX, Artwork::pivotY };
        EXPECT_EQ (editor->getComponentAt (pivot * scale), &knobSlider());
        EXPECT_EQ (editor->getComponentAt (pivot.translated (Artwork::hitRadius - 15.0f, 0.0f) * scale), &knobSlider());
        EXPECT_EQ (editor->getComponentAt (pivot.translated (Artwork::hitRadius + 10.0f, 0.0f) * scale), editor.get());
    }

    // A transparent pixel of a badge still reaches its button.
    editor->setSize (1080, 1080);

    for (auto* button : { &donateButton(), &youtubeButton() })
    {
        const auto image = button->getNormalImage();
        // Makes sure the probe near the badge's corner lands on a transparent pixel, so the next
        // check really tests hits through transparency.
        ASSERT_EQ (image.getPixelAt (2, 2).getAlpha(), 0);
        EXPECT_EQ (editor->getComponentAt (button->getPosition() + juce::Point<int> (1, 1)), button);
    }
}

TEST_F (EditorTest, BadgesOpenTheirPages)
{
    openEditor();

    // Calls the click handlers directly, bypassing mouse events; the recorded addresses must come
    // out in this order.
    donateButton().onClick();
    youtubeButton().onClick();

    const std::vector<juce::String> expected { TarnellAudioProcessorEditor::donationPageAddress,
                                               TarnellAudioProcessorEditor::videoChannelAddress };
    EXPECT_EQ (openedPages, expected);

    for (const auto& page : openedPages)
        EXPECT_TRUE (page.startsWith ("https://"));
}

TEST_F (EditorTest, BadgesShowTheirCutOuts)
{
    openEditor();

    constexpr auto donateCutOut = Artwork::donateCutOut;
    constexpr auto youtubeCutOut = Artwork::youtubeCutOut;
    EXPECT_EQ (donateButton().getNormalImage().getBounds(), Bounds (0, 0, donateCutOut.width, donateCutOut.height));
    EXPECT_EQ (youtubeButton().getNormalImage().getBounds(), Bounds (0, 0, youtubeCutOut.width, youtubeCutOut.height));

    // The donation cut-out starts below the top of its artwork.
    const auto donate = decoded (BinaryData::donate_png, BinaryData::donate_pngSize);
    // Pixel (130, 120) of the button image must equal the artwork pixel offset by the cut-out's
    // origin, proving the cut-out is taken from (x, y) rather than from the artwork's top.
    EXPECT_TRUE (samePixel (pixel (donateButton().getNormalImage(), 130, 120), pixel (donate, donateCutOut.x + 130, donateCutOut.y + 120)));
}

TEST_F (EditorTest, SwitchPicturesFollowTheParameters)
{
    const auto panel = decoded (BinaryData::imagen_base_png, BinaryData::imagen_base_pngSize);
    const auto up = decoded (BinaryData::switch_pitch_up_png, BinaryData::switch_pitch_up_pngSize);
    const auto down = decoded (BinaryData::switch_pitch_down_png, BinaryData::switch_pitch_down_pngSize);
    const auto mixing = decoded (BinaryData::switch_mixing_png, BinaryData::switch_mixing_pngSize);
    const auto render = decoded (BinaryData::switch_render_png, BinaryData::switch_render_pngSize);

    const auto pitchUp = withSwitch (panel, up), pitchDown = withSwitch (panel, down);
    const auto renderOn = withSwitch (panel, render), mixingOn = withSwitch (panel, mixing);
    const auto directionPoints = telltalePoints (pitchUp, pitchDown);
    const auto modePoints = telltalePoints (renderOn, mixingOn);
    // At least 100 telltale points are required, so a comparison of nearly identical composites
    // cannot pass trivially.
    ASSERT_GT (directionPoints.size(), 100u);
    ASSERT_GT (modePoints.size(), 100u);

    openEditor();
    // At the design size the snapshot pixels line up 1:1 with the composites, which makes exact
    // comparison possible.
    editor->setSize (Artwork::designSize, Artwork::designSize);

    // Set from the host's side: the toggles and the picture follow without a click.
    for (int direction : { 0, 1 })
    {
        for (int mode : { 0, 1 })
        {
            SCOPED_TRACE ("DIRECTION " + std::to_string (direction) + ", MODE " + std::to_string (mode));
            // Set on the processor only; the toggles follow through their attachments, with no
            // click.
            setParameter (processor, TarnellAudioProcessor::directionId, (float) direction);
            setParameter (processor, TarnellAudioProcessor::modeId, (float) mode);

            EXPECT_EQ (directionToggle().getToggleState(), direction == 1);
            EXPECT_EQ (modeToggle().getToggleState(), mode == 1);

            const auto shot = snapshot();

            // Everything painted at 1080 px lands 1:1 on the design's pixels.
            const struct
            {
                const std::vector<juce::Point<int>>& points;
                const juce::Image& expected;
            } checks[] = { { directionPoints, direction == 1 ? pitchUp : pitchDown },
                           { modePoints, mode == 1 ? renderOn : mixingOn } };

            for (const auto& check : checks)
            {
                size_t mismatches = 0;

                // Only the telltale points are compared, and each must match exactly.
                for (auto p : check.points)
                    mismatches += samePixel (pixel (shot, p.x, p.y), pixel (check.expected, p.x, p.y)) ? 0 : 1;

                EXPECT_EQ (mismatches, 0u);
            }
        }
    }
}

TEST_F (EditorTest, OpensWithBothSwitchesOnAndLaidOut)
{
    // The attachments switch the toggles on inside the constructor, before
    // the editor has a size; the layout must still be right afterwards.
    setParameter (processor, TarnellAudioProcessor::directionId, 1.0f);
    // Set before the editor exists, so the constructor sees non-default values.
    setParameter (processor, TarnellAudioProcessor::modeId, 1.0f);
    setParameter (processor, TarnellAudioProcessor::semitonesId, 7.0f);

    openEditor();

    EXPECT_TRUE (directionToggle().getToggleState());
    EXPECT_TRUE (modeToggle().getToggleState());
    EXPECT_EQ (knobSlider().getValue(), 7.0);
    expectLayout ({ 0, 0, 800, 800 }, { 681, 207, 51, 107 }, { 607, 703, 103, 45 }, { 0, 725, 96, 74 }, { 0, 0, 88, 88 });
}

TEST_F (EditorTest, KnobFollowsSemitones)
{
    openEditor();
    editor->setSize (Artwork::designSize, Artwork::designSize);

    const auto atRest = KnobPointer::atRest;
    // At the design size, design units equal snapshot pixels, so the rounded point can be read
    // directly.
    const auto atSeven = KnobPointer::atStep (7).roundToInt();
    // The reference colour is the knob artwork's own pixel on the pointer line at rest.
    const auto pointer = decoded (BinaryData::knob_png, BinaryData::knob_pngSize).getPixelAt (atRest.x, atRest.y);

    const auto before = snapshot();
    setParameter (processor, TarnellAudioProcessor::semitonesId, 7.0f);
    EXPECT_EQ (knobSlider().getValue(), 7.0);
    const auto after = snapshot();

    EXPECT_EQ (before.getPixelAt (atRest.x, atRest.y), pointer);
    EXPECT_NE (after.getPixelAt (atRest.x, atRest.y), pointer);
    // A distance below 60 allows for the blending that rotating the pointer introduces.
    EXPECT_LT (TestPixels::colourDistance (after.getPixelAt (atSeven.x, atSeven.y), pointer), 60);
}

TEST_F (EditorTest, ProcessorCreatesTheEditor)
{
    // createEditor returns an owning pointer; the unique_ptr deletes the editor before the
    // fixture's processor is destroyed.
    std::unique_ptr<juce::AudioProcessorEditor> created (processor.createEditor());
    EXPECT_NE (dynamic_cast<TarnellAudioProcessorEditor*> (created.get()), nullptr);
    EXPECT_EQ (created->getWidth(), 800);
}
