// The bridged filter's image as NDIS drives it: binds and unbinds of a scripted adapter, the
// virtual miniport's device instance with a recording host protocol above it, the switch's
// connection through the support driver, power and reconfiguration events, and the races
// between an unbind, a halt and an attach.
#include "netflt-fixture.h"
#include "netflt-frames.h"

#include <ndis/adapter-sim.h>
#include <ndis/bind-sim.h>
#include <ndis/host-sim.h>
#include <ndis/packet.h>
#include <ndis/sim.h>

#include <rt/err.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace netfltbindtest {

using netflttest::Frame;

constexpr char16_t kwszLower[] = u"\\Device\\Lower0";
constexpr char kszLower[] = "\\Device\\Lower0";
constexpr char16_t kwszUpper[] = u"\\Device\\QuilNetFltMp0";

uint32_t FilterOf(ndissim::Adapter *pAdapter)
{
    ndissim::Bytes v = ndissim::Oid(pAdapter, OID_GEN_CURRENT_PACKET_FILTER);
    uint32_t u = 0;
    memcpy(&u, v.data(), std::min<size_t>(v.size(), sizeof(u)));
    return u;
}

/** The real image over one scripted adapter; the switch is the recording one. */
class NetFltBind : public NetFltLoad
{
protected:
    void SetUp() override
    {
        NetFltLoad::SetUp();
        LoadSupport();
        LoadNetFlt(QUIL_NETFLT_IMAGE);
        ASSERT_TRUE(WaitFactory());
        m_hProtocol = ndissim::FindProtocol(u"QuilNetFlt");
        ASSERT_NE(m_hProtocol, nullptr);
        m_pAdapter = ndissim::CreateAdapter({kwszLower, NdisMedium802_3, netflttest::kMacHost});
    }

    void TearDown() override
    {
        ndissim::SetBeforeDeviceInit(nullptr);
        NETSWITCHREQ req{};
        Switch(NETSWITCH_OP_LET_GO, req);
        if (m_pAdapter && ndissim::BindingContext(m_pAdapter, m_hProtocol))
            Unbind();
        NetFltLoad::TearDown();
        if (m_pAdapter)
            ndissim::DestroyAdapter(m_pAdapter);
    }

