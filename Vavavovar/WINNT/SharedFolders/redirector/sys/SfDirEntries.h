// Host directory entries as the NT records of a directory query's class.
#pragma once

#include <nt/types.h>

#include <cstdint>

/** Where a conversion writes: the caller's buffer and what remains of it (reduced per entry). */
struct SfDirOutput
{
    uint8_t *pb;
    LONG *pcbRemaining;
};

/**
 * Host entries not yet handed out: cEntries of them from byte off of the cb bytes the host
 * returned at pb, the first to be numbered iIndex.
 */
struct SfDirBatch
{
    const uint8_t *pb;
    uint32_t cb;
    uint32_t off;
    uint32_t cEntries;
    ULONG iIndex;
};

/**
 * Converts the batch's entries into out as records of class uClass; one entry only when fSingle.
 * The batch moves past every entry written, so what did not fit is still in it for the next
 * query. STATUS_BUFFER_OVERFLOW when an entry did not fit (nothing of it written),
 * STATUS_INVALID_NETWORK_RESPONSE for entries beyond the returned bytes,
 * STATUS_INVALID_PARAMETER for an unknown class or a name longer than its entry says.
 */
NTSTATUS SfConvertDirEntries(SfDirBatch *pBatch, ULONG uClass, bool fSingle, SfDirOutput out) noexcept;
