/*
 * Tests the output stage that turns each grain's output segment into frames. A segment holds hop +
 * 16 rows per channel: a hop-long payload starting at row 8, with eight margin rows on each side.
 * resampleSegment and resampleSilent read a segment at a ratio ramping from a start to an end
 * value, write frames into an output view, and carry the read position, counted from the payload
 * start, into the next segment. produceOutput chooses between handing out the payload and
 * resampling it. overlapAdd adds the time buffer into a ring of four grains' segments, and
 * fillMargins copies across the seam between neighbouring segments when resampling needs it.
 */
#include "GrainEngineImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using namespace Stretch;

constexpr int log2Hop = 7; // segments of 128 frames
constexpr int hop = 1 << log2Hop;

/** A segment whose sample at row r of channel c is r + 1000 c, so that an
    interpolated output frame tells where it was read. */
OutputSegment rampSegment (int channels)
{
    // All hop + 16 rows are written, margins included, so any row a read reaches tells its own
    // index.
    OutputSegment segment (log2Hop, channels);
    for (int c = 0; c < channels; ++c)
        for (int r = 0; r < hop + 16; ++r)
            segment.samples.column ((std::size_t) c)[r] = (float) (r + 1000 * c);

    segment.frameCount = hop;
    segment.silent = false;
    return segment;
}

struct ResamplerCase
{
    const char* name;
    float startRatio, endRatio;
    float rampEnd; ///< the ratio the ramp ends on
    // Frames the call must report.
    int frames;
    float residual; ///< the read position carried into the next segment
    float tolerance; ///< on every frame's read position
};

