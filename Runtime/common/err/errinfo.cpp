// Extended error information: a status code with a message.
#include <rt/err.h>
#include <rt/format.h>
#include <rt/mem.h>
#include <rt/string.h>

namespace {

constexpr size_t kDefaultMsgSize = 4096;
constexpr size_t kMsgSizeUnit = 256;

} // namespace

int RTErrInfoAllocEx(size_t cbMsg, PRTERRORINFO *ppErrInfo)
{
    // Without a place to hand the record back it could only leak.
    if (!ppErrInfo)
        return VERR_INVALID_POINTER;

    cbMsg = cbMsg == 0 ? kDefaultMsgSize : RT_ALIGN_T(cbMsg, kMsgSizeUnit);
    auto *pErrInfo = static_cast<PRTERRORINFO>(RTMemTmpAllocTag(sizeof(RTERRORINFO) + cbMsg, RTMEM_TAG_HERE));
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
