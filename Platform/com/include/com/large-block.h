// Memory for values and messages that may be large (a BSTR, a message being built, a frame
// being read): blocks of at least kcbLargeBlock bytes come from the system and go back to it,
// smaller ones from the heap. A heap may keep what a large answer took long after it was sent
// (the server's keeps tens of megabytes free per thread); of the large blocks the process keeps
// a few for the next ones (at most kcKeptLargeBlocks of them, kcbKeptLargeBlocks together, none
// for longer than kKeptLargeBlockIdle without use): a stream of large answers reuses their
// pages, where taking them from the system anew would cost a page fault and the zeroing of a
// page for every 4 KiB of each answer in each process it crosses.
#pragma once

#include <chrono>
#include <cstddef>
#include <new>

namespace com {

inline constexpr size_t kcbLargeBlock = 128 * 1024;
/** The large blocks kept for reuse: how many, how large one may be, how much all together. */
inline constexpr size_t kcKeptLargeBlocks = 4;
inline constexpr size_t kcbKeptLargeBlockMax = 2u << 20;
inline constexpr size_t kcbKeptLargeBlocks = 6u << 20;
/** A kept block that nobody took for this long goes back to the system at the next block's
 *  allocation or release. */
inline constexpr std::chrono::milliseconds kKeptLargeBlockIdle{1000};

/** A block of cb bytes; null when there is no memory. */
void *blockAlloc(size_t cb) noexcept;
/** Frees a block of blockAlloc, given the same size. */
void blockFree(void *pv, size_t cb) noexcept;

/** The allocator of containers whose storage may grow large. */
template <class T>
struct BlockAllocator
{
    using value_type = T;
    BlockAllocator() noexcept = default;
    template <class U>
    BlockAllocator(const BlockAllocator<U> &) noexcept
    {
    }
    T *allocate(size_t c)
    {
        if (c > static_cast<size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        void *pv = blockAlloc(c * sizeof(T));
        if (!pv)
            throw std::bad_alloc();
        return static_cast<T *>(pv);
    }
    void deallocate(T *p, size_t c) noexcept { blockFree(p, c * sizeof(T)); }
    template <class U>
    bool operator==(const BlockAllocator<U> &) const noexcept
    {
        return true;
    }
};

} // namespace com
