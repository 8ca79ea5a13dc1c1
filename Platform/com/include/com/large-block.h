// Memory for values and messages that may be large (a BSTR, a message being built): blocks of
// at least kcbLargeBlock bytes come from the system and go back to it when freed, smaller ones
// from the heap. A heap may keep what a large answer took long after it was sent (the server's
// keeps tens of megabytes free per thread); a large block never outlives its value.
#pragma once

#include <cstddef>
#include <new>

namespace com {

inline constexpr size_t kcbLargeBlock = 128 * 1024;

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
