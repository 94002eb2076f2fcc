/*
 * Checks the timing of the grains GrainEngine schedules, and how its grain ring and buffers
 * behave. Each TimingCase builds an engine from sample rates and a requested hop and may preroll
 * its request. Then, for each GrainStep, the test may move the position, calls scheduleGrain,
 * checks the newest grain in slot 3 against the step, and calls advance, which rewrites the
 * request for the next step. The remaining tests call scheduleGrain, analyseGrain, synthesiseGrain
 * and advance in that order. They check that output does not depend on leftover heap contents,
 * that slots rotate without reallocating, and that unsupported sizes make construction throw
 * std::out_of_range.
 */
#include "GrainEngineImpl.h"

#include "../common/Heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace Stretch;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Rounded through float, so the pitch equals the single-precision 1.0594631f that its case expects
// as the grains' resample ratio.
constexpr double semitoneUp = double (1.0594631f);
// The half frame puts the rounded centre half a frame past the position: begin 4294965249 and end
// 4294969345 average to 4294967297, so that case fixes fractionalOffset at 0.5.
constexpr double beyond32Bits = 4294967296.5; // 2^32 frames and a half

// Equal when both are NaN, otherwise bit for bit.
bool same (double a, double b)
{
    // Needed because NaN never compares equal to itself, and the NaN-speed case expects NaN hops
    // and ratios.
    return (std::isnan (a) && std::isnan (b)) || a == b;
}

// One scheduled grain and what follows from it. Fields left empty are not
// fixed exactly; fractionalOffset is then checked against the rounding.
struct GrainStep
{
    std::optional<double> moveTo; ///< position set before scheduling
    double position; ///< request position the grain is timed with
    // Signed distance the request moved since the previous grain: speed times hop over pitch when
    // nothing intervenes (1 × 512 / 2 = 256), or 900.25 − 1000 = −99.75 after a move.
    std::optional<double> analysisHop;
    // analysisHop divided by the synthesis hop, as in −99.75 / 512 or 256 / 512 = 0.5.
    std::optional<double> hopRatio;
    // Step of the rounded input range from the previous grain, e.g. begin −2589 minus −3072 = 483;
    // the semitone case alternates 483 and 484 as rounding falls. It is 0 when the hop is NaN.
    int integerHop;
    std::optional<double> fractionalOffset;
    // False for the first grain after construction or preroll, and for every grain while speed is
    // NaN.
    bool continuous;
    // Input frames the grain reads: eight hops centred on the rounded position, e.g. position 1000
    // at hop 512 gives 1000 − 2048 = −1048 to 3048.
    std::int64_t begin, end;
    // Position plus analysisHop, e.g. 900.25 + 512 = 1412.25; unchanged when the hop is NaN.
    double positionAfterAdvance;
    // The reset flag advance leaves: false after an ordinary hop, true when speed is NaN.
    bool resetAfterAdvance;
};

// One engine configuration and the grains it must produce in order; steps chain through
// positionAfterAdvance, so changing one step means recomputing the steps after it.
struct TimingCase
{
    std::string name;
    SampleRates rates;
    // Passed to the constructor; 0 lets the engine choose from the input rate, giving 9 up to
    // 65535 and 10 at 65536 in these cases.
    int requestedLog2Hop;
    // The hop the engine reports; grains are 2^(log2Hop + 3) frames long.
    int log2Hop;
    // With equal rates these are 2^(log2Hop + 5) + 1 and 2^(log2Hop + 2) + 1, e.g. 16385 and 2049
    // at hop 9.
    int maxInput, maxOutput;
    GrainRequest request;
    // Preroll moves the position back four analysis hops, e.g. 0 to −4 × 256 = −1024, and sets
    // reset.
    bool preroll;
    // Expected on every grain; unison needs no resampler, nor does pitch 2 when the output rate is
    // twice the input rate.
    float resampleRatio;
    bool resampled;
    std::vector<GrainStep> steps;
};

