#pragma once

// Drives a PitchStream over whole signals for the stream's tests.

#include "PitchStream.h"

#include "../common/Signals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

/** Read access to the stream's alignment for the tests. */
struct PitchStreamInspector
{
    static bool aligned (const PitchStream& stream) { return stream.aligned; }

    /** Frames by which the queue's end missed the input position of the last
        queued engine block plus the latency. */
    static double alignmentError (const PitchStream& stream) { return stream.alignmentError; }

    /** Drops and repeats since the last prepare. */
    static int corrections (const PitchStream& stream) { return stream.corrections; }
};

namespace PitchStreamTesting
{
using Channels = std::vector<std::vector<float>>;

/** The frame count of the next block. */
using BlockSizes = std::function<int()>;

/** The shift for the block that starts at an input position. */
using ShiftAt = std::function<float (std::int64_t)>;

/** Called after every block with the input position at its end. */
using AfterBlock = std::function<void (const PitchStream&, std::int64_t)>;

inline BlockSizes fixedBlocks (int frames)
{
    return [frames]
    { return frames; };
}

inline BlockSizes randomBlocks (int smallest, int largest, unsigned seed)
{
    return [random = std::mt19937 (seed), smallest, largest]() mutable
    { return std::uniform_int_distribution<int> (smallest, largest) (random); };
}

inline ShiftAt constantShift (float semitones)
{
    return [semitones] (std::int64_t)
    { return semitones; };
}

/** Feeds the input through the stream block by block and returns what
        comes back, as many frames as went in. */
inline Channels render (PitchStream& stream, const Channels& input, BlockSizes sizes, const ShiftAt& shiftAt, const AfterBlock& afterBlock = {})
{
    const auto channels = (int) input.size();
    const auto frames = (std::int64_t) input[0].size();
    Channels output ((size_t) channels, std::vector<float> ((size_t) frames));

    juce::AudioBuffer<float> block (channels, 512);
    for (std::int64_t position = 0; position < frames;)
    {
        const auto n = (int) std::min ((std::int64_t) sizes(), frames - position);
        block.setSize (channels, n, false, false, true);

        for (int channel = 0; channel < channels; ++channel)
            block.copyFrom (channel, 0, input[(size_t) channel].data() + position, n);

        stream.process (block, shiftAt (position));

        for (int channel = 0; channel < channels; ++channel)
            std::copy (block.getReadPointer (channel), block.getReadPointer (channel) + n, output[(size_t) channel].begin() + position);

        position += n;

        if (afterBlock)
            afterBlock (stream, position);
    }

    return output;
}

/** A few seconds' worth of something like music: a chord that swells and
        decays, different in every channel, with a little noise. */
inline Channels testMusic (double rate, int frames, int channels, unsigned seed = 1)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-0.01f, 0.01f);
    Channels out ((size_t) channels);

    for (int channel = 0; channel < channels; ++channel)
    {
        auto& x = out[(size_t) channel];
        x.assign ((size_t) frames, 0.0f);

        for (const auto frequency : { 196.0, 293.66, 440.0, 587.33 })
        {
            const auto tone = TestSignals::sine (frequency * (1.0 + 0.01 * channel), rate, frames, 0.15, channel);
            for (size_t i = 0; i < x.size(); ++i)
                x[i] += tone[i] * (float) (0.6 + 0.4 * std::sin (2.0 * TestSignals::pi * 1.5 * (double) i / rate));
        }

        for (auto& v : x)
            v += noise (random);
    }

    return out;
}

inline void expectIdentical (const Channels& actual, const Channels& expected, const std::string& what)
{
    ASSERT_EQ (actual.size(), expected.size()) << what;

    for (size_t channel = 0; channel < actual.size(); ++channel)
    {
        ASSERT_EQ (actual[channel].size(), expected[channel].size()) << what;

        const auto mismatch = std::mismatch (actual[channel].begin(), actual[channel].end(), expected[channel].begin());
        EXPECT_TRUE (mismatch.first == actual[channel].end())
            << what << ": channel " << channel << " first differs at frame " << (mismatch.first - actual[channel].begin());
    }
}
} // namespace PitchStreamTesting
