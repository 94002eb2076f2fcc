#include "GrainEngineImpl.h"

#include "../common/Heap.h"
#include "../common/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace
{
using namespace Stretch;

constexpr int log2Hop = 5;
constexpr int hop = 1 << log2Hop;
constexpr int half = 4 * hop; // N / 2

std::vector<Phase> randomPhases (std::size_t count, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> uniform (-32768, 32767);
    std::vector<Phase> p (count);
    for (auto& v : p)
        v = (Phase) uniform (random);
    return p;
}

void fillGrain (Grain& g, Phase rotation)
{
    std::fill_n (g.phase.data(), g.phase.size(), Phase (0));
    std::fill_n (g.rotation.data(), g.rotation.size(), rotation);
    std::fill_n (g.delta.data(), g.delta.size(), Phase (0));
}

//==============================================================================
TEST (RotationCoefficient, IsMinus256OverTheHopRatioRoundedAndClamped)
{
    const struct
    {
        float hopRatio;
        int k;
    } cases[] = {
        { 1.0f, -256 },
        { -1.0f, -256 },
        { 0.5f, -512 },
        { 2.0f, -128 },
        { 0.0f, -32768 },
        { 1.0e-3f, -32768 },
        { 512.0f, -1 },
        { 513.0f, 0 },
        { 1.0e30f, 0 },
        { std::numeric_limits<float>::infinity(), 0 },
        { std::numeric_limits<float>::quiet_NaN(), -32768 },
        { 0.75f, -341 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (rotationCoefficient (c.hopRatio), c.k) << c.hopRatio;
}

//==============================================================================
TEST (IntegrateRotation, SumsTheScaledPhaseDifferencesWithWrapping)
{
    // rotation[i] = rotation[i - 1] + d + floor (d k / 256), d = phase[i - 1] - phase[i],
    // all modulo 2^16; rotation[0] = 0 even for a count of 0.
    struct Case
    {
        const char* name;
        int k;
        std::vector<Phase> phase;
        int count;
        std::vector<Phase> expected; ///< the entries written
    };
    const Case cases[] = {
        // d = -1000 gives -1000 + 2000; d = 33000 wraps to -32536, and the
        // running sum wraps too.
        { "differences and sums wrap", -512, { 0, 1000, -32000, 32000 }, 4, { 0, 1000, -32000, 32000 } },
        { "the scaled difference is floored", -1, { 1, 0, -1 }, 3, { 0, 0, 0 } },
        { "k = 0 adds each whole difference", 0, { 1, 0, -1 }, 3, { 0, 1, 2 } },
        { "a hop ratio of 1 keeps every rotation at 0", rotationCoefficient (1.0f), randomPhases (half + 1, 1), half + 1, std::vector<Phase> (half + 1, Phase (0)) },
        { "a count of 1 writes only bin 0", -512, { 100, 200 }, 1, { 0 } },
        { "a count of 0 still writes bin 0", -512, { 100, 200 }, 0, { 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        constexpr Phase untouched = 77;
        std::vector<Phase> rotation (c.expected.size() + 1, untouched);

        integrateRotation (c.k, c.count, rotation.data(), c.phase.data());

        for (std::size_t i = 0; i < c.expected.size(); ++i)
            ASSERT_EQ (rotation[i], c.expected[i]) << i;
        EXPECT_EQ (rotation.back(), untouched);
    }
}

//==============================================================================
struct Pair
{
    Grain current { log2Hop, 1 };
    Grain previous { log2Hop, 1 };

    Pair()
    {
        fillGrain (current, 0);
        fillGrain (previous, 0);
    }
};

TEST (PartialDeltas, FixedPointValuesForEveryDirection)
{
    struct Case
    {
        const char* name;
        int previousHop, currentHop, peak;
        Phase cp, pp, previousRotation, currentRotation;
        Phase expected;
    };

    // Each expected delta follows in exact integer arithmetic from the
    // peak's values (s = 5, N = 8 * 2^s). With v the deviation of cp - pp
    // from bin b's advance over h frames, b h 65536 / N units, wrapped to
    // half a turn, the peak advances over one synthesis hop by
    //   a = floor ((2 v round (2^(15 + s) / h) + b 2^29) / 2^16)
    // units: b / 8 turn plus v scaled by 2^s / h (round () halves away from
    // zero; it is 0 for h = 0). The delta is a + previous rotation - current
    // rotation - cp + pp modulo 2^16, the sign of cp (pp) flipped when the
    // current (previous) grain runs backwards.
    const Case cases[] = {
        { "forwards, forwards", 24, 24, 3, 1000, -2000, 300, -700, 1999 },
        { "forwards, backwards", 24, -24, 3, 1000, -2000, 300, -700, -4001 },
        { "backwards, forwards", -24, 24, 3, 1000, -2000, 300, -700, 5999 },
        { "backwards, backwards", -24, -24, 3, 1000, -2000, 300, -700, -1 },
        { "large phases wrap", -5, 40, 7, -30000, 31000, 12345, -23456, 25322 },
        { "half a turn counts as minus half a turn", 24, 24, 0, 0, -32768, 0, 0, -10923 },
        { "zero hop, bin 0", 32, 0, 0, 123, -456, 0, 0, -579 },
        { "zero hop, bin 1", 32, 0, 1, 123, -456, 0, 0, 7613 },
        { "zero hop, bin 5", 32, 0, 5, 123, -456, 0, 0, -25155 },
        { "zero hop, bin 8", 32, 0, 8, 123, -456, 0, 0, -579 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Pair pair;
        pair.previous.integerHop = c.previousHop;
        pair.current.integerHop = c.currentHop;
        pair.current.partials = { { 1, 2 }, { (std::int16_t) c.peak, (std::int16_t) (c.peak + 1) } };
        pair.current.phase[(std::size_t) c.peak] = c.cp;
        pair.previous.phase[(std::size_t) c.peak] = c.pp;
        pair.previous.rotation[(std::size_t) c.peak] = c.previousRotation;
        pair.current.rotation[(std::size_t) c.peak] = c.currentRotation;

        computePartialDeltas (log2Hop, pair.current, pair.previous);

        EXPECT_EQ (pair.current.delta[1], c.expected);
    }
}

TEST (PartialDeltas, AHopOfOneSynthesisHopContinuesThePreviousRotation)
{
    // With the integer hop equal to the synthesis hop the advance is
    // exactly the measured phase change, so every delta is the previous
    // rotation at the peak minus the current one.
    Pair pair;
    pair.previous.integerHop = pair.current.integerHop = hop;
    const auto cp = randomPhases (half + 1, 2), pp = randomPhases (half + 1, 3);
    const auto pr = randomPhases (half + 1, 4), cr = randomPhases (half + 1, 5);
    std::copy (cp.begin(), cp.end(), pair.current.phase.data());
    std::copy (pp.begin(), pp.end(), pair.previous.phase.data());
    std::copy (pr.begin(), pr.end(), pair.previous.rotation.data());
    std::copy (cr.begin(), cr.end(), pair.current.rotation.data());

    pair.current.partials.clear();
    for (int b = 1; b < half; b += 2)
        pair.current.partials.push_back ({ (std::int16_t) b, (std::int16_t) (b + 1) });

    computePartialDeltas (log2Hop, pair.current, pair.previous);

    for (std::size_t i = 0; i < pair.current.partials.size(); ++i)
    {
        const auto b = (std::size_t) pair.current.partials[i].peak;
        ASSERT_EQ (pair.current.delta[i], (Phase) (std::uint16_t) (pr[b] - cr[b])) << b;
    }
}

//==============================================================================
/** Partials {b, b + 1} for odd b below N/2: each moves its peak and the
    bin before it. */
std::vector<Partial> pairsOfBins()
{
    std::vector<Partial> partials;
    for (int b = 1; b < half; b += 2)
        partials.push_back ({ (std::int16_t) b, (std::int16_t) (b + 1) });
    return partials;
}

TEST (UpdateRotation, EachPartialMovesItsBinsSoThatItsPeakContinuesThePreviousGrain)
{
    // Bin j of a partial ends at r[j] - r[peak] + the previous rotation at
    // the peak (0 here), r being the integrated rotation: the peak lands
    // where the previous grain left it and its bins keep their phase
    // relations. Bins from the bin count up are 0, bin N/2 copies N/2 - 1.
    struct Run
    {
        int peak, bins;
    };
    struct Case
    {
        const char* name;
        int binCount;
        double hopRatio;
        bool continuous; ///< one synthesis hop after the previous grain
        std::vector<Partial> partials;
        std::vector<Run> runs; ///< bins 0, 1, ... in order, by the peak they move with
    };

    std::vector<Run> pairRuns;
    for (const auto& partial : pairsOfBins())
        pairRuns.push_back ({ partial.peak, 2 });

    const Case cases[] = {
        // The second partial's range is used up by the first, as after a
        // merge: it still moves the one bin after it.
        { "a new grain", 10, 0.5, false, { { 1, 3 }, { 2, 3 }, { 6, 8 }, { 9, 10 } }, { { 1, 3 }, { 2, 1 }, { 6, 4 }, { 9, 2 } } },
        { "every bin analysed: the last copies the one below it", half + 1, 0.5, false, { { 1, half - 1 }, { half, half + 1 } }, { { 1, half - 1 }, { half, 1 } } },
        { "a continuous grain at hop ratio 1 keeps every rotation at 0", half + 1, 1.0, true, pairsOfBins(), pairRuns },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Pair pair;
        auto& g = pair.current;
        g.binCount = c.binCount;
        g.hopRatio = c.hopRatio;
        g.continuous = c.continuous;
        g.integerHop = pair.previous.integerHop = hop;
        g.partials = c.partials;

        const auto phase = randomPhases (half + 1, 6), previousPhase = randomPhases (half + 1, 7);
        std::copy (phase.begin(), phase.end(), g.phase.data());
        std::copy (previousPhase.begin(), previousPhase.end(), pair.previous.phase.data());
        std::fill_n (g.rotation.data(), g.rotation.size(), Phase (555));

        std::vector<Phase> r (half + 8);
        integrateRotation (rotationCoefficient ((float) c.hopRatio), c.binCount, r.data(), phase.data());

        updateRotation (log2Hop, g, pair.previous);

        std::size_t j = 0;
        for (const auto& run : c.runs)
            for (int i = 0; i < run.bins; ++i, ++j)
                ASSERT_EQ (g.rotation[j], (Phase) (std::uint16_t) (r[j] - r[(std::size_t) run.peak])) << j;

        ASSERT_EQ (j, (std::size_t) std::min (c.binCount, half));
        for (; j < half; ++j)
            ASSERT_EQ (g.rotation[j], 0) << j;
        EXPECT_EQ (g.rotation[half], g.rotation[half - 1]);
    }
}

//==============================================================================
TEST (RotateSpectrum, RotatesOrConjugatesOnlyTheAnalysedBins)
{
    constexpr int rows = half + 4;
    const int n = 50;
    Array2D<Complex> spectrum (rows, 2);
    std::mt19937 random (11);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    for (std::size_t i = 0; i < spectrum.rows() * 2; ++i)
        spectrum.data()[i] = Complex (uniform (random), uniform (random));

    std::vector<Phase> rotation (half + 8, Phase (0));
    rotation[7] = 16384; // a quarter turn
    rotation[8] = -32768; // half a turn
    rotation[60] = 16384; // beyond n: not applied
    Array<Complex> phasors (half + 8);

    for (const bool reversed : { false, true })
    {
        SCOPED_TRACE (reversed ? "backwards" : "forwards");
        auto x = spectrum.view();
        Array2D<Complex> original (rows, 2);
        std::copy_n (spectrum.data(), rows * 2, original.data());

        rotateSpectrum (x, n, rotation.data(), phasors.data(), reversed);

        for (std::size_t c = 0; c < 2; ++c)
        {
            const Complex* before = original.column (c);
            const Complex* after = spectrum.column (c);
            for (int j = 0; j < rows; ++j)
            {
                const auto in = reversed && j < n ? std::conj (before[j]) : before[j];
                if (j == 7)
                {
                    EXPECT_NEAR (after[j].real(), -in.imag(), 1.0e-6f);
                    EXPECT_NEAR (after[j].imag(), in.real(), 1.0e-6f);
                }
                else if (j == 8)
                {
                    EXPECT_NEAR (after[j].real(), -in.real(), 1.0e-6f);
                    EXPECT_NEAR (after[j].imag(), -in.imag(), 1.0e-6f);
                }
                else
                {
                    // A zero rotation is exact.
                    ASSERT_EQ (after[j], in) << j;
                }
            }
        }
    }
}

//==============================================================================
/** Drives an engine as the pitch stream does, with an input signal given
    per channel and frame, and collects the output blocks. */
struct Driver
{
    using Signal = std::function<float (int channel, std::int64_t frame)>;
    using Pitch = std::function<double (int grain)>;

    Driver (int channels, int s, double startPosition = 0.0, double speed = 1.0)
        : engine ({ 48000, 48000 }, channels, s), channelCount (channels)
    {
        request = { startPosition, speed, 1.0, false };
        engine.preroll (request);
    }

    void run (int grains, const Signal& signal, const Pitch& pitch)
    {
        const int n = 8 << engine.log2SynthesisHop();
        std::vector<float> input ((std::size_t) (n * channelCount));
        output.resize ((std::size_t) channelCount);

        for (int i = 0; i < grains; ++i)
        {
            request.pitch = pitch (i);
            const auto range = engine.scheduleGrain (request);
            integerHops.push_back (engine.implementation().grains[3]->integerHop);
            for (int c = 0; c < channelCount; ++c)
                for (int j = 0; j < n; ++j)
                    input[(std::size_t) (c * n + j)] = signal (c, range.begin + j);

            engine.analyseGrain (input.data(), 0);
            OutputBlock out;
            engine.synthesiseGrain (out);

            ASSERT_EQ (out.requests[0], &engine.implementation().grains[1]->request);
            ASSERT_EQ (out.requests[1], &engine.implementation().grains[2]->request);
            ASSERT_GE (out.frameCount, 0);
            blockStarts.push_back (out.requests[0]->position);
            blockEnds.push_back (out.requests[1]->position);
            blockFrames.push_back (out.frameCount);
            for (int c = 0; c < channelCount; ++c)
                for (int j = 0; j < out.frameCount; ++j)
                    output[(std::size_t) c].push_back (out.data[c * out.channelStride + j]);

            engine.advance (request);
        }
    }

    GrainEngine engine;
    int channelCount;
    GrainRequest request;
    std::vector<std::vector<float>> output;
    std::vector<int> integerHops; ///< per grain
    std::vector<double> blockStarts, blockEnds; ///< input positions, per block
    std::vector<int> blockFrames;
};

float sineAt (double cyclesPerFrame, std::int64_t frame)
{
    return (float) (0.5 * std::sin (2.0 * TestSignals::pi * cyclesPerFrame * (double) frame));
}

TEST (Engine, AtPitchOneTheOutputReproducesTheInput)
{
    Driver d (2, 9);
    const auto signal = [] (int c, std::int64_t t)
    { return sineAt (c == 0 ? 440.0 / 48000.0 : 1234.5 / 48000.0, t); };
    d.run (40, signal, [] (int)
           { return 1.0; });

    // Each block renders the input from its first request's centre on.
    std::size_t offset = 0;
    double worst = 0.0;
    for (std::size_t b = 0; b < d.blockStarts.size(); ++b)
    {
        ASSERT_EQ (d.blockFrames[b], 512);
        if (b >= 8)
        {
            for (int c = 0; c < 2; ++c)
                for (int j = 0; j < 512; ++j)
                {
                    const auto expected = signal (c, (std::int64_t) d.blockStarts[b] + j);
                    worst = std::max (worst, (double) std::abs (d.output[(std::size_t) c][offset + (std::size_t) j] - expected));
                }
        }
        offset += (std::size_t) d.blockFrames[b];
    }

    // The windows overlap to one within 0.26 %.
    EXPECT_LT (worst, 0.5 * 0.004);
}

TEST (Engine, PitchRatioShiftsTheFrequency)
{
    for (const double pitch : { 1.5, 0.75, 1.0594630943592953 })
    {
        SCOPED_TRACE (pitch);
        Driver d (1, 9);
        const double frequency = 440.0;
        d.run (
            200, [&] (int, std::int64_t t)
            { return sineAt (frequency / 48000.0, t); },
            [&] (int)
            { return pitch; });

        const auto& out = d.output[0];
        const std::size_t begin = 16 * 512;
        const double measured = TestSignals::estimateFrequency (out, begin, out.size(), 48000.0, 100.0, 2000.0);
        EXPECT_LT (std::abs (TestSignals::cents (measured, frequency * pitch)), 0.1);

        const double inputLevel = 20.0 * std::log10 (0.5 / std::sqrt (2.0));
        EXPECT_NEAR (TestSignals::levelDb (out, begin, out.size()), inputLevel, 0.5);
    }
}

TEST (Engine, AGrainWithoutPositionIsSkippedButStillEmits)
{
    Driver d (1, log2Hop);
    d.run (
        6, [] (int, std::int64_t t)
        { return sineAt (0.01, t); },
        [] (int)
        { return 1.0; });

    auto& impl = d.engine.implementation();
    d.engine.scheduleGrain ({ std::numeric_limits<double>::quiet_NaN(), 1.0, 1.0, false });
    std::vector<float> input (8 * hop, 1.0f);
    d.engine.analyseGrain (input.data(), 0);
    const std::vector<float> timeBefore (impl.output.timeBuffer.data(), impl.output.timeBuffer.data() + 8 * hop);

    OutputBlock out;
    d.engine.synthesiseGrain (out);

    EXPECT_TRUE (std::equal (timeBefore.begin(), timeBefore.end(), impl.output.timeBuffer.data()));
    EXPECT_EQ (out.frameCount, hop);
    EXPECT_NE (out.data, nullptr);
    EXPECT_EQ (out.requests[0], &impl.grains[1]->request);
    EXPECT_EQ (out.requests[1], &impl.grains[2]->request);
    EXPECT_TRUE (impl.grains[3]->outputSegment.silent);
}

TEST (Engine, GrainsOneHopBackwardsPlayTheInputReversed)
{
    // Played at speed -1 from the start, every grain runs backwards at hop
    // ratio -1: every rotation stays 0 and each conjugated grain is its input
    // reversed about its centre, so the output is the input backwards.
    constexpr int s = 9, h = 1 << s;
    Driver d (1, s, 200000.0, -1.0);
    const auto signal = [] (int, std::int64_t t)
    { return sineAt (0.0123, t) + 0.5f * sineAt (0.0771, t) - 0.3f * sineAt (0.003, t); };
    d.run (40, signal, [] (int)
           { return 1.0; });

    double worst = 0.0;
    std::size_t offset = 0;
    for (std::size_t b = 0; b < d.blockStarts.size(); ++b)
    {
        ASSERT_EQ (d.blockFrames[b], h);
        if (b >= 8)
        {
            ASSERT_EQ (d.blockEnds[b], d.blockStarts[b] - h);
            ASSERT_LT (d.integerHops[b], 0);
            const auto start = (std::int64_t) d.blockStarts[b];
            for (int j = 0; j < h; ++j)
                worst = std::max (worst, (double) std::abs (d.output[0][offset + (std::size_t) j] - signal (0, start - j)));
        }
        offset += (std::size_t) h;
    }

    EXPECT_LT (worst, 0.9 * 0.004); // peak amplitude 0.9, window ripple 0.26 %
}

TEST (Engine, ABackwardsRunStaysFiniteAndBounded)
{
    // Grains whose positions fall by other than a synthesis hop run
    // backwards: conjugated and rotated, across pitch changes.
    Driver d (1, log2Hop, 100000.0, -30.0 / hop);
    d.run (
        60, [] (int, std::int64_t t)
        { return sineAt (0.02, t); },
        [] (int i)
        { return i % 20 < 10 ? 1.0 : 1.25; });

    for (const int integerHop : d.integerHops)
        ASSERT_LT (integerHop, 0);

    const auto& out = d.output[0];
    ASSERT_TRUE (TestSignals::allFinite (out));
    const float peak = std::abs (out[TestSignals::peakIndex (out, 0, out.size())]);
    EXPECT_LT (peak, 1.0f);
    EXPECT_GT (peak, 0.1f);
}

//==============================================================================
TEST (Engine, OutputDoesNotDependOnWhatTheHeapHeld)
{
    // Pitch jumps change the bin count from grain to grain, so grains read
    // their predecessors' bins above the predecessors' own bin counts.
    const auto signal = [] (int c, std::int64_t t)
    { return sineAt (c == 0 ? 0.013 : 0.0371, t) + 0.3f * sineAt (0.11, t + 7 * c); };
    const auto pitch = [] (int i)
    {
        const double pitches[] = { 1.0, 2.0, 0.5, 1.3348398541700344, 1.0, 0.7491535384383408, 2.0, 1.0 };
        return pitches[(i / 5) % 8];
    };

    std::vector<std::vector<float>> results[2];
    for (int r = 0; r < 2; ++r)
    {
        TestHeap::dirty (r == 0 ? 0x00 : 0xff);
        Driver d (2, log2Hop);
        d.run (200, signal, pitch);
        results[r] = d.output;
    }

    ASSERT_EQ (results[0][0].size(), results[1][0].size());
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (results[0][(std::size_t) c].data(), results[1][(std::size_t) c].data(), results[0][0].size() * sizeof (float)), 0);
    EXPECT_TRUE (TestSignals::allFinite (results[0][0]));
}
} // namespace
