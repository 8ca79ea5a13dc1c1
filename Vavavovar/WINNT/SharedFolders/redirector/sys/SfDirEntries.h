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
 * Converts cEntries host entries (cbHost bytes) of class uClass into out, numbering them from
 * iFirstIndex; one entry only when fSingle. STATUS_BUFFER_OVERFLOW when an entry did not fit
 * (nothing of it written), STATUS_INVALID_NETWORK_RESPONSE for entries beyond the returned
 * bytes, STATUS_INVALID_PARAMETER for an unknown class or a name longer than its entry says.
 */
NTSTATUS SfConvertDirEntries(const uint8_t *pbHost, uint32_t cbHost, uint32_t cEntries, ULONG uClass, bool fSingle,
                             ULONG iFirstIndex, SfDirOutput out) noexcept;
