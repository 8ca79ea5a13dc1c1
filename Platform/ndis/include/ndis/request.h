// Information requests: the record a protocol issues on a binding (and a layered miniport
// passes down), the object identifiers the network drivers handle, and the call that issues it.
#pragma once

#include <ndis/types.h>

// Selects which half of the DATA union is meant. The simulated adapter tests for a query and
// treats every other value as a set.
enum NDIS_REQUEST_TYPE
{
    NdisRequestQueryInformation = 0,
    NdisRequestSetInformation = 1,
};

// The issuer owns the record. When the request pends, the record and its information buffer have
// to stay valid until the request-completion handler gets the same pointer back.
struct NDIS_REQUEST
{
    NDIS_REQUEST_TYPE RequestType;
    union
    {
        struct
        {
            NDIS_OID Oid;
            // Output of a query: it is filled only when the whole value fits.
            PVOID InformationBuffer;
            UINT InformationBufferLength;
            UINT BytesWritten;
            // Set when the buffer is too short. A 6-byte address asked for with a 4-byte buffer
            // gives BytesNeeded 6, BytesWritten 0 and NDIS_STATUS_INVALID_LENGTH, so the caller
            // can retry with the right size.
            UINT BytesNeeded;
        } QUERY_INFORMATION;
        struct
        {
            NDIS_OID Oid;
            // Input of a set: the adapter reads InformationBufferLength bytes from here and leaves
            // them unchanged.
            PVOID InformationBuffer;
            UINT InformationBufferLength;
            UINT BytesRead;
            UINT BytesNeeded;
        } SET_INFORMATION;
    } DATA;
};

