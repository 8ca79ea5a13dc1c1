// What a protocol does with an adapter it has opened: open and close the binding, send
// packets, fetch the rest of a frame indicated by lookahead, and return packets it held.
#pragma once

#include <ndis/packet.h>

extern "C" {
/** Opens the adapter of that device name for the protocol; the medium chosen is an index into
 *  MediumArray. Pending opens complete through the protocol's open-completion handler. */
void NdisOpenAdapter(PNDIS_STATUS Status, PNDIS_STATUS OpenErrorStatus, PNDIS_HANDLE NdisBindingHandle,
                     PUINT SelectedMediumIndex, PNDIS_MEDIUM MediumArray, UINT MediumArraySize,
                     NDIS_HANDLE NdisProtocolHandle, NDIS_HANDLE ProtocolBindingContext, PNDIS_STRING AdapterName,
                     UINT OpenOptions, PVOID AddressingInformation) noexcept;
void NdisCloseAdapter(PNDIS_STATUS Status, NDIS_HANDLE NdisBindingHandle) noexcept;
/** Sends one packet; a pending send completes through the protocol's send-completion handler. */
void NdisSend(PNDIS_STATUS Status, NDIS_HANDLE NdisBindingHandle, PNDIS_PACKET Packet) noexcept;
/** Copies BytesToTransfer bytes of the indicated frame, from ByteOffset after its header, into
 *  the packet's buffers. */
void NdisTransferData(PNDIS_STATUS Status, NDIS_HANDLE NdisBindingHandle, NDIS_HANDLE MacReceiveContext,
                      UINT ByteOffset, UINT BytesToTransfer, PNDIS_PACKET Packet, PUINT BytesTransferred) noexcept;
/** The packet behind a lookahead indication, when the adapter has one; null otherwise. */
PNDIS_PACKET NdisGetReceivedPacket(NDIS_HANDLE NdisBindingHandle, NDIS_HANDLE MacContext) noexcept;
/** Gives packets a protocol kept from ReceivePacket back to their adapter. */
void NdisReturnPackets(PNDIS_PACKET *PacketArray, UINT NumberOfPackets) noexcept;
}
