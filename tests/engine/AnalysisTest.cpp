/*
 * Tests the grain analysis of GrainEngine and the two partial helpers it uses, findPartials and
 * mergeTransients. Analyser drives an engine at hop 32 with 256 frame grains: schedule places a
 * grain and fills its spectrum, energy and phase arrays with marker values, and analyse passes
 * input that holds one column of grainLength floats per channel, built by stereo. The analysis
 * tests check bin counts against the resampling ratio, channel summing, the channel stride, NaN
 * input, a grain with no position and merging against the previous grain's energies. The last two
 * tests feed findPartials and mergeTransients tables of energies and compare the peaks and ends of
 * the partials they return.
 */
#include "GrainEngineImpl.h"

#include "../common/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
using namespace Stretch;

constexpr int log2Hop = 5;
// 8 << 5 = 256 frames, eight hops of 32 per grain.
constexpr int grainLength = 8 << log2Hop; // N = 256
constexpr int half = grainLength / 2;
using TestSignals::twoPi;

/** An engine at hop 32 whose newest grain is scheduled and analysed by
    hand. */
struct Analyser
{
    explicit Analyser (int channels) : engine ({ 48000, 48000 }, channels, log2Hop), channelCount (channels) {}

    // Index 3 of the implementation's grains is taken as the grain just scheduled, and index 2 as
    // the one before it.
    Grain& newest() { return *engine.implementation().grains[3]; }
    Grain& previous() { return *engine.implementation().grains[2]; }

    /** Schedules a grain and fills its arrays with garbage, so that what
        analysis leaves can be told from what was there. */
    Grain& schedule (double position, double pitch, bool reset)
    {
        engine.scheduleGrain ({ position, 1.0, pitch, reset });
        auto& g = newest();
        // The markers (3, -4), 7 and 1234 let a test tell values that analysis wrote from values
        // it left in place.
        std::fill_n (g.spectrum.data(), g.spectrum.rows() * g.spectrum.columns(), Complex (3.0f, -4.0f));
        std::fill_n (g.energy.data(), g.energy.size(), 7.0f);
        std::fill_n (g.phase.data(), g.phase.size(), Phase (1234));
        return g;
    }

    /** Analyses the newest grain from one packed column per channel. */
    void analyse (const std::vector<float>& input) { engine.analyseGrain (input.data(), 0); }

    GrainEngine engine;
    int channelCount;
};

std::vector<float> noise (int frames, unsigned seed)
{
    // A fixed seed gives the same noise on every run.
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> x ((std::size_t) frames);
    for (auto& v : x)
        v = uniform (random);
    return x;
}

/** A cosine of `cycles` per grain, peaking at the grain's centre, times gain. */
std::vector<float> tone (double cycles, float gain)
{
    std::vector<float> x (grainLength);
    for (int i = 0; i < grainLength; ++i)
        x[(std::size_t) i] = gain * (float) std::cos (twoPi * cycles * (i - half) / grainLength);
    return x;
}

std::vector<float> stereo (const std::vector<float>& left, const std::vector<float>& right)
{
    // The left column comes first and the right follows it directly, matching the packed layout
    // analyse expects.
    auto both = left;
    both.insert (both.end(), right.begin(), right.end());
    return both;
}

