// Scripted lower adapters and what protocols do with them: open and close, requests against an
// OID table, sends recorded as frames, frames and statuses indicated upward, transfers of the
// rest of a lookahead indication, and packets held until returned. Work that the script makes
// pend is queued and completed, in order, when the test asks.
#include "ndis-state.h"

#include <ndis/adapter-sim.h>
#include <ndis/bind-sim.h>
#include <ndis/binding.h>
#include <ndis/request.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

using namespace ndissim::detail;

namespace ndissim {

// One open binding; its address is the binding handle the protocol holds. The handlers are copied
// in at open time, so calling them needs neither the registration record nor its lock.
struct AdapterOpen
{
    Adapter *pAdapter;
    NDIS_PROTOCOL_CHARACTERISTICS Chars;
    NDIS_HANDLE hCtx;
    NDIS_HANDLE hProtocol;
};

/** The context of one lookahead indication. */
struct AdapterRxContext
{
    // Borrowed from the caller of Inject, so a context is usable only while that call's receive
    // handlers run.
    const Bytes *pFrame;
    PNDIS_PACKET pPacket;                  ///< the packet behind the indication, or null
};

// The state of one simulated adapter. Opens, Oids, Sets, Pending, Sent and Held change under Lock,
// which is released before protocol code runs; Script is read without it.
class Adapter
{
public:
    AdapterConfig Cfg;
    AdapterScript Script;
    // Not recursive. Handlers and completions call back into functions that take it, so holding it
    // across such a call would deadlock.
    std::mutex Lock;
    /** Held through one indication: an adapter indicates its frames one after another, as its
     *  receive interrupt's deferred call does on one processor, so that one frame's receive and
     *  receive-complete never interleave with another's (protocols keep per-processor state
     *  between the two). Recursive: a handler may make the adapter indicate again. */
    std::recursive_mutex RxLock;
    std::map<NDIS_OID, Bytes> Oids;
    // Every set request in order of arrival, whereas Oids keeps just the latest value of each
    // identifier.
    std::vector<std::pair<NDIS_OID, Bytes>> Sets;
    // Held by pointer so that a binding handle stays valid when the vector grows.
    std::vector<std::unique_ptr<AdapterOpen>> Opens;
    std::deque<std::function<void()>> Pending;
    std::vector<SentFrame> Sent;
    // A packet is freed when its count reaches 0 and its entry is erased at the same moment, so
    // the size of the map is the number of packets still out.
    std::map<PNDIS_PACKET, UINT> Held;     ///< indicated packets and their holds
    const void *pvLastIndicated = nullptr;
    NDIS_HANDLE hPktPool = nullptr;
    NDIS_HANDLE hBufPool = nullptr;
};

namespace {

std::mutex g_NdisAdaptersLock;
std::vector<std::unique_ptr<Adapter>> g_NdisAdapters;

/** Every open binding of the adapter, for indications (a snapshot: handlers run unlocked). */
std::vector<AdapterOpen> ndisSimOpens(Adapter *pAdapter)
{
    // The records are copied by value, so a handler may close its own or another binding during
    // the walk without pulling a record from under the loop. The set is fixed here: a binding
    // opened meanwhile has no part in the current indication.
    std::lock_guard<std::mutex> lock(pAdapter->Lock);
    std::vector<AdapterOpen> v;
    for (const auto &p : pAdapter->Opens)
        v.push_back(*p);
    return v;
}

/** Runs fn now, or queues it when the script makes this kind of work pend. */
NDIS_STATUS ndisSimRunOrPend(Adapter *pAdapter, bool fPends, std::function<NDIS_STATUS()> fnNow,
                             std::function<void(NDIS_STATUS)> fnComplete)
{
    // Without pending, the caller gets the status directly and fnComplete is not called. fnNow
    // must run with Lock free, because the request and send workers take it themselves.
    if (!fPends)
        return fnNow();
    std::lock_guard<std::mutex> lock(pAdapter->Lock);
    // The work itself is deferred along with its completion, so whatever the closures point to
    // must live until CompletePending runs them.
    pAdapter->Pending.push_back([fnNow, fnComplete] { fnComplete(fnNow()); });
    return NDIS_STATUS_PENDING;
}

// Flattens the buffer chain into one run of bytes, in chain order; a packet without buffers gives
// an empty frame.
Bytes ndisSimJoin(PNDIS_PACKET pPkt)
{
    Bytes f;
    for (PNDIS_BUFFER p = pPkt->Head; p; p = p->Next)
    {
        auto *pb = static_cast<const uint8_t *>(p->VirtualAddress);
        f.insert(f.end(), pb, pb + p->Length);
    }
    return f;
}

NDIS_STATUS ndisSimDoRequest(Adapter *pAdapter, PNDIS_REQUEST pReq)
{
    std::lock_guard<std::mutex> lock(pAdapter->Lock);
    if (pReq->RequestType == NdisRequestQueryInformation)
    {
        auto &q = pReq->DATA.QUERY_INFORMATION;
        auto it = pAdapter->Oids.find(q.Oid);
        // Both counts are cleared first, so that the early returns below do not leave values from
        // an earlier use of the record.
        q.BytesWritten = 0;
        q.BytesNeeded = 0;
        if (it == pAdapter->Oids.end())
            return NDIS_STATUS_NOT_SUPPORTED;
        // Nothing is copied in part: a short buffer gets only the size it would need.
        if (q.InformationBufferLength < it->second.size())
        {
            q.BytesNeeded = UINT(it->second.size());
            return NDIS_STATUS_INVALID_LENGTH;
        }
        std::memcpy(q.InformationBuffer, it->second.data(), it->second.size());
        q.BytesWritten = UINT(it->second.size());
        return NDIS_STATUS_SUCCESS;
    }
    auto &s = pReq->DATA.SET_INFORMATION;
    auto *pb = static_cast<const uint8_t *>(s.InformationBuffer);
    Bytes v(pb, pb + s.InformationBufferLength);
    // The history takes its copy before v is moved into the table on the next line. A set is
    // accepted for any identifier, even one the table lacked, and later queries answer with it.
    pAdapter->Sets.emplace_back(s.Oid, v);
    pAdapter->Oids[s.Oid] = std::move(v);
    s.BytesRead = s.InformationBufferLength;
    s.BytesNeeded = 0;
    return NDIS_STATUS_SUCCESS;
}

// Undoes what Inject built for a packet: one data block from new[], one buffer descriptor and the
// packet. Only the head buffer is released, so a protocol must hand the packet back with its chain
// as it received it.
void ndisSimFreeRxPacket(Adapter *pAdapter, PNDIS_PACKET pPkt)
{
    PNDIS_BUFFER pBuf = pPkt->Head;
    delete[] static_cast<uint8_t *>(pBuf->VirtualAddress);
    NdisFreeBuffer(pBuf);
    NdisFreePacket(pPkt);
    (void)pAdapter;
}

} // namespace

Adapter *CreateAdapter(const AdapterConfig &cfg)
{
    auto p = std::make_unique<Adapter>();
    p->Cfg = cfg;
    // The starting table. An identifier that is not here answers NDIS_STATUS_NOT_SUPPORTED until
    // SetOid or a protocol's set request adds it.
    p->Oids[OID_GEN_CURRENT_PACKET_FILTER] = Bytes(4, 0);
    p->Oids[OID_802_3_CURRENT_ADDRESS] = Bytes(cfg.Mac.begin(), cfg.Mac.end());
    p->Oids[OID_GEN_MAC_OPTIONS] = Bytes(4, 0);
    p->Oids[OID_PNP_CAPABILITIES] = Bytes(16, 2);
    NDIS_STATUS rc;
    // With 256 descriptors and no overflow, packets that protocols keep count against the limit,
    // and Inject gives up once none is left.
    NdisAllocatePacketPoolEx(&rc, &p->hPktPool, 256, 0, 16);
    NdisAllocateBufferPool(&rc, &p->hBufPool, 256);
    std::lock_guard<std::mutex> lock(g_NdisAdaptersLock);
    g_NdisAdapters.push_back(std::move(p));
    return g_NdisAdapters.back().get();
}

void DestroyAdapter(Adapter *pAdapter)
{
    // Packets still held by protocols go first, since their descriptors belong to the pools freed
    // next. The list entry goes last because the lines before it still read the adapter.
    for (auto &[pPkt, cHolds] : pAdapter->Held)
        ndisSimFreeRxPacket(pAdapter, pPkt);
    NdisFreeBufferPool(pAdapter->hBufPool);
    NdisFreePacketPool(pAdapter->hPktPool);
    std::lock_guard<std::mutex> lock(g_NdisAdaptersLock);
    EraseRec(g_NdisAdapters, pAdapter);
}

// Gives the context the protocol passed when it opened this adapter: the first match if it has
// several bindings here, null if it has none.
NDIS_HANDLE BindingContext(Adapter *pAdapter, NDIS_HANDLE hProtocol)
{
    std::lock_guard<std::mutex> lock(pAdapter->Lock);
    for (const auto &p : pAdapter->Opens)
        if (p->hProtocol == hProtocol)
            return p->hCtx;
    return nullptr;
}

AdapterScript &Script(Adapter *pAdapter)
{
    // A live reference, so a change applies to the next operation that reads it. Queued sends are
    // affected too, as they read rcSend only when they run.
    return pAdapter->Script;
}

void SetOid(Adapter *pAdapter, NDIS_OID uOid, Bytes value)
{
    std::lock_guard<std::mutex> lock(pAdapter->Lock);
    // An empty value removes the identifier, and queries for it then answer
    // NDIS_STATUS_NOT_SUPPORTED.
    if (value.empty())
        pAdapter->Oids.erase(uOid);
    else
        pAdapter->Oids[uOid] = std::move(value);
}

Bytes Oid(Adapter *pAdapter, NDIS_OID uOid)
{
    std::lock_guard<std::mutex> lock(pAdapter->Lock);
    auto it = pAdapter->Oids.find(uOid);
    // Empty when the identifier is absent, and also when a protocol set it with a zero length.
    return it == pAdapter->Oids.end() ? Bytes() : it->second;
}

std::vector<std::pair<NDIS_OID, Bytes>> TakeSets(Adapter *pAdapter)
{
    std::lock_guard<std::mutex> lock(pAdapter->Lock);
    // Hands over the list and leaves an empty one, so each call reports only what arrived since
    // the last.
    return std::exchange(pAdapter->Sets, {});
}

void CompletePending(Adapter *pAdapter)
{
    // The queue is looked at afresh after each item, so work that a completion handler makes pend
    // is run in this same call, after what was already waiting.
    for (;;)
    {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(pAdapter->Lock);
            if (pAdapter->Pending.empty())
                return;
            fn = std::move(pAdapter->Pending.front());
            pAdapter->Pending.pop_front();
        }
        // Called with Lock released: the item may take it, and its completion handler may send or
        // request again.
        fn();
    }
}