std::vector<TimingCase> timingCases()
{
    // clang-format off
    return {
        { "PrerollAtHop512PitchOctaveUp", { 44100, 44100 }, 9, 9, 16385, 2049, { 0.0, 1.0, 2.0, false }, true, 2.0f, true, {
            { {}, -1024.0, 256.0, 0.5, 256, 0.0, false, -3072, 1024, -768.0, false },
            { {}, -768.0, 256.0, 0.5, 256, 0.0, true, -2816, 1280, -512.0, false } } },

        { "SemitoneUpHopsFollowRoundedPositions", { 48000, 48000 }, 9, 9, 16385, 2049, { -1024.0, 1.0, semitoneUp, true }, false, 1.0594631f, true, {
            { {}, -1024.0, {}, {}, 483, 0.0, false, -3072, 1024, -540.7363742530032, false },
            { {}, -540.7363742530032, {}, {}, 483, {}, true, -2589, 1507, -57.47274850600638, false },
            { {}, -57.47274850600638, {}, {}, 484, {}, true, -2105, 1991, 425.7908772409904, false },
            { {}, 425.7908772409904, {}, {}, 483, {}, true, -1622, 2474, 909.0545029879872, false },
            { {}, 909.0545029879872, {}, {}, 483, {}, true, -1139, 2957, 1392.318128734984, false },
            { {}, 1392.318128734984, {}, {}, 483, {}, true, -656, 3440, 1875.5817544819806, false },
            { {}, 1875.5817544819806, {}, {}, 484, {}, true, -172, 3924, 2358.8453802289773, false } } },

        { "UnisonIsNeverResampled", { 48000, 48000 }, 9, 9, 16385, 2049, { 0.0, 1.0, 1.0, false }, true, 1.0f, false, {
            { {}, -2048.0, 512.0, 1.0, 512, 0.0, false, -4096, 0, -1536.0, false },
            { {}, -1536.0, 512.0, 1.0, 512, 0.0, true, -3584, 512, -1024.0, false },
            { {}, -1024.0, 512.0, 1.0, 512, 0.0, true, -3072, 1024, -512.0, false } } },

        { "NaNSpeedIsNeverAdvanced", { 44100, 44100 }, 9, 9, 16385, 2049, { 100.0, nan, 1.0, true }, false, 1.0f, false, {
            { {}, 100.0, nan, nan, 0, 0.0, false, -1948, 2148, 100.0, true },
            { {}, 100.0, nan, nan, 0, 0.0, false, -1948, 2148, 100.0, true } } },

        { "DecreasingPositionsRunBackwards", { 44100, 44100 }, 9, 9, 16385, 2049, { 1000.0, 1.0, 1.0, true }, false, 1.0f, false, {
            { {}, 1000.0, 512.0, 1.0, 512, 0.0, false, -1048, 3048, 1512.0, false },
            { 900.25, 900.25, -99.75, -99.75 / 512.0, -100, -0.25, true, -1148, 2948, 1412.25, false },
            { 700.625, 700.625, -199.625, -199.625 / 512.0, -199, 0.375, true, -1347, 2749, 1212.625, false } } },

        { "PositionsBeyond32Bits", { 44100, 44100 }, 9, 9, 16385, 2049, { beyond32Bits, 1.0, 2.0, true }, false, 2.0f, true, {
            { {}, beyond32Bits, 256.0, 0.5, 256, 0.5, false, 4294965249, 4294969345, beyond32Bits + 256.0, false },
            { {}, beyond32Bits + 256.0, 256.0, 0.5, 256, 0.5, true, 4294965505, 4294969601, beyond32Bits + 512.0, false } } },

        { "RatesThatDifferByTheOctave", { 48000, 96000 }, 9, 9, 8193, 4097, { 0.0, 1.0, 2.0, true }, false, 1.0f, false, {
            { {}, 0.0, 256.0, 0.5, 256, 0.0, false, -2048, 2048, 256.0, false } } },

        { "DefaultHopFromTheInputRate", { 44100, 44100 }, 0, 9, 16385, 2049, { 0.0, 1.0, 1.0, true }, false, 1.0f, false, {
            { {}, 0.0, 512.0, 1.0, 512, 0.0, false, -2048, 2048, 512.0, false } } },

        { "DefaultHopJustBelowAPowerOfTwo", { 65535, 65535 }, 0, 9, 16385, 2049, { 0.0, 1.0, 1.0, true }, false, 1.0f, false, {
            { {}, 0.0, 512.0, 1.0, 512, 0.0, false, -2048, 2048, 512.0, false } } },

        { "DefaultHopAtAPowerOfTwo", { 65536, 65536 }, 0, 10, 32769, 4097, { 0.0, 1.0, 1.0, true }, false, 1.0f, false, {
            { {}, 0.0, 1024.0, 1.0, 1024, 0.0, false, -4096, 4096, 1024.0, false } } },

        { "Hop32", { 8000, 8000 }, 5, 5, 1025, 129, { 0.0, 1.0, 1.0, true }, false, 1.0f, false, {
            { {}, 0.0, 32.0, 1.0, 32, 0.0, false, -128, 128, 32.0, false } } },

        { "Hop1024At96kHz", { 96000, 96000 }, 10, 10, 32769, 4097, { 0.0, 1.0, 1.0, true }, false, 1.0f, false, {
            { {}, 0.0, 1024.0, 1.0, 1024, 0.0, false, -4096, 4096, 1024.0, false } } },

        { "Hop2048", { 192000, 192000 }, 11, 11, 65537, 8193, { 0.0, 1.0, 1.0, true }, false, 1.0f, false, {
            { {}, 0.0, 2048.0, 1.0, 2048, 0.0, false, -8192, 8192, 2048.0, false } } },

        { "Hop4096", { 192000, 192000 }, 12, 12, 131073, 16385, { 0.0, 1.0, 1.0, true }, false, 1.0f, false, {
            { {}, 0.0, 4096.0, 1.0, 4096, 0.0, false, -16384, 16384, 4096.0, false } } },
    };
    // clang-format on
}

