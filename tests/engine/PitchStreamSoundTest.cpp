#include "PitchStream.h"
#include "PitchStreamTestSupport.h"

#include "../common/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ios>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace PitchStreamTesting;

namespace
{
/** The rate and grain size adjustment, and the shift when it is steady. */
std::string describe (double rate, int adjustment, float shift = std::numeric_limits<float>::quiet_NaN())
{
    const auto setting = std::to_string ((int) rate) + " Hz, grain size adjustment " + std::to_string (adjustment);
    return setting + (std::isnan (shift) ? std::string() : ", shift " + std::to_string ((int) shift));
}

/** The shift for any input position: a new whole number of semitones from
    -12 to 12 at random intervals of 0.1 to 0.5 s. */
ShiftAt randomAutomation (double rate, std::int64_t frames, unsigned seed)
{
    std::mt19937 random (seed);
    std::vector<std::pair<std::int64_t, float>> changes;

    for (std::int64_t position = 0; position < frames;)
    {
        changes.emplace_back (position, (float) std::uniform_int_distribution<int> (-12, 12) (random));
        position += (std::int64_t) (rate * std::uniform_real_distribution<double> (0.1, 0.5) (random));
    }

    return [changes] (std::int64_t position)
    {
        auto shift = 0.0f;
        for (const auto& [start, value] : changes)
            if (start <= position)
                shift = value;

        return shift;
    };
}
} // namespace

//==============================================================================
// A steady tone through random shift automation: every drop or repeat that
// re-aligns the stream after a change is crossfaded, so the waveform never
// jumps. A jump shows as a second difference far above that of the tone itself.
TEST (PitchStreamSound, NoClicksUnderAutomation)
{
    struct Case
    {
        double rate;
        int adjustment;
    };

    const Case cases[] = { { 44100.0, 0 }, { 44100.0, -1 }, { 48000.0, 0 }, { 96000.0, -1 } };
    constexpr double frequency = 440.0;
    constexpr double amplitude = 0.5;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c.rate, c.adjustment));

        PitchStream stream (c.adjustment);
        stream.prepare (c.rate, 512, 1);
        const auto latency = (size_t) stream.getLatency();

        const auto frames = (std::int64_t) (c.rate * 10.0);
        const auto out = render (stream,
                                 { TestSignals::sine (frequency, c.rate, (int) frames, amplitude) },
                                 randomBlocks (1, 512, 3),
                                 randomAutomation (c.rate, frames, 5))[0];

        auto worst = 0.0;
        for (auto i = latency + 1; i + 1 < out.size(); ++i)
            worst = std::max (worst, std::abs ((double) out[i + 1] - 2.0 * (double) out[i] + (double) out[i - 1]));

        // The largest second difference of the tone an octave up; a crossfaded
        // correction stays close to it, a bare jump is a hundred times larger.
        const auto step = TestSignals::twoPi * frequency * 2.0 / c.rate;
        const auto cleanOctave = amplitude * step * step;
        EXPECT_LT (worst, 4.0 * cleanOctave);
    }
}

//==============================================================================
// Energy outside the shifted partials of a steady sine and of a two-tone
// chord, over a second after the stream has settled. The engine's output is
// fixed bit for bit, so each bound sits half a decibel above what it gives
// today: a change that muddies the sound fails here.
TEST (PitchStreamSound, PurityFloor)
{
    struct Case
    {
        int adjustment;
        float shift;
        double sineBoundDb;
        double chordBoundDb;
    };

    const Case cases[] = {
        { 0, -12.0f, -45.6, -39.5 },
        { 0, -7.0f, -44.2, -42.2 },
        { 0, 7.0f, -42.8, -39.8 },
        { 0, 12.0f, -51.3, -48.8 },
        { -1, -12.0f, -40.2, -49.4 },
        { -1, -7.0f, -47.4, -48.5 },
        { -1, 7.0f, -39.4, -46.0 },
        { -1, 12.0f, -49.3, -49.5 },
    };

    constexpr double rate = 44100.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (rate, c.adjustment, c.shift));
        const auto ratio = std::exp2 ((double) c.shift / 12.0);

        const auto impurity = [&] (const std::vector<double>& frequencies, double amplitude)
        {
            PitchStream stream (c.adjustment);
            stream.prepare (rate, 512, 1);
            const auto settled = (size_t) stream.getLatency() + (size_t) (rate * 0.5);
            const auto end = settled + (size_t) rate;

            std::vector<float> input (end, 0.0f);
            std::vector<double> shifted;
            for (const auto f : frequencies)
            {
                const auto tone = TestSignals::sine (f, rate, (int) end, amplitude);
                for (size_t i = 0; i < end; ++i)
                    input[i] += tone[i];

                shifted.push_back (f * ratio);
            }

            const auto out = render (stream, { input }, fixedBlocks (512), constantShift (c.shift))[0];
            return TestSignals::impurityDb (out, settled, end, rate, shifted);
        };

        EXPECT_LT (impurity ({ 440.0 }, 0.5), c.sineBoundDb) << "sine";
        EXPECT_LT (impurity ({ 330.0, 523.25 }, 0.25), c.chordBoundDb) << "two-tone chord";
    }
}

