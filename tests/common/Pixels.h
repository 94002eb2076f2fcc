#pragma once

// Pixel comparisons for the editor's tests.

#include <juce_graphics/juce_graphics.h>

#include <cstdlib>

namespace TestPixels
{
/** The sum of the red, green and blue differences, 0 ... 765. */
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}
} // namespace TestPixels
