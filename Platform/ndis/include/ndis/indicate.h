// What a miniport indicates to the protocols above it: received packets, and the completion of
// packets they sent.
#pragma once

#include <ndis/packet.h>

extern "C" {
/** Hands packets up. A packet whose status is NDIS_STATUS_RESOURCES is copied by the protocols
 *  and is the miniport's again when the call returns; others come back through the miniport's
 *  ReturnPacket handler, at once or when a protocol that kept them returns them. */
void NdisMIndicateReceivePacket(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET *PacketArray,
                                UINT NumberOfPackets) noexcept;
/** A legacy Ethernet indication: the header and a lookahead; the protocols may fetch the rest
 *  through the miniport's TransferData handler with ReceiveContext. */
void NdisMEthIndicateReceive(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportReceiveContext,
                             PVOID HeaderBuffer, UINT HeaderBufferSize, PVOID LookaheadBuffer,
                             UINT LookaheadBufferSize, UINT PacketSize) noexcept;
void NdisMEthIndicateReceiveComplete(NDIS_HANDLE MiniportAdapterHandle) noexcept;
/** Completes a TransferData call of a protocol that pended. */
void NdisMTransferDataComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet, NDIS_STATUS Status,
                               UINT BytesTransferred) noexcept;
void NdisMQueryInformationComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status) noexcept;
void NdisMSetInformationComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status) noexcept;
void NdisMIndicateStatus(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus, PVOID StatusBuffer,
                         UINT StatusBufferSize) noexcept;
void NdisMIndicateStatusComplete(NDIS_HANDLE MiniportAdapterHandle) noexcept;
/** The intermediate driver's context of a device instance, as given when it was initialised. */
NDIS_HANDLE NdisIMGetDeviceContext(NDIS_HANDLE MiniportAdapterHandle) noexcept;
/** The miniport's attributes, set during its initialisation. */
void NdisMSetAttributesEx(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportAdapterContext,
                          UINT CheckForHangTimeInSeconds, ULONG AttributeFlags, ULONG AdapterType) noexcept;
inline constexpr ULONG NdisInterfaceInternal = 0;
void NdisMSendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet, NDIS_STATUS Status) noexcept;
}
