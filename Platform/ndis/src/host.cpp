// The recording host protocol above a virtual miniport.
#include <ndis/host-sim.h>
#include <ndis/indicate.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace ndissim {

class HostProtocol
{
public:
    W_RETURN_PACKET_HANDLER pfnReturn;
    NDIS_HANDLE hCtx;
    std::mutex Lock;
    bool fHold = false;
    std::vector<std::vector<uint8_t>> Frames;
    std::vector<PNDIS_PACKET> Held;
    std::vector<NDIS_STATUS> SendCompletions;
    W_SEND_PACKETS_HANDLER pfnSend = nullptr;
    W_TRANSFER_DATA_HANDLER pfnTransfer = nullptr;
    bool fFetch = false;
    uint32_t cReceiveCompletes = 0;
    size_t cSendsOutstanding = 0;
    NDIS_HANDLE hPktPool = nullptr;
    NDIS_HANDLE hBufPool = nullptr;
    W_QUERY_INFORMATION_HANDLER pfnQuery = nullptr;
    W_SET_INFORMATION_HANDLER pfnSet = nullptr;
    HostRequest Req;
    std::vector<NDIS_STATUS> Statuses;
    uint32_t cStatusCompletes = 0;
    ULONG fAttributes = ~0u;
};

namespace {

/** Frees a host packet with its buffers and the frame copy they describe. */
void ndisSimFreeHostPacket(PNDIS_PACKET pPkt)
{
    if (pPkt->Head)
        delete[] static_cast<uint8_t *>(pPkt->Head->VirtualAddress);
    for (PNDIS_BUFFER pBuf = nullptr;;)
    {
        NdisUnchainBufferAtBack(pPkt, &pBuf);
        if (!pBuf)
            break;
        NdisFreeBuffer(pBuf);
    }
    NdisFreePacket(pPkt);
}

/** A host packet with one buffer of cb bytes, freed by ndisSimFreeHostPacket. */
PNDIS_PACKET ndisSimAllocHostPacket(HostProtocol *p, UINT cb)
{
    NDIS_STATUS rc;
    PNDIS_PACKET pPkt = nullptr;
    NdisAllocatePacket(&rc, &pPkt, p->hPktPool);
    PNDIS_BUFFER pBuf = nullptr;
    NdisAllocateBuffer(&rc, &pBuf, p->hBufPool, new uint8_t[cb ? cb : 1], cb);
    NdisChainBufferAtBack(pPkt, pBuf);
    return pPkt;
}

} // namespace

NDIS_STATUS HostTransfer(NDIS_HANDLE hMiniport, NDIS_HANDLE hReceiveContext, UINT cbOffset, UINT cbToTransfer)
{
    auto *p = static_cast<HostProtocol *>(hMiniport);
    if (!p->pfnTransfer)
        return NDIS_STATUS_NOT_SUPPORTED;
    PNDIS_PACKET pPkt = ndisSimAllocHostPacket(p, cbToTransfer);
    UINT cb = 0;
    NDIS_STATUS const rc = p->pfnTransfer(pPkt, &cb, p->hCtx, hReceiveContext, cbOffset, cbToTransfer);
    // A pending transfer is the miniport's until it completes it.
    if (rc != NDIS_STATUS_PENDING)
        ndisSimFreeHostPacket(pPkt);
    return rc;
}

NDIS_HANDLE CreateHostMiniport(W_RETURN_PACKET_HANDLER pfnReturn, NDIS_HANDLE hMiniportContext)
{
    auto *p = new HostProtocol;
    p->pfnReturn = pfnReturn;
    p->hCtx = hMiniportContext;
    NDIS_STATUS rc;
    NdisAllocatePacketPoolEx(&rc, &p->hPktPool, 256, 0, 16);
    NdisAllocateBufferPool(&rc, &p->hBufPool, 512);
    return p;
}

void DestroyHostMiniport(NDIS_HANDLE hMiniport)
{
    auto *p = static_cast<HostProtocol *>(hMiniport);
    NdisFreeBufferPool(p->hBufPool);
    NdisFreePacketPool(p->hPktPool);
    delete p;
}

