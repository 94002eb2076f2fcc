/*
 * Draws the knob by snapping the slider's position to one of the fixed step angles and blending a
 * cached picture of the knob turned to that angle. It also limits mouse hits to a circle. The
 * constructor decodes the PNG and records the bounding box of its opaque pixels. drawRotarySlider
 * asks getTurnedKnob for the step's picture, which is rendered at device resolution into a cropped
 * image the first time it is needed. All cached pictures are dropped when the width or the pixel
 * scale changes. HitTestSlider compares squared distances, so it never takes a square root.
 */
#include "RotaryKnob.h"

#include "Artwork.h"
#include "BinaryData.h"

namespace
{
// lastStep is the highest index into stepAngles. Its float copy maps a proportion of 1 onto that
// index: with 13 angles, 0.5 × 12 gives step 6.
constexpr int lastStep = (int) Artwork::stepAngles.size() - 1;
constexpr float stepsPerProportion = (float) lastStep;

// The hit circle as fractions of the width.
constexpr float hitCentreX = Artwork::fraction (Artwork::pivotX);
constexpr float hitCentreY = Artwork::fraction (Artwork::pivotY);
// This is kept free of the width, so hitTest scales it by w² per call and compares squared
// distances.
constexpr float hitRadiusSquared = (Artwork::hitRadius * Artwork::hitRadius) * (Artwork::unit * Artwork::unit);

// Returns the smallest rectangle holding every pixel whose alpha is not zero, or an empty
// rectangle when no such pixel exists.
juce::Rectangle<float> findOpaqueArea (const juce::Image& image)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    // The bounds start inverted so that the first opaque pixel sets all four. right and bottom are
    // exclusive, hence x + 1 and y + 1.
    int left = pixels.width, top = pixels.height, right = 0, bottom = 0;

    for (int y = 0; y < pixels.height; ++y)
    {
        for (int x = 0; x < pixels.width; ++x)
        {
            if (pixels.getPixelColour (x, y).getAlpha() != 0)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x + 1);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y + 1);
            }
        }
    }

    // If no pixel was opaque, left keeps the width and right keeps 0. This is also the result for
    // a zero-width image.
    if (left >= right)
        return {};

    return juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom).toFloat();
}
} // namespace

CustomKnobLookAndFeel::CustomKnobLookAndFeel()
    : CustomKnobLookAndFeel (BinaryData::knob_png, (size_t) BinaryData::knob_pngSize)
{
}

CustomKnobLookAndFeel::CustomKnobLookAndFeel (const void* pngData, size_t pngSize)
    : knobImage (juce::ImageCache::getFromMemory (pngData, (int) pngSize))
{
    // An image that fails to decode leaves knobArea empty, which makes drawRotarySlider return at
    // once.
    if (knobImage.isValid())
        knobArea = findOpaqueArea (knobImage);
}

CustomKnobLookAndFeel::~CustomKnobLookAndFeel() = default;

void CustomKnobLookAndFeel::drawRotarySlider (juce::Graphics& g,
                                              int,
                                              int,
                                              int width,
                                              int,
                                              float sliderPosProportional,
                                              float,
                                              float,
                                              juce::Slider&)
{
    if (knobImage.isNull() || width <= 0 || knobArea.isEmpty())
        return;

    // The position is rounded to the nearest step and then clamped, so a proportion outside 0..1
    // still picks a valid cache slot. For example, 0.47 × 12 = 5.64 gives step 6.
    const auto step = juce::jlimit (0, lastStep, juce::roundToInt (sliderPosProportional * stepsPerProportion));
    // The cached pictures are in device pixels. The draw transform first moves the picture to its
    // origin, also in device pixels, and then scales by 1 / pixelScale back to logical
    // coordinates.
    const auto pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto& turned = getTurnedKnob (step, width, pixelScale);

    // The picture stays null when the turned area came out empty.
    if (turned.image.isValid())
        g.drawImageTransformed (turned.image,
                                juce::AffineTransform::translation ((float) turned.origin.x, (float) turned.origin.y)
                                    .scaled (1.0f / pixelScale),
                                false);
}

const CustomKnobLookAndFeel::TurnedKnob& CustomKnobLookAndFeel::getTurnedKnob (int step, int width, float pixelScale)
{
    // Any change in width or pixel scale, compared exactly, discards every step's picture, because
    // all of them were rendered for the old size.
    if (width != turnedWidth || pixelScale != turnedPixelScale)
    {
        turnedKnobs = {};
        turnedWidth = width;
        turnedPixelScale = pixelScale;
    }

    // step must lie in 0..lastStep. drawRotarySlider's clamp ensures this.
    auto& turned = turnedKnobs[(size_t) step];

    if (turned.image.isNull())
    {
        const auto angle = Artwork::stepAngles[(size_t) step] * Artwork::degreesToRadians;
        const auto scale = (float) width * Artwork::unit;
        // The knob is turned about the pivot in design coordinates, then scaled to the width, then
        // scaled to device pixels. Scaling first would move the pivot.
        const auto transform = juce::AffineTransform::rotation (angle, Artwork::pivotX, Artwork::pivotY)
                                   .scaled (scale)
                                   .scaled (pixelScale);

        // One pixel of margin takes in the antialiased edge.
        const auto area = knobArea.transformedBy (transform).getSmallestIntegerContainer().expanded (1);

        // This guards against creating a zero-sized image when the scaled knob vanishes, for
        // example at a tiny width.
        if (area.getWidth() > 0 && area.getHeight() > 0)
        {
            turned.image = juce::Image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
            turned.origin = area.getPosition();

            juce::Graphics cacheGraphics (turned.image);
            // Shifting by the area's top-left corner places the turned knob inside the cropped
            // image.
            cacheGraphics.drawImageTransformed (knobImage,
                                                transform.translated ((float) -area.getX(), (float) -area.getY()),
                                                false);
        }
    }

    // The returned reference stays valid until the next size or scale change resets turnedKnobs.
    return turned;
}

// Both centre coordinates are scaled by the width alone, so the circle stays round whatever the
// height.
bool HitTestSlider::hitTest (int x, int y)
{
    const auto w = (float) getWidth();
    const auto dx = (float) x - w * hitCentreX;
    const auto dy = (float) y - w * hitCentreY;
    return (w * w) * hitRadiusSquared >= dx * dx + dy * dy;
}
