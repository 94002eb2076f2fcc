// The stream's audio path allocates nothing once warmed up.

#include "../common/AllocationCounter.h"
#include "PitchStream.h"
#include "PitchStreamTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

using namespace PitchStreamTesting;

// The loop's first second is left uncounted while the engine warms up. After that, only the
// difference around each process call is added up, so the test's own setSize and copyFrom calls
// never count. The test runs once for each grain size adjustment.
TEST (PitchStreamAllocation, ProcessAllocatesNothingAfterWarmUp)
{
    for (const auto adjustment : { 0, -1 })
    {
        PitchStream stream (adjustment);
        stream.prepare (44100.0, 512, 2);

        const auto input = testMusic (44100.0, 44100 * 4, 2);
        juce::AudioBuffer<float> block (2, 2048);
        std::mt19937 random (5);

        // Stays -1 until the first block that starts at or past one second (44100 frames). It then
        // only marks that counting has begun.
        long countedFrom = -1;
        long allocations = 0;

        // One second to warm up (the thread's transform kernels), then three
        // with random blocks, a shift that changes and a block longer than the
        // prepared maximum now and then.
        for (int position = 0, blockIndex = 0; position + 2048 <= (int) input[0].size(); ++blockIndex)
        {
            if (countedFrom < 0 && position >= 44100)
                countedFrom = allocationCount.load();

            // Every fiftieth block is 2048 frames, four times the prepared maximum of 512. The
            // rest draw 0 to 512 frames, so empty blocks occur too.
            const auto n = blockIndex % 50 == 49 ? 2048 : std::uniform_int_distribution<int> (0, 512) (random);
            // With avoidReallocating set, the 2048-frame buffer keeps its storage when it shrinks,
            // so resizing adds nothing to the count.
            block.setSize (2, n, false, false, true);

            for (int channel = 0; channel < 2; ++channel)
                block.copyFrom (channel, 0, input[(size_t) channel].data() + position, n);

            // Steps through -12 to 12 every quarter second: position 0 gives -12, 11025 gives -11,
            // and at 25 quarter seconds it wraps back to -12.
            const auto shift = (float) ((position / 11025) % 25 - 12);
            const auto before = allocationCount.load();
            stream.process (block, shift);
            const auto after = allocationCount.load();

            if (countedFrom >= 0)
                allocations += after - before;

            position += n;
        }

        // Fails if the input never reached one second, which would leave the zero count
        // meaningless.
        EXPECT_GE (countedFrom, 0);
        EXPECT_EQ (allocations, 0) << "grain size adjustment " << adjustment;
    }
}

TEST (PitchStreamAllocation, CounterSeesAllocations)
{
    // Checks that the counter really moves, so the zero above means something. volatile keeps the
    // pointer's allocation from being dropped.
    const auto before = allocationCount.load();
    int* volatile p = new int (3);
    delete p;
    EXPECT_GT (allocationCount.load(), before);

#if TARNELL_COUNT_MALLOC
    // The malloc check only runs when the counter is built to count malloc as well.
    const auto beforeMalloc = allocationCount.load();
    void* volatile q = std::malloc (100);
    std::free (q);
    EXPECT_GT (allocationCount.load(), beforeMalloc);
#endif
}
