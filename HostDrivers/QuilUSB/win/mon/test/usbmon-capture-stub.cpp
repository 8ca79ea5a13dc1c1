// The recording capture-driver stand-in (see the header).
#include "usbmon-capture-stub.h"

#include <quilusb/QuilUsbMon.h>

#include <nt/ob.h>
#include <nt/rtl.h>

#include <mutex>

namespace usbmonstub {
namespace {

struct StubExt
{
    PDEVICE_OBJECT pLower;
    PDEVICE_OBJECT pPdo;
    uint64_t uDevId;
    bool fTornDown;
};

std::mutex g_StubLock;
PDEVICE_OBJECT g_pMonDevObj;
PFILE_OBJECT g_pMonFile;
std::vector<StartUp> g_StartUps;
std::vector<uint64_t> g_TearDowns;

NTSTATUS StubCallMonitor(ULONG uCode, uint64_t *puSlot)
{
    return CallMonitor(g_pMonDevObj, uCode, puSlot);
}

void StubTearDown(StubExt &ext)
{
    if (ext.fTornDown)
        return;
    ext.fTornDown = true;
    uint64_t uSlot = ext.uDevId;
    StubCallMonitor(QUILUSBIDC_INTERNAL_IOCTL_PROXY_TEARDOWN, &uSlot);
    std::lock_guard<std::mutex> lock(g_StubLock);
    g_TearDowns.push_back(ext.uDevId);
}

NTSTATUS StubAddDevice(PDRIVER_OBJECT pDrvObj, PDEVICE_OBJECT pPdo)
{
    PDEVICE_OBJECT pDevObj;
    NTSTATUS rc = IoCreateDevice(pDrvObj, sizeof(StubExt), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pDevObj);
    if (!NT_SUCCESS(rc))
        return rc;
    auto &ext = *static_cast<StubExt *>(pDevObj->DeviceExtension);
    ext = StubExt{IoAttachDeviceToDeviceStack(pDevObj, pPdo), pPdo, 0, false};
    uint64_t uSlot = reinterpret_cast<uintptr_t>(pPdo);
    rc = StubCallMonitor(QUILUSBIDC_INTERNAL_IOCTL_PROXY_STARTUP, &uSlot);
    if (!NT_SUCCESS(rc))
    {
        IoDetachDevice(ext.pLower);
        IoDeleteDevice(pDevObj);
        return rc;
    }
    ext.uDevId = uSlot;
    {
        std::lock_guard<std::mutex> lock(g_StubLock);
        g_StartUps.push_back(StartUp{pPdo, uSlot});
    }
    pDevObj->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS StubPnp(PDEVICE_OBJECT pDevObj, PIRP pIrp)
{
    auto &ext = *static_cast<StubExt *>(pDevObj->DeviceExtension);
    UCHAR const bMinor = IoGetCurrentIrpStackLocation(pIrp)->MinorFunction;
    if (bMinor == IRP_MN_SURPRISE_REMOVAL || bMinor == IRP_MN_REMOVE_DEVICE)
        StubTearDown(ext);
    PDEVICE_OBJECT pLower = ext.pLower;
    IoSkipCurrentIrpStackLocation(pIrp);
    NTSTATUS const rc = IoCallDriver(pLower, pIrp);
    if (bMinor == IRP_MN_REMOVE_DEVICE)
    {
        IoDetachDevice(pLower);
        IoDeleteDevice(pDevObj);
    }
    return rc;
}

void StubUnload(PDRIVER_OBJECT)
{
    if (g_pMonFile)
        ObDereferenceObject(g_pMonFile);
    g_pMonFile = nullptr;
    g_pMonDevObj = nullptr;
}

} // namespace

NTSTATUS CallMonitor(PDEVICE_OBJECT pMonDevObj, ULONG uCode, uint64_t *puSlot)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP pIrp = IoBuildDeviceIoControlRequest(uCode, pMonDevObj, nullptr, 0, nullptr, 0, TRUE, &done, &iosb);
    if (!pIrp)
        return STATUS_INSUFFICIENT_RESOURCES;
    IoGetNextIrpStackLocation(pIrp)->Parameters.Others.Argument1 = puSlot;
    if (IoCallDriver(pMonDevObj, pIrp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return iosb.Status;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT pDrvObj, PUNICODE_STRING)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, QUILUSBMON_DEVICE_NAME);
    NTSTATUS rc = IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &g_pMonFile, &g_pMonDevObj);
    if (!NT_SUCCESS(rc))
        return rc;
    uint64_t uVersion = 0;
    rc = StubCallMonitor(QUILUSBIDC_INTERNAL_IOCTL_GET_VERSION, &uVersion);
    if (!NT_SUCCESS(rc) || uVersion != QUILUSBIDC_VERSION)
    {
        StubUnload(pDrvObj);
        return NT_SUCCESS(rc) ? STATUS_REVISION_MISMATCH : rc;
    }
    pDrvObj->MajorFunction[IRP_MJ_PNP] = StubPnp;
    pDrvObj->DriverExtension->AddDevice = StubAddDevice;
    pDrvObj->DriverUnload = StubUnload;
    return STATUS_SUCCESS;
}

void Reset()
{
    std::lock_guard<std::mutex> lock(g_StubLock);
    g_StartUps.clear();
    g_TearDowns.clear();
}

std::vector<StartUp> StartUps()
{
    std::lock_guard<std::mutex> lock(g_StubLock);
    return g_StartUps;
}

std::vector<uint64_t> TearDowns()
{
    std::lock_guard<std::mutex> lock(g_StubLock);
    return g_TearDowns;
}

void DropLink()
{
    ObDereferenceObject(g_pMonFile);
    g_pMonFile = nullptr;
}

} // namespace usbmonstub
