// Transfers: a 104-byte record from the client becomes a control, bulk or interrupt, or
// isochronous request block on the caller's locked buffer, sent down asynchronously; its
// completion writes the outcome into the record, and the request itself always succeeds.
//
// A buffer of length 0 is sent without a memory descriptor: there are no pages to lock.
#include "QuilUSBCapInternal.h"

#include <quilusb/QuilUsbReq.h>

#include <usb/urb.h>

#include <nt/ex.h>
#include <nt/mm.h>

#include <cstring>

namespace {

/** A transfer on its way: freed at completion, or when it fails before it is sent. */
struct USBCAP_XFER_CTX
{
    PURB pUrb;                             // the block behind this head
    PMDL pMdl;                             // the caller's buffer, locked; none for an empty one
    PUSBCAP_DEVICE pDev;
    USBCAP_URB *pRecord;                   // in the request's system buffer
    uint32_t enmType;                      // USBCAP_XFER_TYPE
    ULONG ulMagic;                         // QUILUSBCAP_XFER_MAGIC
    PUSBCAP_IFTABLE pTable;                // the table the pipe is in, referenced until completion
};
static_assert(sizeof(USBCAP_XFER_CTX) % 8 == 0);

/** The block every transfer gets (the largest non-isochronous one and one packet). */
constexpr ULONG kcbXferUrb = sizeof(_URB_ISOCH_TRANSFER);
static_assert(kcbXferUrb == 152 && sizeof(USBD_ISO_PACKET_DESCRIPTOR) == 12);

void usbCapXferFree(USBCAP_XFER_CTX *pCtx) noexcept
{
    if (pCtx->pMdl)
    {
        if (pCtx->pMdl->MdlFlags & MDL_PAGES_LOCKED)
            MmUnlockPages(pCtx->pMdl);
        IoFreeMdl(pCtx->pMdl);
    }
    if (pCtx->pTable)
        usbCapTableRelease(pCtx->pTable);
    ExFreePoolWithTag(pCtx, QUILUSBCAP_TAG);
}

/** The result of a transfer whose request succeeded. */
uint32_t usbCapXferResultOk(USBD_STATUS usbd) noexcept
{
    switch (static_cast<uint32_t>(usbd))
    {
        case 0:
            return USBCAP_XFER_OK;
        case 0xC0000004:
            return USBCAP_XFER_STALL;
        case 0xC0000001:
            return USBCAP_XFER_CRC;
        default:
            return USBCAP_XFER_FAILED;
    }
}

/** The result of a transfer whose request failed. */
uint32_t usbCapXferResultFailed(USBD_STATUS usbd) noexcept
{
    switch (static_cast<uint32_t>(usbd))
    {
        case 0xC0000004:
        case 0xC0010000:
            return USBCAP_XFER_STALL;
        case 0xC0000001:
            return USBCAP_XFER_CRC;
        case 0xC0000A00:
        case 0xC0000B00:
            return USBCAP_XFER_NOT_ACCESSED;
        default:
            return USBCAP_XFER_FAILED;
    }
}

uint32_t usbCapXferPacketResult(USBD_STATUS usbd) noexcept
{
    if (usbd == 0)
        return USBCAP_XFER_OK;
    return static_cast<uint32_t>(usbd) == 0xC000000F ? USBCAP_XFER_NOT_ACCESSED : USBCAP_XFER_STALL;
}

NTSTATUS usbCapXferCompletion(PDEVICE_OBJECT, PIRP pIrp, PVOID pvCtx) noexcept
{
    auto *pCtx = static_cast<USBCAP_XFER_CTX *>(pvCtx);
    if (!pCtx || pCtx->ulMagic != QUILUSBCAP_XFER_MAGIC || !pCtx->pUrb || !pCtx->pRecord || !pCtx->pDev)
    {
        pIrp->IoStatus.Information = 0;
        if (pCtx && pCtx->pDev)
            usbCapRefDrop(pCtx->pDev);
        return STATUS_SUCCESS;
    }
    USBCAP_URB *pRec = pCtx->pRecord;
    PURB pUrb = pCtx->pUrb;
    USBD_STATUS const usbd = pUrb->UrbHeader.Status;
    ULONG const cbDone = pUrb->UrbBulkOrInterruptTransfer.TransferBufferLength;   // where all three keep it
    if (NT_SUCCESS(pIrp->IoStatus.Status))
    {
        uint32_t uResult = usbCapXferResultOk(usbd);
        uint64_t cbLen = cbDone;
        if (pCtx->enmType == USBCAP_XFER_MSG)
            cbLen += 8;
        else if ((pCtx->enmType == USBCAP_XFER_BULK || pCtx->enmType == USBCAP_XFER_INTR) && pRec->dir == USBCAP_XFER_IN
                 && uResult == USBCAP_XFER_OK && !(pRec->flags & USBCAP_FLAG_SHORT_OK) && cbDone < uint32_t(pRec->len))
            uResult = USBCAP_XFER_UNDERRUN;
        pRec->error = uResult;
        pRec->len = cbLen;
    }
    else
    {
        pRec->len = 0;
        pRec->error = usbCapXferResultFailed(usbd);
    }
    if (pCtx->enmType == USBCAP_XFER_ISOC)
    {
        _URB_ISOCH_TRANSFER &iso = pUrb->UrbIsochronousTransfer;
        for (ULONG i = 0; i < iso.NumberOfPackets; i++)
        {
            USBD_ISO_PACKET_DESCRIPTOR const &pkt = *UsbdIsoPacketAt(&iso, i);
            pRec->aIsoPkts[i].cb = static_cast<uint16_t>(pkt.Length);
            pRec->aIsoPkts[i].stat = usbCapXferPacketResult(pkt.Status);
        }
    }
    PUSBCAP_DEVICE pDev = pCtx->pDev;
    usbCapXferFree(pCtx);
    // The outcome is in the record only.
    pIrp->IoStatus.Status = STATUS_SUCCESS;
    pIrp->IoStatus.Information = sizeof(USBCAP_URB);
    usbCapRefDrop(pDev);                   // the device may go from here on
    return STATUS_SUCCESS;
}

/** Checks a record before anything is locked or sent. */
bool usbCapXferRecordValid(const USBCAP_URB *pRec) noexcept
{
    if (pRec->type > USBCAP_XFER_MSG)
        return false;
    if (pRec->type != USBCAP_XFER_ISOC)
        return true;
    if (pRec->numIsoPkts > USBCAP_MAX_ISOC_PACKETS)
        return false;
    uint32_t const cbBuf = uint32_t(pRec->len);
    for (uint32_t i = 0; i < pRec->numIsoPkts; i++)
        if (uint32_t(pRec->aIsoPkts[i].off) + pRec->aIsoPkts[i].cb > cbBuf)
            return false;
    return true;
}

/** Where the next isochronous transfer on the pipe starts, and the pipe's next frame moved on. */
ULONG usbCapXferIsoStart(PUSBCAP_DEVICE pDev, USBCAP_PIPESTATE *pState, ULONG uCurrent, ULONG cPackets) noexcept
{
    KIRQL irql;
    KeAcquireSpinLock(&pDev->Lock, &irql);
    ULONG const uNext = pState->NextScheduledFrame;
    ULONG const uStart = uNext > uCurrent + 2 || uNext > uCurrent + 514 ? uNext : uCurrent + 2;
    pState->NextScheduledFrame = uStart + cPackets;
    KeReleaseSpinLock(&pDev->Lock, irql);
    return uStart;
}

} // namespace

