// Counts every allocation the program makes, so that the stream's audio path
// can be shown to make none. operator new is replaced everywhere; malloc and
// its relatives only with glibc and without AddressSanitizer, which replaces
// them itself.

#include "PitchStream.h"
#include "PitchStreamTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TARNELL_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNELL_COUNT_MALLOC 0
#endif
#endif

#if ! defined(TARNELL_COUNT_MALLOC)
#if defined(__GLIBC__)
#define TARNELL_COUNT_MALLOC 1
#else
#define TARNELL_COUNT_MALLOC 0
#endif
#endif

namespace
{
std::atomic<long> allocationCount { 0 };

void* countedNew (std::size_t size)
{
    allocationCount.fetch_add (1, std::memory_order_relaxed);

    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* countedAlignedNew (std::size_t size, std::align_val_t alignment)
{
    allocationCount.fetch_add (1, std::memory_order_relaxed);

    const auto align = std::max ((std::size_t) alignment, sizeof (void*));
    void* p = nullptr;
    if (posix_memalign (&p, align, size == 0 ? align : size) == 0)
        return p;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return countedNew (size); }
void* operator new[] (std::size_t size) { return countedNew (size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return countedAlignedNew (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return countedAlignedNew (size, alignment); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

#if TARNELL_COUNT_MALLOC
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);

    void* malloc (std::size_t size)
    {
        allocationCount.fetch_add (1, std::memory_order_relaxed);
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        allocationCount.fetch_add (1, std::memory_order_relaxed);
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        allocationCount.fetch_add (1, std::memory_order_relaxed);
        return __libc_realloc (p, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        allocationCount.fetch_add (1, std::memory_order_relaxed);
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : ENOMEM;
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        allocationCount.fetch_add (1, std::memory_order_relaxed);
        return __libc_memalign (alignment, size);
    }
}
#endif

using namespace PitchStreamTesting;

TEST (PitchStreamAllocation, ProcessAllocatesNothingAfterWarmUp)
{
    for (const auto adjustment : { 0, -1 })
    {
        PitchStream stream (adjustment);
        stream.prepare (44100.0, 512, 2);

        const auto input = testMusic (44100.0, 44100 * 4, 2);
        juce::AudioBuffer<float> block (2, 2048);
        std::mt19937 random (5);

        long countedFrom = -1;
        long allocations = 0;

        // One second to warm up (the thread's transform kernels), then three
        // with random blocks, a shift that changes and a block longer than the
        // prepared maximum now and then.
        for (int position = 0, blockIndex = 0; position + 2048 <= (int) input[0].size(); ++blockIndex)
        {
            if (countedFrom < 0 && position >= 44100)
                countedFrom = allocationCount.load();

            const auto n = blockIndex % 50 == 49 ? 2048 : std::uniform_int_distribution<int> (0, 512) (random);
            block.setSize (2, n, false, false, true);

            for (int channel = 0; channel < 2; ++channel)
                block.copyFrom (channel, 0, input[(size_t) channel].data() + position, n);

            const auto shift = (float) ((position / 11025) % 25 - 12);
            const auto before = allocationCount.load();
            stream.process (block, shift);
            const auto after = allocationCount.load();

            if (countedFrom >= 0)
                allocations += after - before;

            position += n;
        }

        EXPECT_GE (countedFrom, 0);
        EXPECT_EQ (allocations, 0) << "grain size adjustment " << adjustment;
    }
}

TEST (PitchStreamAllocation, CounterSeesAllocations)
{
    const auto before = allocationCount.load();
    int* volatile p = new int (3);
    delete p;
    EXPECT_GT (allocationCount.load(), before);

#if TARNELL_COUNT_MALLOC
    const auto beforeMalloc = allocationCount.load();
    void* volatile q = std::malloc (100);
    std::free (q);
    EXPECT_GT (allocationCount.load(), beforeMalloc);
#endif
}
