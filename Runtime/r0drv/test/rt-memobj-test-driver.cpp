// A kernel image that locks and maps memory of the processes that call it, through its own
// copy of the kernel runtime.
#include "r0-test-device.h"
#include "rt-memobj-test-driver-ioctl.h"

#include <rt/err.h>
#include <rt/r0/memobj.h>

#include <algorithm>
#include <cstring>

namespace {

PDEVICE_OBJECT g_pDevice;
RTR0MEMOBJ g_hPage = NIL_RTR0MEMOBJ;   ///< mapped into callers; freed with its mappings at unload

void Serve(ULONG uCode, RTMEMTESTDRVREQ &req)
{
    switch (uCode)
    {
        case RTMEMTESTDRV_IOCTL_LOCK:
        {
            RTR0MEMOBJ hLock;
            req.rc = RTR0MemObjLockUserTag(&hLock, req.uUserAddr, req.cb, RTMEMPROT_READ, NIL_RTR0PROCESS, "drv");
            if (RT_SUCCESS(req.rc))
            {
                for (size_t i = 0; i < 4; i++)
                    req.aPhys[i] = RTR0MemObjGetPagePhysAddr(hLock, i);
                req.rc = RTR0MemObjFree(hLock, false);
            }
            break;
        }
        case RTMEMTESTDRV_IOCTL_MAP:
        {
            req.rc = g_hPage ? VINF_SUCCESS : RTR0MemObjAllocPageTag(&g_hPage, 4096, false, "drv");
            RTR0MEMOBJ hMap;
            if (RT_SUCCESS(req.rc))
                req.rc = RTR0MemObjMapUserTag(&hMap, g_hPage, ~RTR3PTR(0), 0, req.fProt, NIL_RTR0PROCESS, "drv");
            if (RT_SUCCESS(req.rc))
                req.uResult = RTR0MemObjAddressR3(hMap);
            break;
        }
        case RTMEMTESTDRV_IOCTL_PEEK:
            req.rc = g_hPage && req.cb < 4096 ? VINF_SUCCESS : VERR_INVALID_STATE;
            if (RT_SUCCESS(req.rc))
                req.uResult = static_cast<uint8_t *>(RTR0MemObjAddress(g_hPage))[req.cb];
            break;
        case RTMEMTESTDRV_IOCTL_COPY:
        {
            uint8_t ab[64] = {};
            req.rc = RTR0MemUserCopyFrom(ab, req.uUserAddr, std::min<uint64_t>(req.cb, sizeof(ab)));
            req.uResult = ab[0];
            break;
        }
        default:
            req.rc = VERR_NOT_SUPPORTED;
            break;
    }
}

NTSTATUS Control(PDEVICE_OBJECT, PIRP pIrp)
{
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(pIrp);
    if (s->Parameters.DeviceIoControl.InputBufferLength != sizeof(RTMEMTESTDRVREQ)
        || s->Parameters.DeviceIoControl.OutputBufferLength != sizeof(RTMEMTESTDRVREQ))
        return RtTestDevComplete(pIrp, STATUS_INVALID_PARAMETER, 0);
    RTMEMTESTDRVREQ req;
    memcpy(&req, pIrp->AssociatedIrp.SystemBuffer, sizeof(req));
    Serve(s->Parameters.DeviceIoControl.IoControlCode, req);
    memcpy(pIrp->AssociatedIrp.SystemBuffer, &req, sizeof(req));
    return RtTestDevComplete(pIrp, STATUS_SUCCESS, sizeof(req));
}

void Unload(PDRIVER_OBJECT)
{
    RTR0MemObjFree(g_hPage, true);
    g_hPage = NIL_RTR0MEMOBJ;
    RtTestDevDelete(u"\\DosDevices\\QuilRtMemTest", g_pDevice);
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING)
{
    return RtTestDevCreate(pDriver, u"\\Device\\QuilRtMemTest", u"\\DosDevices\\QuilRtMemTest", Control, Unload,
                           &g_pDevice);
}
