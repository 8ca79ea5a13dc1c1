// Host-guest calls of 64-bit callers: the parameters checked and their buffers locked, the call
// request built (buffers as page lists when the host takes them), performed, and the answers
// copied back into the caller's record.
#include <qugl/QuglHGCM.h>
#include <qugl/QuglReq.h>

#include "QuglHGCMInternal.h"
#include "QuglInternal.h"

#include <QuilDev/HGCM.h>

#include <rt/err.h>
#include <rt/r0/memobj.h>

#include <cstring>

namespace {

constexpr uint32_t kcbQuglMaxUserBuffer = 0x1800000;
constexpr uint32_t kcbQuglMaxKernelBuffer = 0x1000000;
constexpr uint32_t kcbQuglMaxPageList = 0x1000000;
constexpr uint32_t kcbQuglPage = 0x1000;

uint32_t g_cQuglLogDoCallFailed;

/** The buffers locked for one call, in the order of their parameters. */
struct QuglHGCMLocks
{
    uint32_t cLocked = 0;
    struct
    {
        uint32_t iParm;
        RTR0MEMOBJ hObj;
    } aLocked[QUGL_HGCM_MAX_LOCKED_BUFFERS];

    ~QuglHGCMLocks()
    {
        while (cLocked > 0)
            RTR0MemObjFree(aLocked[--cLocked].hObj, false);
    }
};

bool quglHostTakesPageLists() noexcept
{
    return (g_quglData.hostVersion.fHostFeatures & VMMDEV_HOST_F_PAGE_LISTS) != 0;
}

uint32_t quglPagesOf(RTR0MEMOBJ hObj) noexcept
{
    return uint32_t(RTR0MemObjSize(hObj) / kcbQuglPage);
}

/** The size of the page list an HGCM_PT_PAGELIST record of cPages pages takes. */
uint32_t quglPageListSize(uint32_t cPages) noexcept
{
    return uint32_t(sizeof(HGCMPageList) + sizeof(uint64_t) * cPages);
}

int quglR0HGCMInternalPreprocessCall(const QuilGuestHGCMCallInfo *pCallInfo, uint32_t cbCallInfo, bool fIsUser,
                                     QuglHGCMLocks *pLocks, uint32_t *pcbExtra) noexcept
{
    auto const *paParms = reinterpret_cast<const HGCMFunctionParameter *>(pCallInfo + 1);
    uint32_t const cParms = pCallInfo->cParms;
    bool const fPageLists = quglHostTakesPageLists();
    *pcbExtra = 0;
    for (uint32_t iParm = 0; iParm < cParms; iParm++)
    {
        HGCMFunctionParameter const &parm = paParms[iParm];
        switch (parm.type)
        {
            case HGCM_PT_U32:
            case HGCM_PT_U64:
                break;

            case HGCM_PT_LOCKED:
            case HGCM_PT_LOCKED_IN:
            case HGCM_PT_LOCKED_OUT:
                if (fIsUser)
                    return VERR_INVALID_PARAMETER;
                if (!fPageLists)
                {
                    if (parm.u.Pointer.size > kcbQuglMaxKernelBuffer)
                        return VERR_OUT_OF_RANGE;
                    break;
                }
                [[fallthrough]];
            case HGCM_PT_LIN:
            case HGCM_PT_LIN_IN:
            case HGCM_PT_LIN_OUT:
            {
                uint32_t const cb = parm.u.Pointer.size;
                if (!cb)
                    break;
                if (pLocks->cLocked >= QUGL_HGCM_MAX_LOCKED_BUFFERS)
                    return VERR_INVALID_PARAMETER;
                if (cb > (fIsUser ? kcbQuglMaxUserBuffer : kcbQuglMaxKernelBuffer))
                    return VERR_OUT_OF_RANGE;
                uint32_t const fAccess = parm.type == HGCM_PT_LIN_IN || parm.type == HGCM_PT_LOCKED_IN
                                       ? RTMEMPROT_READ
                                       : RTMEMPROT_READ | RTMEMPROT_WRITE;
                RTR0MEMOBJ hObj = NIL_RTR0MEMOBJ;
                int rc = fIsUser ? RTR0MemObjLockUserTag(&hObj, RTR3PTR(parm.u.Pointer.linearAddr), cb, fAccess,
                                                         RTR0ProcHandleSelf(), "QuglHGCM")
                                 : RTR0MemObjLockKernelTag(&hObj, reinterpret_cast<void *>(uintptr_t(parm.u.Pointer.linearAddr)),
                                                           cb, fAccess, "QuglHGCM");
                if (RT_FAILURE(rc))
                    return rc;
                pLocks->aLocked[pLocks->cLocked].iParm = iParm;
                pLocks->aLocked[pLocks->cLocked].hObj = hObj;
                pLocks->cLocked++;
                if (fPageLists)
                    *pcbExtra += quglPageListSize(quglPagesOf(hObj));
                break;
            }

            case HGCM_PT_PAGELIST:
            {
                if (fIsUser)
                    return VERR_INVALID_PARAMETER;
                uint32_t const cb = parm.u.PageList.size;
                if (!cb)
                    break;
                if (cb > kcbQuglMaxPageList)
                    return VERR_OUT_OF_RANGE;
                uint32_t const off = parm.u.PageList.offset;
                if (off < cParms * sizeof(HGCMFunctionParameter) || off > cbCallInfo - 16)
                    return VERR_INVALID_PARAMETER;
                auto const *pList = reinterpret_cast<const HGCMPageList *>(reinterpret_cast<const uint8_t *>(pCallInfo) + off);
                if (uint64_t(off) + quglPageListSize(pList->cPages) > cbCallInfo
                    || pList->offFirstPage >= kcbQuglPage
                    || pList->cPages != (uint64_t(pList->offFirstPage) + cb + kcbQuglPage - 1) / kcbQuglPage
                    || (pList->flags != HGCM_PAGELIST_TO_HOST && pList->flags != HGCM_PAGELIST_FROM_HOST))
                    return VERR_INVALID_PARAMETER;
                auto const *pbPages = reinterpret_cast<const uint8_t *>(pList + 1);
                for (uint32_t iPage = 0; iPage < pList->cPages; iPage++)
                {
                    uint64_t uPage;
                    memcpy(&uPage, pbPages + iPage * sizeof(uPage), sizeof(uPage));
                    if (uPage & UINT64_C(0xFFF0000000000FFF))
                        return VERR_INVALID_PARAMETER;
                }
                *pcbExtra += quglPageListSize(pList->cPages);
                break;
            }

            default:   // HGCM_PT_PHYS, 0 and anything above HGCM_PT_PAGELIST
                return VERR_INVALID_PARAMETER;
        }
    }
    return VINF_SUCCESS;
}

/** The request parameter's type for a caller's buffer type: the locked kinds as linear ones. */
uint32_t quglLinearType(uint32_t uType) noexcept
{
    return uType >= HGCM_PT_LOCKED && uType <= HGCM_PT_LOCKED_OUT ? uType - 3 : uType;
}

uint32_t quglPageListFlags(uint32_t uType) noexcept
{
    switch (quglLinearType(uType))
    {
        case HGCM_PT_LIN_IN: return HGCM_PAGELIST_TO_HOST;
        case HGCM_PT_LIN_OUT: return HGCM_PAGELIST_FROM_HOST;
        default: return HGCM_PAGELIST_BOTH;
    }
}

void quglR0HGCMInternalInitCall(VMMDevReqHGCMCall *pReq, const QuilGuestHGCMCallInfo *pCallInfo,
                                const QuglHGCMLocks &locks) noexcept
{
    uint32_t const cParms = pCallInfo->cParms;
    pReq->hgcm.fFlags = 0;
    pReq->hgcm.result = VINF_SUCCESS;
    pReq->u32ClientID = pCallInfo->u32ClientID;
    pReq->u32Function = pCallInfo->u32Function;
    pReq->cParms = cParms;

    auto const *paSrc = reinterpret_cast<const HGCMFunctionParameter *>(pCallInfo + 1);
    HGCMFunctionParameter *paDst = VMMDevHGCMCallParms(pReq);
    auto *pbReq = reinterpret_cast<uint8_t *>(pReq);
    uint32_t offExtra = uint32_t(sizeof(*pReq) + cParms * sizeof(HGCMFunctionParameter));
    bool const fPageLists = quglHostTakesPageLists();
    uint32_t iLock = 0;
    for (uint32_t iParm = 0; iParm < cParms; iParm++)
    {
        HGCMFunctionParameter const &src = paSrc[iParm];
        HGCMFunctionParameter &dst = paDst[iParm];
        switch (src.type)
        {
            case HGCM_PT_U32:
            case HGCM_PT_U64:
                dst = src;
                break;

            case HGCM_PT_LOCKED:
            case HGCM_PT_LOCKED_IN:
            case HGCM_PT_LOCKED_OUT:
                if (!fPageLists)
                {
                    dst = src;
                    dst.type = quglLinearType(src.type);
                    break;
                }
                [[fallthrough]];
            case HGCM_PT_LIN:
            case HGCM_PT_LIN_IN:
            case HGCM_PT_LIN_OUT:
                if (!src.u.Pointer.size)
                {
                    dst.type = quglLinearType(src.type);
                    dst.u.Pointer.size = 0;
                    dst.u.Pointer.linearAddr = 0;
                }
                else if (fPageLists)
                {
                    RTR0MEMOBJ const hObj = locks.aLocked[iLock++].hObj;
                    uint32_t const cPages = quglPagesOf(hObj);
                    dst.type = HGCM_PT_PAGELIST;
                    dst.u.PageList.size = src.u.Pointer.size;
                    dst.u.PageList.offset = offExtra;
                    auto *pList = reinterpret_cast<HGCMPageList *>(pbReq + offExtra);
                    pList->flags = quglPageListFlags(src.type);
                    pList->offFirstPage = uint16_t(src.u.Pointer.linearAddr & (kcbQuglPage - 1));
                    pList->cPages = uint16_t(cPages);
                    // The entries are only 4-aligned: the request's parameters are 16 bytes each
                    // after a 44-byte start.
                    auto *pbPages = reinterpret_cast<uint8_t *>(pList + 1);
                    for (uint32_t iPage = 0; iPage < cPages; iPage++)
                    {
                        uint64_t const uPage = RTR0MemObjGetPagePhysAddr(hObj, iPage);
                        memcpy(pbPages + iPage * sizeof(uPage), &uPage, sizeof(uPage));
                    }
                    offExtra += quglPageListSize(cPages);
                }
                else
                {
                    iLock++;
                    dst = src;
                    dst.type = quglLinearType(src.type);
                }
                break;

            case HGCM_PT_PAGELIST:
                dst.type = HGCM_PT_PAGELIST;
                dst.u.PageList.size = src.u.PageList.size;
                if (!src.u.PageList.size)
                    dst.u.PageList.offset = 0;
                else
                {
                    auto const *pList = reinterpret_cast<const HGCMPageList *>(reinterpret_cast<const uint8_t *>(pCallInfo)
                                                                                 + src.u.PageList.offset);
                    uint32_t const cbList = quglPageListSize(pList->cPages);
                    memcpy(pbReq + offExtra, pList, cbList);
                    dst.u.PageList.offset = offExtra;
                    offExtra += cbList;
                }
                break;

            default:
                memset(&dst, 0, sizeof(dst));
                break;
        }
    }
}

/** The host's answers into the caller's record. */
int quglR0HGCMInternalCopyBack(QuilGuestHGCMCallInfo *pCallInfo, const VMMDevReqHGCMCall *pReq) noexcept
{
    pCallInfo->result = pReq->hgcm.result;
    auto *paDst = reinterpret_cast<HGCMFunctionParameter *>(pCallInfo + 1);
    HGCMFunctionParameter const *paSrc = VMMDevHGCMCallParms(const_cast<VMMDevReqHGCMCall *>(pReq));
    for (uint32_t iParm = 0; iParm < pCallInfo->cParms; iParm++)
    {
        switch (paDst[iParm].type)
        {
            case HGCM_PT_U32:
            case HGCM_PT_U64:
                paDst[iParm] = paSrc[iParm];
                break;
            case HGCM_PT_LIN:
            case HGCM_PT_LIN_IN:
            case HGCM_PT_LIN_OUT:
            case HGCM_PT_LOCKED:
            case HGCM_PT_LOCKED_IN:
            case HGCM_PT_LOCKED_OUT:
            case HGCM_PT_PAGELIST:
                // The host may have shortened it.
                paDst[iParm].u.Pointer.size = paSrc[iParm].u.Pointer.size;
                break;
            default:
                return VERR_INTERNAL_ERROR_4;
        }
    }
    return VINF_SUCCESS;
}

} // namespace