TEST (Resampler, FramesReadWhereTheRatioRampPutsThemAndTheRestCarriesOver)
{
    // Frame i reads row 8 + i r0 + i (i - 1) d / 2, d = (rampEnd - r0) / frames.
    // Positions a constant ratio reaches are exact.
    const ResamplerCase cases[] = {
        { "constant 2", 2.0f, 2.0f, 2.0f, 64, 0.0f, 0.0f },
        { "constant 0.5", 0.5f, 0.5f, 0.5f, 256, 0.0f, 0.0f },
        { "constant 1.5 stops half a frame short", 1.5f, 1.5f, 1.5f, 85, -0.5f, 0.0f },
        { "ramp 1 to 2", 1.0f, 2.0f, 2.0f, 86, 0.5f, 5.0e-5f },
        // 127.9 rows of 128, in single precision.
        { "a ramp through 1 is like any other", 0.9f, 1.1f, 1.1f, 128, -0.0999984741f, 5.0e-5f },
        { "an end of exactly 1 is solved to land on the segment's end", 1.5f, 1.0f, 101.5f / 101.0f, 102, 0.0f, 5.0e-5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto segment = rampSegment (2);
        Array2D<float> output (4 * hop + 1, 2);
        float readPosition = 0.0f;

        // Position 0 makes frame 0 read payload row 8. The residual is the total read, frames × r0
        // + frames (frames − 1) d / 2, minus hop: 85 × 1.5 − 128 = −0.5; for 1 to 2, 86 + 42.5 −
        // 128 = 0.5. For an end of exactly 1 the ramp ends on 101.5 / 101 instead, so 102 frames
        // read 153 + 5151 d = 153 − 25 = 128 with nothing left over.
        const int frames = resampleSegment (segment, readPosition, output.view(), c.startRatio, c.endRatio);

        EXPECT_EQ (frames, c.frames);
        EXPECT_EQ (readPosition, c.residual);

        // The ramp's step per frame, taken over the frames actually produced and towards rampEnd,
        // not endRatio.
        const double d = (double (c.rampEnd) - double (c.startRatio)) / double (c.frames);
        for (int i = 0; i < frames; ++i)
        {
            const double row = 8.0 + i * double (c.startRatio) + 0.5 * i * (i - 1) * d;
            EXPECT_NEAR (output.column (0)[i], row, c.tolerance) << i;
            // Channel 1 reads the same rows as channel 0, offset by 1000 in value.
            ASSERT_FLOAT_EQ (output.column (1)[i] - output.column (0)[i], 1000.0f) << i;
        }
    }
}

TEST (Resampler, SilentSegmentMovesTheReadPositionExactlyAsASoundingOne)
{
    // Fractional starts, and one three frames back in the previous segment.
    const float starts[] = { 0.0f, -0.5f, 0.25f, -3.0f, 0.004f };
    const float ratios[][2] = { { 2.0f, 2.0f }, { 0.5f, 0.5f }, { 1.5f, 1.5f }, { 1.0f, 2.0f }, { 1.5f, 1.0f }, { 0.5f, 1.0f }, { 0.9f, 1.1f }, { 2.0f, 0.5f }, { 1.0594631f, 1.122462f } };

    for (const float start : starts)
    {
        for (const auto& r : ratios)
        {
            SCOPED_TRACE (testing::Message() << "start " << start << ", ratios " << r[0] << " -> " << r[1]);
            auto sounding = rampSegment (2);
            OutputSegment silent (log2Hop, 2);
            silent.frameCount = hop;
            Array2D<float> output (4 * hop + 1, 2);

            float p1 = start, p2 = start;
            const int n1 = resampleSegment (sounding, p1, output.view(), r[0], r[1]);
            const int n2 = resampleSilent (silent, p2, output.view(), r[0], r[1]);

            EXPECT_EQ (n1, n2);
            // resampleSilent must step the position through the same float arithmetic, so the
            // count and every bit of the residual match, and later segments stay aligned whether
            // or not this one sounded.
            EXPECT_EQ (std::memcmp (&p1, &p2, sizeof (float)), 0) << p1 << " vs " << p2;
        }
    }
}

TEST (Resampler, ResidualBeyondTheThresholdRestarts)
{
    // Half a frame behind at 1.5 ends half a frame ahead, inside the
    // tolerance of 0.9; a position that is not a number restarts at 0.
    auto segment = rampSegment (1);
    Array2D<float> output (4 * hop + 1, 1);

    float near = -0.5f;
    // −0.5 read at 1.5 ends half a frame ahead, which is within 0.9 and carried on.
    resampleSegment (segment, near, output.view(), 1.5f, 1.5f);
    EXPECT_LT (std::abs (near), 0.9f);

    float nan = std::numeric_limits<float>::quiet_NaN();
    resampleSegment (segment, nan, output.view(), 1.5f, 1.5f);
    EXPECT_EQ (nan, 0.0f);
}

TEST (Resampler, FrameCountIsLimitedByTheOutputBuffer)
{
    // A view of K = 50 rows inside a larger buffer: exactly K frames are
    // written and the residual is kept as computed, without the threshold.
    constexpr int limit = 50;
    auto segment = rampSegment (2);
    Array2D<float> backing (4 * hop + 1, 2);
    std::fill_n (backing.data(), backing.rows() * backing.columns(), -7.0f);
    // A 50-row view whose stride is the backing buffer's, so any write past row 50 would overwrite
    // a −7.
    const ArrayView<float> view { backing.data(), limit, 2, (std::ptrdiff_t) backing.rows() };

    for (const bool silent : { false, true })
    {
        float readPosition = 0.0f;
        // Both functions share a signature; the silent one is handed the ramp segment too and must
        // still stop at the same limit.
        const int frames = (silent ? resampleSilent : resampleSegment) (segment, readPosition, view, 0.5f, 0.5f);

        EXPECT_EQ (frames, limit);
        // 50 frames at 0.5 read 25 rows, so 25 − 128 = −103 carries over.
        EXPECT_EQ (readPosition, 0.5f * limit - hop);
    }

    for (int c = 0; c < 2; ++c)
    {
        // The last frame reads row 8 + 0.5 × 49 = 32.5, and interpolating the linear ramp gives
        // that value exactly.
        EXPECT_EQ (backing.column ((std::size_t) c)[limit - 1], 8.0f + 0.5f * (limit - 1) + 1000.0f * (float) c);
        EXPECT_EQ (backing.column ((std::size_t) c)[limit], -7.0f);
    }
}

TEST (Resampler, AbsurdRatiosStayInsideTheSegmentAndTheBuffer)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float ratios[][2] = { { 1.0e-30f, 1.0e-30f }, { 1.0e30f, 1.0e30f }, { nan, 1.0f }, { 1.0f, nan }, { inf, inf }, { -1.0f, -1.0f }, { -2.0f, 3.0f }, { 0.0f, 0.0f }, { 0.01f, 1.0f }, { 100.0f, 1.0f } };
    const float starts[] = { 0.0f, -1.0e6f, 1.0e6f, nan, -inf };

    for (const auto& r : ratios)
    {
        for (const float start : starts)
        {
            SCOPED_TRACE (testing::Message() << r[0] << " -> " << r[1] << " from " << start);
            auto segment = rampSegment (1);
            Array2D<float> output (4 * hop + 1, 1);
            float readPosition = start;

            const int frames = resampleSegment (segment, readPosition, output.view(), r[0], r[1]);

            // The frame count stays within the output buffer's rows.
            ASSERT_GE (frames, 0);
            ASSERT_LE (frames, 4 * hop + 1);
            for (int i = 0; i < frames; ++i)
                ASSERT_TRUE (output.column (0)[i] >= 0.0f && output.column (0)[i] <= (float) (hop + 15)) << i;

            // A position that is not a number never carries on.
            EXPECT_FALSE (std::isnan (readPosition));
        }
    }
}

