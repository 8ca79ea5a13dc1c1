// A kernel driver that links the library's flavour for other drivers, as the mouse filter or the
// shared-folders redirector do: no device of the integration device's own, only a control
// device "\Device\QuglIdcTest" through which the tests take the library's routines. Its release
// messages go to the first serial port.
#include "quglidc-test-driver-ioctl.h"

#include "QuglInternal.h"
#include "guest-test-fdo.h"
#include "r0-test-device.h"

namespace {

PDEVICE_OBJECT g_pControl;
PRTLOGGER g_pRelLogger;

NTSTATUS Control(PDEVICE_OBJECT, PIRP pIrp)
{
    return RtTestDevComplete(pIrp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

NTSTATUS InternalControl(PDEVICE_OBJECT, PIRP pIrp)
{
    QUGLIDCTESTROUTINES const routines{QuglInit,          QuglTerminate,   QuglGRAlloc,
                                       QuglGRPerform,     QuglGRFree,      QuglHGCMConnect,
                                       QuglHGCMDisconnect, QuglHGCMCall,   QuglHGCMCallTimed,
                                       &g_quglData};
    return RtTestDevHandOutTable(pIrp, QUGLIDCTEST_IOCTL_GET_ROUTINES, &routines, sizeof(routines));
}

void Unload(PDRIVER_OBJECT)
{
    GuestTestStopRelLogger(g_pRelLogger);
    RtTestDevDelete(u"\\DosDevices\\QuglIdcTest", g_pControl);
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING)
{
    NTSTATUS rc = RtTestDevCreate(pDriver, u"\\Device\\QuglIdcTest", u"\\DosDevices\\QuglIdcTest", Control, Unload,
                                  &g_pControl);
    if (!NT_SUCCESS(rc))
        return rc;
    pDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = InternalControl;
    GuestTestStartRelLogger(&g_pRelLogger);
    return STATUS_SUCCESS;
}
