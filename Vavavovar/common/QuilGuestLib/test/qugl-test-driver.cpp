// A guest driver image that links the guest library with its own kernel-mode runtime, as the
// guest driver does: a plug-and-play function driver for the integration device that finds its
// port and maps its memory when the device starts, and hands the library to the tests through
// "\Device\QuglTest". Its release messages go to the first serial port.
#include "qugl-test-driver-ioctl.h"

#include "QuglInternal.h"
#include "guest-test-fdo.h"
#include "r0-test-device.h"

#include <nt/mm.h>
#include <nt/pnp.h>

namespace {

PDEVICE_OBJECT g_pControl;
PRTLOGGER g_pRelLogger;
uint16_t g_uPort;
VMMDevMemory *g_pMemory;
ULONG g_cbMemory;

NTSTATUS Control(PDEVICE_OBJECT, PIRP pIrp)
{
    return RtTestDevComplete(pIrp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

NTSTATUS InternalControl(PDEVICE_OBJECT, PIRP pIrp)
{
    QUGLTESTROUTINES const routines{
        QuglInit, QuglTerminate, QuglGRAlloc, QuglGRPerform, QuglGRFree, QuglGRCheck, QuglPhysHeapAlloc,
        QuglPhysHeapFree, QuglPhysHeapGetPhysAddr, &g_quglData, g_uPort, g_pMemory};
    return RtTestDevHandOutTable(pIrp, QUGLTEST_IOCTL_GET_ROUTINES, &routines, sizeof(routines));
}

/** The port and the memory of the translated resources. */
NTSTATUS TakeResources(const CM_RESOURCE_LIST *pList)
{
    const CM_PARTIAL_RESOURCE_LIST &list = pList->List[0].PartialResourceList;
    for (ULONG i = 0; i < list.Count; i++)
    {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR &d = list.PartialDescriptors[i];
        if (d.Type == CmResourceTypePort)
            g_uPort = static_cast<uint16_t>(d.u.Port.Start.QuadPart);
        else if (d.Type == CmResourceTypeMemory && !g_pMemory)
        {
            g_pMemory = static_cast<VMMDevMemory *>(MmMapIoSpace(d.u.Memory.Start, d.u.Memory.Length, MmNonCached));
            g_cbMemory = d.u.Memory.Length;
            if (!g_pMemory)
                return STATUS_UNSUCCESSFUL;
        }
    }
    return STATUS_SUCCESS;
}

void ReleaseResources()
{
    if (g_pMemory)
        MmUnmapIoSpace(g_pMemory, g_cbMemory);
    g_pMemory = nullptr;
    g_uPort = 0;
}

NTSTATUS Pnp(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    return GuestTestPnp(pDev, pIrp, TakeResources, ReleaseResources);
}

void Unload(PDRIVER_OBJECT)
{
    GuestTestStopRelLogger(g_pRelLogger);
    RtTestDevDelete(u"\\DosDevices\\QuglTest", g_pControl);
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING)
{
    NTSTATUS rc = RtTestDevCreate(pDriver, u"\\Device\\QuglTest", u"\\DosDevices\\QuglTest", Control, Unload, &g_pControl);
    if (!NT_SUCCESS(rc))
        return rc;
    pDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = InternalControl;
    pDriver->MajorFunction[IRP_MJ_PNP] = Pnp;
    pDriver->DriverExtension->AddDevice = GuestTestAddDevice;
    GuestTestStartRelLogger(&g_pRelLogger);
    return STATUS_SUCCESS;
}
