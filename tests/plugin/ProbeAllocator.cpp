/*
 * Replaces malloc, calloc, realloc, memalign, aligned_alloc, posix_memalign and the operator new
 * and delete forms, so each allocation on a thread is counted in thread-local state. The C
 * functions forward to the real allocator's entry points, which TARNELL_REAL chooses according to
 * whether AddressSanitizer is built in. The throwing operator new forms call std::malloc or
 * std::aligned_alloc, which resolve to the replacements here, so they are counted too. failLarge
 * arms a one-shot failure of a large allocation, and failed disarms it and reports whether it
 * happened. A FailingNew object makes operator new throw for as long as it lives. All this state
 * is per thread, so other threads are neither counted nor made to fail.
 */
#include "ProbeAllocator.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with __SANITIZE_ADDRESS__, while Clang reports it through
// __has_feature; either one sets the same flag.
#define TARNELL_PROBE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNELL_PROBE_UNDER_ASAN 1
#endif
#endif

// The allocator underneath: the C library's, or AddressSanitizer's, which
// keeps the names it intercepts under as the entry points of its own.
extern "C"
{
#if defined(TARNELL_PROBE_UNDER_ASAN)
#define TARNELL_REAL(name) __interceptor_##name
#else
#define TARNELL_REAL(name) __libc_##name
#endif
    void* TARNELL_REAL (malloc) (std::size_t);
    void* TARNELL_REAL (calloc) (std::size_t, std::size_t);
    void* TARNELL_REAL (realloc) (void*, std::size_t);
    void* TARNELL_REAL (memalign) (std::size_t, std::size_t);

#if defined(TARNELL_PROBE_UNDER_ASAN)
    void __lsan_disable();
    void __lsan_enable();
#endif
}

namespace
{
// Plain thread-locals of the executable: reading them allocates nothing.
thread_local long threadAllocations = 0;
thread_local std::size_t failingSize = 0; // 0: nothing armed
// The number of qualifying allocations, each at least failingSize bytes, still to let through
// before one fails.
thread_local long largeToSkip = 0;
thread_local bool failureHappened = false;
thread_local long newsBeforeFailure = -1; // -1: operator new does not fail
thread_local long failedNews = 0;

/** Counts the allocation; true when it is the one to fail. */
bool countAndFail (std::size_t size) noexcept
{
    // Every call is counted, armed or not. Because of short-circuiting, largeToSkip is only
    // decremented for allocations at least failingSize in size, so smaller ones never use up the
    // skip count. With failLarge(1000, 2), allocations under 1000 bytes pass freely, the first two
    // of 1000 or more count 2→1 and 1→0, and the third fails. The failure then disarms itself.
    ++threadAllocations;

    if (failingSize == 0 || size < failingSize || largeToSkip-- > 0)
        return false;

    failingSize = 0;
    failureHappened = true;
    return true;
}

/** True when this operator new is to throw, as FailingNew arranged. */
bool newFails() noexcept
{
    // -1 means off. A positive count lets that many calls through, one per call. Once the count
    // reaches 0, this call and every later one fail, and each failure is counted in failedNews.
    if (newsBeforeFailure < 0)
        return false;

    if (newsBeforeFailure > 0)
    {
        --newsBeforeFailure;
        return false;
    }

    ++failedNews;
    return true;
}

void* newOrThrow (std::size_t size)
{
    if (newFails())
        throw std::bad_alloc();

    // A zero-byte request asks for 1 byte, so operator new still returns a distinct non-null
    // pointer. The malloc reached here is the replacement below, so a failLarge failure also
    // surfaces as std::bad_alloc.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* alignedNewOrThrow (std::size_t size, std::align_val_t alignment)
{
    if (newFails())
        throw std::bad_alloc();

    // aligned_alloc needs the size to be a multiple of the alignment, so the size is rounded up;
    // for example, 100 bytes at alignment 64 becomes 128. The alignment is raised to at least the
    // size of a pointer.
    const auto align = std::max ((std::size_t) alignment, sizeof (void*));

    if (auto* p = std::aligned_alloc (align, (size + align - 1) / align * align))
        return p;

    throw std::bad_alloc();
}
} // namespace

namespace ProbeAllocator
{
long allocations()
{
    return threadAllocations;
}

void failLarge (std::size_t minimumBytes, long skipped)
{
    largeToSkip = skipped;
    failureHappened = false;
    failingSize = minimumBytes;
}

bool failed()
{
    // Disarms even when no failure came, so an unused arm cannot catch a later, unrelated
    // allocation.
    failingSize = 0;
    return failureHappened;
}

FailingNew::FailingNew (long succeedFirst)
{
#if defined(TARNELL_PROBE_UNDER_ASAN)
    __lsan_disable();
#endif
    // Resets the count so anyFailed reports only failures inside this object's lifetime.
    failedNews = 0;
    newsBeforeFailure = succeedFirst;
}

FailingNew::~FailingNew()
{
    // Turns operator new failures off again, since the thread-local would otherwise stay armed
    // after the scope ends.
    newsBeforeFailure = -1;
#if defined(TARNELL_PROBE_UNDER_ASAN)
    __lsan_enable();
#endif
}

bool FailingNew::anyFailed() const
{
    return failedNews > 0;
}
} // namespace ProbeAllocator

extern "C"
{
    void* malloc (std::size_t size) noexcept
    {
        // When countAndFail picks this call, null is returned without reaching the real allocator,
        // so nothing is allocated.
        return countAndFail (size) ? nullptr : TARNELL_REAL (malloc) (size);
    }

    void* calloc (std::size_t number, std::size_t size) noexcept
    {
        // The product number * size is what is counted and compared against the armed size.
        return countAndFail (number * size) ? nullptr : TARNELL_REAL (calloc) (number, size);
    }

    // A failed realloc would leave the caller's block alone; the callers that
    // grow blocks this way are not the ones under test.
    void* realloc (void* p, std::size_t size) noexcept
    {
        ++threadAllocations;
        return TARNELL_REAL (realloc) (p, size);
    }

    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        return countAndFail (size) ? nullptr : TARNELL_REAL (memalign) (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        // Routed through memalign so the call is counted once and can fail like the others;
        // posix_memalign below does the same.
        return memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
    {
        *result = memalign (alignment, size);
        // On failure the result is null and ENOMEM is returned, as posix_memalign reports errors.
        return *result != nullptr ? 0 : ENOMEM;
    }
}

// operator new on top of malloc, so that it is counted and can fail as well:
// AddressSanitizer's own would go to its allocator directly.
void* operator new (std::size_t size) { return newOrThrow (size); }
void* operator new[] (std::size_t size) { return newOrThrow (size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return alignedNewOrThrow (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return alignedNewOrThrow (size, alignment); }
// The nothrow forms skip newFails, so FailingNew never affects them. They still pass through the
// replaced malloc, which means failLarge can make them return null.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    const auto align = std::max ((std::size_t) alignment, sizeof (void*));
    return std::aligned_alloc (align, (size + align - 1) / align * align);
}
void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept
{
    return operator new (size, alignment, tag);
}
// Every new form here gets its memory from malloc or aligned_alloc, so every delete form releases
// it with free.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