void SetHostMiniportHandlers(NDIS_HANDLE hMiniport, W_SEND_PACKETS_HANDLER pfnSend, W_TRANSFER_DATA_HANDLER pfnTransfer)
{
    auto *p = static_cast<HostProtocol *>(hMiniport);
    p->pfnSend = pfnSend;
    p->pfnTransfer = pfnTransfer;
}

void HostSend(NDIS_HANDLE hMiniport, const std::vector<std::vector<uint8_t>> &frames)
{
    auto *p = static_cast<HostProtocol *>(hMiniport);
    std::vector<PNDIS_PACKET> apPkts;
    for (const auto &f : frames)
    {
        NDIS_STATUS rc;
        PNDIS_PACKET pPkt = nullptr;
        NdisAllocatePacket(&rc, &pPkt, p->hPktPool);
        auto *pb = new uint8_t[f.size()];
        std::memcpy(pb, f.data(), f.size());
        UINT const cbHdr = UINT(std::min<size_t>(14, f.size()));
        PNDIS_BUFFER pBuf = nullptr;
        NdisAllocateBuffer(&rc, &pBuf, p->hBufPool, pb, cbHdr);
        NdisChainBufferAtBack(pPkt, pBuf);
        if (f.size() > cbHdr)
        {
            NdisAllocateBuffer(&rc, &pBuf, p->hBufPool, pb + cbHdr, UINT(f.size() - cbHdr));
            NdisChainBufferAtBack(pPkt, pBuf);
        }
        apPkts.push_back(pPkt);
    }
    {
        std::lock_guard<std::mutex> lock(p->Lock);
        p->cSendsOutstanding += apPkts.size();
    }
    p->pfnSend(p->hCtx, apPkts.data(), UINT(apPkts.size()));
}

void SetHostRequestHandlers(NDIS_HANDLE hMiniport, W_QUERY_INFORMATION_HANDLER pfnQuery, W_SET_INFORMATION_HANDLER pfnSet)
{
    auto *p = static_cast<HostProtocol *>(hMiniport);
    p->pfnQuery = pfnQuery;
    p->pfnSet = pfnSet;
}

NDIS_STATUS HostQuery(NDIS_HANDLE hMiniport, NDIS_OID uOid, UINT cbBuf)
{
    auto *p = static_cast<HostProtocol *>(hMiniport);
    p->Req = HostRequest();
    p->Req.Buffer.assign(cbBuf, 0xcc);
    NDIS_STATUS const rc = p->pfnQuery(p->hCtx, uOid, p->Req.Buffer.data(), cbBuf, &p->Req.cbDone, &p->Req.cbNeeded);
    p->Req.rcCall = rc;
    return rc;
}

NDIS_STATUS HostSet(NDIS_HANDLE hMiniport, NDIS_OID uOid, const std::vector<uint8_t> &value)
{
    auto *p = static_cast<HostProtocol *>(hMiniport);
    p->Req = HostRequest();
    p->Req.Buffer = value;
    NDIS_STATUS const rc = p->pfnSet(p->hCtx, uOid, p->Req.Buffer.data(), UINT(value.size()), &p->Req.cbDone,
                                     &p->Req.cbNeeded);
    p->Req.rcCall = rc;
    return rc;
}

HostRequest LastHostRequest(NDIS_HANDLE hMiniport)
{
    auto *p = static_cast<HostProtocol *>(hMiniport);
    std::lock_guard<std::mutex> lock(p->Lock);
    return p->Req;
}

std::vector<NDIS_STATUS> TakeHostStatuses(NDIS_HANDLE hMiniport)
{
    auto *p = static_cast<HostProtocol *>(hMiniport);
    std::lock_guard<std::mutex> lock(p->Lock);
    return std::exchange(p->Statuses, {});
}

uint32_t HostStatusCompletes(NDIS_HANDLE hMiniport)
{
    auto *p = static_cast<HostProtocol *>(hMiniport);
    std::lock_guard<std::mutex> lock(p->Lock);
    return p->cStatusCompletes;
}