//==============================================================================
TEST (ProduceOutput, HandsOutThePayloadOrResamplesItFromTheStartToTheEndRatio)
{
    struct Case
    {
        const char* name;
        // An empty choice means no resampling on that side; the reference then uses ratio 1 for
        // it.
        ResamplerChoice start, end;
        float r0, r1;
    };
    const Case cases[] = {
        { "neither side resamples: the payload itself", {}, {}, 1.0f, 1.0f },
        { "the end side resamples", {}, { resampleSegment, 1.5f }, 1.0f, 1.5f },
        { "the start side resamples", { resampleSegment, 1.5f }, {}, 1.5f, 1.0f },
        { "both sides resample", { resampleSegment, 0.75f }, { resampleSegment, 0.8f }, 0.75f, 0.8f },
        { "a ratio so high that the run is empty", { resampleSegment, 1000.0f }, { resampleSegment, 1000.0f }, 1000.0f, 1000.0f },
    };

    for (const auto& c : cases)
    {
        for (const int channels : { 1, 2 })
        {
            for (const bool silent : { false, true })
            {
                SCOPED_TRACE (testing::Message() << c.name << ", " << channels << " channels" << (silent ? ", silent" : ""));
                auto segment = rampSegment (channels);
                segment.silent = silent;
                Array2D<float> output (4 * hop + 1, (std::size_t) channels);
                // p starts at 0.25 and must end where the reference call leaves q.
                float p = 0.25f;

                const auto block = produceOutput (segment, p, c.start, c.end, output.view());

                // What the block must hold: the payload, or the segment resampled.
                const bool resampled = c.start.resampler != nullptr || c.end.resampler != nullptr;
                auto reference = rampSegment (channels);
                Array2D<float> expected (4 * hop + 1, (std::size_t) channels);
                float q = 0.25f;
                int frames = hop;
                // Unresampled, the block points straight at payload row 8 and uses the segment's
                // column stride of hop + 16.
                const float* expectedData = segment.samples.data() + 8;
                std::ptrdiff_t expectedStride = hop + 16;

                if (resampled)
                {
                    frames = resampleSegment (reference, q, expected.view(), c.r0, c.r1);
                    // Resampled frames land in the output buffer, and the block's data is null
                    // when there are none.
                    expectedData = frames > 0 ? output.data() : nullptr;
                    expectedStride = 4 * hop + 1;
                }

                ASSERT_EQ (block.frameCount, frames);
                EXPECT_EQ (block.data, expectedData);
                // With one channel the stride reported is the frame count.
                EXPECT_EQ (block.channelStride, channels > 1 ? expectedStride : frames);
                EXPECT_EQ (std::memcmp (&p, &q, sizeof (float)), 0) << p << " vs " << q;

                for (int ch = 0; ch < channels; ++ch)
                {
                    for (int i = 0; i < frames; ++i)
                    {
                        const float sounding = resampled ? expected.column ((std::size_t) ch)[i] : (float) (8 + i + 1000 * ch);
                        // A silent segment's block reads zeros, even where it points into the
                        // payload rampSegment filled.
                        ASSERT_EQ (block.data[ch * block.channelStride + i], silent ? 0.0f : sounding) << i;
                    }
                }
            }
        }
    }
}

