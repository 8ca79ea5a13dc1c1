// The USB monitor's driver object and device: driver entry and unload, one client per open
// handle, the first open that starts the device manager and hooks the hub driver and the last
// close that undoes both, the user control codes and the kernel-to-kernel codes of the capture
// driver.
//
// Only administrators and members of the suite's USB users group may open the device from user
// mode: a client can take any host USB device (a keyboard, a security key) away from the host.
//
// Linux notes:
// - The access rule stands for the device's security descriptor; on Linux it is the device
//   node's group ("quilusers") and mode.
#include "QuilUSBMonInternal.h"

#include <rt/assert.h>
#include <rt/log.h>
#include <rt/r0/initterm.h>

#include <nt/ex.h>
#include <nt/ob.h>
#include <nt/rtl.h>

#include <cstring>

namespace {

struct QUILUSBMONGLOBALS
{
    PDEVICE_OBJECT pDevObj;
    LONG cOpens;                           // under the open mutex
    KEVENT OpenMutex;                      // a synchronization event, signalled when free
    IO_REMOVE_LOCK RmLock;
    bool fHookPrepared;
    bool fHookStuck;                       // the hook stayed installed after a failed removal
    bool fPreventUnload;                   // the driver holds its own device open for good
    PFILE_OBJECT pSelfFile;
};

QUILUSBMONGLOBALS g_QuilUsbMon;

NTSTATUS quilUsbMonComplete(PIRP pIrp, NTSTATUS rc, ULONG_PTR uInfo) noexcept
{
    pIrp->IoStatus.Status = rc;
    pIrp->IoStatus.Information = uInfo;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return rc;
}

/** Holds the open mutex for the scope's lifetime. */
class QuilUsbMonOpenMutex
{
public:
    QuilUsbMonOpenMutex() noexcept
    {
        KeWaitForSingleObject(&g_QuilUsbMon.OpenMutex, Executive, KernelMode, FALSE, nullptr);
    }
    ~QuilUsbMonOpenMutex() { KeSetEvent(&g_QuilUsbMon.OpenMutex, IO_NO_INCREMENT, FALSE); }
    QuilUsbMonOpenMutex(const QuilUsbMonOpenMutex &) = delete;
    QuilUsbMonOpenMutex &operator=(const QuilUsbMonOpenMutex &) = delete;
};

/** Counts an open; the first starts the device manager and installs the hub hook. */
NTSTATUS quilUsbMonOpenCount() noexcept
{
    QuilUsbMonOpenMutex mutex;
    if (g_QuilUsbMon.cOpens++ != 0)
        return STATUS_SUCCESS;
    NTSTATUS rc = QuilUsbFltDevMgrStart();
    if (!NT_SUCCESS(rc))
    {
        g_QuilUsbMon.cOpens--;
        return STATUS_UNSUCCESSFUL;
    }
    if (!g_QuilUsbMon.fHookPrepared)
    {
        PDRIVER_OBJECT pHubDrvObj = QuilUSBMonHookFindHub();
        if (pHubDrvObj)
        {
            QuilUSBMonHookPrepare(pHubDrvObj);
            g_QuilUsbMon.fHookPrepared = true;
        }
        else
            rc = STATUS_UNSUCCESSFUL;
    }
    if (NT_SUCCESS(rc) && !g_QuilUsbMon.fHookStuck)
        rc = QuilUSBMonHookInstall();
    if (!NT_SUCCESS(rc))
    {
        QuilUsbFltDevMgrStop();
        g_QuilUsbMon.cOpens--;
    }
    return rc;
}

/** Counts a close; the last removes the hub hook (its status) and stops the device manager. */
NTSTATUS quilUsbMonCloseCount() noexcept
{
    QuilUsbMonOpenMutex mutex;
    if (--g_QuilUsbMon.cOpens != 0)
        return STATUS_SUCCESS;
    NTSTATUS const rc = QuilUSBMonHookRemove();
    g_QuilUsbMon.fHookStuck = !NT_SUCCESS(rc);
    QuilUsbFltDevMgrStop();
    return rc;
}

/** Keeps the driver loaded for good while the hub driver's entry may still lead into it. */
void quilUsbMonPreventUnload(PDEVICE_OBJECT pDevObj) noexcept
{
    DbgPrint("ulPreventUnloadOn not set, preventing unload\n");
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, QUILUSBMON_DEVICE_NAME);
    PFILE_OBJECT pTmpFile = nullptr;
    PDEVICE_OBJECT pTmpDevObj = nullptr;
    NTSTATUS tmpStatus = IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &pTmpFile, &pTmpDevObj);
    if (!NT_SUCCESS(tmpStatus))
    {
        RTAssertMsg1Weak("NT_SUCCESS(tmpStatus)", __LINE__, __FILE__, __func__);
        return;
    }
    if (pTmpDevObj != pDevObj)
        RTAssertMsg1Weak("pTmpDevObj == pDevObj", __LINE__, __FILE__, __func__);
    g_QuilUsbMon.pSelfFile = pTmpFile;
    g_QuilUsbMon.fPreventUnload = true;
}