// The high bytes group the identifiers: 0x0001 for general operation, 0x0002 for general
// statistics, 0x0101 and 0x0102 for the same two kinds on Ethernet, and 0xFC and 0xFD for task
// offload and power management.
inline constexpr NDIS_OID OID_GEN_SUPPORTED_LIST = 0x00010101;
inline constexpr NDIS_OID OID_GEN_HARDWARE_STATUS = 0x00010102;
inline constexpr NDIS_OID OID_GEN_MEDIA_SUPPORTED = 0x00010103;
inline constexpr NDIS_OID OID_GEN_MEDIA_IN_USE = 0x00010104;
inline constexpr NDIS_OID OID_GEN_MAXIMUM_LOOKAHEAD = 0x00010105;
// Counts the payload without the link header, while OID_GEN_MAXIMUM_TOTAL_SIZE includes it: 1500
// against 1514 on standard Ethernet.
inline constexpr NDIS_OID OID_GEN_MAXIMUM_FRAME_SIZE = 0x00010106;
// In units of 100 bits per second, so 100 Mbit/s reads as 1000000.
inline constexpr NDIS_OID OID_GEN_LINK_SPEED = 0x00010107;
inline constexpr NDIS_OID OID_GEN_TRANSMIT_BUFFER_SPACE = 0x00010108;
inline constexpr NDIS_OID OID_GEN_RECEIVE_BUFFER_SPACE = 0x00010109;
inline constexpr NDIS_OID OID_GEN_TRANSMIT_BLOCK_SIZE = 0x0001010A;
inline constexpr NDIS_OID OID_GEN_RECEIVE_BLOCK_SIZE = 0x0001010B;
inline constexpr NDIS_OID OID_GEN_VENDOR_ID = 0x0001010C;
inline constexpr NDIS_OID OID_GEN_VENDOR_DESCRIPTION = 0x0001010D;
// Its value is a mask of the NDIS_PACKET_TYPE_ bits below.
inline constexpr NDIS_OID OID_GEN_CURRENT_PACKET_FILTER = 0x0001010E;
inline constexpr NDIS_OID OID_GEN_CURRENT_LOOKAHEAD = 0x0001010F;
inline constexpr NDIS_OID OID_GEN_DRIVER_VERSION = 0x00010110;
inline constexpr NDIS_OID OID_GEN_MAXIMUM_TOTAL_SIZE = 0x00010111;
inline constexpr NDIS_OID OID_GEN_MAC_OPTIONS = 0x00010113;
inline constexpr NDIS_OID OID_GEN_MEDIA_CONNECT_STATUS = 0x00010114;
inline constexpr NDIS_OID OID_GEN_MAXIMUM_SEND_PACKETS = 0x00010115;
inline constexpr NDIS_OID OID_GEN_VENDOR_DRIVER_VERSION = 0x00010116;
inline constexpr NDIS_OID OID_GEN_SUPPORTED_GUIDS = 0x00010117;
inline constexpr NDIS_OID OID_GEN_XMIT_OK = 0x00020101;
inline constexpr NDIS_OID OID_GEN_RCV_OK = 0x00020102;
inline constexpr NDIS_OID OID_GEN_XMIT_ERROR = 0x00020103;
inline constexpr NDIS_OID OID_GEN_RCV_ERROR = 0x00020104;
inline constexpr NDIS_OID OID_GEN_RCV_NO_BUFFER = 0x00020105;
inline constexpr NDIS_OID OID_GEN_RCV_CRC_ERROR = 0x0002020D;
inline constexpr NDIS_OID OID_GEN_TRANSMIT_QUEUE_LENGTH = 0x0002020E;
inline constexpr NDIS_OID OID_802_3_PERMANENT_ADDRESS = 0x01010101;
inline constexpr NDIS_OID OID_802_3_CURRENT_ADDRESS = 0x01010102;
inline constexpr NDIS_OID OID_802_3_MULTICAST_LIST = 0x01010103;
inline constexpr NDIS_OID OID_802_3_MAXIMUM_LIST_SIZE = 0x01010104;
inline constexpr NDIS_OID OID_802_3_MAC_OPTIONS = 0x01010105;
inline constexpr NDIS_OID OID_802_3_RCV_ERROR_ALIGNMENT = 0x01020101;
inline constexpr NDIS_OID OID_802_3_XMIT_ONE_COLLISION = 0x01020102;
inline constexpr NDIS_OID OID_802_3_XMIT_MORE_COLLISIONS = 0x01020103;
inline constexpr NDIS_OID OID_802_3_XMIT_DEFERRED = 0x01020201;
inline constexpr NDIS_OID OID_802_3_XMIT_MAX_COLLISIONS = 0x01020202;
inline constexpr NDIS_OID OID_802_3_RCV_OVERRUN = 0x01020203;
inline constexpr NDIS_OID OID_802_3_XMIT_UNDERRUN = 0x01020204;
inline constexpr NDIS_OID OID_802_3_XMIT_HEARTBEAT_FAILURE = 0x01020205;
inline constexpr NDIS_OID OID_802_3_XMIT_TIMES_CRS_LOST = 0x01020206;
inline constexpr NDIS_OID OID_802_3_XMIT_LATE_COLLISIONS = 0x01020207;
inline constexpr NDIS_OID OID_PNP_CAPABILITIES = 0xFD010100;
inline constexpr NDIS_OID OID_PNP_SET_POWER = 0xFD010101;
inline constexpr NDIS_OID OID_PNP_QUERY_POWER = 0xFD010102;
inline constexpr NDIS_OID OID_TCP_TASK_OFFLOAD = 0xFC010201;

// Filter bits are combined with OR: directed and broadcast frames together are 0x09.
inline constexpr ULONG NDIS_PACKET_TYPE_DIRECTED = 0x01;
inline constexpr ULONG NDIS_PACKET_TYPE_BROADCAST = 0x08;
inline constexpr ULONG NDIS_PACKET_TYPE_PROMISCUOUS = 0x20;
// A bit of the OID_GEN_MAC_OPTIONS value, not of the packet filter, although 0x08 is also
// NDIS_PACKET_TYPE_BROADCAST there.
inline constexpr ULONG NDIS_MAC_OPTION_NO_LOOPBACK = 0x08;

extern "C" {
/** Issues the request on an open binding; pending requests complete through the protocol's
 *  request-completion handler. */
void NdisRequest(PNDIS_STATUS Status, NDIS_HANDLE NdisBindingHandle, PNDIS_REQUEST NdisRequest) noexcept;
}
