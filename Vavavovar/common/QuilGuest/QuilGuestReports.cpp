// The requests the core sends about the guest: the event filter and the capabilities. The
// reports, the hypervisor area and the balloon answer success without a request until the
// platform layer brings their work.
#include "QuilGuestInternal.h"

#include <QuilDev/Requests.h>

#include <qugl/QuglReq.h>

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/r0/memobj.h>
#include <rt/string.h>

#include <cstring>

namespace {

/** One filter or capabilities request (both are a set and a clear mask). */
int quilGuestSendMaskChange(uint32_t uType, uint32_t fOr, uint32_t fNot) noexcept
{
    VMMDevReqHeader *pHdr = nullptr;
    int rc = QuglGRAlloc(&pHdr, sizeof(VMMDevReqMaskChange), uType);
    if (RT_FAILURE(rc))
        return rc;
    auto *pReq = reinterpret_cast<VMMDevReqMaskChange *>(pHdr);
    pReq->fOrMask = fOr;
    pReq->fNotMask = fNot;
    rc = QuglGRPerform(pHdr);
    QuglGRFree(pHdr);
    return rc;
}

} // namespace

int quilGuestSetFilterMask(uint32_t fMask) noexcept
{
    int rc = quilGuestSendMaskChange(VMMREQ_EVENT_FILTER_SET, fMask, ~fMask);
    if (RT_FAILURE(rc))
        quilGuestLogRel("quilGuestSetFilterMask: failed with rc=%Rrc\n", rc);
    return rc;
}

int QuilGuestSetGuestCapabilities(uint32_t fOr, uint32_t fNot) noexcept
{
    return quilGuestSendMaskChange(VMMREQ_GUEST_CAPS_SET, fOr, fNot);
}

int QuilReportGuestInfo(uint32_t enmOSType) noexcept
{
    VMMDevReqHeader *pHdr2 = nullptr;
    int rc = QuglGRAlloc(&pHdr2, sizeof(VMMDevReqGuestInfo2), VMMREQ_GUEST_INFO2_REPORT);
    if (RT_FAILURE(rc))
        return rc;
    auto *pInfo2 = reinterpret_cast<VMMDevReqGuestInfo2 *>(pHdr2);
    pInfo2->major = 4;
    pInfo2->minor = 1;
    pInfo2->build = 0;
    pInfo2->revision = 38065;
    pInfo2->fFeatures = 0;
    RTStrCopy(pInfo2->szName, sizeof(pInfo2->szName), "4.1.0_Nox");

    VMMDevReqHeader *pHdr = nullptr;
    rc = QuglGRAlloc(&pHdr, sizeof(VMMDevReqGuestInfo), VMMREQ_GUEST_INFO_REPORT);
    if (RT_FAILURE(rc))
    {
        QuglGRFree(pHdr2);
        return rc;
    }
    auto *pInfo = reinterpret_cast<VMMDevReqGuestInfo *>(pHdr);
    pInfo->uInterfaceVersion = VMMDEV_GUEST_INFO_INTERFACE_VERSION;
    pInfo->uOsType = enmOSType;

    rc = QuglGRPerform(pHdr2);
    if (rc == VERR_NOT_SUPPORTED || rc == VERR_NOT_IMPLEMENTED)
    {
        // An older host knows only the OS-type report and learns the version from it.
        rc = QuglGRPerform(pHdr);
        if (RT_SUCCESS(rc))
        {
            rc = QuglGRPerform(pHdr2);
            if (rc == VERR_NOT_IMPLEMENTED)
                rc = VINF_SUCCESS;
        }
    }
    else if (RT_SUCCESS(rc))
        rc = QuglGRPerform(pHdr);
    QuglGRFree(pHdr);
    QuglGRFree(pHdr2);
    return rc;
}

int QuilReportGuestDriverStatus(bool fActive) noexcept
{
    VMMDevReqHeader *pHdr = nullptr;
    int rc = QuglGRAlloc(&pHdr, sizeof(VMMDevReqGuestStatus), VMMREQ_GUEST_STATUS_REPORT);
    if (RT_FAILURE(rc))
        return rc;
    auto *pReq = reinterpret_cast<VMMDevReqGuestStatus *>(pHdr);
    pReq->uFacility = VMMDEV_FACILITY_GUEST_DRIVER;
    pReq->uStatus = fActive ? VMMDEV_FACILITY_STATUS_ACTIVE : VMMDEV_FACILITY_STATUS_INACTIVE;
    pReq->fFlags = 0;
    rc = QuglGRPerform(pHdr);
    if (rc == VERR_NOT_IMPLEMENTED)
        rc = VINF_SUCCESS;
    QuglGRFree(pHdr);
    return rc;
}

