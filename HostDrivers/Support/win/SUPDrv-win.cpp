// The NT layer of the support driver: driver entry and unload, the device and its DOS link, the
// request handlers binding a session to each file object, the runtime-to-NT status table and the
// power-state callback.
//
// Linux notes:
// - A user session serves only the process that opened it: a request arriving through a handle
//   that another process inherited fails with STATUS_INVALID_PARAMETER before anything runs in
//   that process's context (the device's per-process state, mappings and handles would otherwise
//   land in the wrong process).
#include "../SUPDrvInternal.h"

#include <sup/SUPDrvIDC.h>

#include <rt/err.h>
#include <rt/r0/initterm.h>
#include <rt/r0/power.h>

#include <nt/ex.h>
#include <nt/io.h>
#include <nt/ob.h>
#include <nt/rtl.h>

namespace {

/** The core's device extension followed by the NT fields. */
struct SUPDRVDEVEXTWIN
{
    SUPDRVDEVICE Core;
    PCALLBACK_OBJECT pObjPowerCallback;
    PVOID hPowerCallback;
};

PSUPDRVDEVICE DevExtOf(PDEVICE_OBJECT pDevObj)
{
    return &static_cast<SUPDRVDEVEXTWIN *>(pDevObj->DeviceExtension)->Core;
}

NTSTATUS Complete(PIRP pIrp, NTSTATUS rcNt, ULONG_PTR cb)
{
    pIrp->IoStatus.Status = rcNt;
    pIrp->IoStatus.Information = cb;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return rcNt;
}

/** True when a request for a user session comes from the process that opened it. */
bool IsSessionCaller(PSUPDRVSESSION pSession)
{
    return pSession->R0Process == NIL_RTR0PROCESS || pSession->Process == RTProcSelf();
}

NTSTATUS NtNotSupported(PDEVICE_OBJECT, PIRP pIrp)
{
    return Complete(pIrp, STATUS_NOT_SUPPORTED, 0);
}

NTSTATUS NtCreate(PDEVICE_OBJECT pDevObj, PIRP pIrp)
{
    PIO_STACK_LOCATION pStack = IoGetCurrentIrpStackLocation(pIrp);
    PFILE_OBJECT pFileObj = pStack->FileObject;
    if (pStack->Parameters.Create.Options & FILE_DIRECTORY_FILE)
        return Complete(pIrp, STATUS_NOT_A_DIRECTORY, 0);
    pFileObj->FsContext = nullptr;
    PSUPDRVSESSION pSession = nullptr;
    int rc = supdrvSessionCreate(DevExtOf(pDevObj), pIrp->RequestorMode != KernelMode, &pSession);
    if (RT_SUCCESS(rc))
        pFileObj->FsContext = pSession;
    return Complete(pIrp, supdrvErrConvertToNt(rc), 0);
}

NTSTATUS NtClose(PDEVICE_OBJECT pDevObj, PIRP pIrp)
{
    PFILE_OBJECT pFileObj = IoGetCurrentIrpStackLocation(pIrp)->FileObject;
    auto *pSession = static_cast<PSUPDRVSESSION>(pFileObj->FsContext);
    if (pSession)
        supdrvSessionClose(DevExtOf(pDevObj), pSession);
    pFileObj->FsContext = nullptr;
    return Complete(pIrp, STATUS_SUCCESS, 0);
}

NTSTATUS NtDeviceControlBuffered(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, PIRP pIrp,
                                 PIO_STACK_LOCATION pStack)
{
    ULONG const uCmd = pStack->Parameters.DeviceIoControl.IoControlCode;
    if (IoIs32bitProcess(pIrp) || METHOD_FROM_CTL_CODE(uCmd) != METHOD_BUFFERED)
        return Complete(pIrp, STATUS_NOT_SUPPORTED, 0);
    auto *pHdr = static_cast<SUPIOCTLHDR *>(pIrp->AssociatedIrp.SystemBuffer);
    ULONG const cbInBuf = pStack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG const cbOutBuf = pStack->Parameters.DeviceIoControl.OutputBufferLength;
    if (cbInBuf < sizeof(SUPIOCTLHDR) || !pHdr || cbInBuf != pHdr->cbIn || cbOutBuf != pHdr->cbOut)
        return Complete(pIrp, STATUS_INVALID_PARAMETER, 0);
    int rc = supdrvRequestDispatch(uCmd, pDevExt, pSession, pHdr);
    if (rc != 0)
        return Complete(pIrp, STATUS_INVALID_PARAMETER, 0);
    ULONG cbOut = pHdr->cbOut;
    if (cbOut > cbOutBuf)
    {
        SUPR0Printf("QuilDrvLinuxIOCtl: too much output! %#x > %#x; uCmd=%#x!\n", cbOut, cbOutBuf, uCmd);
        cbOut = cbOutBuf;
    }
    return Complete(pIrp, STATUS_SUCCESS, cbOut);
}

NTSTATUS NtDeviceControl(PDEVICE_OBJECT pDevObj, PIRP pIrp)
{
    PSUPDRVDEVICE pDevExt = DevExtOf(pDevObj);
    PIO_STACK_LOCATION pStack = IoGetCurrentIrpStackLocation(pIrp);
    auto *pSession = static_cast<PSUPDRVSESSION>(pStack->FileObject->FsContext);
    if (!pSession || !IsSessionCaller(pSession))
        return Complete(pIrp, STATUS_INVALID_PARAMETER, 0);
    ULONG const uCmd = pStack->Parameters.DeviceIoControl.IoControlCode;
    if (uCmd == SUP_IOCTL_FAST_DO_RAW_RUN || uCmd == SUP_IOCTL_FAST_DO_HWACC_RUN || uCmd == SUP_IOCTL_FAST_DO_NOP)
    {
        // The caller's CPU id travels in place of the output buffer's address.
        auto const idCpu = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pIrp->UserBuffer));
        int rc = supdrvFastRequestDispatch(uCmd, idCpu, pDevExt, pSession);
        pIrp->IoStatus.Status = rc < 0 ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
        IoCompleteRequest(pIrp, IO_NO_INCREMENT);
        return pIrp->IoStatus.Status;
    }
    return NtDeviceControlBuffered(pDevExt, pSession, pIrp, pStack);
}