NDIS_HANDLE HostMiniportContext(NDIS_HANDLE hMiniport)
{
    return static_cast<HostProtocol *>(hMiniport)->hCtx;
}

ULONG HostMiniportAttributes(NDIS_HANDLE hMiniport)
{
    return static_cast<HostProtocol *>(hMiniport)->fAttributes;
}

void SetHostFetches(NDIS_HANDLE hMiniport, bool fFetch)
{
    static_cast<HostProtocol *>(hMiniport)->fFetch = fFetch;
}

uint32_t HostReceiveCompletes(NDIS_HANDLE hMiniport)
{
    auto *p = static_cast<HostProtocol *>(hMiniport);
    std::lock_guard<std::mutex> lock(p->Lock);
    return p->cReceiveCompletes;
}

size_t HostSendsOutstanding(NDIS_HANDLE hMiniport)
{
    auto *p = static_cast<HostProtocol *>(hMiniport);
    std::lock_guard<std::mutex> lock(p->Lock);
    return p->cSendsOutstanding;
}

void SetHostHolds(NDIS_HANDLE hMiniport, bool fHold)
{
    auto *p = static_cast<HostProtocol *>(hMiniport);
    std::lock_guard<std::mutex> lock(p->Lock);
    p->fHold = fHold;
}

std::vector<std::vector<uint8_t>> TakeHostFrames(NDIS_HANDLE hMiniport)
{
    auto *p = static_cast<HostProtocol *>(hMiniport);
    std::lock_guard<std::mutex> lock(p->Lock);
    return std::exchange(p->Frames, {});
}

void ReturnHeld(NDIS_HANDLE hMiniport)
{
    auto *p = static_cast<HostProtocol *>(hMiniport);
    std::vector<PNDIS_PACKET> v;
    {
        std::lock_guard<std::mutex> lock(p->Lock);
        v.swap(p->Held);
    }
    for (PNDIS_PACKET pPkt : v)
        p->pfnReturn(p->hCtx, pPkt);
}

std::vector<NDIS_STATUS> TakeHostSendCompletions(NDIS_HANDLE hMiniport)
{
    auto *p = static_cast<HostProtocol *>(hMiniport);
    std::lock_guard<std::mutex> lock(p->Lock);
    return std::exchange(p->SendCompletions, {});
}

} // namespace ndissim

extern "C" {

void NdisMIndicateReceivePacket(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET *PacketArray,
                                UINT NumberOfPackets) noexcept
{
    auto *p = static_cast<ndissim::HostProtocol *>(MiniportAdapterHandle);
    for (UINT i = 0; i < NumberOfPackets; i++)
    {
        PNDIS_PACKET pPkt = PacketArray[i];
        std::vector<uint8_t> f;
        for (PNDIS_BUFFER b = pPkt->Head; b; b = b->Next)
            f.insert(f.end(), static_cast<uint8_t *>(b->VirtualAddress), static_cast<uint8_t *>(b->VirtualAddress) + b->Length);
        bool fKeep;
        {
            std::lock_guard<std::mutex> lock(p->Lock);
            p->Frames.push_back(std::move(f));
            fKeep = p->fHold && NDIS_GET_PACKET_STATUS(pPkt) != NDIS_STATUS_RESOURCES;
            if (fKeep)
                p->Held.push_back(pPkt);
        }
        if (!fKeep && NDIS_GET_PACKET_STATUS(pPkt) != NDIS_STATUS_RESOURCES)
            p->pfnReturn(p->hCtx, pPkt);
    }
}

void NdisMSendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet, NDIS_STATUS Status) noexcept
{
    auto *p = static_cast<ndissim::HostProtocol *>(MiniportAdapterHandle);
    {
        std::lock_guard<std::mutex> lock(p->Lock);
        p->SendCompletions.push_back(Status);
        p->cSendsOutstanding--;
    }
    ndissim::ndisSimFreeHostPacket(Packet);
}

