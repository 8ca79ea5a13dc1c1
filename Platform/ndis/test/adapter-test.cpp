// A scripted lower adapter seen by a small recording protocol: open and close, requests, sends,
// frames in the three receive forms with held packets and transfers, and status indications,
// each completing at once or when the test completes what pends.
#include <ndis/adapter-sim.h>
#include <ndis/binding.h>
#include <ndis/protocol.h>
#include <ndis/request.h>
#include <ndis/sim.h>

#include <nt/sim.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace ndis_adapter_test {

using ndissim::Bytes;

/** What the recording protocol saw. */
struct Seen
{
    // One line per handler call in order of arrival, the name followed by the status, as in "open
    // 0".
    std::vector<std::string> Events;
    std::vector<Bytes> Frames;             ///< whole frames, however they came
    NDIS_HANDLE hBinding = nullptr;
    // The packet last kept by SeenRxPacket; the test gives it back with NdisReturnPackets.
    PNDIS_PACKET pHeld = nullptr;
    bool fHold = false;
    // Counts data bytes only, without the header.
    UINT cbLookaheadSeen = 0;
    NDIS_HANDLE hPktPool = nullptr;
    NDIS_HANDLE hBufPool = nullptr;
};
// The handlers ignore their binding context and record here. SetUp replaces the whole object, so
// no test sees another's events.
Seen g_Seen;

// The completion handlers are called only for operations that returned NDIS_STATUS_PENDING; one
// that finishes at once leaves no event.
void SeenOpen(NDIS_HANDLE, NDIS_STATUS rc, NDIS_STATUS) { g_Seen.Events.push_back("open " + std::to_string(rc)); }
void SeenClose(NDIS_HANDLE, NDIS_STATUS rc) { g_Seen.Events.push_back("close " + std::to_string(rc)); }
void SeenSend(NDIS_HANDLE, PNDIS_PACKET, NDIS_STATUS rc) { g_Seen.Events.push_back("send " + std::to_string(rc)); }
void SeenRequest(NDIS_HANDLE, PNDIS_REQUEST, NDIS_STATUS rc) { g_Seen.Events.push_back("request " + std::to_string(rc)); }
void SeenStatus(NDIS_HANDLE, NDIS_STATUS rc, PVOID, UINT) { g_Seen.Events.push_back("status " + std::to_string(rc)); }
void SeenStatusComplete(NDIS_HANDLE) { g_Seen.Events.push_back("status-complete"); }
void SeenRxComplete(NDIS_HANDLE) { g_Seen.Events.push_back("rx-complete"); }
// Ends a transfer begun by SeenRx, called by the adapter if it pended and by SeenRx itself if not.
// The bytes go onto the last frame, which so far holds just the header, so no other frame may
// arrive in between.
void SeenTransfer(NDIS_HANDLE, PNDIS_PACKET pPkt, NDIS_STATUS rc, UINT cb)
{
    g_Seen.Events.push_back("transfer " + std::to_string(rc) + " " + std::to_string(cb));
    g_Seen.Frames.back().insert(g_Seen.Frames.back().end(), static_cast<uint8_t *>(pPkt->Head->VirtualAddress),
                                static_cast<uint8_t *>(pPkt->Head->VirtualAddress) + cb);
    // The buffer is reached through the packet, so it is freed first. The memory it describes is
    // static and is not freed.
    NdisFreeBuffer(pPkt->Head);
    NdisFreePacket(pPkt);
}

// The return value is the number of references the protocol keeps: 0 lets the adapter have the
// packet back at once, 1 means one NdisReturnPackets is owed.
INT SeenRxPacket(NDIS_HANDLE, PNDIS_PACKET pPkt)
{
    Bytes f;
    // The frame may be spread over several chained buffers, so the pieces are joined in chain
    // order.
    for (PNDIS_BUFFER p = pPkt->Head; p; p = p->Next)
        f.insert(f.end(), static_cast<uint8_t *>(p->VirtualAddress), static_cast<uint8_t *>(p->VirtualAddress) + p->Length);
    g_Seen.Frames.push_back(f);
    if (!g_Seen.fHold)
        return 0;
    g_Seen.pHeld = pPkt;
    return 1;
}

