// Transfers to a simulated device's endpoints: control transfers on the default pipe (or a
// control pipe), bulk and interrupt transfers and isochronous ones against the frame counter,
// each treated as the test set its endpoint: data moved (short reads included), a stall, a CRC
// error, or no answer until the request is cancelled or answered later.
#include "device-state.h"

#include <nt/mm.h>

#include <algorithm>
#include <cstring>

namespace usbsim::detail {
namespace {

/** How far ahead of the current frame an isochronous transfer may start. */
constexpr ULONG kcXferIsoWindow = 1024;

/** The fields the three transfer blocks share, at the same places. */
_URB_BULK_OR_INTERRUPT_TRANSFER &XferCommon(PURB pUrb)
{
    static_assert(offsetof(_URB_CONTROL_TRANSFER, TransferBufferMDL) == offsetof(_URB_BULK_OR_INTERRUPT_TRANSFER, TransferBufferMDL)
                  && offsetof(_URB_ISOCH_TRANSFER, TransferBufferMDL) == offsetof(_URB_BULK_OR_INTERRUPT_TRANSFER, TransferBufferMDL));
    return pUrb->UrbBulkOrInterruptTransfer;
}

/** The transfer's buffer in system space: its own address, else its memory descriptor's. */
uint8_t *XferBuffer(PURB pUrb)
{
    _URB_BULK_OR_INTERRUPT_TRANSFER &x = XferCommon(pUrb);
    if (x.TransferBuffer || !x.TransferBufferLength)
        return static_cast<uint8_t *>(x.TransferBuffer);
    return x.TransferBufferMDL ? static_cast<uint8_t *>(MmGetSystemAddressForMdlSafe(x.TransferBufferMDL, NormalPagePriority))
                               : nullptr;
}

bool XferIsIn(PURB pUrb)
{
    return XferCommon(pUrb).TransferFlags & USBD_TRANSFER_DIRECTION_IN;
}

/** The open pipe a handle names, or null (under the device's lock). */
const SimPipe *XferPipe(const Device::State &state, PVOID hPipe)
{
    for (const SimPipe &pipe : state.Pipes)
        if (&pipe == hPipe)
            return pipe.fOpen ? &pipe : nullptr;
    return nullptr;
}

NTSTATUS XferFinish(PIRP pIrp, PURB pUrb, USBD_STATUS usbd)
{
    pUrb->UrbHeader.Status = usbd;
    return DeviceComplete(pIrp, USBD_SUCCESS(usbd) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
}

/** Isochronous packets as the endpoint answers them, starting at the block's start frame. */
NTSTATUS XferIsochronous(Device::State &state, PIRP pIrp, PURB pUrb, const Endpoint &ep, uint8_t *pbBuf)
{
    _URB_ISOCH_TRANSFER &iso = pUrb->UrbIsochronousTransfer;
    ULONG uFrame;
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        uFrame = state.uFrame;
    }
    if (iso.TransferFlags & USBD_START_ISO_TRANSFER_ASAP)
        iso.StartFrame = uFrame + 1;
    bool const fInWindow = iso.StartFrame - uFrame - 1 < kcXferIsoWindow - 1;
    bool const fIn = XferIsIn(pUrb);
    ULONG cbAll = 0;
    iso.ErrorCount = 0;
    for (ULONG i = 0; i < iso.NumberOfPackets; i++)
    {
        USBD_ISO_PACKET_DESCRIPTOR &pkt = *UsbdIsoPacketAt(&iso, i);
        USBD_STATUS const usbd = !fInWindow               ? USBD_STATUS_NOT_ACCESSED
                               : i < ep.PacketStatus.size() ? ep.PacketStatus[i]
                                                            : USBD_STATUS_SUCCESS;
        ULONG const cbAsked = pkt.Offset < iso.TransferBufferLength
                                ? std::min(pkt.Length, iso.TransferBufferLength - pkt.Offset) : 0;
        ULONG cb = 0;
        if (USBD_SUCCESS(usbd))
        {
            cb = cbAsked;
            if (fIn)
            {
                cb = pkt.Offset < ep.InData.size() ? std::min<ULONG>(cbAsked, ULONG(ep.InData.size() - pkt.Offset)) : 0;
                if (cb)
                    memcpy(pbBuf + pkt.Offset, ep.InData.data() + pkt.Offset, cb);
            }
        }
        else
            iso.ErrorCount++;
        pkt.Status = usbd;
        pkt.Length = cb;
        cbAll += cb;
    }
    iso.TransferBufferLength = cbAll;
    if (!fInWindow)
        return XferFinish(pIrp, pUrb, USBD_STATUS_BAD_START_FRAME);
    if (iso.NumberOfPackets && iso.ErrorCount == iso.NumberOfPackets)
        return XferFinish(pIrp, pUrb, USBD_STATUS_ISOCH_REQUEST_FAILED);
    return XferFinish(pIrp, pUrb, USBD_STATUS_SUCCESS);
}

} // namespace

bool IsTransfer(USHORT uFunction)
{
    return uFunction == URB_FUNCTION_CONTROL_TRANSFER || uFunction == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER
        || uFunction == URB_FUNCTION_ISOCH_TRANSFER;
}

std::vector<uint8_t> DeviceOutData(PURB pUrb)
{
    if (XferIsIn(pUrb))
        return {};
    uint8_t const *pb = XferBuffer(pUrb);
    return pb ? std::vector<uint8_t>(pb, pb + XferCommon(pUrb).TransferBufferLength) : std::vector<uint8_t>();
}

NTSTATUS DeviceTransfer(Device::State &state, PIRP pIrp, PURB pUrb, bool fHeldBefore)
{
    _URB_BULK_OR_INTERRUPT_TRANSFER &x = XferCommon(pUrb);
    bool const fIn = XferIsIn(pUrb);
    Endpoint ep;
    {
        std::unique_lock<std::mutex> lock(state.Lock);
        UCHAR bAddress;
        if (pUrb->UrbHeader.Function == URB_FUNCTION_CONTROL_TRANSFER
            && ((x.TransferFlags & USBD_DEFAULT_PIPE_TRANSFER) || !x.PipeHandle))
            bAddress = fIn ? USB_ENDPOINT_DIRECTION_MASK : 0;
        else if (const SimPipe *pPipe = XferPipe(state, x.PipeHandle))
            bAddress = pPipe->bEndpointAddress;
        else
        {
            lock.unlock();
            x.TransferBufferLength = 0;
            return XferFinish(pIrp, pUrb, USBD_STATUS_INVALID_PIPE_HANDLE);
        }
        auto it = state.Endpoints.find(bAddress);
        if (it != state.Endpoints.end())
            ep = it->second;
    }
    if (ep.kind == Endpoint::NoAnswer && !fHeldBefore)
        return DeviceHold(state, pIrp);
    if (ep.kind == Endpoint::Stall || ep.kind == Endpoint::CrcError)
    {
        x.TransferBufferLength = 0;
        return XferFinish(pIrp, pUrb, ep.kind == Endpoint::Stall ? USBD_STATUS_STALL_PID : USBD_STATUS_CRC);
    }
    uint8_t *pbBuf = XferBuffer(pUrb);
    if (!pbBuf && x.TransferBufferLength)
        return XferFinish(pIrp, pUrb, USBD_STATUS_INVALID_PARAMETER);
    if (pUrb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER)
        return XferIsochronous(state, pIrp, pUrb, ep, pbBuf);
    if (fIn)
    {
        x.TransferBufferLength = std::min<ULONG>(x.TransferBufferLength, ULONG(ep.InData.size()));
        if (x.TransferBufferLength)
            memcpy(pbBuf, ep.InData.data(), x.TransferBufferLength);
    }
    return XferFinish(pIrp, pUrb, USBD_STATUS_SUCCESS);
}

} // namespace usbsim::detail
