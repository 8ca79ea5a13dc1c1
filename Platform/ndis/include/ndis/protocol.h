// Protocol registration: the 5.0 characteristics record of a protocol driver, and the calls that
// register and deregister it.
#pragma once

#include <ndis/types.h>

using OPEN_ADAPTER_COMPLETE_HANDLER = void (*)(NDIS_HANDLE ProtocolBindingContext, NDIS_STATUS Status,
                                               NDIS_STATUS OpenErrorStatus);
using CLOSE_ADAPTER_COMPLETE_HANDLER = void (*)(NDIS_HANDLE ProtocolBindingContext, NDIS_STATUS Status);
using SEND_COMPLETE_HANDLER = void (*)(NDIS_HANDLE ProtocolBindingContext, PNDIS_PACKET Packet, NDIS_STATUS Status);
using TRANSFER_DATA_COMPLETE_HANDLER = void (*)(NDIS_HANDLE ProtocolBindingContext, PNDIS_PACKET Packet,
                                                NDIS_STATUS Status, UINT BytesTransferred);
using RESET_COMPLETE_HANDLER = void (*)(NDIS_HANDLE ProtocolBindingContext, NDIS_STATUS Status);
using REQUEST_COMPLETE_HANDLER = void (*)(NDIS_HANDLE ProtocolBindingContext, PNDIS_REQUEST NdisRequest,
                                          NDIS_STATUS Status);
using RECEIVE_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE ProtocolBindingContext, NDIS_HANDLE MacReceiveContext,
                                        PVOID HeaderBuffer, UINT HeaderBufferSize, PVOID LookAheadBuffer,
                                        UINT LookaheadBufferSize, UINT PacketSize);
using RECEIVE_COMPLETE_HANDLER = void (*)(NDIS_HANDLE ProtocolBindingContext);
using STATUS_HANDLER = void (*)(NDIS_HANDLE ProtocolBindingContext, NDIS_STATUS GeneralStatus, PVOID StatusBuffer,
                                UINT StatusBufferSize);
using STATUS_COMPLETE_HANDLER = void (*)(NDIS_HANDLE ProtocolBindingContext);
using RECEIVE_PACKET_HANDLER = INT (*)(NDIS_HANDLE ProtocolBindingContext, PNDIS_PACKET Packet);
using BIND_HANDLER = void (*)(PNDIS_STATUS Status, NDIS_HANDLE BindContext, PNDIS_STRING DeviceName,
                              PVOID SystemSpecific1, PVOID SystemSpecific2);
using UNBIND_HANDLER = void (*)(PNDIS_STATUS Status, NDIS_HANDLE ProtocolBindingContext, NDIS_HANDLE UnbindContext);
using PNP_EVENT_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE ProtocolBindingContext, PNET_PNP_EVENT NetPnPEvent);
using UNLOAD_PROTOCOL_HANDLER = void (*)();

/** The 5.0 record: the version, the protocol's name, its handlers, then the slots of the
 *  handlers a protocol of connectionless media leaves empty. */
struct NDIS_PROTOCOL_CHARACTERISTICS
{
    UCHAR MajorNdisVersion;
    UCHAR MinorNdisVersion;
    USHORT Filler;
    UINT Reserved;
    NDIS_STRING Name;
    // Runs only for an open that answered NDIS_STATUS_PENDING, and carries its final status. An
    // open that finishes at once reports through its Status argument and this handler is not
    // called. Close, transfer, send and request completions are split the same way.
    OPEN_ADAPTER_COMPLETE_HANDLER OpenAdapterCompleteHandler;
    CLOSE_ADAPTER_COMPLETE_HANDLER CloseAdapterCompleteHandler;
    SEND_COMPLETE_HANDLER SendCompleteHandler;
    TRANSFER_DATA_COMPLETE_HANDLER TransferDataCompleteHandler;
    RESET_COMPLETE_HANDLER ResetCompleteHandler;
    REQUEST_COMPLETE_HANDLER RequestCompleteHandler;
    // MacReceiveContext is good only until this handler returns, so a protocol that wants the
    // bytes beyond the lookahead calls NdisTransferData from inside it.
    RECEIVE_HANDLER ReceiveHandler;
    RECEIVE_COMPLETE_HANDLER ReceiveCompleteHandler;
    STATUS_HANDLER StatusHandler;
    STATUS_COMPLETE_HANDLER StatusCompleteHandler;
    // A positive answer means the protocol keeps the packet and gives it back later through
    // NdisReturnPackets; 0 means it is done with the packet once the handler returns.
    RECEIVE_PACKET_HANDLER ReceivePacketHandler;
    BIND_HANDLER BindAdapterHandler;
    UNBIND_HANDLER UnbindAdapterHandler;
    PNP_EVENT_HANDLER PnPEventHandler;
    UNLOAD_PROTOCOL_HANDLER UnloadHandler;
    PVOID apvUnusedHandlers[8];
};
using PNDIS_PROTOCOL_CHARACTERISTICS = NDIS_PROTOCOL_CHARACTERISTICS *;
// With 8-byte pointers the version, filler and reserved fields take 8 bytes, the counted string
// 16, the 15 handlers 120 and the 8 unused slots 64, which makes 208. A handler added to the
// record has to take one of the unused slots, or the size changes.
static_assert(sizeof(NDIS_PROTOCOL_CHARACTERISTICS) == 208);

extern "C" {
// Both results come back through pointers. NdisOpenAdapter looks the handle up to find the
// handlers, and an open with a handle that is not registered fails.
void NdisRegisterProtocol(PNDIS_STATUS Status, PNDIS_HANDLE NdisProtocolHandle,
                          PNDIS_PROTOCOL_CHARACTERISTICS ProtocolCharacteristics, UINT CharacteristicsLength) noexcept;
void NdisDeregisterProtocol(PNDIS_STATUS Status, NDIS_HANDLE NdisProtocolHandle) noexcept;
}
