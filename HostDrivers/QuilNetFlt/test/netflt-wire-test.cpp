// The bridged filter's frame paths, requests and power over one instance of the trunk core, with
// real Ethernet frames: a scripted adapter below, a recording switch port beside and a recording
// host protocol above.
#include "netflt-wire-harness.h"

#include "r0-fixture.h"

#include <ndis/sim.h>

#include <rt/err.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace netflt_wire_test {

using namespace netflttest;

class NetFltWire : public R0Kernel
{
protected:
    void SetUp() override
    {
        R0Kernel::SetUp();
        g_cNetFltTestLeftovers = 0;
        InKernel([this] { ASSERT_TRUE(m_Rig.Start()); });
        m_pThis = m_Rig.pThis;
        m_pAdapter = m_Rig.pAdapter;
        m_hHost = m_Rig.hHost;
    }
    void TearDown() override
    {
        InKernel([this] { m_Rig.Stop(); });
        EXPECT_EQ(g_cNetFltTestLeftovers, 0u);
        ndissim::Reset();
        R0Kernel::TearDown();
    }

    void SetTrunk(uint32_t enmState) { __atomic_store_n(&m_pThis->enmTrunkState, enmState, __ATOMIC_RELEASE); }
    NETFLTWINLINK *Link() { return quilNetFltWinLink(m_pThis); }
    std::vector<std::pair<Frame, uint32_t>> TakeDelivered()
    {
        std::lock_guard<std::mutex> lock(m_Switch.Lock);
        m_Switch.FirstSegments.clear();
        return std::exchange(m_Switch.Delivered, {});
    }
    /** The switch's transmission of a frame, as the core passes it on. */
    int Transmit(const Frame &frame, uint32_t fDst)
    {
        int rc = VERR_INTERNAL_ERROR;
        InKernel([&] {
            NETSGBUF *pSG = quilNetFltWinAllocSGInline(uint32_t(frame.size()));
            memcpy(pSG->segments[0].pv, frame.data(), frame.size());
            rc = quilNetFltWinTransmit(m_pThis, pSG, fDst);
            quilNetFltWinFreeSG(pSG);
        });
        return rc;
    }
    int Inject(const Frame &frame, ndissim::RxForm enmForm = ndissim::RxForm::Packet, UINT cbLookahead = 0)
    {
        int c = -1;
        InKernel([&] { c = ndissim::Inject(m_pAdapter, frame, enmForm, cbLookahead); });
        return c;
    }
    void HostSend(const std::vector<Frame> &frames)
    {
        InKernel([&] { ndissim::HostSend(m_hHost, frames); });
    }
    /** Runs fn on a kernel thread while completing what the adapter lets pend. */
    void RunCompleting(const std::function<void()> &fn)
    {
        std::atomic<bool> fDone{false};
        std::thread t([&] {
            InKernel(fn);
            fDone = true;
        });
        while (!fDone)
        {
            if (ndissim::PendingCount(m_pAdapter))
                CompletePending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        t.join();
    }
    ULONG AdapterFilter()
    {
        ndissim::Bytes const v = ndissim::Oid(m_pAdapter, OID_GEN_CURRENT_PACKET_FILTER);
        ULONG u = 0;
        memcpy(&u, v.data(), std::min<size_t>(v.size(), 4));
        return u;
    }
    void SetAdapterFilter(ULONG u)
    {
        ndissim::SetOid(m_pAdapter, OID_GEN_CURRENT_PACKET_FILTER, ndissim::Bytes{uint8_t(u), uint8_t(u >> 8), 0, 0});
    }
    void CompletePending()
    {
        InKernel([this] { ndissim::CompletePending(m_pAdapter); });
    }
    void ExpectIdle()
    {
        EXPECT_EQ(Link()->miniportEdge.refs, 0);
        EXPECT_EQ(Link()->protocolEdge.refs, 0);
        EXPECT_EQ(Link()->activeFrames, 0u);
        EXPECT_EQ(Link()->passthruFrames, 0u);
        EXPECT_EQ(m_pThis->cBusy, 0u);
        EXPECT_EQ(quilNetFltWinListCount(&Link()->sentQueue), 0u);
        EXPECT_EQ(ndissim::HeldCount(m_pAdapter), 0u);
        EXPECT_EQ(quilNetFltWinListCount(&Link()->transferList), 0u);
        EXPECT_EQ(ndissim::HostSendsOutstanding(m_hHost), 0u);
    }

    WireRig m_Rig;
    RecordingSwitch &m_Switch = m_Rig.Switch;
    ndissim::Adapter *m_pAdapter = nullptr;
    NDIS_HANDLE m_hHost = nullptr;
    PNETFLTINSTANCE m_pThis = nullptr;
};

TEST_F(NetFltWire, WireFramesReachTheSwitchWithoutCopyingAndTheHostUnlessConsumed)
{
    Frame const udp = UdpFrame(200);
    for (bool fConsume : {false, true})
    {
        m_Switch.fConsume = fConsume;
        EXPECT_EQ(Inject(udp), fConsume ? 0 : 1) << fConsume;
        {
            std::lock_guard<std::mutex> lock(m_Switch.Lock);
            ASSERT_EQ(m_Switch.FirstSegments.size(), 1u);
            EXPECT_EQ(m_Switch.FirstSegments[0], ndissim::LastIndicatedData(m_pAdapter)); // not a copy
        }
        auto delivered = TakeDelivered();
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].first, udp);
        EXPECT_EQ(delivered[0].second, NETTRUNK_DST_WIRE);
        auto host = ndissim::TakeHostFrames(m_hHost);
        EXPECT_EQ(host, fConsume ? std::vector<Frame>{} : std::vector<Frame>{udp});
        ExpectIdle();
    }
}