void NdisMEthIndicateReceive(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportReceiveContext,
                             PVOID HeaderBuffer, UINT HeaderBufferSize, PVOID LookaheadBuffer,
                             UINT LookaheadBufferSize, UINT PacketSize) noexcept
{
    auto *p = static_cast<ndissim::HostProtocol *>(MiniportAdapterHandle);
    std::vector<uint8_t> f(static_cast<uint8_t *>(HeaderBuffer), static_cast<uint8_t *>(HeaderBuffer) + HeaderBufferSize);
    if (LookaheadBufferSize < PacketSize && p->fFetch && p->pfnTransfer)
    {
        // Fetch the whole frame after the header into a packet of the host's own.
        PNDIS_PACKET pPkt = ndissim::ndisSimAllocHostPacket(p, PacketSize);
        UINT cb = 0;
        NDIS_STATUS const rc = p->pfnTransfer(pPkt, &cb, p->hCtx, MiniportReceiveContext, 0, PacketSize);
        {
            std::lock_guard<std::mutex> lock(p->Lock);
            p->Frames.push_back(f);
        }
        if (rc != NDIS_STATUS_PENDING)
            NdisMTransferDataComplete(MiniportAdapterHandle, pPkt, rc, cb);
        return;
    }
    f.insert(f.end(), static_cast<uint8_t *>(LookaheadBuffer), static_cast<uint8_t *>(LookaheadBuffer) + LookaheadBufferSize);
    std::lock_guard<std::mutex> lock(p->Lock);
    p->Frames.push_back(std::move(f));
}

NDIS_HANDLE NdisIMGetDeviceContext(NDIS_HANDLE MiniportAdapterHandle) noexcept
{
    return static_cast<ndissim::HostProtocol *>(MiniportAdapterHandle)->hCtx;
}

void NdisMSetAttributesEx(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportAdapterContext, UINT,
                          ULONG AttributeFlags, ULONG) noexcept
{
    auto *p = static_cast<ndissim::HostProtocol *>(MiniportAdapterHandle);
    p->fAttributes = AttributeFlags;
    if (!p->hCtx)
        p->hCtx = MiniportAdapterContext;  // a plain miniport's context comes only here
}

void NdisMQueryInformationComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status) noexcept
{
    auto *p = static_cast<ndissim::HostProtocol *>(MiniportAdapterHandle);
    std::lock_guard<std::mutex> lock(p->Lock);
    p->Req.fCompleted = true;
    p->Req.rcCompletion = Status;
}

void NdisMSetInformationComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status) noexcept
{
    NdisMQueryInformationComplete(MiniportAdapterHandle, Status);
}

void NdisMIndicateStatus(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus, PVOID, UINT) noexcept
{
    auto *p = static_cast<ndissim::HostProtocol *>(MiniportAdapterHandle);
    std::lock_guard<std::mutex> lock(p->Lock);
    p->Statuses.push_back(GeneralStatus);
}

void NdisMIndicateStatusComplete(NDIS_HANDLE MiniportAdapterHandle) noexcept
{
    auto *p = static_cast<ndissim::HostProtocol *>(MiniportAdapterHandle);
    std::lock_guard<std::mutex> lock(p->Lock);
    p->cStatusCompletes++;
}

void NdisMEthIndicateReceiveComplete(NDIS_HANDLE MiniportAdapterHandle) noexcept
{
    auto *p = static_cast<ndissim::HostProtocol *>(MiniportAdapterHandle);
    std::lock_guard<std::mutex> lock(p->Lock);
    p->cReceiveCompletes++;
}

void NdisMTransferDataComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet, NDIS_STATUS Status,
                               UINT BytesTransferred) noexcept
{
    // The frame whose header was recorded at the indication gets the fetched rest appended
    // (the last one recorded: the host fetches one frame at a time).
    auto *p = static_cast<ndissim::HostProtocol *>(MiniportAdapterHandle);
    {
        std::lock_guard<std::mutex> lock(p->Lock);
        if (Status == NDIS_STATUS_SUCCESS && !p->Frames.empty())
        {
            auto *pb = static_cast<uint8_t *>(Packet->Head->VirtualAddress);
            p->Frames.back().insert(p->Frames.back().end(), pb, pb + BytesTransferred);
        }
    }
    ndissim::ndisSimFreeHostPacket(Packet);
}

} // extern "C"