//==============================================================================
TEST (Analysis, BinCountAndClearedBinsFollowTheResamplingRatio)
{
    struct Case
    {
        double ratio;
        int binCount;
    };
    // The expected counts match ceil (128 / ratio) + 1, capped at 129: ratio 2 gives 65, ratio 1.5
    // gives ceil (85.33) + 1 = 87, and ratios of 1 or below keep all 129 bins.
    const Case cases[] = { { 0.5, half + 1 }, { 1.0, half + 1 }, { 2.0, half / 2 + 1 }, { 1.5, 87 }, { 1.0594630943592953, 122 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ratio);
        Analyser a (2);
        auto& g = a.schedule (0.0, c.ratio, true);
        a.analyse (noise (2 * grainLength, 1));

        ASSERT_EQ (g.binCount, c.binCount);
        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            // The last kept bin holds data while every bin above it is exactly zero, so the cut
            // falls exactly at binCount.
            EXPECT_NE (g.spectrum.column (ch)[c.binCount - 1], Complex());
            for (int i = c.binCount; i <= half; ++i)
                ASSERT_EQ (g.spectrum.column (ch)[i], Complex()) << i;
        }

        // What the next grain may read at its peaks is defined.
        for (int i = c.binCount; i <= half; ++i)
        {
            // The zeros overwrite the 7 and 1234 markers, so the bins above the cut hold defined
            // values.
            ASSERT_EQ (g.energy[(std::size_t) i], 0.0f) << i;
            ASSERT_EQ (g.phase[(std::size_t) i], 0) << i;
        }
        EXPECT_GT (g.energy[(std::size_t) c.binCount - 1], 0.0f);
        // The last partial ends at binCount, so partial ends are exclusive upper bounds.
        EXPECT_EQ (g.partials.back().end, c.binCount);
    }
}

TEST (Analysis, AGrainWithoutPositionIsLeftAlone)
{
    Analyser a (1);
    auto& g = a.schedule (std::numeric_limits<double>::quiet_NaN(), 1.0, true);
    // Three stale partials are planted to show that analysis also leaves the partial list alone.
    g.partials.assign (3, Partial { 5, 9 });

    a.analyse (noise (grainLength, 2));

    // A NaN position leaves binCount at 0 and every marker and partial untouched: analysis writes
    // nothing for that grain.
    EXPECT_EQ (g.binCount, 0);
    EXPECT_EQ (g.spectrum.data()[0], Complex (3.0f, -4.0f));
    EXPECT_EQ (g.energy[0], 7.0f);
    EXPECT_EQ (g.phase[0], 1234);
    ASSERT_EQ (g.partials.size(), 3u);
    EXPECT_EQ (g.partials[2].end, 9);
}

TEST (Analysis, ChannelsAreSummedBeforeEnergyAndPhase)
{
    const auto left = tone (10.0, 0.5f);
    std::vector<float> inverted (left.size());
    std::transform (left.begin(), left.end(), inverted.begin(), [] (float v)
                    { return -v; });

    Analyser mono (1);
    auto& m = mono.schedule (0.0, 1.0, true);
    mono.analyse (left);

    Analyser same (2);
    auto& s = same.schedule (0.0, 1.0, true);
    same.analyse (stereo (left, left));

    Analyser opposite (2);
    auto& o = opposite.schedule (0.0, 1.0, true);
    opposite.analyse (stereo (left, inverted));

    // Identical channels double every bin: four times the energy, same phase.
    EXPECT_GT (m.energy[10], 0.01f);
    for (std::size_t i = 0; i <= half; ++i)
    {
        // Summing two identical channels doubles every value exactly in floating point, so the
        // energies are exactly four times as large and the phases equal. Opposite channels sum to
        // exact zeros, which gives zero energy.
        ASSERT_EQ (s.energy[i], 4.0f * m.energy[i]) << i;
        ASSERT_EQ (s.phase[i], m.phase[i]) << i;
        ASSERT_EQ (o.energy[i], 0.0f) << i;
    }

    // A tone at a bin centre peaking at the grain's centre has phase 0 there.
    EXPECT_EQ (m.phase[10], 0);
    // With all energies zero, the opposite grain gets the single partial {1, 129}, as in
    // findPartials' all zero case.
    ASSERT_EQ (o.partials.size(), 1u);
    EXPECT_EQ (o.partials[0].peak, 1);
    EXPECT_EQ (o.partials[0].end, half + 1);
}

