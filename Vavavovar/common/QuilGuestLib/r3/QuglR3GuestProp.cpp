// The guest-property client of "QuilGuestPropSvc": reading, writing, deleting, enumerating and
// waiting. Every reply is checked against the buffer it came in: a string the host left
// unterminated is an error, never a read past the end.
#include "QuglR3Internal.h"

#include <QuilGuestR3Lib/QuglR3GuestProp.h>
#include <QuilGuestR3Lib/QuglR3HGCM.h>

#include <rt/err.h>
#include <rt/format.h>
#include <rt/mem.h>
#include <rt/string.h>
#include <rt/strtonum.h>

#include <cstring>

namespace {

// The service's guest functions.
constexpr uint32_t kGpFnRead = 1;
constexpr uint32_t kGpFnWrite = 3;
constexpr uint32_t kGpFnDelete = 4;
constexpr uint32_t kGpFnEnum = 5;
constexpr uint32_t kGpFnWait = 6;

/** The end of the zero-terminated string at pch inside [pch, pchEnd), or null. */
const char *gpStrEnd(const char *pch, const char *pchEnd) noexcept
{
    if (pch >= pchEnd)
        return nullptr;
    return static_cast<const char *>(std::memchr(pch, 0, static_cast<size_t>(pchEnd - pch)));
}

/** The needed-size step of a read or a wait: on an overflow or when the caller asks, the size
 *  parameter must have kept its type; returns the status to go on with. */
int gpTakeNeededSize(const HGCMFunctionParameter &parm, int rc, uint32_t *pcbActual) noexcept
{
    if (rc != VERR_BUFFER_OVERFLOW && !pcbActual)
        return rc;
    uint32_t cbActual = 0;
    if (RT_FAILURE(QuglHGCMParmUInt32Get(&parm, &cbActual)))
        return RT_FAILURE(rc) ? rc : VERR_INVALID_PARAMETER;
    if (pcbActual)
        *pcbActual = cbActual;
    return rc;
}

/**
 * Splits a reply of consecutive zero-terminated strings: the first cRequired must end inside
 * the buffer, a later one only when its out-pointer is given. Outs are set only on success.
 */
int gpSplitReply(char *pchBuf, uint32_t cbBuf, char **const *papszOut, unsigned cStrings, unsigned cRequired) noexcept
{
    char *apsz[3] = {};
    char *pch = pchBuf;
    for (unsigned i = 0; i < cStrings; i++)
    {
        if (i >= cRequired && !papszOut[i])
            break;
        const char *pchEnd = gpStrEnd(pch, pchBuf + cbBuf);
        if (!pchEnd)
            return VERR_TOO_MUCH_DATA;
        apsz[i] = pch;
        pch += pchEnd - pch + 1;
    }
    for (unsigned i = 0; i < cStrings; i++)
        if (papszOut[i])
            *papszOut[i] = apsz[i];
    return VINF_SUCCESS;
}

/** Function 1 into the caller's buffer: name, buffer, timestamp, needed size. */
struct GpReadCall : QuglR3CallRecord<4>
{
    GpReadCall(uint32_t idClient, const char *pszName, void *pvBuf, uint32_t cbBuf) noexcept
        : QuglR3CallRecord<4>(idClient, kGpFnRead)
    {
        QuglHGCMParmPtrSetString(&a[0], pszName);
        QuglHGCMParmPtrSet(&a[1], pvBuf, cbBuf);
        QuglHGCMParmUInt64Set(&a[2], 0);
        QuglHGCMParmUInt32Set(&a[3], 0);
    }
};

} // namespace

int QuglR3GuestPropConnect(uint32_t *pidClient) noexcept
{
    return quglR3HGCMConnect("QuilGuestPropSvc", pidClient);
}

int QuglR3GuestPropWrite(uint32_t idClient, const char *pszName, const char *pszValue, const char *pszFlags) noexcept
{
    if (!pszValue)
    {
        QuglR3CallRecord<1> call(idClient, kGpFnDelete);
        QuglHGCMParmPtrSetString(&call.a[0], pszName);
        return call.Call();
    }
    QuglR3CallRecord<3> call(idClient, kGpFnWrite, pszFlags ? 3 : 2);
    QuglHGCMParmPtrSetString(&call.a[0], pszName);
    QuglHGCMParmPtrSetString(&call.a[1], pszValue);
    if (pszFlags)
        QuglHGCMParmPtrSetString(&call.a[2], pszFlags);
    return call.Call();
}

int QuglR3GuestPropWriteValue(uint32_t idClient, const char *pszName, const char *pszValue) noexcept
{
    return QuglR3GuestPropWrite(idClient, pszName, pszValue, nullptr);
}

