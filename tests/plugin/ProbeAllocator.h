#pragma once

// The factory probe's view of the heap, which the library it loads shares:
// the probe replaces malloc, its relatives and operator new, which the
// library reaches through the dynamic linker, on top of the C library's
// allocator or AddressSanitizer's. It counts the allocations of the calling
// thread and makes one fail on request.

#include <cstddef>

namespace ProbeAllocator
{
/** Allocations made on this thread so far. */
long allocations();

/** Makes the allocation of at least minimumBytes that comes after `skipped`
    more such allocations on this thread return nothing, once. */
void failLarge (std::size_t minimumBytes, long skipped);

/** Ends a failLarge that has not happened; true when it did happen. */
bool failed();
} // namespace ProbeAllocator
