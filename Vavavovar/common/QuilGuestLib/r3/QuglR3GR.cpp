// Integration-device requests from ring 3: allocation, headers, the size table and submission
// through the guest driver.
#include "QuglR3Internal.h"

#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <QuilDev/R3Requests.h>

#include <rt/err.h>
#include <rt/mem.h>

uint32_t quglR3GetRequestSize(uint32_t uType) noexcept
{
    // Ring 3 sizes every type of the device's table but the two only drivers send.
    if (uType == VMMREQ_VIDEO_MODE_CHECK_DISPLAY || uType == VMMREQ_CORE_DUMP_WRITE)
        return 0;
    return VMMDevRequestSize(uType);
}

namespace {

void quglR3FillHeader(VMMDevReqHeader *pReq, uint32_t cbReq, uint32_t uType) noexcept
{
    pReq->size = cbReq;
    pReq->version = VMMDEV_REQUEST_HEADER_VERSION;
    pReq->requestType = uType;
    pReq->rc = -1;
    pReq->reserved1 = 0;
    pReq->reserved2 = 0;
}

} // namespace

int quglR3InitRequestHeader(VMMDevReqHeader *pReq, uint32_t uType) noexcept
{
    uint32_t const cbReq = quglR3GetRequestSize(uType);
    if (!pReq || !cbReq)
        return VERR_INVALID_PARAMETER;
    quglR3FillHeader(pReq, cbReq, uType);
    return VINF_SUCCESS;
}

int QuglR3GRAlloc(VMMDevReqHeader **ppReq, size_t cbReq, uint32_t uType) noexcept
{
    if (!ppReq || cbReq < sizeof(VMMDevReqHeader) || cbReq > UINT32_MAX)
        return VERR_INVALID_PARAMETER;
    auto *pReq = static_cast<VMMDevReqHeader *>(RTMemTmpAlloc(cbReq));
    if (!pReq)
        return VERR_NO_MEMORY;
    quglR3FillHeader(pReq, static_cast<uint32_t>(cbReq), uType);
    *ppReq = pReq;
    return VINF_SUCCESS;
}

int QuglR3GRPerform(VMMDevReqHeader *pReq) noexcept
{
    return quglR3DoIOCtl(QUILGUEST_IOCTL_VMMREQUEST, pReq, pReq->size);
}

void QuglR3GRFree(VMMDevReqHeader *pReq) noexcept
{
    RTMemTmpFree(pReq);
}
