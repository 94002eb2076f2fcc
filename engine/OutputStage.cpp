/*
 * Turns the newest grain's inverse transform into output frames, one synthesis hop at a time.
 * overlapAdd windows hop-long slices of the time buffer into the output segments of the four
 * grains in the ring. fillMargins then copies frames across the boundary between the oldest
 * segment and the next, so that the interpolating resampler can read past either end of a payload.
 * produceOutput either hands out the oldest payload as is, or resamples it into the output buffer
 * with a ratio that ramps from start to end. The fractional read position carries over between
 * calls through planRun and finishRun.
 */
#include "Fourier.h"
#include "GrainEngineImpl.h"

#include <algorithm>
#include <cmath>

namespace Stretch
{
namespace
{
    // Rows of history before each segment's payload and rows of look-ahead after it, so a segment
    // holds 2^log2 + 16 rows.
    constexpr std::ptrdiff_t marginFrames = 8;

    void clear (Array2D<float>& array) noexcept
    {
        std::fill_n (array.data(), array.rows() * array.columns(), 0.0f);
    }

    void clearFrames (ArrayView<float> view) noexcept
    {
        for (std::ptrdiff_t c = 0; c < view.columns; ++c)
            std::fill_n (view.column (c), view.rows, 0.0f);
    }

    /** Rows [first, first + count) of every channel of a segment. */
    ArrayView<float> segmentRows (OutputSegment& segment, std::ptrdiff_t first, std::ptrdiff_t count) noexcept
    {
        const auto view = segment.samples.view();
        // Keeps the parent's stride, so column c of the result is still channel c of the segment.
        return { view.data + first, count, view.columns, view.stride };
    }

    /** What both resamplers share: the frame count, the ramp and the read
        position's advance. */
    struct Run
    {
        bool withinLimit = false; ///< the run reaches the segment's end within K frames
        int count = 0;
        float startRatio = 0.0f;
        float endRatio = 0.0f;
        float step = 0.0f;
        bool ramps = false;
    };

    Run planRun (float length, float position, int limit, float r0, float r1) noexcept
    {
        Run run;
        // Solves for the number of output frames whose ratios, ramping linearly from r0 to r1,
        // carry the position past length. For example, length 256, position 0 and r0 = r1 = 1 give
        // 256 frames; r0 = r1 = 2 give 128.
        const float frames = std::round (((length + r1 - position) * 2.0f) / (r0 + r1) - 1.0f);

        // Absurd ratios can make the count huge or not a number; never
        // convert such a value, and never return a negative count.
        run.withinLimit = frames <= static_cast<float> (limit);
        run.count = run.withinLimit ? (frames > 0.0f ? static_cast<int> (frames) : 0) : limit;

        // An end ratio of exactly 1 is solved for, so that the run lands on
        // the segment's end and the next segment can be passed through as is.
        if (r1 == 1.0f)
            r1 = (((length - position) + (length - position)) - static_cast<float> (run.count + 1) * r0)
                 / static_cast<float> (run.count - 1);

        run.startRatio = r0;
        run.endRatio = r1;
        run.ramps = r0 != r1;
        if (run.ramps)
            run.step = (r1 - r0) / static_cast<float> (run.count);
        return run;
    }

