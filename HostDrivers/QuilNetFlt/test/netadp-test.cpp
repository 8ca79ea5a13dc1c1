// The host-only adapter's image as NDIS hosts it: adapters initialised and halted with a
// recording host protocol above them, their instance names and addresses, the information
// requests, and frames between the host and the recording switch.
#include "netflt-fixture.h"
#include "netflt-frames.h"

#include <ndis/bind-sim.h>
#include <ndis/host-sim.h>
#include <ndis/request.h>
#include <ndis/sim.h>

#include <nt/reg.h>

#include <rt/err.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

namespace netadptest {

using netflttest::Frame;

constexpr char16_t kwszAdapter[] = u"adapter0";

class NetAdp : public NetFltLoad
{
protected:
    void SetUp() override
    {
        NetFltLoad::SetUp();
        LoadSupport();
        LoadNetFlt(QUIL_NETADP_IMAGE, u"\\Driver\\QuilNetAdp");
        bool fReady = false;
        for (int i = 0; i < 10000 && !fReady; i++)
        {
            fReady = QueryFactory(NETTRUNKFACTORY_UUID_STR, "QuilNetAdp") == VINF_SUCCESS;
            if (!fReady)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(fReady);
        NTSTATUS rc;
        m_pPdo = ntsim::PnpCreateDevice(u"quil-netadp-test", &rc);
        ASSERT_NE(m_pPdo, nullptr);
        SetInstanceId(u"{5b1c3d2e-0000-4000-8000-00000000a001}");
    }

    void TearDown() override
    {
        NETSWITCHREQ req{};
        Switch(NETSWITCH_OP_LET_GO, req);
        if (m_hHost)
            Halt();
        if (m_pPdo)
            InKernel([this] { EXPECT_EQ(ntsim::PnpRemove(m_pPdo, false), STATUS_SUCCESS); });
        NetFltLoad::TearDown();
    }

    /** The network-configuration instance id under the adapter's driver key. */
    void SetInstanceId(std::u16string Id)
    {
        WCHAR wszKey[200] = {};
        ULONG cb = 0;
        ASSERT_EQ(IoGetDeviceProperty(m_pPdo, DevicePropertyDriverKeyName, sizeof(wszKey), wszKey, &cb), STATUS_SUCCESS);
        std::u16string Path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\";
        Path += wszKey;
        ULONG const cbValue = ULONG(Id.size() * 2 + 2);
        InKernel([&] {
            EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, Path.c_str(), u"NetCfgInstanceId", REG_SZ, Id.data(), cbValue),
                      STATUS_SUCCESS);
        });
        m_Name = "\\DEVICE\\";
        for (char16_t wc : Id)
            m_Name += char(wc);
    }

    NDIS_STATUS Initialize()
    {
        NDIS_STATUS rc = NDIS_STATUS_PENDING;
        InKernel([&] { rc = ndissim::InitializeMiniport(u"\\Driver\\QuilNetAdp", kwszAdapter, m_pPdo, &m_hHost); });
        return rc;
    }

    void Halt()
    {
        NDIS_HANDLE h = std::exchange(m_hHost, nullptr);
        InKernel([h] { ndissim::HaltMiniport(h); });
    }

    /** A query's status, with the answer's bytes and counts in LastHostRequest. */
    NDIS_STATUS Query(NDIS_OID uOid, UINT cb)
    {
        NDIS_STATUS rc = NDIS_STATUS_PENDING;
        InKernel([&] { rc = ndissim::HostQuery(m_hHost, uOid, cb); });
        return rc;
    }

    NDIS_STATUS Set(NDIS_OID uOid, const std::vector<uint8_t> &v)
    {
        NDIS_STATUS rc = NDIS_STATUS_PENDING;
        InKernel([&] { rc = ndissim::HostSet(m_hHost, uOid, v); });
        return rc;
    }

    /** The adapter's address as the host reads it. */
    Frame Mac()
    {
        EXPECT_EQ(Query(OID_802_3_CURRENT_ADDRESS, 6), NDIS_STATUS_SUCCESS);
        return ndissim::LastHostRequest(m_hHost).Buffer;
    }

    std::u16string &MacParam() { return ndissim::AdapterParams(kwszAdapter)[u"MAC"]; }

    PDEVICE_OBJECT m_pPdo = nullptr;
    NDIS_HANDLE m_hHost = nullptr;
    std::string m_Name;
};

std::vector<uint8_t> Le32(uint32_t u)
{
    return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}

