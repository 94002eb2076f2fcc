// The processor's memory: nothing allocated on the audio thread once warmed
// up, and buffers bounded whatever maximum block the host declares.

#include "../common/AllocationCounter.h"
#include "PluginProcessor.h"
#include "ProcessorTesting.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#if TARNELL_COUNT_MALLOC
#include <malloc.h>
#else
// Without counted malloc the heap is AddressSanitizer's, which keeps its own
// figures (GCC ships no header for them).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

using ProcessorTesting::setParameter;

namespace
{
constexpr double rate = 44100.0;

/** Bytes the heap holds in blocks in use. */
std::size_t heapBytesInUse()
{
#if TARNELL_COUNT_MALLOC
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return __sanitizer_get_current_allocated_bytes();
#endif
}
} // namespace

// After a second of warm-up (the thread's transform kernels), four seconds of
// random blocks, some longer than prepared or empty, with one, two or three
// channels, shifts changing every few blocks, through zero and the fade back,
// and the host's bypass now and then: not one allocation.
TEST (ProcessorMemory, ProcessBlockAllocatesNothingAfterWarmUp)
{
    for (const auto mode : { 0, 1 })
    {
        SCOPED_TRACE (testing::Message() << "mode " << mode);
        TarnellAudioProcessor processor;
        setParameter (processor, TarnellAudioProcessor::modeId, (float) mode);
        setParameter (processor, TarnellAudioProcessor::semitonesId, 7.0f);
        processor.prepareToPlay (rate, 512);

        const auto input = TestSignals::sine (440.0, rate, (int) rate * 5);
        juce::AudioBuffer<float> buffer (3, 2048);
        juce::MidiBuffer midi;
        std::mt19937 random (11);

        long allocations = 0;
        bool counted = false;

        for (int position = 0, blockIndex = 0; position + 2048 <= (int) input.size(); ++blockIndex)
        {
            const auto frames = blockIndex % 40 == 39 ? 2048 : std::uniform_int_distribution<int> (0, 512) (random);
            const auto channels = blockIndex % 13 == 12 ? 1 + blockIndex % 3 : 2;
            buffer.setSize (channels, frames, false, false, true);

            for (int channel = 0; channel < channels; ++channel)
                buffer.copyFrom (channel, 0, input.data() + position, frames);

            if (blockIndex % 7 == 6)
            {
                setParameter (processor, TarnellAudioProcessor::directionId, (float) (blockIndex / 7 % 2));
                setParameter (processor, TarnellAudioProcessor::semitonesId, (float) (blockIndex / 14 % 13));
            }

            const auto bypassed = blockIndex % 50 >= 45;
            const auto before = allocationCount.load();

            if (bypassed)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);

            if (counted)
                allocations += allocationCount.load() - before;

            position += frames;
            counted = position >= (int) rate;
        }

        EXPECT_TRUE (counted);
        EXPECT_EQ (allocations, 0);
    }
}

// Buffers are sized for at most PitchStream::maxBlockFrames, whatever the
// host declares; longer blocks are processed in pieces and shift as usual.
TEST (ProcessorMemory, HugeMaximumBlockTakesBoundedMemory)
{
    for (const auto maximumBlock : { 1 << 28, INT_MAX })
    {
        SCOPED_TRACE (maximumBlock);
        TarnellAudioProcessor processor;
        setParameter (processor, TarnellAudioProcessor::directionId, 1.0f);
        setParameter (processor, TarnellAudioProcessor::semitonesId, 7.0f);

        const auto before = heapBytesInUse();
        EXPECT_NO_THROW (processor.prepareToPlay (rate, maximumBlock));
        EXPECT_LT (heapBytesInUse() - before, (std::size_t) 32 << 20);
        EXPECT_EQ (processor.getLatencySamples(), 4096);

        // One block of three seconds: longer than any piece.
        auto left = TestSignals::sine (440.0, rate, (int) rate * 3);
        auto right = left;
        float* channels[] = { left.data(), right.data() };
        juce::AudioBuffer<float> block (channels, 2, (int) left.size());
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);

        const auto from = (size_t) processor.getLatencySamples() + 8192;
        const auto expected = 440.0 * std::exp2 (7.0 / 12.0);
        const auto measured = TestSignals::estimateFrequency (right, from, right.size(), rate, expected / 1.3, expected * 1.3);
        EXPECT_NEAR (TestSignals::cents (measured, expected), 0.0, 5.0);
    }
}