TEST_F(NetFltWire, HostKeepsPacketsUntilItReturnsThem)
{
    ndissim::SetHostHolds(m_hHost, true);
    Frame const f = IcmpEcho(1);
    EXPECT_EQ(Inject(f), 1);
    EXPECT_EQ(ndissim::HeldCount(m_pAdapter), 1u);
    EXPECT_EQ(Link()->protocolEdge.refs, 1); // held for ReturnPacket
    EXPECT_EQ(Link()->activeFrames, 0u);     // the switch's part is over
    InKernel([this] { ndissim::ReturnHeld(m_hHost); });
    ExpectIdle();
}

TEST_F(NetFltWire, InactiveTrunkPassesFramesByTheSwitch)
{
    SetTrunk(NETTRUNKSTATE_INACTIVE);
    Frame const arp = ArpRequest();
    EXPECT_EQ(Inject(arp), 1);
    EXPECT_TRUE(TakeDelivered().empty());
    EXPECT_EQ(ndissim::TakeHostFrames(m_hHost), std::vector<Frame>{arp});
    ExpectIdle();
}

TEST_F(NetFltWire, SwitchFramesReachTheAdapterByteForByteWithLoopbackSuppressed)
{
    struct
    {
        ULONG fFlags;
        bool fPends;
    } const aCases[] = {{0x80, false}, {0x80, true}, {0x480, false}};
    for (const auto &c : aCases)
    {
        g_fNetFltTestLoopbackFlags = c.fFlags;
        ndissim::Script(m_pAdapter).fSendsPend = c.fPends;
        for (const Frame &f : {ArpRequest(), UdpFrame(1514 - 42, 3)})
        {
            EXPECT_EQ(Transmit(f, NETTRUNK_DST_WIRE), VINF_SUCCESS);
            EXPECT_EQ(quilNetFltWinListCount(&Link()->sentQueue), c.fPends ? 1u : 0u);
            InKernel([this] { ndissim::CompletePending(m_pAdapter); });
            auto sent = ndissim::TakeSent(m_pAdapter);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].Frame, f);
            EXPECT_EQ(sent[0].fFlags, c.fFlags);
            ExpectIdle();
        }
    }
    ndissim::Script(m_pAdapter).rcSend = NDIS_STATUS_FAILURE;
    EXPECT_EQ(Transmit(ArpRequest(), NETTRUNK_DST_WIRE), VERR_GENERAL_FAILURE);
    ExpectIdle();
}

TEST_F(NetFltWire, SwitchFramesLoopedBackReachNeitherSwitchNorHost)
{
    ndissim::Script(m_pAdapter).fSendsPend = true;
    Frame const udp = UdpFrame(100, 9);
    EXPECT_EQ(Transmit(udp, NETTRUNK_DST_WIRE), VINF_SUCCESS);
    EXPECT_EQ(Inject(udp), 0);                       // the adapter loops it back
    EXPECT_TRUE(TakeDelivered().empty());
    EXPECT_TRUE(ndissim::TakeHostFrames(m_hHost).empty());
    Frame other = udp;
    other[15] ^= 1;                                  // within the compared bytes: someone else's
    EXPECT_EQ(Inject(other), 1);
    EXPECT_EQ(TakeDelivered().size(), 1u);
    InKernel([this] { ndissim::CompletePending(m_pAdapter); });
    ExpectIdle();
}

TEST_F(NetFltWire, FramesForWireAndHostReachEachOnce)
{
    Frame const f = UdpFrame(60, 1);
    EXPECT_EQ(Transmit(f, NETTRUNK_DST_WIRE | NETTRUNK_DST_HOST), VINF_SUCCESS);
    EXPECT_EQ(ndissim::TakeSent(m_pAdapter).size(), 1u);
    EXPECT_EQ(ndissim::TakeHostFrames(m_hHost), std::vector<Frame>{f});
    EXPECT_TRUE(TakeDelivered().empty());
    EXPECT_EQ(Transmit(f, 0), VINF_SUCCESS);
    ExpectIdle();
}

