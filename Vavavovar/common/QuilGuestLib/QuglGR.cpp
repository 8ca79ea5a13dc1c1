// Integration device requests: allocated from the physical-memory heap, submitted by writing
// their physical address to the request port (the device answers before the write returns),
// freed, and checked against the size table when they come from user mode.
#include <qugl/QuglPhysHeap.h>
#include <qugl/QuglReq.h>

#include "QuglInternal.h"

#include <QuilDev/RequestSizes.h>

#include <rt/err.h>

#include <nt/hal.h>

#include <cstring>

int QuglGRAlloc(VMMDevReqHeader **ppReq, uint32_t cbReq, uint32_t uType) noexcept
{
    int rc = quglGREnter();
    if (RT_FAILURE(rc))
        return rc;
    if (!ppReq || cbReq < sizeof(VMMDevReqHeader))
        return VERR_INVALID_PARAMETER;
    auto *pReq = static_cast<VMMDevReqHeader *>(QuglPhysHeapAlloc(cbReq));
    if (!pReq)
        return VERR_NO_MEMORY;
    memset(pReq, 0xAA, cbReq);
    pReq->size = cbReq;
    pReq->version = VMMDEV_REQUEST_HEADER_VERSION;
    pReq->requestType = uType;
    pReq->rc = VERR_GENERAL_FAILURE;
    pReq->reserved1 = 0;
    pReq->reserved2 = 0;
    *ppReq = pReq;
    return VINF_SUCCESS;
}

int QuglGRPerform(VMMDevReqHeader *pReq) noexcept
{
    int rc = quglGREnter();
    if (RT_FAILURE(rc))
        return rc;
    if (!pReq)
        return VERR_INVALID_PARAMETER;
    // The heap only ever hands out memory below 4 GiB; the check stays for blocks that are not
    // (or no longer) the heap's.
    uint64_t const Phys = QuglPhysHeapGetPhysAddr(pReq);
    if (!Phys || Phys >= UINT64_C(0x100000000))
        return VERR_QUGL_INVALID_ADDR;
    WRITE_PORT_ULONG(reinterpret_cast<PULONG>(uintptr_t(g_quglData.portVMMDev)), ULONG(Phys));
    return *static_cast<volatile int32_t *>(&pReq->rc);
}

void QuglGRFree(VMMDevReqHeader *pReq) noexcept
{
    if (RT_SUCCESS(quglGREnter()))
        QuglPhysHeapFree(pReq);
}

int QuglGRCheck(const VMMDevReqHeader *pReq, uint32_t cbBuffer) noexcept
{
    int rc = quglGREnter();
    if (RT_FAILURE(rc))
        return rc;
    if (!pReq || cbBuffer < sizeof(VMMDevReqHeader) || cbBuffer < pReq->size)
        return VERR_INVALID_PARAMETER;
    uint32_t const cbMin = VMMDevRequestSize(pReq->requestType);
    if (cbBuffer < cbMin)
        return VERR_INVALID_PARAMETER;
    if (cbBuffer == cbMin)
        return pReq->size == cbMin ? VINF_SUCCESS : VERR_INVALID_PARAMETER;
    // The buffer's size counts, not the header's: a fixed-size request in a larger buffer is refused.
    if (VMMDevRequestIsVariable(pReq->requestType))
        return cbBuffer <= VMMDEV_MAX_REQUEST_SIZE ? VINF_SUCCESS : VERR_BUFFER_OVERFLOW;
    return VERR_IO_BAD_LENGTH;
}
