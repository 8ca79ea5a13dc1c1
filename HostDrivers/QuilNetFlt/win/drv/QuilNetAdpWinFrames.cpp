// The host-only adapter's frames: what the host sends goes to the switch (while the trunk is
// active), what the switch sends for the wire or the host is indicated to the host once.
#include "QuilNetAdpWin.h"

#include <ndis/indicate.h>

#include <rt/err.h>

namespace {

/** n references on the edge when it is usable; the caller holds the instance lock. */
bool netAdpWinRefEdgeLocked(NETADPWINLINK *pLink, uint32_t n) noexcept
{
    if (!quilNetFltWinEdgeUsable(pLink->miniportEdge))
        return false;
    __atomic_add_fetch(&pLink->miniportEdge.refs, int32_t(n), __ATOMIC_ACQ_REL);
    return true;
}

} // namespace

bool quilNetAdpWinRefEdge(PNETFLTINSTANCE pThis, uint32_t n) noexcept
{
    NetFltSpinGuard Guard(pThis);
    return netAdpWinRefEdgeLocked(quilNetAdpWinLink(pThis), n);
}

void quilNetAdpWinUnrefEdge(PNETFLTINSTANCE pThis, uint32_t n) noexcept
{
    __atomic_sub_fetch(&quilNetAdpWinLink(pThis)->miniportEdge.refs, int32_t(n), __ATOMIC_ACQ_REL);
}

namespace {

/** The edge and trunk references of a send, in one lock section. */
bool netAdpWinRefEdgeAndTrunk(PNETFLTINSTANCE pThis, uint32_t n, bool *pfActive) noexcept
{
    NETADPWINLINK *pLink = quilNetAdpWinLink(pThis);
    NetFltSpinGuard Guard(pThis);
    if (!netAdpWinRefEdgeLocked(pLink, n))
        return false;
    *pfActive = quilNetFltWinRefTrunkLocked(pThis, n, &pLink->activeFrames, &pLink->passthruFrames);
    return true;
}

/** Hands one host packet to the switch without copying; false when no descriptor could be built. */
bool netAdpWinPostToSwitch(PNETFLTINSTANCE pThis, PNDIS_PACKET pPkt) noexcept
{
    uint32_t cBufs = 0;
    for (PNDIS_BUFFER pBuf = pPkt->Head; pBuf; pBuf = pBuf->Next)
        cBufs++;
    NETSGBUF *pSG = quilNetFltWinAllocSG(cBufs ? cBufs : 1);
    if (!pSG)
        return false;
    bool const fOk = quilNetFltWinNdisBuffersToSG(pPkt->Head, pSG) == NDIS_STATUS_SUCCESS;
    if (fOk)
        if (PNETTRUNKSWPORT pSwitchPort = quilNetFltSwitchPort(pThis))
            pSwitchPort->DeliverFrame(pSwitchPort, nullptr, pSG, NETTRUNK_DST_HOST);
    quilNetFltWinFreeSG(pSG);
    return fOk;
}

} // namespace

void quilNetAdpWinMpSendPackets(NDIS_HANDLE hMiniportContext, PNDIS_PACKET *papPackets, UINT cPackets) noexcept
{
    auto pThis = static_cast<PNETFLTINSTANCE>(hMiniportContext);
    NETADPWINLINK *pLink = quilNetAdpWinLink(pThis);
    bool fActive = false;
    if (!netAdpWinRefEdgeAndTrunk(pThis, cPackets, &fActive))
    {
        if (pLink->miniportHandle)
            for (UINT i = 0; i < cPackets; i++)
                NdisMSendComplete(pLink->miniportHandle, papPackets[i], NDIS_STATUS_FAILURE);
        return;
    }
    for (UINT i = 0; i < cPackets; i++)
    {
        if (fActive)
        {
            if (netAdpWinPostToSwitch(pThis, papPackets[i]))
                pLink->txOk++;
            else
                pLink->txErrors++;
        }
        NdisMSendComplete(pLink->miniportHandle, papPackets[i], NDIS_STATUS_SUCCESS);
    }
    quilNetFltWinUnrefTrunkCounts(pThis, cPackets, fActive, &pLink->activeFrames, &pLink->passthruFrames);
    quilNetAdpWinUnrefEdge(pThis, cPackets);
}

void quilNetAdpWinMpReturnPacket(NDIS_HANDLE hMiniportContext, PNDIS_PACKET pPacket) noexcept
{
    quilNetFltWinFreePacket(pPacket, true);
    quilNetAdpWinUnrefEdge(static_cast<PNETFLTINSTANCE>(hMiniportContext));
}

NDIS_STATUS quilNetAdpWinMpTransferData(PNDIS_PACKET, PUINT, NDIS_HANDLE, NDIS_HANDLE, UINT, UINT) noexcept
{
    return NDIS_STATUS_FAILURE;            // every indication carries the whole frame
}

int quilNetAdpWinTransmit(PNETFLTINSTANCE pThis, NETSGBUF *pSG, uint32_t fDst) noexcept
{
    if (!(fDst & (NETTRUNK_DST_WIRE | NETTRUNK_DST_HOST)))
        return VINF_SUCCESS;
    if (!quilNetAdpWinRefEdge(pThis))
        return VERR_GENERAL_FAILURE;
    NETADPWINLINK *pLink = quilNetAdpWinLink(pThis);
    PNDIS_PACKET pPkt = quilNetFltWinPacketFromSG(&pLink->pools, pSG, nullptr, false, true);
    if (!pPkt)
    {
        pLink->rxErrors++;
        quilNetAdpWinUnrefEdge(pThis);
        return VERR_NO_MEMORY;
    }
    // The wire is the host here: one indication whatever the destinations.
    NDIS_SET_PACKET_STATUS(pPkt, NDIS_STATUS_SUCCESS);
    NdisMIndicateReceivePacket(pLink->miniportHandle, &pPkt, 1); // the reference waits for ReturnPacket
    pLink->rxOk++;
    return VINF_SUCCESS;
}

void quilNetAdpWinSetActive(PNETFLTINSTANCE pThis, bool fActive) noexcept
{
    NETADPWINLINK *pLink = quilNetAdpWinLink(pThis);
    quilNetFltWinWaitDrained(fActive ? &pLink->passthruFrames : &pLink->activeFrames);
    if (!quilNetAdpWinRefEdge(pThis))
        return;
    if (fActive)
    {
        // The host sees the link go down and up, as when a cable is plugged in.
        NdisMIndicateStatus(pLink->miniportHandle, NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0);
        NdisMIndicateStatusComplete(pLink->miniportHandle);
        NdisMIndicateStatus(pLink->miniportHandle, NDIS_STATUS_MEDIA_CONNECT, nullptr, 0);
        NdisMIndicateStatusComplete(pLink->miniportHandle);
    }
    quilNetAdpWinUnrefEdge(pThis);
}
