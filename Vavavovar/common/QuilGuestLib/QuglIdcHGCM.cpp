// Host-guest calls of the flavour for other drivers: each connection opens the guest driver and
// holds its file object; connect, disconnect and calls go to the guest driver's control codes in
// the form of the build (16-byte parameters, or 12 in the 32-bit build), which carry no file
// object and so run in the guest driver's kernel session.
#include <qugl/QuglIdc.h>

#include "QuglIdcInternal.h"

#include <QuilDev/HGCM.h>
#include <QuilGuest/QuilGuestIOCtl.h>

#include <rt/err.h>

#include <nt/ob.h>

namespace {

#if UINTPTR_MAX == UINT32_MAX
using QuglIdcParm = HGCMFunctionParameter32;
constexpr uint32_t kuQuglIdcConnect = QUILGUEST_IOCTL_HGCM_CONNECT_32;
constexpr uint32_t kuQuglIdcDisconnect = QUILGUEST_IOCTL_HGCM_DISCONNECT_32;
constexpr uint32_t kuQuglIdcCall = QUILGUEST_IOCTL_HGCM_CALL_32;
constexpr uint32_t kuQuglIdcCallTimed = QUILGUEST_IOCTL_HGCM_CALL_TIMED_32;
#else
using QuglIdcParm = HGCMFunctionParameter;
constexpr uint32_t kuQuglIdcConnect = QUILGUEST_IOCTL_HGCM_CONNECT;
constexpr uint32_t kuQuglIdcDisconnect = QUILGUEST_IOCTL_HGCM_DISCONNECT;
constexpr uint32_t kuQuglIdcCall = QUILGUEST_IOCTL_HGCM_CALL;
constexpr uint32_t kuQuglIdcCallTimed = QUILGUEST_IOCTL_HGCM_CALL_TIMED;
#endif

bool quglIdcStarted() noexcept
{
    return g_quglData.state != QUGL_STATE_UNINITIALIZED;
}

/** A record shorter than its parameters is the caller's fault; it is refused, not sent. */
bool quglIdcCallSizeOk(uint32_t cbData, uint32_t cbHead, uint32_t cParms, const char *pszExpr) noexcept
{
    uint64_t const cbExpected = cbHead + uint64_t(cParms) * sizeof(QuglIdcParm);
    if (cbData >= cbExpected)
        return true;
    quglLogRel("Assertion failed: %s\ncbData = %d, cParms = %d (calculated size %d)\n", pszExpr, int(cbData),
               int(cParms), int(cbExpected));
    return false;
}

} // namespace

int QuglHGCMConnect(QuglHGCMHandle *pHandle, QuilGuestHGCMConnectInfo *pData) noexcept
{
    if (!pHandle || !pData)
        return VERR_INVALID_PARAMETER;
    if (!quglIdcStarted())
        return VERR_QUGL_NOT_INITIALIZED;
    QuglHGCMHandleData *pEntry = quglHGCMHandleAlloc();
    if (!pEntry)
        return VERR_NO_MEMORY;
    NTSTATUS rcNt = quglIdcOpen(&pEntry->pDeviceObject, &pEntry->pFileObject);
    if (!NT_SUCCESS(rcNt))
    {
        quglHGCMHandleFree(pEntry);
        return rcNt;
    }
    int rc = quglIdcRequest(pEntry->pDeviceObject, kuQuglIdcConnect, pData, sizeof(*pData));
    if (RT_FAILURE(rc))
    {
        ObDereferenceObject(pEntry->pFileObject);
        quglHGCMHandleFree(pEntry);
        return rc;
    }
    *pHandle = pEntry;
    return rc;
}

int QuglHGCMDisconnect(QuglHGCMHandle handle, QuilGuestHGCMDisconnectInfo *pData) noexcept
{
    if (!handle || !pData)
        return VERR_INVALID_PARAMETER;
    int rc = quglIdcRequest(handle->pDeviceObject, kuQuglIdcDisconnect, pData, sizeof(*pData));
    ObDereferenceObject(handle->pFileObject);
    quglHGCMHandleFree(handle);
    return rc;
}

int QuglHGCMCall(QuglHGCMHandle handle, QuilGuestHGCMCallInfo *pData, uint32_t cbData) noexcept
{
    if (!handle || !pData)
        return VERR_INVALID_PARAMETER;
    if (!quglIdcCallSizeOk(cbData, sizeof(QuilGuestHGCMCallInfo), pData->cParms,
                           "cbData >= sizeof (QuilGuestHGCMCallInfo) + pData->cParms * sizeof (HGCMFunctionParameter)"))
        return VERR_INVALID_PARAMETER;
    return quglIdcRequest(handle->pDeviceObject, kuQuglIdcCall, pData, cbData);
}

int QuglHGCMCallTimed(QuglHGCMHandle handle, QuilGuestHGCMCallInfoTimed *pData, uint32_t cbData) noexcept
{
    if (!handle || !pData)
        return VERR_INVALID_PARAMETER;
    if (!quglIdcCallSizeOk(cbData, sizeof(QuilGuestHGCMCallInfoTimed), pData->info.cParms, "cbData >= cbExpected"))
        return VERR_INVALID_PARAMETER;
    return quglIdcRequest(handle->pDeviceObject, kuQuglIdcCallTimed, pData, cbData);
}