class GrainTiming : public ::testing::TestWithParam<TimingCase>
{
};
} // namespace

TEST_P (GrainTiming, TimesEachGrainAndAdvancesTheRequest)
{
    // Every case uses two channels; only rates, hop and request vary.
    const auto& c = GetParam();
    GrainEngine engine (c.rates, 2, c.requestedLog2Hop);
    // Read again after each call, because scheduleGrain rotates the ring.
    const auto& grains = engine.implementation().grains;

    EXPECT_EQ (engine.log2SynthesisHop(), c.log2Hop);
    EXPECT_EQ (engine.maxInputFrameCount(), c.maxInput);
    EXPECT_EQ (engine.maxOutputFrameCount(), c.maxOutput);

    // Copied because preroll and advance modify the request in place.
    auto request = c.request;
    if (c.preroll)
        engine.preroll (request);

    // Preroll sets reset itself, so the first grain sees reset whatever the case requested.
    auto expectedReset = c.preroll || c.request.reset;

    for (std::size_t i = 0; i < c.steps.size(); ++i)
    {
        const auto& step = c.steps[i];
        SCOPED_TRACE ("grain " + std::to_string (i));

        // Overwriting the position between grains makes the engine time a jump it did not make
        // itself.
        if (step.moveTo)
            request.position = *step.moveTo;

        // ASSERT ends the step here, since every later expectation is computed from this position.
        ASSERT_TRUE (same (request.position, step.position)) << request.position;
        EXPECT_EQ (request.reset, expectedReset);

        const auto range = engine.scheduleGrain (request);
        // Slot 3 holds the grain just scheduled.
        const auto& g = *grains[3];

        EXPECT_EQ (range.begin, step.begin);
        EXPECT_EQ (range.end, step.end);
        EXPECT_EQ (g.inputRange.begin, step.begin);
        EXPECT_EQ (g.inputRange.end, step.end);

        // The grain keeps its own copy of the request it was timed with.
        EXPECT_TRUE (same (g.request.position, request.position));
        EXPECT_TRUE (same (g.request.speed, request.speed));
        EXPECT_EQ (g.request.pitch, request.pitch);
        EXPECT_EQ (g.request.reset, request.reset);

        EXPECT_EQ (g.resampleRatio, c.resampleRatio);
        EXPECT_EQ (g.resampler != nullptr, c.resampled);
        // Eight hops, matching end − begin in every step.
        EXPECT_EQ (g.log2Length, c.log2Hop + 3);
        EXPECT_EQ (g.continuous, step.continuous);
        EXPECT_EQ (g.integerHop, step.integerHop);

        if (step.analysisHop)
        {
            EXPECT_TRUE (same (g.analysisHop, *step.analysisHop)) << g.analysisHop;
        }

        if (step.hopRatio)
        {
            EXPECT_TRUE (same (g.hopRatio, *step.hopRatio)) << g.hopRatio;
        }

        // A fixed offset is compared exactly, e.g. (−1148 + 2948) / 2 − 900.25 = −0.25.
        if (step.fractionalOffset)
        {
            EXPECT_EQ (g.fractionalOffset, *step.fractionalOffset);
        }
        else
        {
            // Otherwise the offset must be the range's centre minus the position, within half a
            // frame: at −540.736…, (−2589 + 1507) / 2 = −541 gives about −0.264.
            EXPECT_LE (std::abs (g.fractionalOffset), 0.5);
            EXPECT_NEAR (g.fractionalOffset, double (range.begin + range.end) / 2.0 - step.position, 1e-9);
        }

        // The position and reset that advance leaves are what the next step's grain must see.
        engine.advance (request);
        EXPECT_TRUE (same (request.position, step.positionAfterAdvance)) << request.position;
        EXPECT_EQ (request.reset, step.resetAfterAdvance);
        expectedReset = step.resetAfterAdvance;
    }
}