/** Keeps the lookahead; fetches the rest into a packet of its own when it is partial. */
NDIS_STATUS SeenRx(NDIS_HANDLE, NDIS_HANDLE hRxCtx, PVOID pvHdr, UINT cbHdr, PVOID pvLook, UINT cbLook, UINT cbPkt)
{
    Bytes f(static_cast<uint8_t *>(pvHdr), static_cast<uint8_t *>(pvHdr) + cbHdr);
    f.insert(f.end(), static_cast<uint8_t *>(pvLook), static_cast<uint8_t *>(pvLook) + cbLook);
    g_Seen.cbLookaheadSeen = cbLook;
    // cbPkt leaves out the header: a 1514-byte frame comes as 14 header bytes and 1500 of data.
    // Equal counts mean that the lookahead already holds all the data.
    if (cbLook == cbPkt)
    {
        g_Seen.Frames.push_back(f);
        return NDIS_STATUS_SUCCESS;
    }
    // Cuts the frame back to its header. The transfer fetches all the data from offset 0, so
    // keeping a 128-byte lookahead would put those bytes in twice.
    f.resize(cbHdr);
    g_Seen.Frames.push_back(f); // the transfer appends the data from offset 0
    // Static because a pending transfer fills it after this function has returned. There is one
    // such buffer, so only one transfer may be outstanding at a time.
    static uint8_t s_abRest[2048];
    NDIS_STATUS rc;
    PNDIS_PACKET pPkt = nullptr;
    NdisAllocatePacket(&rc, &pPkt, g_Seen.hPktPool);
    PNDIS_BUFFER pBuf = nullptr;
    NdisAllocateBuffer(&rc, &pBuf, g_Seen.hBufPool, s_abRest, cbPkt);
    NdisChainBufferAtBack(pPkt, pBuf);
    UINT cb = 0;
    NdisTransferData(&rc, g_Seen.hBinding, hRxCtx, 0, cbPkt, pPkt, &cb);
    // A transfer that finished at once brings no handler call, so the handler is run by hand.
    // Either way the data is appended and the packet freed exactly once.
    if (rc != NDIS_STATUS_PENDING)
        SeenTransfer(nullptr, pPkt, rc, cb);
    return NDIS_STATUS_SUCCESS;
}