/** Inter-driver requests from kernel drivers that opened the device. */
NTSTATUS NtInternalDeviceControl(PDEVICE_OBJECT pDevObj, PIRP pIrp)
{
    PSUPDRVDEVICE pDevExt = DevExtOf(pDevObj);
    PIO_STACK_LOCATION pStack = IoGetCurrentIrpStackLocation(pIrp);
    ULONG const uCmd = pStack->Parameters.DeviceIoControl.IoControlCode;
    if (METHOD_FROM_CTL_CODE(uCmd) != METHOD_BUFFERED)
        return Complete(pIrp, STATUS_NOT_SUPPORTED, 0);
    auto *pSession = pStack->FileObject ? static_cast<PSUPDRVSESSION>(pStack->FileObject->FsContext) : nullptr;
    if (pSession ? !SUP_IS_SESSION_VALID(pSession) || pSession->pDevExt != pDevExt : uCmd != SUPDRV_IDC_REQ_CONNECT)
        return Complete(pIrp, STATUS_NOT_SUPPORTED, 0);
    auto *pHdr = static_cast<SUPDRVIDCHDR *>(pIrp->AssociatedIrp.SystemBuffer);
    ULONG const cbIn = pStack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG const cbOut = pStack->Parameters.DeviceIoControl.OutputBufferLength;
    if (cbIn < sizeof(SUPDRVIDCHDR) || !pHdr || cbIn != pHdr->cb || cbOut != pHdr->cb)
        return Complete(pIrp, STATUS_INVALID_PARAMETER, 0);
    if (supdrvIdcDispatch(uCmd, pDevExt, pSession, pHdr) != 0)
        return Complete(pIrp, STATUS_INVALID_PARAMETER, 0);
    return Complete(pIrp, STATUS_SUCCESS, pHdr->cb);
}

