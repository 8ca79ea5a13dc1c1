// The request dispatcher: header and cookie checks, the table of buffered requests with their
// size rules and messages, and the fast path into the monitor's ring-0 module.
#include "SUPDrvInternal.h"
#include "SUPDrvRequests.h"

#include <rt/err.h>
#include <rt/format.h>

#include <nt/rtl.h>

#include <cstdarg>

int SUPR0Printf(const char *pszFormat, ...) noexcept
{
    // The kernel build of the format engine ('l' is 32 bits, %Rrc a number); the debugger
    // takes the finished text as a plain string.
    char szMsg[512];
    va_list va;
    va_start(va, pszFormat);
    RTStrPrintfV(szMsg, sizeof(szMsg), pszFormat, va);
    va_end(va);
    DbgPrint("%s", szMsg);
    return 0;
}

namespace {

/** The request's name as its size messages print it: the name, or the code's defining expression. */
void RequestMsgName(const SUPREQDESC &desc, char *pszBuf, size_t cbBuf) noexcept
{
    if (desc.fExprName)
        RTStrPrintf(pszBuf, cbBuf, "( ((0x00000022) << 16) | ((( 0x0002 )) << 14) | (((%u) | 128) << 2) | (0) )",
                    desc.fn);
    else
        RTStrPrintf(pszBuf, cbBuf, "%s", desc.pszName);
}

const SUPREQDESC *LookupRequest(uintptr_t uIOCtl) noexcept
{
    if (uIOCtl < SUP_IOCTL_COOKIE || uIOCtl > SUP_IOCTL_CALL_VMMR0_BIG || (uIOCtl & 3) != 0)
        return nullptr;
    uint32_t const fn = static_cast<uint32_t>((uIOCtl - SUP_CTL_CODE(0)) / 4);
    for (const SUPREQDESC &desc : g_aSupRequests)
        if (desc.fn == fn)
            return desc.pfnHandler ? &desc : nullptr;
    return nullptr;
}

/** Requests whose output is the header alone once their handler failed. */
bool IsOutputRequest(uint32_t fn) noexcept
{
    return fn == 8 || fn == 10 || fn == 11 || fn == 14 || fn == 16 || fn == 26;
}

} // namespace

bool supdrvCheckSizes(SUPIOCTLHDR *pReqHdr, const SUPREQDESC &desc, uint64_t cbInExpected,
                      uint64_t cbOutExpected) noexcept
{
    if (pReqHdr->cbIn == cbInExpected && pReqHdr->cbOut == cbOutExpected)
        return true;
    char szName[128];
    RequestMsgName(desc, szName, sizeof(szName));
    // The message prints 32-bit values; the comparison above is made in 64 bits.
    SUPR0Printf("%s: Invalid input/output sizes. cbIn=%ld expected %ld. cbOut=%ld expected %ld.\n", szName,
                pReqHdr->cbIn, static_cast<uint32_t>(cbInExpected), pReqHdr->cbOut,
                static_cast<uint32_t>(cbOutExpected));
    return false;
}

int supdrvRequestDispatch(uintptr_t uIOCtl, PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession,
                          SUPIOCTLHDR *pReqHdr) noexcept
{
    if ((pReqHdr->fFlags & SUPIOCTLHDR_FLAGS_MASK) != SUPIOCTLHDR_FLAGS_MAGIC || pReqHdr->cbIn < sizeof(SUPIOCTLHDR) ||
        pReqHdr->cbOut < sizeof(SUPIOCTLHDR))
    {
        SUPR0Printf("quildrv: Bad ioctl request header; cbIn=%#lx cbOut=%#lx fFlags=%#lx\n", pReqHdr->cbIn,
                    pReqHdr->cbOut, pReqHdr->fFlags);
        return VERR_INVALID_PARAMETER;
    }
    if (uIOCtl == SUP_IOCTL_COOKIE)
    {
        if (pReqHdr->u32Cookie != SUPCOOKIE_INITIAL_COOKIE)
        {
            SUPR0Printf("SUP_IOCTL_COOKIE: bad cookie %#lx\n", pReqHdr->u32Cookie);
            return VERR_INVALID_PARAMETER;
        }
    }
    else if (pReqHdr->u32Cookie != pDevExt->u32Cookie || pReqHdr->u32SessionCookie != pSession->u32Cookie)
    {
        SUPR0Printf("quildrv: bad cookie %#lx / %#lx.\n", pReqHdr->u32Cookie, pReqHdr->u32SessionCookie);
        return VERR_INVALID_PARAMETER;
    }

    const SUPREQDESC *pDesc = LookupRequest(uIOCtl);
    if (!pDesc)
        return VERR_GENERAL_FAILURE;
    bool const fSizesOk = pDesc->pfnSizes ? pDesc->pfnSizes(pReqHdr, *pDesc)
                                          : supdrvCheckSizes(pReqHdr, *pDesc, pDesc->cbIn, pDesc->cbOut);
    if (!fSizesOk)
    {
        pReqHdr->rc = VERR_INVALID_PARAMETER;
        return VERR_INVALID_PARAMETER;
    }
    int rc = pDesc->pfnHandler(pDevExt, pSession, pReqHdr);
    if (rc != 0)
    {
        pReqHdr->rc = VERR_INVALID_PARAMETER;
        return VERR_INVALID_PARAMETER;
    }
    if (RT_FAILURE(pReqHdr->rc) && IsOutputRequest(pDesc->fn))
        pReqHdr->cbOut = sizeof(SUPIOCTLHDR);
    return 0;
}

int supdrvFastRequestDispatch(uintptr_t uIOCtl, uint32_t idCpu, PSUPDRVDEVICE pDevExt,
                              PSUPDRVSESSION pSession) noexcept
{
    using PFNFAST = void (*)(void *pVM, uint32_t idCpu, uint32_t uOperation, PSUPDRVSESSION pSession);
    void *pVM = pSession->pVM;
    auto pfnFast = reinterpret_cast<PFNFAST>(pDevExt->pfnVMMR0EntryFast);
    if (!pVM || !pfnFast)
        return VERR_INTERNAL_ERROR;
    uint32_t uOperation;
    if (uIOCtl == SUP_IOCTL_FAST_DO_RAW_RUN)
        uOperation = 0;
    else if (uIOCtl == SUP_IOCTL_FAST_DO_HWACC_RUN)
        uOperation = 1;
    else if (uIOCtl == SUP_IOCTL_FAST_DO_NOP)
        uOperation = 2;
    else
        return VERR_INTERNAL_ERROR;
    pfnFast(pVM, idCpu, uOperation, pSession);
    return 0;
}