size_t PendingCount(Adapter *pAdapter)
{
    std::lock_guard<std::mutex> lock(pAdapter->Lock);
    return pAdapter->Pending.size();
}

std::vector<SentFrame> TakeSent(Adapter *pAdapter)
{
    std::lock_guard<std::mutex> lock(pAdapter->Lock);
    return std::exchange(pAdapter->Sent, {});
}

void IndicateStatus(Adapter *pAdapter, NDIS_STATUS rcStatus, const void *pvBuf, UINT cbBuf)
{
    // Each binding gets its status and status-complete as a pair before the next binding hears
    // anything.
    for (const AdapterOpen &o : ndisSimOpens(pAdapter))
    {
        if (o.Chars.StatusHandler)
            o.Chars.StatusHandler(o.hCtx, rcStatus, const_cast<void *>(pvBuf), cbBuf);
        if (o.Chars.StatusCompleteHandler)
            o.Chars.StatusCompleteHandler(o.hCtx);
    }
}

// Indicates one frame to every open binding, as a packet or as a header with lookahead, then tells
// each that receiving is complete. The result is the first answer that is not negative, or 0 when
// there is none.
int Inject(Adapter *pAdapter, const Bytes &frame, RxForm enmForm, UINT cbLookahead)
{
    std::lock_guard<std::recursive_mutex> rx(pAdapter->RxLock);
    int iFirst = -1;
    std::vector<AdapterOpen> const aOpens = ndisSimOpens(pAdapter);
    if (enmForm == RxForm::Packet)
    {
        NDIS_STATUS rc;
        PNDIS_PACKET pPkt = nullptr;
        NdisAllocatePacket(&rc, &pPkt, pAdapter->hPktPool);
        // With no descriptor left the frame is dropped: no binding sees it, and no
        // receive-complete follows.
        if (rc != NDIS_STATUS_SUCCESS)
            return 0;
        // The packet may be kept after this call returns, so it gets its own copy of the bytes;
        // ndisSimFreeRxPacket deletes the block.
        auto *pb = new uint8_t[frame.size()];
        std::memcpy(pb, frame.data(), frame.size());
        PNDIS_BUFFER pBuf = nullptr;
        NdisAllocateBuffer(&rc, &pBuf, pAdapter->hBufPool, pb, UINT(frame.size()));
        NdisChainBufferAtBack(pPkt, pBuf);
        NDIS_SET_PACKET_HEADER_SIZE(pPkt, 14);
        // Any status but NDIS_STATUS_RESOURCES lets protocols keep the packet.
        NDIS_SET_PACKET_STATUS(pPkt, NDIS_STATUS_SUCCESS);
        // While indicating, the count carries a bias so that a protocol returning the packet
        // before its handler has answered cannot free it; what is left once every handler has
        // answered is the holds the protocols kept.
        constexpr UINT kBias = 0x10000;
        UINT cHolds = 0;
        {
            std::lock_guard<std::mutex> lock(pAdapter->Lock);
            pAdapter->Held[pPkt] = kBias;
            pAdapter->pvLastIndicated = pb;
        }
        for (const AdapterOpen &o : aOpens)
        {
            INT const c = o.Chars.ReceivePacketHandler ? o.Chars.ReceivePacketHandler(o.hCtx, pPkt) : 0;
            if (iFirst < 0)
                iFirst = c;
            cHolds += UINT(c > 0);
        }
        {
            std::lock_guard<std::mutex> lock(pAdapter->Lock);
            // Takes the bias off and leaves the kept holds plus one for the indication. With one
            // keeper, 0x10000 - (0x10000 - 1 - 1) is 2, and the return below makes it 1. If that
            // keeper had already returned the packet inside its handler, 0xFFFF - 0xFFFE is 1, and
            // the return below frees it.
            pAdapter->Held[pPkt] -= kBias - cHolds - 1;
        }
        NdisReturnPackets(&pPkt, 1); // drops the indication's own hold
    }
    else
    {
        // When the script asks for it, a packet describing the frame stands behind the indication.
        NDIS_STATUS rcPkt = NDIS_STATUS_FAILURE;
        PNDIS_PACKET pPkt = nullptr;
        PNDIS_BUFFER pBuf = nullptr;
        if (pAdapter->Script.fPacketBehindLookahead)
        {
            NdisAllocatePacket(&rcPkt, &pPkt, pAdapter->hPktPool);
            if (rcPkt == NDIS_STATUS_SUCCESS)
            {
                // This buffer points straight at the caller's frame, so the cleanup below frees
                // only the descriptors and not the data. The packet is not entered in Held either,
                // so returning it through NdisReturnPackets has no effect.
                NdisAllocateBuffer(&rcPkt, &pBuf, pAdapter->hBufPool, const_cast<uint8_t *>(frame.data()),
                                   UINT(frame.size()));
                NdisChainBufferAtBack(pPkt, pBuf);
                NDIS_SET_PACKET_HEADER_SIZE(pPkt, 14);
            }
        }
        // Lives on this stack frame; handlers pass its address back to NdisTransferData and
        // NdisGetReceivedPacket while they run.
        AdapterRxContext Ctx{&frame, pPkt};
        UINT const cbData = UINT(frame.size() - 14);
        // A 60-byte frame has 46 bytes after the header. A lookahead of 20 shows 20 of them and
        // one of 100 shows all 46, while the packet size passed is 46 in both cases.
        UINT const cbLook = enmForm == RxForm::WholeLookahead ? cbData : std::min(cbLookahead, cbData);
        for (const AdapterOpen &o : aOpens)
        {
            NDIS_STATUS const rc = o.Chars.ReceiveHandler(o.hCtx, &Ctx, const_cast<uint8_t *>(frame.data()), 14,
                                                          const_cast<uint8_t *>(frame.data()) + 14, cbLook, cbData);
            if (iFirst < 0)
                iFirst = rc;
        }
        if (pPkt)
        {
            if (pBuf)
                NdisFreeBuffer(pBuf);
            NdisFreePacket(pPkt);
        }
    }
    for (const AdapterOpen &o : aOpens)
        if (o.Chars.ReceiveCompleteHandler)
            o.Chars.ReceiveCompleteHandler(o.hCtx);
    return iFirst < 0 ? 0 : iFirst;
}