    /** The factory is registered once the switch can get it; the switch keeps it. */
    bool WaitFactory()
    {
        for (int i = 0; i < 10000; i++)
        {
            if (QueryFactory() == VINF_SUCCESS)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    NDIS_STATUS Bind(ndissim::ProtocolConfig Config = {{u"UpperBindings", kwszUpper}})
    {
        NDIS_STATUS rc = NDIS_STATUS_PENDING;
        InKernel([&] { rc = ndissim::BindAdapter(m_hProtocol, kwszLower, Config); });
        return rc;
    }

    NDIS_STATUS Unbind()
    {
        NDIS_STATUS rc = NDIS_STATUS_PENDING;
        NDIS_HANDLE hCtx = ndissim::BindingContext(m_pAdapter, m_hProtocol);
        InKernel([&] { rc = ndissim::UnbindAdapter(m_hProtocol, hCtx); });
        return rc;
    }

    NDIS_STATUS SetPower(NDIS_DEVICE_POWER_STATE enmState)
    {
        NDIS_STATUS rc = NDIS_STATUS_PENDING;
        NDIS_HANDLE hCtx = ndissim::BindingContext(m_pAdapter, m_hProtocol);
        InKernel([&] { rc = ndissim::SetPower(m_hProtocol, hCtx, enmState); });
        return rc;
    }

    NDIS_HANDLE Host() { return ndissim::DeviceMiniport(kwszUpper); }

    /** The host sets the virtual miniport's power state. */
    NDIS_STATUS MiniportPower(NDIS_DEVICE_POWER_STATE enmState)
    {
        NDIS_STATUS rc = NDIS_STATUS_PENDING;
        NDIS_HANDLE hHost = Host();
        std::vector<uint8_t> v(4);
        memcpy(v.data(), &enmState, 4);
        InKernel([&] { rc = ndissim::HostSet(hHost, OID_PNP_SET_POWER, v); });
        return rc;
    }

    /** The host's query, on a kernel thread. */
    NDIS_STATUS HostQuery(NDIS_OID uOid, UINT cb)
    {
        NDIS_STATUS rc = NDIS_STATUS_PENDING;
        NDIS_HANDLE hHost = Host();
        InKernel([&] { rc = ndissim::HostQuery(hHost, uOid, cb); });
        return rc;
    }

    bool ControlDevice() { return !ndissim::Registered().Devices.empty(); }

    /** Bound, connected to the switch and active: the adapter is promiscuous. */
    void BindConnectActivate()
    {
        ASSERT_EQ(Bind(), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(Connect(kszLower), VINF_SUCCESS);
        SetState(NETTRUNKSTATE_ACTIVE);
        EXPECT_EQ(FilterOf(m_pAdapter), 0x20u);
        TakeSwitchLog();
    }

    NDIS_HANDLE m_hProtocol = nullptr;
    ndissim::Adapter *m_pAdapter = nullptr;
};

TEST_F(NetFltBind, BindCreatesTheInstanceAndItsVirtualMiniportAndUnbindTakesThemAway)
{
    EXPECT_FALSE(ControlDevice());
    ASSERT_EQ(Bind(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ndissim::DeviceInstances(), std::vector<std::u16string>{kwszUpper});
    ASSERT_NE(Host(), nullptr);
    EXPECT_EQ(ndissim::HostMiniportAttributes(Host()), 0x73u);
    EXPECT_TRUE(ControlDevice());
    // Both edges usable: a host query reaches the adapter.
    ASSERT_EQ(HostQuery(OID_802_3_CURRENT_ADDRESS, 6), NDIS_STATUS_PENDING);
    EXPECT_EQ(ndissim::LastHostRequest(Host()).rcCompletion, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ndissim::LastHostRequest(Host()).Buffer, Frame(netflttest::kMacHost.begin(), netflttest::kMacHost.end()));

    // The instance bears the adapter's name; connecting reports once, in order.
    TakeSwitchLog();
    ASSERT_EQ(Connect(kszLower), VINF_SUCCESS);
    EXPECT_EQ(TakeSwitchLog(), "slot0 mac 02:00:5e:10:00:01\nslot0 promiscuous 0\nslot0 offload 0x0 0x3\nslot0 no-preempt 0x0\n");
    EXPECT_EQ(Bind(), NDIS_STATUS_FAILURE) << "an attached instance is not bound twice";
    EXPECT_EQ(PortOp(NETSWITCH_OP_DISCONNECT_AND_RELEASE), VINF_SUCCESS);

    EXPECT_EQ(Unbind(), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(ndissim::DeviceInstances().empty());
    EXPECT_EQ(ndissim::BindingContext(m_pAdapter, m_hProtocol), nullptr);
    EXPECT_FALSE(ControlDevice());
    EXPECT_EQ(Connect(kszLower), VERR_INTNET_FLT_IF_NOT_FOUND);
}

TEST_F(NetFltBind, FailedBindsLeaveNothingBehind)
{
    struct Case
    {
        const char *pszWhat;
        bool fNoUpperBindings;
        NDIS_STATUS rcOpen, rcDeviceInit, rcOpenConfig;
        bool fOpenPends;
        NDIS_STATUS rcBind;
    };
    NDIS_STATUS const rcOpenFail = static_cast<NDIS_STATUS>(0xC0010017);
    for (const Case &c : {Case{"no UpperBindings", true, 0, 0, 0, false, NDIS_STATUS_FAILURE},
                          Case{"configuration refused", false, 0, 0, NDIS_STATUS_RESOURCES, false, NDIS_STATUS_RESOURCES},
                          Case{"open fails", false, rcOpenFail, 0, 0, false, rcOpenFail},
                          Case{"pending open fails", false, rcOpenFail, 0, 0, true, rcOpenFail},
                          Case{"device instance refused", false, 0, NDIS_STATUS_RESOURCES, 0, false, NDIS_STATUS_RESOURCES}})
    {
        ndissim::Script(m_pAdapter).rcOpen = c.rcOpen;
        ndissim::Script(m_pAdapter).fOpenPends = c.fOpenPends;
        ndissim::Knobs().rcDeviceInit = c.rcDeviceInit;
        ndissim::Knobs().rcOpenConfig = c.rcOpenConfig;
        std::thread Completer;
        if (c.fOpenPends)
            Completer = std::thread([this] {
                while (!ndissim::PendingCount(m_pAdapter))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ndissim::CompletePending(m_pAdapter);
            });
        ndissim::ProtocolConfig Config;
        if (!c.fNoUpperBindings)
            Config[u"UpperBindings"] = kwszUpper;
        EXPECT_EQ(Bind(Config), c.rcBind) << c.pszWhat;
        if (Completer.joinable())
            Completer.join();
        EXPECT_EQ(ndissim::BindingContext(m_pAdapter, m_hProtocol), nullptr) << c.pszWhat;
        EXPECT_TRUE(ndissim::DeviceInstances().empty()) << c.pszWhat;
        EXPECT_FALSE(ControlDevice()) << c.pszWhat;
        EXPECT_EQ(Connect(kszLower), VERR_INTNET_FLT_IF_NOT_FOUND) << c.pszWhat;
        ndissim::Script(m_pAdapter) = ndissim::AdapterScript();
        ndissim::Knobs().rcDeviceInit = ndissim::Knobs().rcOpenConfig = 0;
    }
    EXPECT_EQ(Bind(), NDIS_STATUS_SUCCESS);
}

TEST_F(NetFltBind, UnbindWhileTheDeviceInstanceInitialisesFailsTheAttach)
{
    NDIS_STATUS rcUnbind = NDIS_STATUS_PENDING;
    ndissim::SetBeforeDeviceInit([&](const std::u16string &) {
        rcUnbind = ndissim::UnbindAdapter(m_hProtocol, ndissim::BindingContext(m_pAdapter, m_hProtocol));
    });
    EXPECT_EQ(Bind(), NDIS_STATUS_FAILURE);
    EXPECT_EQ(rcUnbind, NDIS_STATUS_FAILURE);
    ndissim::SetBeforeDeviceInit(nullptr);
    EXPECT_TRUE(ndissim::DeviceInstances().empty());
    EXPECT_EQ(ndissim::BindingContext(m_pAdapter, m_hProtocol), nullptr);
    EXPECT_FALSE(ControlDevice());
    EXPECT_EQ(Connect(kszLower), VERR_INTNET_FLT_IF_NOT_FOUND);
    EXPECT_EQ(Bind(), NDIS_STATUS_SUCCESS) << "the next bind finds nothing left over";
}

TEST_F(NetFltBind, HaltFromNdisDetachesAndARebindReattachesTheInstanceTheSwitchHolds)
{
    ASSERT_NO_FATAL_FAILURE(BindConnectActivate());

    // The user disables the virtual adapter: the binding closes, the switch keeps its instance.
    ASSERT_TRUE(ndissim::HaltDevice(kwszUpper));
    EXPECT_EQ(ndissim::BindingContext(m_pAdapter, m_hProtocol), nullptr);
    EXPECT_TRUE(ControlDevice());
    EXPECT_EQ(Transmit(NETTRUNK_DST_WIRE), VINF_SUCCESS);
    EXPECT_TRUE(ndissim::TakeSent(m_pAdapter).empty()) << "dropped while disconnected from the host";

    // The same adapter again: re-attached with rediscovery, no second control-device user.
    ASSERT_EQ(Bind(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(TakeSwitchLog(), "slot0 mac 02:00:5e:10:00:01\nslot0 promiscuous 0\nslot0 offload 0x0 0x3\nslot0 no-preempt 0x0\n");
    EXPECT_EQ(ndissim::DeviceInstances(), std::vector<std::u16string>{kwszUpper});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Transmit(NETTRUNK_DST_WIRE), VINF_SUCCESS);
    std::vector<ndissim::SentFrame> Sent = ndissim::TakeSent(m_pAdapter);
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].Frame, Frame(60, 0xA5));
    EXPECT_EQ(Sent[0].fFlags & 0x80, 0x80u);

    EXPECT_EQ(PortOp(NETSWITCH_OP_DISCONNECT_AND_RELEASE), VINF_SUCCESS);
    EXPECT_EQ(Unbind(), NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(ControlDevice()) << "one user per instance, however often it was re-attached";
}

TEST_F(NetFltBind, PowerEventsDeferAndFailHostRequestsAndReconfigureReenumeratesOnlyWithoutABinding)
{
    ASSERT_EQ(Bind(), NDIS_STATUS_SUCCESS);
    // The adapter sleeps first: the miniport is in standby and refuses.
    EXPECT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(HostQuery(OID_802_3_CURRENT_ADDRESS, 6), NDIS_STATUS_FAILURE);
    // The miniport is woken before the adapter: the query waits for the adapter's D0.
    EXPECT_EQ(MiniportPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(MiniportPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(HostQuery(OID_802_3_CURRENT_ADDRESS, 6), NDIS_STATUS_PENDING);
    EXPECT_FALSE(ndissim::LastHostRequest(Host()).fCompleted);
    EXPECT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
    ndissim::HostRequest Req = ndissim::LastHostRequest(Host());
    EXPECT_TRUE(Req.fCompleted);
    EXPECT_EQ(Req.rcCompletion, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Req.Buffer, Frame(netflttest::kMacHost.begin(), netflttest::kMacHost.end()));

    // A deferred request fails when the adapter goes further down.
    EXPECT_EQ(SetPower(NdisDeviceStateD2), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(MiniportPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(MiniportPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(HostQuery(OID_802_3_CURRENT_ADDRESS, 6), NDIS_STATUS_PENDING);
    EXPECT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
    Req = ndissim::LastHostRequest(Host());
    EXPECT_TRUE(Req.fCompleted);
    EXPECT_EQ(Req.rcCompletion, NDIS_STATUS_FAILURE);
    EXPECT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);

    NDIS_HANDLE hCtx = ndissim::BindingContext(m_pAdapter, m_hProtocol);
    InKernel([&] { EXPECT_EQ(ndissim::PnPEvent(m_hProtocol, hCtx, NetEventReconfigure), NDIS_STATUS_SUCCESS); });
    EXPECT_EQ(ndissim::ReEnumerations(m_hProtocol), 0u);
    InKernel([&] { EXPECT_EQ(ndissim::PnPEvent(m_hProtocol, nullptr, NetEventReconfigure), NDIS_STATUS_SUCCESS); });
    EXPECT_EQ(ndissim::ReEnumerations(m_hProtocol), 1u);
    InKernel([&] { EXPECT_EQ(ndissim::PnPEvent(m_hProtocol, hCtx, NetEventQueryRemoveDevice), NDIS_STATUS_SUCCESS); });
}

TEST_F(NetFltBind, FramesPassBetweenAdapterSwitchAndHostThroughTheBoundImage)
{
    ASSERT_NO_FATAL_FAILURE(BindConnectActivate());

    // From the wire: the switch first, the host when the switch passes it on.
    Frame const Udp = netflttest::UdpFrame(100);
    NETSWITCHREQ Answers{};
    strcpy(Answers.szText, "01");
    ASSERT_EQ(Switch(NETSWITCH_OP_SET_ANSWERS, Answers), VINF_SUCCESS);
    ndissim::Inject(m_pAdapter, Udp);
    ndissim::Inject(m_pAdapter, Udp, ndissim::RxForm::WholeLookahead);
    std::string const Log = TakeSwitchLog();
    EXPECT_NE(Log.find("frame src=1 len=142 segs=1"), std::string::npos) << Log;
    EXPECT_NE(Log.find("consumed"), std::string::npos) << Log;
    EXPECT_EQ(ndissim::TakeHostFrames(Host()), std::vector<Frame>{Udp});

    // Inactive: nothing reaches the switch, the adapter's filter is the host's again.
    SetState(NETTRUNKSTATE_INACTIVE);
    EXPECT_EQ(FilterOf(m_pAdapter), 0u);
    ndissim::Inject(m_pAdapter, Udp);
    EXPECT_EQ(TakeSwitchLog(), "");
    EXPECT_EQ(ndissim::TakeHostFrames(Host()), std::vector<Frame>{Udp});
}

} // namespace netfltbindtest
