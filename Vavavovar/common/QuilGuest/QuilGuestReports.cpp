// The requests the core sends about the guest: the event filter and the capabilities. The
// reports, the hypervisor area and the balloon answer success without a request until the
// platform layer brings their work.
#include "QuilGuestInternal.h"

#include <QuilDev/Requests.h>

#include <qugl/QuglReq.h>

#include <rt/err.h>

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

int QuilReportGuestInfo(uint32_t) noexcept
{
    return VINF_SUCCESS;
}

int QuilReportGuestDriverStatus(bool) noexcept
{
    return VINF_SUCCESS;
}

void quilGuestInitFixateGuestMappings(QUILGUESTDEVEXT *) noexcept {}

void quilGuestTermUnfixGuestMappings(QUILGUESTDEVEXT *) noexcept {}

void quilGuestCloseMemBalloon(QUILGUESTDEVEXT *, QUILGUESTSESSION *) noexcept {}

int quilGuestIOCtlCheckMemoryBalloon(QUILGUESTDEVEXT *, QUILGUESTSESSION *, void *pvData,
                                     size_t *pcbDataReturned) noexcept
{
    memset(pvData, 0, 8);
    *pcbDataReturned = 8;
    return VINF_SUCCESS;
}

int quilGuestIOCtlChangeMemoryBalloon(QUILGUESTDEVEXT *, QUILGUESTSESSION *, void *, size_t *) noexcept
{
    return VINF_SUCCESS;
}
