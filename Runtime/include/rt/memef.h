// The fenced allocator: every block sits on pages of its own and ends exactly where an
// inaccessible page begins, so that an access one byte past its end faults at once.
#pragma once

#include <rt/mem.h>

/**
 * cb bytes (at least one) ending right at the fence page; the memory is not initialised.
 * Null when out of memory.
 */
void *RTMemEfAllocNP(size_t cb, const char *pszTag = RTMEM_TAG_HERE) noexcept;
/** Unmaps a block of RTMemEfAllocNP; null is accepted. */
void RTMemEfFree(void *pv, const char *pszTag = RTMEM_TAG_HERE) noexcept;