TEST_F(NetAdp, InitializeNamesTheInstanceAndKeepsAGeneratedAddressAcrossHalts)
{
    ASSERT_EQ(Initialize(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ndissim::HostMiniportAttributes(m_hHost), 0x60u);
    Frame const Mac1 = Mac();
    ASSERT_EQ(Mac1.size(), 6u);
    EXPECT_EQ(Frame(Mac1.begin(), Mac1.begin() + 4), (Frame{0x0a, 0x5c, 0x51, 0x00}));
    char szHex[13];
    snprintf(szHex, sizeof(szHex), "%02x%02x%02x%02x%02x%02x", Mac1[0], Mac1[1], Mac1[2], Mac1[3], Mac1[4], Mac1[5]);
    EXPECT_EQ(MacParam(), std::u16string(szHex, szHex + 12)) << "written back as 12 lower-case digits";
    EXPECT_EQ(ndissim::Registered().Devices, std::vector<std::u16string>{u"\\Device\\QuilNetAdp"});

    TakeSwitchLog();
    ASSERT_EQ(Connect(m_Name.c_str()), VINF_SUCCESS);
    char szMac[40];
    snprintf(szMac, sizeof(szMac), "slot0 mac %02x:%02x:%02x:%02x:%02x:%02x\n", Mac1[0], Mac1[1], Mac1[2], Mac1[3], Mac1[4],
             Mac1[5]);
    EXPECT_EQ(TakeSwitchLog(), std::string(szMac) + "slot0 promiscuous 1\nslot0 offload 0x0 0x3\nslot0 no-preempt 0x0\n");

    // Halted while the switch holds the instance, then initialised again: re-attached, same address.
    Halt();
    ASSERT_EQ(Initialize(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Mac(), Mac1);
    EXPECT_EQ(PortOp(NETSWITCH_OP_DISCONNECT_AND_RELEASE), VINF_SUCCESS);
    Halt();
    EXPECT_TRUE(ndissim::Registered().Devices.empty()) << "one control-device user, however often re-attached";
}

TEST_F(NetAdp, MacParameterIsTakenWhenItHoldsTwelveHexDigits)
{
    struct Case
    {
        std::u16string Param;
        Frame Mac;                         ///< empty: a new one
    };
    for (const Case &c : {Case{u"0A1B2C3D4E5F", {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
                          Case{u"0a1b2c3d4e5fxyz", {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
                          Case{u"0A1B2C3D4E5G", {}}, Case{u"0A1B2C3D4E5", {}}})
    {
        MacParam() = c.Param;
        ASSERT_EQ(Initialize(), NDIS_STATUS_SUCCESS);
        Frame const Got = Mac();
        if (!c.Mac.empty())
        {
            EXPECT_EQ(Got, c.Mac);
            EXPECT_EQ(MacParam(), c.Param) << "a good parameter is left as it is";
        }
        else
        {
            EXPECT_EQ(Frame(Got.begin(), Got.begin() + 3), (Frame{0x0a, 0x5c, 0x51}));
            EXPECT_EQ(MacParam().size(), 12u);
            EXPECT_NE(MacParam(), c.Param);
        }
        Halt();
    }
}

TEST_F(NetAdp, InstanceIdOfTwoBytesFailsInitializeAndCreatesNothing)
{
    SetInstanceId(u"");
    EXPECT_EQ(Initialize(), NDIS_STATUS_FAILURE);
    EXPECT_EQ(m_hHost, nullptr);
    EXPECT_TRUE(ndissim::Registered().Devices.empty());
}

TEST_F(NetAdp, QueriesAnswerFromTheTable)
{
    ASSERT_EQ(Initialize(), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Query(OID_GEN_SUPPORTED_LIST, 46 * 4), NDIS_STATUS_SUCCESS);
    ndissim::HostRequest r = ndissim::LastHostRequest(m_hHost);
    ASSERT_EQ(r.cbDone, 46u * 4);
    std::vector<NDIS_OID> List(46);
    memcpy(List.data(), r.Buffer.data(), 46 * 4);
    EXPECT_EQ(List.front(), OID_GEN_SUPPORTED_LIST);
    EXPECT_EQ(List[20], OID_GEN_CURRENT_PACKET_FILTER);
    EXPECT_EQ(List[33], OID_802_3_MULTICAST_LIST);
    EXPECT_EQ(List.back(), OID_802_3_XMIT_LATE_COLLISIONS);
    for (NDIS_OID uOid : List)
    {
        if (uOid == OID_802_3_MULTICAST_LIST || uOid == OID_PNP_SET_POWER)
            continue;
        EXPECT_EQ(Query(uOid, 256), NDIS_STATUS_SUCCESS) << std::hex << uOid;
    }
    EXPECT_EQ(Query(OID_802_3_MULTICAST_LIST, 256), NDIS_STATUS_NOT_SUPPORTED);

    struct Case
    {
        NDIS_OID uOid;
        UINT cbBuf;
        NDIS_STATUS rc;
        std::vector<uint8_t> Answer;
        ULONG cbNeeded;
    };
    for (const Case &c : {
             Case{OID_GEN_VENDOR_DESCRIPTION, 16, NDIS_STATUS_SUCCESS, {'M', 'o', 'l', 0}, 0},
             Case{OID_GEN_VENDOR_ID, 4, NDIS_STATUS_SUCCESS, {0x0a, 0x5c, 0x51, 0x00}, 0},
             Case{OID_GEN_DRIVER_VERSION, 4, NDIS_STATUS_SUCCESS, {0x00, 0x05}, 0},
             Case{OID_GEN_CURRENT_PACKET_FILTER, 4, NDIS_STATUS_SUCCESS, Le32(0x308B), 0},
             Case{OID_GEN_MAC_OPTIONS, 4, NDIS_STATUS_SUCCESS, Le32(13), 0},
             Case{OID_GEN_LINK_SPEED, 4, NDIS_STATUS_SUCCESS, Le32(1000000), 0},
             Case{OID_GEN_TRANSMIT_BUFFER_SPACE, 4, NDIS_STATUS_SUCCESS, Le32(99219990), 0},
             Case{OID_GEN_MAXIMUM_TOTAL_SIZE, 4, NDIS_STATUS_SUCCESS, Le32(1514), 0},
             Case{OID_802_3_MAXIMUM_LIST_SIZE, 4, NDIS_STATUS_SUCCESS, Le32(32), 0},
             Case{OID_PNP_CAPABILITIES, 16, NDIS_STATUS_SUCCESS, std::vector<uint8_t>(16, 0), 0},
             Case{OID_GEN_XMIT_OK, 4, NDIS_STATUS_SUCCESS, Le32(0), 8},
             Case{OID_GEN_XMIT_OK, 8, NDIS_STATUS_SUCCESS, std::vector<uint8_t>(8, 0), 8},
             Case{OID_GEN_XMIT_OK, 0, NDIS_STATUS_INVALID_LENGTH, {}, 8},
             Case{OID_GEN_LINK_SPEED, 3, NDIS_STATUS_INVALID_LENGTH, {}, 4},
             Case{OID_802_3_CURRENT_ADDRESS, 5, NDIS_STATUS_INVALID_LENGTH, {}, 6},
             Case{0x00010199, 4, NDIS_STATUS_NOT_SUPPORTED, {}, 0},
         })
    {
        EXPECT_EQ(Query(c.uOid, c.cbBuf), c.rc) << std::hex << c.uOid;
        r = ndissim::LastHostRequest(m_hHost);
        EXPECT_EQ(r.cbDone, c.Answer.size()) << std::hex << c.uOid;
        EXPECT_EQ(std::vector<uint8_t>(r.Buffer.begin(), r.Buffer.begin() + std::min(r.Buffer.size(), c.Answer.size())),
                  c.Answer)
            << std::hex << c.uOid;
        EXPECT_EQ(r.cbNeeded, c.cbNeeded) << std::hex << c.uOid;
    }
}

TEST_F(NetAdp, SetsAreCheckedAndNotUsed)
{
    ASSERT_EQ(Initialize(), NDIS_STATUS_SUCCESS);
    struct Case
    {
        NDIS_OID uOid;
        std::vector<uint8_t> Value;
        NDIS_STATUS rc;
        ULONG cbRead, cbNeeded;
    };
    for (const Case &c : {
             Case{OID_GEN_CURRENT_PACKET_FILTER, Le32(0x0B), NDIS_STATUS_SUCCESS, 4, 0},
             Case{OID_GEN_CURRENT_PACKET_FILTER, {1, 2, 3}, NDIS_STATUS_INVALID_LENGTH, 0, 4},
             Case{OID_GEN_CURRENT_LOOKAHEAD, Le32(100), NDIS_STATUS_SUCCESS, 0, 0},
             Case{OID_802_3_MULTICAST_LIST, std::vector<uint8_t>(198), NDIS_STATUS_MULTICAST_FULL, 198, 192},
             Case{OID_802_3_MULTICAST_LIST, std::vector<uint8_t>(7), NDIS_STATUS_INVALID_LENGTH, 7, 0},
             Case{OID_802_3_MULTICAST_LIST, std::vector<uint8_t>(192), NDIS_STATUS_SUCCESS, 192, 0},
             Case{OID_PNP_SET_POWER, {4, 0}, NDIS_STATUS_INVALID_LENGTH, 0, 4},
             Case{OID_PNP_SET_POWER, Le32(4), NDIS_STATUS_SUCCESS, 4, 0},
             Case{OID_PNP_SET_POWER, Le32(3), NDIS_STATUS_FAILURE, 0, 4},
             Case{OID_PNP_SET_POWER, Le32(1), NDIS_STATUS_SUCCESS, 4, 0},
             Case{0x00010199, Le32(0), NDIS_STATUS_INVALID_OID, 0, 0},
         })
    {
        EXPECT_EQ(Set(c.uOid, c.Value), c.rc) << std::hex << c.uOid << " " << c.Value.size();
        ndissim::HostRequest r = ndissim::LastHostRequest(m_hHost);
        EXPECT_EQ(r.cbDone, c.cbRead) << std::hex << c.uOid;
        EXPECT_EQ(r.cbNeeded, c.cbNeeded) << std::hex << c.uOid;
    }
}

TEST_F(NetAdp, FramesBetweenHostAndSwitch)
{
    ASSERT_EQ(Initialize(), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Connect(m_Name.c_str()), VINF_SUCCESS);
    TakeSwitchLog();

    // Inactive: host sends complete and go nowhere.
    Frame const Arp = netflttest::ArpRequest();
    InKernel([&] { ndissim::HostSend(m_hHost, {Arp}); });
    EXPECT_EQ(ndissim::TakeHostSendCompletions(m_hHost), std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS});
    EXPECT_EQ(TakeSwitchLog(), "");

    // Active: the host sees the link go down and up; its frames reach the switch and count.
    SetState(NETTRUNKSTATE_ACTIVE);
    EXPECT_EQ(ndissim::TakeHostStatuses(m_hHost),
              (std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_DISCONNECT, NDIS_STATUS_MEDIA_CONNECT}));
    NETSWITCHREQ Answers{};
    strcpy(Answers.szText, "0");
    ASSERT_EQ(Switch(NETSWITCH_OP_SET_ANSWERS, Answers), VINF_SUCCESS);
    InKernel([&] { ndissim::HostSend(m_hHost, {Arp}); });
    EXPECT_EQ(ndissim::TakeHostSendCompletions(m_hHost), std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS});
    std::string const Log = TakeSwitchLog();
    EXPECT_NE(Log.find("frame src=2 len=60 segs=2"), std::string::npos) << Log;
    char szFnv[32];
    snprintf(szFnv, sizeof(szFnv), "fnv=%08x\n", NetSwitchFnv(NETSWITCH_FNV_START, Arp.data(), Arp.size()));
    EXPECT_NE(Log.find(szFnv), std::string::npos) << szFnv << Log;
    ASSERT_EQ(Query(OID_GEN_XMIT_OK, 8), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ndissim::LastHostRequest(m_hHost).Buffer, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));

    // An echo request the switch sends to wire and host is indicated once, byte for byte.
    Frame const Icmp = netflttest::IcmpEcho(1, 18);
    auto pReq = std::make_unique<NETSWITCHREQ>();
    pReq->uArg = NETTRUNK_DST_WIRE | NETTRUNK_DST_HOST;
    pReq->cbFrame = uint32_t(Icmp.size());
    ASSERT_LE(Icmp.size(), sizeof(pReq->abFrame));
    memcpy(pReq->abFrame, Icmp.data(), Icmp.size());
    EXPECT_EQ(Switch(NETSWITCH_OP_TRANSMIT, *pReq), VINF_SUCCESS);
    EXPECT_EQ(ndissim::TakeHostFrames(m_hHost), std::vector<Frame>{Icmp});
    ASSERT_EQ(Query(OID_GEN_RCV_OK, 8), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ndissim::LastHostRequest(m_hHost).Buffer, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));

    // Every indication carries the whole frame: there is nothing to transfer afterwards.
    NDIS_STATUS rcTransfer = NDIS_STATUS_PENDING;
    InKernel([&] { rcTransfer = ndissim::HostTransfer(m_hHost, nullptr, 0, 14); });
    EXPECT_EQ(rcTransfer, NDIS_STATUS_FAILURE);
}

} // namespace netadptest