int QuglR3GuestPropWriteValueV(uint32_t idClient, const char *pszName, const char *pszFormat, va_list va) noexcept
{
    char *pszValue = nullptr;
    if (RTStrAPrintfV(&pszValue, pszFormat, va) < 0 || !pszValue)
        return VERR_NO_STR_MEMORY;
    int rc = QuglR3GuestPropWriteValue(idClient, pszName, pszValue);
    RTStrFree(pszValue);
    return rc;
}

int QuglR3GuestPropWriteValueF(uint32_t idClient, const char *pszName, const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    int rc = QuglR3GuestPropWriteValueV(idClient, pszName, pszFormat, va);
    va_end(va);
    return rc;
}

int QuglR3GuestPropRead(uint32_t idClient, const char *pszName, void *pvBuf, uint32_t cbBuf, char **ppszValue,
                        uint64_t *pu64Timestamp, char **ppszFlags, uint32_t *pcbBufActual) noexcept
{
    GpReadCall call(idClient, pszName, pvBuf, cbBuf);
    int rc = gpTakeNeededSize(call.a[3], call.Call(), pcbBufActual);
    if (RT_FAILURE(rc))
        return rc;
    if (ppszValue || ppszFlags)
    {
        char **const appszOut[] = {ppszValue, ppszFlags};
        rc = gpSplitReply(static_cast<char *>(pvBuf), cbBuf, appszOut, 2, 1);
        if (RT_FAILURE(rc))
            return rc;
    }
    if (pu64Timestamp)
    {
        rc = QuglHGCMParmUInt64Get(&call.a[2], pu64Timestamp);
        if (RT_FAILURE(rc))
            return rc;
    }
    return VINF_SUCCESS;
}

int QuglR3GuestPropReadValue(uint32_t idClient, const char *pszName, char *pszValue, uint32_t cchValue,
                             uint32_t *pcchValueActual) noexcept
{
    GpReadCall call(idClient, pszName, pszValue, cchValue);
    int rc = call.Call();
    if (RT_SUCCESS(rc) && !gpStrEnd(pszValue, pszValue + cchValue))
        rc = VERR_TOO_MUCH_DATA;
    uint32_t cbActual = 0;
    bool const fSizeKept = RT_SUCCESS(QuglHGCMParmUInt32Get(&call.a[3], &cbActual));
    if (pcchValueActual)
        *pcchValueActual = fSizeKept ? cbActual : 0;
    if (RT_SUCCESS(rc) && !fSizeKept)
        rc = VERR_INVALID_PARAMETER;
    return rc;
}

int QuglR3GuestPropReadValueAlloc(uint32_t idClient, const char *pszName, char **ppszValue) noexcept
{
    *ppszValue = nullptr;
    uint32_t cbBuf = 128;
    char *pszBuf = nullptr;
    int rc = VERR_BUFFER_OVERFLOW;
    for (unsigned iTry = 0; iTry < 10 && rc == VERR_BUFFER_OVERFLOW; iTry++)
    {
        cbBuf += 1024;
        auto *pszNew = static_cast<char *>(RTMemRealloc(pszBuf, cbBuf));
        if (!pszNew)
        {
            rc = VERR_NO_MEMORY;
            break;
        }
        pszBuf = pszNew;
        GpReadCall call(idClient, pszName, pszBuf, cbBuf);
        rc = call.Call();
        uint32_t cbActual = 0;
        if (RT_SUCCESS(QuglHGCMParmUInt32Get(&call.a[3], &cbActual)))
        {
            if (RT_FAILURE(rc))
                cbBuf = cbActual;
            else if (!gpStrEnd(pszBuf, pszBuf + cbBuf))
                rc = VERR_TOO_MUCH_DATA;
        }
        else if (RT_SUCCESS(rc))
            rc = VERR_INVALID_PARAMETER;
    }
    if (RT_FAILURE(rc))
    {
        RTMemFree(pszBuf);
        return rc == VERR_BUFFER_OVERFLOW ? VERR_TOO_MUCH_DATA : rc;
    }
    *ppszValue = pszBuf;
    return rc;
}

void QuglR3GuestPropReadValueFree(char *pszValue) noexcept
{
    RTMemFree(pszValue);
}

