// Sending requests down a USB device's stack: forwarded requests waited for with or without a
// time-out, and internal device-control requests with two arguments.
#include <quilusb/QuilUsbReq.h>

#include "QuilUsbReqInternal.h"

#include <usb/urb.h>

#include <nt/ke.h>

namespace {

/** Signals the waiter and keeps the request for it: whoever sent it owns it again. */
NTSTATUS QuilUsbReqSignalCompletion(PDEVICE_OBJECT, PIRP, PVOID pvEvent) noexcept
{
    KeSetEvent(static_cast<PKEVENT>(pvEvent), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

/**
 * Calls the device; a pending request is waited for, at most pTimeout (relative, null for no
 * limit), and cancelled when that passes. The call's status, or the request's final one.
 */
NTSTATUS QuilUsbReqCallAndWait(PDEVICE_OBJECT pDevObj, PIRP pIrp, PLARGE_INTEGER pTimeout) noexcept
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IoSetCompletionRoutine(pIrp, QuilUsbReqSignalCompletion, &event, TRUE, TRUE, TRUE);
    NTSTATUS rc = IoCallDriver(pDevObj, pIrp);
    if (rc != STATUS_PENDING)
        return rc;
    if (KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, pTimeout) == STATUS_TIMEOUT)
    {
        IoCancelIrp(pIrp);
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    }
    return pIrp->IoStatus.Status;
}

} // namespace

NTSTATUS QuilUsbReqForwardSync(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept
{
    QuilUsbReqCallAndWait(pDevObj, pIrp, nullptr);
    return pIrp->IoStatus.Status;
}

NTSTATUS QuilUsbReqSendTimed(PDEVICE_OBJECT pDevObj, PIRP pIrp, ULONG cMsTimeout) noexcept
{
    if (cMsTimeout == QUILUSBREQ_NO_TIMEOUT)
        return QuilUsbReqCallAndWait(pDevObj, pIrp, nullptr);
    LARGE_INTEGER timeout;
    timeout.QuadPart = -LONGLONG(cMsTimeout) * 10000;
    return QuilUsbReqCallAndWait(pDevObj, pIrp, &timeout);
}

NTSTATUS QuilUsbReqInternalIoctl(PDEVICE_OBJECT pDevObj, ULONG uCtl, PVOID pvArg1, PVOID pvArg2) noexcept
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ios{};
    PIRP pIrp = IoBuildDeviceIoControlRequest(uCtl, pDevObj, nullptr, 0, nullptr, 0, TRUE, &event, &ios);
    if (!pIrp)
        return STATUS_INSUFFICIENT_RESOURCES;
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(pIrp);
    s->Parameters.Others.Argument1 = pvArg1;
    s->Parameters.Others.Argument2 = pvArg2;
    NTSTATUS rc = IoCallDriver(pDevObj, pIrp);
    if (rc == STATUS_PENDING)
    {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        rc = ios.Status;
    }
    return rc;
}

NTSTATUS QuilUsbReqInternalIoctlTimed(PDEVICE_OBJECT pDevObj, ULONG uCtl, PVOID pvArg1, PVOID pvArg2,
                                      ULONG cMsTimeout) noexcept
{
    PIRP pIrp = IoAllocateIrp(pDevObj->StackSize, FALSE);
    if (!pIrp)
        return STATUS_INSUFFICIENT_RESOURCES;
    pIrp->IoStatus.Status = STATUS_SUCCESS;
    pIrp->IoStatus.Information = 0;
    QuilUsbReqPrepareInternal(pIrp, uCtl, pvArg1, pvArg2);
    NTSTATUS const rc = QuilUsbReqSendTimed(pDevObj, pIrp, cMsTimeout);
    IoFreeIrp(pIrp);
    return rc;
}

NTSTATUS QuilUsbReqSubmitUrb(PDEVICE_OBJECT pDevObj, PURB pUrb, ULONG cMsTimeout) noexcept
{
    if (cMsTimeout == QUILUSBREQ_NO_TIMEOUT)
        return QuilUsbReqInternalIoctl(pDevObj, IOCTL_INTERNAL_USB_SUBMIT_URB, pUrb, nullptr);
    return QuilUsbReqInternalIoctlTimed(pDevObj, IOCTL_INTERNAL_USB_SUBMIT_URB, pUrb, nullptr, cMsTimeout);
}
