// NETSGBUF descriptors and their conversions from and to NDIS packets. Frames from the adapter
// reach the switch without copying (segments point into the adapter's buffers); frames for the
// adapter or the host are copied once into one block.
#include "QuilNetFltWinFrames.h"

#include <nt/ex.h>
#include <nt/rtl.h>

#include <cstring>

NDIS_STATUS quilNetFltWinPoolsInit(NETFLTWINPOOLS *pPools) noexcept
{
    *pPools = NETFLTWINPOOLS{};
    NDIS_STATUS rc;
    NdisAllocatePacketPoolEx(&rc, &pPools->hRxPacketPool, NETFLTWIN_PACKET_POOL_SIZE, NETFLTWIN_PACKET_POOL_OVERFLOW,
                             NETFLTWIN_PROTOCOL_RESERVED);
    if (rc == NDIS_STATUS_SUCCESS)
        NdisAllocateBufferPool(&rc, &pPools->hRxBufferPool, NETFLTWIN_BUFFER_POOL_SIZE);
    if (rc == NDIS_STATUS_SUCCESS)
        NdisAllocateBufferPool(&rc, &pPools->hTxBufferPool, NETFLTWIN_BUFFER_POOL_SIZE);
    if (rc == NDIS_STATUS_SUCCESS)
        NdisAllocatePacketPoolEx(&rc, &pPools->hTxPacketPool, NETFLTWIN_PACKET_POOL_SIZE,
                                 NETFLTWIN_PACKET_POOL_OVERFLOW, NETFLTWIN_PROTOCOL_RESERVED);
    if (rc != NDIS_STATUS_SUCCESS)
        quilNetFltWinPoolsTerm(pPools);
    return rc;
}

void quilNetFltWinPoolsTerm(NETFLTWINPOOLS *pPools) noexcept
{
    if (pPools->hTxPacketPool)
        NdisFreePacketPool(pPools->hTxPacketPool);
    if (pPools->hTxBufferPool)
        NdisFreeBufferPool(pPools->hTxBufferPool);
    if (pPools->hRxBufferPool)
        NdisFreeBufferPool(pPools->hRxBufferPool);
    if (pPools->hRxPacketPool)
        NdisFreePacketPool(pPools->hRxPacketPool);
    *pPools = NETFLTWINPOOLS{};
}

namespace {

/** A zero-filled descriptor block of cb bytes with its fixed fields set. */
NETSGBUF *netFltWinSgAllocBlock(size_t cb, uint32_t cSegs) noexcept
{
    auto *pSG = static_cast<NETSGBUF *>(ExAllocatePoolWithTag(NonPagedPool, cb, NETFLTWIN_MEM_TAG));
    if (!pSG)
        return nullptr;
    std::memset(pSG, 0, cb);
    pSG->users = 1;
    pSG->flags = 4;
    pSG->cSegsAlloc = static_cast<uint16_t>(cSegs);
    return pSG;
}

} // namespace

NETSGBUF *quilNetFltWinAllocSG(uint32_t cSegs) noexcept
{
    if (cSegs > UINT16_MAX)
        return nullptr;
    return netFltWinSgAllocBlock(NetSgBufSize(cSegs), cSegs);
}

NETSGBUF *quilNetFltWinAllocSGInline(uint32_t cb) noexcept
{
    NETSGBUF *pSG = netFltWinSgAllocBlock(NetSgBufSize(1) + cb, 1);
    if (!pSG)
        return nullptr;
    pSG->frameLength = cb;
    pSG->segmentsUsed = 1;
    pSG->segments[0] = NETSGSEG{NETSGSEG_PHYS_UNKNOWN, reinterpret_cast<uint8_t *>(pSG) + NetSgBufSize(1), cb, 0};
    return pSG;
}

void quilNetFltWinFreeSG(NETSGBUF *pSG) noexcept
{
    ExFreePoolWithTag(pSG, NETFLTWIN_MEM_TAG);
}