void NtPowerCallback(PVOID, PVOID pvArgument1, PVOID pvArgument2)
{
    if (reinterpret_cast<uintptr_t>(pvArgument1) == PO_CB_SYSTEM_STATE_LOCK)
        RTPowerSignalEvent(pvArgument2 ? RTPOWER_EVENT_RESUME : RTPOWER_EVENT_SUSPEND);
}

void NtUnload(PDRIVER_OBJECT pDrvObj)
{
    PDEVICE_OBJECT pDevObj = pDrvObj->DeviceObject;
    auto *pDevExtWin = static_cast<SUPDRVDEVEXTWIN *>(pDevObj->DeviceExtension);
    if (pDevExtWin->hPowerCallback)
        ExUnregisterCallback(pDevExtWin->hPowerCallback);
    if (pDevExtWin->pObjPowerCallback)
        ObDereferenceObject(pDevExtWin->pObjPowerCallback);
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\QuilDrv");
    IoDeleteSymbolicLink(&link);
    supdrvDeviceTerm(&pDevExtWin->Core);
    RTR0Term();
    IoDeleteDevice(pDevObj);
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT pDrvObj, PUNICODE_STRING)
{
    UNICODE_STRING devName, linkName;
    RtlInitUnicodeString(&devName, u"\\Device\\QuilDrv");
    RtlInitUnicodeString(&linkName, u"\\DosDevices\\QuilDrv");
    PDEVICE_OBJECT pDevObj = nullptr;
    NTSTATUS rcNt = IoCreateDevice(pDrvObj, sizeof(SUPDRVDEVEXTWIN), &devName, FILE_DEVICE_UNKNOWN, 0, FALSE, &pDevObj);
    if (NT_SUCCESS(rcNt))
    {
        rcNt = IoCreateSymbolicLink(&linkName, &devName);
        if (NT_SUCCESS(rcNt))
        {
            int rc = RTR0Init(0);
            if (RT_SUCCESS(rc))
            {
                auto *pDevExtWin = static_cast<SUPDRVDEVEXTWIN *>(pDevObj->DeviceExtension);
                *pDevExtWin = SUPDRVDEVEXTWIN{};
                rc = supdrvDeviceInit(&pDevExtWin->Core, sizeof(SUPDRVSESSION));
                if (RT_SUCCESS(rc))
                {
                    pDrvObj->MajorFunction[IRP_MJ_CREATE] = NtCreate;
                    pDrvObj->MajorFunction[IRP_MJ_CLOSE] = NtClose;
                    pDrvObj->MajorFunction[IRP_MJ_DEVICE_CONTROL] = NtDeviceControl;
                    pDrvObj->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = NtInternalDeviceControl;
                    pDrvObj->MajorFunction[IRP_MJ_READ] = NtNotSupported;
                    pDrvObj->MajorFunction[IRP_MJ_WRITE] = NtNotSupported;
                    pDrvObj->DriverUnload = NtUnload;

                    // Power notifications are optional: without the callback object the
                    // driver simply runs without them.
                    UNICODE_STRING cbName;
                    RtlInitUnicodeString(&cbName, u"\\Callback\\PowerState");
                    OBJECT_ATTRIBUTES attr;
                    InitializeObjectAttributes(&attr, &cbName, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
                    if (NT_SUCCESS(ExCreateCallback(&pDevExtWin->pObjPowerCallback, &attr, TRUE, TRUE)))
                        pDevExtWin->hPowerCallback =
                            ExRegisterCallback(pDevExtWin->pObjPowerCallback, NtPowerCallback, pDevObj);
                    pDevObj->Flags &= ~DO_DEVICE_INITIALIZING;
                    return STATUS_SUCCESS;
                }
                rcNt = supdrvErrConvertToNt(rc);
                IoDeleteSymbolicLink(&linkName);
                RTR0Term();
            }
            else
            {
                rcNt = supdrvErrConvertToNt(rc);
                IoDeleteSymbolicLink(&linkName);
            }
        }
        IoDeleteDevice(pDevObj);
    }
    if (NT_SUCCESS(rcNt))
        rcNt = STATUS_INVALID_PARAMETER;
    return rcNt;
}
