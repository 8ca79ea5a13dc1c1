// The frame descriptor that crosses between the trunk drivers and the internal network switch:
// one frame as a list of segments, in the 64-bit layout both sides are built with.
#pragma once

#include <cstddef>
#include <cstdint>

/** One piece of a frame. */
struct NETSGSEG
{
    uint64_t phys;                 ///< physical address, NETSGSEG_PHYS_UNKNOWN when not known
    void *pv;                      ///< the data
    uint32_t cb;                   ///< its length
    uint32_t uPadding;
};
static_assert(sizeof(NETSGSEG) == 24);

inline constexpr uint64_t NETSGSEG_PHYS_UNKNOWN = UINT64_MAX;

/** A frame: a fixed head, then cSegsAlloc segment slots of which segmentsUsed are filled. */
struct NETSGBUF
{
    void *ownerData;
    void *userData;
    void *userData2;
    uint64_t offloadContext;
    uint32_t frameLength;          ///< the sum of the used segments' lengths
    uint16_t users;
    uint16_t flags;
    uint16_t uPadding1;
    uint16_t cSegsAlloc;
    uint16_t segmentsUsed;
    uint16_t uPadding2;
    NETSGSEG segments[1];          ///< cSegsAlloc of them
};
static_assert(offsetof(NETSGBUF, frameLength) == 32);
static_assert(offsetof(NETSGBUF, users) == 36);
static_assert(offsetof(NETSGBUF, flags) == 38);
static_assert(offsetof(NETSGBUF, cSegsAlloc) == 42);
static_assert(offsetof(NETSGBUF, segmentsUsed) == 44);
static_assert(offsetof(NETSGBUF, segments) == 48);

/** The size of a descriptor with cSegs segment slots. */
constexpr size_t NetSgBufSize(unsigned cSegs) noexcept
{
    return offsetof(NETSGBUF, segments) + size_t(cSegs) * sizeof(NETSGSEG);
}
