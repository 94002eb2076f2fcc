#pragma once

// Counts every allocation the program makes, so that an audio path can be
// shown to make none. operator new is replaced everywhere; malloc and its
// relatives only with glibc and without AddressSanitizer, which replaces them
// itself (TARNELL_COUNT_MALLOC says which).
//
// The replacements are definitions: include this header from one source file
// of a test program only. They are declared noexcept, as the C library declares
// them, so that its headers may come before or after.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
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

    void* malloc (std::size_t size) noexcept
    {
        allocationCount.fetch_add (1, std::memory_order_relaxed);
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        allocationCount.fetch_add (1, std::memory_order_relaxed);
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size) noexcept
    {
        allocationCount.fetch_add (1, std::memory_order_relaxed);
        return __libc_realloc (p, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
    {
        allocationCount.fetch_add (1, std::memory_order_relaxed);
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : ENOMEM;
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        allocationCount.fetch_add (1, std::memory_order_relaxed);
        return __libc_memalign (alignment, size);
    }
}
#endif
