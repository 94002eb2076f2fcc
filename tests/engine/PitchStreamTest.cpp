/*
 * Tests PitchStream's behaviour at many sample rates and both grain size adjustments: reported
 * latency, pitch and level of shifted sines, independence from block sizes, click timing against
 * the latency, and alignment that holds with steady or changing shifts. It also covers non-finite
 * input, mismatched channel counts, shift clamping, preparing again and heap contents. Most tests
 * build a fresh stream, call prepare, then drive it through render with a block-size policy and a
 * shift function of input position. The optional callback after each block reads the stream's
 * alignment through PitchStreamInspector.
 */
#include "PitchStream.h"
#include "PitchStreamTestSupport.h"

#include "../common/Heap.h"
#include "../common/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <tuple>

using namespace PitchStreamTesting;
using TestSignals::cents;

namespace
{
// One stream setting under test. By the latency table below, adjustment -1 doubles the latency of
// adjustment 0 until the hop reaches its largest size.
struct Configuration
{
    double rate;
    int adjustment;
};

const Configuration configurations[] = { { 44100.0, 0 }, { 44100.0, -1 }, { 48000.0, 0 }, { 48000.0, -1 }, { 96000.0, 0 }, { 96000.0, -1 } };

std::string describe (const Configuration& c)
{
    return std::to_string ((int) c.rate) + " Hz, grain size adjustment " + std::to_string (c.adjustment);
}

// GoogleTest finds this by argument-dependent lookup and uses it to print parameters in failure
// messages.
void PrintTo (const Configuration& c, std::ostream* os)
{
    *os << describe (c);
}

// Builds a throwaway stream, prepared with 512-frame blocks and one channel, only to read the
// latency it reports.
int latencyOf (const Configuration& c)
{
    PitchStream stream (c.adjustment);
    stream.prepare (c.rate, 512, 1);
    return stream.getLatency();
}
} // namespace

//==============================================================================
TEST (PitchStreamLatency, IsEightHopsOfTheClampedHopExponent)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        double rate;
        int adjustment;
        int latency;
    };

    // Latency is eight hops, with the hop a power of two kept between 2^5 and 2^12. For example,
    // 44100 Hz at adjustment 0 gives a hop of 512 and a latency of 4096, while adjustment -1
    // raises the exponent by one to 8192. Zero, negative and NaN rates get the smallest hop
    // (latency 256); infinite and huge rates get the largest (latency 32768).
    const Case cases[] = {
        { 44100.0, 0, 4096 },
        { 44100.0, -1, 8192 },
        { 48000.0, 0, 4096 },
        { 48000.0, -1, 8192 },
        { 96000.0, 0, 8192 },
        { 96000.0, -1, 16384 },
        { 8000.0, 0, 8 << 6 },
        { 8000.0, -1, 8 << 7 },
        { 22050.0, 0, 8 << 8 },
        { 192000.0, -1, 8 << 12 },
        { 384000.0, -1, 8 << 12 }, // 2^13 hops would overflow the analysis' bin indices
        { 768000.0, 0, 8 << 12 },
        { 768000.0, -1, 8 << 12 },
        { 1.0e12, -1, 8 << 12 },
        { inf, 0, 8 << 12 },
        { 1000.0, 0, 8 << 5 }, // the smallest hop
        { 1.0, 0, 8 << 5 },
        { 0.5, -1, 8 << 5 },
        { 0.0, 0, 8 << 5 },
        { -44100.0, 0, 8 << 5 },
        { nan, -1, 8 << 5 },
    };

    for (const auto& c : cases)
    {
        PitchStream stream (c.adjustment);
        // A stream that has not been prepared reports no latency.
        EXPECT_EQ (stream.getLatency(), 0);

        stream.prepare (c.rate, 512, 2);
        EXPECT_EQ (stream.getLatency(), c.latency) << c.rate << " Hz, adjustment " << c.adjustment;
    }
}