void quilGuestInitFixateGuestMappings(QUILGUESTDEVEXT *pDevExt) noexcept
{
    constexpr size_t kAlign = size_t(4) << 20;
    constexpr RTHCPHYS kFallbackPhys = 0xF8000000;
    constexpr unsigned kTries = 5;

    VMMDevReqHeader *pHdr = nullptr;
    int rc = QuglGRAlloc(&pHdr, sizeof(VMMDevReqHypervisorArea), VMMREQ_HYPERVISOR_AREA_QUERY);
    if (RT_FAILURE(rc))
        return;
    auto *pReq = reinterpret_cast<VMMDevReqHypervisorArea *>(pHdr);
    pReq->uStart = 0;
    pReq->cbArea = 0;
    rc = QuglGRPerform(pHdr);
    if (RT_FAILURE(rc) || !pReq->cbArea)
    {
        QuglGRFree(pHdr);
        return;
    }
    uint32_t const cbHypervisor = pReq->cbArea;
    size_t const cbAligned = (size_t(cbHypervisor) + kAlign - 1) & ~(kAlign - 1);

    RTR0MEMOBJ ahTries[kTries] = {};
    RTR0MEMOBJ hPhys = NIL_RTR0MEMOBJ;
    unsigned cTried = 0;
    bool fLogged = false;
    bool fAccepted = false;
    while (cTried < kTries && !fAccepted)
    {
        RTR0MEMOBJ hObj = NIL_RTR0MEMOBJ;
        size_t uAlignment = kAlign;
        rc = RTR0MemObjReserveKernelTag(&hObj, nullptr, cbAligned, uAlignment, "QuilGuestHyper");
        if (rc == VERR_NOT_SUPPORTED)
        {
            uAlignment = 4096;
            rc = RTR0MemObjReserveKernelTag(&hObj, nullptr, cbAligned + kAlign, uAlignment, "QuilGuestHyper");
        }
        if (rc == VERR_NOT_SUPPORTED)
        {
            // No reservations on this kernel: map a physical range instead, entered once.
            if (hPhys == NIL_RTR0MEMOBJ)
            {
                rc = RTR0MemObjEnterPhysTag(&hPhys, kFallbackPhys, size_t(cbHypervisor) + kAlign, 0, "QuilGuestHyper");
                if (RT_FAILURE(rc))
                {
                    hPhys = NIL_RTR0MEMOBJ;
                    break;
                }
            }
            uAlignment = kAlign;
            rc = RTR0MemObjMapKernelTag(&hObj, hPhys, nullptr, uAlignment, RTMEMPROT_READ | RTMEMPROT_WRITE,
                                        "QuilGuestHyper");
            if (rc == VERR_NOT_SUPPORTED)
            {
                uAlignment = 4096;
                rc = RTR0MemObjMapKernelTag(&hObj, hPhys, nullptr, uAlignment, RTMEMPROT_READ | RTMEMPROT_WRITE,
                                            "QuilGuestHyper");
            }
        }
        if (RT_FAILURE(rc))
        {
            quilGuestLogRel("QuilGuest: Failed to reserve memory for the hypervisor: rc=%Rrc (cbHypervisor=%#x uAlignment=%#x iTry=%u)\n",
                            rc, cbHypervisor, unsigned(uAlignment), cTried);
            fLogged = true;
            break;
        }
        uintptr_t uStart = uintptr_t(RTR0MemObjAddress(hObj));
        if (uAlignment != kAlign)
            uStart = (uStart + kAlign - 1) & ~uintptr_t(kAlign - 1);
        pReq->header.requestType = VMMREQ_HYPERVISOR_AREA_SET;
        pReq->header.rc = VERR_INTERNAL_ERROR;
        pReq->uStart = uint32_t(uStart);
        pReq->cbArea = cbHypervisor;
        rc = QuglGRPerform(pHdr);
        if (RT_SUCCESS(rc))
        {
            // With the fallback the physical range is kept; freeing it takes its mappings along.
            pDevExt->pvHypervisorArea = hPhys != NIL_RTR0MEMOBJ ? hPhys : hObj;
            hPhys = NIL_RTR0MEMOBJ;
            fAccepted = true;
        }
        else
            ahTries[cTried++] = hObj;   // kept aside so that the next try lands elsewhere
    }
    while (cTried-- > 0)
        RTR0MemObjFree(ahTries[cTried], false);
    if (!fAccepted)
    {
        if (hPhys != NIL_RTR0MEMOBJ)
            RTR0MemObjFree(hPhys, true);
        if (!fLogged)
            quilGuestLogRel("QuilGuest: Warning: failed to reserve %#d of memory for guest mappings.\n", cbHypervisor);
    }
    QuglGRFree(pHdr);
}

void quilGuestTermUnfixGuestMappings(QUILGUESTDEVEXT *pDevExt) noexcept
{
    if (!pDevExt->pvHypervisorArea)
        return;
    VMMDevReqHeader *pHdr = nullptr;
    int rc = QuglGRAlloc(&pHdr, sizeof(VMMDevReqHypervisorArea), VMMREQ_HYPERVISOR_AREA_SET);
    if (RT_SUCCESS(rc))
    {
        auto *pReq = reinterpret_cast<VMMDevReqHypervisorArea *>(pHdr);
        pReq->uStart = 0;
        pReq->cbArea = 0;
        rc = QuglGRPerform(pHdr);
        QuglGRFree(pHdr);
    }
    if (RT_SUCCESS(rc))
        RTR0MemObjFree(static_cast<RTR0MEMOBJ>(pDevExt->pvHypervisorArea), true);
    else
        quilGuestLogRel("quilGuestTermUnfixGuestMappings: Failed to unfix the guest mappings! rc=%Rrc\n", rc);
    pDevExt->pvHypervisorArea = nullptr;
}
