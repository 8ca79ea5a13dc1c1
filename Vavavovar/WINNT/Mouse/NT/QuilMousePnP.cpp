// The mouse filter's devices: add device, the device start and end (the guest library's life, the
// device list, PS/2 detection from the boot configuration) and plug and play.
#include "QuilMouse.h"

#include <qugl/QuglIdc.h>
#include <qugl/QuglReq.h>

#include <rt/err.h>

#include <nt/ex.h>
#include <nt/ob.h>
#include <nt/pnp.h>
#include <nt/rtl.h>
#include <nt/status.h>

#include <cstring>

namespace {

/** The remove lock's tag: "QMou". */
constexpr ULONG kuQuilMouseLockTag = 0x756F4D51;

/** True when the boot configuration holds a port range at 0x60 or interrupt vector 12. */
bool quilMouseIsPS2Config(const uint8_t *pb, ULONG cb) noexcept
{
    size_t const cbHdr = offsetof(CM_RESOURCE_LIST, List);
    size_t const cbFullHdr = offsetof(CM_FULL_RESOURCE_DESCRIPTOR, PartialResourceList.PartialDescriptors);
    if (cb < cbHdr)
        return false;
    auto const *pList = reinterpret_cast<const CM_RESOURCE_LIST *>(pb);
    size_t off = cbHdr;
    for (ULONG iFull = 0; iFull < pList->Count; iFull++)
    {
        if (off + cbFullHdr > cb)
            return false;
        auto const *pFull = reinterpret_cast<const CM_FULL_RESOURCE_DESCRIPTOR *>(pb + off);
        ULONG const cPartial = pFull->PartialResourceList.Count;
        off += cbFullHdr;
        for (ULONG i = 0; i < cPartial; i++, off += sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR))
        {
            if (off + sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) > cb)
                return false;
            auto const *pPartial = reinterpret_cast<const CM_PARTIAL_RESOURCE_DESCRIPTOR *>(pb + off);
            if (pPartial->Type == CmResourceTypePort && pPartial->u.Port.Start.QuadPart == 0x60)
                return true;
            if (pPartial->Type == CmResourceTypeInterrupt && pPartial->u.Interrupt.Vector == 12)
                return true;
        }
    }
    return false;
}

void quilMouseDeviceInit(QuilMouseDevExt *pDevExt) noexcept
{
    if (__atomic_add_fetch(&g_quilMouseCtx.cDevices, 1, __ATOMIC_SEQ_CST) == 1 && !g_quilMouseCtx.fLibReady
        && !g_quilMouseCtx.fLibBlocked)
    {
        if (RT_SUCCESS(QuglInit()))
            g_quilMouseCtx.fLibReady = true;
        else
            g_quilMouseCtx.fLibBlocked = true;
    }

    if (g_quilMouseCtx.fConnected)
    {
        KIRQL irql;
        KeAcquireSpinLock(&g_quilMouseCtx.SyncLock, &irql);
        InsertHeadList(&g_quilMouseCtx.DevExtList, &pDevExt->ListEntry);
        if (!g_quilMouseCtx.pCurrentDevExt)
        {
            g_quilMouseCtx.pCurrentDevExt = pDevExt;
            ObReferenceObject(pDevExt->pdoSelf);
        }
        KeReleaseSpinLock(&g_quilMouseCtx.SyncLock, irql);
    }

    if (g_quilMouseCtx.fHostMouseFound)
        return;
    // The raw boot configuration tells the PS/2 mouse: the controller's data port or its
    // auxiliary interrupt. At most 512 bytes are looked at.
    alignas(8) uint8_t abConfig[512];
    ULONG cbConfig = 0;
    if (!NT_SUCCESS(IoGetDeviceProperty(pDevExt->pdoMain, DevicePropertyBootConfiguration, sizeof(abConfig), abConfig,
                                        &cbConfig)))
        return;
    if (quilMouseIsPS2Config(abConfig, cbConfig))
    {
        g_quilMouseCtx.fHostMouseFound = true;
        pDevExt->fHostMouse = 1;
    }
}

