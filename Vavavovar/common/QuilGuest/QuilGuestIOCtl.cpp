// The control-code dispatcher: each code's buffer checked for size, then address, and the
// codes that are not waits or host-guest calls served here.
#include "QuilGuestInternal.h"

#include <QuilDev/RequestSizes.h>
#include <QuilDev/Requests.h>

#include <qugl/QuglReq.h>

#include <rt/err.h>

#include <cstring>

namespace {

struct QuilGuestCodeInfo
{
    uint32_t iFunction;
    const char *pszName;
    size_t cbMin;          ///< SIZE_MAX: the code takes no buffer, nothing is checked
};

constexpr QuilGuestCodeInfo g_aQuilGuestCodes[] = {
    {QUILGUEST_IOCTL_WAITEVENT, "WAITEVENT", sizeof(QuilGuestWaitEventInfo)},
    {QUILGUEST_IOCTL_VMMREQUEST, "VMMREQUEST", sizeof(VMMDevReqHeader)},
    {QUILGUEST_IOCTL_CTL_FILTER_MASK, "CTL_FILTER_MASK", sizeof(QuilGuestFilterMaskInfo)},
    {QUILGUEST_IOCTL_CANCEL_ALL_WAITS, "CANCEL_ALL_WAITS", SIZE_MAX},
    {QUILGUEST_IOCTL_LOG, "LOG", 1},
    {QUILGUEST_IOCTL_CHECK_MEMORY_BALLOON, "CHECK_MEMORY_BALLOON", 8},
    {QUILGUEST_IOCTL_CHANGE_MEMORY_BALLOON, "CHANGE_MEMORY_BALLOON", 16},
    {QUILGUEST_IOCTL_HGCM_CONNECT_32, "HGCM_CONNECT", sizeof(QuilGuestHGCMConnectInfo)},
    {QUILGUEST_IOCTL_HGCM_CONNECT, "HGCM_CONNECT", sizeof(QuilGuestHGCMConnectInfo)},
    {QUILGUEST_IOCTL_HGCM_DISCONNECT_32, "HGCM_DISCONNECT", sizeof(QuilGuestHGCMDisconnectInfo)},
    {QUILGUEST_IOCTL_HGCM_DISCONNECT, "HGCM_DISCONNECT", sizeof(QuilGuestHGCMDisconnectInfo)},
    {QUILGUEST_IOCTL_HGCM_CALL_32, "HGCM_CALL", sizeof(QuilGuestHGCMCallInfo)},
    {QUILGUEST_IOCTL_HGCM_CALL, "HGCM_CALL", sizeof(QuilGuestHGCMCallInfo)},
    {QUILGUEST_IOCTL_CLIPBOARD_CONNECT, "CLIPBOARD_CONNECT", sizeof(uint32_t)},
    {QUILGUEST_IOCTL_HGCM_CALL_TIMED_32, "HGCM_CALL_TIMED", sizeof(QuilGuestHGCMCallInfoTimed)},
    {QUILGUEST_IOCTL_HGCM_CALL_TIMED, "HGCM_CALL_TIMED", sizeof(QuilGuestHGCMCallInfoTimed)},
    {QUILGUEST_IOCTL_GETVMMDEVPORT, "GETVMMDEVPORT", sizeof(QuilGuestPortInfo)},
    {QUILGUEST_IOCTL_WRITE_CORE_DUMP, "WRITE_CORE_DUMP", sizeof(uint32_t)},
#if UINTPTR_MAX == UINT32_MAX
    // The 32-bit build answers its kernel clients' port query too.
    {QUILGUEST_IOCTL_GETVMMDEVPORT_32, "GETVMMDEVPORT", sizeof(QuilGuestPortInfo32)},
#endif
};

/** Canonical, and not within a page of zero on either side. */
bool quilGuestIsValidBuffer(const void *pv) noexcept
{
    uint64_t const u = uint64_t(uintptr_t(pv));
    return (u >= 0x1000 && u < UINT64_C(0x0000800000000000)) || (u >= UINT64_C(0xFFFF800000000000) && u < UINT64_C(0xFFFFFFFFFFFFF000));
}

/** Request types a user session may not send raw: they bypass the driver's own checks (the
 *  client table and the page checks of host-guest calls, the balloon's pages, the hypervisor
 *  area, the power state). */
bool quilGuestIsKernelOnlyRequest(uint32_t uType) noexcept
{
    return uType == VMMREQ_HYPERVISOR_AREA_SET || uType == VMMREQ_POWER_STATE_SET
        || (uType >= VMMREQ_HGCM_CONNECT && uType <= VMMREQ_HGCM_CANCEL2) || uType == VMMREQ_BALLOON_CHANGE;
}

int quilGuestIOCtlVMMRequest(QUILGUESTSESSION *pSession, VMMDevReqHeader *pReqIn, size_t cbData,
                             size_t *pcbDataReturned) noexcept
{
    uint32_t const uType = pReqIn->requestType;
    uint32_t const cbReq = pReqIn->size;
    if (quilGuestIsUserSession(pSession) && quilGuestIsKernelOnlyRequest(uType))
    {
        quilGuestLogRel("QuilGuestCommonIOCtl: VMMREQUEST: type %u is for kernel callers only\n", uType);
        return VERR_PERMISSION_DENIED;
    }
    if (cbReq < VMMDevRequestSize(uType) || cbReq > cbData)
        return VERR_INVALID_PARAMETER;
    int rc = QuglGRCheck(pReqIn, uint32_t(cbData));
    if (RT_FAILURE(rc))
        return rc;
    VMMDevReqHeader *pReq = nullptr;
    rc = QuglGRAlloc(&pReq, cbReq, uType);
    if (RT_FAILURE(rc))
        return rc;
    memcpy(pReq, pReqIn, cbReq);
    rc = QuglGRPerform(pReq);
    if (RT_SUCCESS(rc))
    {
        memcpy(pReqIn, pReq, cbReq);
        *pcbDataReturned = cbReq;
    }
    QuglGRFree(pReq);
    return rc;
}

int quilGuestIOCtlFilterMask(QUILGUESTDEVEXT *pDevExt, const QuilGuestFilterMaskInfo *pInfo) noexcept
{
    VMMDevReqHeader *pHdr = nullptr;
    int rc = QuglGRAlloc(&pHdr, sizeof(VMMDevReqEventFilter), VMMREQ_EVENT_FILTER_SET);
    if (RT_FAILURE(rc))
        return rc;
    auto *pReq = reinterpret_cast<VMMDevReqEventFilter *>(pHdr);
    pReq->fOrMask = pInfo->u32OrMask;
    pReq->fNotMask = pInfo->u32NotMask & ~pDevExt->fFixedEvents;
    rc = QuglGRPerform(pHdr);
    QuglGRFree(pHdr);
    return rc;
}

int quilGuestIOCtlWriteCoreDump(const uint32_t *pfFlags) noexcept
{
    VMMDevReqHeader *pHdr = nullptr;
    int rc = QuglGRAlloc(&pHdr, sizeof(VMMDevReqCoreDumpWrite), VMMREQ_CORE_DUMP_WRITE);
    if (RT_FAILURE(rc))
        return rc;
    reinterpret_cast<VMMDevReqCoreDumpWrite *>(pHdr)->fFlags = *pfFlags;
    rc = QuglGRPerform(pHdr);
    QuglGRFree(pHdr);
    return rc;
}

} // namespace

