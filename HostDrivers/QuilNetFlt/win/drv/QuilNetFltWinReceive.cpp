// Frames the adapter indicates by lookahead: with the trunk active they are gathered into one
// block (at once when the whole frame is in the lookahead, else by a transfer from the adapter)
// and go to the switch, and to the host when the switch leaves them; otherwise, and when that
// fails, the host gets the legacy indication and fetches the rest itself.
//
// Linux notes:
// - The simulated adapters indicate by lookahead without a packet behind the indication, so the
//   path for a packet that NDIS has at hand for such an indication never runs here.
#include "QuilNetFltWinLink.h"

#include <ndis/binding.h>
#include <ndis/indicate.h>

#include <nt/ex.h>

#include <cstring>

namespace {

constexpr UINT g_cbNetFltWinEthHdr = 14;

bool netFltWinMediumIsEthernet(const NETFLTWINLINK *pLink) noexcept
{
    return pLink->medium == NdisMedium802_3 || pLink->medium == NdisMediumWan;
}

/** The current processor's receive-complete flag, or null past the table. */
uint8_t *netFltWinRxCompleteFlag(NETFLTWINLINK *pLink) noexcept
{
    ULONG const iCpu = KeGetCurrentProcessorNumber();
    return iCpu < pLink->cRxCompletePending ? &pLink->pafRxCompletePending[iCpu] : nullptr;
}

/** Indicates a receive descriptor the driver built; the host gives it back through ReturnPacket. */
void netFltWinIndicateOwn(NETFLTWINLINK *pLink, PNDIS_PACKET pPkt) noexcept
{
    NDIS_SET_PACKET_STATUS(pPkt, NDIS_STATUS_SUCCESS);
    NdisMIndicateReceivePacket(pLink->miniportHandle, &pPkt, 1);
}

/** The whole frame is in the lookahead (references held, trunk active). */
NDIS_STATUS netFltWinReceiveWhole(PNETFLTINSTANCE pThis, PVOID pvHeader, PVOID pvLookahead, UINT cbPacket) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    NETSGBUF *pSG = quilNetFltWinAllocSGInline(cbPacket + g_cbNetFltWinEthHdr);
    if (!pSG)
        return NDIS_STATUS_RESOURCES;
    auto *pb = static_cast<uint8_t *>(pSG->segments[0].pv);
    memcpy(pb, pvHeader, g_cbNetFltWinEthHdr);
    memcpy(pb + g_cbNetFltWinEthHdr, pvLookahead, cbPacket);