TEST_F(NetFltWire, UnusableEdgesRefuseFrames)
{
    Link()->protocolEdge.powerState = 4; // D3
    EXPECT_EQ(Transmit(ArpRequest(), NETTRUNK_DST_WIRE), VERR_GENERAL_FAILURE);
    EXPECT_EQ(Inject(ArpRequest()), 0);
    EXPECT_TRUE(TakeDelivered().empty());
    EXPECT_TRUE(ndissim::TakeSent(m_pAdapter).empty());
    Link()->protocolEdge.powerState = NETFLTWIN_POWER_D0;
    ExpectIdle();
}

TEST_F(NetFltWire, LookaheadFramesReachTheSwitchAndTheHostUnlessConsumed)
{
    struct
    {
        const char *pszCase;
        Frame frame;
        ndissim::RxForm enmForm;
        UINT cbLookahead;
        bool fTransferPends;
    } const aCases[] = {
        {"whole lookahead, 60 bytes", ArpRequest(), ndissim::RxForm::WholeLookahead, 0, false},
        {"whole lookahead, 1514 bytes", UdpFrame(1514 - 42, 5), ndissim::RxForm::WholeLookahead, 0, false},
        {"partial, transfer at once", UdpFrame(1000, 6), ndissim::RxForm::PartialLookahead, 128, false},
        {"partial, transfer pends", IcmpEcho(7, 600), ndissim::RxForm::PartialLookahead, 64, true},
    };
    for (const auto &c : aCases)
        for (bool fConsume : {false, true})
        {
            m_Switch.fConsume = fConsume;
            ndissim::Script(m_pAdapter).fTransfersPend = c.fTransferPends;
            EXPECT_EQ(Inject(c.frame, c.enmForm, c.cbLookahead), NDIS_STATUS_SUCCESS) << c.pszCase;
            if (c.fTransferPends)
            {
                EXPECT_TRUE(TakeDelivered().empty()) << c.pszCase; // not before the transfer
                EXPECT_EQ(quilNetFltWinListCount(&Link()->transferList), 1u);
                CompletePending();
            }
            auto delivered = TakeDelivered();
            ASSERT_EQ(delivered.size(), 1u) << c.pszCase;
            EXPECT_EQ(delivered[0].first, c.frame) << c.pszCase;
            EXPECT_EQ(ndissim::TakeHostFrames(m_hHost), fConsume ? std::vector<Frame>{} : std::vector<Frame>{c.frame})
                << c.pszCase << " consumed " << fConsume;
            ExpectIdle();
        }
}

TEST_F(NetFltWire, IndicationsWithAPacketBehindThemUseThePacket)
{
    ndissim::Script(m_pAdapter).fPacketBehindLookahead = true;
    Frame const f = UdpFrame(700, 8);
    for (bool fConsume : {false, true})
    {
        m_Switch.fConsume = fConsume;
        EXPECT_EQ(Inject(f, ndissim::RxForm::PartialLookahead, 40), NDIS_STATUS_SUCCESS);
        auto delivered = TakeDelivered();
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].first, f);
        // The host gets the whole frame at once, without a transfer.
        EXPECT_EQ(ndissim::TakeHostFrames(m_hHost), fConsume ? std::vector<Frame>{} : std::vector<Frame>{f});
        ExpectIdle();
    }
    // The switch's own frame coming back is not accepted.
    ndissim::Script(m_pAdapter).fSendsPend = true;
    EXPECT_EQ(Transmit(f, NETTRUNK_DST_WIRE), VINF_SUCCESS);
    EXPECT_EQ(Inject(f, ndissim::RxForm::WholeLookahead), NDIS_STATUS_NOT_ACCEPTED);
    EXPECT_TRUE(TakeDelivered().empty());
    CompletePending();
    ExpectIdle();
}

TEST_F(NetFltWire, LookaheadHeaderOtherThanEthernetIsDroppedWithTheTrunkActive)
{
    Frame f = UdpFrame(100);
    NDIS_STATUS rc = 0;
    InKernel([&] {
        rc = quilNetFltWinPtReceive(m_pThis, nullptr, f.data(), 12, f.data() + 12, UINT(f.size() - 12),
                                    UINT(f.size() - 12));
    });
    EXPECT_EQ(rc, NDIS_STATUS_NOT_ACCEPTED);
    EXPECT_TRUE(TakeDelivered().empty());
    EXPECT_TRUE(ndissim::TakeHostFrames(m_hHost).empty());
    ExpectIdle();
}