TEST (Analysis, ChannelStrideSelectsTheColumns)
{
    // Different seeds for the two channels make a swapped or misread column change the result.
    const auto left = noise (grainLength, 3), right = noise (grainLength, 4);

    Analyser packed (2);
    auto& p = packed.schedule (10.0, 1.0, true);
    packed.analyse (stereo (left, right));

    // The same frames inside a wider buffer, 300 floats per channel.
    std::vector<float> wide (600, 99.0f);
    std::copy (left.begin(), left.end(), wide.begin());
    std::copy (right.begin(), right.end(), wide.begin() + 300);
    Analyser strided (2);
    auto& s = strided.schedule (10.0, 1.0, true);
    strided.engine.analyseGrain (wide.data(), 300);

    for (std::size_t i = 0; i <= half; ++i)
    {
        ASSERT_EQ (s.energy[i], p.energy[i]);
        ASSERT_EQ (s.phase[i], p.phase[i]);
    }
}

TEST (Analysis, SamplesThatAreNotNumbersGivePhaseZero)
{
    Analyser a (1);
    auto& g = a.schedule (0.0, 1.0, true);
    auto input = noise (grainLength, 5);
    // A single NaN sample spreads through the transform into every bin.
    input[100] = std::numeric_limits<float>::quiet_NaN();
    a.analyse (input);

    // Every bin is kept and every phase is 0, and the partial list still reaches the end at 129.
    ASSERT_EQ (g.binCount, half + 1);
    for (std::size_t i = 0; i <= half; ++i)
        ASSERT_EQ (g.phase[i], 0) << i;
    ASSERT_FALSE (g.partials.empty());
    EXPECT_EQ (g.partials.back().end, half + 1);
}

TEST (Analysis, AContinuousGrainMergesAgainstThePreviousEnergies)
{
    // A grain at ratio 2 leaves its upper half of bins at zero energy; the
    // next, continuous grain at ratio 1 compares its upper peaks with those
    // zeros, so its upper partials merge, whatever the arrays held before.
    Analyser a (1);
    a.schedule (0.0, 2.0, true);
    a.analyse (noise (grainLength, 6));
    ASSERT_EQ (a.newest().binCount, half / 2 + 1);

    // Position 32 lies one hop after the first grain and reset is false, so this grain counts as
    // continuous with it.
    auto& g = a.schedule (32.0, 1.0, false);
    ASSERT_TRUE (g.continuous);
    a.analyse (noise (grainLength, 7));

    int upperMerged = 0;
    for (std::size_t i = 1; i < g.partials.size(); ++i)
    {
        // A partial counts as merged if it shares its end with its left neighbour, or if the left
        // neighbour's end has moved past this partial's peak. Only peaks above bin 64, where the
        // previous grain left zero energy, are counted.
        const bool joinedRight = g.partials[i].end == g.partials[i - 1].end;
        const bool joinedLeft = g.partials[i - 1].end > g.partials[i].peak;
        if (g.partials[i].peak > half / 2 && (joinedRight || joinedLeft))
            ++upperMerged;
    }
    EXPECT_GT (upperMerged, 10);
}

//==============================================================================
struct WalkCase
{
    const char* name;
    std::vector<float> energy; ///< bins 0 ... n - 1
    std::vector<Partial> expected;
};

