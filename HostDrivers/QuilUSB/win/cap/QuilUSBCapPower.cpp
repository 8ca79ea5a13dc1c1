// Power requests of a captured device. A system request is passed down and then turned into a
// device request of the same kind for the state the device's capabilities map it to; a device
// request that powers the device down from D0 (or a device query) waits in a work item until no
// other request is in progress.
//
// A system request holds its reference until its device request is back, so a device request
// made for one waits for that reference too, not only for its own and the base one: waiting
// for those two alone would never end.
#include "QuilUSBCapInternal.h"

namespace {

/** What the device request made for a system request needs to finish that request. */
struct USBCAPSYSPOWERCTX
{
    PUSBCAP_DEVICE pDev;
    PIRP pSysIrp;
};

NTSTATUS usbCapPowerDeviceCompletion(PDEVICE_OBJECT pDevObj, PIRP pIrp, PVOID) noexcept
{
    PUSBCAP_DEVICE pDev = usbCapDevOf(pDevObj);
    if (pIrp->PendingReturned)
        IoMarkIrpPending(pIrp);
    PIO_STACK_LOCATION pSl = IoGetCurrentIrpStackLocation(pIrp);
    if (NT_SUCCESS(pIrp->IoStatus.Status) && pSl->MinorFunction == IRP_MN_SET_POWER)
    {
        pDev->enmPowerState = pSl->Parameters.Power.State.DeviceState;
        PoSetPowerState(pDevObj, DevicePowerState, pSl->Parameters.Power.State);
    }
    PoStartNextPowerIrp(pIrp);
    usbCapRefDrop(pDev);
    return STATUS_SUCCESS;
}

NTSTATUS usbCapPowerForwardDevice(PUSBCAP_DEVICE pDev, PIRP pIrp) noexcept
{
    IoCopyCurrentIrpStackLocationToNext(pIrp);
    IoSetCompletionRoutine(pIrp, usbCapPowerDeviceCompletion, nullptr, TRUE, TRUE, TRUE);
    return PoCallDriver(pDev->pLowerDo, pIrp);
}

void usbCapPowerDeferredItem(PDEVICE_OBJECT pDevObj, PVOID pvItemIrp) noexcept
{
    auto **ppv = static_cast<PVOID *>(pvItemIrp);
    auto pItem = static_cast<PIO_WORKITEM>(ppv[0]);
    auto pIrp = static_cast<PIRP>(ppv[1]);
    ExFreePoolWithTag(ppv, QUILUSBCAP_TAG);
    PUSBCAP_DEVICE pDev = usbCapDevOf(pDevObj);
    // Only this request and the base reference, besides system requests waiting for this one.
    usbCapRefWait(pDev, 2, &pDev->cSysPowerWaits);
    usbCapPowerForwardDevice(pDev, pIrp);
    IoFreeWorkItem(pItem);
}

/** Forwards the request from a work item once nothing else is in progress; STATUS_PENDING, or
 *  the failure to set that up. */
NTSTATUS usbCapPowerDefer(PUSBCAP_DEVICE pDev, PIRP pIrp) noexcept
{
    PIO_WORKITEM pItem = IoAllocateWorkItem(pDev->pFdo);
    auto **ppv = static_cast<PVOID *>(ExAllocatePoolWithTag(NonPagedPool, 2 * sizeof(PVOID), QUILUSBCAP_TAG));
    if (!pItem || !ppv)
    {
        if (pItem)
            IoFreeWorkItem(pItem);
        if (ppv)
            ExFreePoolWithTag(ppv, QUILUSBCAP_TAG);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ppv[0] = pItem;
    ppv[1] = pIrp;
    IoMarkIrpPending(pIrp);
    IoQueueWorkItem(pItem, usbCapPowerDeferredItem, DelayedWorkQueue, ppv);
    return STATUS_PENDING;
}

void usbCapPowerSysDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID pvCtx, PIO_STATUS_BLOCK pIoStatus) noexcept
{
    auto *pCtx = static_cast<USBCAPSYSPOWERCTX *>(pvCtx);
    PUSBCAP_DEVICE pDev = pCtx->pDev;
    PIRP pSysIrp = pCtx->pSysIrp;
    ExFreePoolWithTag(pCtx, QUILUSBCAP_TAG);
    pSysIrp->IoStatus.Status = pIoStatus->Status;
    PoStartNextPowerIrp(pSysIrp);
    IoCompleteRequest(pSysIrp, IO_NO_INCREMENT);
    __atomic_sub_fetch(&pDev->cSysPowerWaits, 1, __ATOMIC_SEQ_CST);
    usbCapRefDrop(pDev);
}

NTSTATUS usbCapPowerSysCompletion(PDEVICE_OBJECT pDevObj, PIRP pIrp, PVOID) noexcept
{
    PUSBCAP_DEVICE pDev = usbCapDevOf(pDevObj);
    if (pIrp->PendingReturned)
        IoMarkIrpPending(pIrp);
    if (!NT_SUCCESS(pIrp->IoStatus.Status))
    {
        PoStartNextPowerIrp(pIrp);
        usbCapRefDrop(pDev);
        return STATUS_SUCCESS;
    }
    PIO_STACK_LOCATION pSl = IoGetCurrentIrpStackLocation(pIrp);
    unsigned const iSys = pSl->Parameters.Power.State.SystemState;
    if (pSl->MinorFunction == IRP_MN_SET_POWER)
        pDev->enmPowerState = iSys;
    POWER_STATE devState;
    devState.DeviceState = iSys < PowerSystemMaximum ? pDev->Caps.DeviceState[iSys] : PowerDeviceUnspecified;
    NTSTATUS rc = STATUS_INSUFFICIENT_RESOURCES;
    auto *pCtx = static_cast<USBCAPSYSPOWERCTX *>(ExAllocatePoolWithTag(NonPagedPool, sizeof(USBCAPSYSPOWERCTX), QUILUSBCAP_TAG));
    if (pCtx)
    {
        *pCtx = USBCAPSYSPOWERCTX{pDev, pIrp};
        __atomic_add_fetch(&pDev->cSysPowerWaits, 1, __ATOMIC_SEQ_CST);
        rc = PoRequestPowerIrp(pDev->pPdo, pSl->MinorFunction, devState, usbCapPowerSysDone, pCtx, nullptr);
        if (rc == STATUS_PENDING)
            return STATUS_MORE_PROCESSING_REQUIRED;
        __atomic_sub_fetch(&pDev->cSysPowerWaits, 1, __ATOMIC_SEQ_CST);
        ExFreePoolWithTag(pCtx, QUILUSBCAP_TAG);
    }
    PoStartNextPowerIrp(pIrp);
    pIrp->IoStatus.Status = rc;
    usbCapRefDrop(pDev);
    return STATUS_SUCCESS;
}

/** Starts the next power request and passes this one down; its reference goes. */
NTSTATUS usbCapPowerPassDown(PUSBCAP_DEVICE pDev, PIRP pIrp) noexcept
{
    PoStartNextPowerIrp(pIrp);
    IoSkipCurrentIrpStackLocation(pIrp);
    NTSTATUS const rc = PoCallDriver(pDev->pLowerDo, pIrp);
    usbCapRefDrop(pDev);
    return rc;
}

/** Starts the next power request and completes this one with a failure; its reference goes. */
NTSTATUS usbCapPowerFail(PUSBCAP_DEVICE pDev, PIRP pIrp, NTSTATUS rc) noexcept
{
    PoStartNextPowerIrp(pIrp);
    usbCapComplete(pIrp, rc, 0);
    usbCapRefDrop(pDev);
    return rc;
}

} // namespace

