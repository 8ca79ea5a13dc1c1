// Information requests: the record a protocol issues on a binding (and a layered miniport
// passes down), the object identifiers the network drivers handle, and the call that issues it.
#pragma once

#include <ndis/types.h>

enum NDIS_REQUEST_TYPE
{
    NdisRequestQueryInformation = 0,
    NdisRequestSetInformation = 1,
};

struct NDIS_REQUEST
{
    NDIS_REQUEST_TYPE RequestType;
    union
    {
        struct
        {
            NDIS_OID Oid;
            PVOID InformationBuffer;
            UINT InformationBufferLength;
            UINT BytesWritten;
            UINT BytesNeeded;
        } QUERY_INFORMATION;
        struct
        {
            NDIS_OID Oid;
            PVOID InformationBuffer;
            UINT InformationBufferLength;
            UINT BytesRead;
            UINT BytesNeeded;
        } SET_INFORMATION;
    } DATA;
};

inline constexpr NDIS_OID OID_GEN_MAC_OPTIONS = 0x00010113;
inline constexpr NDIS_OID OID_GEN_CURRENT_PACKET_FILTER = 0x0001010E;
inline constexpr NDIS_OID OID_GEN_SUPPORTED_GUIDS = 0x00010117;
inline constexpr NDIS_OID OID_802_3_CURRENT_ADDRESS = 0x01010102;
inline constexpr NDIS_OID OID_PNP_CAPABILITIES = 0xFD010100;
inline constexpr NDIS_OID OID_PNP_SET_POWER = 0xFD010101;
inline constexpr NDIS_OID OID_PNP_QUERY_POWER = 0xFD010102;
inline constexpr NDIS_OID OID_TCP_TASK_OFFLOAD = 0xFC010201;

inline constexpr ULONG NDIS_PACKET_TYPE_DIRECTED = 0x01;
inline constexpr ULONG NDIS_PACKET_TYPE_BROADCAST = 0x08;
inline constexpr ULONG NDIS_PACKET_TYPE_PROMISCUOUS = 0x20;
inline constexpr ULONG NDIS_MAC_OPTION_NO_LOOPBACK = 0x08;

extern "C" {
/** Issues the request on an open binding; pending requests complete through the protocol's
 *  request-completion handler. */
void NdisRequest(PNDIS_STATUS Status, NDIS_HANDLE NdisBindingHandle, PNDIS_REQUEST NdisRequest) noexcept;
}