//==============================================================================
TEST (OutputBlocks, MakeOutputBlockAndCopyFrames)
{
    Array2D<float> buffer (20, 3);
    std::fill_n (buffer.data(), 60, 5.0f);

    // Rows 2 to 5 of each of three columns, with stride 20.
    const ArrayView<float> part { buffer.data() + 2, 4, 3, 20 };
    // The rows in view are zeroed, the rest left at 5, and no requests are attached.
    const auto block = makeOutputBlock (part, true);
    EXPECT_EQ (block.data, buffer.data() + 2);
    EXPECT_EQ (block.frameCount, 4);
    EXPECT_EQ (block.channelStride, 20);
    EXPECT_EQ (block.requests[0], nullptr);
    EXPECT_EQ (block.requests[1], nullptr);
    for (std::size_t c = 0; c < 3; ++c)
        for (int r = 0; r < 20; ++r)
            ASSERT_EQ (buffer.column (c)[r], (r >= 2 && r < 6) ? 0.0f : 5.0f);

    // A view of zero frames gives null data.
    EXPECT_EQ (makeOutputBlock ({ buffer.data(), 0, 3, 20 }, true).data, nullptr);

    // Strided source, packed destination: the destination's shape governs.
    Array2D<float> source (10, 3);
    for (std::size_t i = 0; i < 30; ++i)
        source.data()[i] = (float) i;
    Array2D<float> destination (3, 3);
    // The source view claims 100 rows, but only the destination's 3 rows per column are copied,
    // from source row 1: value c × 10 + 1 + r.
    copyFrames (destination.view(), ArrayView<const float> { source.data() + 1, 100, 3, 10 });
    for (std::size_t c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ (destination.column (c)[r], (float) (c * 10 + 1 + (std::size_t) r));
}

//==============================================================================
/** A ring of four grains and an output stage at hop 128, driven as
    synthesiseGrain drives them. */
struct Ring
{
    static constexpr int channels = 2;
    // Its output buffer of 4 × hop + 1 frames matches the one the resampler tests write into.
    OutputStage stage { log2Hop, channels, 4 * hop + 1, 0.25f, { 1.0f, 0.5f } };
    GrainRing grains;

    Ring()
    {
        for (auto& g : grains)
            g = std::make_unique<Grain> (log2Hop, channels);
    }

    /** Rotates the ring like scheduleGrain and overlap-adds a time buffer
        whose frames all hold value, or nothing for a grain without a position. */
    void step (float value, bool present = true)
    {
        // The oldest grain moves to slot 3 and receives the newest contribution.
        std::rotate (grains.begin(), grains.begin() + 1, grains.end());
        // A NaN position marks the grain as absent.
        grains[3]->request.position = present ? 0.0 : std::numeric_limits<double>::quiet_NaN();
        // Every channel of the time buffer holds the same value, so payloads show the window
        // directly.
        std::fill_n (stage.timeBuffer.data(), stage.timeBuffer.rows() * stage.timeBuffer.columns(), value);
        overlapAdd (stage, log2Hop, grains, stage.synthesisWindow.data());
    }

    // Row counts from the payload start, eight rows into the segment.
    float payload (int slot, int channel, int row) { return grains[(std::size_t) slot]->outputSegment.samples.column ((std::size_t) channel)[8 + row]; }
};

TEST (OverlapAdd, FourContributionsAddUpToTheSignal)
{
    Ring ring;
    // Four steps, so the segment in slot 0 has received all four contributions.
    for (int i = 0; i < 4; ++i)
        ring.step (1.0f);

    // The four window segments sum to one at every offset.
    for (int c = 0; c < Ring::channels; ++c)
        for (int j = 0; j < hop; ++j)
            ASSERT_NEAR (ring.payload (0, c, j), 1.0f, 1.0e-6f) << j;

    EXPECT_FALSE (ring.grains[0]->outputSegment.silent);
    for (const auto& g : ring.grains)
        EXPECT_EQ (g->outputSegment.frameCount, hop);
}

TEST (OverlapAdd, TheNewestSegmentIsWrittenTheOthersAccumulate)
{
    Ring ring;
    ring.step (1.0f);
    ring.step (1.0f);
    ring.step (3.0f);

    const float* w = ring.stage.synthesisWindow.data();
    for (int j = 0; j < hop; j += 17)
    {
        // Slot 3: only its own contribution, window segment 1.
        EXPECT_EQ (ring.payload (3, 1, j), 3.0f * w[hop + j]);
        // Slot 2: window segment 1 from its own grain, then 0 from the newest.
        EXPECT_EQ (ring.payload (2, 0, j), 1.0f * w[hop + j] + 3.0f * w[j]);
    }
}

TEST (OverlapAdd, AGrainWithoutPositionLeavesItsSegmentSilentAndOthersAlone)
{
    Ring ring;
    ring.step (1.0f);
    ring.step (1.0f);
    // Slot 3's value, read again after the next step has moved it to slot 2.
    const float before = ring.payload (3, 0, 5);

    // Dirty the segment that is about to become the newest.
    auto& recycled = ring.grains[0]->outputSegment;
    // Filled with 9s to show the absent grain's segment is cleared rather than left as it was.
    std::fill_n (recycled.samples.data(), recycled.samples.rows() * recycled.samples.columns(), 9.0f);

    ring.step (1.0f, false);

    EXPECT_TRUE (ring.grains[3]->outputSegment.silent);
    for (int c = 0; c < Ring::channels; ++c)
        for (int j = 0; j < hop; ++j)
            ASSERT_EQ (ring.payload (3, c, j), 0.0f);
    // The absent grain added nothing to its neighbours.
    EXPECT_EQ (ring.payload (2, 0, 5), before);
    for (const auto& g : ring.grains)
        EXPECT_EQ (g->outputSegment.frameCount, hop);

    // The next grain adds to the zeros, and the segment sounds again.
    ring.step (2.0f);
    EXPECT_FALSE (ring.grains[2]->outputSegment.silent);
    // The formerly absent grain, now in slot 2, holds only the new grain's contribution, weighted
    // by window segment 0.
    EXPECT_EQ (ring.payload (2, 0, 5), 2.0f * ring.stage.synthesisWindow[5]);
}

TEST (OverlapAdd, MarginsAreNeededWhenEitherNextGrainResamples)
{
    Ring ring;
    ring.step (1.0f);
    // No grain resamples yet.
    EXPECT_FALSE (ring.grains[1]->outputSegment.needsMargin);

    ring.grains[0]->resampler = resampleSegment; // becomes slot 3 next
    ring.step (1.0f);
    // Slot 1's flag follows the two grains after it: true while the resampling grain sits in slot
    // 3 or slot 2, false once it reaches slot 1 itself.
    EXPECT_TRUE (ring.grains[1]->outputSegment.needsMargin);
    ring.step (1.0f); // now in slot 2
    EXPECT_TRUE (ring.grains[1]->outputSegment.needsMargin);
    ring.step (1.0f); // now in slot 1
    EXPECT_FALSE (ring.grains[1]->outputSegment.needsMargin);
}

//==============================================================================
TEST (FillMargins, CopiesAcrossTheSeamOnlyWhenResamplingIsInvolved)
{
    struct Case
    {
        bool oldestNeeds, nextNeeds, oldestSilent, nextSilent;
    };
    const Case cases[] = {
        { false, false, false, false },
        { true, false, false, false },
        { false, true, false, false },
        { true, true, false, false },
        { true, true, true, false },
        { true, true, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.oldestNeeds << c.nextNeeds << c.oldestSilent << c.nextSilent);
        auto a = rampSegment (2);
        auto b = rampSegment (2);
        // Shifts b by 500 so a value copied from either segment can be told apart.
        for (std::size_t i = 0; i < b.samples.rows() * 2; ++i)
            b.samples.data()[i] += 500.0f;
        a.needsMargin = c.oldestNeeds;
        b.needsMargin = c.nextNeeds;
        a.silent = c.oldestSilent;
        b.silent = c.nextSilent;

        fillMargins (a, b);

        for (int ch = 0; ch < 2; ++ch)
        {
            const float* as = a.samples.column ((std::size_t) ch);
            const float* bs = b.samples.column ((std::size_t) ch);
            const float base = 1000.0f * (float) ch;
            for (int r = 0; r < 8; ++r)
            {
                // a's look-ahead rows hop + 8 to hop + 15 take b's first payload rows when a needs
                // a margin, or zeros when b is silent; otherwise they keep their ramp values.
                const float lookAhead = c.oldestNeeds ? (c.nextSilent ? 0.0f : bs[8 + r]) : base + (float) (hop + 8 + r);
                // b's history rows 0 to 7 take a's last payload rows when either side needs a
                // margin, or zeros when a is silent; otherwise they keep 500 + r.
                const float history = (c.oldestNeeds || c.nextNeeds) ? (c.oldestSilent ? 0.0f : base + (float) (hop + r)) : base + 500.0f + (float) r;
                EXPECT_EQ (as[hop + 8 + r], lookAhead);
                EXPECT_EQ (bs[r], history);
            }
        }
    }
}
} // namespace