NTSTATUS QuilUSBMonCreate(PDEVICE_OBJECT, PIRP pIrp) noexcept
{
    DbgPrint("QuilUSBMonCreate\n");
    PIO_STACK_LOCATION pSl = IoGetCurrentIrpStackLocation(pIrp);
    if (pSl->Parameters.Create.Options & FILE_DIRECTORY_FILE)
        return quilUsbMonComplete(pIrp, STATUS_NOT_A_DIRECTORY, 0);
    auto *pClient = static_cast<PUSBMON_CLIENT>(ExAllocatePoolWithTag(NonPagedPool, sizeof(USBMON_CLIENT), QUILUSBMON_TAG));
    if (!pClient)
        return quilUsbMonComplete(pIrp, STATUS_NO_MEMORY, 0);
    memset(pClient, 0, sizeof(*pClient));
    NTSTATUS rc = quilUsbMonOpenCount();
    if (NT_SUCCESS(rc))
    {
        QuilUsbFltClientAdd(pClient);
        pSl->FileObject->FsContext = pClient;
    }
    else
        ExFreePoolWithTag(pClient, QUILUSBMON_TAG);
    return quilUsbMonComplete(pIrp, rc, 0);
}

NTSTATUS QuilUSBMonClose(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept
{
    PFILE_OBJECT pFileObj = IoGetCurrentIrpStackLocation(pIrp)->FileObject;
    auto *pClient = static_cast<PUSBMON_CLIENT>(pFileObj->FsContext);
    NTSTATUS rc = STATUS_SUCCESS;
    if (pClient)
    {
        QuilUsbFltClientClose(pClient);
        rc = quilUsbMonCloseCount();
        ExFreePoolWithTag(pClient, QUILUSBMON_TAG);
    }
    if (!NT_SUCCESS(rc) && !g_QuilUsbMon.fPreventUnload)
        quilUsbMonPreventUnload(pDevObj);
    pFileObj->FsContext = nullptr;
    return quilUsbMonComplete(pIrp, STATUS_SUCCESS, 0);
}

/** The user control codes; the status and information of the request. */
NTSTATUS quilUsbMonControl(PUSBMON_CLIENT pClient, ULONG uCode, void *pvBuf, ULONG cbIn, ULONG cbOut,
                           ULONG_PTR *puInfo) noexcept
{
    *puInfo = 0;
    switch (uCode)
    {
        case SUPUSBFLT_IOCTL_GET_VERSION:
        {
            if (cbIn != 0 || cbOut != sizeof(USBSUP_VERSION) || !pvBuf)
                break;
            DbgPrint("SUPUSBFLT_IOCTL_GET_VERSION\n");
            *static_cast<USBSUP_VERSION *>(pvBuf) = USBSUP_VERSION{SUPUSBFLT_MAJOR_VERSION, SUPUSBFLT_MINOR_VERSION};
            *puInfo = sizeof(USBSUP_VERSION);
            return STATUS_SUCCESS;
        }
        case SUPUSBFLT_IOCTL_ADD_FILTER:
        {
            if (cbIn != sizeof(USBFILTERRECORD) || cbOut != sizeof(USBSUP_FLTADDOUT) || !pvBuf)
                break;
            USBSUP_FLTADDOUT out{0, 0};
            out.rc = QuilUsbFltAdd(static_cast<PUSBFILTERRECORD>(pvBuf), pClient, &out.uId);
            if (out.rc < 0)
                out.uId = 0;
            memcpy(pvBuf, &out, sizeof(out));
            *puInfo = sizeof(out);
            return STATUS_SUCCESS;
        }
        case SUPUSBFLT_IOCTL_REMOVE_FILTER:
        {
            if (cbIn != sizeof(uint64_t) || (cbOut != 0 && cbOut != sizeof(int32_t)) || !pvBuf)
                break;
            uint64_t uId;
            memcpy(&uId, pvBuf, sizeof(uId));
            DbgPrint("SUPUSBFLT_IOCTL_REMOVE_FILTER %x\n", static_cast<unsigned>(uId));
            int32_t const rc = QuilUsbFltRemove(pClient, uId);
            if (cbOut)
                memcpy(pvBuf, &rc, sizeof(rc));
            *puInfo = cbOut;
            return STATUS_SUCCESS;
        }
        case SUPUSBFLT_IOCTL_RUN_FILTERS:
            if (cbIn != 0 || cbOut != 0)
                break;
            DbgPrint("SUPUSBFLT_IOCTL_RUN_FILTERS \n");
            return QuilUsbFltFilterCheck(pClient);
        case SUPUSBFLT_IOCTL_SET_NOTIFY_EVENT:
        {
            if (cbIn != sizeof(USBSUP_SET_NOTIFY_EVENT) || cbOut != sizeof(USBSUP_SET_NOTIFY_EVENT) || !pvBuf)
                break;
            auto *pIo = static_cast<USBSUP_SET_NOTIFY_EVENT *>(pvBuf);
            PKEVENT pEvent = nullptr;
            int32_t rc = STATUS_SUCCESS;
            if (pIo->hEvent)
                rc = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(pIo->hEvent)),
                                               EVENT_MODIFY_STATE, ExEventObjectType, UserMode,
                                               reinterpret_cast<PVOID *>(&pEvent), nullptr);
            if (NT_SUCCESS(rc))
                if (PKEVENT pOld = QuilUsbFltSetNotifyEvent(pClient, pEvent))
                    ObDereferenceObject(pOld);
            pIo->rc = rc;
            *puInfo = sizeof(USBSUP_SET_NOTIFY_EVENT);
            return STATUS_SUCCESS;
        }
        case SUPUSBFLT_IOCTL_GET_DEVICE_STATE:
        {
            if (cbIn != sizeof(uint64_t) || cbOut < sizeof(uint32_t) || !pvBuf)
                break;
            uint64_t uDevId;
            memcpy(&uDevId, pvBuf, sizeof(uDevId));
            USBMON_STATE enmState;
            NTSTATUS const rc = QuilUsbFltGetDeviceState(pClient, uDevId, &enmState);
            if (!NT_SUCCESS(rc))
                return rc;
            memcpy(pvBuf, &enmState, sizeof(uint32_t));
            *puInfo = sizeof(uint32_t);
            return STATUS_SUCCESS;
        }
        default:
            break;
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS QuilUSBMonDeviceControl(PDEVICE_OBJECT, PIRP pIrp) noexcept
{
    NTSTATUS rc = IoAcquireRemoveLock(&g_QuilUsbMon.RmLock, pIrp);
    if (!NT_SUCCESS(rc))
        return quilUsbMonComplete(pIrp, rc, 0);
    PIO_STACK_LOCATION pSl = IoGetCurrentIrpStackLocation(pIrp);
    auto *pClient = static_cast<PUSBMON_CLIENT>(pSl->FileObject->FsContext);
    ULONG_PTR uInfo = 0;
    rc = quilUsbMonControl(pClient, pSl->Parameters.DeviceIoControl.IoControlCode, pIrp->AssociatedIrp.SystemBuffer,
                           pSl->Parameters.DeviceIoControl.InputBufferLength,
                           pSl->Parameters.DeviceIoControl.OutputBufferLength, &uInfo);
    IoReleaseRemoveLock(&g_QuilUsbMon.RmLock, pIrp);
    return quilUsbMonComplete(pIrp, rc, uInfo);
}

NTSTATUS QuilUSBMonInternalDeviceControl(PDEVICE_OBJECT, PIRP pIrp) noexcept
{
    NTSTATUS rc = IoAcquireRemoveLock(&g_QuilUsbMon.RmLock, pIrp);
    if (!NT_SUCCESS(rc))
        return quilUsbMonComplete(pIrp, rc, 0);
    PIO_STACK_LOCATION pSl = IoGetCurrentIrpStackLocation(pIrp);
    auto *puSlot = static_cast<uint64_t *>(pSl->Parameters.Others.Argument1);
    rc = STATUS_INVALID_PARAMETER;
    switch (pSl->Parameters.DeviceIoControl.IoControlCode)
    {
        case QUILUSBIDC_INTERNAL_IOCTL_GET_VERSION:
            DbgPrint("QUILUSBIDC_INTERNAL_IOCTL_GET_VERSION\n");
            if (puSlot)
            {
                *puSlot = QUILUSBIDC_VERSION;
                rc = STATUS_SUCCESS;
            }
            break;
        case QUILUSBIDC_INTERNAL_IOCTL_PROXY_STARTUP:
            DbgPrint("QUILUSBIDC_INTERNAL_IOCTL_PROXY_STARTUP\n");
            if (puSlot)
            {
                *puSlot = QuilUsbFltProxyStartup(reinterpret_cast<PDEVICE_OBJECT>(static_cast<uintptr_t>(*puSlot)));
                rc = STATUS_SUCCESS;
            }
            break;
        case QUILUSBIDC_INTERNAL_IOCTL_PROXY_TEARDOWN:
            DbgPrint("QUILUSBIDC_INTERNAL_IOCTL_PROXY_TEARDOWN\n");
            if (puSlot)
            {
                if (*puSlot)
                    QuilUsbFltProxyTeardown(*puSlot);
                rc = STATUS_SUCCESS;
            }
            break;
        default:
            break;
    }
    IoReleaseRemoveLock(&g_QuilUsbMon.RmLock, pIrp);
    return quilUsbMonComplete(pIrp, rc, 0);
}

void QuilUSBMonUnload(PDRIVER_OBJECT pDrvObj) noexcept
{
    DbgPrint("QuilUSBMonUnload pDrvObj (0x%p)\n", static_cast<void *>(pDrvObj));
    IoReleaseRemoveLockAndWait(&g_QuilUsbMon.RmLock, pDrvObj);
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, QUILUSBMON_LINK_NAME);
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(g_QuilUsbMon.pDevObj);
    // Records held past a busy stop, when their tear-down never came.
    QuilUsbFltDevMgrTerm();
    QuilUSBMonHookTerm();
    RTLogDestroy(RTLogRelSetDefaultInstance(nullptr));
    RTLogDestroy(RTLogSetDefaultInstance(nullptr));
    RTR0Term();
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT pDrvObj, PUNICODE_STRING)
{
    DbgPrint("QuilUSBMon::DriverEntry\n");
    memset(&g_QuilUsbMon, 0, sizeof(g_QuilUsbMon));
    KeInitializeEvent(&g_QuilUsbMon.OpenMutex, SynchronizationEvent, TRUE);
    IoInitializeRemoveLock(&g_QuilUsbMon.RmLock, QUILUSBMON_TAG, 1, 100);
    QuilUsbFltDevMgrInit();
    QuilUSBMonHookInit();
    if (RTR0Init(0) < 0)
        return STATUS_UNSUCCESSFUL;

    NTSTATUS rc = IoAcquireRemoveLock(&g_QuilUsbMon.RmLock, pDrvObj);
    if (NT_SUCCESS(rc))
    {
        UNICODE_STRING name, link;
        RtlInitUnicodeString(&name, QUILUSBMON_DEVICE_NAME);
        RtlInitUnicodeString(&link, QUILUSBMON_LINK_NAME);
        rc = IoCreateDevice(pDrvObj, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_QuilUsbMon.pDevObj);
        if (NT_SUCCESS(rc))
            rc = NtSimSetDeviceAccess(g_QuilUsbMon.pDevObj, QUILUSBMON_USERS_GROUP);
        if (NT_SUCCESS(rc))
            rc = IoCreateSymbolicLink(&link, &name);
        if (NT_SUCCESS(rc))
        {
            pDrvObj->MajorFunction[IRP_MJ_CREATE] = QuilUSBMonCreate;
            pDrvObj->MajorFunction[IRP_MJ_CLOSE] = QuilUSBMonClose;
            pDrvObj->MajorFunction[IRP_MJ_DEVICE_CONTROL] = QuilUSBMonDeviceControl;
            pDrvObj->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = QuilUSBMonInternalDeviceControl;
            pDrvObj->DriverUnload = QuilUSBMonUnload;
            g_QuilUsbMon.pDevObj->Flags &= ~DO_DEVICE_INITIALIZING;
            DbgPrint("QuilUSBMon::DriverEntry returning STATUS_SUCCESS\n");
            return STATUS_SUCCESS;
        }
        if (g_QuilUsbMon.pDevObj)
            IoDeleteDevice(g_QuilUsbMon.pDevObj);
        IoReleaseRemoveLockAndWait(&g_QuilUsbMon.RmLock, pDrvObj);
    }
    RTR0Term();
    return rc;
}
