/*
 * Tests the rotary knob drawing of CustomKnobLookAndFeel and the circular hit test of
 * HitTestSlider, by drawing into images and reading back single pixels. drawKnob draws one knob
 * with a default slider into a cleared ARGB picture. samePixels compares two pictures exactly,
 * pixel by pixel, and knobArtwork loads the embedded knob PNG through the image cache. The drawing
 * tests cover step zero against the artwork, where the pointer lands for a range of proportions,
 * the rotary angles having no effect, scaling with the width, and the case where nothing at all is
 * drawn.
 */
#include "RotaryKnob.h"

#include "../common/Pixels.h"
#include "Artwork.h"
#include "BinaryData.h"
#include "KnobPointer.h"

#include <gtest/gtest.h>

namespace
{
constexpr int designSize = Artwork::designSize;

// The knob drawn alone into a transparent picture of size × size.
juce::Image drawKnob (CustomKnobLookAndFeel& lookAndFeel, int size, float proportion, float startAngle = 0.0f, float endAngle = 6.0f)
{
    // jmax keeps the picture at least one pixel square even for a size of 0. The final true asks
    // JUCE to clear it to transparent, so anything not drawn has alpha 0.
    juce::Image picture (juce::Image::ARGB, juce::jmax (1, size), juce::jmax (1, size), true);
    juce::Graphics g (picture);
    juce::Slider slider;
    lookAndFeel.drawRotarySlider (g, 0, 0, size, size, proportion, startAngle, endAngle, slider);
    return picture;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    // Pictures of different bounds never match. Pixels are compared as exact native ARGB words, so
    // a difference of one unit in any channel fails.
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y).getPixelARGB().getNativeARGB() != b.getPixelAt (x, y).getPixelARGB().getNativeARGB())
                return false;

    return true;
}

juce::Image knobArtwork()
{
    return juce::ImageCache::getFromMemory (BinaryData::knob_png, BinaryData::knob_pngSize);
}
} // namespace

TEST (RotaryKnob, StepZeroDrawsTheArtworkUnturned)
{
    CustomKnobLookAndFeel lookAndFeel;
    // The artwork is converted to the same ARGB format that drawKnob draws into before the exact
    // comparison.
    const auto artwork = knobArtwork().convertedToFormat (juce::Image::ARGB);

    // At the design size and proportion 0, the drawn knob must equal the artwork pixel for pixel,
    // with no rotation or resampling.
    EXPECT_TRUE (samePixels (drawKnob (lookAndFeel, designSize, 0.0f), artwork));

    // Turned pictures are kept per size: drawing other steps and sizes in
    // between must not leave a stale picture behind.
    drawKnob (lookAndFeel, designSize, 7.0f / 12.0f);
    drawKnob (lookAndFeel, designSize / 2, 0.0f);
    // The same call as the first must again reproduce the artwork after the other draws have
    // filled the per-size pictures.
    EXPECT_TRUE (samePixels (drawKnob (lookAndFeel, designSize, 0.0f), artwork));
}

TEST (RotaryKnob, PointerSitsAtTheStepAngle)
{
    // The proportions that reach each step.
    const struct
    {
        float proportion;
        int step;
    } cases[] = { { 0.0f, 0 },
                  { 6.0f / 12.0f, 6 },
                  { 7.0f / 12.0f, 7 },
                  { 1.0f, 12 },
                  { -0.2f, 0 },
                  { 1.3f, 12 },
                  { 3.4f / 12.0f, 3 },
                  { 2.5f / 12.0f, 2 } }; // a tie goes to the even step

    CustomKnobLookAndFeel lookAndFeel;
    // The reference colour is the artwork's own pixel at the pointer's resting position.
    const auto pointerColour = knobArtwork().getPixelAt (KnobPointer::atRest.x, KnobPointer::atRest.y);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.proportion);
        const auto picture = drawKnob (lookAndFeel, designSize, c.proportion);

        // The starting distance of 2^30 lies above any measured distance, so the first step
        // compared always replaces it.
        int nearestStep = -1, nearestDistance = 1 << 30;

        // Each step's pointer position is sampled, and the step whose pixel is closest in colour
        // to the pointer is taken as the one drawn.
        for (int step = 0; step < (int) Artwork::stepAngles.size(); ++step)
        {
            const auto at = KnobPointer::atStep (step);
            const auto distance = TestPixels::colourDistance (picture.getPixelAt ((int) at.x, (int) at.y), pointerColour);

            if (distance < nearestDistance)
            {
                nearestDistance = distance;
                nearestStep = step;
            }
        }

        EXPECT_EQ (nearestStep, c.step);
        // The bound checks that the winning pixel really shows the pointer, rather than merely
        // being the least unlike it.
        EXPECT_LT (nearestDistance, 60);
    }
}