int QuglR3GuestPropEnumRaw(uint32_t idClient, const char *pszzPatterns, char *pcBuf, uint32_t cbBuf,
                           uint32_t *pcbBufActual) noexcept
{
    // The block's size: its patterns up to and including the empty one that ends it.
    size_t cbPatterns = 0;
    while (pszzPatterns[cbPatterns])
        cbPatterns += std::strlen(&pszzPatterns[cbPatterns]) + 1;
    cbPatterns++;
    QuglR3CallRecord<3> call(idClient, kGpFnEnum);
    QuglHGCMParmPtrSet(&call.a[0], const_cast<char *>(pszzPatterns), static_cast<uint32_t>(cbPatterns));
    QuglHGCMParmPtrSet(&call.a[1], pcBuf, cbBuf);
    QuglHGCMParmUInt32Set(&call.a[2], 0);
    int rc = call.Call();
    if (pcbBufActual && (RT_SUCCESS(rc) || rc == VERR_BUFFER_OVERFLOW))
    {
        int rc2 = QuglHGCMParmUInt32Get(&call.a[2], pcbBufActual);
        if (RT_FAILURE(rc2))
            return rc2;
    }
    return rc;
}

/** An enumeration's reply and where the walk through it stands. */
struct QuglGuestPropEnumHandle
{
    char *pchBuf;
    const char *pchEnd;
    const char *pchNext;
};

int QuglR3GuestPropEnum(uint32_t idClient, const char *const *papszPatterns, uint32_t cPatterns,
                        QuglGuestPropEnumHandle **ppHandle, const char **ppszName, const char **ppszValue,
                        uint64_t *pu64Timestamp, const char **ppszFlags) noexcept
{
    auto *pHandle = static_cast<QuglGuestPropEnumHandle *>(RTMemAllocZ(sizeof(QuglGuestPropEnumHandle)));
    if (!pHandle)
        return VERR_NO_MEMORY;

    size_t cbPatterns = 1;
    for (uint32_t i = 0; i < cPatterns; i++)
        cbPatterns += std::strlen(papszPatterns[i]) + 1;
    auto *pszzPatterns = static_cast<char *>(RTMemAlloc(cbPatterns));
    if (!pszzPatterns)
    {
        RTMemFree(pHandle);
        return VERR_NO_MEMORY;
    }
    size_t off = 0;
    for (uint32_t i = 0; i < cPatterns; i++)
    {
        size_t const cb = std::strlen(papszPatterns[i]) + 1;
        std::memcpy(&pszzPatterns[off], papszPatterns[i], cb);
        off += cb;
    }
    pszzPatterns[off] = '\0';

    uint32_t cbBuf = 4096;
    char *pchBuf = nullptr;
    int rc = VERR_BUFFER_OVERFLOW;
    for (unsigned iTry = 0; iTry < 10; iTry++)
    {
        auto *pchNew = static_cast<char *>(RTMemRealloc(pchBuf, cbBuf));
        if (!pchNew)
        {
            rc = VERR_NO_MEMORY;
            break;
        }
        pchBuf = pchNew;
        uint32_t cbActual = 0;
        rc = QuglR3GuestPropEnumRaw(idClient, pszzPatterns, pchBuf, cbBuf, &cbActual);
        if (RT_FAILURE(rc) && rc != VERR_BUFFER_OVERFLOW)
            break;
        // A reported size beyond the buffer would let the walk run past it.
        if (rc == VERR_BUFFER_OVERFLOW)
        {
            cbBuf = cbActual + 4096;
            rc = iTry == 9 ? VERR_TOO_MUCH_DATA : rc;
            continue;
        }
        if (cbActual > cbBuf)
            rc = VERR_PARSE_ERROR;
        else
            cbBuf = cbActual;
        break;
    }
    RTMemFree(pszzPatterns);

    if (RT_SUCCESS(rc))
    {
        pHandle->pchBuf = pchBuf;
        pHandle->pchEnd = pchBuf + cbBuf;
        pHandle->pchNext = pchBuf;
        const char *pszName = nullptr;
        rc = QuglR3GuestPropEnumNext(pHandle, &pszName, ppszValue, pu64Timestamp, ppszFlags);
        if (RT_SUCCESS(rc) && !pszName)
            rc = VERR_NOT_FOUND;
        if (RT_SUCCESS(rc))
        {
            if (ppszName)
                *ppszName = pszName;
            *ppHandle = pHandle;
            return rc;
        }
    }
    RTMemFree(pchBuf);
    RTMemFree(pHandle);
    return rc;
}

