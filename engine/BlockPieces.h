#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

/** How a host's block of any shape is taken apart for buffers sized when
    prepared: the channels beyond those prepared come back silent, and the
    frames are processed in consecutive pieces no longer than prepared.
*/
namespace BlockPieces
{
/** Clears the block's channels from preparedChannels on, then calls
    processPiece (start, frames) for consecutive pieces of at most maxFrames
    (at least 1) that together cover the block. Allocates nothing. */
template <typename ProcessPiece>
void forEach (juce::AudioBuffer<float>& block, int preparedChannels, int maxFrames, ProcessPiece&& processPiece)
{
    const auto frames = block.getNumSamples();

    for (auto channel = std::max (preparedChannels, 0); channel < block.getNumChannels(); ++channel)
        block.clear (channel, 0, frames);

    // Counted by the pieces' lengths, so that the position never passes the
    // block's end, even for a block of nearly INT_MAX frames.
    for (auto start = 0; start < frames;)
    {
        const auto length = std::min (maxFrames, frames - start);
        processPiece (start, length);
        start += length;
    }
}
} // namespace BlockPieces
