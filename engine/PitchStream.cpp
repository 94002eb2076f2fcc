#include "PitchStream.h"

#include "BlockPieces.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// However low the rate, hops stay at 32 frames or more, so that the engine
// accepts them and a crossfade of a quarter hop has 8 frames.
constexpr int minHopExponent = 5;

// Misalignment, in frames, that the queue tolerates before it drops or
// repeats frames. At a steady shift the error only creeps, with the rounding
// of the resampler's carried read position (well under a frame a minute);
// a shift change leaves fractions of a frame that need no correction.
constexpr double alignmentTolerance = 1.5;

int wholeRate (double sampleRate) noexcept
{
    if (! (sampleRate >= 1.0)) // also catches NaN
        return 1;

    return (int) std::min (sampleRate, (double) std::numeric_limits<int>::max());
}

int hopExponent (int rate, int grainSizeAdjustment) noexcept
{
    return std::clamp (Stretch::defaultLog2SynthesisHop (rate) - grainSizeAdjustment,
                       minHopExponent,
                       Stretch::maxLog2SynthesisHop);
}
} // namespace

//==============================================================================
PitchStream::InputBuffer::InputBuffer (int frames, int channelCount)
    : samples ((size_t) frames * (size_t) channelCount, 0.0f),
      stride (frames)
{
}

void PitchStream::InputBuffer::setRange (Stretch::InputRange range) noexcept
{
    if (filledEnd < begin)
    {
        // First range: the zero-filled frames before position 0 count as present.
        begin = range.begin;
        filledEnd = 0;
    }

    if (filledEnd > range.begin)
    {
        const auto from = (size_t) (range.begin - begin);
        const auto count = (size_t) (filledEnd - range.begin);

        for (size_t column = 0; column < samples.size(); column += (size_t) stride)
            std::memmove (samples.data() + column, samples.data() + column + from, count * sizeof (float));

        begin = range.begin;
    }
    else
    {
        begin = filledEnd = range.begin;
    }

    neededEnd = range.end;
}

//==============================================================================
PitchStream::PitchStream (int adjustment)
    : grainSizeAdjustment (adjustment)
{
}

void PitchStream::prepare (double sampleRate, int maximumBlock, int channelCount)
{
    const auto rate = wholeRate (sampleRate);
    const auto h = hopExponent (rate, grainSizeAdjustment);

    // Longer blocks are cut into pieces anyway; the bound keeps the buffer
    // sizes far from overflow.
    maxBlock = std::clamp (maximumBlock, 1, maxBlockFrames);
    channels = std::max (channelCount, 1);

    engine.reset();
    engine.emplace (Stretch::SampleRates { rate, rate }, channels, h);

    input.reset();
    input.emplace (engine->maxInputFrameCount() + maxBlock, channels);

    request = { 0.0, 1.0, 2.0, false };
    engine->preroll (request);
    input->setRange (engine->scheduleGrain (request));

    latency = 8 << h;

    // Once aligned, the queue holds less than the delay less four hops plus a
    // block; the spare room takes a grain's output with its correction and
    // lets the queue be compacted rarely.
    const auto maxOutput = engine->maxOutputFrameCount();
    outputQueue.setSize (channels, latency + 2 * maxBlock + 4 * maxOutput);
    outputQueue.clear();
    outputCount = 0;
    outputStart = 0;
    outputPosition = 0;
    aligned = false;
    alignmentError = 0.0;
    corrections = 0;

    // A raised cosine over a quarter hop: short enough that any block, even at
    // an octave up (half a hop), has room for a correction.
    crossfade.resize ((size_t) (1 << (h - 2)));
    fadeScratch.resize (crossfade.size());
    for (size_t i = 0; i < crossfade.size(); ++i)
        crossfade[i] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * ((double) i + 0.5) / (double) crossfade.size()));
}

void PitchStream::process (juce::AudioBuffer<float>& block, float semitones)
{
    if (! engine.has_value())
        return;

    // Beyond an octave the resampler would read past its margins.
    const auto shift = std::isnan (semitones) ? 0.0f : std::clamp (semitones, -12.0f, 12.0f);
    request.pitch = (double) exp2f (shift * 0.083333336f);

    BlockPieces::forEach (block, channels, maxBlock, [this, &block] (int start, int frames)
                          { processPiece (block, start, frames); });
}

void PitchStream::processPiece (juce::AudioBuffer<float>& block, int start, int frames)
{
    const auto blockChannels = std::min (channels, block.getNumChannels());

    // Append, with anything that is not a finite number taken as silence, and
    // channels the block lacks as silence too.
    const auto writeIndex = (size_t) (input->filledEnd - input->begin);
    for (int channel = 0; channel < channels; ++channel)
    {
        auto* destination = input->samples.data() + (size_t) channel * (size_t) input->stride + writeIndex;

        if (channel >= blockChannels)
        {
            std::fill (destination, destination + frames, 0.0f);
            continue;
        }

        const auto* source = block.getReadPointer (channel, start);
        for (int i = 0; i < frames; ++i)
            destination[i] = std::isfinite (source[i]) ? source[i] : 0.0f;
    }
    input->filledEnd += frames;

    while (input->neededEnd <= input->filledEnd)
    {
        engine->analyseGrain (input->samples.data(), input->stride);

        Stretch::OutputBlock out;
        engine->synthesiseGrain (out);
        engine->advance (request);
        queueOutput (out);

        input->setRange (engine->scheduleGrain (request));
    }

    // Hand back the oldest queued frames. Should the queue run short, the
    // missing frames are silent and count as handed back, so the frames that
    // arrive late are dropped by the alignment and the delay stays.
    const auto available = std::min (frames, outputCount);
    for (int channel = 0; channel < blockChannels; ++channel)
    {
        auto* destination = block.getWritePointer (channel, start);

        if (available > 0)
            juce::FloatVectorOperations::copy (destination, outputQueue.getReadPointer (channel, outputStart), available);

        if (available < frames)
            juce::FloatVectorOperations::clear (destination + available, frames - available);
    }

    outputStart += available;
    outputCount -= available;
    outputPosition += frames;

    if (outputCount == 0)
        outputStart = 0;
}

