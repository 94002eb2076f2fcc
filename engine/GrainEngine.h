#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Stretch
{
/** The largest log2 synthesis hop: a grain's N/2 + 1 bins must fit the int16
    bin numbers of its partials, which also keeps the grain within the longest
    transform, 2^16. */
constexpr int maxLog2SynthesisHop = 12;

/** floor(log2(inputRate)) - 6 for an input rate of at least 1 Hz: hops of
    512 frames at 44.1 and 48 kHz, 1024 at 88.2 and 96 kHz. */
int defaultLog2SynthesisHop (int inputRate) noexcept;

struct SampleRates
{
    int input = 0; ///< Hz
    int output = 0; ///< Hz
};

struct GrainRequest
{
    double position = 0.0; ///< input frame at the grain's centre; NaN means no grain
    double speed = 0.0; ///< playback speed factor
    double pitch = 0.0; ///< frequency ratio, 2.0 = one octave up
    bool reset = false; ///< the grain starts a new phase track
};

/** Input frames [begin, end) that a grain needs. 64-bit, so positions never
        overflow in long runs. */
struct InputRange
{
    std::int64_t begin = 0;
    std::int64_t end = 0;
};

struct OutputBlock
{
    const float* data = nullptr; ///< first frame of channel 0; null when empty
    int frameCount = 0; ///< frames per channel
    std::ptrdiff_t channelStride = 0; ///< floats between channel columns
    /** The request copies of ring grains 1 and 2: the block's output starts
            at the first one's centre and ends at the second one's. */
    const GrainRequest* requests[2] = { nullptr, nullptr };
    /** Input frames past the second request's position at which the next
            block's first frame lies. The resampler carries a fraction of a
            frame from block to block, so the block's frames are this much
            later than the request positions alone would say; 0 when the
            block was not resampled. */
    double endOffset = 0.0;
};

/** A granular time-stretching and pitch-changing engine working one grain at
        a time. H = 2^s output frames is the synthesis hop, N = 8H the grain
        and transform length.

        Calling order: preroll once after construction; then repeatedly
        scheduleGrain, analyseGrain with the returned range's frames,
        synthesiseGrain, advance.

        One thread at a time. Construction allocates everything and is not
        real-time safe. Afterwards no operation allocates or locks, except that
        the first grain of a length on a thread that did not construct the
        engine creates that thread's transform kernels.
    */
class GrainEngine
{
public:
    /** log2SynthesisHop 0 selects defaultLog2SynthesisHop (input rate).
            Allocates everything the engine will use and prepares the
            transforms it needs on the calling thread.

            Raises std::bad_alloc or std::length_error when memory runs out, and
            std::out_of_range for what the engine cannot do: a rate or channel
            count below 1, a log2 hop outside 0 ... maxLog2SynthesisHop, or
            rates so far apart that the frame counts below would not fit in an
            int.
        */
    GrainEngine (SampleRates rates, int channelCount, int log2SynthesisHop);
    ~GrainEngine();

    GrainEngine (GrainEngine&&) noexcept;
    GrainEngine& operator= (GrainEngine&&) noexcept;

    /** floor(input rate * 2^(s+5) / output rate) + 1 frames per channel:
            the input a caller must be able to hold (32 hops and a frame at
            equal rates). */
    int maxInputFrameCount() const noexcept;

    /** floor(output rate * 2^(s+2) / input rate) + 1 frames per channel:
            the most one synthesiseGrain can return. */
    int maxOutputFrameCount() const noexcept;

    /** The engine's log2 synthesis hop s. */
    int log2SynthesisHop() const noexcept;

    /** Moves the request back by four nominal hops and sets its reset flag.
            The nominal hop is 2^s * (input rate / output rate) / ratio * speed
            input frames, ratio being the pitch's output resampling ratio. */
    void preroll (GrainRequest& request) const noexcept;

    /** Rotates the ring, times the newest grain and returns the N input
            frames it needs, centred on its position rounded half away from
            zero. A NaN position (no grain) gives the range around frame 0;
            analysis then reads nothing. Real-time safe. */
    InputRange scheduleGrain (const GrainRequest& request) noexcept;

    /** Analyses the newest grain. data points at the frame of channel 0 at
            the grain's input range begin; channelStride is in floats, 0 meaning
            columns of exactly the range's length. Real-time safe once the
            calling thread has the forward transform of length N. */
    void analyseGrain (const float* data, std::ptrdiff_t channelStride);

    /** Resynthesises the newest grain and delivers the next block of output,
            valid until the next call. Real-time safe once the calling thread
            has the inverse transform of length N. */
    void synthesiseGrain (OutputBlock& out);

    /** Moves the request on by one nominal hop and clears its reset flag;
            a NaN speed or position leaves it unchanged. */
    void advance (GrainRequest& request) const noexcept;

    class Implementation;

    /** The implementation, for tests of the engine's internals. */
    Implementation& implementation() noexcept { return *impl; }
    const Implementation& implementation() const noexcept { return *impl; }

private:
    std::unique_ptr<Implementation> impl;
};
} // namespace Stretch
