// A guest driver image with its own guest build of the kernel runtime. Like most guest drivers
// it does not initialise the runtime at load; it hands its runtime routines to the tests through
// "\Device\QuilGuestRtTest".
#include "guest-rt-test-driver-ioctl.h"
#include "internal-r0drv.h"
#include "r0-test-device.h"

#include <rt/assert.h>
#include <rt/crc.h>
#include <rt/log-groups.h>
#include <rt/mem.h>
#include <rt/r0/mem-ex.h>
#include <rt/r0/mp.h>

namespace {

PDEVICE_OBJECT g_pDevice;

int CreateLogger(PRTLOGGER *ppLogger, uint32_t fDest, char *pszError, size_t cchError)
{
    return RTLogCreateEx(ppLogger, 0, nullptr, nullptr, RTLOG_GROUP_COUNT, g_apszRTLogGroupNames, fDest, nullptr, 0,
                         0, 0, pszError, cchError, nullptr);
}

bool ThreadRegistryUp()
{
    return g_rtThreadR0Spinlock != NIL_RTSPINLOCK;
}

NTSTATUS Control(PDEVICE_OBJECT, PIRP pIrp)
{
    return RtTestDevComplete(pIrp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

NTSTATUS InternalControl(PDEVICE_OBJECT, PIRP pIrp)
{
    GUESTRTTESTROUTINES const routines{
        RTLogWriteUser, RTLogBackdoorPrintf, RTLogPrintf, RTLogFlush, RTLogDefaultInit, CreateLogger, RTLogDestroy,
        RTAssertMsg1, RTAssertMsg2Weak, RTAssertSetQuiet, g_szRTAssertMsg1, g_szRTAssertMsg2,
        RTCrc64, RTCrc64Start, RTCrc64Process, RTCrc64Finish,
        RTR0Init, RTR0Term, RTR0TermForced, ThreadRegistryUp,
        RTMpGetMaxCpuId, RTMpIsCpuOnline, RTMpPokeCpu, RTMpOnAll, RTMpOnSpecific, RTMpCpuId,
        RTMemAllocExTag, RTMemFreeEx, RTMemAllocVarTag, RTMemFree,
        RTThreadPreemptDisable, RTThreadPreemptRestore, RTThreadPreemptIsPending,
        RTTimeNanoTS, RTTimeNow};
    return RtTestDevHandOutTable(pIrp, GUESTRTTEST_IOCTL_GET_ROUTINES, &routines, sizeof(routines));
}

void Unload(PDRIVER_OBJECT)
{
    RtTestDevDeleteDevice(u"\\DosDevices\\QuilGuestRtTest", g_pDevice);
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING)
{
    NTSTATUS const rc = RtTestDevCreateDevice(pDriver, u"\\Device\\QuilGuestRtTest", u"\\DosDevices\\QuilGuestRtTest",
                                              Control, Unload, &g_pDevice);
    if (NT_SUCCESS(rc))
        pDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = InternalControl;
    return rc;
}
