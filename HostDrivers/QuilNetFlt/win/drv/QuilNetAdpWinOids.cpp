// The host-only adapter's information requests: fixed answers of an Ethernet adapter with no
// wire, its address and traffic counters, and sets that are accepted and not used.
#include "QuilNetAdpWin.h"

#include <rt/netaddr.h>

#include <cstring>
#include <iterator>

namespace {

/** The OIDs the adapter lists, in the order it lists them. */
constexpr NDIS_OID g_aNetAdpWinOids[] = {
    OID_GEN_SUPPORTED_LIST, OID_GEN_HARDWARE_STATUS, OID_GEN_MEDIA_SUPPORTED, OID_GEN_MEDIA_IN_USE,
    OID_GEN_MAXIMUM_LOOKAHEAD, OID_GEN_CURRENT_LOOKAHEAD, OID_GEN_MAXIMUM_FRAME_SIZE, OID_GEN_MAXIMUM_TOTAL_SIZE,
    OID_GEN_TRANSMIT_BLOCK_SIZE, OID_GEN_RECEIVE_BLOCK_SIZE, OID_GEN_MAC_OPTIONS, OID_GEN_LINK_SPEED,
    OID_GEN_TRANSMIT_BUFFER_SPACE, OID_GEN_RECEIVE_BUFFER_SPACE, OID_GEN_VENDOR_ID, OID_GEN_VENDOR_DESCRIPTION,
    OID_GEN_VENDOR_DRIVER_VERSION, OID_GEN_DRIVER_VERSION, OID_GEN_MAXIMUM_SEND_PACKETS, OID_GEN_MEDIA_CONNECT_STATUS,
    OID_GEN_CURRENT_PACKET_FILTER, OID_PNP_CAPABILITIES, OID_PNP_QUERY_POWER, OID_GEN_XMIT_OK, OID_GEN_RCV_OK,
    OID_GEN_XMIT_ERROR, OID_GEN_RCV_ERROR, OID_GEN_RCV_NO_BUFFER, OID_GEN_RCV_CRC_ERROR, OID_GEN_TRANSMIT_QUEUE_LENGTH,
    OID_PNP_SET_POWER, OID_802_3_PERMANENT_ADDRESS, OID_802_3_CURRENT_ADDRESS, OID_802_3_MULTICAST_LIST,
    OID_802_3_MAC_OPTIONS, OID_802_3_MAXIMUM_LIST_SIZE, OID_802_3_RCV_ERROR_ALIGNMENT, OID_802_3_XMIT_ONE_COLLISION,
    OID_802_3_XMIT_MORE_COLLISIONS, OID_802_3_XMIT_DEFERRED, OID_802_3_XMIT_MAX_COLLISIONS, OID_802_3_RCV_OVERRUN,
    OID_802_3_XMIT_UNDERRUN, OID_802_3_XMIT_HEARTBEAT_FAILURE, OID_802_3_XMIT_TIMES_CRS_LOST,
    OID_802_3_XMIT_LATE_COLLISIONS,
};
static_assert(std::size(g_aNetAdpWinOids) == 46);

/** The answer to a query: its bytes, and how many the caller is told are needed. */
struct NetAdpWinAnswer
{
    uint8_t ab[16];
    const void *pv = nullptr;              ///< a longer answer elsewhere, or null for ab
    ULONG cb = 0;
    ULONG cbNeeded = 0;                    ///< 0: cb
};

template <class T>
void netAdpWinSetAnswer(NetAdpWinAnswer &a, T v) noexcept
{
    static_assert(sizeof(T) <= sizeof(a.ab));
    memcpy(a.ab, &v, sizeof(v));
    a.cb = sizeof(v);
}

/** A 64-bit counter: 4 bytes are given when the buffer holds fewer than 8, 8 are needed anyway. */
void netAdpWinSetCounter(NetAdpWinAnswer &a, uint32_t u, ULONG cbBuf) noexcept
{
    netAdpWinSetAnswer(a, uint64_t(u));
    if (cbBuf >= 1 && cbBuf < 8)
        a.cb = 4;
    a.cbNeeded = 8;
}

} // namespace