const void *LastIndicatedData(Adapter *pAdapter)
{
    std::lock_guard<std::mutex> lock(pAdapter->Lock);
    // Set only by the packet form of Inject. Use it to compare addresses: the block is freed once
    // the last hold is gone.
    return pAdapter->pvLastIndicated;
}

size_t HeldCount(Adapter *pAdapter)
{
    std::lock_guard<std::mutex> lock(pAdapter->Lock);
    return pAdapter->Held.size();
}

} // namespace ndissim

using ndissim::Adapter;
using ndissim::AdapterOpen;

extern "C" {

void NdisOpenAdapter(PNDIS_STATUS Status, PNDIS_STATUS OpenErrorStatus, PNDIS_HANDLE NdisBindingHandle,
                     PUINT SelectedMediumIndex, PNDIS_MEDIUM MediumArray, UINT MediumArraySize,
                     NDIS_HANDLE NdisProtocolHandle, NDIS_HANDLE ProtocolBindingContext, PNDIS_STRING AdapterName,
                     UINT /*OpenOptions*/, PVOID /*AddressingInformation*/) noexcept
{
    *NdisBindingHandle = nullptr;
    *OpenErrorStatus = 0;
    NDIS_PROTOCOL_CHARACTERISTICS Chars;
    {
        // The handlers are copied out in this scope so that the registration lock is released
        // before the adapter list is locked.
        State &s = Ndis();
        std::lock_guard<std::mutex> lock(s.Lock);
        ProtocolRec *pProto = FindRec(s.Protocols, NdisProtocolHandle);
        if (!pProto)
        {
            *Status = NDIS_STATUS_FAILURE;
            return;
        }
        Chars = pProto->Chars;
    }
    Adapter *pAdapter = nullptr;
    {
        std::lock_guard<std::mutex> lock(ndissim::g_NdisAdaptersLock);
        // The walk does not stop at a match, so if two adapters share a name the one created last
        // is opened.
        for (const auto &p : ndissim::g_NdisAdapters)
            if (p->Cfg.Name == ToU16(*AdapterName))
                pAdapter = p.get();
    }
    if (!pAdapter)
    {
        *Status = NDIS_STATUS_FAILURE;
        return;
    }
    UINT i = 0;
    while (i < MediumArraySize && MediumArray[i] != pAdapter->Cfg.Medium)
        i++;
    // No offered medium fits, which includes an empty array; the selected index is then left
    // unwritten.
    if (i == MediumArraySize)
    {
        *Status = NDIS_STATUS_UNSUPPORTED_MEDIA;
        return;
    }
    *SelectedMediumIndex = i;
    auto pOpen = std::make_unique<AdapterOpen>(AdapterOpen{pAdapter, Chars, ProtocolBindingContext, NdisProtocolHandle});
    AdapterOpen *pRec = pOpen.get();
    NDIS_STATUS const rcOpen = pAdapter->Script.rcOpen;
    // A successful open is listed and its handle given out even if its completion pends, so the
    // adapter can indicate to it before the completion handler has run. On a scripted failure the
    // handle stays null and the record is dropped on return.
    if (rcOpen == NDIS_STATUS_SUCCESS)
    {
        std::lock_guard<std::mutex> lock(pAdapter->Lock);
        pAdapter->Opens.push_back(std::move(pOpen));
        *NdisBindingHandle = pRec;
    }
    *Status = ndissim::ndisSimRunOrPend(
        pAdapter, pAdapter->Script.fOpenPends, [rcOpen] { return rcOpen; },
        [Chars, ProtocolBindingContext](NDIS_STATUS rc) {
            Chars.OpenAdapterCompleteHandler(ProtocolBindingContext, rc, 0);
        });
}

void NdisCloseAdapter(PNDIS_STATUS Status, NDIS_HANDLE NdisBindingHandle) noexcept
{
    auto *pOpen = static_cast<AdapterOpen *>(NdisBindingHandle);
    Adapter *pAdapter = pOpen->pAdapter;
    // Copied before the record is erased below, because the completion may run long after it is
    // gone. The binding handle is dead when this function returns, even if the close pends.
    NDIS_PROTOCOL_CHARACTERISTICS const Chars = pOpen->Chars;
    NDIS_HANDLE const hCtx = pOpen->hCtx;
    {
        std::lock_guard<std::mutex> lock(pAdapter->Lock);
        EraseRec(pAdapter->Opens, pOpen);
    }
    *Status = ndissim::ndisSimRunOrPend(
        pAdapter, pAdapter->Script.fOpenPends, [] { return NDIS_STATUS_SUCCESS; },
        [Chars, hCtx](NDIS_STATUS rc) { Chars.CloseAdapterCompleteHandler(hCtx, rc); });
}

// When requests pend, the table is read or changed only once CompletePending runs, so the answer
// reflects the values at that time and not at the call.
void NdisRequest(PNDIS_STATUS Status, NDIS_HANDLE NdisBindingHandle, PNDIS_REQUEST pReq) noexcept
{
    auto *pOpen = static_cast<AdapterOpen *>(NdisBindingHandle);
    Adapter *pAdapter = pOpen->pAdapter;
    NDIS_PROTOCOL_CHARACTERISTICS const Chars = pOpen->Chars;
    NDIS_HANDLE const hCtx = pOpen->hCtx;
    *Status = ndissim::ndisSimRunOrPend(
        pAdapter, pAdapter->Script.fRequestsPend, [pAdapter, pReq] { return ndissim::ndisSimDoRequest(pAdapter, pReq); },
        [Chars, hCtx, pReq](NDIS_STATUS rc) { Chars.RequestCompleteHandler(hCtx, pReq, rc); });
}

void NdisSend(PNDIS_STATUS Status, NDIS_HANDLE NdisBindingHandle, PNDIS_PACKET Packet) noexcept
{
    auto *pOpen = static_cast<AdapterOpen *>(NdisBindingHandle);
    Adapter *pAdapter = pOpen->pAdapter;
    NDIS_PROTOCOL_CHARACTERISTICS const Chars = pOpen->Chars;
    NDIS_HANDLE const hCtx = pOpen->hCtx;
    // Bytes and flags are captured at the call, so a send that pends still records the frame as it
    // was handed over, whatever happens to the packet's buffers later.
    ndissim::SentFrame Sent{ndissim::ndisSimJoin(Packet), NdisGetPacketFlags(Packet)};
    *Status = ndissim::ndisSimRunOrPend(
        pAdapter, pAdapter->Script.fSendsPend,
        [pAdapter, Sent] {
            NDIS_STATUS const rc = pAdapter->Script.rcSend;
            // Only a send that succeeds is recorded; a scripted failure leaves no frame in
            // TakeSent.
            if (rc == NDIS_STATUS_SUCCESS)
            {
                std::lock_guard<std::mutex> lock(pAdapter->Lock);
                pAdapter->Sent.push_back(Sent);
            }
            return rc;
        },
        [Chars, hCtx, Packet](NDIS_STATUS rc) { Chars.SendCompleteHandler(hCtx, Packet, rc); });
}

void NdisTransferData(PNDIS_STATUS Status, NDIS_HANDLE NdisBindingHandle, NDIS_HANDLE MacReceiveContext,
                      UINT ByteOffset, UINT BytesToTransfer, PNDIS_PACKET Packet, PUINT BytesTransferred) noexcept
{
    auto *pOpen = static_cast<AdapterOpen *>(NdisBindingHandle);
    Adapter *pAdapter = pOpen->pAdapter;
    NDIS_PROTOCOL_CHARACTERISTICS const Chars = pOpen->Chars;
    NDIS_HANDLE const hCtx = pOpen->hCtx;
    // The data is copied now, while the indication's frame exists; only the completion pends.
    const ndissim::Bytes &frame = *static_cast<ndissim::AdapterRxContext *>(MacReceiveContext)->pFrame;
    // ByteOffset counts from the end of the 14-byte header, the same origin as the lookahead.
    size_t const offSrc = 14 + size_t(ByteOffset);
    NDIS_STATUS const rcTransfer = pAdapter->Script.rcTransfer;
    // Limits the request to what the frame still has. For a 60-byte frame, offset 20 and 100 bytes
    // asked, the source starts at 34 and 26 bytes remain. A scripted failure or an offset past the
    // end gives 0, and the loop below copies nothing.
    UINT cbLeft = rcTransfer != NDIS_STATUS_SUCCESS ? 0 : offSrc < frame.size() ? UINT(std::min<size_t>(BytesToTransfer, frame.size() - offSrc)) : 0;
    UINT const cbDone = cbLeft;
    const uint8_t *pbSrc = frame.data() + offSrc;
    for (PNDIS_BUFFER p = Packet->Head; p && cbLeft; p = p->Next)
    {
        UINT const cb = std::min(cbLeft, p->Length);
        std::memcpy(p->VirtualAddress, pbSrc, cb);
        pbSrc += cb;
        cbLeft -= cb;
    }
    *BytesTransferred = cbDone;
    *Status = ndissim::ndisSimRunOrPend(
        pAdapter, pAdapter->Script.fTransfersPend, [rcTransfer] { return rcTransfer; },
        [Chars, hCtx, Packet, cbDone](NDIS_STATUS rc) { Chars.TransferDataCompleteHandler(hCtx, Packet, rc, cbDone); });
}

PNDIS_PACKET NdisGetReceivedPacket(NDIS_HANDLE /*NdisBindingHandle*/, NDIS_HANDLE MacContext) noexcept
{
    return MacContext ? static_cast<ndissim::AdapterRxContext *>(MacContext)->pPacket : nullptr;
}

void NdisReturnPackets(PNDIS_PACKET *PacketArray, UINT NumberOfPackets) noexcept
{
    for (UINT i = 0; i < NumberOfPackets; i++)
    {
        PNDIS_PACKET pPkt = PacketArray[i];
        Adapter *pOwner = nullptr;
        {
            std::lock_guard<std::mutex> lock(ndissim::g_NdisAdaptersLock);
            // The pool a packet came from identifies its adapter, so the caller needs no binding
            // handle. A packet from another pool is skipped.
            for (const auto &p : ndissim::g_NdisAdapters)
                if (p->hPktPool == pPkt->Pool)
                    pOwner = p.get();
        }
        if (!pOwner)
            continue;
        bool fFree = false;
        {
            std::lock_guard<std::mutex> lock(pOwner->Lock);
            auto it = pOwner->Held.find(pPkt);
            // The count falls by one per return. A packet without an entry is left alone, and the
            // entry goes with the last hold.
            if (it != pOwner->Held.end() && --it->second == 0)
            {
                pOwner->Held.erase(it);
                fFree = true;
            }
        }
        // Freed after Lock is released; with the entry already erased, no other return can find
        // the packet.
        if (fFree)
            ndissim::ndisSimFreeRxPacket(pOwner, pPkt);
    }
}

} // extern "C"
