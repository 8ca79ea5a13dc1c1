// Control codes of the memory-object test driver ("\Device\QuilRtMemTest"). Every request is
// buffered; user addresses travel as numbers and are used in the caller's process.
#pragma once

#include <nt/io.h>

#include <cstdint>

struct RTMEMTESTDRVREQ
{
    uint64_t uUserAddr;
    uint64_t cb;
    uint32_t fProt;     ///< RTMEMPROT_* for the map request
    int32_t rc;         ///< out: the runtime's status
    uint64_t uResult;   ///< out: an address or a byte, per request
    uint64_t aPhys[4];  ///< out: page addresses of the lock request
};

/** Locks the caller's range, reports up to four page addresses, unlocks. */
inline constexpr ULONG RTMEMTESTDRV_IOCTL_LOCK = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x910, METHOD_BUFFERED, FILE_ANY_ACCESS);
/** Allocates one page object (once) and maps it into the caller with fProt; uResult: the address. */
inline constexpr ULONG RTMEMTESTDRV_IOCTL_MAP = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x911, METHOD_BUFFERED, FILE_ANY_ACCESS);
/** uResult: the byte at offset cb of the page object, read at its kernel address. */
inline constexpr ULONG RTMEMTESTDRV_IOCTL_PEEK = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x912, METHOD_BUFFERED, FILE_ANY_ACCESS);
/** Copies cb bytes (at most 64) from the caller's address; uResult: the first byte. */
inline constexpr ULONG RTMEMTESTDRV_IOCTL_COPY = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x913, METHOD_BUFFERED, FILE_ANY_ACCESS);
