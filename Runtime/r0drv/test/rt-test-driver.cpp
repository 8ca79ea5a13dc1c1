// A kernel image that carries its own copy of the kernel runtime: "\Device\QuilRtTest" formats
// and allocates with it on behalf of user processes.
#include "rt-test-driver-ioctl.h"

#include <rt/err.h>
#include <rt/format.h>
#include <rt/mem.h>
#include <rt/r0/initterm.h>

#include <nt/rtl.h>

#include <cstring>

namespace {

PDEVICE_OBJECT g_pDevice;

NTSTATUS Complete(PIRP pIrp, NTSTATUS rc, ULONG_PTR uInfo)
{
    pIrp->IoStatus.Status = rc;
    pIrp->IoStatus.Information = uInfo;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return rc;
}

NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP pIrp)
{
    return Complete(pIrp, STATUS_SUCCESS, 0);
}

NTSTATUS Control(PDEVICE_OBJECT, PIRP pIrp)
{
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(pIrp);
    ULONG const cbIn = s->Parameters.DeviceIoControl.InputBufferLength;
    ULONG const cbOut = s->Parameters.DeviceIoControl.OutputBufferLength;
    auto *pb = static_cast<char *>(pIrp->AssociatedIrp.SystemBuffer);
    switch (s->Parameters.DeviceIoControl.IoControlCode)
    {
        case RTTESTDRV_IOCTL_FORMAT:
        {
            if (cbIn < sizeof(int) || cbOut == 0)
                return Complete(pIrp, STATUS_INVALID_PARAMETER, 0);
            int rc;
            memcpy(&rc, pb, sizeof(rc));
            size_t cch = RTStrPrintf(pb, cbOut, "%Rrc|%ls", rc, RTTESTDRV_WIDE_TEXT);
            return Complete(pIrp, STATUS_SUCCESS, cch + 1);
        }
        case RTTESTDRV_IOCTL_HEAP:
        {
            static const size_t s_acb[] = {1, 100, 4096, 100000};
            for (size_t cb : s_acb)
            {
                void *pv = RTMemAllocZ(cb);
                if (!pv)
                    return Complete(pIrp, STATUS_INSUFFICIENT_RESOURCES, 0);
                RTMemFree(pv);
            }
            return Complete(pIrp, STATUS_SUCCESS, 0);
        }
        default:
            return Complete(pIrp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

void Unload(PDRIVER_OBJECT)
{
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\QuilRtTest");
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(g_pDevice);
    RTR0Term();
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING)
{
    if (RT_FAILURE(RTR0Init(0)))
        return STATUS_UNSUCCESSFUL;
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, u"\\Device\\QuilRtTest");
    RtlInitUnicodeString(&link, u"\\DosDevices\\QuilRtTest");
    NTSTATUS rc = IoCreateDevice(pDriver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_pDevice);
    if (NT_SUCCESS(rc))
    {
        rc = IoCreateSymbolicLink(&link, &name);
        if (!NT_SUCCESS(rc))
            IoDeleteDevice(g_pDevice);
    }
    if (!NT_SUCCESS(rc))
    {
        RTR0Term();
        return rc;
    }
    pDriver->MajorFunction[IRP_MJ_CREATE] = CreateClose;
    pDriver->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
    pDriver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
    pDriver->DriverUnload = Unload;
    g_pDevice->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}
