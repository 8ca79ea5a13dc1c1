// The mouse filter driver: load and unload, the connection to the guest driver, and the
// pass-through of every request the filter does not look at.
#include "QuilMouse.h"

#include <QuilGuest/QuilGuestIOCtl.h>

#include <rt/err.h>
#include <rt/log.h>
#include <rt/r0/initterm.h>

#include <nt/ob.h>
#include <nt/rtl.h>
#include <nt/status.h>

#include <cstring>

QuilMouseGlobals g_quilMouseCtx;

namespace {

NTSTATUS quilMousePassThrough(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept
{
    IoSkipCurrentIrpStackLocation(pIrp);
    return IoCallDriver(static_cast<QuilMouseDevExt *>(pDevObj->DeviceExtension)->pdoParent, pIrp);
}

/** Registers (or, with a null callback, removes) the notify callback with the guest driver. */
NTSTATUS quilMouseGuestRegister(PFNQUILGUESTMOUSENOTIFY pfnNotify) noexcept
{
    QuilGuestMouseNotifyRecord record{pfnNotify, nullptr};
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ios{};
    PIRP pIrp = IoBuildDeviceIoControlRequest(QUILGUEST_IOCTL_MOUSE_NOTIFY_REGISTER, g_quilMouseCtx.pDOGuest, nullptr,
                                              0, nullptr, 0, TRUE, &event, &ios);
    if (!pIrp)
        return STATUS_INSUFFICIENT_RESOURCES;
    PIO_STACK_LOCATION pStack = IoGetNextIrpStackLocation(pIrp);
    pStack->Parameters.Others.Argument1 = &record;
    pStack->Parameters.Others.Argument2 = reinterpret_cast<PVOID>(uintptr_t(sizeof(record)));
    NTSTATUS rc = IoCallDriver(g_quilMouseCtx.pDOGuest, pIrp);
    if (rc == STATUS_PENDING)
    {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        rc = ios.Status;
    }
    return rc;
}

void quilMouseGuestConnect() noexcept
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\QuilGuest");
    NTSTATUS rc = IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &g_quilMouseCtx.pFOGuest, &g_quilMouseCtx.pDOGuest);
    if (!NT_SUCCESS(rc))
    {
        g_quilMouseCtx.pFOGuest = nullptr;
        g_quilMouseCtx.pDOGuest = nullptr;
        return;
    }
    KeInitializeSpinLock(&g_quilMouseCtx.SyncLock);
    InitializeListHead(&g_quilMouseCtx.DevExtList);
    rc = quilMouseGuestRegister(quilMouseNotifyCallback);
    if (NT_SUCCESS(rc))
        g_quilMouseCtx.fConnected = true;
    else
    {
        ObDereferenceObject(g_quilMouseCtx.pFOGuest);
        g_quilMouseCtx.pFOGuest = nullptr;
        g_quilMouseCtx.pDOGuest = nullptr;
    }
}

void quilMouseGuestDisconnect() noexcept
{
    if (!g_quilMouseCtx.fConnected)
        return;
    g_quilMouseCtx.fConnected = false;
    if (NT_SUCCESS(quilMouseGuestRegister(nullptr)))
    {
        ObDereferenceObject(g_quilMouseCtx.pFOGuest);
        g_quilMouseCtx.pFOGuest = nullptr;
        g_quilMouseCtx.pDOGuest = nullptr;
    }
}

void quilMouseUnload(PDRIVER_OBJECT) noexcept
{
    quilMouseGuestDisconnect();
    RTR0Term();
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING)
{
    memset(static_cast<void *>(&g_quilMouseCtx), 0, sizeof(g_quilMouseCtx));
    // The spin lock serves unconnected too: the rewrite always takes it.
    KeInitializeSpinLock(&g_quilMouseCtx.SyncLock);
    InitializeListHead(&g_quilMouseCtx.DevExtList);
    int rc = RTR0Init(0);
    if (RT_FAILURE(rc))
    {
        RTLogBackdoorPrintf("QuilMouse::%Rfn: ", __PRETTY_FUNCTION__);
        RTLogBackdoorPrintf("failed to init ZRT (rc=%#x)", rc);
        RTLogBackdoorPrintf("\n");
        return STATUS_INTERNAL_ERROR;
    }
    for (unsigned i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; i++)
        pDriver->MajorFunction[i] = quilMousePassThrough;
    pDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = quilMouseInternalIOCtl;
    pDriver->MajorFunction[IRP_MJ_PNP] = quilMousePnP;
    pDriver->DriverExtension->AddDevice = quilMouseAddDevice;
    pDriver->DriverUnload = quilMouseUnload;
    quilMouseGuestConnect();
    return STATUS_SUCCESS;
}