NTSTATUS QuilUsbCapDispatchPower(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept
{
    PUSBCAP_DEVICE pDev = usbCapDevOf(pDevObj);
    uint32_t enmPnpState;
    if (!usbCapRefAdd(pDev, false, &enmPnpState))
    {
        PoStartNextPowerIrp(pIrp);
        return usbCapComplete(pIrp, STATUS_DELETE_PENDING, 0);
    }
    if (enmPnpState == USBCAP_PNP_ADDED)
        return usbCapPowerPassDown(pDev, pIrp);

    PIO_STACK_LOCATION pSl = IoGetCurrentIrpStackLocation(pIrp);
    UCHAR const bMinor = pSl->MinorFunction;
    if (bMinor != IRP_MN_SET_POWER && bMinor != IRP_MN_QUERY_POWER)
        return usbCapPowerPassDown(pDev, pIrp);

    if (pSl->Parameters.Power.Type == SystemPowerState)
    {
        IoMarkIrpPending(pIrp);
        IoCopyCurrentIrpStackLocationToNext(pIrp);
        IoSetCompletionRoutine(pIrp, usbCapPowerSysCompletion, nullptr, TRUE, TRUE, TRUE);
        PoCallDriver(pDev->pLowerDo, pIrp);
        return STATUS_PENDING;
    }

    uint32_t const enmDevState = pSl->Parameters.Power.State.DeviceState;
    if (bMinor == IRP_MN_SET_POWER)
    {
        // Powering down from D0 waits until the requests in progress are done.
        if (enmDevState > pDev->enmPowerState && pDev->enmPowerState == PowerDeviceD0)
        {
            NTSTATUS const rc = usbCapPowerDefer(pDev, pIrp);
            return rc == STATUS_PENDING ? rc : usbCapPowerFail(pDev, pIrp, rc);
        }
        return usbCapPowerForwardDevice(pDev, pIrp);
    }

    NTSTATUS rc = STATUS_SUCCESS;
    if (enmDevState >= pDev->enmPowerState)
    {
        rc = usbCapPowerDefer(pDev, pIrp);
        if (rc == STATUS_PENDING)
            return rc;
    }
    pIrp->IoStatus.Status = rc;
    return NT_SUCCESS(rc) ? usbCapPowerPassDown(pDev, pIrp) : usbCapPowerFail(pDev, pIrp, rc);
}