NDIS_STATUS quilNetFltWinNdisBuffersToSG(PNDIS_BUFFER pBuffer, NETSGBUF *pSG) noexcept
{
    uint32_t cSegs = 0;
    pSG->frameLength = 0;
    for (; pBuffer; pBuffer = pBuffer->Next)
    {
        if (cSegs >= pSG->cSegsAlloc)
        {
            // The caller sized the descriptor from the same chain; a longer one is a bug.
            DbgPrint("QuilNetFlt: assertion failed: cSegs <= pSG->cSegsAlloc\n");
            return NDIS_STATUS_FAILURE;
        }
        PVOID pv = nullptr;
        UINT cb = 0;
        NdisQueryBufferSafe(pBuffer, &pv, &cb, NormalPagePriority);
        if (!pv)
            return NDIS_STATUS_FAILURE;
        pSG->segments[cSegs++] = NETSGSEG{NETSGSEG_PHYS_UNKNOWN, pv, cb, 0};
        pSG->frameLength += cb;
    }
    pSG->segmentsUsed = static_cast<uint16_t>(cSegs);
    return NDIS_STATUS_SUCCESS;
}

PNDIS_PACKET quilNetFltWinPacketFromSG(const NETFLTWINPOOLS *pPools, const NETSGBUF *pSG, PVOID pvMemBlock,
                                       bool fToWire, bool fCopy) noexcept
{
    if (!fCopy && pSG->segmentsUsed != 1)
        return nullptr;

    NDIS_STATUS rc;
    PNDIS_PACKET pPkt = nullptr;
    NdisAllocatePacket(&rc, &pPkt, fToWire ? pPools->hTxPacketPool : pPools->hRxPacketPool);
    if (rc != NDIS_STATUS_SUCCESS)
        return nullptr;
    std::memset(NDIS_OOB_DATA_FROM_PACKET(pPkt), 0, sizeof(NDIS_PACKET_OOB_DATA));
    NDIS_SET_PACKET_HEADER_SIZE(pPkt, 14);

    PVOID pvData = nullptr;
    if (fCopy)
    {
        if (NdisAllocateMemoryWithTag(&pvData, pSG->frameLength, NETFLTWIN_MEM_TAG) != NDIS_STATUS_SUCCESS)
        {
            NdisFreePacket(pPkt);
            return nullptr;
        }
        auto *pb = static_cast<uint8_t *>(pvData);
        for (uint32_t i = 0; i < pSG->segmentsUsed; i++)
        {
            std::memcpy(pb, pSG->segments[i].pv, pSG->segments[i].cb);
            pb += pSG->segments[i].cb;
        }
    }
    else
        pvData = pSG->segments[0].pv;

    PNDIS_BUFFER pBuf = nullptr;
    NdisAllocateBuffer(&rc, &pBuf, fToWire ? pPools->hTxBufferPool : pPools->hRxBufferPool, pvData, pSG->frameLength);
    if (rc != NDIS_STATUS_SUCCESS)
    {
        if (fCopy)
            NdisFreeMemory(pvData, pSG->frameLength, 0);
        NdisFreePacket(pPkt);
        return nullptr;
    }
    NdisChainBufferAtBack(pPkt, pBuf);

    if (fToWire)
    {
        NETFLTWINTXRSVD *pRsvd = quilNetFltWinTxRsvd(pPkt);
        pRsvd->pParent = nullptr;
        pRsvd->pvMem = pvMemBlock;
        pRsvd->pNext = nullptr;
    }
    else
        *quilNetFltWinRxRsvd(pPkt) = NETFLTWINRXRSVD{nullptr, pvMemBlock};
    pPkt->Flags = 0;
    return pPkt;
}

void quilNetFltWinFreePacket(PNDIS_PACKET pPkt, bool fFreeData) noexcept
{
    for (;;)
    {
        PNDIS_BUFFER pBuf = nullptr;
        NdisUnchainBufferAtBack(pPkt, &pBuf);
        if (!pBuf)
            break;
        if (fFreeData)
        {
            PVOID pv = nullptr;
            UINT cb = 0;
            NdisQueryBufferSafe(pBuf, &pv, &cb, NormalPagePriority);
            if (pv)
                NdisFreeMemory(pv, cb, 0);
        }
        NdisFreeBuffer(pBuf);
    }
    NdisFreePacket(pPkt);
}