int QuilGuestCommonIOCtl(uint32_t iFunction, QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession, void *pvData,
                         size_t cbData, size_t *pcbDataReturned) noexcept
{
    *pcbDataReturned = 0;
    QuilGuestCodeInfo const *pCode = nullptr;
    for (QuilGuestCodeInfo const &code : g_aQuilGuestCodes)
        if (code.iFunction == iFunction)
            pCode = &code;
    if (!pCode)
    {
        quilGuestLogRel("QuilGuestCommonIOCtl: Unknown request iFunction=%#x Stripped size=%#x\n", iFunction, iFunction);
        return VERR_NOT_SUPPORTED;
    }
    if ((iFunction == QUILGUEST_IOCTL_GETVMMDEVPORT || iFunction == QUILGUEST_IOCTL_GETVMMDEVPORT_32)
        && quilGuestIsUserSession(pSession))
    {
        quilGuestLogRel("QuilGuestCommonIOCtl: GETVMMDEVPORT: Ring-0 only, caller is %RTproc/%p\n", pSession->Process,
                        pSession->R0Process);
        return VERR_PERMISSION_DENIED;
    }
    if (pCode->cbMin != SIZE_MAX)
    {
        if (cbData < pCode->cbMin)
        {
            quilGuestLogRel("QuilGuestCommonIOCtl: %s: cbData=%#zx (%zu) min is %#zx (%zu)\n", pCode->pszName, cbData,
                            cbData, pCode->cbMin, pCode->cbMin);
            return VERR_BUFFER_OVERFLOW;
        }
        if (!quilGuestIsValidBuffer(pvData))
        {
            quilGuestLogRel("QuilGuestCommonIOCtl: %s: Invalid pointer %p\n", pCode->pszName, pvData);
            return VERR_INVALID_POINTER;
        }
    }

    switch (iFunction)
    {
        case QUILGUEST_IOCTL_WAITEVENT:
            return quilGuestIOCtlWaitEvent(pDevExt, pSession, static_cast<QuilGuestWaitEventInfo *>(pvData),
                                           pcbDataReturned);
        case QUILGUEST_IOCTL_CANCEL_ALL_WAITS:
            return quilGuestIOCtlCancelAllWaits(pDevExt, pSession);
        case QUILGUEST_IOCTL_VMMREQUEST:
            return quilGuestIOCtlVMMRequest(pSession, static_cast<VMMDevReqHeader *>(pvData), cbData, pcbDataReturned);
        case QUILGUEST_IOCTL_CTL_FILTER_MASK:
            return quilGuestIOCtlFilterMask(pDevExt, static_cast<const QuilGuestFilterMaskInfo *>(pvData));
        case QUILGUEST_IOCTL_LOG:
            // Guest programs log to the host through this control: the text goes on to the
            // host's log as it came, rather than being dropped.
            RTLogWriteUser(static_cast<const char *>(pvData), cbData);
            return VINF_SUCCESS;
        case QUILGUEST_IOCTL_CHECK_MEMORY_BALLOON:
            return quilGuestIOCtlCheckMemoryBalloon(pDevExt, pSession, pvData, pcbDataReturned);
        case QUILGUEST_IOCTL_CHANGE_MEMORY_BALLOON:
            return quilGuestIOCtlChangeMemoryBalloon(pDevExt, pSession, pvData, pcbDataReturned);
        case QUILGUEST_IOCTL_HGCM_CONNECT_32:
        case QUILGUEST_IOCTL_HGCM_CONNECT:
            return quilGuestIOCtlHGCMConnect(pDevExt, pSession, pvData, pcbDataReturned);
        case QUILGUEST_IOCTL_HGCM_DISCONNECT_32:
        case QUILGUEST_IOCTL_HGCM_DISCONNECT:
            return quilGuestIOCtlHGCMDisconnect(pDevExt, pSession, pvData, pcbDataReturned);
        case QUILGUEST_IOCTL_HGCM_CALL_32:
        case QUILGUEST_IOCTL_HGCM_CALL:
            return quilGuestIOCtlHGCMCall(pDevExt, pSession, pvData, cbData, false,
                                          iFunction == QUILGUEST_IOCTL_HGCM_CALL_32, pcbDataReturned);
        case QUILGUEST_IOCTL_HGCM_CALL_TIMED_32:
        case QUILGUEST_IOCTL_HGCM_CALL_TIMED:
            return quilGuestIOCtlHGCMCall(pDevExt, pSession, pvData, cbData, true,
                                          iFunction == QUILGUEST_IOCTL_HGCM_CALL_TIMED_32, pcbDataReturned);
        case QUILGUEST_IOCTL_CLIPBOARD_CONNECT:
            return quilGuestIOCtlClipboardConnect(pDevExt, pSession, static_cast<uint32_t *>(pvData), pcbDataReturned);
        case QUILGUEST_IOCTL_GETVMMDEVPORT:
        {
            auto *pInfo = static_cast<QuilGuestPortInfo *>(pvData);
            pInfo->portAddress = pDevExt->IOPortBase;
            pInfo->pVMMDevMemory = uint64_t(uintptr_t(pDevExt->pVMMDevMemory));
            *pcbDataReturned = sizeof(*pInfo);
            return VINF_SUCCESS;
        }
#if UINTPTR_MAX == UINT32_MAX
        case QUILGUEST_IOCTL_GETVMMDEVPORT_32:
        {
            auto *pInfo = static_cast<QuilGuestPortInfo32 *>(pvData);
            pInfo->portAddress = pDevExt->IOPortBase;
            pInfo->pVMMDevMemory = uint32_t(uintptr_t(pDevExt->pVMMDevMemory));
            *pcbDataReturned = sizeof(*pInfo);
            return VINF_SUCCESS;
        }
#endif
        case QUILGUEST_IOCTL_WRITE_CORE_DUMP:
            return quilGuestIOCtlWriteCoreDump(static_cast<const uint32_t *>(pvData));
        default:
            return VERR_NOT_SUPPORTED;
    }
}
