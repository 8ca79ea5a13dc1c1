// Miniport registration: the 5.0 characteristics record of a miniport (plain, or layered over
// a protocol as an intermediate driver), and the calls that register and deregister it.
#pragma once

#include <ndis/types.h>

using W_HALT_HANDLER = void (*)(NDIS_HANDLE MiniportAdapterContext);
using W_INITIALIZE_HANDLER = NDIS_STATUS (*)(PNDIS_STATUS OpenErrorStatus, PUINT SelectedMediumIndex,
                                             PNDIS_MEDIUM MediumArray, UINT MediumArraySize,
                                             NDIS_HANDLE MiniportAdapterHandle,
                                             NDIS_HANDLE WrapperConfigurationContext);
using W_QUERY_INFORMATION_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                                                    PVOID InformationBuffer, ULONG InformationBufferLength,
                                                    PULONG BytesWritten, PULONG BytesNeeded);
using W_SET_INFORMATION_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                                                  PVOID InformationBuffer, ULONG InformationBufferLength,
                                                  PULONG BytesRead, PULONG BytesNeeded);
using W_TRANSFER_DATA_HANDLER = NDIS_STATUS (*)(PNDIS_PACKET Packet, PUINT BytesTransferred,
                                                NDIS_HANDLE MiniportAdapterContext,
                                                NDIS_HANDLE MiniportReceiveContext, UINT ByteOffset,
                                                UINT BytesToTransfer);
using W_RETURN_PACKET_HANDLER = void (*)(NDIS_HANDLE MiniportAdapterContext, PNDIS_PACKET Packet);
using W_SEND_PACKETS_HANDLER = void (*)(NDIS_HANDLE MiniportAdapterContext, PNDIS_PACKET *PacketArray,
                                        UINT NumberOfPackets);

/** The 5.0 record: the version, the handlers the network drivers serve, then the slots of the
 *  handlers they leave empty (hang checks, interrupts, connection-oriented media). */
struct NDIS_MINIPORT_CHARACTERISTICS
{
    UCHAR MajorNdisVersion;
    UCHAR MinorNdisVersion;
    USHORT Filler;
    UINT Reserved;
    W_HALT_HANDLER HaltHandler;
    W_INITIALIZE_HANDLER InitializeHandler;
    W_QUERY_INFORMATION_HANDLER QueryInformationHandler;
    W_SET_INFORMATION_HANDLER SetInformationHandler;
    W_TRANSFER_DATA_HANDLER TransferDataHandler;
    W_RETURN_PACKET_HANDLER ReturnPacketHandler;
    W_SEND_PACKETS_HANDLER SendPacketsHandler;
    PVOID apvUnusedHandlers[15];
};
using PNDIS_MINIPORT_CHARACTERISTICS = NDIS_MINIPORT_CHARACTERISTICS *;
static_assert(sizeof(NDIS_MINIPORT_CHARACTERISTICS) == 184);

extern "C" {
/** A plain miniport of the wrapper's driver. */
NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE NdisWrapperHandle, PNDIS_MINIPORT_CHARACTERISTICS MiniportCharacteristics,
                                  UINT CharacteristicsLength) noexcept;
/** A miniport layered over a protocol; the driver handle names it to the calls below. */
NDIS_STATUS NdisIMRegisterLayeredMiniport(NDIS_HANDLE NdisWrapperHandle,
                                          PNDIS_MINIPORT_CHARACTERISTICS MiniportCharacteristics,
                                          UINT CharacteristicsLength, PNDIS_HANDLE DriverHandle) noexcept;
void NdisIMDeregisterLayeredMiniport(NDIS_HANDLE DriverHandle) noexcept;
/** Ties the layered miniport to the protocol it sits on. */
void NdisIMAssociateMiniport(NDIS_HANDLE DriverHandle, NDIS_HANDLE ProtocolHandle) noexcept;
}
