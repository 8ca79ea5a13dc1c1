// A small driver for the kernel's own tests: "\Device\Echo" with a link "\DosDevices\Echo".
// Control codes echo data the buffered and the "neither" way, answer an internal request,
// and on request leave pool, a timer or a completed request behind so the checks can fire.
#include "echo-ioctl.h"

#include <nt/io.h>
#include <nt/rtl.h>

#include <cstring>

namespace {

// Pool tags are stored low byte first, so 0x6E65704F lies in memory as 4F 70 65 6E and reads
// "Open" in a dump.
constexpr ULONG kTagOpen = 0x6E65704F;   // "Open"
constexpr ULONG kTagLeak = 0x6B61654C;   // "Leak"

// DriverEntry fills this in through IoCreateDevice, and Unload deletes the device through it.
PDEVICE_OBJECT g_pDevice;
// Static storage, because the timer must outlive the request that arms it. Arming again restarts
// this same timer.
KTIMER g_Timer;
KDPC g_TimerDpc;

// The status is returned from the argument and not read back from the request, since the request
// no longer belongs to the driver after IoCompleteRequest.
NTSTATUS Complete(PIRP pIrp, NTSTATUS rc, ULONG_PTR uInfo)
{
    pIrp->IoStatus.Status = rc;
    pIrp->IoStatus.Information = uInfo;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return rc;
}

// Serves three major functions. The block from create is freed in close and not in cleanup,
// because cleanup comes with the last handle while references to the file may remain.
NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP pIrp)
{
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(pIrp);
    PFILE_OBJECT pFile = s->FileObject;
    switch (s->MajorFunction)
    {
        case IRP_MJ_CREATE:
            pFile->FsContext = ExAllocatePoolWithTag(NonPagedPool, 16, kTagOpen);
            // The tests parse this text: the pointer identifies the open, and the mode is 0 for
            // kernel and 1 for user callers.
            DbgPrint("Echo: create %p pid %zu mode %d\n", pFile->FsContext,
                     reinterpret_cast<size_t>(PsGetCurrentProcessId()), pIrp->RequestorMode);
            break;
        case IRP_MJ_CLEANUP:
            break;
        case IRP_MJ_CLOSE:
            DbgPrint("Echo: close %p\n", pFile->FsContext);
            ExFreePoolWithTag(pFile->FsContext, kTagOpen);
            break;
    }
    return Complete(pIrp, STATUS_SUCCESS, 0);
}