TEST_F(NetFltWire, InactiveTrunkGivesTheHostLegacyIndicationsAndItsTransfersBalance)
{
    SetTrunk(NETTRUNKSTATE_INACTIVE);
    ndissim::SetHostFetches(m_hHost, true);
    Frame const whole = ArpRequest();
    Frame const partial = UdpFrame(900, 2);
    EXPECT_EQ(Inject(whole, ndissim::RxForm::WholeLookahead), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Inject(partial, ndissim::RxForm::PartialLookahead, 100), NDIS_STATUS_SUCCESS);
    // A host transfer that pends holds the edges until its completion.
    ndissim::Script(m_pAdapter).fTransfersPend = true;
    EXPECT_EQ(Inject(partial, ndissim::RxForm::PartialLookahead, 100), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Link()->protocolEdge.refs, 1);
    CompletePending();
    EXPECT_EQ(ndissim::TakeHostFrames(m_hHost), (std::vector<Frame>{whole, partial, partial}));
    EXPECT_EQ(ndissim::HostReceiveCompletes(m_hHost), 3u);
    EXPECT_TRUE(TakeDelivered().empty());
    ExpectIdle();
}

TEST_F(NetFltWire, HostFramesGoToTheSwitchFirstAndToTheWireWhenNotConsumed)
{
    Frame const a = UdpFrame(300, 1), b = IcmpEcho(2);
    HostSend({a, b});
    auto delivered = TakeDelivered();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0], std::make_pair(a, NETTRUNK_DST_HOST));
    EXPECT_EQ(delivered[1], std::make_pair(b, NETTRUNK_DST_HOST));
    auto sent = ndissim::TakeSent(m_pAdapter);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Frame, a);
    EXPECT_EQ(ndissim::TakeHostSendCompletions(m_hHost), (std::vector<NDIS_STATUS>{0, 0}));

    m_Switch.fConsume = true;
    HostSend({a});
    EXPECT_TRUE(ndissim::TakeSent(m_pAdapter).empty());
    EXPECT_EQ(ndissim::TakeHostSendCompletions(m_hHost), std::vector<NDIS_STATUS>{0});
    ExpectIdle();
}

TEST_F(NetFltWire, HostFramesLoopedBackReachTheHostButNotTheSwitch)
{
    ndissim::Script(m_pAdapter).fSendsPend = true;
    Frame const f = UdpFrame(120, 4);
    HostSend({f});
    EXPECT_EQ(TakeDelivered().size(), 1u);
    EXPECT_EQ(quilNetFltWinListCount(&Link()->sentQueue), 1u);
    for (auto enmForm : {ndissim::RxForm::Packet, ndissim::RxForm::WholeLookahead})
    {
        Inject(f, enmForm);
        EXPECT_TRUE(TakeDelivered().empty());
        EXPECT_EQ(ndissim::TakeHostFrames(m_hHost), std::vector<Frame>{f});
    }
    CompletePending();
    EXPECT_EQ(ndissim::TakeHostSendCompletions(m_hHost), std::vector<NDIS_STATUS>{0});
    ExpectIdle();
}

TEST_F(NetFltWire, InactiveTrunkKeepsHostFramesFromTheSwitchAndTheQueue)
{
    SetTrunk(NETTRUNKSTATE_INACTIVE);
    ndissim::Script(m_pAdapter).fSendsPend = true;
    HostSend({ArpRequest()});
    EXPECT_TRUE(TakeDelivered().empty());
    EXPECT_EQ(quilNetFltWinListCount(&Link()->sentQueue), 0u);
    CompletePending();
    EXPECT_EQ(ndissim::TakeSent(m_pAdapter).size(), 1u);
    // Refused edges complete every packet with a failure.
    Link()->miniportEdge.powerState = 4;
    HostSend({ArpRequest(), ArpRequest()});
    EXPECT_EQ(ndissim::TakeHostSendCompletions(m_hHost),
              (std::vector<NDIS_STATUS>{0, NDIS_STATUS_FAILURE, NDIS_STATUS_FAILURE}));
    Link()->miniportEdge.powerState = NETFLTWIN_POWER_D0;
    ExpectIdle();
}

TEST_F(NetFltWire, FailedTransfersDropTheFrameAndGiveBackTheirReferencesOnce)
{
    ndissim::Script(m_pAdapter).rcTransfer = NDIS_STATUS_FAILURE;
    for (bool fPends : {false, true})
    {
        ndissim::Script(m_pAdapter).fTransfersPend = fPends;
        EXPECT_EQ(Inject(UdpFrame(500), ndissim::RxForm::PartialLookahead, 50), NDIS_STATUS_SUCCESS);
        CompletePending();
        EXPECT_TRUE(TakeDelivered().empty());
        EXPECT_TRUE(ndissim::TakeHostFrames(m_hHost).empty());
        ExpectIdle(); // a second release would leave the counts below zero
    }
}

