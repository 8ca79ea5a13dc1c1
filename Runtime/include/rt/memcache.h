// Object caches: fixed-size objects with an alignment, an optional limit on their number and an
// optional constructor and destructor. An object is constructed the first time it is handed
// out, on zeroed memory; a freed object keeps its contents and comes back without a second
// construction. The destructor runs at destruction for every object that was constructed.
// Threads allocate from and free to stores of their own, so they rarely share a lock.
#pragma once

#include <rt/types.h>

struct RTMEMCACHEINT;
using RTMEMCACHE = RTMEMCACHEINT *;
using PRTMEMCACHE = RTMEMCACHE *;
inline RTMEMCACHE const NIL_RTMEMCACHE = nullptr;

/** Builds an object on zeroed memory; a failure status is handed to the allocating caller. */
using PFNMEMCACHECTOR = int (*)(RTMEMCACHE hMemCache, void *pvObj, void *pvUser);
/** Takes an object apart when the cache is destroyed. */
using PFNMEMCACHEDTOR = void (*)(RTMEMCACHE hMemCache, void *pvObj, void *pvUser);

/**
 * cbAlignment 0 means the default (a power of two up to 16 that suits the size); otherwise a
 * power of two up to 4096. cMaxObjects UINT32_MAX means no limit. fFlags must be 0.
 * @returns VINF_SUCCESS, VERR_INVALID_POINTER, VERR_INVALID_PARAMETER or VERR_NO_MEMORY.
 */
int RTMemCacheCreate(PRTMEMCACHE phMemCache, size_t cbObject, size_t cbAlignment, uint32_t cMaxObjects,
                     PFNMEMCACHECTOR pfnCtor, PFNMEMCACHEDTOR pfnDtor, void *pvUser, uint32_t fFlags) noexcept;
/**
 * Every constructed object goes to the destructor and all memory is freed; no object may be in
 * use. The nil handle is accepted.
 */
int RTMemCacheDestroy(RTMEMCACHE hMemCache) noexcept;
/**
 * @returns VINF_SUCCESS with the object in *ppvObj; VERR_MEM_CACHE_MAX_SIZE when the limit of
 *          objects is in use; VERR_NO_MEMORY; or the constructor's failure, with *ppvObj untouched.
 */
int RTMemCacheAllocEx(RTMEMCACHE hMemCache, void **ppvObj) noexcept;
/** The object, or null when none can be had. */
void *RTMemCacheAlloc(RTMEMCACHE hMemCache) noexcept;
/** Returns an object to the cache; null is accepted. */
void RTMemCacheFree(RTMEMCACHE hMemCache, void *pvObj) noexcept;
