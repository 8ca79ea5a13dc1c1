// Frames between the adapter, the switch and the host that the adapter's packets and the
// switch's transmissions start: the ReceivePacket path, the transmit hook, the completions of
// what the driver sent and of what it indicated, and the wait before the filter changes.
#include "QuilNetFltWinLink.h"

#include <ndis/binding.h>
#include <ndis/indicate.h>

#include <rt/err.h>
#include <rt/thread.h>

#include <cstring>

namespace {

/** Frees a descriptor that shares another packet's buffers, leaving the buffers alone. */
void netFltWinFreeSharing(PNDIS_PACKET pPkt) noexcept
{
    pPkt->Head = pPkt->Tail = nullptr;
    NdisFreePacket(pPkt);
}

/** Frees a descriptor the driver built, with the memory it owns. */
void netFltWinFreeOwned(PNDIS_PACKET pPkt, PVOID pvMem) noexcept
{
    quilNetFltWinFreePacket(pPkt, pvMem == nullptr);
    if (pvMem)
        quilNetFltWinFreeSG(static_cast<NETSGBUF *>(pvMem));
}

} // namespace

bool quilNetFltWinPostToSwitch(PNETFLTINSTANCE pThis, void *pvFrame, uint32_t fFlags) noexcept
{
    PNETTRUNKSWPORT pSwitchPort = quilNetFltSwitchPort(pThis);
    if (!pSwitchPort)
        return false;
    NETSGBUF *pSG;
    if (fFlags & NETFLTWIN_POST_SG)
        pSG = static_cast<NETSGBUF *>(pvFrame);
    else
    {
        auto pPkt = static_cast<PNDIS_PACKET>(pvFrame);
        UINT cBufs = 0;
        NdisQueryPacket(pPkt, nullptr, &cBufs, nullptr, nullptr);
        pSG = quilNetFltWinAllocSG(cBufs);
        if (!pSG)
            return false;
        if (quilNetFltWinNdisBuffersToSG(pPkt->Head, pSG) != NDIS_STATUS_SUCCESS)
        {
            quilNetFltWinFreeSG(pSG);
            return false;
        }
    }
    bool const fConsumed = pSwitchPort->DeliverFrame(pSwitchPort, nullptr, pSG,
                                                     fFlags & NETFLTWIN_POST_FROM_HOST ? NETTRUNK_DST_HOST
                                                                                       : NETTRUNK_DST_WIRE);
    if (!(fFlags & NETFLTWIN_POST_SG))
        quilNetFltWinFreeSG(pSG);
    return fConsumed;
}

INT quilNetFltWinPtReceivePacket(NDIS_HANDLE hBindingContext, PNDIS_PACKET pPacket) noexcept
{
    auto pThis = static_cast<PNETFLTINSTANCE>(hBindingContext);
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    bool fActive = false;
    if (!quilNetFltWinRefEdgesAndTrunk(pThis, 1, &fActive))
        return 0;

    INT cHolds = 0;
    bool fToHost = true;
    if (fActive)
    {
        NETFLTWINLOOPBACK const enmLoop = quilNetFltWinSentQueueMatchPacket(&pLink->sentQueue, pPacket);
        if (enmLoop == NETFLTWIN_LOOPBACK_SWITCH)
            fToHost = false; // the switch's own frame coming back
        else if (enmLoop == NETFLTWIN_LOOPBACK_NONE && quilNetFltWinPostToSwitch(pThis, pPacket, 0))
            fToHost = false;
    }

    if (fToHost)
    {
        NDIS_STATUS rc;
        PNDIS_PACKET pRx = nullptr;
        NdisAllocatePacket(&rc, &pRx, pLink->pools.hRxPacketPool);
        if (rc == NDIS_STATUS_SUCCESS)
        {
            pRx->Head = pPacket->Head;
            pRx->Tail = pPacket->Tail;
            *quilNetFltWinRxRsvd(pRx) = NETFLTWINRXRSVD{pPacket, nullptr};
            PVOID pvOrig = NDIS_PER_PACKET_INFO_FROM_PACKET(pPacket, OriginalPacketInfo);
            NDIS_PER_PACKET_INFO_FROM_PACKET(pRx, OriginalPacketInfo) = pvOrig ? pvOrig : pPacket;
            NDIS_SET_PACKET_HEADER_SIZE(pRx, NDIS_GET_PACKET_HEADER_SIZE(pPacket));
            pRx->Flags = pPacket->Flags;
            // Read before indicating: a host that does not keep the packet may return it
            // before the indication returns.
            NDIS_STATUS const rcCopied = NDIS_GET_PACKET_STATUS(pPacket);
            NDIS_SET_PACKET_STATUS(pRx, rcCopied);
            NdisMIndicateReceivePacket(pLink->miniportHandle, &pRx, 1);
            if (rcCopied == NDIS_STATUS_RESOURCES)
                netFltWinFreeSharing(pRx);
            else
                cHolds = 1; // the edge references now wait for ReturnPacket
        }
    }

    quilNetFltWinUnrefTrunk(pThis, 1, fActive);
    if (!cHolds)
        quilNetFltWinUnrefEdges(pThis);
    return cHolds;
}