namespace
{
// Case names become test names, so each must be unique and use only letters, digits and
// underscores.
std::string caseName (const ::testing::TestParamInfo<TimingCase>& caseInfo)
{
    return caseInfo.param.name;
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Cases, GrainTiming, ::testing::ValuesIn (timingCases()), caseName);

//==============================================================================
TEST (GrainEngine, GrainsThatSkipAnalysisReadAsSilenceWhateverTheHeapHeld)
{
    // A fresh ring's grains are read before anything is analysed into them:
    // by the overlap-add, by a grain synthesised without analysis, and by the
    // continuous grain after it, which takes its predecessor's energies and
    // phases. An engine of the same shape that ran before leaves its arrays
    // in the heap for the next one.
    constexpr int s = 6, channels = 3, n = 8 << s;

    struct Rendered
    {
        std::vector<float> output;
        std::size_t silentCount = 0; ///< samples from blocks that only grains without analysis reached
    };

    // Builds a fresh engine with hop 2^6 and pitch 1.5 and schedules ten grains, skipping analysis
    // for the first unanalysed ones; n = 8 << 6 = 512 is one grain length.
    const auto render = [] (float gain, int unanalysed)
    {
        // Holds n frames for each channel, scaled by gain.
        std::vector<float> input ((std::size_t) (n * channels));
        for (std::size_t i = 0; i < input.size(); ++i)
            input[i] = gain * std::sin (0.05f * (float) i);

        GrainEngine engine ({ 22050, 22050 }, channels, s);
        GrainRequest request { 0.0, 1.0, 1.5, false };
        engine.preroll (request);

        Rendered result;
        for (int i = 0; i < 10; ++i)
        {
            engine.scheduleGrain (request);
            if (i >= unanalysed)
                engine.analyseGrain (input.data(), 0);

            OutputBlock out;
            engine.synthesiseGrain (out);
            for (int c = 0; c < channels; ++c)
                for (int j = 0; j < out.frameCount; ++j)
                    result.output.push_back (out.data[c * out.channelStride + j]);

            // Set after each skipped grain, so it ends at the number of samples produced up to the
            // last skipped one.
            if (i < unanalysed)
                result.silentCount = result.output.size();

            engine.advance (request);
        }

        return result;
    };

    // The reference run, made after TestHeap::dirty (0x00).
    TestHeap::dirty (0x00);
    const auto clean = render (0.5f, 2);
    // Without counted samples the silence check below would pass vacuously, and without a sounding
    // reference the comparison would prove nothing.
    ASSERT_GT (clean.silentCount, 0u);
    EXPECT_GT (*std::max_element (clean.output.begin(), clean.output.end()), 0.1f);

    TestHeap::dirty (0xff);
    const auto afterDirt = render (0.5f, 2);
    // Every grain of this run is analysed from loud input; its arrays are what the next engine of
    // the same shape may receive.
    render (1000.0f, 0);
    const auto afterLoudEngine = render (0.5f, 2);

    for (const auto* run : { &clean, &afterDirt, &afterLoudEngine })
    {
        const auto& output = run->output;
        EXPECT_TRUE (std::all_of (output.begin(), output.begin() + (std::ptrdiff_t) clean.silentCount, [] (float v)
                                  { return v == 0.0f; }));
        ASSERT_EQ (output.size(), clean.output.size());
        // memcmp compares bit patterns, so even a −0 where the reference holds +0 fails.
        EXPECT_EQ (std::memcmp (output.data(), clean.output.data(), output.size() * sizeof (float)), 0);
    }
}

TEST (GrainEngine, SchedulingRecyclesTheOldestGrainWithoutReallocating)
{
    GrainEngine engine ({ 48000, 48000 }, 2, 9);
    const auto& grains = engine.implementation().grains;

    // Addresses taken before scheduling, to show afterwards that only pointers moved.
    std::vector<const Grain*> before;
    std::vector<const Complex*> spectra;
    for (const auto& grain : grains)
    {
        before.push_back (grain.get());
        spectra.push_back (grain->spectrum.data());
    }

    GrainRequest request { 0.0, 1.0, 1.0, false };
    engine.preroll (request);
    engine.scheduleGrain (request);

    // One scheduleGrain shifts every grain down a slot and moves the oldest, slot 0, to slot 3.
    EXPECT_EQ (grains[0].get(), before[1]);
    EXPECT_EQ (grains[1].get(), before[2]);
    EXPECT_EQ (grains[2].get(), before[3]);
    EXPECT_EQ (grains[3].get(), before[0]);
    // The recycled grain keeps its spectrum storage.
    EXPECT_EQ (grains[3]->spectrum.data(), spectra[0]);

    // The previous grain (slot 2) was absent, so the first grain is not continuous.
    EXPECT_FALSE (grains[3]->continuous);
    EXPECT_TRUE (std::isnan (grains[2]->request.position));
}

TEST (GrainEngine, AnalysingNoiseNeverMovesAGrainsPartialList)
{
    // Noise has a peak every few bins. The lists are reserved when the engine
    // is built, so that analysis never allocates.
    constexpr int s = 6, n = 8 << s;
    GrainEngine engine ({ 22050, 22050 }, 1, s);
    const auto& grains = engine.implementation().grains;

    // Pairs each grain with its partial list's storage, so a grain can be matched after the ring
    // has rotated.
    std::vector<std::pair<const Grain*, const Partial*>> lists;
    for (const auto& grain : grains)
        lists.emplace_back (grain.get(), grain->partials.data());

    // A fixed seed makes any failure repeat.
    std::mt19937 random (1);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> input ((std::size_t) n);
    GrainRequest request { 0.0, 1.0, 1.0, false };
    engine.preroll (request);

    for (int i = 0; i < 8; ++i)
    {
        engine.scheduleGrain (request);
        for (auto& v : input)
            v = uniform (random);
        engine.analyseGrain (input.data(), 0);

        const auto& g = *grains[3];
        // More than n / 16 = 32 partials, so the storage check covers a well-filled list.
        EXPECT_GT (g.partials.size(), std::size_t (n / 16));
        const auto list = std::find_if (lists.begin(), lists.end(), [&] (const auto& entry)
                                        { return entry.first == &g; });
        ASSERT_NE (list, lists.end());
        EXPECT_EQ (g.partials.data(), list->second) << i;

        // Synthesis and advance keep the ring in the order the next scheduleGrain expects.
        OutputBlock out;
        engine.synthesiseGrain (out);
        engine.advance (request);
    }
}

TEST (GrainEngine, ConstructionRefusesSizesItCannotHandle)
{
    struct Case
    {
        SampleRates rates;
        int channels, log2Hop;
    };

    // Covers a hop above 2^12, a negative hop, zero and negative rates, zero channels, and rates
    // 192000 times apart either way.
    for (const auto& c : { Case { { 44100, 44100 }, 2, 13 },
                           Case { { 44100, 44100 }, 2, -1 },
                           Case { { 0, 44100 }, 2, 9 },
                           Case { { 44100, 0 }, 2, 9 },
                           Case { { -44100, -44100 }, 2, 9 },
                           Case { { 44100, 44100 }, 0, 9 },
                           Case { { 192000, 1 }, 1, 12 },
                           Case { { 1, 192000 }, 1, 12 } })
    {
        SCOPED_TRACE (std::to_string (c.rates.input) + " " + std::to_string (c.rates.output) + " " + std::to_string (c.channels) + " " + std::to_string (c.log2Hop));
        EXPECT_THROW (GrainEngine (c.rates, c.channels, c.log2Hop), std::out_of_range);
    }
}