//==============================================================================
// The stream's output, pinned bit for bit. The engine and the stream are fully
// deterministic on one platform and one KissFFT build, so these digests change
// only when the output is meant to change: update them then, and only then.
TEST (PitchStreamSound, OutputDigests)
{
    struct Case
    {
        double rate;
        int adjustment;
        float shift; ///< NaN: random automation
        std::uint64_t digest;
    };

    const auto automated = std::numeric_limits<float>::quiet_NaN();

    const Case cases[] = {
        { 44100.0, 0, -12.0f, 0x0d537e9e30a12becull },
        { 44100.0, 0, -5.0f, 0x182c99451ea4646bull },
        { 44100.0, 0, 7.0f, 0xc457eae1ce8e7f9bull },
        { 44100.0, 0, 12.0f, 0x8e3aed7ffec16349ull },
        { 44100.0, -1, -12.0f, 0x403d99122c2203fbull },
        { 44100.0, -1, -5.0f, 0xb0d109b41074ae64ull },
        { 44100.0, -1, 7.0f, 0xd880e95e0bbd171dull },
        { 44100.0, -1, 12.0f, 0x258220629c6375b1ull },
        { 96000.0, 0, -12.0f, 0x8babbe25ccf25b08ull },
        { 96000.0, 0, -5.0f, 0x3ccdd37213e41618ull },
        { 96000.0, 0, 7.0f, 0xa5f4d66dd0c79aa6ull },
        { 96000.0, 0, 12.0f, 0x927aa38c05c67d21ull },
        { 96000.0, -1, -12.0f, 0x3a72cac261268cdcull },
        { 96000.0, -1, -5.0f, 0xd20ebea38a0c0280ull },
        { 96000.0, -1, 7.0f, 0x48c926ca3c63dd73ull },
        { 96000.0, -1, 12.0f, 0xf273446bd99b46bcull },
        { 44100.0, 0, automated, 0x130c56f330465434ull },
    };

    for (const auto& c : cases)
    {
        const auto what = describe (c.rate, c.adjustment, c.shift) + (std::isnan (c.shift) ? ", automated" : "");

        PitchStream stream (c.adjustment);
        stream.prepare (c.rate, 512, 2);
        const auto frames = stream.getLatency() + (int) c.rate;
        const auto input = testMusic (c.rate, frames, 2);
        const auto shiftAt = std::isnan (c.shift) ? randomAutomation (c.rate, frames, 9) : constantShift (c.shift);
        const auto out = render (stream, input, fixedBlocks (512), shiftAt);

        // FNV-1a over the channels' bytes.
        std::uint64_t digest = 14695981039346656037ull;
        for (const auto& channel : out)
            for (const auto sample : channel)
            {
                std::uint32_t bits;
                std::memcpy (&bits, &sample, sizeof bits);
                for (int byte = 0; byte < 4; ++byte)
                    digest = (digest ^ ((bits >> (8 * byte)) & 0xffu)) * 1099511628211ull;
            }

        EXPECT_EQ (digest, c.digest) << what << ": 0x" << std::hex << digest;
    }
}
