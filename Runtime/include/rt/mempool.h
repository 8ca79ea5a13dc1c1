// Reference-counted memory pools.
//
// Each entry carries a reference count that starts at 1; the last release frees it. Named
// pools keep their entries in a list so that destroying the pool frees whatever is left;
// the default pool only counts its entries.
#pragma once

#include <rt/types.h>

/** Selects the process's default pool (all ones but the lowest bit). */
inline RTMEMPOOL const RTMEMPOOL_DEFAULT = reinterpret_cast<RTMEMPOOL>(~uintptr_t(1));

int RTMemPoolCreate(RTMEMPOOL *phMemPool, const char *pszName) noexcept;
int RTMemPoolDestroy(RTMEMPOOL hMemPool) noexcept;

void *RTMemPoolAlloc(RTMEMPOOL hMemPool, size_t cb) noexcept;
void *RTMemPoolAllocZ(RTMEMPOOL hMemPool, size_t cb) noexcept;
void *RTMemPoolDup(RTMEMPOOL hMemPool, const void *pvSrc, size_t cb) noexcept;
void *RTMemPoolDupEx(RTMEMPOOL hMemPool, const void *pvSrc, size_t cbSrc, size_t cbExtra) noexcept;
void *RTMemPoolRealloc(RTMEMPOOL hMemPool, void *pvOld, size_t cbNew) noexcept;

// These answer UINT32_MAX for a pointer that fails the plausibility test and for memory that
// is not an entry of a live pool. The check reads the would-be entry header just before the
// block, so for memory that is not a pool entry the promise holds only where that header is
// live, readable memory (a buffer the pointer lies well inside); a pointer near the start of
// a mapping, or into freed memory, can fault.
uint32_t RTMemPoolRetain(void *pv) noexcept;
uint32_t RTMemPoolRelease(RTMEMPOOL hMemPool, void *pv) noexcept;
uint32_t RTMemPoolRefCount(void *pv) noexcept;
/** The same as RTMemPoolRelease. */
uint32_t RTMemPoolFree(RTMEMPOOL hMemPool, void *pv) noexcept;
