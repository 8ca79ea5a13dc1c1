// A kernel image that links the USB request routines with its own kernel-mode runtime, as the
// USB drivers do, and hands them to the tests through "\Device\QuilUsbReqTest".
#include "usbreq-test-driver-ioctl.h"

#include "r0-test-device.h"

namespace {

PDEVICE_OBJECT g_pDevice;

NTSTATUS Control(PDEVICE_OBJECT, PIRP pIrp)
{
    return RtTestDevComplete(pIrp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

NTSTATUS InternalControl(PDEVICE_OBJECT, PIRP pIrp)
{
    USBREQTESTROUTINES const routines{
        QuilUsbReqAllocUrbZ, QuilUsbReqFreeUrb, QuilUsbReqSubmitUrb, QuilUsbReqGetDescriptor, QuilUsbReqGetLangId,
        QuilUsbReqGetString, QuilUsbReqPipeClear, QuilUsbReqGetFrameNumber, QuilUsbReqUnconfigure,
        QuilUsbReqIsHighSpeed, QuilUsbReqCopyString, QuilUsbReqFreeString};
    return RtTestDevHandOutTable(pIrp, USBREQTEST_IOCTL_GET_ROUTINES, &routines, sizeof(routines));
}

void Unload(PDRIVER_OBJECT)
{
    RtTestDevDelete(u"\\DosDevices\\QuilUsbReqTest", g_pDevice);
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING)
{
    NTSTATUS rc = RtTestDevCreate(pDriver, u"\\Device\\QuilUsbReqTest", u"\\DosDevices\\QuilUsbReqTest", Control,
                                  Unload, &g_pDevice);
    if (NT_SUCCESS(rc))
        pDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = InternalControl;
    return rc;
}