bool PitchStream::makeRoom (int frames) noexcept
{
    const auto capacity = outputQueue.getNumSamples();

    if (outputStart + outputCount + frames > capacity && outputStart > 0)
    {
        for (int channel = 0; channel < channels; ++channel)
        {
            auto* data = outputQueue.getWritePointer (channel);
            std::memmove (data, data + outputStart, (size_t) outputCount * sizeof (float));
        }

        outputStart = 0;
    }

    return outputStart + outputCount + frames <= capacity;
}

void PitchStream::queueOutput (const Stretch::OutputBlock& out)
{
    const auto n = out.frameCount;
    if (n <= 0 || out.data == nullptr)
        return;

    // The input position of the frame after the block: the second request's
    // position plus the fraction the resampler carries into the next block.
    const auto blockStart = out.requests[0] != nullptr ? out.requests[0]->position : std::numeric_limits<double>::quiet_NaN();
    const auto blockEnd = out.requests[1] != nullptr ? out.requests[1]->position + out.endOffset : std::numeric_limits<double>::quiet_NaN();
    const auto timed = std::isfinite (blockStart) && std::isfinite (blockEnd);

    // Before the first grain has a predecessor the engine renders the silence
    // ahead of the input; it carries no timing and is not needed.
    if (! aligned && ! timed)
        return;

    // The queue's end, in output positions, against where the block's end
    // belongs: its input position plus the delay.
    const auto queueEnd = (double) (outputPosition + outputCount);
    auto error = timed ? queueEnd + n - (blockEnd + latency) : 0.0;

    if (! aligned)
    {
        // Line up once, to the nearest frame: silence until the block's first
        // frame is due. At a steady shift the error then stays within half a
        // frame, far inside the tolerance.
        aligned = true;
        const auto silence = (int) std::lround (-error);

        if (silence > 0 && makeRoom (silence))
        {
            for (int channel = 0; channel < channels; ++channel)
                juce::FloatVectorOperations::clear (outputQueue.getWritePointer (channel, outputStart + outputCount), silence);

            outputCount += silence;
            error += silence;
        }
    }

    // The block must add as many frames as the input moved on: a shortfall is
    // repeated at once, so the queue never runs dry; an excess beyond what the
    // block can lose waits for the next one. The delay bounds any real error.
    const auto correction = std::fabs (error) >= alignmentTolerance
                                ? (int) std::lround (std::clamp (error, (double) -latency, (double) latency))
                                : 0;
    if (! makeRoom (n + std::max (-correction, 0)))
        return;

    const auto start = outputStart + outputCount;
    for (int channel = 0; channel < channels; ++channel)
        std::memcpy (outputQueue.getWritePointer (channel, start), out.data + channel * out.channelStride, (size_t) n * sizeof (float));

    const auto fade = (int) crossfade.size();
    auto length = n;

    if (correction > 0)
    {
        length -= dropFrames (start, length, std::min (correction, length - fade));
    }
    else
    {
        // Each repeat lengthens the run, so a few cover any loss.
        for (auto missing = -correction; missing > 0;)
        {
            const auto repeated = repeatFrames (start, length, std::min (missing, length - fade));
            if (repeated <= 0)
                break;

            length += repeated;
            missing -= repeated;
        }
    }

    if (length != n)
        ++corrections;

    outputCount += length;

    if (timed)
        alignmentError = (double) (outputPosition + outputCount) - (blockEnd + latency);
}

int PitchStream::dropFrames (int start, int length, int count) noexcept
{
    // Fade from the run's head into the frames after the dropped ones.
    const auto fade = (int) crossfade.size();
    if (count <= 0 || count + fade > length)
        return 0;

    for (int channel = 0; channel < channels; ++channel)
    {
        auto* x = outputQueue.getWritePointer (channel, start);

        for (int i = 0; i < fade; ++i)
            x[i] += crossfade[(size_t) i] * (x[i + count] - x[i]);

        std::memmove (x + fade, x + fade + count, (size_t) (length - fade - count) * sizeof (float));
    }

    return count;
}

int PitchStream::repeatFrames (int start, int length, int count) noexcept
{
    // Play the run's first count frames, then fade back to its head: the run
    // grows by count frames and ends as it did.
    const auto fade = (int) crossfade.size();
    if (count <= 0 || count + fade > length)
        return 0;

    for (int channel = 0; channel < channels; ++channel)
    {
        auto* x = outputQueue.getWritePointer (channel, start);
        std::copy (x, x + fade, fadeScratch.begin());

        std::memmove (x + count + fade, x + fade, (size_t) (length - fade) * sizeof (float));

        for (int i = 0; i < fade; ++i)
            x[count + i] += crossfade[(size_t) i] * (fadeScratch[(size_t) i] - x[count + i]);
    }

    return count;
}
