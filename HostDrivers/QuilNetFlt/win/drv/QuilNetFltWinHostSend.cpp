// Frames the host protocols send through the virtual miniport: to the switch first while the
// trunk is active, and to the adapter when the switch leaves them.
#include "QuilNetFltWinLink.h"

#include <ndis/binding.h>
#include <ndis/indicate.h>

#include <cstring>

namespace {

/** Sends one host packet down; NDIS_STATUS_PENDING leaves its edge reference to SendComplete. */
NDIS_STATUS netFltWinSendHostPacket(PNETFLTINSTANCE pThis, PNDIS_PACKET pHostPkt, bool fActive) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    NDIS_STATUS rc;
    PNDIS_PACKET pPkt = nullptr;
    NdisAllocatePacket(&rc, &pPkt, pLink->pools.hTxPacketPool);
    if (rc != NDIS_STATUS_SUCCESS)
        return rc;
    NETFLTWINTXRSVD *pRsvd = quilNetFltWinTxRsvd(pPkt);
    *pRsvd = NETFLTWINTXRSVD{pHostPkt, nullptr, nullptr, NETFLTWIN_ORIGIN_HOST};
    pPkt->Head = pHostPkt->Head;
    pPkt->Tail = pHostPkt->Tail;
    pPkt->Flags = pHostPkt->Flags;
    pPkt->Oob = pHostPkt->Oob;             // media-specific information included
    memcpy(pPkt->PerPacketInfo, pHostPkt->PerPacketInfo, sizeof(pPkt->PerPacketInfo));
    if (fActive)
        quilNetFltWinListPushHead(&pLink->sentQueue, pPkt);
    NdisSend(&rc, pLink->binding, pPkt);
    if (rc == NDIS_STATUS_PENDING)
        return rc;
    memcpy(pHostPkt->PerPacketInfo, pPkt->PerPacketInfo, sizeof(pPkt->PerPacketInfo));
    quilNetFltWinListRemove(&pLink->sentQueue, pPkt);
    pPkt->Head = pPkt->Tail = nullptr;     // the buffers are the host's
    NdisFreePacket(pPkt);
    return rc;
}

} // namespace

void quilNetFltWinMpSendPackets(NDIS_HANDLE hMiniportContext, PNDIS_PACKET *papPackets, UINT cPackets) noexcept
{
    auto pThis = static_cast<PNETFLTINSTANCE>(hMiniportContext);
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    bool fActive = false;
    if (!quilNetFltWinRefEdgesAndTrunk(pThis, cPackets, &fActive))
    {
        if (pLink->miniportHandle)
            for (UINT i = 0; i < cPackets; i++)
                NdisMSendComplete(pLink->miniportHandle, papPackets[i], NDIS_STATUS_FAILURE);
        return;
    }
    uint32_t cDone = 0;
    for (UINT i = 0; i < cPackets; i++)
    {
        PNDIS_PACKET pPkt = papPackets[i];
        NDIS_STATUS rc;
        if (fActive && quilNetFltWinPostToSwitch(pThis, pPkt, NETFLTWIN_POST_FROM_HOST))
            rc = NDIS_STATUS_SUCCESS;
        else
            rc = netFltWinSendHostPacket(pThis, pPkt, fActive);
        if (rc == NDIS_STATUS_PENDING)
            continue;
        NdisMSendComplete(pLink->miniportHandle, pPkt, rc);
        cDone++;
    }
    quilNetFltWinUnrefTrunk(pThis, cPackets, fActive);
    if (cDone)
        quilNetFltWinUnrefEdges(pThis, cDone);
}
