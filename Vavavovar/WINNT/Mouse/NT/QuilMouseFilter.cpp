// The mouse filter's work on the stack: the class connect interception, the absolute-mode
// announcement, and the rewrite of packets with the host's pointer position, both for the port's
// packets and for the one the filter injects when the host's position changes.
#include "QuilMouse.h"

#include <qugl/QuglIdc.h>
#include <qugl/QuglReq.h>

#include <rt/err.h>

#include <nt/status.h>

namespace {

NTSTATUS quilMouseComplete(PIRP pIrp, NTSTATUS rc) noexcept
{
    pIrp->IoStatus.Status = rc;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return rc;
}

/** Tells the host about the guest's mouse features, position 0, 0. */
int quilMouseSubmitFeatures(uint32_t fFeatures) noexcept
{
    VMMDevReqHeader *pHdr = nullptr;
    int rc = QuglGRAlloc(&pHdr, sizeof(VMMDevReqMouseStatus), VMMREQ_MOUSE_STATUS_SET);
    if (RT_FAILURE(rc))
        return rc;
    auto *pReq = reinterpret_cast<VMMDevReqMouseStatus *>(pHdr);
    pReq->fMouseFeatures = fFeatures;
    pReq->xPointer = 0;
    pReq->yPointer = 0;
    rc = QuglGRPerform(pHdr);
    QuglGRFree(pHdr);
    return rc;
}

void quilMouseSetAbsoluteMode(QuilMouseDevExt *pDevExt) noexcept
{
    if (!g_quilMouseCtx.fLibReady || !pDevExt->fHostMouse)
        return;
    if (!g_quilMouseCtx.fHostInformed)
    {
        uint32_t const fFeatures =
            VMMDEV_MOUSE_F_GUEST_ABSOLUTE | (g_quilMouseCtx.fConnected ? VMMDEV_MOUSE_F_GUEST_NOTIFY : 0);
        if (RT_SUCCESS(quilMouseSubmitFeatures(fFeatures)))
            g_quilMouseCtx.fHostInformed = true;
    }
    if (!pDevExt->pSCReq)
    {
        VMMDevReqHeader *pHdr = nullptr;
        if (RT_SUCCESS(QuglGRAlloc(&pHdr, sizeof(VMMDevReqMouseStatus), VMMREQ_MOUSE_STATUS_QUERY)))
        {
            auto *pOld = __atomic_exchange_n(&pDevExt->pSCReq, reinterpret_cast<VMMDevReqMouseStatus *>(pHdr),
                                             __ATOMIC_SEQ_CST);
            if (pOld)   // another request got there first
                QuglGRFree(&pOld->header);
        }
    }
}

/** Rewrites the packets with the host's position when the host wants it, then hands them to the
 *  class driver; all under the driver-wide lock. */
void quilMouseApplyAbsolute(QuilMouseDevExt *pDevExt, PMOUSE_INPUT_DATA pFirst, PMOUSE_INPUT_DATA pEnd,
                            PULONG pcConsumed) noexcept
{
    KIRQL irql;
    KeAcquireSpinLock(&g_quilMouseCtx.SyncLock, &irql);
    VMMDevReqMouseStatus *pReq = pDevExt->pSCReq;
    if (pReq && pFirst < pEnd && RT_SUCCESS(QuglGRPerform(&pReq->header))
        && (pReq->fMouseFeatures & VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE))
    {
        USHORT const fFlags =
            MOUSE_MOVE_ABSOLUTE | (g_quilMouseCtx.fConnected ? MOUSE_VIRTUAL_DESKTOP : MOUSE_MOVE_RELATIVE);
        for (PMOUSE_INPUT_DATA p = pFirst; p < pEnd; p++)
        {
            p->LastX = pReq->xPointer;
            p->LastY = pReq->yPointer;
            p->Flags = fFlags;
        }
        g_quilMouseCtx.LastReportedData.UnitId = pEnd[-1].UnitId;
    }
    if (pDevExt->OriginalConnectData.ClassService)
        reinterpret_cast<PMOUSE_CLASS_SERVICE>(pDevExt->OriginalConnectData.ClassService)(
            pDevExt->OriginalConnectData.ClassDeviceObject, pFirst, pEnd, pcConsumed);
    KeReleaseSpinLock(&g_quilMouseCtx.SyncLock, irql);
}

void quilMouseServiceCallback(PDEVICE_OBJECT pDevObj, PMOUSE_INPUT_DATA pFirst, PMOUSE_INPUT_DATA pEnd,
                              PULONG pcConsumed) noexcept
{
    quilMouseApplyAbsolute(static_cast<QuilMouseDevExt *>(pDevObj->DeviceExtension), pFirst, pEnd, pcConsumed);
}

} // namespace

NTSTATUS quilMouseInternalIOCtl(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept
{
    auto *pDevExt = static_cast<QuilMouseDevExt *>(pDevObj->DeviceExtension);
    PIO_STACK_LOCATION pStack = IoGetCurrentIrpStackLocation(pIrp);
    if (pStack->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_MOUSE_CONNECT)
    {
        pIrp->IoStatus.Information = 0;
        if (pDevExt->OriginalConnectData.ClassService)
            return quilMouseComplete(pIrp, STATUS_SHARING_VIOLATION);
        if (pStack->Parameters.DeviceIoControl.InputBufferLength < sizeof(CONNECT_DATA))
            return quilMouseComplete(pIrp, STATUS_INVALID_PARAMETER);
        auto *pData = static_cast<PCONNECT_DATA>(pStack->Parameters.DeviceIoControl.Type3InputBuffer);
        pDevExt->OriginalConnectData = *pData;
        pData->ClassDeviceObject = pDevObj;
        pData->ClassService = reinterpret_cast<PVOID>(&quilMouseServiceCallback);
    }
    quilMouseSetAbsoluteMode(pDevExt);
    IoSkipCurrentIrpStackLocation(pIrp);
    return IoCallDriver(pDevExt->pdoParent, pIrp);
}

void quilMouseNotifyCallback(void *) noexcept
{
    // The current device is taken and held under the lock that guards it, so that its removal
    // cannot slip in between.
    KIRQL irql;
    KeAcquireSpinLock(&g_quilMouseCtx.SyncLock, &irql);
    QuilMouseDevExt *pDevExt = g_quilMouseCtx.pCurrentDevExt;
    if (pDevExt && !NT_SUCCESS(IoAcquireRemoveLock(&pDevExt->RemoveLock, pDevExt)))
        pDevExt = nullptr;
    KeReleaseSpinLock(&g_quilMouseCtx.SyncLock, irql);
    if (!pDevExt)
        return;
    ULONG cConsumed = 0;
    quilMouseApplyAbsolute(pDevExt, &g_quilMouseCtx.LastReportedData, &g_quilMouseCtx.LastReportedData + 1,
                           &cConsumed);
    IoReleaseRemoveLock(&pDevExt->RemoveLock, pDevExt);
}

void quilMouseReleaseStatus(QuilMouseDevExt *pDevExt) noexcept
{
    auto *pReq = __atomic_exchange_n(&pDevExt->pSCReq, static_cast<VMMDevReqMouseStatus *>(nullptr), __ATOMIC_SEQ_CST);
    if (pDevExt->fHostMouse && g_quilMouseCtx.fHostInformed)
    {
        quilMouseSubmitFeatures(0);
        g_quilMouseCtx.fHostInformed = false;
    }
    if (pReq)
        QuglGRFree(&pReq->header);
}