int QuglR0HGCMInternalCall(QuilGuestHGCMCallInfo *pCallInfo, uint32_t cbCallInfo, uint32_t fFlags,
                           QuilGuestAsyncWaitCallback pfnAsyncCallback, void *pvAsyncData,
                           uint32_t u32AsyncTimeout) noexcept
{
    if (!pCallInfo || !pfnAsyncCallback || pCallInfo->cParms > QUGL_HGCM_MAX_PARMS || (fFlags & ~QUGLR0_HGCMCALL_F_KERNEL))
        return VERR_INVALID_PARAMETER;
    if (cbCallInfo < sizeof(QuilGuestHGCMCallInfo) && cbCallInfo < sizeof(HGCMFunctionParameter) * pCallInfo->cParms)
        return VERR_INVALID_PARAMETER;

    QuglHGCMLocks locks;
    uint32_t cbExtra = 0;
    int rc = quglR0HGCMInternalPreprocessCall(pCallInfo, cbCallInfo, !(fFlags & QUGLR0_HGCMCALL_F_KERNEL), &locks,
                                              &cbExtra);
    if (RT_FAILURE(rc))
    {
        quglLogRel("QuglR0HGCMInternalCall: quglR0HGCMInternalPreprocessCall failed. rc=%Rrc\n", rc);
        return rc;
    }

    uint32_t const cbReq = uint32_t(sizeof(VMMDevReqHGCMCall) + pCallInfo->cParms * sizeof(HGCMFunctionParameter)) + cbExtra;
    VMMDevReqHeader *pHdr = nullptr;
    rc = QuglGRAlloc(&pHdr, cbReq, VMMREQ_HGCM_CALL);
    if (RT_FAILURE(rc))
        return rc;
    auto *pReq = reinterpret_cast<VMMDevReqHGCMCall *>(pHdr);
    quglR0HGCMInternalInitCall(pReq, pCallInfo, locks);

    bool fLeakIt = false;
    rc = quglR0HGCMInternalDoCall(pReq, pfnAsyncCallback, pvAsyncData, u32AsyncTimeout, &fLeakIt);
    if (RT_SUCCESS(rc))
        rc = quglR0HGCMInternalCopyBack(pCallInfo, pReq);
    else if (rc != VERR_INTERRUPTED && rc != VERR_TIMEOUT)
        quglLogRelMax32(&g_cQuglLogDoCallFailed, "QuglR0HGCMInternalCall: quglR0HGCMInternalDoCall failed. rc=%Rrc\n", rc);
    // A request the host may still write into stays allocated for good.
    if (!fLeakIt)
        QuglGRFree(pHdr);
    return rc;
}