NDIS_STATUS quilNetAdpWinMpQueryInformation(NDIS_HANDLE hMiniportContext, NDIS_OID uOid, PVOID pvBuf, ULONG cbBuf,
                                            PULONG pcbWritten, PULONG pcbNeeded) noexcept
{
    auto pThis = static_cast<PNETFLTINSTANCE>(hMiniportContext);
    NETADPWINLINK *pLink = quilNetAdpWinLink(pThis);
    *pcbWritten = *pcbNeeded = 0;
    NetAdpWinAnswer a{};
    switch (uOid)
    {
        case OID_GEN_SUPPORTED_LIST:
            a.pv = g_aNetAdpWinOids;
            a.cb = sizeof(g_aNetAdpWinOids);
            break;
        case OID_GEN_HARDWARE_STATUS:
        case OID_GEN_MEDIA_CONNECT_STATUS:
        case OID_GEN_MEDIA_SUPPORTED:
        case OID_GEN_MEDIA_IN_USE:
        case OID_GEN_RCV_NO_BUFFER:
        case OID_GEN_RCV_CRC_ERROR:
        case OID_802_3_MAC_OPTIONS:
        case OID_802_3_RCV_ERROR_ALIGNMENT:
        case OID_802_3_XMIT_ONE_COLLISION:
        case OID_802_3_XMIT_MORE_COLLISIONS:
        case OID_802_3_XMIT_DEFERRED:
        case OID_802_3_XMIT_MAX_COLLISIONS:
        case OID_802_3_RCV_OVERRUN:
        case OID_802_3_XMIT_UNDERRUN:
        case OID_802_3_XMIT_HEARTBEAT_FAILURE:
        case OID_802_3_XMIT_TIMES_CRS_LOST:
        case OID_802_3_XMIT_LATE_COLLISIONS:
        case OID_PNP_QUERY_POWER:
            netAdpWinSetAnswer(a, uint32_t(0));
            break;
        case OID_GEN_MAXIMUM_LOOKAHEAD:
        case OID_GEN_CURRENT_LOOKAHEAD:
        case OID_GEN_MAXIMUM_FRAME_SIZE:
            netAdpWinSetAnswer(a, uint32_t(1500));
            break;
        case OID_GEN_MAXIMUM_TOTAL_SIZE:
        case OID_GEN_TRANSMIT_BLOCK_SIZE:
        case OID_GEN_RECEIVE_BLOCK_SIZE:
            netAdpWinSetAnswer(a, uint32_t(1514));
            break;
        case OID_GEN_LINK_SPEED:
            netAdpWinSetAnswer(a, uint32_t(1000000));
            break;
        case OID_GEN_TRANSMIT_BUFFER_SPACE:
        case OID_GEN_RECEIVE_BUFFER_SPACE:
            netAdpWinSetAnswer(a, uint32_t(1514 * 65535));
            break;
        case OID_GEN_VENDOR_ID:
            netAdpWinSetAnswer(a, uint32_t(RTNETADDR_MAC_PREFIX[0]) | uint32_t(RTNETADDR_MAC_PREFIX[1]) << 8
                                      | uint32_t(RTNETADDR_MAC_PREFIX[2]) << 16);
            break;
        case OID_GEN_VENDOR_DESCRIPTION:
            a.pv = "Mol";
            a.cb = 4;
            break;
        case OID_GEN_VENDOR_DRIVER_VERSION:
            netAdpWinSetAnswer(a, uint32_t(0x10000));
            break;
        case OID_GEN_DRIVER_VERSION:
            netAdpWinSetAnswer(a, uint16_t(0x0500));
            break;
        case OID_GEN_MAC_OPTIONS:
            netAdpWinSetAnswer(a, uint32_t(13));
            break;
        case OID_GEN_MAXIMUM_SEND_PACKETS:
        case OID_GEN_TRANSMIT_QUEUE_LENGTH:
            netAdpWinSetAnswer(a, uint32_t(0xFFFF));
            break;
        case OID_GEN_CURRENT_PACKET_FILTER:
            netAdpWinSetAnswer(a, uint32_t(0x308B));
            break;
        case OID_GEN_XMIT_OK:
            netAdpWinSetCounter(a, pLink->txOk, cbBuf);
            break;
        case OID_GEN_RCV_OK:
            netAdpWinSetCounter(a, pLink->rxOk, cbBuf);
            break;
        case OID_GEN_XMIT_ERROR:
            netAdpWinSetAnswer(a, pLink->txErrors);
            break;
        case OID_GEN_RCV_ERROR:
            netAdpWinSetAnswer(a, pLink->rxErrors);
            break;
        case OID_802_3_PERMANENT_ADDRESS:
        case OID_802_3_CURRENT_ADDRESS:
            memcpy(a.ab, pLink->mac, 6);
            a.cb = 6;
            break;
        case OID_802_3_MAXIMUM_LIST_SIZE:
            netAdpWinSetAnswer(a, uint32_t(32));
            break;
        case OID_PNP_CAPABILITIES:
            a.cb = 16;                     // no wake-up capabilities
            break;
        default:
            return NDIS_STATUS_NOT_SUPPORTED;
    }
    ULONG const cbNeeded = a.cbNeeded ? a.cbNeeded : a.cb;
    if (cbBuf < a.cb)
    {
        *pcbNeeded = cbNeeded;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    memcpy(pvBuf, a.pv ? a.pv : a.ab, a.cb);
    *pcbWritten = a.cb;
    *pcbNeeded = a.cbNeeded;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS quilNetAdpWinMpSetInformation(NDIS_HANDLE hMiniportContext, NDIS_OID uOid, PVOID pvBuf, ULONG cbBuf,
                                          PULONG pcbRead, PULONG pcbNeeded) noexcept
{
    auto pThis = static_cast<PNETFLTINSTANCE>(hMiniportContext);
    NETADPWINLINK *pLink = quilNetAdpWinLink(pThis);
    *pcbRead = *pcbNeeded = 0;
    switch (uOid)
    {
        case OID_GEN_CURRENT_PACKET_FILTER:
        case OID_GEN_CURRENT_LOOKAHEAD:
            if (cbBuf != 4)
            {
                *pcbNeeded = 4;
                return NDIS_STATUS_INVALID_LENGTH;
            }
            if (uOid == OID_GEN_CURRENT_PACKET_FILTER)
                *pcbRead = 4;
            return NDIS_STATUS_SUCCESS;
        case OID_802_3_MULTICAST_LIST:
            *pcbRead = cbBuf;
            if (cbBuf % 6)
                return NDIS_STATUS_INVALID_LENGTH;
            if (cbBuf > 32 * 6)
            {
                *pcbNeeded = 32 * 6;
                return NDIS_STATUS_MULTICAST_FULL;
            }
            return NDIS_STATUS_SUCCESS;
        case OID_PNP_SET_POWER:
        {
            if (cbBuf < 4)
            {
                *pcbNeeded = 4;
                return NDIS_STATUS_INVALID_LENGTH;
            }
            uint32_t uState;
            memcpy(&uState, pvBuf, 4);
            uint32_t const uOld = __atomic_load_n(&pLink->miniportEdge.powerState, __ATOMIC_ACQUIRE);
            if (uOld > NETFLTWIN_POWER_D0 && uState != NETFLTWIN_POWER_D0)
            {
                *pcbNeeded = 4;
                return NDIS_STATUS_FAILURE;
            }
            __atomic_store_n(&pLink->miniportEdge.powerState, uState, __ATOMIC_RELEASE);
            *pcbRead = 4;
            return NDIS_STATUS_SUCCESS;
        }
        default:
            return NDIS_STATUS_INVALID_OID;
    }
}