void quilMouseDeviceCleanup(QuilMouseDevExt *pDevExt) noexcept
{
    quilMouseReleaseStatus(pDevExt);
    LONG const cLeft = __atomic_sub_fetch(&g_quilMouseCtx.cDevices, 1, __ATOMIC_SEQ_CST);

    if (g_quilMouseCtx.fConnected)
    {
        KIRQL irql;
        KeAcquireSpinLock(&g_quilMouseCtx.SyncLock, &irql);
        RemoveEntryList(&pDevExt->ListEntry);
        if (g_quilMouseCtx.pCurrentDevExt == pDevExt)
        {
            ObDereferenceObject(pDevExt->pdoSelf);
            g_quilMouseCtx.pCurrentDevExt = nullptr;
            if (!IsListEmpty(&g_quilMouseCtx.DevExtList))
            {
                g_quilMouseCtx.pCurrentDevExt =
                    CONTAINING_RECORD(g_quilMouseCtx.DevExtList.Flink, QuilMouseDevExt, ListEntry);
                ObReferenceObject(g_quilMouseCtx.pCurrentDevExt->pdoSelf);
            }
        }
        KeReleaseSpinLock(&g_quilMouseCtx.SyncLock, irql);
    }

    if (cLeft == 0 && g_quilMouseCtx.fLibReady)
    {
        g_quilMouseCtx.fLibBlocked = true;
        QuglTerminate();
        g_quilMouseCtx.fLibReady = false;
        g_quilMouseCtx.fLibBlocked = false;
    }
}

} // namespace

NTSTATUS quilMouseAddDevice(PDRIVER_OBJECT pDriver, PDEVICE_OBJECT pdoMain) noexcept
{
    PDEVICE_OBJECT pdoSelf = nullptr;
    NTSTATUS rc = IoCreateDevice(pDriver, sizeof(QuilMouseDevExt), nullptr, FILE_DEVICE_MOUSE, 0, FALSE, &pdoSelf);
    if (!NT_SUCCESS(rc))
        return rc;
    auto *pDevExt = static_cast<QuilMouseDevExt *>(pdoSelf->DeviceExtension);
    memset(static_cast<void *>(pDevExt), 0, sizeof(*pDevExt));
    InitializeListHead(&pDevExt->ListEntry);

    // Held for the device's lifetime; the removal waits for everyone else's.
    IoInitializeRemoveLock(&pDevExt->RemoveLock, kuQuilMouseLockTag, 1, 100);
    rc = IoAcquireRemoveLock(&pDevExt->RemoveLock, pDevExt);
    if (!NT_SUCCESS(rc))
    {
        IoDeleteDevice(pdoSelf);
        return rc;
    }

    PDEVICE_OBJECT pdoParent = IoAttachDeviceToDeviceStack(pdoSelf, pdoMain);
    if (!pdoParent)
    {
        IoReleaseRemoveLockAndWait(&pDevExt->RemoveLock, pDevExt);
        IoDeleteDevice(pdoSelf);
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    pDevExt->pdoMain = pdoMain;
    pDevExt->pdoSelf = pdoSelf;
    pDevExt->pdoParent = pdoParent;
    quilMouseDeviceInit(pDevExt);

    pdoSelf->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
    pdoSelf->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS quilMousePnP(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept
{
    auto *pDevExt = static_cast<QuilMouseDevExt *>(pDevObj->DeviceExtension);
    if (IoGetCurrentIrpStackLocation(pIrp)->MinorFunction != IRP_MN_REMOVE_DEVICE)
    {
        IoSkipCurrentIrpStackLocation(pIrp);
        return IoCallDriver(pDevExt->pdoParent, pIrp);
    }
    IoReleaseRemoveLockAndWait(&pDevExt->RemoveLock, pDevExt);
    quilMouseDeviceCleanup(pDevExt);
    pIrp->IoStatus.Status = STATUS_SUCCESS;
    IoSkipCurrentIrpStackLocation(pIrp);
    PDEVICE_OBJECT pdoParent = pDevExt->pdoParent;
    NTSTATUS rc = IoCallDriver(pdoParent, pIrp);
    IoDetachDevice(pdoParent);
    IoDeleteDevice(pDevObj);
    return rc;
}
