// The guest driver on the NT kernel: the load entry with its version gate, the device object
// with its user-mode link, and the entries for create, close, read and write, device control,
// internal device control, system control and shutdown, with the interrupt and its deferred
// routine. Shutdown requests reach the driver because its device asks for them; its release
// messages go to the guest's log port.
#include "QuilGuest-nt.h"

#include <QuilDev/Requests.h>

#include <rt/err.h>
#include <rt/log-groups.h>
#include <rt/log.h>
#include <rt/mem.h>
#include <rt/r0/initterm.h>

#include <nt/ke.h>
#include <nt/ob.h>
#include <nt/rtl.h>

#include <cstring>

namespace {

/** The kernel versions the driver knows, by their index (0: not known). */
constexpr uint32_t g_auQuilGuestNtOSTypeCodes[] = {0x30000, 0x31000, 0x32000, 0x33100, 0x34100, 0x35100, 0x37100};
unsigned g_iQuilGuestNtOSType;
/** The driver's release messages go to the guest's log port. */
PRTLOGGER g_pQuilGuestNtRelLogger;

/** The index of a kernel version, 0 when the driver does not know it. */
unsigned quilGuestNtOSTypeIndex(ULONG uMajor, ULONG uMinor) noexcept
{
    if (uMajor == 4)
        return 1;
    if (uMajor == 5 && uMinor <= 2)
        return 2 + uMinor;
    if (uMajor == 6 && uMinor <= 1)
        return 5 + uMinor;
    return 0;
}

/** What a failed call of the core gives the caller. A wait that timed out or was interrupted
 *  keeps its meaning for ring 3, which tells both apart from a broken driver. */
NTSTATUS quilGuestNtStatusFromRc(int rc) noexcept
{
    switch (rc)
    {
        case VERR_NOT_SUPPORTED:
        case VERR_INVALID_PARAMETER: return STATUS_INVALID_PARAMETER;
        case VERR_TIMEOUT: return STATUS_IO_TIMEOUT;
        case VERR_INTERRUPTED: return STATUS_CANCELLED;
        default: return STATUS_UNSUCCESSFUL;
    }
}

void quilGuestNtUnload(PDRIVER_OBJECT) noexcept
{
    RTLogRelSetDefaultInstance(nullptr);
    RTLogDestroy(g_pQuilGuestNtRelLogger);
    g_pQuilGuestNtRelLogger = nullptr;
    RTR0Term();
}

NTSTATUS quilGuestNtAddDevice(PDRIVER_OBJECT pDriver, PDEVICE_OBJECT pPdo) noexcept
{
    UNICODE_STRING devName, linkName;
    RtlInitUnicodeString(&devName, kwszQuilGuestNtDevice);
    RtlInitUnicodeString(&linkName, kwszQuilGuestNtLink);
    PDEVICE_OBJECT pDevObj = nullptr;
    NTSTATUS rc = IoCreateDevice(pDriver, sizeof(QUILGUESTDEVEXTNT), &devName, FILE_DEVICE_UNKNOWN, 0, FALSE, &pDevObj);
    if (!NT_SUCCESS(rc))
        return rc;
    rc = IoCreateSymbolicLink(&linkName, &devName);
    if (!NT_SUCCESS(rc))
    {
        IoDeleteDevice(pDevObj);
        return rc;
    }
    QUILGUESTDEVEXTNT *pDevExt = quilGuestNtDevExt(pDevObj);
    memset(pDevExt, 0, sizeof(*pDevExt));
    pDevExt->pDeviceObject = pDevObj;
    pDevExt->devState = pDevExt->prevDevState = QUILGUEST_DEVSTATE_STOPPED;

    pDevExt->pNextLowerDriver = IoAttachDeviceToDeviceStack(pDevObj, pPdo);
    if (!pDevExt->pNextLowerDriver)
    {
        IoDeleteSymbolicLink(&linkName);
        IoDeleteDevice(pDevObj);
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    // The shutdown entry is called only for devices that ask for it.
    IoRegisterShutdownNotification(pDevObj);
    pDevObj->Flags |= DO_POWER_PAGABLE;
    pDevObj->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS quilGuestNtCreate(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept
{
    QUILGUESTDEVEXTNT *pDevExt = quilGuestNtDevExt(pDevObj);
    PIO_STACK_LOCATION pStack = IoGetCurrentIrpStackLocation(pIrp);
    if (pDevExt->devState != QUILGUEST_DEVSTATE_WORKING)
        return quilGuestNtComplete(pIrp, STATUS_UNSUCCESSFUL, 0);
    if (pStack->Parameters.Create.Options & FILE_DIRECTORY_FILE)
        return quilGuestNtComplete(pIrp, STATUS_NOT_A_DIRECTORY, 0);
    PFILE_OBJECT pFileObj = pStack->FileObject;
    if (pFileObj)
    {
        QUILGUESTSESSION *pSession = nullptr;
        int rc = pFileObj->Type == IO_TYPE_FILE ? QuilGuestCreateUserSession(&pDevExt->Core, &pSession)
                                                : QuilGuestCreateKernelSession(&pDevExt->Core, &pSession);
        // A handle without a session would be served in the kernel session, with its rights:
        // the open fails instead.
        if (RT_FAILURE(rc))
            return quilGuestNtComplete(pIrp, STATUS_INSUFFICIENT_RESOURCES, 0);
        pFileObj->FsContext = pSession;
    }
    return quilGuestNtComplete(pIrp, STATUS_SUCCESS, 0);
}

NTSTATUS quilGuestNtClose(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept
{
    QUILGUESTDEVEXTNT *pDevExt = quilGuestNtDevExt(pDevObj);
    PFILE_OBJECT pFileObj = IoGetCurrentIrpStackLocation(pIrp)->FileObject;
    if (pFileObj && pFileObj->FsContext)
    {
        // A handle that outlived a stop: its clients went with the core's device extension.
        auto *pSession = static_cast<QUILGUESTSESSION *>(pFileObj->FsContext);
        if (pDevExt->fCoreInitialised)
            QuilGuestCloseSession(&pDevExt->Core, pSession);
        else
            RTMemFree(pSession);
        pFileObj->FsContext = nullptr;
    }
    return quilGuestNtComplete(pIrp, STATUS_SUCCESS, 0);
}

NTSTATUS quilGuestNtNotSupported(PDEVICE_OBJECT, PIRP pIrp) noexcept
{
    return quilGuestNtComplete(pIrp, STATUS_NOT_SUPPORTED, 0);
}

/** Whether the code's record comes back to the caller (the rest return nothing). */
bool quilGuestNtReturnsRecord(ULONG uCode) noexcept
{
    switch (uCode)
    {
        case QUILGUEST_IOCTL_CTL_FILTER_MASK:
        case QUILGUEST_IOCTL_CANCEL_ALL_WAITS:
        case QUILGUEST_IOCTL_LOG:
        case QUILGUEST_IOCTL_CHANGE_MEMORY_BALLOON:
        case QUILGUEST_IOCTL_WRITE_CORE_DUMP:
            return false;
        default:
            return true;
    }
}

NTSTATUS quilGuestNtIOCtl(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept
{
    QUILGUESTDEVEXTNT *pDevExt = quilGuestNtDevExt(pDevObj);
    PIO_STACK_LOCATION pStack = IoGetCurrentIrpStackLocation(pIrp);
    QUILGUESTSESSION *pSession = pStack->FileObject ? static_cast<QUILGUESTSESSION *>(pStack->FileObject->FsContext)
                                                    : nullptr;
    if (!pSession)
        pSession = pDevExt->pKernelSession;
    ULONG const cbIn = pStack->Parameters.DeviceIoControl.InputBufferLength;
    if (!pSession || !pDevExt->fCoreInitialised)   // not started, or stopped since the open
        return quilGuestNtComplete(pIrp, STATUS_UNSUCCESSFUL, 0);

    // The input length is the only size the core sees: callers give at least the code's minimum
    // even for records that are output only. What it returns is at most that length, so an output
    // buffer of that length holds it; a shorter one is refused before anything is done, or a
    // connected client's id or a device answer would never reach the caller.
    ULONG const uCode = pStack->Parameters.DeviceIoControl.IoControlCode;
    if (quilGuestNtReturnsRecord(uCode) && pStack->Parameters.DeviceIoControl.OutputBufferLength < cbIn)
        return quilGuestNtComplete(pIrp, STATUS_BUFFER_TOO_SMALL, 0);
    size_t cbReturned = 0;
    int rc = QuilGuestCommonIOCtl(uCode, &pDevExt->Core, pSession,
                                  pIrp->AssociatedIrp.SystemBuffer, cbIn, &cbReturned);
    if (RT_FAILURE(rc))
        return quilGuestNtComplete(pIrp, quilGuestNtStatusFromRc(rc), 0);
    if (cbReturned > cbIn)
        return quilGuestNtComplete(pIrp, STATUS_BUFFER_TOO_SMALL, cbIn);
    return quilGuestNtComplete(pIrp, STATUS_SUCCESS, cbReturned);
}

NTSTATUS quilGuestNtInternalIOCtl(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept
{
    PIO_STACK_LOCATION pStack = IoGetCurrentIrpStackLocation(pIrp);
    if (pStack->Parameters.DeviceIoControl.IoControlCode != QUILGUEST_IOCTL_MOUSE_NOTIFY_REGISTER)
        return quilGuestNtIOCtl(pDevObj, pIrp);
    if (uintptr_t(pStack->Parameters.Others.Argument2) != sizeof(QuilGuestMouseNotifyRecord))
        return quilGuestNtComplete(pIrp, STATUS_INVALID_PARAMETER, 0);
    QuilGuestMouseNotifySet(&quilGuestNtDevExt(pDevObj)->Core,
                            static_cast<const QuilGuestMouseNotifyRecord *>(pStack->Parameters.Others.Argument1));
    return quilGuestNtComplete(pIrp, STATUS_SUCCESS, 0);
}

NTSTATUS quilGuestNtSystemControl(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept
{
    IoSkipCurrentIrpStackLocation(pIrp);
    return IoCallDriver(quilGuestNtDevExt(pDevObj)->pNextLowerDriver, pIrp);
}

NTSTATUS quilGuestNtShutdown(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept
{
    quilGuestNtSubmitPowerState(quilGuestNtDevExt(pDevObj), VMMDEV_POWER_STATE_OFF);
    return quilGuestNtComplete(pIrp, STATUS_SUCCESS, 0);
}

} // namespace

uint32_t quilGuestNtOSTypeCode() noexcept
{
    return g_auQuilGuestNtOSTypeCodes[g_iQuilGuestNtOSType];
}

NTSTATUS quilGuestNtComplete(PIRP pIrp, NTSTATUS rc, ULONG_PTR uInfo) noexcept
{
    pIrp->IoStatus.Status = rc;
    pIrp->IoStatus.Information = uInfo;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return rc;
}

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING)
{
    ULONG uMajor = 0, uMinor = 0;
    PsGetVersion(&uMajor, &uMinor, nullptr, nullptr);
    unsigned const iOSType = quilGuestNtOSTypeIndex(uMajor, uMinor);
    if (!iOSType)
        return STATUS_DRIVER_UNABLE_TO_LOAD;
    if (RT_FAILURE(RTR0Init(0)))
        return STATUS_UNSUCCESSFUL;
    g_iQuilGuestNtOSType = iOSType;
    if (RT_SUCCESS(RTLogCreate(&g_pQuilGuestNtRelLogger, 0, "all", nullptr, RTLOG_GROUP_COUNT, g_apszRTLogGroupNames,
                               RTLOGDEST_USER, nullptr)))
        RTLogRelSetDefaultInstance(g_pQuilGuestNtRelLogger);

    pDriver->DriverUnload = quilGuestNtUnload;
    pDriver->MajorFunction[IRP_MJ_CREATE] = quilGuestNtCreate;
    pDriver->MajorFunction[IRP_MJ_CLOSE] = quilGuestNtClose;
    pDriver->MajorFunction[IRP_MJ_READ] = quilGuestNtNotSupported;
    pDriver->MajorFunction[IRP_MJ_WRITE] = quilGuestNtNotSupported;
    pDriver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = quilGuestNtIOCtl;
    pDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = quilGuestNtInternalIOCtl;
    pDriver->MajorFunction[IRP_MJ_SHUTDOWN] = quilGuestNtShutdown;
    pDriver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = quilGuestNtSystemControl;
    pDriver->MajorFunction[IRP_MJ_PNP] = quilGuestNtPnP;
    pDriver->MajorFunction[IRP_MJ_POWER] = quilGuestNtPower;
    pDriver->DriverExtension->AddDevice = quilGuestNtAddDevice;
    return STATUS_SUCCESS;
}