    NETFLTWINLOOPBACK const enmLoop = quilNetFltWinSentQueueMatchSG(&pLink->sentQueue, pSG);
    if (enmLoop == NETFLTWIN_LOOPBACK_SWITCH)
    {
        quilNetFltWinFreeSG(pSG);
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    if (enmLoop == NETFLTWIN_LOOPBACK_NONE && quilNetFltWinPostToSwitch(pThis, pSG, NETFLTWIN_POST_SG))
    {
        quilNetFltWinFreeSG(pSG);
        quilNetFltWinUnrefEdges(pThis);
        quilNetFltWinUnrefTrunk(pThis, 1, true);
        return NDIS_STATUS_SUCCESS;
    }
    PNDIS_PACKET pPkt = quilNetFltWinPacketFromSG(&pLink->pools, pSG, pSG, false, false);
    if (!pPkt)
    {
        quilNetFltWinFreeSG(pSG);
        return enmLoop == NETFLTWIN_LOOPBACK_HOST ? NDIS_STATUS_FAILURE : NDIS_STATUS_RESOURCES;
    }
    netFltWinIndicateOwn(pLink, pPkt); // the edge references wait for ReturnPacket
    quilNetFltWinUnrefTrunk(pThis, 1, true);
    return NDIS_STATUS_SUCCESS;
}

/** Part of the frame is in the lookahead: the adapter transfers the rest. */
NDIS_STATUS netFltWinReceiveByTransfer(PNETFLTINSTANCE pThis, NDIS_HANDLE hMacReceiveContext, PVOID pvHeader,
                                       UINT cbPacket) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    NDIS_STATUS rc;
    PNDIS_PACKET pPkt = nullptr;
    NdisAllocatePacket(&rc, &pPkt, pLink->pools.hRxPacketPool);
    if (rc != NDIS_STATUS_SUCCESS)
        return rc;
    memset(NDIS_OOB_DATA_FROM_PACKET(pPkt), 0, sizeof(NDIS_PACKET_OOB_DATA));
    NDIS_SET_PACKET_HEADER_SIZE(pPkt, g_cbNetFltWinEthHdr);
    pPkt->Flags = 0;
    PVOID pvMem = nullptr;
    UINT const cbBlock = cbPacket + g_cbNetFltWinEthHdr;
    if (NdisAllocateMemoryWithTag(&pvMem, cbBlock, NETFLTWIN_MEM_TAG) != NDIS_STATUS_SUCCESS)
    {
        NdisFreePacket(pPkt);
        return NDIS_STATUS_RESOURCES;
    }
    PNDIS_BUFFER pData = nullptr, pWhole = nullptr;
    NdisAllocateBuffer(&rc, &pData, pLink->pools.hRxBufferPool, static_cast<uint8_t *>(pvMem) + g_cbNetFltWinEthHdr,
                       cbPacket);
    if (rc == NDIS_STATUS_SUCCESS)
    {
        NdisAllocateBuffer(&rc, &pWhole, pLink->pools.hRxBufferPool, pvMem, cbBlock);
        if (rc != NDIS_STATUS_SUCCESS)
            NdisFreeBuffer(pData);
    }
    if (rc != NDIS_STATUS_SUCCESS)
    {
        NdisFreeMemory(pvMem, cbBlock, 0);
        NdisFreePacket(pPkt);
        return NDIS_STATUS_FAILURE;
    }
    NdisChainBufferAtBack(pPkt, pData);
    memcpy(pvMem, pvHeader, g_cbNetFltWinEthHdr);
    quilNetFltWinXferRsvd(pPkt)->pWhole = pWhole;
    quilNetFltWinListPushTail(&pLink->transferList, pPkt);

    UINT cbDone = 0;
    NdisTransferData(&rc, pLink->binding, hMacReceiveContext, 0, cbPacket, pPkt, &cbDone);
    if (rc == NDIS_STATUS_PENDING)
        return rc;
    // The completion gives back the references whatever the outcome; reporting a failure here
    // would make the caller give them back a second time.
    quilNetFltWinTransferDone(pThis, pPkt, rc);
    return NDIS_STATUS_SUCCESS;
}

/** The lookahead path (trunk active, references held). Success and pending keep them. */
NDIS_STATUS netFltWinReceiveLookahead(PNETFLTINSTANCE pThis, NDIS_HANDLE hMacReceiveContext, PVOID pvHeader,
                                      UINT cbHeader, PVOID pvLookahead, UINT cbLookahead, UINT cbPacket) noexcept
{
    if (cbHeader != g_cbNetFltWinEthHdr)
        return NDIS_STATUS_NOT_ACCEPTED;
    if (cbLookahead == cbPacket)
        return netFltWinReceiveWhole(pThis, pvHeader, pvLookahead, cbPacket);
    return netFltWinReceiveByTransfer(pThis, hMacReceiveContext, pvHeader, cbPacket);
}

/** The packet behind an indication (references held): NDIS_STATUS_NOT_ACCEPTED for the switch's
 *  own frame, success when it was delivered, failure when the lookahead paths must run. */
NDIS_STATUS netFltWinReceiveIndicatedPacket(PNETFLTINSTANCE pThis, PNDIS_PACKET pPacket, bool fActive) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    if (fActive)
    {
        NETFLTWINLOOPBACK const enmLoop = quilNetFltWinSentQueueMatchPacket(&pLink->sentQueue, pPacket);
        if (enmLoop == NETFLTWIN_LOOPBACK_SWITCH)
            return NDIS_STATUS_NOT_ACCEPTED;
        if (enmLoop == NETFLTWIN_LOOPBACK_NONE && quilNetFltWinPostToSwitch(pThis, pPacket, 0))
            return NDIS_STATUS_SUCCESS;
    }
    NDIS_STATUS rc;
    PNDIS_PACKET pRx = nullptr;
    NdisAllocatePacket(&rc, &pRx, pLink->pools.hRxPacketPool);
    if (rc != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_FAILURE;
    pRx->Head = pPacket->Head;
    pRx->Tail = pPacket->Tail;
    *quilNetFltWinRxRsvd(pRx) = NETFLTWINRXRSVD{nullptr, nullptr};
    NDIS_PER_PACKET_INFO_FROM_PACKET(pRx, OriginalPacketInfo) = pPacket;
    NDIS_SET_PACKET_HEADER_SIZE(pRx, NDIS_GET_PACKET_HEADER_SIZE(pPacket));
    pRx->Flags = pPacket->Flags;
    // The host copies what it wants before the call returns; the descriptor is ours again then.
    NDIS_SET_PACKET_STATUS(pRx, NDIS_STATUS_RESOURCES);
    NdisMIndicateReceivePacket(pLink->miniportHandle, &pRx, 1);
    pRx->Head = pRx->Tail = nullptr;
    NdisFreePacket(pRx);
    return NDIS_STATUS_SUCCESS;
}

} // namespace