TEST (PitchStreamLatency, ExtremeRatesShiftAudio)
{
    // A tone of a twentieth of the rate at the rate's edges: the stream runs,
    // stays finite and sounds once the delay has passed.
    const double rates[] = { 1.0, 0.25, 768000.0, std::numeric_limits<double>::quiet_NaN() };

    for (const auto rate : rates)
    {
        for (const auto adjustment : { 0, -1 })
        {
            PitchStream stream (adjustment);
            stream.prepare (rate, 256, 1);
            const auto latency = stream.getLatency();
            const auto frames = latency + 16384;

            // A frequency of 1 at a rate of 20 gives a tone at a twentieth of whatever rate the
            // stream runs at. The same shape then serves every rate, NaN included.
            const auto out = render (stream, { TestSignals::sine (1.0, 20.0, frames) }, fixedBlocks (256), constantShift (7.0f));

            SCOPED_TRACE (std::to_string (rate) + " Hz, adjustment " + std::to_string (adjustment));
            EXPECT_TRUE (TestSignals::allFinite (out[0]));
            // Measured from 4096 frames past the latency, so the onset is skipped; above -12 dB
            // means the tone came through.
            EXPECT_GT (TestSignals::levelDb (out[0], (size_t) latency + 4096, (size_t) frames), -12.0);
        }
    }
}

//==============================================================================
// Every shift at every rate and grain size, on steady sines of 220, 440 and
// 1000 Hz taken in turn: pitch, level and the absence of gaps.
class PitchStreamTone : public ::testing::TestWithParam<Configuration>
{
};

