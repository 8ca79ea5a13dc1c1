// A kernel image that carries its own copy of the kernel runtime: "\Device\QuilRtTest" formats
// and allocates with it on behalf of user processes.
#include "r0-test-device.h"
#include "rt-test-driver-ioctl.h"

#include <rt/err.h>
#include <rt/format.h>
#include <rt/mem.h>

#include <cstring>

namespace {

PDEVICE_OBJECT g_pDevice;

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
                return RtTestDevComplete(pIrp, STATUS_INVALID_PARAMETER, 0);
            int rc;
            memcpy(&rc, pb, sizeof(rc));
            size_t cch = RTStrPrintf(pb, cbOut, "%Rrc|%ls", rc, RTTESTDRV_WIDE_TEXT);
            return RtTestDevComplete(pIrp, STATUS_SUCCESS, cch + 1);
        }
        case RTTESTDRV_IOCTL_HEAP:
        {
            static const size_t s_acb[] = {1, 100, 4096, 100000};
            for (size_t cb : s_acb)
            {
                void *pv = RTMemAllocZ(cb);
                if (!pv)
                    return RtTestDevComplete(pIrp, STATUS_INSUFFICIENT_RESOURCES, 0);
                RTMemFree(pv);
            }
            return RtTestDevComplete(pIrp, STATUS_SUCCESS, 0);
        }
        default:
            return RtTestDevComplete(pIrp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

void Unload(PDRIVER_OBJECT)
{
    RtTestDevDelete(u"\\DosDevices\\QuilRtTest", g_pDevice);
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING)
{
    return RtTestDevCreate(pDriver, u"\\Device\\QuilRtTest", u"\\DosDevices\\QuilRtTest", Control, Unload,
                           &g_pDevice);
}
