// The recording host protocol above a virtual miniport.
#include <ndis/host-sim.h>
#include <ndis/indicate.h>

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
};

NDIS_HANDLE CreateHostMiniport(W_RETURN_PACKET_HANDLER pfnReturn, NDIS_HANDLE hMiniportContext)
{
    auto *p = new HostProtocol;
    p->pfnReturn = pfnReturn;
    p->hCtx = hMiniportContext;
    return p;
}

void DestroyHostMiniport(NDIS_HANDLE hMiniport)
{
    delete static_cast<HostProtocol *>(hMiniport);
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

void NdisMSendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET /*Packet*/, NDIS_STATUS Status) noexcept
{
    auto *p = static_cast<ndissim::HostProtocol *>(MiniportAdapterHandle);
    std::lock_guard<std::mutex> lock(p->Lock);
    p->SendCompletions.push_back(Status);
}

} // extern "C"