TEST_P (PitchStreamTone, ShiftsPitchKeepsLevelAndNeverDropsOut)
{
    const auto config = GetParam();
    const double frequencies[] = { 220.0, 440.0, 1000.0 };
    const auto rate = config.rate;
    const auto amplitude = 0.5;
    // A sine's RMS is its amplitude over the square root of two: 0.5 gives about 0.354, or about
    // -9.03 dB.
    const auto inputLevel = 20.0 * std::log10 (amplitude / std::sqrt (2.0));

    auto index = 0;
    for (auto shift = -12; shift <= 12; ++shift)
    {
        if (shift == 0)
            continue;

        // Rotates through the three tones as the shift rises: -12 takes 220 Hz, -11 takes 440 Hz,
        // -10 takes 1000 Hz, and so on. Zero is skipped without advancing the index.
        const auto frequency = frequencies[(size_t) (index++ % 3)];
        SCOPED_TRACE (describe (config) + ", " + std::to_string (frequency) + " Hz shifted by " + std::to_string (shift));

        PitchStream stream (config.adjustment);
        stream.prepare (rate, 512, 1);
        const auto latency = (size_t) stream.getLatency();

        // Half a second to settle past the delay, then a second measured: the
        // grains' slight phase wander averages out over about a hundred cycles.
        const auto settled = latency + (size_t) (rate * 0.5);
        const auto end = settled + (size_t) rate;
        const auto out = render (stream, { TestSignals::sine (frequency, rate, (int) end, amplitude) }, fixedBlocks (512), constantShift ((float) shift))[0];

        // For example, 440 Hz shifted by 7 semitones is expected at about 659.26 Hz.
        const auto expected = frequency * std::exp2 (shift / 12.0);
        const auto measured = TestSignals::estimateFrequency (out, settled, end, rate);
        // Pitch must land within a tenth of a cent.
        EXPECT_NEAR (cents (measured, expected), 0.0, 0.1);
        EXPECT_NEAR (TestSignals::levelDb (out, settled, end), inputLevel, 0.5);

        // A sine never holds zero for two frames running.
        EXPECT_LE (TestSignals::longestQuietRun (out, latency + 1, end), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P (AllRatesAndGrainSizes,
                          PitchStreamTone,
                          ::testing::ValuesIn (configurations),
                          [] (const ::testing::TestParamInfo<Configuration>& parameter)
                          { return std::to_string ((int) parameter.param.rate) + (parameter.param.adjustment == 0 ? "HzDefaultGrains" : "HzLongGrains"); });

//==============================================================================
TEST (PitchStreamBlocks, OutputDoesNotDependOnBlockSizes)
{
    constexpr int maxBlock = 1024;

    struct Case
    {
        Configuration config;
        float shift;
    };

    const Case cases[] = {
        { { 44100.0, 0 }, -12.0f },
        { { 44100.0, -1 }, 7.0f },
        { { 48000.0, 0 }, 12.0f },
        { { 48000.0, -1 }, -1.0f },
        { { 96000.0, 0 }, -5.0f },
        { { 96000.0, -1 }, 3.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c.config) + ", shift " + std::to_string (c.shift));

        const auto frames = latencyOf (c.config) + (int) c.config.rate;
        const auto input = testMusic (c.config.rate, frames, 2);

        // Each render uses a fresh stream, so the runs share no state. prepared is the maximum
        // block size passed to prepare, which some feeds exceed.
        const auto renderWith = [&] (BlockSizes sizes, int prepared)
        {
            PitchStream stream (c.config.adjustment);
            stream.prepare (c.config.rate, prepared, 2);
            return render (stream, input, std::move (sizes), constantShift (c.shift));
        };

        // The reference feeds 512-frame blocks into a stream prepared for 1024.
        const auto reference = renderWith (fixedBlocks (512), maxBlock);

        // Random sizes include empty blocks, which must change nothing.
        struct Feed
        {
            const char* name;
            BlockSizes sizes;
            int prepared;
        };

        // The 3000-frame feed goes beyond the prepared maximum. The last feed prepares for 64 and
        // feeds blocks of up to 64. Every feed must match the reference exactly.
        const Feed feeds[] = {
            { "1", fixedBlocks (1), maxBlock },
            { "37", fixedBlocks (37), maxBlock },
            { "64", fixedBlocks (64), maxBlock },
            { "maximum", fixedBlocks (maxBlock), maxBlock },
            { "random", randomBlocks (0, maxBlock, 7), maxBlock },
            { "longer than the maximum", fixedBlocks (3000), maxBlock },
            { "random, maximum 64", randomBlocks (1, 64, 11), 64 },
        };

        for (const auto& feed : feeds)
            expectIdentical (renderWith (feed.sizes, feed.prepared), reference, feed.name);
    }
}

//==============================================================================
// Clicks come out at the reported latency: the peak of each shifted click
// within half a millisecond of its input time plus the latency, and the
// bookkeeping by grain positions within two frames.
namespace
{
struct ClickCase
{
    Configuration config;
    float shift; ///< NaN: a new random shift before every click
    bool randomBlockSizes;
};

void checkClicks (const ClickCase& c)
{
    const auto rate = c.config.rate;
    SCOPED_TRACE (describe (c.config) + ", shift " + std::to_string (c.shift) + (c.randomBlockSizes ? ", random blocks" : ", 512-frame blocks"));

    PitchStream stream (c.config.adjustment);
    stream.prepare (rate, 512, 1);
    const auto latency = stream.getLatency();

    // Clicks 0.4 s apart: 17640 frames at 44100 Hz. The latency added to the length lets the last
    // click come out.
    const auto period = (int) (rate * 0.4);
    const auto first = period;
    const auto clicks = 8;
    const auto frames = first + clicks * period + latency;
    const auto input = TestSignals::clickTrain (frames, first, period, 0.9f);

    // A changing shift moves half a period before each click, so every click
    // follows a change.
    std::mt19937 random (3);
    std::vector<float> shifts;
    for (int i = 0; i <= clicks; ++i)
        shifts.push_back (std::isnan (c.shift) ? (float) std::uniform_int_distribution<int> (-12, 12) (random) : c.shift);

    const auto shiftAt = [&] (std::int64_t position)
    {
        // Click i sits at (i + 1) * period. The index reaches i + 1 half a period earlier and is
        // clamped to 0..clicks, so clicks 0 to 7 use shifts 1 to 8 and shift 0 covers only the
        // lead-in.
        const auto index = std::clamp ((position + period / 2) / period, (std::int64_t) 0, (std::int64_t) clicks);
        return shifts[(size_t) index];
    };

    auto worstBookkeeping = 0.0;
    const auto afterBlock = [&] (const PitchStream& s, std::int64_t)
    {
        if (PitchStreamInspector::aligned (s))
            worstBookkeeping = std::max (worstBookkeeping, std::fabs (PitchStreamInspector::alignmentError (s)));
    };

    const auto out = render (stream, { input }, c.randomBlockSizes ? randomBlocks (1, 512, 5) : fixedBlocks (512), shiftAt, afterBlock)[0];

    // Half a millisecond: 22.05 frames at 44100 Hz.
    const auto tolerance = rate * 0.0005;
    for (int i = 0; i < clicks; ++i)
    {
        const auto due = (size_t) (first + i * period + latency);
        // Looks for the peak within half a period on either side of the due frame, so neighbouring
        // clicks cannot be taken for it.
        const auto peak = TestSignals::peakIndex (out, due - (size_t) period / 2, due + (size_t) period / 2);
        EXPECT_NEAR ((double) peak, (double) due, tolerance) << "click " << i;
    }

    // Bookkeeping is held to two frames only under a steady shift; with changing shifts only the
    // click times are checked.
    if (! std::isnan (c.shift))
    {
        EXPECT_LE (worstBookkeeping, 2.0);
    }
}
} // namespace

TEST (PitchStreamDelay, ClicksComeOutAtTheLatency)
{
    const auto changing = std::numeric_limits<float>::quiet_NaN();

    const ClickCase cases[] = {
        { { 44100.0, 0 }, -12.0f, false },
        { { 44100.0, 0 }, 12.0f, true },
        { { 44100.0, 0 }, changing, true },
        { { 44100.0, -1 }, -7.0f, true },
        { { 48000.0, 0 }, 5.0f, false },
        { { 48000.0, -1 }, -1.0f, true },
        { { 48000.0, -1 }, changing, false },
        { { 96000.0, 0 }, 12.0f, true },
        { { 96000.0, -1 }, -12.0f, true },
        { { 96000.0, -1 }, changing, true },
    };

    for (const auto& c : cases)
        checkClicks (c);
}

//==============================================================================
// A minute at every steady shift: the first alignment is exact to half a frame
// and nothing is dropped or repeated from the first output frame on, whatever
// the block sizes.
class PitchStreamSteadyShift : public ::testing::TestWithParam<std::tuple<Configuration, bool>>
{
};

TEST_P (PitchStreamSteadyShift, NeverCorrects)
{
    // The second value chooses random block sizes instead of 512-frame blocks.
    const auto [config, randomBlockSizes] = GetParam();
    const auto rate = config.rate;
    const auto input = TestSignals::sine (440.0, rate, (int) (rate * 60.0), 0.5);

    for (auto shift = -12; shift <= 12; ++shift)
    {
        if (shift == 0)
            continue;

        SCOPED_TRACE (describe (config) + ", shift " + std::to_string (shift));
        PitchStream stream (config.adjustment);
        stream.prepare (rate, 512, 1);

        auto worstError = 0.0;
        const auto afterBlock = [&] (const PitchStream& s, std::int64_t)
        {
            if (PitchStreamInspector::aligned (s))
                worstError = std::max (worstError, std::fabs (PitchStreamInspector::alignmentError (s)));
        };

        // The seed depends on the shift, so each shift gets a different run of block sizes.
        render (stream, { input }, randomBlockSizes ? randomBlocks (1, 512, (unsigned) (shift + 100)) : fixedBlocks (512), constantShift ((float) shift), afterBlock);

        // After a minute the stream must be aligned and must never have dropped or repeated
        // frames.
        EXPECT_TRUE (PitchStreamInspector::aligned (stream));
        EXPECT_EQ (PitchStreamInspector::corrections (stream), 0);
        // Half a frame from the alignment's rounding, and a slow creep from the
        // rounding of the resampler's carried read position.
        EXPECT_LT (worstError, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P (AllRatesGrainSizesAndBlocks,
                          PitchStreamSteadyShift,
                          ::testing::Combine (::testing::ValuesIn (configurations), ::testing::Bool()),
                          [] (const ::testing::TestParamInfo<std::tuple<Configuration, bool>>& parameter)
                          {
                              const auto& config = std::get<0> (parameter.param);
                              return std::to_string ((int) config.rate) + (config.adjustment == 0 ? "HzDefaultGrains" : "HzLongGrains")
                                     + (std::get<1> (parameter.param) ? "RandomBlocks" : "512FrameBlocks");
                          });

//==============================================================================
// At the highest rate hosts offer, the resampler's rounding moves the output
// against the input fastest in frames: a minute at every steady shift stays
// within the tolerance between corrections, and corrections come no sooner
// than a creep of 3.5 microseconds a minute allows. At this rate both grain
// sizes reach the engine's largest hop, so the default one covers both.
class PitchStreamHighestRate : public ::testing::TestWithParam<int>
{
};

TEST_P (PitchStreamHighestRate, CorrectsNoSoonerThanTheCreepAllows)
{
    constexpr double rate = 768000.0;
    constexpr double creepSecondsPerMinute = 3.5e-6;
    constexpr int blockSize = 512;
    const auto shift = (float) GetParam();

    PitchStream stream (0);
    stream.prepare (rate, blockSize, 1);
    juce::AudioBuffer<float> block (1, blockSize);

    // The first correction needs the error to move a frame from within half a
    // frame of zero; each one after it, two frames more.
    const auto creepFramesPerSecond = creepSecondsPerMinute * rate / 60.0;
    // The earliest time for the nth correction is (2n - 1) / 0.0448 s. The first is allowed after
    // about 22.3 s; the second needs about 67 s, past the minute.
    const auto earliest = [&] (int correction)
    { return (double) (2 * correction - 1) / creepFramesPerSecond; };

    auto worstError = 0.0;
    auto corrections = 0;
    const auto phaseStep = TestSignals::twoPi * 440.0 / rate;
    auto phase = 0.0;

    // Drives process directly in 512-frame blocks rather than through render, so the correction
    // counter can be read after each block.
    for (std::int64_t position = 0; position < (std::int64_t) (rate * 60.0); position += blockSize)
    {
        auto* samples = block.getWritePointer (0);
        // The phase carries across blocks, so the input is one continuous 440 Hz sine.
        for (int i = 0; i < blockSize; ++i, phase += phaseStep)
            samples[i] = (float) (0.5 * std::sin (phase));

        stream.process (block, shift);

        // Checks only the block in which the counter rose, against the time that block started.
        if (PitchStreamInspector::corrections (stream) > corrections)
        {
            corrections = PitchStreamInspector::corrections (stream);
            EXPECT_GE ((double) position / rate, earliest (corrections)) << "correction " << corrections;
        }

        if (PitchStreamInspector::aligned (stream))
            worstError = std::max (worstError, std::fabs (PitchStreamInspector::alignmentError (stream)));
    }

    EXPECT_LT (worstError, 1.5);
    // Recorded in the test output for reference, not checked.
    RecordProperty ("corrections", corrections);
}

INSTANTIATE_TEST_SUITE_P (EveryShift,
                          PitchStreamHighestRate,
                          ::testing::Values (-12, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12),
                          [] (const ::testing::TestParamInfo<int>& parameter)
                          { return (parameter.param < 0 ? "Down" : "Up") + std::to_string (std::abs (parameter.param)); });

//==============================================================================
// A minute of a steady tone with a new random shift every half second and
// random block sizes: no gap, no run of zeros, and the delay back at the
// latency within a few grains of every change.
TEST (PitchStreamDelay, StaysAlignedWhileTheShiftChanges)
{
    constexpr double rate = 44100.0;
    PitchStream stream (0);
    stream.prepare (rate, 512, 1);
    const auto latency = stream.getLatency();
    // Latency is eight hops, so this gives the hop: 4096 / 8 = 512 frames at this setting.
    const auto hop = latency / 8;

    const auto changeEvery = (std::int64_t) (rate / 2);
    const auto frames = (int) (rate * 60.0);
    const auto input = TestSignals::sine (440.0, rate, frames, 0.5);

    std::mt19937 random (17);
    std::vector<float> shifts;
    // One non-zero shift for each half second (22050 frames), with one to spare at the end.
    for (std::int64_t i = 0; i <= frames / changeEvery; ++i)
    {
        auto shift = 0;
        while (shift == 0)
            shift = std::uniform_int_distribution<int> (-12, 12) (random);
        shifts.push_back ((float) shift);
    }

    const auto shiftAt = [&] (std::int64_t position)
    { return shifts[(size_t) (position / changeEvery)]; };

    // A grain moves at most two hops of input; the engine's ring delays a
    // change by three grains and a correction takes at most a few more.
    const auto settleFrames = 8 * 2 * hop;
    auto worstSettled = 0.0;
    auto worstAny = 0.0;
    const auto afterBlock = [&] (const PitchStream& s, std::int64_t end)
    {
        // Blocks are skipped while the stream is not aligned or before the output has passed the
        // latency.
        if (! PitchStreamInspector::aligned (s) || end < latency)
            return;

        const auto error = std::fabs (PitchStreamInspector::alignmentError (s));
        worstAny = std::max (worstAny, error);

        // Counts toward the settled bound only blocks ending at least settleFrames after the last
        // change, judged by where each block ends.
        if (end % changeEvery >= settleFrames)
            worstSettled = std::max (worstSettled, error);
    };

    const auto out = render (stream, { input }, randomBlocks (1, 512, 23), shiftAt, afterBlock)[0];

    EXPECT_LE (worstSettled, 2.0);
    EXPECT_LE (TestSignals::longestQuietRun (out, (size_t) latency + 1, out.size()), 1u);

    // No dip: every 5 ms window stays within a few dB of the tone's level.
    const auto window = (size_t) (rate * 0.005);
    auto quietest = 0.0;
    // 220-frame windows step by half a window. Each window's level is compared with the input's
    // first window. Since quietest starts at 0, only drops are kept.
    for (auto start = (size_t) latency + window; start + window <= out.size(); start += window / 2)
        quietest = std::min (quietest, TestSignals::levelDb (out, start, start + window) - TestSignals::levelDb (input, 0, window));

    EXPECT_GT (quietest, -6.0);
    RecordProperty ("worstAlignmentError", std::to_string (worstAny));
}

//==============================================================================
TEST (PitchStreamInput, NonFiniteSamplesAreTakenAsSilence)
{
    constexpr double rate = 48000.0;

    for (const auto adjustment : { 0, -1 })
    {
        PitchStream stream (adjustment);
        stream.prepare (rate, 480, 2);
        const auto latency = (size_t) stream.getLatency();

        const auto frames = (int) (latency + (size_t) rate * 2);
        auto input = testMusic (rate, frames, 2);
        auto clean = input;

        // A burst of not-a-number and infinities in one channel; a lone
        // infinity in the other.
        const auto burst = (size_t) rate / 2;
        for (size_t i = burst; i < burst + 300; ++i)
            input[0][i] = i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : (i % 3 == 1 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());

        input[1][burst + 1000] = std::numeric_limits<float>::infinity();

        // The clean copy holds zeros at exactly those frames, so the test demands the same output
        // bit for bit, not merely finite output.
        for (size_t i = burst; i < burst + 300; ++i)
            clean[0][i] = 0.0f;

        clean[1][burst + 1000] = 0.0f;

        const auto out = render (stream, input, fixedBlocks (480), constantShift (-4.0f));

        // A separate stream, so neither run's state reaches the other.
        PitchStream reference (adjustment);
        reference.prepare (rate, 480, 2);
        const auto expected = render (reference, clean, fixedBlocks (480), constantShift (-4.0f));

        EXPECT_TRUE (TestSignals::allFinite (out[0]));
        EXPECT_TRUE (TestSignals::allFinite (out[1]));
        expectIdentical (out, expected, "non-finite samples against zeros");
    }
}

TEST (PitchStreamInput, BlocksWithOtherChannelCountsAreSafe)
{
    // Extra block channels come back silent; missing ones are taken as silence.
    PitchStream stream (0);
    stream.prepare (44100.0, 256, 2);

    // Writes the same sine into every channel of the block, however many it has.
    const auto fill = [] (juce::AudioBuffer<float>& block)
    {
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            for (int frame = 0; frame < block.getNumSamples(); ++frame)
                block.setSample (channel, frame, 0.25f * std::sin (0.05f * (float) frame));
    };

    // The stream is prepared for two channels; the wide block has three and the narrow block one,
    // and the test alternates between them.
    juce::AudioBuffer<float> wide (3, 256), narrow (1, 256);
    for (int i = 0; i < 60; ++i)
    {
        auto& block = i % 2 == 0 ? wide : narrow;
        fill (block);
        stream.process (block, 3.0f);

        // Checked only after 40 blocks (10240 frames), well past the 4096-frame latency at this
        // setting.
        if (i >= 40)
        {
            EXPECT_GT (block.getMagnitude (0, 0, 256), 0.05f);

            if (&block == &wide)
            {
                // The third channel, beyond the prepared two, must come back fully silent.
                EXPECT_EQ (wide.getMagnitude (2, 0, 256), 0.0f);
            }
        }
    }
}

TEST (PitchStreamInput, ProcessBeforePrepareLeavesTheBlock)
{
    PitchStream stream (0);
    juce::AudioBuffer<float> block (1, 64);
    block.clear();
    block.setSample (0, 10, 0.5f);
    // The stream is never prepared, so the block must come back unchanged.
    stream.process (block, 5.0f);
    EXPECT_EQ (block.getSample (0, 10), 0.5f);
}

TEST (PitchStreamInput, ShiftsBeyondAnOctaveAreClamped)
{
    constexpr double rate = 44100.0;
    // The 4096-frame latency at 44100 Hz with adjustment 0, plus one second.
    const auto frames = 4096 + 44100;
    const auto input = testMusic (rate, frames, 1);

    const auto renderAt = [&] (float shift)
    {
        PitchStream stream (0);
        stream.prepare (rate, 512, 1);
        return render (stream, input, fixedBlocks (512), constantShift (shift));
    };

    // Shifts are clamped to an octave either way: +40 must match +12 exactly, and -infinity must
    // match -12. A NaN shift only has to give finite output.
    expectIdentical (renderAt (40.0f), renderAt (12.0f), "+40 against +12");
    expectIdentical (renderAt (-std::numeric_limits<float>::infinity()), renderAt (-12.0f), "-inf against -12");
    EXPECT_TRUE (TestSignals::allFinite (renderAt (std::numeric_limits<float>::quiet_NaN())[0]));
}

//==============================================================================
TEST (PitchStreamLifecycle, PrepareStartsOver)
{
    // The first and last configurations: 44100 Hz at adjustment 0, and 96000 Hz at adjustment -1.
    for (const auto& config : { configurations[0], configurations[5] })
    {
        SCOPED_TRACE (describe (config));
        const auto frames = latencyOf (config) + (int) config.rate;
        const auto first = testMusic (config.rate, frames, 2, 1);
        const auto second = testMusic (config.rate, frames, 2, 2);

        PitchStream fresh (config.adjustment);
        fresh.prepare (config.rate, 512, 2);
        const auto expected = render (fresh, second, fixedBlocks (512), constantShift (-3.0f));

        PitchStream reused (config.adjustment);
        reused.prepare (config.rate, 512, 2);
        // Fills the reused stream's state with other input, random block sizes and a different
        // shift before it is prepared again.
        render (reused, first, randomBlocks (1, 512, 9), constantShift (5.0f));

        reused.prepare (config.rate, 512, 2);
        // After the second prepare, the output must match the fresh stream's bit for bit.
        expectIdentical (render (reused, second, fixedBlocks (512), constantShift (-3.0f)), expected, "after prepare again");
    }
}

TEST (PitchStreamLifecycle, OutputDoesNotDependOnPreviousHeapContents)
{
    constexpr double rate = 44100.0;
    // The 8192-frame latency at 44100 Hz with adjustment -1, plus one second.
    const auto frames = 8192 + 44100;
    const auto input = testMusic (rate, frames, 2);

    const auto renderAfterDirtying = [&] (unsigned char pattern)
    {
        // Calls TestHeap::dirty with a byte pattern before the stream is built. Output that
        // matches across patterns shows it does not depend on what the heap held before.
        TestHeap::dirty (pattern);

        PitchStream stream (-1);
        stream.prepare (rate, 512, 2);
        return render (stream, input, fixedBlocks (512), constantShift (-5.0f));
    };

    expectIdentical (renderAfterDirtying (0x00), renderAfterDirtying (0xff), "heap dirtied with 0x00 against 0xff");
    expectIdentical (renderAfterDirtying (0x7f), renderAfterDirtying (0xa5), "heap dirtied with 0x7f against 0xa5");
}
