// Request blocks: allocation, and the small blocks for pipes, the frame number and
// unconfiguring a device.
#include <quilusb/QuilUsbReq.h>

#include "QuilUsbReqInternal.h"

#include <usb/urb.h>

#include <nt/ex.h>

#include <cstring>

// Each routine here builds a URB in zeroed, tagged non-paged pool, sends it down the device's
// stack and frees it when the call returns. That is sound because the sends wait without a limit,
// so the request has completed before its block goes away. Pipe and configuration blocks travel
// through QuilUsbReqSubmitUrb, while the frame-number block is sent in the caller's own IRP.
PURB QuilUsbReqAllocUrbZ(USHORT uFunction, USHORT cbUrb) noexcept
{
    if (cbUrb < sizeof(_URB_HEADER))
        return nullptr;
    auto pUrb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, cbUrb, QUILUSBREQ_TAG_URB));
    if (!pUrb)
        return nullptr;
    memset(pUrb, 0, cbUrb);
    pUrb->UrbHeader.Length = cbUrb;
    pUrb->UrbHeader.Function = uFunction;
    return pUrb;
}

void QuilUsbReqFreeUrb(PURB pUrb) noexcept
{
    ExFreePoolWithTag(pUrb, QUILUSBREQ_TAG_URB);
}

NTSTATUS QuilUsbReqPipeClear(PDEVICE_OBJECT pDevObj, PVOID hPipe, bool fReset) noexcept
{
    if (!hPipe)
        return STATUS_SUCCESS;
    PURB pUrb = QuilUsbReqAllocUrbZ(fReset ? URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL : URB_FUNCTION_ABORT_PIPE,
                                    sizeof(_URB_PIPE_REQUEST));
    if (!pUrb)
        return STATUS_INSUFFICIENT_RESOURCES;
    pUrb->UrbPipeRequest.PipeHandle = hPipe;
    pUrb->UrbPipeRequest.Reserved = 0;
    NTSTATUS const rc = QuilUsbReqSubmitUrb(pDevObj, pUrb, QUILUSBREQ_NO_TIMEOUT);
    QuilUsbReqFreeUrb(pUrb);
    return rc;
}

NTSTATUS QuilUsbReqGetFrameNumber(PDEVICE_OBJECT pDevObj, PIRP pIrp, ULONG *puFrame) noexcept
{
    *puFrame = 0xFFFFFFFF;
    PURB pUrb = QuilUsbReqAllocUrbZ(URB_FUNCTION_GET_CURRENT_FRAME_NUMBER, sizeof(_URB_GET_CURRENT_FRAME_NUMBER));
    if (!pUrb)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Starts as all ones too, so a request that succeeds without filling the field in still yields
    // 0xFFFFFFFF and not frame 0.
    pUrb->UrbGetCurrentFrameNumber.FrameNumber = 0xFFFFFFFF;
    QuilUsbReqPrepareInternal(pIrp, IOCTL_INTERNAL_USB_SUBMIT_URB, pUrb, nullptr);
    NTSTATUS const rc = QuilUsbReqForwardSync(pDevObj, pIrp);
    if (NT_SUCCESS(rc))
        *puFrame = pUrb->UrbGetCurrentFrameNumber.FrameNumber;
    // Only the block is released; pIrp stays with the caller, who may send it again or free it.
    QuilUsbReqFreeUrb(pUrb);
    return rc;
}

NTSTATUS QuilUsbReqUnconfigure(PDEVICE_OBJECT pDevObj) noexcept
{
    PURB pUrb = QuilUsbReqAllocUrbZ(URB_FUNCTION_SELECT_CONFIGURATION, sizeof(_URB_SELECT_CONFIGURATION));
    if (!pUrb)
        return STATUS_INSUFFICIENT_RESOURCES;
    // A null descriptor asks the USB stack to put the device into its unconfigured state.
    pUrb->UrbSelectConfiguration.ConfigurationDescriptor = nullptr;
    NTSTATUS const rc = QuilUsbReqSubmitUrb(pDevObj, pUrb, QUILUSBREQ_NO_TIMEOUT);
    QuilUsbReqFreeUrb(pUrb);
    return rc;
}
