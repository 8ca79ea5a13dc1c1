// The guest-property cache.
#include <QuilService/QuilServicePropCache.h>

#include <QuilGuestR3Lib/QuglR3GuestProp.h>

#include <rt/err.h>
#include <rt/format.h>
#include <rt/mem.h>
#include <rt/string.h>

#include <cstring>

namespace {

bool listEmpty(const QuilServicePropCache *pCache)
{
    return pCache->ListEntries.pNext == &pCache->ListEntries;
}

void freeEntry(QuilServicePropCacheEntry *pEntry)
{
    RTStrFree(pEntry->pszName);
    RTStrFree(pEntry->pszValue);
    RTStrFree(pEntry->pszValueReset);
    RTMemFree(pEntry);
}

/** Replaces an owned string with a copy (or none); false when the copy fails. */
bool replaceString(char **ppsz, const char *pszNew)
{
    char *pszCopy = nullptr;
    if (pszNew && !(pszCopy = RTStrDup(pszNew)))
        return false;
    RTStrFree(*ppsz);
    *ppsz = pszCopy;
    return true;
}

int updateLocked(QuilServicePropCache *pCache, QuilServicePropCacheEntry *pEntry, const char *pszValue)
{
    if (pszValue)
    {
        if (!(pEntry->fFlags & PROPCACHE_ALWAYS_UPDATE) && pEntry->pszValue && !std::strcmp(pEntry->pszValue, pszValue))
            return VINF_NO_CHANGE;
        int const rc = QuilServicePropCacheWritePropF(pCache->uClientID, pEntry->pszName, pEntry->fFlags, pszValue);
        // Cached whatever the write's outcome: the same value is not retried every cycle.
        if (!replaceString(&pEntry->pszValue, pszValue))
            return VERR_NO_MEMORY;
        return rc;
    }
    if (!pEntry->pszValue)
        return VINF_NO_CHANGE;
    RTStrFree(pEntry->pszValue);
    pEntry->pszValue = nullptr;
    return QuilServicePropCacheWritePropF(pCache->uClientID, pEntry->pszName, 0, nullptr);
}

int updateV(QuilServicePropCache *pCache, const char *pszName, const char *pszValueFormat, va_list va)
{
    char *pszValue = nullptr;
    if (pszValueFormat && RTStrAPrintfV(&pszValue, pszValueFormat, va) < 0)
        return VERR_NO_STR_MEMORY;
    QuilServicePropCacheEntry *pEntry = QuilServicePropCacheFind(pCache, pszName);
    int rc = RTCritSectEnter(&pCache->CritSect);
    if (RT_FAILURE(rc))
    {
        RTStrFree(pszValue);
        return rc;
    }
    if (!pEntry)
        pEntry = QuilServicePropCacheInsertEntry(pCache, pszName);
    rc = pEntry ? updateLocked(pCache, pEntry, pszValue) : VERR_NO_MEMORY;
    RTCritSectLeave(&pCache->CritSect);
    RTStrFree(pszValue);
    return rc;
}

} // namespace

int QuilServicePropCacheCreate(QuilServicePropCache *pCache, uint32_t uClientID)
{
    pCache->uClientID = uClientID;
    pCache->ListEntries.pNext = pCache->ListEntries.pPrev = &pCache->ListEntries;
    return RTCritSectInit(&pCache->CritSect);
}

QuilServicePropCacheEntry *QuilServicePropCacheFind(QuilServicePropCache *pCache, const char *pszName)
{
    if (RT_FAILURE(RTCritSectEnter(&pCache->CritSect)))
        return nullptr;
    QuilServicePropCacheEntry *pFound = nullptr;
    for (QuilServicePropCacheEntry *p = pCache->ListEntries.pNext; p != &pCache->ListEntries; p = p->pNext)
        if (!std::strcmp(p->pszName, pszName))
        {
            pFound = p;
            break;
        }
    RTCritSectLeave(&pCache->CritSect);
    return pFound;
}

QuilServicePropCacheEntry *QuilServicePropCacheInsertEntry(QuilServicePropCache *pCache, const char *pszName)
{
    auto *pEntry = static_cast<QuilServicePropCacheEntry *>(RTMemAllocZ(sizeof(QuilServicePropCacheEntry)));
    if (!pEntry)
        return nullptr;
    pEntry->pszName = RTStrDup(pszName);
    if (!pEntry->pszName || RT_FAILURE(RTCritSectEnter(&pCache->CritSect)))
    {
        freeEntry(pEntry);
        return nullptr;
    }
    pEntry->pPrev = pCache->ListEntries.pPrev;
    pEntry->pNext = &pCache->ListEntries;
    pCache->ListEntries.pPrev->pNext = pEntry;
    pCache->ListEntries.pPrev = pEntry;
    RTCritSectLeave(&pCache->CritSect);
    return pEntry;
}