TEST_F(NetFltWire, ActivationMakesTheAdapterPromiscuousAndGivesTheHostFilterBack)
{
    for (bool fPends : {false, true})
    {
        ndissim::Script(m_pAdapter).fRequestsPend = fPends;
        SetAdapterFilter(NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_BROADCAST);
        Link()->requestFlags = 0;
        RunCompleting([this] { quilNetFltWinSetActive(m_pThis, true); });
        EXPECT_EQ(AdapterFilter(), 0x20u) << fPends;
        EXPECT_EQ(Link()->upperFilter, 0x9u);
        EXPECT_EQ(Link()->imposedFilter, 0x20u);
        RunCompleting([this] { quilNetFltWinSetActive(m_pThis, false); });
        EXPECT_EQ(AdapterFilter(), 0x9u) << fPends;
        EXPECT_EQ(Link()->imposedFilter, 0u);
        EXPECT_EQ(ndissim::TakeSets(m_pAdapter).size(), 2u);
        ExpectIdle();
    }
}

TEST_F(NetFltWire, NoPromiscuousLeavesTheAdapterFilterAlone)
{
    m_pThis->fNoPromiscuous = true;
    SetAdapterFilter(0x9);
    InKernel([this] {
        EXPECT_EQ(quilNetFltWinSetPromiscuous(m_pThis, true), NDIS_STATUS_NOT_SUPPORTED);
        quilNetFltWinSetActive(m_pThis, true);
    });
    EXPECT_EQ(AdapterFilter(), 0x9u);
    EXPECT_TRUE(ndissim::TakeSets(m_pAdapter).empty());
}

