// The memory requests: their size rules, argument checks with messages, and the calls into the
// memory services with the request's session.
#include "SUPDrvRequests.h"

#include <rt/err.h>

namespace {

/** LOW_ALLOC and PAGE_ALLOC_EX: cbIn at most the fixed size, then both sizes with the page count. */
bool CheckAllocSizes(SUPIOCTLHDR *pReqHdr, const SUPREQDESC &desc, const char *pszExpr) noexcept
{
    if (pReqHdr->cbIn > desc.cbIn)
    {
        SUPR0Printf("%s: %s\n", desc.pszName, pszExpr);
        return false;
    }
    // The page count is part of the input only when the input is complete.
    uint32_t const cPages = pReqHdr->cbIn == desc.cbIn ? supdrvReq<SUPLOWALLOC>(pReqHdr)->u.In.cPages : 0;
    return supdrvCheckSizes(pReqHdr, desc, desc.cbIn, 40 + 8 * uint64_t(cPages));
}

} // namespace

bool supdrvSizesLowAlloc(SUPIOCTLHDR *pReqHdr, const SUPREQDESC &desc)
{
    return CheckAllocSizes(pReqHdr, desc, "pReq->Hdr.cbIn <= SUP_IOCTL_LOW_ALLOC_SIZE_IN");
}

bool supdrvSizesPageAllocEx(SUPIOCTLHDR *pReqHdr, const SUPREQDESC &desc)
{
    return CheckAllocSizes(pReqHdr, desc, "pReq->Hdr.cbIn <= SUP_IOCTL_PAGE_ALLOC_EX_SIZE_IN");
}

bool supdrvSizesPageLock(SUPIOCTLHDR *pReqHdr, const SUPREQDESC &)
{
    if (pReqHdr->cbIn != SUP_IOCTL_PAGE_LOCK_SIZE_IN)
    {
        SUPR0Printf("SUP_IOCTL_PAGE_LOCK: Invalid input/output sizes. cbIn=%ld expected %ld.\n", pReqHdr->cbIn,
                    SUP_IOCTL_PAGE_LOCK_SIZE_IN);
        return false;
    }
    // In 64 bits: a page count whose 8 x cPages wraps 32 bits must not match a small cbOut.
    uint64_t const cbOut = SUP_IOCTL_PAGE_LOCK_SIZE_OUT(supdrvReq<SUPPAGELOCK>(pReqHdr)->u.In.cPages);
    if (pReqHdr->cbOut != cbOut)
    {
        SUPR0Printf("SUP_IOCTL_PAGE_LOCK: Invalid input/output sizes. cbOut=%ld expected %ld.\n", pReqHdr->cbOut,
                    static_cast<uint32_t>(cbOut));
        return false;
    }
    return true;
}

int supdrvIOCtlLowAlloc(PSUPDRVDEVICE, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    auto *pReq = supdrvReq<SUPLOWALLOC>(pReqHdr);
    void *pvR0 = nullptr;
    RTR3PTR pvR3 = 0;
    pReq->Hdr.rc = SUPR0LowAlloc(pSession, pReq->u.In.cPages, &pvR0, &pvR3, pReq->u.Out.aPages);
    if (RT_SUCCESS(pReq->Hdr.rc))
    {
        pReq->u.Out.pvR0 = reinterpret_cast<uintptr_t>(pvR0);
        pReq->u.Out.pvR3 = pvR3;
    }
    return 0;
}

int supdrvIOCtlLowFree(PSUPDRVDEVICE, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    pReqHdr->rc = SUPR0LowFree(pSession, supdrvReq<SUPFREEADDR>(pReqHdr)->uAddr);
    return 0;
}

int supdrvIOCtlPageAllocEx(PSUPDRVDEVICE, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    auto *pReq = supdrvReq<SUPPAGEALLOCEX>(pReqHdr);
    if (pReq->u.In.fKernelMapping && !pReq->u.In.fUserMapping)
    {
        SUPR0Printf("SUP_IOCTL_PAGE_ALLOC_EX: Must have user mapping!\n");
        return VERR_INVALID_PARAMETER;
    }
    if (!pReq->u.In.fKernelMapping && !pReq->u.In.fUserMapping)
    {
        SUPR0Printf("SUP_IOCTL_PAGE_ALLOC_EX: No mapping requested!\n");
        return VERR_INVALID_PARAMETER;
    }
    if (pReq->u.In.fReserved0 || pReq->u.In.fReserved1)
    {
        SUPR0Printf("SUP_IOCTL_PAGE_ALLOC_EX: fReserved0=%d fReserved1=%d\n", pReq->u.In.fReserved0,
                    pReq->u.In.fReserved1);
        return VERR_INVALID_PARAMETER;
    }
    bool const fKernel = pReq->u.In.fKernelMapping != 0;
    RTR3PTR pvR3 = 0;
    void *pvR0 = nullptr;
    pReq->Hdr.rc = SUPR0PageAllocEx(pSession, pReq->u.In.cPages, 0, &pvR3, fKernel ? &pvR0 : nullptr,
                                    pReq->u.Out.aPages);
    if (RT_SUCCESS(pReq->Hdr.rc))
    {
        pReq->u.Out.pvR3 = pvR3;
        pReq->u.Out.pvR0 = reinterpret_cast<uintptr_t>(pvR0);
    }
    return 0;
}

