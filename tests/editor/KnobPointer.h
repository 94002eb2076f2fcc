#pragma once

// Where the knob's pointer shows, for the editor's tests.

#include "Artwork.h"

#include <juce_graphics/juce_graphics.h>

namespace KnobPointer
{
/** A pixel in the middle of the knob artwork's pointer line, which points
    straight up from the pivot at step 0. */
inline constexpr juce::Point<int> atRest { 536, 418 };

/** Where that pixel lands, in design units, with the knob turned to a step. */
inline juce::Point<float> atStep (int step)
{
    const auto radians = Artwork::stepAngles[(size_t) step] * Artwork::degreesToRadians;
    return atRest.toFloat().transformedBy (juce::AffineTransform::rotation (radians, Artwork::pivotX, Artwork::pivotY));
}
} // namespace KnobPointer