bool quilNetFltWinRxCompleteInit(NETFLTWINLINK *pLink) noexcept
{
    uint32_t const cCpus = KeQueryActiveProcessorCount(nullptr);
    pLink->pafRxCompletePending = static_cast<uint8_t *>(ExAllocatePoolWithTag(NonPagedPool, cCpus, NETFLTWIN_MEM_TAG));
    if (!pLink->pafRxCompletePending)
        return false;
    memset(pLink->pafRxCompletePending, 0, cCpus);
    pLink->cRxCompletePending = cCpus;
    return true;
}

void quilNetFltWinRxCompleteTerm(NETFLTWINLINK *pLink) noexcept
{
    if (pLink->pafRxCompletePending)
        ExFreePoolWithTag(pLink->pafRxCompletePending, NETFLTWIN_MEM_TAG);
    pLink->pafRxCompletePending = nullptr;
    pLink->cRxCompletePending = 0;
}

bool quilNetFltWinTransferDone(PNETFLTINSTANCE pThis, PNDIS_PACKET pPkt, NDIS_STATUS rcStatus) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    if (!quilNetFltWinListRemove(&pLink->transferList, pPkt))
        return false;
    PNDIS_BUFFER pData = nullptr;
    NdisUnchainBufferAtBack(pPkt, &pData);
    NdisFreeBuffer(pData);
    NdisChainBufferAtBack(pPkt, quilNetFltWinXferRsvd(pPkt)->pWhole);

    NETFLTWINLOOPBACK const enmLoop =
        rcStatus == NDIS_STATUS_SUCCESS ? quilNetFltWinSentQueueMatchPacket(&pLink->sentQueue, pPkt)
                                        : NETFLTWIN_LOOPBACK_SWITCH;
    if (enmLoop == NETFLTWIN_LOOPBACK_SWITCH) // a failed transfer, or the switch's own frame
    {
        quilNetFltWinFreePacket(pPkt, true);
        quilNetFltWinUnrefTrunk(pThis, 1, true);
        quilNetFltWinUnrefEdges(pThis);
        return true;
    }
    *quilNetFltWinRxRsvd(pPkt) = NETFLTWINRXRSVD{nullptr, nullptr};
    if (enmLoop == NETFLTWIN_LOOPBACK_NONE)
    {
        pPkt->Flags = 0;
        if (quilNetFltWinPostToSwitch(pThis, pPkt, 0))
        {
            quilNetFltWinFreePacket(pPkt, true);
            quilNetFltWinUnrefEdges(pThis);
            quilNetFltWinUnrefTrunk(pThis, 1, true);
            return true;
        }
    }
    netFltWinIndicateOwn(pLink, pPkt);
    quilNetFltWinUnrefTrunk(pThis, 1, true);
    return true;
}