NTSTATUS usbCapSendUrb(PUSBCAP_DEVICE pDev, PIRP pIrp, USBCAP_URB *pRec) noexcept
{
    USBCAP_XFER_CTX *pCtx = nullptr;
    auto const fail = [&](NTSTATUS rc) noexcept {
        if (pCtx)
            usbCapXferFree(pCtx);
        usbCapComplete(pIrp, rc, 0);
        usbCapRefDrop(pDev);
        return rc;
    };
    if (!usbCapXferRecordValid(pRec))
        return fail(STATUS_INVALID_PARAMETER);
    uint32_t const enmType = pRec->type;
    bool const fIn = pRec->dir == USBCAP_XFER_IN;
    uint32_t const cbBuf = uint32_t(pRec->len);
    ULONG const cPackets = enmType == USBCAP_XFER_ISOC ? pRec->numIsoPkts : 0;

    ULONG const cbUrb = kcbXferUrb + cPackets * sizeof(USBD_ISO_PACKET_DESCRIPTOR);
    pCtx = static_cast<USBCAP_XFER_CTX *>(ExAllocatePoolWithTag(NonPagedPool, sizeof(*pCtx) + cbUrb, QUILUSBCAP_TAG));
    if (!pCtx)
        return fail(STATUS_INSUFFICIENT_RESOURCES);
    memset(pCtx, 0, sizeof(*pCtx) + cbUrb);

    PUSBD_PIPE_INFORMATION pPipe = nullptr;
    USBCAP_PIPESTATE *pState = nullptr;
    if (pRec->ep != 0)
    {
        pCtx->pTable = usbCapTableRetain(pDev);
        pPipe = usbCapPipeFind(pCtx->pTable, static_cast<UCHAR>(pRec->ep | (fIn ? USB_ENDPOINT_DIRECTION_MASK : 0)), &pState);
        if (!pPipe)
            return fail(STATUS_INVALID_PARAMETER);
    }

    uint8_t *pbSys = nullptr;
    if (cbBuf)
    {
        pCtx->pMdl = IoAllocateMdl(reinterpret_cast<PVOID>(static_cast<uintptr_t>(pRec->buf)), cbBuf, FALSE, FALSE, nullptr);
        if (!pCtx->pMdl)
            return fail(STATUS_INSUFFICIENT_RESOURCES);
        KPROCESSOR_MODE const enmMode = pIrp->RequestorMode;
        NTSTATUS const rc = NtGuard([&] { MmProbeAndLockPages(pCtx->pMdl, enmMode, IoModifyAccess); });
        if (!NT_SUCCESS(rc))
            return fail(rc);
        pbSys = static_cast<uint8_t *>(MmGetSystemAddressForMdlSafe(pCtx->pMdl, NormalPagePriority));
        if (!pbSys)
            return fail(STATUS_INSUFFICIENT_RESOURCES);
    }

    PURB pUrb = reinterpret_cast<PURB>(pCtx + 1);
    switch (enmType)
    {
        case USBCAP_XFER_CTRL:
        case USBCAP_XFER_MSG:
        {
            _URB_CONTROL_TRANSFER &ctl = pUrb->UrbControlTransfer;
            ctl.Hdr.Function = URB_FUNCTION_CONTROL_TRANSFER;
            ctl.Hdr.Length = sizeof(ctl);
            ctl.PipeHandle = pPipe ? pPipe->PipeHandle : nullptr;
            ctl.TransferFlags = (fIn ? USBD_TRANSFER_DIRECTION_IN : 0) | (pPipe ? 0 : USBD_DEFAULT_PIPE_TRANSFER);
            if (enmType == USBCAP_XFER_MSG)
            {
                // The setup packet leads the buffer; what follows it is the data stage.
                if (cbBuf)
                    memcpy(ctl.SetupPacket, pbSys, cbBuf < 8 ? cbBuf : 8);
                ctl.TransferBufferLength = cbBuf > 8 ? cbBuf - 8 : 0;
                ctl.TransferBuffer = cbBuf > 8 ? pbSys + 8 : nullptr;
                ctl.TransferFlags |= USBD_SHORT_TRANSFER_OK;
            }
            else
            {
                ctl.TransferBufferMDL = pCtx->pMdl;
                ctl.TransferBufferLength = cbBuf;
            }
            break;
        }
        case USBCAP_XFER_BULK:
        case USBCAP_XFER_INTR:
        {
            _URB_BULK_OR_INTERRUPT_TRANSFER &bulk = pUrb->UrbBulkOrInterruptTransfer;
            bulk.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
            bulk.Hdr.Length = sizeof(bulk);
            bulk.PipeHandle = pPipe ? pPipe->PipeHandle : nullptr;
            bulk.TransferFlags = fIn ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0;
            bulk.TransferBuffer = pbSys;
            bulk.TransferBufferLength = cbBuf;
            break;
        }
        default:
        {
            if (!pState)
                return fail(STATUS_INVALID_PARAMETER);
            ULONG uCurrent;
            QuilUsbReqGetFrameNumber(pDev->pLowerDo, pIrp, &uCurrent);
            _URB_ISOCH_TRANSFER &iso = pUrb->UrbIsochronousTransfer;
            iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
            iso.Hdr.Length = GET_ISO_URB_SIZE(cPackets);
            iso.PipeHandle = pPipe->PipeHandle;
            iso.TransferFlags = (fIn ? USBD_TRANSFER_DIRECTION_IN : 0) | USBD_SHORT_TRANSFER_OK;
            iso.TransferBuffer = pbSys;
            iso.TransferBufferLength = cbBuf;
            iso.StartFrame = usbCapXferIsoStart(pDev, pState, uCurrent, cPackets);
            iso.NumberOfPackets = cPackets;
            iso.ErrorCount = 0;
            for (ULONG i = 0; i < cPackets; i++)
            {
                UsbdIsoPacketAt(&iso, i)->Offset = pRec->aIsoPkts[i].off;
                UsbdIsoPacketAt(&iso, i)->Length = pRec->aIsoPkts[i].cb;
            }
            break;
        }
    }

    pCtx->pUrb = pUrb;
    pCtx->pDev = pDev;
    pCtx->pRecord = pRec;
    pCtx->enmType = enmType;
    pCtx->ulMagic = QUILUSBCAP_XFER_MAGIC;

    PIO_STACK_LOCATION pNext = IoGetNextIrpStackLocation(pIrp);
    pNext->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    pNext->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    pNext->Parameters.Others.Argument1 = pUrb;
    pNext->Parameters.Others.Argument2 = nullptr;
    IoSetCompletionRoutine(pIrp, usbCapXferCompletion, pCtx, TRUE, TRUE, TRUE);
    IoMarkIrpPending(pIrp);
    IoCallDriver(pDev->pLowerDo, pIrp);
    return STATUS_PENDING;
}
