#pragma once

#include "GrainEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>
#include <vector>

/** Feeds host blocks of any length to one Stretch::GrainEngine and returns
    blocks of the same length, shifted in pitch but not in duration.

    The output is the input delayed by exactly getLatency() frames, whatever
    the block sizes: the stream lines the engine's output up with its input
    once, to the nearest frame, then hands back the oldest queued frames. At a
    steady shift nothing is dropped or repeated. When the shift changes, the
    engine gains or loses a few frames; the stream drops or repeats them with a
    short crossfade, so the delay is back at its value within a few grains.

    Threads: prepare and process must not run concurrently. prepare allocates;
    process allocates nothing once the calling thread has created its transform
    kernels (its first grain), and takes no lock.
*/
class PitchStream
{
public:
    /** The cap on prepare's maxBlock, for the stream and for whatever sizes
        buffers from the same host block: the buffers stay far from overflow,
        and longer blocks are processed in pieces. */
    static constexpr int maxBlockFrames = 1 << 16;

    /** 0 for the default grain size, -1 for grains twice as long. */
    explicit PitchStream (int grainSizeAdjustment);

    /** Builds the engine and buffers and restarts the stream from position 0.
        sampleRate in Hz (below 1 or not a number is taken as 1); maxBlock is
        the largest block process will be given, capped at maxBlockFrames
        (longer blocks are processed in pieces). Sets the latency. Not
        real-time safe. */
    void prepare (double sampleRate, int maxBlock, int channels);

    /** Shifts the block in place by semitones (positive = up; clamped to
        -12 ... 12, not a number taken as 0). The block should have the
        prepared channel count; extra channels are cleared. Non-finite samples
        are taken as 0. Does nothing before the first prepare. */
    void process (juce::AudioBuffer<float>& block, float semitones);

    /** The stream's delay in samples, valid after prepare: every input frame
        comes out this many frames later (to within half a frame at a steady
        shift, a frame and a half after a change), 8 synthesis hops:
        4096 / 8192 at 44.1 and 48 kHz, 8192 / 16384 at 96 kHz for the two
        grain sizes. It depends only on the rate and the grain size. 0 before
        the first prepare. */
    int getLatency() const noexcept { return latency; }

private:
    /** A window of the input, in input positions: position 0 is the first
        frame appended after prepare, negative positions are the silence before
        it. */
    class InputBuffer
    {
    public:
        InputBuffer (int frames, int channels);

        /** Keeps the frames from range.begin on at the start of every column
            and records range.end as the frames the next grain needs. */
        void setRange (Stretch::InputRange range) noexcept;

        std::vector<float> samples; ///< one column of stride frames per channel
        int stride;
        std::int64_t begin = 0; ///< input position at index 0 of every column
        std::int64_t filledEnd = -1; ///< one past the last frame written
        std::int64_t neededEnd = 0; ///< end of the input of the grain scheduled last
    };

    void processPiece (juce::AudioBuffer<float>& block, int start, int frames);
    void queueOutput (const Stretch::OutputBlock& out);
    bool makeRoom (int frames) noexcept;
    int dropFrames (int start, int length, int count) noexcept;
    int repeatFrames (int start, int length, int count) noexcept;

    int grainSizeAdjustment;
    int latency = 0;
    Stretch::GrainRequest request;
    std::optional<Stretch::GrainEngine> engine;
    std::optional<InputBuffer> input;
    juce::AudioBuffer<float> outputQueue;
    int outputCount = 0;

    int outputStart = 0; ///< queue index of the oldest queued frame
    std::int64_t outputPosition = 0; ///< output position of the oldest queued frame (frames handed back since prepare)
    bool aligned = false; ///< the engine's output has been lined up with the input
    double alignmentError = 0.0; ///< queue end minus where the last block's end belongs, in frames
    int corrections = 0; ///< drops and repeats since prepare
    std::vector<float> crossfade; ///< fade-in gains of a drop or repeat
    std::vector<float> fadeScratch; ///< one channel's frames under a repeat's fade
    int maxBlock = 0;
    int channels = 0;

    friend struct PitchStreamInspector; // the tests read the alignment
};