void quilNetFltWinMpReturnPacket(NDIS_HANDLE hMiniportContext, PNDIS_PACKET pPacket) noexcept
{
    auto pThis = static_cast<PNETFLTINSTANCE>(hMiniportContext);
    NETFLTWINRXRSVD const Rsvd = *quilNetFltWinRxRsvd(pPacket);
    if (Rsvd.pParent)
    {
        netFltWinFreeSharing(pPacket);
        PNDIS_PACKET pParent = Rsvd.pParent;
        NdisReturnPackets(&pParent, 1);
    }
    else
        netFltWinFreeOwned(pPacket, Rsvd.pvMem);
    quilNetFltWinUnrefEdges(pThis);
}

void quilNetFltWinPtSendComplete(NDIS_HANDLE hBindingContext, PNDIS_PACKET pPacket, NDIS_STATUS rcStatus) noexcept
{
    auto pThis = static_cast<PNETFLTINSTANCE>(hBindingContext);
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    quilNetFltWinListRemove(&pLink->sentQueue, pPacket);
    NETFLTWINTXRSVD const Rsvd = *quilNetFltWinTxRsvd(pPacket);
    if (Rsvd.pParent)
    {
        memcpy(Rsvd.pParent->PerPacketInfo, pPacket->PerPacketInfo, sizeof(pPacket->PerPacketInfo));
        netFltWinFreeSharing(pPacket);
        NdisMSendComplete(pLink->miniportHandle, Rsvd.pParent, rcStatus);
    }
    else
        netFltWinFreeOwned(pPacket, Rsvd.pvMem);
    quilNetFltWinUnrefEdges(pThis);
}

int quilNetFltWinTransmitToWire(PNETFLTINSTANCE pThis, NETSGBUF *pSG) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    PNDIS_PACKET pPkt = quilNetFltWinPacketFromSG(&pLink->pools, pSG, nullptr, true, true);
    if (!pPkt)
        return VERR_NO_MEMORY;
    NdisSetPacketFlags(pPkt, quilNetFltWinLoopbackFlags());
    quilNetFltWinTxRsvd(pPkt)->bOrigin = NETFLTWIN_ORIGIN_SWITCH;
    quilNetFltWinListPushHead(&pLink->sentQueue, pPkt);
    NDIS_STATUS rc;
    NdisSend(&rc, pLink->binding, pPkt);
    if (rc == NDIS_STATUS_PENDING)
        return VINF_SUCCESS; // the edge reference waits for SendComplete
    quilNetFltWinListRemove(&pLink->sentQueue, pPkt);
    quilNetFltWinFreePacket(pPkt, true);
    quilNetFltWinUnrefEdges(pThis);
    return rc == NDIS_STATUS_SUCCESS ? VINF_SUCCESS : VERR_GENERAL_FAILURE;
}

int quilNetFltWinTransmit(PNETFLTINSTANCE pThis, NETSGBUF *pSG, uint32_t fDst) noexcept
{
    uint32_t const n = !!(fDst & NETTRUNK_DST_WIRE) + !!(fDst & NETTRUNK_DST_HOST);
    if (!n)
        return VINF_SUCCESS;
    if (!quilNetFltWinRefEdges(pThis, n))
        return VERR_GENERAL_FAILURE;
    int rc = VINF_SUCCESS;
    if (fDst & NETTRUNK_DST_WIRE)
        rc = quilNetFltWinTransmitToWire(pThis, pSG); // hands over or drops its reference
    if (fDst & NETTRUNK_DST_HOST)
    {
        NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
        PNDIS_PACKET pPkt = quilNetFltWinPacketFromSG(&pLink->pools, pSG, nullptr, false, true);
        if (pPkt)
        {
            NDIS_SET_PACKET_STATUS(pPkt, NDIS_STATUS_SUCCESS);
            NdisMIndicateReceivePacket(pLink->miniportHandle, &pPkt, 1); // the reference waits for ReturnPacket
        }
        else
        {
            quilNetFltWinUnrefEdges(pThis);
            rc = VERR_NO_MEMORY;
        }
    }
    return rc;
}

void quilNetFltWinWaitFramesDrained(PNETFLTINSTANCE pThis, bool fActivating) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    quilNetFltWinWaitDrained(fActivating ? &pLink->passthruFrames : &pLink->activeFrames);
}