TEST (FindPartials, WalksPeaksAndValleys)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const WalkCase cases[] = {
        { "all zero", { 0, 0, 0, 0, 0, 0, 0, 0 }, { { 1, 8 } } },
        { "flat top: the first of equal bins is the peak", { 0, 1, 2, 2, 1, 0, 0, 0 }, { { 2, 8 } } },
        { "flat valley: the last of equal bins is the end", { 0, 3, 1, 1, 1, 4, 2, 0 }, { { 1, 4 }, { 5, 8 } } },
        { "two bins", { 5, 3 }, { { 1, 2 } } },
        { "bin 0 is never a peak", { 9, 1, 0, 2, 0 }, { { 1, 2 }, { 3, 5 } } },
        { "rising to the last bin", { 0, 1, 2, 3, 4 }, { { 4, 5 } } },
        { "three peaks", { 0, 5, 1, 6, 2, 7, 3, 1, 0, 2 }, { { 1, 2 }, { 3, 4 }, { 5, 8 }, { 9, 10 } } },
        { "not a number ends ascents, not descents", { 0, nan, nan, 2, 1, 0 }, { { 1, 6 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int n = (int) c.energy.size();
        auto e = c.energy;
        // findPartials is given only n, so the extra values show whether it changes energies past
        // the last bin.
        e.insert (e.end(), { 77.0f, 88.0f, 99.0f });
        std::vector<Partial> partials;
        partials.reserve (64);
        // Ten stale entries are placed in a vector with spare capacity; the size check afterwards
        // shows findPartials replaces the old contents instead of appending to them.
        partials.assign (10, Partial { 3, 3 });

        findPartials (partials, n, e.data());

        ASSERT_EQ (partials.size(), c.expected.size());
        for (std::size_t i = 0; i < partials.size(); ++i)
        {
            EXPECT_EQ (partials[i].peak, c.expected[i].peak) << i;
            EXPECT_EQ (partials[i].end, c.expected[i].end) << i;
        }
        EXPECT_EQ (e[(std::size_t) n], 77.0f);
        EXPECT_EQ (e[(std::size_t) n + 1], 88.0f);
    }
}

//==============================================================================
struct MergeCase
{
    const char* name;
    std::vector<float> energy, previous;
    std::vector<Partial> partials;
    std::vector<int> ends;
};

TEST (MergeTransients, HandsJumpingPartialsToANeighbour)
{
    // 3 is exactly 1.5 times the flat previous energy of 2, so the smallest float above 3 is the
    // first value that merges: the threshold is a strict greater-than.
    const float justAbove = std::nextafter (3.0f, 10.0f);
    // Bins:                      0  1  2   3  4  5  6  7  8  9  10 11 12 13 14 15 16
    const std::vector<Partial> three { { 2, 4 }, { 6, 8 }, { 10, 12 } };
    const std::vector<Partial> four { { 2, 4 }, { 6, 8 }, { 10, 12 }, { 14, 16 } };
    const std::vector<float> flat (17, 2.0f);

    // In the first six cases, the middle partial (peak 6) is the one tested. Its valleys are bins
    // 4 and 8, and the one with more energy picks the neighbour it joins, with ties going right.
    // The partial with the highest peak energy never merges.
    const MergeCase cases[] = {
        { "exactly 1.5 times does not merge", { 0, 0, 9, 0, 1, 0, 3, 0, 0.5f, 0, 8, 0, 0 }, flat, three, { 4, 8, 12 } },
        { "just above 1.5 times merges left across the higher valley", { 0, 0, 9, 0, 1, 0, justAbove, 0, 0.5f, 0, 8, 0, 0 }, flat, three, { 8, 8, 12 } },
        { "higher right valley: joins the right neighbour", { 0, 0, 9, 0, 0.5f, 0, 5, 0, 1, 0, 8, 0, 0 }, flat, three, { 4, 4, 12 } },
        { "equal valleys: joins the right neighbour", { 0, 0, 9, 0, 1, 0, 5, 0, 1, 0, 8, 0, 0 }, flat, three, { 4, 4, 12 } },
        { "the strongest never merges", { 0, 0, 9, 0, 1, 0, 50, 0, 0.5f, 0, 8, 0, 0 }, flat, three, { 4, 8, 12 } },
        { "first of equal maxima is the strongest", { 0, 0, 9, 0, 1, 0, 9, 0, 0.5f, 0, 8, 0, 0 }, flat, three, { 8, 8, 12 } },
        { "two partials never merge", { 0, 0, 9, 0, 1, 0, 50, 0, 0 }, flat, { { 2, 4 }, { 6, 8 } }, { 4, 8 } },
        { "edits see earlier edits", { 0, 0, 50, 0, 1, 0, 5, 0, 2, 0, 5, 0, 3, 0, 5, 0, 0 }, flat, four, { 4, 4, 4, 16 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto partials = c.partials;
        mergeTransients (partials, c.energy.data(), c.previous.data());

        ASSERT_EQ (partials.size(), c.ends.size());
        for (std::size_t i = 0; i < partials.size(); ++i)
        {
            EXPECT_EQ (partials[i].end, c.ends[i]) << i;
            // Merging changes only ends; every peak keeps its original bin.
            EXPECT_EQ (partials[i].peak, c.partials[i].peak) << i;
        }
    }
}
} // namespace
