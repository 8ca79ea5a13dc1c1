// A guest driver image that hosts the driver's core on the integration device, as the platform
// layer will: a plug-and-play function driver that initialises the device extension with the
// port and memory of its start, connects the interrupt (the core's interrupt routine, then the
// deferred routine when there is work for it), keeps one kernel session, and hands all of it to
// the tests through "\Device\QuilGuestTest". Its release messages go to the first serial port.
#include "quilguest-test-driver-ioctl.h"

#include "QuglInternal.h"
#include "guest-test-fdo.h"
#include "r0-test-device.h"

#include <QuilDev/DeviceMemory.h>


#include <nt/hal.h>
#include <nt/mm.h>
#include <nt/pnp.h>

namespace {

PDEVICE_OBJECT g_pControl;
PRTLOGGER g_pRelLogger;
QUILGUESTDEVEXT g_DevExt;
QUILGUESTSESSION *g_pKernelSession;
bool g_fStarted;
VMMDevMemory *g_pMemory;
ULONG g_cbMemory;
PKINTERRUPT g_pInterrupt;
KDPC g_Dpc;
bool g_fDeferredHeld;
unsigned g_cDeferredSkipped;

NTSTATUS Control(PDEVICE_OBJECT, PIRP pIrp)
{
    return RtTestDevComplete(pIrp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

NTSTATUS InternalControl(PDEVICE_OBJECT, PIRP pIrp)
{
    QUILGUESTTESTROUTINES const routines{
        QuilGuestCommonIOCtl, QuilGuestCreateUserSession, QuilGuestCreateKernelSession, QuilGuestCloseSession,
        QuilGuestMouseNotifySet, QuilGuestDeferredRoutine, QuglR0HGCMInternalCall, QuglR0HGCMInternalCall32,
        QuilGuestHGCMAsyncWaitCallback, &g_DevExt, g_pKernelSession, &g_quglData, &g_fDeferredHeld,
        &g_cDeferredSkipped};
    return RtTestDevHandOutTable(pIrp, QUILGUESTTEST_IOCTL_GET_ROUTINES, &routines, sizeof(routines));
}

BOOLEAN Isr(PKINTERRUPT, PVOID)
{
    if (!QuilGuestCommonISR(&g_DevExt))
        return FALSE;
    if (QuilGuestHasDeferredWork(&g_DevExt))
        KeInsertQueueDpc(&g_Dpc, nullptr, nullptr);
    return TRUE;
}

void Deferred(PKDPC, PVOID, PVOID, PVOID)
{
    if (__atomic_load_n(&g_fDeferredHeld, __ATOMIC_ACQUIRE))
        __atomic_add_fetch(&g_cDeferredSkipped, 1, __ATOMIC_RELEASE);
    else
        QuilGuestDeferredRoutine(&g_DevExt);
}

NTSTATUS StartCore(const CM_RESOURCE_LIST *pList)
{
    uint16_t uPort = 0;
    ULONG uVector = 0;
    KIRQL irql = 0;
    const CM_PARTIAL_RESOURCE_LIST &list = pList->List[0].PartialResourceList;
    for (ULONG i = 0; i < list.Count; i++)
    {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR &d = list.PartialDescriptors[i];
        if (d.Type == CmResourceTypePort)
            uPort = static_cast<uint16_t>(d.u.Port.Start.QuadPart);
        else if (d.Type == CmResourceTypeMemory && !g_pMemory)
        {
            g_pMemory = static_cast<VMMDevMemory *>(MmMapIoSpace(d.u.Memory.Start, d.u.Memory.Length, MmNonCached));
            g_cbMemory = d.u.Memory.Length;
        }
        else if (d.Type == CmResourceTypeInterrupt)
        {
            uVector = d.u.Interrupt.Vector;
            irql = static_cast<KIRQL>(d.u.Interrupt.Level);
        }
    }
    if (!g_pMemory)
        return STATUS_UNSUCCESSFUL;
    int rc = QuilGuestInitDevExt(&g_DevExt, uPort, g_pMemory, g_pMemory->size, 0, VMMDEV_EVENT_MOUSE_POSITION);
    if (RT_FAILURE(rc))
        return STATUS_UNSUCCESSFUL;
    g_fStarted = true;
    if (RT_FAILURE(QuilGuestCreateKernelSession(&g_DevExt, &g_pKernelSession)))
        return STATUS_UNSUCCESSFUL;
    KeInitializeDpc(&g_Dpc, Deferred, nullptr);
    return IoConnectInterrupt(&g_pInterrupt, Isr, nullptr, nullptr, uVector, irql, irql, LevelSensitive, TRUE, 1,
                              FALSE);
}

void StopCore()
{
    // The kernel session's clients are disconnected while completions can still arrive.
    if (g_pKernelSession)
        QuilGuestCloseSession(&g_DevExt, g_pKernelSession);
    g_pKernelSession = nullptr;
    if (g_pInterrupt)
        IoDisconnectInterrupt(g_pInterrupt);
    g_pInterrupt = nullptr;
    // A deferred routine the last interrupt queued must be done before the extension goes.
    KeFlushQueuedDpcs();
    if (g_fStarted)
        QuilGuestDeleteDevExt(&g_DevExt);
    g_fStarted = false;
    if (g_pMemory)
        MmUnmapIoSpace(g_pMemory, g_cbMemory);
    g_pMemory = nullptr;
}

NTSTATUS Pnp(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    return GuestTestPnp(pDev, pIrp, StartCore, StopCore);
}

void Unload(PDRIVER_OBJECT)
{
    GuestTestStopRelLogger(g_pRelLogger);
    RtTestDevDelete(u"\\DosDevices\\QuilGuestTest", g_pControl);
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING)
{
    NTSTATUS rc = RtTestDevCreate(pDriver, u"\\Device\\QuilGuestTest", u"\\DosDevices\\QuilGuestTest", Control, Unload,
                                  &g_pControl);
    if (!NT_SUCCESS(rc))
        return rc;
    pDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = InternalControl;
    pDriver->MajorFunction[IRP_MJ_PNP] = Pnp;
    pDriver->DriverExtension->AddDevice = GuestTestAddDevice;
    GuestTestStartRelLogger(&g_pRelLogger);
    return STATUS_SUCCESS;
}
