// The guest-property cache: the last value written for each property, so that unchanged values
// are not sent again; host flag words for temporary properties; a rewrite of everything; and
// reset or deletion of chosen properties when the cache is destroyed.
#pragma once

#include <rt/critsect.h>

#include <cstdarg>
#include <cstdint>

/** Entry flags. */
inline constexpr uint32_t PROPCACHE_RESET_ON_EXIT = 2;  ///< write the reset value (or delete) on destruction
inline constexpr uint32_t PROPCACHE_ALWAYS_UPDATE = 4;  ///< write even when the value is unchanged
inline constexpr uint32_t PROPCACHE_TRANSIENT = 8;      ///< flag word "TRANSRESET", else "TRANSIENT"

struct QuilServicePropCacheEntry
{
    QuilServicePropCacheEntry *pNext;
    QuilServicePropCacheEntry *pPrev;
    char *pszName;
    char *pszValue;
    char *pszValueReset;
    uint32_t fFlags;
};

struct QuilServicePropCache
{
    uint32_t uClientID;
    /** The entries in insertion order (a ring through this head). */
    QuilServicePropCacheEntry ListEntries;
    RTCRITSECTION CritSect;
};

int QuilServicePropCacheCreate(QuilServicePropCache *pCache, uint32_t uClientID);
QuilServicePropCacheEntry *QuilServicePropCacheFind(QuilServicePropCache *pCache, const char *pszName);
QuilServicePropCacheEntry *QuilServicePropCacheInsertEntry(QuilServicePropCache *pCache, const char *pszName);
int QuilServicePropCacheUpdateEntry(QuilServicePropCache *pCache, const char *pszName, uint32_t fFlags,
                                    const char *pszValueReset);
/** VINF_NO_CHANGE when nothing had to be sent; a null format deletes. */
int QuilServicePropCacheUpdate(QuilServicePropCache *pCache, const char *pszName, const char *pszValueFormat, ...);
int QuilServicePropCacheUpdateByPath(QuilServicePropCache *pCache, const char *pszValue, const char *pszPathFormat,
                                     ...);
int QuilServicePropCacheFlush(QuilServicePropCache *pCache);
int QuilServicePropCacheDestroy(QuilServicePropCache *pCache);
int QuilServicePropCacheWritePropF(uint32_t uClientID, const char *pszName, uint32_t fFlags, const char *pszValue);