NTSTATUS Control(PDEVICE_OBJECT, PIRP pIrp)
{
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(pIrp);
    ULONG cbIn = s->Parameters.DeviceIoControl.InputBufferLength;
    ULONG cbOut = s->Parameters.DeviceIoControl.OutputBufferLength;
    switch (s->Parameters.DeviceIoControl.IoControlCode)
    {
        case ECHO_IOCTL_BUFFERED:
        {
            // The shorter length wins: 4 bytes in and room for 8 give cb 4. Bytes wrap, so 255
            // becomes 0.
            ULONG cb = cbIn < cbOut ? cbIn : cbOut;
            auto *pb = static_cast<UCHAR *>(pIrp->AssociatedIrp.SystemBuffer);
            for (ULONG i = 0; i < cb; i++)         // in place: the buffer holds input, then output
                pb[i] = static_cast<UCHAR>(pb[i] + 1);
            return Complete(pIrp, STATUS_SUCCESS, cb);
        }
        case ECHO_IOCTL_NEITHER:
        {
            UCHAR ab[256];
            ULONG cb = cbIn < cbOut ? cbIn : cbOut;
            // Must come before the copy, as cb is the caller's number and ab has 256 bytes on the
            // stack.
            if (cb > sizeof(ab))
                return Complete(pIrp, STATUS_INVALID_PARAMETER, 0);
            // The probes raise on a bad range, and NtGuard turns that into a status. They cover
            // the full lengths given, not only the cb bytes copied.
            NTSTATUS rc = NtGuard([&] {
                ProbeForRead(s->Parameters.DeviceIoControl.Type3InputBuffer, cbIn, 1);
                ProbeForWrite(pIrp->UserBuffer, cbOut, 1);
            });
            if (NT_SUCCESS(rc))
                rc = NtSimCopyFromUser(ab, s->Parameters.DeviceIoControl.Type3InputBuffer, cb);
            for (ULONG i = 0; i < cb; i++)
                ab[i] = static_cast<UCHAR>(ab[i] + 2);
            if (NT_SUCCESS(rc))
                rc = NtSimCopyToUser(pIrp->UserBuffer, ab, cb);
            return Complete(pIrp, rc, NT_SUCCESS(rc) ? cb : 0);
        }
        case ECHO_IOCTL_REPORT_INPUT:
            // Reports the input length whatever the output length is: 8 in and 4 out still report
            // 8.
            return Complete(pIrp, STATUS_SUCCESS, cbIn);
        case ECHO_IOCTL_LEAK:
            ExAllocatePoolWithTag(NonPagedPool, 100, kTagLeak);
            return Complete(pIrp, STATUS_SUCCESS, 0);
        case ECHO_IOCTL_ARM_TIMER:
        {
            LARGE_INTEGER due;
            // A negative due time is relative, in 100 ns units: 10,000,000 of them make one
            // second. The period after that is 1000 ms.
            due.QuadPart = -10000000;
            KeSetTimerEx(&g_Timer, due, 1000, &g_TimerDpc);
            return Complete(pIrp, STATUS_SUCCESS, 0);
        }
        case ECHO_IOCTL_COMPLETE_TWICE:
            Complete(pIrp, STATUS_SUCCESS, 0);
            IoCompleteRequest(pIrp, IO_NO_INCREMENT);
            // A constant, because the request is already gone here.
            return STATUS_SUCCESS;
        default:
            return Complete(pIrp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

// Answers twice the input, 21 giving 42. The pointers come from a kernel-mode sender, so they are
// used directly, without the probes of Control.
NTSTATUS InternalControl(PDEVICE_OBJECT, PIRP pIrp)
{
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(pIrp);
    if (s->Parameters.DeviceIoControl.IoControlCode != ECHO_IOCTL_INTERNAL ||
        s->Parameters.DeviceIoControl.OutputBufferLength < sizeof(ULONG))
        return Complete(pIrp, STATUS_INVALID_DEVICE_REQUEST, 0);
    ULONG uIn = *static_cast<ULONG *>(s->Parameters.DeviceIoControl.Type3InputBuffer);
    *static_cast<ULONG *>(pIrp->UserBuffer) = uIn * 2;
    return Complete(pIrp, STATUS_SUCCESS, sizeof(ULONG));
}

void Unload(PDRIVER_OBJECT)
{
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\Echo");
    // The link goes before the device it names.
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(g_pDevice);
}

} // namespace

// Exported by name so that the image's loader can find it. Handlers are set last, after the
// device, the link and the timer exist.
extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING)
{
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, u"\\Device\\Echo");
    RtlInitUnicodeString(&link, u"\\DosDevices\\Echo");
    NTSTATUS rc = IoCreateDevice(pDriver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_pDevice);
    if (!NT_SUCCESS(rc))
        return rc;
    rc = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(rc))
    {
        // A driver whose entry fails is not unloaded through DriverUnload, so the device must be
        // taken back here.
        IoDeleteDevice(g_pDevice);
        return rc;
    }
    KeInitializeTimer(&g_Timer);
    KeInitializeDpc(&g_TimerDpc, [](PKDPC, PVOID, PVOID, PVOID) {}, nullptr);
    pDriver->MajorFunction[IRP_MJ_CREATE] = CreateClose;
    pDriver->MajorFunction[IRP_MJ_CLEANUP] = CreateClose;
    pDriver->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
    pDriver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
    pDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = InternalControl;
    pDriver->DriverUnload = Unload;
    g_pDevice->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}