TEST_F(NetFltWire, ActivatingWaitsForPassingHostFrames)
{
    SetTrunk(NETTRUNKSTATE_INACTIVE);
    ndissim::Script(m_pAdapter).fSendsPend = true;
    HostSend({ArpRequest()});               // at the adapter, counted as passing
    Link()->passthruFrames = 1;              // and one more still between entry and the adapter
    std::atomic<bool> fDone{false};
    std::thread t([&] {
        InKernel([this] { quilNetFltWinSetActive(m_pThis, true); });
        fDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(fDone);
    EXPECT_EQ(AdapterFilter(), 0u);
    __atomic_store_n(&Link()->passthruFrames, 0u, __ATOMIC_RELEASE);
    t.join();
    EXPECT_EQ(AdapterFilter(), 0x20u);
    CompletePending();
    ExpectIdle();
}

TEST_F(NetFltWire, RequestAnswersAreFixedUpOnTheirWayUp)
{
    ndissim::SetOid(m_pAdapter, OID_GEN_MAC_OPTIONS, {0x0f, 0, 0, 0});
    struct
    {
        const char *pszCase;
        NDIS_OID uOid;
        UINT cbBuf;
        NDIS_STATUS rcCall;                // what the host's call answers at once
        NDIS_STATUS rcCompletion;          // and the completion, when it pends
        ndissim::Bytes Answer;
    } const aCases[] = {
        {"MAC options lose no-loopback", OID_GEN_MAC_OPTIONS, 4, NDIS_STATUS_PENDING, 0, {0x07, 0, 0, 0}},
        {"wake-up states cleared", OID_PNP_CAPABILITIES, 16, NDIS_STATUS_PENDING, 0,
         {2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"supported GUIDs", OID_GEN_SUPPORTED_GUIDS, 16, NDIS_STATUS_NOT_SUPPORTED, 0, ndissim::Bytes(16, 0xcc)},
        {"task offload", OID_TCP_TASK_OFFLOAD, 16, NDIS_STATUS_NOT_SUPPORTED, 0, ndissim::Bytes(16, 0xcc)},
        {"query power", OID_PNP_QUERY_POWER, 4, NDIS_STATUS_SUCCESS, 0, ndissim::Bytes(4, 0xcc)},
        {"the adapter's own answer", OID_802_3_CURRENT_ADDRESS, 6, NDIS_STATUS_PENDING, 0,
         ndissim::Bytes(kMacHost.begin(), kMacHost.end())},
        {"unknown to the adapter", 0x00010299, 4, NDIS_STATUS_PENDING, NDIS_STATUS_NOT_SUPPORTED, ndissim::Bytes(4, 0xcc)},
    };
    for (bool fPends : {false, true})
        for (const auto &c : aCases)
        {
            ndissim::Script(m_pAdapter).fRequestsPend = fPends;
            NDIS_STATUS rc = 0;
            InKernel([&] { rc = ndissim::HostQuery(m_hHost, c.uOid, c.cbBuf); });
            EXPECT_EQ(rc, c.rcCall) << c.pszCase;
            CompletePending();
            ndissim::HostRequest const r = ndissim::LastHostRequest(m_hHost);
            EXPECT_EQ(r.fCompleted, c.rcCall == NDIS_STATUS_PENDING) << c.pszCase;
            if (r.fCompleted)
            {
                EXPECT_EQ(r.rcCompletion, c.rcCompletion) << c.pszCase;
            }
            EXPECT_EQ(r.Buffer, c.Answer) << c.pszCase;
            ExpectIdle();
        }
    EXPECT_EQ(Link()->lowerMacOptions, 0x0fu);
}

TEST_F(NetFltWire, HostPacketFilterIsInterceptedWhileTheTrunkIsActive)
{
    ndissim::Bytes const k0x9 = {0x09, 0, 0, 0};
    // Inactive: the set reaches the adapter unchanged and is remembered.
    SetTrunk(NETTRUNKSTATE_INACTIVE);
    InKernel([&] { EXPECT_EQ(ndissim::HostSet(m_hHost, OID_GEN_CURRENT_PACKET_FILTER, {0x01, 0, 0, 0}), NDIS_STATUS_PENDING); });
    EXPECT_EQ(AdapterFilter(), 0x01u);
    EXPECT_EQ(Link()->upperFilter, 0x01u);
    ExpectIdle();

    // Active before the filter was switched: the set is replaced by promiscuous.
    SetTrunk(NETTRUNKSTATE_ACTIVE);
    InKernel([&] { ndissim::HostSet(m_hHost, OID_GEN_CURRENT_PACKET_FILTER, k0x9); });
    EXPECT_EQ(AdapterFilter(), 0x20u);
    EXPECT_EQ(Link()->upperFilter, 0x9u);
    EXPECT_EQ(Link()->imposedFilter, 0x20u);
    ndissim::TakeSets(m_pAdapter);
    ExpectIdle();

    // Promiscuous already: the set is absorbed, and a query answers the host's own filter.
    InKernel([&] {
        EXPECT_EQ(ndissim::HostSet(m_hHost, OID_GEN_CURRENT_PACKET_FILTER, {0x03, 0, 0, 0}), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(ndissim::HostQuery(m_hHost, OID_GEN_CURRENT_PACKET_FILTER, 4), NDIS_STATUS_SUCCESS);
    });
    EXPECT_EQ(ndissim::LastHostRequest(m_hHost).Buffer, (ndissim::Bytes{0x03, 0, 0, 0}));
    EXPECT_TRUE(ndissim::TakeSets(m_pAdapter).empty());
    EXPECT_EQ(AdapterFilter(), 0x20u);

    // Inactive again: the adapter gets the host's filter back.
    SetTrunk(NETTRUNKSTATE_INACTIVE);
    InKernel([this] { quilNetFltWinSetActive(m_pThis, false); });
    EXPECT_EQ(AdapterFilter(), 0x03u);
    ExpectIdle();
}

TEST_F(NetFltWire, RequestsWaitForTheAdapterToWakeAndFailWhenItSleeps)
{
    // The lower edge in D3, the miniport in D0: the query waits for D0.
    Link()->protocolEdge.powerState = 4;
    InKernel([&] { EXPECT_EQ(ndissim::HostQuery(m_hHost, OID_802_3_CURRENT_ADDRESS, 6), NDIS_STATUS_PENDING); });
    EXPECT_FALSE(ndissim::LastHostRequest(m_hHost).fCompleted);
    EXPECT_EQ(Link()->requestFlags & 0x3u, 0x3u);
    InKernel([this] { quilNetFltWinPtSetPower(m_pThis, 1); });
    ndissim::HostRequest r = ndissim::LastHostRequest(m_hHost);
    EXPECT_TRUE(r.fCompleted);
    EXPECT_EQ(r.rcCompletion, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.Buffer, ndissim::Bytes(kMacHost.begin(), kMacHost.end()));

    // Going to D3 with a deferred request fails it before waiting for the edges.
    Link()->protocolEdge.powerState = 3;
    InKernel([&] { ndissim::HostQuery(m_hHost, OID_802_3_CURRENT_ADDRESS, 6); });
    InKernel([this] { quilNetFltWinPtSetPower(m_pThis, 4); });
    r = ndissim::LastHostRequest(m_hHost);
    EXPECT_TRUE(r.fCompleted);
    EXPECT_EQ(r.rcCompletion, NDIS_STATUS_FAILURE);
    // Gone below D0 from D0, the edge is in standby: requests are refused at once.
    InKernel([this] {
        quilNetFltWinPtSetPower(m_pThis, 1);
        quilNetFltWinPtSetPower(m_pThis, 4);
    });
    EXPECT_EQ(Link()->requestFlags & 0x8u, 0x8u);
    InKernel([&] { EXPECT_EQ(ndissim::HostQuery(m_hHost, OID_802_3_CURRENT_ADDRESS, 6), NDIS_STATUS_FAILURE); });
    InKernel([this] { quilNetFltWinPtSetPower(m_pThis, 1); });
    EXPECT_EQ(Link()->requestFlags & 0xbu, 0u);
    ExpectIdle();
}

TEST_F(NetFltWire, MiniportPowerStatesAndTheMediaStatusOfStandby)
{
    auto SetPower = [this](std::vector<uint8_t> value) {
        NDIS_STATUS rc = 0;
        InKernel([&] { rc = ndissim::HostSet(m_hHost, OID_PNP_SET_POWER, value); });
        return rc;
    };
    EXPECT_EQ(SetPower({1, 0}), NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(ndissim::LastHostRequest(m_hHost).cbNeeded, 4u);
    EXPECT_EQ(SetPower({3, 0, 0, 0}), NDIS_STATUS_SUCCESS); // D2
    EXPECT_EQ(ndissim::LastHostRequest(m_hHost).cbDone, 4u);
    EXPECT_EQ(SetPower({4, 0, 0, 0}), NDIS_STATUS_FAILURE); // D3 from D2
    EXPECT_EQ(Link()->miniportEdge.powerState, 3u);

    // The cable goes while in standby: the status is kept and replayed at D0.
    InKernel([this] { ndissim::IndicateStatus(m_pAdapter, NDIS_STATUS_MEDIA_DISCONNECT); });
    EXPECT_TRUE(ndissim::TakeHostStatuses(m_hHost).empty());
    EXPECT_EQ(SetPower({1, 0, 0, 0}), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ndissim::TakeHostStatuses(m_hHost), std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_DISCONNECT});
    EXPECT_EQ(ndissim::HostStatusCompletes(m_hHost), 1u);

    // In D0 statuses pass straight up.
    InKernel([this] { ndissim::IndicateStatus(m_pAdapter, NDIS_STATUS_MEDIA_CONNECT); });
    EXPECT_EQ(ndissim::TakeHostStatuses(m_hHost), std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT});
    EXPECT_EQ(Link()->lastIndicatedStatus, uint32_t(NDIS_STATUS_MEDIA_CONNECT));
    ExpectIdle();
}

TEST_F(NetFltWire, ConnectLearnsTheAddressAndReportsToTheSwitch)
{
    ndissim::Script(m_pAdapter).fRequestsPend = true;
    int rc = VERR_INTERNAL_ERROR;
    RunCompleting([&] { rc = quilNetFltWinQueryMac(m_pThis); });
    EXPECT_EQ(rc, VINF_SUCCESS);
    InKernel([this] { quilNetFltWinReportToSwitch(m_pThis); });
    EXPECT_EQ(m_Switch.Reports, (std::vector<std::string>{"mac 02:00:5e:10:00:01", "promiscuous 0", "offload 0 3",
                                                          "no-preempt 0"}));
    // A host filter that is promiscuous itself is reported as such.
    m_Switch.Reports.clear();
    Link()->upperFilter = NDIS_PACKET_TYPE_PROMISCUOUS;
    InKernel([this] { quilNetFltWinReportToSwitch(m_pThis); });
    EXPECT_EQ(m_Switch.Reports.at(1), "promiscuous 1");
    // Nothing while the trunk is disconnecting.
    m_Switch.Reports.clear();
    SetTrunk(NETTRUNKSTATE_DISCONNECTING);
    InKernel([this] { quilNetFltWinReportToSwitch(m_pThis); });
    EXPECT_TRUE(m_Switch.Reports.empty());

    ndissim::Script(m_pAdapter).fRequestsPend = false;
    ndissim::SetOid(m_pAdapter, OID_802_3_CURRENT_ADDRESS, {});
    InKernel([&] { rc = quilNetFltWinQueryMac(m_pThis); });
    EXPECT_EQ(rc, VERR_INTNET_FLT_IF_FAILED);
    Link()->protocolEdge.opState = NETFLTWIN_OP_DEINITIALIZING;
    InKernel([&] { rc = quilNetFltWinQueryMac(m_pThis); });
    EXPECT_EQ(rc, VERR_INTNET_FLT_IF_NOT_FOUND);
    Link()->protocolEdge.opState = NETFLTWIN_OP_INITIALIZED;
    ExpectIdle();
}

TEST_F(NetFltWire, MiniportInitializeOffersTheAdapterMedium)
{
    struct
    {
        NDIS_MEDIUM enmAdapter;
        std::vector<NDIS_MEDIUM> Offered;
        NDIS_STATUS rc;
        UINT iSelected;
    } const aCases[] = {
        {NdisMedium802_3, {NdisMediumWan, NdisMedium802_3}, NDIS_STATUS_SUCCESS, 1},
        {NdisMediumWan, {NdisMedium802_3}, NDIS_STATUS_SUCCESS, 0}, // WAN is presented as Ethernet
        {NdisMedium802_3, {NdisMediumWan}, NDIS_STATUS_UNSUPPORTED_MEDIA, 99},
    };
    for (const auto &c : aCases)
    {
        NDIS_HANDLE hMp = ndissim::CreateHostMiniport(quilNetFltWinMpReturnPacket, m_pThis);
        Link()->medium = c.enmAdapter;
        Link()->lastIndicatedStatus = 0;
        KeClearEvent(&Link()->miniportReadyEvent);
        std::vector<NDIS_MEDIUM> media = c.Offered;
        NDIS_STATUS rcError = 1;
        UINT iSelected = 99;
        InKernel([&] {
            EXPECT_EQ(quilNetFltWinMpInitialize(&rcError, &iSelected, media.data(), UINT(media.size()), hMp, nullptr), c.rc);
        });
        EXPECT_EQ(rcError, c.rc);
        EXPECT_EQ(iSelected, c.iSelected);
        EXPECT_EQ(KeReadStateEvent(&Link()->miniportReadyEvent), 1);
        bool const fOk = c.rc == NDIS_STATUS_SUCCESS;
        EXPECT_EQ(Link()->miniportEdge.opState, fOk ? NETFLTWIN_OP_INITIALIZED : NETFLTWIN_OP_DEINITIALIZED);
        EXPECT_EQ(ndissim::HostMiniportAttributes(hMp), fOk ? 0x73u : ~0u);
        EXPECT_EQ(Link()->lastIndicatedStatus, fOk ? uint32_t(NDIS_STATUS_MEDIA_CONNECT) : 0u);
        ndissim::DestroyHostMiniport(hMp);
    }
    Link()->medium = NdisMedium802_3;
    Link()->miniportHandle = m_hHost;
    Link()->miniportEdge.opState = NETFLTWIN_OP_INITIALIZED;
}

using NetFltWireStress = NetFltWire;

TEST_F(NetFltWireStress, FramesInEveryDirectionWhileTheTrunkToggles)
{
    ndissim::Script(m_pAdapter).fSendsPend = false;
    constexpr int kcRounds = 150;
    std::atomic<bool> fStop{false};
    Frame const udp = UdpFrame(200, 3), icmp = IcmpEcho(5), arp = ArpRequest();
    std::vector<std::thread> threads;
    threads.emplace_back([&] { InKernel([&] { for (int i = 0; i < kcRounds; i++) ndissim::Inject(m_pAdapter, udp); }); });
    threads.emplace_back([&] {
        InKernel([&] {
            for (int i = 0; i < kcRounds; i++)
                ndissim::Inject(m_pAdapter, icmp, ndissim::RxForm::PartialLookahead, 20);
        });
    });
    threads.emplace_back([&] { InKernel([&] { for (int i = 0; i < kcRounds; i++) ndissim::HostSend(m_hHost, {arp}); }); });
    threads.emplace_back([&] {
        InKernel([&] {
            for (int i = 0; i < kcRounds; i++)
            {
                NETSGBUF *pSG = quilNetFltWinAllocSGInline(uint32_t(udp.size()));
                memcpy(pSG->segments[0].pv, udp.data(), udp.size());
                quilNetFltWinTransmit(m_pThis, pSG, NETTRUNK_DST_WIRE | NETTRUNK_DST_HOST);
                quilNetFltWinFreeSG(pSG);
            }
        });
    });
    std::thread toggler([&] {
        InKernel([&] {
            for (bool fActive = false; !fStop.load(); fActive = !fActive)
            {
                __atomic_store_n(&m_pThis->enmTrunkState, fActive ? NETTRUNKSTATE_ACTIVE : NETTRUNKSTATE_INACTIVE,
                                 __ATOMIC_RELEASE);
                quilNetFltWinSetActive(m_pThis, fActive);
            }
        });
    });
    for (std::thread &t : threads)
        t.join();
    fStop = true;
    toggler.join();
    ExpectIdle();
    EXPECT_EQ(ndissim::HostSendsOutstanding(m_hHost), 0u);
}

class NetFltWireThreeCpus : public NetFltWire
{
protected:
    ntsim::Config Settings() override
    {
        ntsim::Config cfg;
        cfg.cCpus = 3;
        return cfg;
    }
};

TEST_F(NetFltWireThreeCpus, ReceiveCompleteFlagsFollowTheProcessorCount)
{
    EXPECT_EQ(Link()->cRxCompletePending, 3u);
    SetTrunk(NETTRUNKSTATE_INACTIVE);
    EXPECT_EQ(Inject(ArpRequest(), ndissim::RxForm::WholeLookahead), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ndissim::HostReceiveCompletes(m_hHost), 1u);
    ExpectIdle();
}

} // namespace netflt_wire_test