// Gives each test a running kernel simulation, a registered protocol and one adapter. No binding
// is open yet: a test calls Open() and must Close() again.
class NdisAdapter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ntsim::Start();
        g_Seen = Seen();
        NDIS_STATUS rc;
        // Eight packets with no overflow, so a ninth outstanding one would fail. Each has 16
        // reserved bytes for the protocol.
        NdisAllocatePacketPoolEx(&rc, &g_Seen.hPktPool, 8, 0, 16);
        NdisAllocateBufferPool(&rc, &g_Seen.hBufPool, 8);
        // Zeroing also sets the minor version to 0, so that with the major version below the
        // record passes as 5.0.
        NDIS_PROTOCOL_CHARACTERISTICS Chars{};
        Chars.MajorNdisVersion = 5;
        static char16_t s_wszName[] = u"Recorder";
        // Lengths are in bytes: 8 characters make 16, and 18 with the terminator.
        Chars.Name = UNICODE_STRING{16, 18, s_wszName};
        Chars.OpenAdapterCompleteHandler = SeenOpen;
        Chars.CloseAdapterCompleteHandler = SeenClose;
        Chars.SendCompleteHandler = SeenSend;
        Chars.TransferDataCompleteHandler = SeenTransfer;
        Chars.RequestCompleteHandler = SeenRequest;
        Chars.ReceiveHandler = SeenRx;
        Chars.ReceiveCompleteHandler = SeenRxComplete;
        Chars.StatusHandler = SeenStatus;
        Chars.StatusCompleteHandler = SeenStatusComplete;
        Chars.ReceivePacketHandler = SeenRxPacket;
        NdisRegisterProtocol(&rc, &m_hProtocol, &Chars, sizeof(Chars));
        ASSERT_EQ(rc, NDIS_STATUS_SUCCESS);
        // The address given here is what the OID test reads back, and the name is the default that
        // Open() looks for.
        m_pAdapter = ndissim::CreateAdapter({u"\\Device\\Lower0", NdisMedium802_3, {2, 0, 0, 0, 0, 9}});
    }
    // Undoes SetUp from the top down: adapter, protocol, pools, then the two simulations.
    void TearDown() override
    {
        ndissim::DestroyAdapter(m_pAdapter);
        NDIS_STATUS rc;
        NdisDeregisterProtocol(&rc, m_hProtocol);
        NdisFreeBufferPool(g_Seen.hBufPool);
        NdisFreePacketPool(g_Seen.hPktPool);
        ndissim::Reset();
        ntsim::Stop();
        // Read after the stop, so that whatever the kernel simulation recorded up to then counts
        // against the test that has just run.
        for (const std::string &s : ntsim::TakeFailures())
            ADD_FAILURE() << "kernel check: " << s;
    }

    // The name is taken by value because the string needs a writable buffer. The lengths are in
    // bytes without a terminator: the default name's 14 characters give 28.
    NDIS_STATUS Open(std::u16string name = u"\\Device\\Lower0")
    {
        NDIS_MEDIUM aMedia[] = {NdisMedium802_3, NdisMediumWan};
        UNICODE_STRING Name{USHORT(name.size() * 2), USHORT(name.size() * 2), name.data()};
        NDIS_STATUS rc, rcErr;
        // 99 lies outside the two-entry list, so finding 0 afterwards proves that the call wrote
        // the index of the 802.3 entry. This is expected even when the open pends.
        UINT iMedium = 99;
        NdisOpenAdapter(&rc, &rcErr, &g_Seen.hBinding, &iMedium, aMedia, 2, m_hProtocol, this, &Name, 0, nullptr);
        if (rc == NDIS_STATUS_SUCCESS || rc == NDIS_STATUS_PENDING)
        {
            EXPECT_EQ(iMedium, 0u);
        }
        return rc;
    }
    NDIS_STATUS Close()
    {
        NDIS_STATUS rc;
        NdisCloseAdapter(&rc, g_Seen.hBinding);
        return rc;
    }

    NDIS_HANDLE m_hProtocol = nullptr;
    ndissim::Adapter *m_pAdapter = nullptr;
};