    void finishRun (const Run& run, float& readPosition, float length, float r1AsPassed) noexcept
    {
        const float r0 = run.startRatio;
        // The ratio used by the run's last frame.
        const float last = (run.ramps && run.count > 0) ? static_cast<float> (run.count - 1) * run.step + r0 : r0;
        // The sum of an arithmetic series of count ratios from r0 to last, which is the distance
        // the read position moved. With r0 = r1 = 1 and 256 frames over a 256-frame segment, the
        // leftover position is 0.
        const float advance = ((last + r0) * static_cast<float> (run.count)) * 0.5f;
        const float position = (readPosition + advance) - length;

        readPosition = position;

        // A run that reached the segment's end should land on it; a residual
        // beyond the tolerance restarts at the segment. A position that is
        // not finite never carries on, also after a run cut short.
        const float threshold = r1AsPassed == 1.0f ? 0.01f : 0.3f * (r0 + r1AsPassed);
        if (! std::isfinite (position) || (run.withinLimit && ! (std::abs (position) < threshold)))
            readPosition = 0.0f;
    }
} // namespace

//==============================================================================
OutputSegment::OutputSegment (int log2PayloadLength, int channelCount)
    : samples ((std::size_t (1) << log2PayloadLength) + 2 * marginFrames, static_cast<std::size_t> (channelCount))
{
    // Every row is written before it is read in the engine's calling
    // order; clearing once makes that independent of the heap's contents.
    clear (samples);
}

OutputStage::OutputStage (int log2SynthesisHop,
                          int channelCount,
                          int maxOutputFrameCount,
                          float windowGain,
                          std::initializer_list<float> windowCoefficients)
    : synthesisWindow (makeWindow (log2SynthesisHop + 2, windowGain, windowCoefficients)),
      timeBuffer (std::size_t (8) << log2SynthesisHop, static_cast<std::size_t> (channelCount)),
      outputBuffer (static_cast<std::size_t> (maxOutputFrameCount), static_cast<std::size_t> (channelCount))
{
    clear (timeBuffer);
    clear (outputBuffer);
    // Readies the calling thread's inverse transform at 2^(hop + 3) points, the 8 <<
    // log2SynthesisHop rows of timeBuffer.
    Fourier::threadTransforms().prepareInverse (log2SynthesisHop + 3);
}

//==============================================================================
void overlapAdd (OutputStage& stage, int log2SynthesisHop, GrainRing& grains, const float* synthesisWindow) noexcept
{
    const std::ptrdiff_t hop = std::ptrdiff_t (1) << log2SynthesisHop;
    // The number of hop-long slices in the newest grain, and so in the time buffer's rotation.
    const int segments = 1 << (grains[3]->log2Length - log2SynthesisHop);
    // A NaN position marks a grain with nothing synthesised; the segments then only get cleared
    // where untouched.
    const bool absent = std::isnan (grains[3]->request.position);
    const auto time = stage.timeBuffer.view();

    auto& newest = grains[3]->outputSegment;
    // Resetting the count makes the newest segment's first contribution overwrite instead of add.
    newest.frameCount = 0;
    newest.silent = true;

    for (int i = 0; i < 4; ++i)
    {
        auto& segment = grains[(std::size_t) i]->outputSegment;
        const auto payload = segmentRows (segment, marginFrames, hop);

        if (absent)
        {
            if (segment.frameCount == 0)
                clearFrames (payload);
        }
        else
        {
            // Pairs ring slot i with a quarter of the window: 0 with 2, 1 with 3, 2 with 0 and 3
            // with 1.
            const int windowSegment = i ^ 2;
            // With 8 slices, slots 0 to 3 read slices 6, 7, 0 and 1.
            const int timeSegment = (i + segments - 2) % segments;
            const auto kernel = segment.frameCount == 0 ? windowWrite : windowAccumulate;
            kernel (synthesisWindow + windowSegment * hop,
                    ArrayView<const float> { time.data + timeSegment * hop, hop, time.columns, time.stride },
                    payload);
            segment.silent = false;
        }

        // Every segment now holds one hop, which also keeps later calls accumulating into it.
        segment.frameCount = static_cast<int> (hop);
    }

    // produceOutput reads grain 0's segment with the resamplers of grains 1 and 2. This flag is
    // set from grains 2 and 3 instead, the pair one slot further on, for grain 1's segment.
    grains[1]->outputSegment.needsMargin = grains[2]->resampler != nullptr || grains[3]->resampler != nullptr;
}

void fillMargins (OutputSegment& oldest, OutputSegment& next) noexcept
{
    const std::ptrdiff_t end = oldest.frameCount;

    if (oldest.needsMargin)
    {
        // Look-ahead rows after the oldest payload are taken from the first frames of the next
        // payload. A silent payload is not relied on, so zeros are written instead.
        const auto lookAhead = segmentRows (oldest, end + marginFrames, marginFrames);
        if (next.silent)
            clearFrames (lookAhead);
        else
            copyFrames (lookAhead, segmentRows (next, marginFrames, marginFrames));
    }

    if (oldest.needsMargin || next.needsMargin)
    {
        // History rows before the next payload receive the oldest payload's last marginFrames
        // frames, starting at row end because the payload starts marginFrames rows in.
        const auto history = segmentRows (next, 0, marginFrames);
        if (oldest.silent)
            clearFrames (history);
        else
            copyFrames (history, segmentRows (oldest, end, marginFrames));
    }
}

ProducedOutput produceOutput (OutputSegment& oldest,
                              float& readPosition,
                              ResamplerChoice start,
                              ResamplerChoice end,
                              ArrayView<float> outputBuffer) noexcept
{
    // A side without a resampler runs at ratio 1.
    const float r0 = start.resampler != nullptr ? start.ratio : 1.0f;
    const float r1 = end.resampler != nullptr ? end.ratio : 1.0f;
    const bool multiChannel = oldest.samples.columns() > 1;

    if (start.resampler == nullptr && end.resampler == nullptr)
    {
        // No pitch change on either side: hand out the payload itself.
        const auto payload = segmentRows (oldest, marginFrames, oldest.frameCount);
        if (oldest.silent)
            clearFrames (payload);

        // With a single channel the stride is never stepped across, so the frame count is handed
        // out in its place.
        return { payload.data, oldest.frameCount, multiChannel ? payload.stride : payload.rows };
    }

    // When both sides resample, the end side's routine does the whole run.
    Resampler routine = end.resampler != nullptr ? end.resampler : start.resampler;
    if (oldest.silent)
        routine = resampleSilent;

    const int count = routine (oldest, readPosition, outputBuffer, r0, r1);
    const auto block = makeOutputBlock ({ outputBuffer.data, count, outputBuffer.columns, outputBuffer.stride },
                                        oldest.silent);

    return { block.data, block.frameCount, multiChannel ? block.channelStride : block.frameCount };
}

//==============================================================================
int resampleSegment (OutputSegment& segment,
                     float& readPosition,
                     ArrayView<float> outputBuffer,
                     float startRatio,
                     float endRatio)
{
    const float length = static_cast<float> (segment.frameCount);
    const float p = readPosition;
    const Run run = planRun (length, p, static_cast<int> (outputBuffer.rows), startRatio, endRatio);

    const float r0 = run.startRatio;
    const float d = run.step;
    // Read positions are relative to the payload, which begins after the margin rows.
    const float x0 = p + static_cast<float> (marginFrames);

    // Reads stay inside the segment's rows whatever the ratios: far
    // outside the supported range the position is clamped to its ends.
    const auto samples = segment.samples.view();
    const auto lastPair = samples.rows - 2;
    const float highest = static_cast<float> (samples.rows - 1);

    for (std::ptrdiff_t c = 0; c < samples.columns; ++c)
    {
        const float* in = samples.column (c);
        float* out = outputBuffer.column (c);

        for (int i = 0; i < run.count; ++i)
        {
            const float fi = static_cast<float> (i);
            float x;
            if (run.ramps)
            {
                const float previousRatio = i == 0 ? r0 : static_cast<float> (i - 1) * d + r0;
                // Adds up the ratios of the first i frames, the same series finishRun sums for the
                // whole run.
                x = ((previousRatio + r0) * fi) * 0.5f + x0;
            }
            else
            {
                x = fi * r0 + x0;
            }

            x = std::min (std::max (0.0f, x), highest);
            // Capping k at rows - 2 keeps k + 1 in range. At x = highest, k is rows - 2 and f is
            // 1, which reads the last row.
            const auto k = std::min (static_cast<std::ptrdiff_t> (x), lastPair);
            const float f = x - static_cast<float> (k);
            out[i] = (1.0f - f) * in[k] + f * in[k + 1];
        }
    }

    finishRun (run, readPosition, length, endRatio);
    return run.count;
}

int resampleSilent (OutputSegment& segment,
                    float& readPosition,
                    ArrayView<float> outputBuffer,
                    float startRatio,
                    float endRatio)
{
    const float length = static_cast<float> (segment.frameCount);
    const Run run = planRun (length, readPosition, static_cast<int> (outputBuffer.rows), startRatio, endRatio);
    finishRun (run, readPosition, length, endRatio);
    return run.count;
}

//==============================================================================
OutputBlock makeOutputBlock (ArrayView<float> view, bool zeroFirst) noexcept
{
    if (zeroFirst)
        clearFrames (view);

    OutputBlock block;
    // An empty block has no data pointer.
    block.data = view.rows > 0 ? view.data : nullptr;
    block.frameCount = static_cast<int> (view.rows);
    block.channelStride = view.stride;
    return block;
}

void copyFrames (ArrayView<float> destination, ArrayView<const float> source) noexcept
{
    for (std::ptrdiff_t c = 0; c < destination.columns; ++c)
        std::copy_n (source.column (c), destination.rows, destination.column (c));
}
} // namespace Stretch