int supdrvIOCtlPageMapKernel(PSUPDRVDEVICE, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    auto *pReq = supdrvReq<SUPPAGEMAPKERNEL>(pReqHdr);
    if (pReq->u.In.fFlags)
    {
        SUPR0Printf("SUP_IOCTL_PAGE_MAP_KERNEL: fFlags=%#x! MBZ\n", pReq->u.In.fFlags);
        return VERR_INVALID_PARAMETER;
    }
    if (pReq->u.In.offSub & 0xFFF)
    {
        SUPR0Printf("SUP_IOCTL_PAGE_MAP_KERNEL: offSub=%#x\n", pReq->u.In.offSub);
        return VERR_INVALID_PARAMETER;
    }
    if (!pReq->u.In.cbSub || (pReq->u.In.cbSub & 0xFFF))
    {
        SUPR0Printf("SUP_IOCTL_PAGE_MAP_KERNEL: cbSub=%#x\n", pReq->u.In.cbSub);
        return VERR_INVALID_PARAMETER;
    }
    void *pvR0 = nullptr;
    pReq->Hdr.rc = SUPR0PageMapKernel(pSession, pReq->u.In.pvR3, pReq->u.In.offSub, pReq->u.In.cbSub, 0, &pvR0);
    if (RT_SUCCESS(pReq->Hdr.rc))
        pReq->u.Out.pvR0 = reinterpret_cast<uintptr_t>(pvR0);
    return 0;
}

int supdrvIOCtlPageProtect(PSUPDRVDEVICE, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    auto *pReq = supdrvReq<SUPPAGEPROTECT>(pReqHdr);
    if (pReq->In.fProt > 7)
    {
        SUPR0Printf("SUP_IOCTL_PAGE_PROTECT: fProt=%#x!\n", pReq->In.fProt);
        return VERR_INVALID_PARAMETER;
    }
    if (pReq->In.offSub & 0xFFF)
    {
        SUPR0Printf("SUP_IOCTL_PAGE_PROTECT: offSub=%#x\n", pReq->In.offSub);
        return VERR_INVALID_PARAMETER;
    }
    if (!pReq->In.cbSub || (pReq->In.cbSub & 0xFFF))
    {
        SUPR0Printf("SUP_IOCTL_PAGE_PROTECT: cbSub=%#x\n", pReq->In.cbSub);
        return VERR_INVALID_PARAMETER;
    }
    pReq->Hdr.rc = SUPR0PageProtect(pSession, pReq->In.pvR3, reinterpret_cast<void *>(uintptr_t(pReq->In.pvR0)),
                                    pReq->In.offSub, pReq->In.cbSub, pReq->In.fProt);
    return 0;
}

int supdrvIOCtlPageFree(PSUPDRVDEVICE, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    pReqHdr->rc = SUPR0PageFree(pSession, supdrvReq<SUPFREEADDR>(pReqHdr)->uAddr);
    return 0;
}

int supdrvIOCtlPageLock(PSUPDRVDEVICE, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    auto *pReq = supdrvReq<SUPPAGELOCK>(pReqHdr);
    if (!pReq->u.In.cPages)
    {
        SUPR0Printf("SUP_IOCTL_PAGE_LOCK: %s\n", "pReq->u.In.cPages > 0");
        return VERR_INVALID_PARAMETER;
    }
    if (pReq->u.In.pvR3 < 4096)
    {
        SUPR0Printf("SUP_IOCTL_PAGE_LOCK: %s\n", "pReq->u.In.pvR3 >= PAGE_SIZE");
        return VERR_INVALID_PARAMETER;
    }
    RTR3PTR const pvR3 = pReq->u.In.pvR3;
    pReq->Hdr.rc = SUPR0LockMem(pSession, pvR3, pReq->u.In.cPages, pReq->u.Out.aPages);
    return 0;
}

int supdrvIOCtlPageUnlock(PSUPDRVDEVICE, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    pReqHdr->rc = SUPR0UnlockMem(pSession, supdrvReq<SUPFREEADDR>(pReqHdr)->uAddr);
    return 0;
}

int supdrvIOCtlContAlloc(PSUPDRVDEVICE, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    auto *pReq = supdrvReq<SUPCONTALLOC>(pReqHdr);
    void *pvR0 = nullptr;
    RTR3PTR pvR3 = 0;
    RTHCPHYS HCPhys = 0;
    pReq->Hdr.rc = SUPR0ContAlloc(pSession, pReq->u.In.cPages, &pvR0, &pvR3, &HCPhys);
    if (RT_SUCCESS(pReq->Hdr.rc))
    {
        pReq->u.Out.pvR0 = reinterpret_cast<uintptr_t>(pvR0);
        pReq->u.Out.pvR3 = pvR3;
        pReq->u.Out.HCPhys = HCPhys;
    }
    return 0;
}

int supdrvIOCtlContFree(PSUPDRVDEVICE, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    pReqHdr->rc = SUPR0ContFree(pSession, supdrvReq<SUPFREEADDR>(pReqHdr)->uAddr);
    return 0;
}

int supdrvIOCtlGetPagingMode(PSUPDRVDEVICE, PSUPDRVSESSION, SUPIOCTLHDR *pReqHdr)
{
    supdrvReq<SUPU32OUT>(pReqHdr)->u32 = SUPR0GetPagingMode();
    pReqHdr->rc = VINF_SUCCESS;
    return 0;
}

int supdrvIOCtlVtCaps(PSUPDRVDEVICE, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    pReqHdr->rc = SUPR0QueryVTCaps(pSession, &supdrvReq<SUPU32OUT>(pReqHdr)->u32);
    return 0;
}