int QuilServicePropCacheUpdateEntry(QuilServicePropCache *pCache, const char *pszName, uint32_t fFlags,
                                    const char *pszValueReset)
{
    QuilServicePropCacheEntry *pEntry = QuilServicePropCacheFind(pCache, pszName);
    if (!pEntry && !(pEntry = QuilServicePropCacheInsertEntry(pCache, pszName)))
        return VERR_NO_MEMORY;
    int rc = RTCritSectEnter(&pCache->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    pEntry->fFlags = fFlags;
    if (pszValueReset && !replaceString(&pEntry->pszValueReset, pszValueReset))
    {
        RTCritSectLeave(&pCache->CritSect);
        return VERR_NO_MEMORY;
    }
    return RTCritSectLeave(&pCache->CritSect);
}

int QuilServicePropCacheUpdate(QuilServicePropCache *pCache, const char *pszName, const char *pszValueFormat, ...)
{
    va_list va;
    va_start(va, pszValueFormat);
    int const rc = updateV(pCache, pszName, pszValueFormat, va);
    va_end(va);
    return rc;
}

int QuilServicePropCacheUpdateByPath(QuilServicePropCache *pCache, const char *pszValue, const char *pszPathFormat, ...)
{
    if (RT_FAILURE(RTCritSectEnter(&pCache->CritSect)))
        return VERR_NOT_FOUND;
    va_list va;
    va_start(va, pszPathFormat);
    char *pszPrefix = nullptr;
    int const cch = RTStrAPrintfV(&pszPrefix, pszPathFormat, va);
    va_end(va);
    if (cch < 0)
    {
        RTCritSectLeave(&pCache->CritSect);
        return VERR_NO_STR_MEMORY;
    }
    int rc = VERR_NOT_FOUND;
    size_t const cchPrefix = std::strlen(pszPrefix);
    for (QuilServicePropCacheEntry *p = pCache->ListEntries.pNext; p != &pCache->ListEntries; p = p->pNext)
    {
        if (std::strncmp(p->pszName, pszPrefix, cchPrefix) != 0)
            continue;
        rc = updateLocked(pCache, p, pszValue);
        if (RT_FAILURE(rc))
            break;
    }
    RTStrFree(pszPrefix);
    RTCritSectLeave(&pCache->CritSect);
    return rc;
}

int QuilServicePropCacheFlush(QuilServicePropCache *pCache)
{
    if (RT_FAILURE(RTCritSectEnter(&pCache->CritSect)))
        return VINF_SUCCESS;
    int rc = VINF_SUCCESS;
    for (QuilServicePropCacheEntry *p = pCache->ListEntries.pNext; p != &pCache->ListEntries; p = p->pNext)
    {
        rc = QuilServicePropCacheWritePropF(pCache->uClientID, p->pszName, p->fFlags, p->pszValue);
        if (RT_FAILURE(rc))
            break;
    }
    RTCritSectLeave(&pCache->CritSect);
    return rc;
}

int QuilServicePropCacheDestroy(QuilServicePropCache *pCache)
{
    if (RT_SUCCESS(RTCritSectEnter(&pCache->CritSect)))
    {
        while (!listEmpty(pCache))
        {
            QuilServicePropCacheEntry *p = pCache->ListEntries.pNext;
            p->pPrev->pNext = p->pNext;
            p->pNext->pPrev = p->pPrev;
            if (p->fFlags & PROPCACHE_RESET_ON_EXIT)
                QuilServicePropCacheWritePropF(pCache->uClientID, p->pszName, p->fFlags, p->pszValueReset);
            freeEntry(p);
        }
        RTCritSectLeave(&pCache->CritSect);
    }
    return RTCritSectDelete(&pCache->CritSect);
}

int QuilServicePropCacheWritePropF(uint32_t uClientID, const char *pszName, uint32_t fFlags, const char *pszValue)
{
    if (!pszValue)
        return QuglR3GuestPropWriteValue(uClientID, pszName, nullptr);
    if (fFlags & PROPCACHE_TRANSIENT)
    {
        int const rc = QuglR3GuestPropWrite(uClientID, pszName, pszValue, "TRANSRESET");
        if (rc != VERR_PARSE_ERROR)
            return rc;
        return QuglR3GuestPropWrite(uClientID, pszName, pszValue, "TRANSIENT");
    }
    // The value is sent as it stands: a percent sign in it is no format.
    return QuglR3GuestPropWriteValueF(uClientID, pszName, "%s", pszValue);
}