TEST (RotaryKnob, DrawingIgnoresTheSlidersRotaryAngles)
{
    CustomKnobLookAndFeel lookAndFeel;
    // The two calls differ only in their start and end angles, at a size other than the design
    // size, so any use of those angles would change the picture.
    EXPECT_TRUE (samePixels (drawKnob (lookAndFeel, 600, 5.0f / 12.0f, 0.0f, 6.0f),
                             drawKnob (lookAndFeel, 600, 5.0f / 12.0f, 2.5f, 3.0f)));
}

TEST (RotaryKnob, ScalesWithTheWidth)
{
    // At half size the disc's centre lands on half the pivot, its rim at half the radius.
    CustomKnobLookAndFeel lookAndFeel;
    const auto picture = drawKnob (lookAndFeel, designSize / 2, 0.0f);
    // Halving the pivot and truncating to int gives the disc's centre at half size.
    const auto x = (int) (Artwork::pivotX / 2.0f), y = (int) (Artwork::pivotY / 2.0f);
    const auto rim = (int) (Artwork::knobRadius / 2.0f);

    // The centre and a point 2 pixels inside the rim are opaque, while points 2 pixels beyond the
    // rim to the right and above are transparent; the 2 pixel margin leaves room for antialiasing
    // at the edge.
    EXPECT_EQ (picture.getPixelAt (x, y).getAlpha(), 255);
    EXPECT_EQ (picture.getPixelAt (x + rim - 2, y).getAlpha(), 255);
    EXPECT_EQ (picture.getPixelAt (x + rim + 2, y).getAlpha(), 0);
    EXPECT_EQ (picture.getPixelAt (x, y - rim - 2).getAlpha(), 0);
}

TEST (RotaryKnob, NothingIsDrawnWithoutAKnobImageOrWidth)
{
    // These bytes are not a PNG, so the broken look-and-feel has no usable knob image.
    const char notAnImage[] = "certainly not a PNG file";
    CustomKnobLookAndFeel broken (notAnImage, sizeof (notAnImage));
    CustomKnobLookAndFeel working;

    const struct
    {
        CustomKnobLookAndFeel* lookAndFeel;
        int width;
    } cases[] = { { &broken, 1080 }, { &working, 0 } };

    for (const auto& c : cases)
    {
        // The picture is filled with opaque red rather than cleared, so any drawn pixel shows up
        // as a change.
        juce::Image picture (juce::Image::ARGB, 1080, 1080, false);
        picture.clear (picture.getBounds(), juce::Colours::red);

        {
            juce::Graphics g (picture);
            juce::Slider slider;

            for (float proportion : { 0.0f, 0.5f, 1.0f })
                c.lookAndFeel->drawRotarySlider (g, 0, 0, c.width, 1080, proportion, 0.0f, 6.0f, slider);
        }

        // Every third pixel in each direction is sampled. ASSERT stops at the first pixel that
        // changed, and the streamed width tells the two cases apart.
        for (int y = 0; y < 1080; y += 3)
            for (int x = 0; x < 1080; x += 3)
                ASSERT_EQ (picture.getPixelAt (x, y), juce::Colours::red) << c.width;
    }
}

TEST (HitTestSlider, TakesTheMouseInsideTheKnobsCircleOnly)
{
    const struct
    {
        int width, height, x, y;
        bool inside;
    } cases[] = {
        { 1080, 1080, 534, 638, true },
        { 1080, 1080, 871, 638, true },
        { 1080, 1080, 872, 638, false }, // 337.5 units right of the pivot: on the circle, which excludes it
        { 1080, 1080, 197, 638, false },
        { 1080, 1080, 534, 975, true },
        { 1080, 1080, 534, 976, false },
        { 1080, 1080, 0, 0, false },
        // The circle follows the width only.
        { 540, 2000, 267, 319, true },
        { 540, 2000, 267 + 168, 319, true },
        { 540, 2000, 267 + 170, 319, false },
        { 540, 2000, 267, 1000, false },
    };

    HitTestSlider slider;

    for (const auto& c : cases)
    {
        // One slider is reused and resized for each case, so hitTest must follow the current size.
        slider.setSize (c.width, c.height);
        EXPECT_EQ (slider.hitTest (c.x, c.y), c.inside) << c.width << " by " << c.height << " at " << c.x << ", " << c.y;
    }
}
