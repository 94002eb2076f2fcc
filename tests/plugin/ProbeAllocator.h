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

/** While it lives, every operator new on this thread after the first
    succeedFirst throws std::bad_alloc, as when memory runs out; malloc goes
    on working, since the framework's own containers write through a null one.
    What this thread allocates meanwhile is not reported as leaked: the
    framework's XML code holds new elements in plain pointers while it
    allocates more, and loses them when that throws. */
class FailingNew
{
public:
    explicit FailingNew (long succeedFirst);
    ~FailingNew();

    FailingNew (const FailingNew&) = delete;
    FailingNew& operator= (const FailingNew&) = delete;

    /** True once an operator new has thrown. */
    bool anyFailed() const;
};
} // namespace ProbeAllocator