NDIS_STATUS quilNetFltWinPtReceive(NDIS_HANDLE hBindingContext, NDIS_HANDLE hMacReceiveContext, PVOID pvHeader,
                                   UINT cbHeader, PVOID pvLookahead, UINT cbLookahead, UINT cbPacket) noexcept
{
    auto pThis = static_cast<PNETFLTINSTANCE>(hBindingContext);
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    bool fActive = false;
    if (!quilNetFltWinRefEdgesAndTrunk(pThis, 1, &fActive))
        return NDIS_STATUS_FAILURE;

    if (PNDIS_PACKET pPacket = NdisGetReceivedPacket(pLink->binding, hMacReceiveContext))
    {
        NDIS_STATUS const rc = netFltWinReceiveIndicatedPacket(pThis, pPacket, fActive);
        if (rc == NDIS_STATUS_SUCCESS || rc == NDIS_STATUS_NOT_ACCEPTED)
        {
            quilNetFltWinUnrefTrunk(pThis, 1, fActive);
            quilNetFltWinUnrefEdges(pThis);
            return rc;
        }
    }

    if (fActive)
    {
        NDIS_STATUS const rc = netFltWinReceiveLookahead(pThis, hMacReceiveContext, pvHeader, cbHeader, pvLookahead,
                                                         cbLookahead, cbPacket);
        if (rc == NDIS_STATUS_SUCCESS || rc == NDIS_STATUS_PENDING)
            return NDIS_STATUS_SUCCESS; // the path owns the references now
        if (rc == NDIS_STATUS_NOT_ACCEPTED)
        {
            quilNetFltWinUnrefTrunk(pThis, 1, fActive);
            quilNetFltWinUnrefEdges(pThis);
            return rc;
        }
    }

    if (uint8_t *pfPending = netFltWinRxCompleteFlag(pLink))
        *pfPending = 1;
    if (netFltWinMediumIsEthernet(pLink))
        NdisMEthIndicateReceive(pLink->miniportHandle, hMacReceiveContext, pvHeader, cbHeader, pvLookahead,
                                cbLookahead, cbPacket);
    quilNetFltWinUnrefTrunk(pThis, 1, fActive);
    quilNetFltWinUnrefEdges(pThis);
    return NDIS_STATUS_SUCCESS;
}

void quilNetFltWinPtReceiveComplete(NDIS_HANDLE hBindingContext) noexcept
{
    auto pThis = static_cast<PNETFLTINSTANCE>(hBindingContext);
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    bool fActive = false;
    if (!quilNetFltWinRefEdgesAndTrunk(pThis, 1, &fActive))
        return;
    uint8_t *pfPending = netFltWinRxCompleteFlag(pLink);
    if (pLink->miniportHandle && pfPending && *pfPending && netFltWinMediumIsEthernet(pLink))
        NdisMEthIndicateReceiveComplete(pLink->miniportHandle);
    if (pfPending)
        *pfPending = 0;
    quilNetFltWinUnrefTrunk(pThis, 1, fActive);
    quilNetFltWinUnrefEdges(pThis);
}

NDIS_STATUS quilNetFltWinMpTransferData(PNDIS_PACKET pPacket, PUINT pcbTransferred, NDIS_HANDLE hMiniportContext,
                                        NDIS_HANDLE hReceiveContext, UINT offByte, UINT cbToTransfer) noexcept
{
    auto pThis = static_cast<PNETFLTINSTANCE>(hMiniportContext);
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    if (__atomic_load_n(&pLink->protocolEdge.powerState, __ATOMIC_ACQUIRE) != NETFLTWIN_POWER_D0
        || __atomic_load_n(&pLink->miniportEdge.powerState, __ATOMIC_ACQUIRE) != NETFLTWIN_POWER_D0)
        return NDIS_STATUS_FAILURE;
    // A transfer that pends holds edge references until its completion drops them; taken before
    // the call so that a completion racing the return finds them.
    __atomic_add_fetch(&pLink->miniportEdge.refs, 1, __ATOMIC_ACQ_REL);
    __atomic_add_fetch(&pLink->protocolEdge.refs, 1, __ATOMIC_ACQ_REL);
    NDIS_STATUS rc;
    NdisTransferData(&rc, pLink->binding, hReceiveContext, offByte, cbToTransfer, pPacket, pcbTransferred);
    if (rc != NDIS_STATUS_PENDING)
        quilNetFltWinUnrefEdges(pThis);
    return rc;
}

void quilNetFltWinPtTransferDataComplete(NDIS_HANDLE hBindingContext, PNDIS_PACKET pPacket, NDIS_STATUS rcStatus,
                                         UINT cbTransferred) noexcept
{
    auto pThis = static_cast<PNETFLTINSTANCE>(hBindingContext);
    if (quilNetFltWinTransferDone(pThis, pPacket, rcStatus))
        return;
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    if (pLink->miniportHandle)
        NdisMTransferDataComplete(pLink->miniportHandle, pPacket, rcStatus, cbTransferred);
    quilNetFltWinUnrefEdges(pThis); // those its TransferData call took
}
