// Extended error information: a status code with a message.
#include <rt/err.h>
#include <rt/format.h>
#include <rt/mem.h>
#include <rt/string.h>

#include "checked-size.h"

namespace {

constexpr size_t kDefaultMsgSize = 4096;
constexpr size_t kMsgSizeUnit = 256;

/**
 * The size of a record whose message buffer is cbMsg, rounded in place; 0 when it does not
 * fit. Wrapped around, the size would leave no room even for the first message byte.
 */
size_t recordSize(size_t &cbMsg)
{
    if (cbMsg == 0)
        cbMsg = kDefaultMsgSize;
    else if (!rt::mem::alignSize(cbMsg, kMsgSizeUnit, &cbMsg))
        return 0;
    size_t cbRecord = 0;
    return rt::mem::addSizes(sizeof(RTERRORINFO), cbMsg, &cbRecord) ? cbRecord : 0;
}

} // namespace

int RTErrInfoAllocEx(size_t cbMsg, PRTERRORINFO *ppErrInfo)
{
    // Without a place to hand the record back it could only leak.
    if (!ppErrInfo)
        return VERR_INVALID_POINTER;

    size_t const cbRecord = recordSize(cbMsg);
    auto *pErrInfo = cbRecord ? static_cast<PRTERRORINFO>(RTMemTmpAllocTag(cbRecord, RTMEM_TAG_HERE)) : nullptr;
    if (!pErrInfo)
    {
        *ppErrInfo = nullptr;
        return VERR_NO_TMP_MEMORY;
    }
    pErrInfo->fFlags = RTERRORINFO_MAGIC | RTERRORINFO_FLAGS_ALLOC;
    pErrInfo->rc = 0;
    pErrInfo->cbMsg = cbMsg;
    pErrInfo->pszMsg = reinterpret_cast<char *>(pErrInfo + 1);
    pErrInfo->pszMsg[0] = '\0';
    pErrInfo->apvReserved[0] = nullptr;
    pErrInfo->apvReserved[1] = nullptr;
    *ppErrInfo = pErrInfo;
    return VINF_SUCCESS;
}

PRTERRORINFO RTErrInfoAlloc(size_t cbMsg)
{
    PRTERRORINFO pErrInfo = nullptr;
    RTErrInfoAllocEx(cbMsg, &pErrInfo);
    return pErrInfo;
}

void RTErrInfoFree(PRTERRORINFO pErrInfo)
{
    RTMemTmpFree(pErrInfo);
}

int RTErrInfoSet(PRTERRORINFO pErrInfo, int rc, const char *pszMsg)
{
    if (pErrInfo)
    {
        RTStrCopy(pErrInfo->pszMsg, pErrInfo->cbMsg, pszMsg);
        pErrInfo->fFlags |= RTERRORINFO_FLAGS_SET;
        pErrInfo->rc = rc;
    }
    return rc;
}

int RTErrInfoSetV(PRTERRORINFO pErrInfo, int rc, const char *pszFormat, va_list va)
{
    if (pErrInfo)
    {
        RTStrPrintfV(pErrInfo->pszMsg, pErrInfo->cbMsg, pszFormat, va);
        pErrInfo->fFlags |= RTERRORINFO_FLAGS_SET;
        pErrInfo->rc = rc;
    }
    return rc;
}

int RTErrInfoSetF(PRTERRORINFO pErrInfo, int rc, const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    RTErrInfoSetV(pErrInfo, rc, pszFormat, va);
    va_end(va);
    return rc;
}
