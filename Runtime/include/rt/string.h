// Heap strings and bounded copies.
//
// A heap string is a zero-terminated UTF-8 string in a block of the runtime heap, released
// only with RTStrFree. Buffers written by these functions are always terminated unless
// their size is 0.
#pragma once

#include <rt/mem.h>

/** A block of cb bytes (1 when cb is 0) whose first byte is 0, or null. */
char *RTStrAllocTag(size_t cb, const char *pszTag) noexcept;
inline char *RTStrAlloc(size_t cb, const char *pszTag = RTMEM_TAG_HERE) noexcept { return RTStrAllocTag(cb, pszTag); }
/** Releases a heap string; null is ignored. */
void RTStrFree(char *psz) noexcept;

/**
 * Copies the source with its terminator: VINF_SUCCESS when it fits, otherwise copies
 * cbDst - 1 bytes, terminates and returns VERR_BUFFER_OVERFLOW (cbDst 0 writes nothing).
 */
int RTStrCopy(char *pszDst, size_t cbDst, const char *pszSrc) noexcept;
