// What both stub drivers share: their device on a physical device's stack, found by walking the
// driver's device list, and the plug-and-play handling of a simple stack member.
#pragma once

#include <nt/input.h>
#include <nt/io.h>
#include <nt/ke.h>
#include <nt/pnp.h>

namespace inputclass {

/** The start of every stub device's extension. */
struct StubDeviceBase
{
    PDEVICE_OBJECT pLower;
    PDEVICE_OBJECT pPdo;
};

/** Creates a device of the driver on top of the physical device's stack. */
inline NTSTATUS StubAttach(PDRIVER_OBJECT pDriver, PDEVICE_OBJECT pPdo, ULONG cbExt, PDEVICE_OBJECT *ppDev)
{
    NTSTATUS rc = IoCreateDevice(pDriver, cbExt, nullptr, FILE_DEVICE_MOUSE, 0, FALSE, ppDev);
    if (!NT_SUCCESS(rc))
        return rc;
    auto *pBase = static_cast<StubDeviceBase *>((*ppDev)->DeviceExtension);
    pBase->pPdo = pPdo;
    pBase->pLower = IoAttachDeviceToDeviceStack(*ppDev, pPdo);
    (*ppDev)->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

/** The driver's device on the physical device's stack, or null. */
inline PDEVICE_OBJECT StubFind(PDRIVER_OBJECT pDriver, PDEVICE_OBJECT pPdo)
{
    for (PDEVICE_OBJECT p = pDriver ? pDriver->DeviceObject : nullptr; p; p = p->NextDevice)
        if (static_cast<StubDeviceBase *>(p->DeviceExtension)->pPdo == pPdo)
            return p;
    return nullptr;
}

/** Passes a plug-and-play request down; a removal then detaches and deletes the device. */
inline NTSTATUS StubPnpPassDown(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    auto *pBase = static_cast<StubDeviceBase *>(pDev->DeviceExtension);
    UCHAR const bMinor = IoGetCurrentIrpStackLocation(pIrp)->MinorFunction;
    IoSkipCurrentIrpStackLocation(pIrp);
    NTSTATUS rc = IoCallDriver(pBase->pLower, pIrp);
    if (bMinor == IRP_MN_REMOVE_DEVICE)
    {
        IoDetachDevice(pBase->pLower);
        IoDeleteDevice(pDev);
    }
    return rc;
}

/** Sends a connect request (uCode) with the class device and its service callback to the
 *  target, cbInput bytes of it (zero-padded beyond the connection data); its final status. */
inline NTSTATUS InputSendConnect(PDEVICE_OBJECT pTarget, ULONG uCode, PDEVICE_OBJECT pClass, PVOID pvService,
                                 ULONG cbInput)
{
    struct
    {
        CONNECT_DATA data;
        uint8_t abPad[16];
    } in{};
    in.data.ClassDeviceObject = pClass;
    in.data.ClassService = pvService;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ios{};
    PIRP pIrp = IoBuildDeviceIoControlRequest(uCode, pTarget, &in, cbInput < sizeof(in) ? cbInput : ULONG(sizeof(in)),
                                              nullptr, 0, TRUE, &event, &ios);
    if (!pIrp)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS rc = IoCallDriver(pTarget, pIrp);
    if (rc == STATUS_PENDING)
    {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        rc = ios.Status;
    }
    return rc;
}

} // namespace inputclass