TEST_F(NdisAdapter, OpenAndCloseCompleteAtOnceOrLater)
{
    // No adapter has this name, so the open fails outright and there is nothing to close.
    EXPECT_EQ(Open(u"\\Device\\Nothing"), NDIS_STATUS_FAILURE);
    ASSERT_EQ(Open(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Close(), NDIS_STATUS_SUCCESS);
    // Neither the failed open nor the pair that finished at once may have called a completion
    // handler.
    EXPECT_TRUE(g_Seen.Events.empty());

    ndissim::Script(m_pAdapter).fOpenPends = true;
    ASSERT_EQ(Open(), NDIS_STATUS_PENDING);
    EXPECT_EQ(ndissim::PendingCount(m_pAdapter), 1u);
    ndissim::CompletePending(m_pAdapter);
    // The same script flag makes the close pend too, so it needs its own CompletePending before
    // the events are compared.
    EXPECT_EQ(Close(), NDIS_STATUS_PENDING);
    ndissim::CompletePending(m_pAdapter);
    EXPECT_EQ(g_Seen.Events, (std::vector<std::string>{"open 0", "close 0"}));
}

TEST_F(NdisAdapter, RequestsReadAndWriteTheOidTable)
{
    ASSERT_EQ(Open(), NDIS_STATUS_SUCCESS);
    uint8_t abMac[6] = {};
    NDIS_REQUEST Req{};
    Req.RequestType = NdisRequestQueryInformation;
    Req.DATA.QUERY_INFORMATION = {OID_802_3_CURRENT_ADDRESS, abMac, 6, 0, 0};
    NDIS_STATUS rc;
    NdisRequest(&rc, g_Seen.hBinding, &Req);
    EXPECT_EQ(rc, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Bytes(abMac, abMac + 6), (Bytes{2, 0, 0, 0, 0, 9}));
    EXPECT_EQ(Req.DATA.QUERY_INFORMATION.BytesWritten, 6u);

    // Four bytes cannot hold the six-byte address: the request fails and reports the size needed.
    Req.DATA.QUERY_INFORMATION = {OID_802_3_CURRENT_ADDRESS, abMac, 4, 0, 0};
    NdisRequest(&rc, g_Seen.hBinding, &Req);
    EXPECT_EQ(rc, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(Req.DATA.QUERY_INFORMATION.BytesNeeded, 6u);
    Req.DATA.QUERY_INFORMATION = {OID_TCP_TASK_OFFLOAD, abMac, 6, 0, 0};
    NdisRequest(&rc, g_Seen.hBinding, &Req);
    EXPECT_EQ(rc, NDIS_STATUS_NOT_SUPPORTED);

    // A set that pends completes through the handler and lands in the table.
    ndissim::Script(m_pAdapter).fRequestsPend = true;
    // The request pends, so uFilter and Req must both stay in place until CompletePending has run.
    ULONG uFilter = NDIS_PACKET_TYPE_PROMISCUOUS;
    Req.RequestType = NdisRequestSetInformation;
    Req.DATA.SET_INFORMATION = {OID_GEN_CURRENT_PACKET_FILTER, &uFilter, 4, 0, 0};
    NdisRequest(&rc, g_Seen.hBinding, &Req);
    EXPECT_EQ(rc, NDIS_STATUS_PENDING);
    // While the set pends the table still holds the old value, four zero bytes.
    EXPECT_EQ(ndissim::Oid(m_pAdapter, OID_GEN_CURRENT_PACKET_FILTER), Bytes(4, 0));
    ndissim::CompletePending(m_pAdapter);
    EXPECT_EQ(g_Seen.Events, (std::vector<std::string>{"request 0"}));
    // The table keeps the value as raw bytes, low byte first, so 0x20 comes before three zeros.
    EXPECT_EQ(ndissim::Oid(m_pAdapter, OID_GEN_CURRENT_PACKET_FILTER), (Bytes{0x20, 0, 0, 0}));
    // Only the set is recorded here; the three queries before it do not count.
    EXPECT_EQ(ndissim::TakeSets(m_pAdapter).size(), 1u);
    EXPECT_EQ(Close(), NDIS_STATUS_SUCCESS);
}

TEST_F(NdisAdapter, SendsAreRecordedWithTheirFlags)
{
    ASSERT_EQ(Open(), NDIS_STATUS_SUCCESS);
    uint8_t abFrame[60];
    for (unsigned i = 0; i < sizeof(abFrame); i++)
        abFrame[i] = uint8_t(i);
    NDIS_STATUS rc;
    PNDIS_PACKET pPkt = nullptr;
    NdisAllocatePacket(&rc, &pPkt, g_Seen.hPktPool);
    PNDIS_BUFFER apBuf[2];
    // Splits the 60 bytes into 14 and 46, so the comparison below also shows that the adapter
    // joins a chain in order.
    NdisAllocateBuffer(&rc, &apBuf[0], g_Seen.hBufPool, abFrame, 14);
    NdisAllocateBuffer(&rc, &apBuf[1], g_Seen.hBufPool, abFrame + 14, 46);
    NdisChainBufferAtBack(pPkt, apBuf[0]);
    NdisChainBufferAtBack(pPkt, apBuf[1]);
    NdisSetPacketFlags(pPkt, NDIS_FLAGS_DONT_LOOPBACK);

    NdisSend(&rc, g_Seen.hBinding, pPkt);
    EXPECT_EQ(rc, NDIS_STATUS_SUCCESS);
    ndissim::Script(m_pAdapter).fSendsPend = true;
    // The same packet can go out again because the first send finished at once and gave it back.
    NdisSend(&rc, g_Seen.hBinding, pPkt);
    EXPECT_EQ(rc, NDIS_STATUS_PENDING);
    EXPECT_TRUE(g_Seen.Events.empty());
    ndissim::CompletePending(m_pAdapter);
    EXPECT_EQ(g_Seen.Events, (std::vector<std::string>{"send 0"}));
    std::vector<ndissim::SentFrame> sent = ndissim::TakeSent(m_pAdapter);
    // Both sends are recorded, the immediate one and the one that pended.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].Frame, Bytes(abFrame, abFrame + 60));
    EXPECT_EQ(sent[1].fFlags, NDIS_FLAGS_DONT_LOOPBACK);

    // SeenSend frees nothing, so the test still owns the packet and its buffers. They may go only
    // now that no send is pending.
    NdisFreeBuffer(apBuf[0]);
    NdisFreeBuffer(apBuf[1]);
    NdisFreePacket(pPkt);
    EXPECT_EQ(Close(), NDIS_STATUS_SUCCESS);
}

TEST_F(NdisAdapter, FramesComeUpInEachForm)
{
    ASSERT_EQ(Open(), NDIS_STATUS_SUCCESS);
    Bytes frame(1514);
    // The pattern repeats only every 256 bytes, so a lost or shifted piece shows up in the
    // comparison. Index 100, for example, gives 700, stored as 188.
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = uint8_t(i * 7);

    // ReceivePacket, kept by the protocol until it returns it.
    g_Seen.fHold = true;
    // In this form the result is the count SeenRxPacket returned, not a status: 1 while holding, 0
    // below.
    EXPECT_EQ(ndissim::Inject(m_pAdapter, frame), 1);
    EXPECT_EQ(ndissim::HeldCount(m_pAdapter), 1u);
    NdisReturnPackets(&g_Seen.pHeld, 1);
    EXPECT_EQ(ndissim::HeldCount(m_pAdapter), 0u);
    g_Seen.fHold = false;
    EXPECT_EQ(ndissim::Inject(m_pAdapter, frame), 0);
    EXPECT_EQ(ndissim::HeldCount(m_pAdapter), 0u);

    // The whole frame in the lookahead.
    EXPECT_EQ(ndissim::Inject(m_pAdapter, frame, ndissim::RxForm::WholeLookahead), NDIS_STATUS_SUCCESS);
    // 1514 bytes less the 14 of the header.
    EXPECT_EQ(g_Seen.cbLookaheadSeen, 1500u);

    // A partial lookahead and a transfer, at once and later.
    EXPECT_EQ(ndissim::Inject(m_pAdapter, frame, ndissim::RxForm::PartialLookahead, 128), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(g_Seen.cbLookaheadSeen, 128u);
    ndissim::Script(m_pAdapter).fTransfersPend = true;
    ndissim::Inject(m_pAdapter, frame, ndissim::RxForm::PartialLookahead, 64);
    ndissim::CompletePending(m_pAdapter);

    // Two as packets, one whole in the lookahead and two by transfer, one at once and one later.
    // Each must equal the injected frame, whichever way it came.
    ASSERT_EQ(g_Seen.Frames.size(), 5u);
    for (const Bytes &f : g_Seen.Frames)
        EXPECT_EQ(f, frame);
    EXPECT_EQ(std::count(g_Seen.Events.begin(), g_Seen.Events.end(), "rx-complete"), 5);
    // The last transfer pended, so its completion comes after that frame's "rx-complete".
    EXPECT_EQ(g_Seen.Events.back(), "transfer 0 1500");

    // Zero shows that SeenTransfer freed the packet of both transfers.
    EXPECT_EQ(NdisPacketPoolUsage(g_Seen.hPktPool), 0u);
    EXPECT_EQ(Close(), NDIS_STATUS_SUCCESS);
}

TEST_F(NdisAdapter, StatusesReachOpenBindingsOnly)
{
    // No binding is open yet, so this status must reach nobody, although the protocol is
    // registered.
    ndissim::IndicateStatus(m_pAdapter, NDIS_STATUS_MEDIA_DISCONNECT);
    EXPECT_TRUE(g_Seen.Events.empty());
    ASSERT_EQ(Open(), NDIS_STATUS_SUCCESS);
    ndissim::IndicateStatus(m_pAdapter, NDIS_STATUS_MEDIA_CONNECT);
    // One indication makes two handler calls in this order: the status itself, then its
    // completion.
    EXPECT_EQ(g_Seen.Events, (std::vector<std::string>{"status " + std::to_string(NDIS_STATUS_MEDIA_CONNECT), "status-complete"}));
    EXPECT_EQ(Close(), NDIS_STATUS_SUCCESS);
}

} // namespace ndis_adapter_test
