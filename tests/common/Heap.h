#pragma once

// Leaves the heap dirty, so that tests can show that output never depends on
// what freed memory held.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace TestHeap
{
/** Takes and frees many blocks of typical sizes (16 bytes to 1 MiB, a few odd
    lengths of each), every byte set to pattern, for the next allocations to
    pick up. */
inline void dirty (unsigned char pattern)
{
    std::vector<void*> blocks;
    for (std::size_t size = 16; size <= (std::size_t) 1 << 20; size *= 2)
        for (const std::size_t extra : { 0, 8, 24, 72 })
            for (int copy = 0; copy < 4; ++copy)
            {
                auto* block = std::malloc (size + extra);
                if (block == nullptr)
                    continue;

                std::memset (block, pattern, size + extra);
                blocks.push_back (block);
            }

    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        std::free (*it);
}
} // namespace TestHeap
