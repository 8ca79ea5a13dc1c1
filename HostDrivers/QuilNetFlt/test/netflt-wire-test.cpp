// The bridged filter's frame paths started by the adapter and the switch, with real Ethernet
// frames: a scripted adapter below, a recording switch port beside and a recording host
// protocol above one instance of the trunk core. This program is its own driver image: it
// supplies the platform hooks, attaching each instance to the adapter as a bind would.
#include "netflt-frames.h"

#include "win/drv/QuilNetFltWinLink.h"

#include "r0-fixture.h"

#include <ndis/adapter-sim.h>
#include <ndis/binding.h>
#include <ndis/host-sim.h>
#include <ndis/protocol.h>
#include <ndis/sim.h>

#include <rt/err.h>
#include <rt/r0/initterm.h>

#include <mutex>

namespace netflt_wire_test {

using namespace netflttest;

/** The recording switch: the frames delivered to it (joined) and whether it consumes them. */
struct RecordingSwitch
{
    NETTRUNKSWPORT Port{};
    std::mutex Lock;
    std::vector<std::pair<Frame, uint32_t>> Delivered;
    std::vector<const void *> FirstSegments;
    bool fConsume = false;
};
RecordingSwitch *g_pSwitch = nullptr;

bool SwitchDeliverFrame(PNETTRUNKSWPORT, void *, NETSGBUF *pSG, uint32_t fSrc)
{
    Frame f;
    for (unsigned i = 0; i < pSG->segmentsUsed; i++)
        f.insert(f.end(), static_cast<uint8_t *>(pSG->segments[i].pv),
                 static_cast<uint8_t *>(pSG->segments[i].pv) + pSG->segments[i].cb);
    std::lock_guard<std::mutex> lock(g_pSwitch->Lock);
    g_pSwitch->Delivered.emplace_back(f, fSrc);
    g_pSwitch->FirstSegments.push_back(pSG->segments[0].pv);
    return g_pSwitch->fConsume;
}

/** What a bind hands the init hook. */
struct AttachContext
{
    NDIS_HANDLE hProtocol;
    std::u16string AdapterName;
    NDIS_HANDLE hHostMiniport;
};

ULONG g_fLoopbackFlags = 0x80;
NETFLTGLOBALS g_Globals;

void IgnoreOpenComplete(NDIS_HANDLE, NDIS_STATUS, NDIS_STATUS) {}
void IgnoreCloseComplete(NDIS_HANDLE, NDIS_STATUS) {}

} // namespace netflt_wire_test

using namespace netflt_wire_test;

// The platform hooks of this image.
const size_t g_cbQuilNetFltOsPart = sizeof(NETFLTWINLINK);
void *quilNetFltOsAlloc(size_t cb) noexcept
{
    void *pv = ExAllocatePoolWithTag(NonPagedPool, cb, NETFLTWIN_MEM_TAG);
    if (pv)
        memset(pv, 0, cb);
    return pv;
}
void quilNetFltOsFree(void *pv) noexcept
{
    ExFreePoolWithTag(pv, NETFLTWIN_MEM_TAG);
}
int quilNetFltOsPreInit(PNETFLTINSTANCE pThis) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    pLink->miniportEdge.opState = pLink->protocolEdge.opState = NETFLTWIN_OP_DEINITIALIZED;
    return VINF_SUCCESS;
}
int quilNetFltOsInit(PNETFLTINSTANCE pThis, void *pvContext) noexcept
{
    auto *pCtx = static_cast<AttachContext *>(pvContext);
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    if (quilNetFltWinPoolsInit(&pLink->pools) != NDIS_STATUS_SUCCESS)
        return VERR_NO_MEMORY;
    quilNetFltWinListInit(&pLink->sentQueue, offsetof(NETFLTWINTXRSVD, pNext));
    quilNetFltWinListInit(&pLink->transferList, offsetof(NETFLTWINXFERRSVD, pNext));
    NDIS_MEDIUM aMedia[] = {NdisMedium802_3, NdisMediumWan};
    UNICODE_STRING Name{USHORT(pCtx->AdapterName.size() * 2), USHORT(pCtx->AdapterName.size() * 2),
                        pCtx->AdapterName.data()};
    NDIS_STATUS rc, rcErr;
    UINT iMedium = 0;
    NdisOpenAdapter(&rc, &rcErr, &pLink->binding, &iMedium, aMedia, 2, pCtx->hProtocol, pThis, &Name, 0, nullptr);
    if (rc != NDIS_STATUS_SUCCESS)
    {
        quilNetFltWinPoolsTerm(&pLink->pools);
        return VERR_GENERAL_FAILURE;
    }
    pLink->medium = aMedia[iMedium];
    pLink->miniportHandle = pCtx->hHostMiniport;
    pLink->protocolEdge = pLink->miniportEdge = NETFLTEDGE{NETFLTWIN_OP_INITIALIZED, NETFLTWIN_POWER_D0, 0};
    return VINF_SUCCESS;
}
void quilNetFltOsDelete(PNETFLTINSTANCE pThis) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    EXPECT_EQ(pLink->miniportEdge.refs, 0);
    EXPECT_EQ(pLink->protocolEdge.refs, 0);
    EXPECT_EQ(quilNetFltWinListCount(&pLink->sentQueue), 0u);
    NDIS_STATUS rc;
    NdisCloseAdapter(&rc, pLink->binding);
    quilNetFltWinPoolsTerm(&pLink->pools);
}
int quilNetFltOsConnect(PNETFLTINSTANCE) noexcept { return VINF_SUCCESS; }
int quilNetFltOsDisconnect(PNETFLTINSTANCE) noexcept { return VINF_SUCCESS; }
bool quilNetFltOsRediscovered(PNETFLTINSTANCE) noexcept { return true; }
void quilNetFltOsSetActive(PNETFLTINSTANCE, bool) noexcept {}
int quilNetFltOsTransmit(PNETFLTINSTANCE pThis, void *, NETSGBUF *pSG, uint32_t fDst) noexcept
{
    return quilNetFltWinTransmit(pThis, pSG, fDst);
}
void quilNetFltOsNotifyMac(PNETFLTINSTANCE, void *, const NETTRUNKMAC *) noexcept {}
int quilNetFltOsConnectInterface(PNETFLTINSTANCE, void *) noexcept { return VINF_SUCCESS; }
void quilNetFltOsDisconnectInterface(PNETFLTINSTANCE, void *) noexcept {}
ULONG quilNetFltWinLoopbackFlags() noexcept
{
    return g_fLoopbackFlags;
}

