#include "RotaryKnob.h"

#include "BinaryData.h"

namespace
{
// Knob angle in degrees, clockwise from straight up, for each step. The
// scale printed on the panel sits at these angles; they follow no formula.
constexpr std::array<float, 13> stepAngles { 0.0f, 25.0f, 51.0f, 76.0f, 102.0f, 127.0f, 152.0f, 207.0f, 230.0f, 259.0f, 281.0f, 307.0f, 333.0f };

constexpr float stepsPerProportion = 12.0f;
constexpr float degreesToRadians = 0.0174532942f;
constexpr float pivotX = 534.5f;
constexpr float pivotY = 638.0f;
constexpr float designScale = 0.00092592591f; // 1 / 1080

constexpr float hitCentreX = 0.494907409f; // 534.5 / 1080
constexpr float hitCentreY = 0.59074074f; // 638 / 1080
constexpr float hitRadiusSquared = 0.0976562425f; // (337.5 / 1080)^2

juce::Rectangle<float> findOpaqueArea (const juce::Image& image)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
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

    const auto step = juce::jlimit (0, 12, juce::roundToInt (sliderPosProportional * stepsPerProportion));
    const auto pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto& turned = getTurnedKnob (step, width, pixelScale);

    if (turned.image.isValid())
        g.drawImageTransformed (turned.image,
                                juce::AffineTransform::translation ((float) turned.origin.x, (float) turned.origin.y)
                                    .scaled (1.0f / pixelScale),
                                false);
}

const CustomKnobLookAndFeel::TurnedKnob& CustomKnobLookAndFeel::getTurnedKnob (int step, int width, float pixelScale)
{
    if (width != turnedWidth || pixelScale != turnedPixelScale)
    {
        turnedKnobs = {};
        turnedWidth = width;
        turnedPixelScale = pixelScale;
    }

    auto& turned = turnedKnobs[(size_t) step];

    if (turned.image.isNull())
    {
        const auto angle = stepAngles[(size_t) step] * degreesToRadians;
        const auto scale = (float) width * designScale;
        const auto transform = juce::AffineTransform::rotation (angle, pivotX, pivotY)
                                   .scaled (scale)
                                   .scaled (pixelScale);

        // One pixel of margin takes in the antialiased edge.
        const auto area = knobArea.transformedBy (transform).getSmallestIntegerContainer().expanded (1);

        if (area.getWidth() > 0 && area.getHeight() > 0)
        {
            turned.image = juce::Image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
            turned.origin = area.getPosition();

            juce::Graphics cacheGraphics (turned.image);
            cacheGraphics.drawImageTransformed (knobImage,
                                                transform.translated ((float) -area.getX(), (float) -area.getY()),
                                                false);
        }
    }

    return turned;
}

bool HitTestSlider::hitTest (int x, int y)
{
    const auto w = (float) getWidth();
    const auto dx = (float) x - w * hitCentreX;
    const auto dy = (float) y - w * hitCentreY;
    return (w * w) * hitRadiusSquared >= dx * dx + dy * dy;
}