int QuglR3GuestPropEnumNext(QuglGuestPropEnumHandle *pHandle, const char **ppszName, const char **ppszValue,
                            uint64_t *pu64Timestamp, const char **ppszFlags) noexcept
{
    const char *const pszName = pHandle->pchNext;
    const char *const pchNameEnd = gpStrEnd(pszName, pHandle->pchEnd);
    if (!pchNameEnd)
        return VERR_PARSE_ERROR;
    const char *const pszValue = pchNameEnd + 1;
    const char *const pchValueEnd = gpStrEnd(pszValue, pHandle->pchEnd);
    if (!pchValueEnd)
        return VERR_PARSE_ERROR;
    const char *const pszTimestamp = pchValueEnd + 1;
    const char *const pchTimestampEnd = gpStrEnd(pszTimestamp, pHandle->pchEnd);
    if (!pchTimestampEnd)
        return VERR_PARSE_ERROR;
    const char *const pszFlags = pchTimestampEnd + 1;

    uint64_t u64Timestamp = 0;
    if (*pszName)
    {
        const char *const pchFlagsEnd = gpStrEnd(pszFlags, pHandle->pchEnd);
        if (!pchFlagsEnd)
            return VERR_PARSE_ERROR;
        if (RTStrToUInt64Full(pszTimestamp, 10, &u64Timestamp) != VINF_SUCCESS)
            return VERR_PARSE_ERROR;
        pHandle->pchNext = pchFlagsEnd + 1;
    }
    else
    {
        // The closing record: four empty strings.
        if (*pszValue || *pszTimestamp || pszFlags >= pHandle->pchEnd || *pszFlags)
            return VERR_PARSE_ERROR;
    }
    if (ppszName)
        *ppszName = *pszName ? pszName : nullptr;
    if (ppszValue)
        *ppszValue = *pszName && *pszValue ? pszValue : nullptr;
    if (pu64Timestamp)
        *pu64Timestamp = u64Timestamp;
    if (ppszFlags)
        *ppszFlags = *pszName && *pszFlags ? pszFlags : nullptr;
    return VINF_SUCCESS;
}

void QuglR3GuestPropEnumFree(QuglGuestPropEnumHandle *pHandle) noexcept
{
    if (!pHandle)
        return;
    RTMemFree(pHandle->pchBuf);
    RTMemFree(pHandle);
}

int QuglR3GuestPropDelSet(uint32_t idClient, const char *const *papszPatterns, uint32_t cPatterns) noexcept
{
    QuglGuestPropEnumHandle *pHandle = nullptr;
    const char *pszName = nullptr;
    int rc = QuglR3GuestPropEnum(idClient, papszPatterns, cPatterns, &pHandle, &pszName, nullptr, nullptr, nullptr);
    while (RT_SUCCESS(rc) && pszName)
    {
        rc = QuglR3GuestPropWriteValue(idClient, pszName, nullptr);
        if (RT_SUCCESS(rc))
            rc = QuglR3GuestPropEnumNext(pHandle, &pszName, nullptr, nullptr, nullptr);
    }
    QuglR3GuestPropEnumFree(pHandle);
    return rc;
}

int QuglR3GuestPropWait(uint32_t idClient, const char *pszPatterns, void *pvBuf, uint32_t cbBuf, uint64_t u64Timestamp,
                        uint32_t cMillies, char **ppszName, char **ppszValue, uint64_t *pu64Timestamp,
                        char **ppszFlags, uint32_t *pcbBufActual) noexcept
{
    struct
    {
        QuilGuestHGCMCallInfoTimed timed;
        HGCMFunctionParameter a[4];
    } call;
    std::memset(&call, 0, sizeof(call));
    call.timed.u32Timeout = cMillies;
    call.timed.info.result = VERR_WRONG_ORDER;
    call.timed.info.u32ClientID = idClient;
    call.timed.info.u32Function = kGpFnWait;
    call.timed.info.cParms = 4;
    QuglHGCMParmPtrSetString(&call.a[0], pszPatterns);
    QuglHGCMParmUInt64Set(&call.a[1], u64Timestamp);
    QuglHGCMParmPtrSet(&call.a[2], pvBuf, cbBuf);
    QuglHGCMParmUInt32Set(&call.a[3], 0);
    int rc = gpTakeNeededSize(call.a[3], quglR3HGCMCallTimed(&call.timed, sizeof(call)), pcbBufActual);
    // A change too large for the buffer still tells its time stamp: the caller can fetch that
    // change again with a larger buffer instead of waiting for the next one.
    if (rc == VERR_BUFFER_OVERFLOW && pu64Timestamp && RT_FAILURE(QuglHGCMParmUInt64Get(&call.a[1], pu64Timestamp)))
        *pu64Timestamp = 0;
    if (RT_FAILURE(rc))
        return rc;
    if (ppszName || ppszValue || ppszFlags)
    {
        char **const appszOut[] = {ppszName, ppszValue, ppszFlags};
        rc = gpSplitReply(static_cast<char *>(pvBuf), cbBuf, appszOut, 3, 2);
        if (RT_FAILURE(rc))
            return rc;
    }
    if (pu64Timestamp)
    {
        rc = QuglHGCMParmUInt64Get(&call.a[1], pu64Timestamp);
        if (RT_FAILURE(rc))
            return rc;
    }
    return VINF_SUCCESS;
}
