// The guest driver's plug-and-play and power entries on the NT kernel: the start on the
// device's resources (port, memory mapped uncached, the shared interrupt and its deferred
// routine), the stop, the removals, and the reports and power requests of system power changes.
//
// A stop disconnects the interrupt, closes the kernel session and deletes the core's device
// extension before the memory goes; a later start does all of the start work again, so that no
// interrupt ever reaches unmapped device memory.
#include "QuilGuest-nt.h"

#include "../QuilGuestInternal.h"

#include <QuilDev/DeviceMemory.h>
#include <QuilDev/Requests.h>

#include <qugl/QuglReq.h>

#include <rt/err.h>

#include <nt/ke.h>
#include <nt/mm.h>
#include <nt/rtl.h>

namespace {

/** The memory resource flags the device memory may not have. */
constexpr USHORT kfQuilGuestNtMemoryFlagsRefused = 0x3F;
/** Resource flag of a latched interrupt. */
constexpr USHORT kfQuilGuestNtInterruptLatched = 0x1;

BOOLEAN quilGuestNtIsr(PKINTERRUPT, PVOID pvContext) noexcept
{
    auto *pDevExt = static_cast<QUILGUESTDEVEXTNT *>(pvContext);
    if (!pDevExt)
        return FALSE;
    bool const fOurs = QuilGuestCommonISR(&pDevExt->Core);
    if (fOurs && QuilGuestHasDeferredWork(&pDevExt->Core))
        KeInsertQueueDpc(&pDevExt->Dpc, nullptr, nullptr);
    return fOurs;
}

void quilGuestNtDpc(PKDPC, PVOID pvContext, PVOID, PVOID) noexcept
{
    QuilGuestDeferredRoutine(&static_cast<QUILGUESTDEVEXTNT *>(pvContext)->Core);
}

NTSTATUS quilGuestNtScanResources(QUILGUESTDEVEXTNT *pDevExt, const CM_RESOURCE_LIST *pList) noexcept
{
    pDevExt->cRanges = 0;
    pDevExt->uIOPortBase = 0;
    pDevExt->uMemoryPhys = 0;
    pDevExt->cbMemory = 0;
    pDevExt->uInterruptVector = 0;
    bool fMemoryFound = false;
    if (!pList || !pList->Count)
        return STATUS_UNSUCCESSFUL;
    const CM_PARTIAL_RESOURCE_LIST &list = pList->List[0].PartialResourceList;
    for (ULONG i = 0; i < list.Count; i++)
    {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR &d = list.PartialDescriptors[i];
        if (d.Type == CmResourceTypePort && pDevExt->cRanges < QUILGUEST_NT_MAX_RANGES)
        {
            pDevExt->uIOPortBase = static_cast<uint16_t>(d.u.Port.Start.QuadPart);
            pDevExt->aRanges[pDevExt->cRanges++] = {uint64_t(d.u.Port.Start.QuadPart), d.u.Port.Length, false};
        }
        else if (d.Type == CmResourceTypeInterrupt)
        {
            pDevExt->uInterruptLevel = static_cast<uint8_t>(d.u.Interrupt.Level);
            pDevExt->uInterruptVector = d.u.Interrupt.Vector;
            pDevExt->fInterruptAffinity = d.u.Interrupt.Affinity;
            pDevExt->enmInterruptMode = d.Flags & kfQuilGuestNtInterruptLatched ? Latched : LevelSensitive;
        }
        else if (d.Type == CmResourceTypeMemory && !fMemoryFound && !(d.Flags & kfQuilGuestNtMemoryFlagsRefused)
                 && pDevExt->cRanges < QUILGUEST_NT_MAX_RANGES)
        {
            fMemoryFound = true;
            pDevExt->uMemoryPhys = uint64_t(d.u.Memory.Start.QuadPart);
            pDevExt->cbMemory = d.u.Memory.Length;
            pDevExt->aRanges[pDevExt->cRanges++] = {pDevExt->uMemoryPhys, pDevExt->cbMemory, true};
        }
    }
    return STATUS_SUCCESS;
}

void quilGuestNtUnmapMemory(QUILGUESTDEVEXTNT *pDevExt) noexcept
{
    if (pDevExt->pvMMIOBase)
        MmUnmapIoSpace(pDevExt->pvMMIOBase, pDevExt->cbMemory);
    pDevExt->pvMMIOBase = nullptr;
}

/** Undoes the start work: no interrupt and no deferred routine left, then the core, then the
 *  memory. Safe on a device that never started. */
void quilGuestNtStopWork(QUILGUESTDEVEXTNT *pDevExt) noexcept
{
    if (pDevExt->pInterruptObject)
        IoDisconnectInterrupt(pDevExt->pInterruptObject);
    pDevExt->pInterruptObject = nullptr;
    KeFlushQueuedDpcs();
    if (pDevExt->pKernelSession)
        QuilGuestCloseSession(&pDevExt->Core, pDevExt->pKernelSession);
    pDevExt->pKernelSession = nullptr;
    if (pDevExt->fCoreInitialised)
    {
        if (pDevExt->pPowerStateRequest)
            QuglGRFree(&pDevExt->pPowerStateRequest->header);
        pDevExt->pPowerStateRequest = nullptr;
        QuilGuestDeleteDevExt(&pDevExt->Core);
        pDevExt->fCoreInitialised = false;
    }
    quilGuestNtUnmapMemory(pDevExt);
}

NTSTATUS quilGuestNtStartWork(QUILGUESTDEVEXTNT *pDevExt, const CM_RESOURCE_LIST *pTranslated) noexcept
{
    NTSTATUS rc = quilGuestNtScanResources(pDevExt, pTranslated);
    if (NT_SUCCESS(rc) && uint32_t(pDevExt->uMemoryPhys))
    {
        PHYSICAL_ADDRESS phys;
        phys.QuadPart = LONGLONG(pDevExt->uMemoryPhys);
        pDevExt->pvMMIOBase = MmMapIoSpace(phys, pDevExt->cbMemory, MmNonCached);
        if (!pDevExt->pvMMIOBase)
            rc = STATUS_UNSUCCESSFUL;
        else if (static_cast<VMMDevMemory *>(pDevExt->pvMMIOBase)->version != VMMDEV_MEMORY_VERSION)
        {
            quilGuestNtUnmapMemory(pDevExt);
            rc = STATUS_UNSUCCESSFUL;
        }
    }
    if (NT_SUCCESS(rc))
    {
        auto *pMemory = static_cast<VMMDevMemory *>(pDevExt->pvMMIOBase);
        int vrc = QuilGuestInitDevExt(&pDevExt->Core, pDevExt->uIOPortBase, pMemory, pMemory ? pMemory->size : 0,
                                      quilGuestNtOSTypeCode(), VMMDEV_EVENT_MOUSE_POSITION);
        if (RT_FAILURE(vrc))
            rc = STATUS_DEVICE_CONFIGURATION_ERROR;
        else
            pDevExt->fCoreInitialised = true;
    }
    if (NT_SUCCESS(rc))
    {
        VMMDevReqHeader *pReq = nullptr;
        if (RT_SUCCESS(QuglGRAlloc(&pReq, sizeof(VMMDevReqPowerState), VMMREQ_POWER_STATE_SET)))
            pDevExt->pPowerStateRequest = reinterpret_cast<VMMDevReqPowerState *>(pReq);
        else
            rc = STATUS_UNSUCCESSFUL;
    }
    if (NT_SUCCESS(rc))
    {
        KeInitializeDpc(&pDevExt->Dpc, quilGuestNtDpc, pDevExt);
        if (pDevExt->uInterruptVector)
            rc = IoConnectInterrupt(&pDevExt->pInterruptObject, quilGuestNtIsr, pDevExt, nullptr,
                                    pDevExt->uInterruptVector, pDevExt->uInterruptLevel, pDevExt->uInterruptLevel,
                                    pDevExt->enmInterruptMode, TRUE, pDevExt->fInterruptAffinity, FALSE);
    }
    // The kernel session serves the requests that come without one.
    if (NT_SUCCESS(rc) && RT_FAILURE(QuilGuestCreateKernelSession(&pDevExt->Core, &pDevExt->pKernelSession)))
        rc = STATUS_UNSUCCESSFUL;
    if (NT_SUCCESS(rc))
    {
        pDevExt->prevDevState = pDevExt->devState;
        pDevExt->devState = QUILGUEST_DEVSTATE_WORKING;
        return rc;
    }
    quilGuestNtStopWork(pDevExt);
    return rc;
}

NTSTATUS quilGuestNtSignalEvent(PDEVICE_OBJECT, PIRP, PVOID pvEvent) noexcept
{
    KeSetEvent(static_cast<PKEVENT>(pvEvent), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

/** Passes the request down, waits until the lower drivers are done and keeps it. */
NTSTATUS quilGuestNtSendAndWait(QUILGUESTDEVEXTNT *pDevExt, PIRP pIrp) noexcept
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(pIrp);
    IoSetCompletionRoutine(pIrp, quilGuestNtSignalEvent, &event, TRUE, TRUE, TRUE);
    NTSTATUS rc = IoCallDriver(pDevExt->pNextLowerDriver, pIrp);
    if (rc == STATUS_PENDING)
    {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        rc = pIrp->IoStatus.Status;
    }
    return rc;
}

NTSTATUS quilGuestNtPassDown(QUILGUESTDEVEXTNT *pDevExt, PIRP pIrp) noexcept
{
    IoSkipCurrentIrpStackLocation(pIrp);
    return IoCallDriver(pDevExt->pNextLowerDriver, pIrp);
}

NTSTATUS quilGuestNtPassDownSucceeded(QUILGUESTDEVEXTNT *pDevExt, PIRP pIrp) noexcept
{
    pIrp->IoStatus.Status = STATUS_SUCCESS;
    return quilGuestNtPassDown(pDevExt, pIrp);
}

void quilGuestNtSetState(QUILGUESTDEVEXTNT *pDevExt, QUILGUEST_DEVSTATE enmState) noexcept
{
    pDevExt->prevDevState = pDevExt->devState;
    pDevExt->devState = enmState;
}

NTSTATUS quilGuestNtRemove(PDEVICE_OBJECT pDevObj, QUILGUESTDEVEXTNT *pDevExt, PIRP pIrp) noexcept
{
    quilGuestNtSetState(pDevExt, QUILGUEST_DEVSTATE_REMOVED);
    quilGuestNtStopWork(pDevExt);
    PDEVICE_OBJECT pLower = pDevExt->pNextLowerDriver;
    NTSTATUS rc = quilGuestNtPassDownSucceeded(pDevExt, pIrp);
    IoDetachDevice(pLower);
    IoUnregisterShutdownNotification(pDevObj);
    UNICODE_STRING linkName;
    RtlInitUnicodeString(&linkName, kwszQuilGuestNtLink);
    IoDeleteSymbolicLink(&linkName);
    IoDeleteDevice(pDevObj);
    return rc;
}

NTSTATUS quilGuestNtPowerCompleted(PDEVICE_OBJECT, PIRP, PVOID) noexcept
{
    return STATUS_SUCCESS;
}

void quilGuestNtSystemPowerChange(QUILGUESTDEVEXTNT *pDevExt, SYSTEM_POWER_STATE enmState, POWER_ACTION enmAction) noexcept
{
    if (enmAction == PowerActionSleep && enmState == PowerSystemWorking
        && pDevExt->enmLastSystemPowerAction == PowerActionHibernate)
    {
        // Back from hibernation: the host may have been restarted meanwhile.
        if (pDevExt->fCoreInitialised && RT_SUCCESS(QuilReportGuestInfo(quilGuestNtOSTypeCode())))
            QuilReportGuestDriverStatus(true);
    }
    else if ((enmAction == PowerActionShutdown || enmAction == PowerActionShutdownOff)
             && enmState >= PowerSystemShutdown)
        quilGuestNtSubmitPowerState(pDevExt, VMMDEV_POWER_STATE_OFF);
    else if (enmAction == PowerActionShutdownReset && pDevExt->fCoreInitialised)
    {
        // The guest no longer takes absolute positions.
        VMMDevReqHeader *pReq = nullptr;
        if (RT_SUCCESS(QuglGRAlloc(&pReq, sizeof(VMMDevReqMouseStatus), VMMREQ_MOUSE_STATUS_SET)))
        {
            auto *pStatus = reinterpret_cast<VMMDevReqMouseStatus *>(pReq);
            pStatus->fMouseFeatures = 0;
            pStatus->xPointer = 0;
            pStatus->yPointer = 0;
            QuglGRPerform(pReq);
            QuglGRFree(pReq);
        }
    }
    pDevExt->enmLastSystemPowerAction = enmAction;
}

} // namespace

void quilGuestNtSubmitPowerState(QUILGUESTDEVEXTNT *pDevExt, uint32_t uPowerState) noexcept
{
    VMMDevReqPowerState *pReq = pDevExt->pPowerStateRequest;
    if (!pReq)
        return;
    pReq->header.requestType = VMMREQ_POWER_STATE_SET;
    pReq->uPowerState = uPowerState;
    QuglGRPerform(&pReq->header);
}

NTSTATUS quilGuestNtPnP(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept
{
    QUILGUESTDEVEXTNT *pDevExt = quilGuestNtDevExt(pDevObj);
    PIO_STACK_LOCATION pStack = IoGetCurrentIrpStackLocation(pIrp);
    switch (pStack->MinorFunction)
    {
        case IRP_MN_START_DEVICE:
        {
            NTSTATUS rc = quilGuestNtSendAndWait(pDevExt, pIrp);
            if (NT_SUCCESS(rc) && NT_SUCCESS(pIrp->IoStatus.Status))
                rc = pStack->Parameters.StartDevice.AllocatedResources
                         ? quilGuestNtStartWork(pDevExt, pStack->Parameters.StartDevice.AllocatedResourcesTranslated)
                         : STATUS_UNSUCCESSFUL;
            else if (NT_SUCCESS(rc))
                rc = pIrp->IoStatus.Status;
            if (!NT_SUCCESS(rc))
                quilGuestNtUnmapMemory(pDevExt);
            return quilGuestNtComplete(pIrp, rc, 0);
        }
        case IRP_MN_QUERY_REMOVE_DEVICE:
            // The device refuses removal.
            return quilGuestNtComplete(pIrp, STATUS_UNSUCCESSFUL, 0);
        case IRP_MN_REMOVE_DEVICE:
            return quilGuestNtRemove(pDevObj, pDevExt, pIrp);
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        {
            QUILGUEST_DEVSTATE const enmPending = pStack->MinorFunction == IRP_MN_CANCEL_REMOVE_DEVICE
                                                      ? QUILGUEST_DEVSTATE_PENDINGREMOVE
                                                      : QUILGUEST_DEVSTATE_PENDINGSTOP;
            NTSTATUS rc = quilGuestNtSendAndWait(pDevExt, pIrp);
            if (NT_SUCCESS(rc) && pDevExt->devState == enmPending)
                pDevExt->devState = pDevExt->prevDevState;
            return quilGuestNtComplete(pIrp, rc, 0);
        }
        case IRP_MN_STOP_DEVICE:
            quilGuestNtSetState(pDevExt, QUILGUEST_DEVSTATE_STOPPED);
            quilGuestNtStopWork(pDevExt);
            return quilGuestNtPassDownSucceeded(pDevExt, pIrp);
        case IRP_MN_QUERY_STOP_DEVICE:
            quilGuestNtSetState(pDevExt, QUILGUEST_DEVSTATE_PENDINGSTOP);
            return quilGuestNtPassDownSucceeded(pDevExt, pIrp);
        case IRP_MN_SURPRISE_REMOVAL:
            quilGuestNtSetState(pDevExt, QUILGUEST_DEVSTATE_SURPRISEREMOVED);
            quilGuestLogRel("QuilGuest: unexpected device removal\n");
            return quilGuestNtPassDownSucceeded(pDevExt, pIrp);
        default:
            return quilGuestNtPassDown(pDevExt, pIrp);
    }
}

NTSTATUS quilGuestNtPower(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept
{
    QUILGUESTDEVEXTNT *pDevExt = quilGuestNtDevExt(pDevObj);
    PIO_STACK_LOCATION pStack = IoGetCurrentIrpStackLocation(pIrp);
    if (pStack->MinorFunction == IRP_MN_SET_POWER && pStack->Parameters.Power.Type == SystemPowerState)
        quilGuestNtSystemPowerChange(pDevExt, pStack->Parameters.Power.State.SystemState,
                                     pStack->Parameters.Power.ShutdownType);
    PoStartNextPowerIrp(pIrp);
    IoCopyCurrentIrpStackLocationToNext(pIrp);
    IoSetCompletionRoutine(pIrp, quilGuestNtPowerCompleted, nullptr, TRUE, TRUE, TRUE);
    return PoCallDriver(pDevExt->pNextLowerDriver, pIrp);
}
