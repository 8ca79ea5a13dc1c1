// The bridged filter's frame descriptors: the NETSGBUF frames it hands the internal switch and
// their conversions from and to NDIS packets, the reserved words of the packet descriptors the
// driver owns, and the lists of descriptors in flight (the queue of frames sent to the adapter,
// by which the driver knows its own frames when the adapter loops them back, and the transfers).
#pragma once

#include <quilnet/NetSgBuf.h>

#include <ndis/packet.h>

#include <nt/ke.h>

#include <cstddef>
#include <cstdint>

/** Every block the filter allocates for frames carries this tag ("QLNF"). */
inline constexpr ULONG NETFLTWIN_MEM_TAG = 0x464e4c51;

/** Descriptor pools: 255 descriptors and 65,280 overflow descriptors, 32 reserved bytes each. */
inline constexpr UINT NETFLTWIN_PACKET_POOL_SIZE = 255;
inline constexpr UINT NETFLTWIN_PACKET_POOL_OVERFLOW = 65280;
inline constexpr UINT NETFLTWIN_PROTOCOL_RESERVED = 32;
inline constexpr UINT NETFLTWIN_BUFFER_POOL_SIZE = 128;

/** Where a frame sent to the adapter came from (the origin byte). */
enum : uint8_t
{
    NETFLTWIN_ORIGIN_HOST = 0,
    NETFLTWIN_ORIGIN_SWITCH = 1,
};

/** Protocol-reserved words of a transmit descriptor. */
struct NETFLTWINTXRSVD
{
    PNDIS_PACKET pParent;                  ///< the host packet, null for a frame from the switch
    PVOID pvMem;                           ///< block to free at completion; null: each buffer's memory
    PNDIS_PACKET pNext;                    ///< the sentQueue link
    uint8_t bOrigin;
};
static_assert(sizeof(NETFLTWINTXRSVD) == NETFLTWIN_PROTOCOL_RESERVED);

/** Miniport-reserved words of a receive descriptor. */
struct NETFLTWINRXRSVD
{
    PNDIS_PACKET pParent;                  ///< the adapter packet to return, null if none
    PVOID pvMem;
};
static_assert(sizeof(NETFLTWINRXRSVD) <= sizeof(NDIS_PACKET::MiniportReserved));

/** Protocol-reserved words of a transfer descriptor. */
struct NETFLTWINXFERRSVD
{
    PNDIS_PACKET pNext;                    ///< the transferList link
    PNDIS_BUFFER pWhole;                   ///< describes the whole frame, header included
};

inline NETFLTWINTXRSVD *quilNetFltWinTxRsvd(PNDIS_PACKET pPkt) noexcept
{
    return reinterpret_cast<NETFLTWINTXRSVD *>(pPkt->ProtocolReserved);
}
inline NETFLTWINRXRSVD *quilNetFltWinRxRsvd(PNDIS_PACKET pPkt) noexcept
{
    return reinterpret_cast<NETFLTWINRXRSVD *>(pPkt->MiniportReserved);
}
inline NETFLTWINXFERRSVD *quilNetFltWinXferRsvd(PNDIS_PACKET pPkt) noexcept
{
    return reinterpret_cast<NETFLTWINXFERRSVD *>(pPkt->ProtocolReserved);
}

/** The four descriptor pools of one binding. */
struct NETFLTWINPOOLS
{
    NDIS_HANDLE hTxPacketPool;
    NDIS_HANDLE hTxBufferPool;
    NDIS_HANDLE hRxPacketPool;
    NDIS_HANDLE hRxBufferPool;
};

/** Creates the pools; on failure nothing is left and the status says why. */
NDIS_STATUS quilNetFltWinPoolsInit(NETFLTWINPOOLS *pPools) noexcept;
void quilNetFltWinPoolsTerm(NETFLTWINPOOLS *pPools) noexcept;

// NETSGBUF descriptors.
/** A zero-filled descriptor with cSegs segment slots, or null. */
NETSGBUF *quilNetFltWinAllocSG(uint32_t cSegs) noexcept;
/** A single-segment descriptor whose segment is cb bytes of its own block, or null. */
NETSGBUF *quilNetFltWinAllocSGInline(uint32_t cb) noexcept;
void quilNetFltWinFreeSG(NETSGBUF *pSG) noexcept;
/** Describes the buffer chain in pSG, one segment per buffer, without copying. */
NDIS_STATUS quilNetFltWinNdisBuffersToSG(PNDIS_BUFFER pBuffer, NETSGBUF *pSG) noexcept;
/**
 * A transmit (fToWire) or receive descriptor for the frame: copied into one new block when
 * fCopy, else over segment 0 (single-segment frames only). pvMemBlock is recorded as the block
 * to free at completion. Null on any failure, with nothing left behind.
 */
PNDIS_PACKET quilNetFltWinPacketFromSG(const NETFLTWINPOOLS *pPools, const NETSGBUF *pSG, PVOID pvMemBlock,
                                       bool fToWire, bool fCopy) noexcept;
/** Unchains and frees every buffer (and, with fFreeData, the memory each describes), then the
 *  descriptor. */
void quilNetFltWinFreePacket(PNDIS_PACKET pPkt, bool fFreeData) noexcept;

// Lists of descriptors in flight, each under its own spin lock.
struct NETFLTWINPKTLIST
{
    PNDIS_PACKET pHead;
    PNDIS_PACKET pTail;
    KSPIN_LOCK Lock;
    KIRQL OldIrql;
    size_t offLink;                        ///< where the link sits in the descriptor's protocol-reserved area
    uint32_t cEntries;
};
void quilNetFltWinListInit(NETFLTWINPKTLIST *pList, size_t offLink) noexcept;
void quilNetFltWinListPushHead(NETFLTWINPKTLIST *pList, PNDIS_PACKET pPkt) noexcept;
void quilNetFltWinListPushTail(NETFLTWINPKTLIST *pList, PNDIS_PACKET pPkt) noexcept;
/** Removes that very descriptor; false when it is not listed. */
bool quilNetFltWinListRemove(NETFLTWINPKTLIST *pList, PNDIS_PACKET pPkt) noexcept;
uint32_t quilNetFltWinListCount(NETFLTWINPKTLIST *pList) noexcept;

/** The sentQueue's answer for a received frame. */
enum NETFLTWINLOOPBACK
{
    NETFLTWIN_LOOPBACK_NONE = -1,          ///< not one of ours
    NETFLTWIN_LOOPBACK_HOST = NETFLTWIN_ORIGIN_HOST,
    NETFLTWIN_LOOPBACK_SWITCH = NETFLTWIN_ORIGIN_SWITCH,
};
/** Whether a received packet is one of the sentQueue's, and from where it was sent. */
NETFLTWINLOOPBACK quilNetFltWinSentQueueMatchPacket(NETFLTWINPKTLIST *pQueue, PNDIS_PACKET pPkt) noexcept;
NETFLTWINLOOPBACK quilNetFltWinSentQueueMatchSG(NETFLTWINPKTLIST *pQueue, const NETSGBUF *pSG) noexcept;