namespace netflt_wire_test {

class NetFltWire : public R0Kernel
{
protected:
    void SetUp() override
    {
        R0Kernel::SetUp();
        g_pSwitch = &m_Switch;
        m_Switch.Port.DeliverFrame = SwitchDeliverFrame;
        InKernel([this] {
            ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
            ASSERT_EQ(quilNetFltSetupGlobals(&g_Globals, "QuilNetFlt"), VINF_SUCCESS);
            NDIS_PROTOCOL_CHARACTERISTICS Chars{};
            Chars.MajorNdisVersion = 5;
            static char16_t s_wszName[] = u"QuilNetFlt";
            Chars.Name = UNICODE_STRING{20, 22, s_wszName};
            Chars.OpenAdapterCompleteHandler = IgnoreOpenComplete;
            Chars.CloseAdapterCompleteHandler = IgnoreCloseComplete;
            Chars.SendCompleteHandler = quilNetFltWinPtSendComplete;
            Chars.ReceivePacketHandler = quilNetFltWinPtReceivePacket;
            NDIS_STATUS rc;
            NdisRegisterProtocol(&rc, &m_hProtocol, &Chars, sizeof(Chars));
            ASSERT_EQ(rc, NDIS_STATUS_SUCCESS);
            m_pAdapter = ndissim::CreateAdapter({u"\\Device\\Lower0", NdisMedium802_3, kMacHost});
            m_hHost = ndissim::CreateHostMiniport(quilNetFltWinMpReturnPacket, nullptr);
            AttachContext Ctx{m_hProtocol, u"\\Device\\Lower0", m_hHost};
            ASSERT_EQ(quilNetFltCreateInstance(&g_Globals, "\\Device\\Lower0", &m_Switch.Port, false, &Ctx, &m_pThis),
                      VINF_SUCCESS);
            ndissim::DestroyHostMiniport(m_hHost);
            m_hHost = ndissim::CreateHostMiniport(quilNetFltWinMpReturnPacket, m_pThis);
            quilNetFltWinLink(m_pThis)->miniportHandle = m_hHost;
        });
        SetTrunk(NETTRUNKSTATE_ACTIVE);
    }
    void TearDown() override
    {
        InKernel([this] {
            if (m_pThis)
                quilNetFltDropRef(m_pThis, false);
            ndissim::DestroyHostMiniport(m_hHost);
            ndissim::DestroyAdapter(m_pAdapter);
            NDIS_STATUS rc;
            NdisDeregisterProtocol(&rc, m_hProtocol);
            quilNetFltTeardownGlobals(&g_Globals);
            RTR0Term();
        });
        ndissim::Reset();
        g_fLoopbackFlags = 0x80;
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
    int Inject(const Frame &frame)
    {
        int c = -1;
        InKernel([&] { c = ndissim::Inject(m_pAdapter, frame); });
        return c;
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
    }

    RecordingSwitch m_Switch;
    NDIS_HANDLE m_hProtocol = nullptr;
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
        g_fLoopbackFlags = c.fFlags;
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

} // namespace netflt_wire_test
