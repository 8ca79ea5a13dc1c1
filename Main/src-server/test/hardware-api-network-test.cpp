// The network adapter's and the NAT engine's API: value rules and texts, the string
// comparisons, which setters flag, back up and notify, the bandwidth group rule and the
// port-forwarding rules with their hook.
#include <server/hardware/network-adapter.h>

#include "hardware-test-support.h"

#include <glue/bstr.h>
#include <glue/safearray.h>

#include <functional>
#include <regex>

using namespace hwtest;
using hardware::UnguardedWrite;

namespace {

class NetworkApiTest : public HardwareTest
{
protected:
    void SetUp() override
    {
        HardwareTest::SetUp();
        m_pControl = create<BandwidthControl>();
        ASSERT_EQ(m_pControl->init(g_pMachine), S_OK);
        ASSERT_EQ(m_pControl->createGroup("Net", BandwidthGroupType_Network, 10), S_OK);
        m_pControl->commit();
        g_pBandwidthControl = m_pControl;
        m_p = create<NetworkAdapter>();
        ASSERT_EQ(m_p->init(g_pMachine, 3), S_OK);
        m_pI = m_p;
        ASSERT_EQ(m_pI->get_NatDriver(m_pNat.asOutParam()), S_OK);
        g_fModified = 0;
    }
    void TearDown() override
    {
        m_pNat.setNull();
        m_p->uninit();
        m_pControl->uninit();
        HardwareTest::TearDown();
    }

    std::string text(HRESULT (INetworkAdapter::*pfnGet)(BSTR *))
    {
        com::Bstr bstr;
        EXPECT_EQ((m_pI->*pfnGet)(bstr.asOutParam()), S_OK);
        return str(bstr);
    }
    std::vector<std::string> redirects()
    {
        com::SafeArray<BSTR> aRules;
        EXPECT_EQ(m_pNat->get_Redirects(aRules.outParam()), S_OK);
        std::vector<std::string> v;
        for (size_t i = 0; i < aRules.size(); i++)
            v.push_back(str(com::Bstr(aRules[i])));
        return v;
    }

    ComObjPtr<BandwidthControl> m_pControl;
    ComObjPtr<NetworkAdapter> m_p;
    INetworkAdapter *m_pI = nullptr;
    ComPtr<INATEngine> m_pNat;
};

} // namespace

TEST_F(NetworkApiTest, MacAddressPut)
{
    struct
    {
        const char *pszMac;
        HRESULT hrc;
        const char *pszReads; // null: a generated address
    } const aCases[] = {
        {"0a1b2c3d4e5f", S_OK, "0A1B2C3D4E5F"},
        {"0A1B2C3D4E5F", S_OK, "0A1B2C3D4E5F"}, // the current value still flags and notifies
        {"0B1B2C3D4E5F", E_INVALIDARG, "0A1B2C3D4E5F"},
        {"0A1B2C3D4E5", E_INVALIDARG, "0A1B2C3D4E5F"},
        {"0A1B2C3D4E5F0", E_INVALIDARG, "0A1B2C3D4E5F"},
        {"0A:1B:2C:3D:4E:5F", E_INVALIDARG, "0A1B2C3D4E5F"},
        {"", S_OK, nullptr},
    };
    for (const auto &c : aCases)
    {
        g_fModified = 0;
        EXPECT_EQ(m_pI->put_MACAddress(com::Bstr(c.pszMac).raw()), c.hrc) << c.pszMac;
        EXPECT_EQ(lastErrorText(), SUCCEEDED(c.hrc) ? "" : "Invalid MAC address format") << c.pszMac;
        std::string const strMac = text(&INetworkAdapter::get_MACAddress);
        if (c.pszReads)
            EXPECT_EQ(strMac, c.pszReads) << c.pszMac;
        else
            EXPECT_TRUE(std::regex_match(strMac, std::regex("[0-9A-F][02468ACE][0-9A-F]{10}"))) << strMac;
        EXPECT_EQ(takeHooks(), SUCCEEDED(c.hrc) ? std::vector<std::string>{"adapter:0"} : std::vector<std::string>{});
        EXPECT_EQ(g_fModified, SUCCEEDED(c.hrc) ? uint32_t(hardware::Modified_NetworkAdapters) : 0u) << c.pszMac;
    }

    // A refused state leaves no backup behind.
    m_p->commit();
    g_hrcDependency = QUIL_E_INVALID_VM_STATE;
    EXPECT_EQ(m_pI->put_MACAddress(com::Bstr("020000000001").raw()), QUIL_E_INVALID_VM_STATE);
    EXPECT_FALSE(m_p->isBackedUp());
}

TEST_F(NetworkApiTest, TypesAttachmentsAndStrings)
{
    EXPECT_EQ(m_pI->put_AdapterType(NetworkAdapterType_Null), E_FAIL);
    EXPECT_EQ(lastErrorText(), "Invalid network adapter type '0'");
    EXPECT_EQ(m_pI->put_AdapterType(static_cast<NetworkAdapterType>(7)), E_FAIL);
    EXPECT_EQ(lastErrorText(), "Invalid network adapter type '7'");

    // A type change without internal network name sets "intnet"; any attachment number passes.
    EXPECT_EQ(m_pI->put_AttachmentType(static_cast<NetworkAttachmentType>(9)), S_OK);
    EXPECT_EQ(text(&INetworkAdapter::get_InternalNetwork), "intnet");
    EXPECT_EQ(m_pI->put_AttachmentType(NetworkAttachmentType_Internal), S_OK);
    EXPECT_EQ(m_pI->put_InternalNetwork(com::Bstr("").raw()), E_FAIL);
    EXPECT_EQ(lastErrorText(), "Empty or null internal network name is not valid");
    EXPECT_EQ(m_pI->put_AttachmentType(NetworkAttachmentType_NAT), S_OK);
    EXPECT_EQ(m_pI->put_InternalNetwork(com::Bstr("").raw()), S_OK);
    EXPECT_EQ(text(&INetworkAdapter::get_InternalNetwork), "");
    EXPECT_EQ(takeHooks(), (std::vector<std::string>{"adapter:1", "adapter:1", "adapter:1", "adapter:1"}));

    // With an empty value held, "" and null both change a bridged name, a null trace file does not.
    struct
    {
        const char *pszWhat;
        std::function<HRESULT()> fnPut;
        const char *pszHook;
    } const aCases[] = {
        {"bridged \"\"", [&] { return m_pI->put_BridgedInterface(com::Bstr("").raw()); }, "adapter:1"},
        {"bridged null", [&] { return m_pI->put_BridgedInterface(nullptr); }, "adapter:1"},
        {"bridged eth0", [&] { return m_pI->put_BridgedInterface(com::Bstr("eth0").raw()); }, "adapter:1"},
        {"bridged eth0 again", [&] { return m_pI->put_BridgedInterface(com::Bstr("eth0").raw()); }, nullptr},
        {"trace null", [&] { return m_pI->put_TraceFile(nullptr); }, nullptr},
        {"trace \"\"", [&] { return m_pI->put_TraceFile(com::Bstr("").raw()); }, "adapter:0"},
        {"trace on", [&] { return m_pI->put_TraceEnabled(2); }, "adapter:1"},
        {"cable off", [&] { return m_pI->put_CableConnected(FALSE); }, "adapter:0"},
        {"host-only", [&] { return m_pI->put_HostOnlyInterface(com::Bstr("quilnet0").raw()); }, "adapter:1"},
        {"NAT network", [&] { return m_pI->put_NATNetwork(com::Bstr("10.0.3.0/24").raw()); }, "adapter:0"},
    };
    for (const auto &c : aCases)
    {
        EXPECT_EQ(c.fnPut(), S_OK) << c.pszWhat;
        EXPECT_EQ(takeHooks(), c.pszHook ? std::vector<std::string>{c.pszHook} : std::vector<std::string>{})
            << c.pszWhat;
    }
    BOOL fTrace = FALSE;
    EXPECT_EQ(m_pI->get_TraceEnabled(&fTrace), S_OK);
    EXPECT_EQ(fTrace, 2) << "kept as given until saved";
    EXPECT_EQ(m_pI->put_BridgedInterface(com::Bstr("eth\x01").raw()), E_INVALIDARG);
    EXPECT_TRUE(m_p->isModified());
    EXPECT_EQ(g_enmLastDependency, hardware::StateDependency::Mutable);
}

TEST_F(NetworkApiTest, PolicyGenericDriverAndProperties)
{
    // The policy: checked first, no state dependency, in place on the machine's own adapter.
    for (int iPolicy : {0, 4})
    {
        EXPECT_EQ(m_pI->put_PromiscModePolicy(static_cast<NetworkAdapterPromiscModePolicy>(iPolicy)), E_INVALIDARG);
        EXPECT_EQ(lastErrorText(), "Invalid promiscuous mode policy (" + std::to_string(iPolicy) + ")");
    }
    m_p->commit();
    g_enmUnguarded = UnguardedWrite::InPlace;
    EXPECT_EQ(m_pI->put_PromiscModePolicy(NetworkAdapterPromiscModePolicy_AllowNetwork), S_OK);
    EXPECT_FALSE(m_p->isBackedUp());
    EXPECT_EQ(takeHooks(), std::vector<std::string>{"adapter:1"});
    g_enmUnguarded = UnguardedWrite::Refused;
    EXPECT_EQ(m_pI->put_PromiscModePolicy(NetworkAdapterPromiscModePolicy_AllowAll), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(g_cDependencyCalls, 0);
    g_enmUnguarded = UnguardedWrite::Backup;

    // The generic driver notifies without flags.
    g_fModified = 0;
    EXPECT_EQ(m_pI->put_GenericDriver(com::Bstr("VDE").raw()), S_OK);
    EXPECT_EQ(g_fModified, 0u);
    EXPECT_EQ(takeHooks(), std::vector<std::string>{"adapter:0"});

    // Properties change in place; the hook tells whether the attachment is Generic.
    m_p->commit();
    EXPECT_EQ(m_pI->SetProperty(com::Bstr("network").raw(), com::Bstr("/tmp/vde").raw()), S_OK);
    EXPECT_EQ(m_pI->put_AttachmentType(NetworkAttachmentType_Generic), S_OK);
    m_p->commit();
    EXPECT_EQ(m_pI->SetProperty(com::Bstr("mode").raw(), com::Bstr("tap").raw()), S_OK);
    EXPECT_FALSE(m_p->isBackedUp());
    EXPECT_EQ(takeHooks(), (std::vector<std::string>{"adapter:0", "adapter:1", "adapter:1"}));
    com::SafeArray<BSTR> aNames, aValues;
    EXPECT_EQ(m_pI->GetProperties(com::Bstr("ignored").raw(), aNames.outParam(), aValues.outParam()), S_OK);
    ASSERT_EQ(aNames.size(), 2u);
    EXPECT_EQ(str(com::Bstr(aNames[0])), "mode");
    EXPECT_EQ(str(com::Bstr(aValues[1])), "/tmp/vde");
    EXPECT_EQ(m_pI->GetProperties(nullptr, nullptr, aValues.outParam()), E_POINTER);
    EXPECT_EQ(m_pI->SetProperty(com::Bstr("mode").raw(), com::Bstr("").raw()), S_OK);
    OLECHAR wszMarker[] = {'x', 0};
    BSTR bstrOut = wszMarker;
    EXPECT_EQ(m_pI->GetProperty(com::Bstr("mode").raw(), &bstrOut), S_OK);
    EXPECT_EQ(bstrOut, wszMarker) << "an absent key leaves the output alone";
}

TEST_F(NetworkApiTest, BandwidthGroupOfThisMachineOnly)
{
    ComPtr<IBandwidthGroup> pNet;
    ASSERT_EQ(m_pControl->GetBandwidthGroup(com::Bstr("Net").raw(), pNet.asOutParam()), S_OK);
    EXPECT_EQ(m_pI->put_BandwidthGroup(pNet), S_OK);
    ULONG cRefs = 0;
    EXPECT_EQ(pNet->get_Reference(&cRefs), S_OK);
    EXPECT_EQ(cRefs, 1u);
    m_pControl->commit();
    EXPECT_EQ(m_pControl->DeleteBandwidthGroup(com::Bstr("Net").raw()), QUIL_E_OBJECT_IN_USE);
    ComPtr<IBandwidthGroup> pRead;
    EXPECT_EQ(m_pI->get_BandwidthGroup(pRead.asOutParam()), S_OK);
    EXPECT_EQ(static_cast<IBandwidthGroup *>(pRead), static_cast<IBandwidthGroup *>(pNet));

    // Another machine's group is refused: its name would not load with this machine.
    auto pOther = create<BandwidthControl>();
    ASSERT_EQ(pOther->init(g_pSessionMachine), S_OK);
    ASSERT_EQ(pOther->createGroup("Other", BandwidthGroupType_Network, 1), S_OK);
    IBandwidthGroup *const pForeign = pOther->groups().front();
    EXPECT_EQ(m_pI->put_BandwidthGroup(pForeign), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aBwGroup is invalid (must be null or a bandwidth group of this machine)");
    pOther->uninit();

    EXPECT_EQ(m_pI->put_BandwidthGroup(nullptr), S_OK);
    EXPECT_EQ(pNet->get_Reference(&cRefs), S_OK);
    EXPECT_EQ(cRefs, 0u);
}

TEST_F(NetworkApiTest, NatEngineSettings)
{
    com::Bstr bstr;
    EXPECT_EQ(m_pNat->get_Network(nullptr), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aNetwork is NULL");
    EXPECT_EQ(m_pNat->put_TftpPrefix(nullptr), S_OK);
    EXPECT_EQ(g_fModified, 0u) << "null equals the empty value";
    EXPECT_EQ(m_pNat->put_TftpPrefix(com::Bstr("").raw()), S_OK);
    EXPECT_EQ(g_fModified, uint32_t(hardware::Modified_NetworkAdapters));
    EXPECT_EQ(m_pNat->get_TftpPrefix(bstr.asOutParam()), S_OK);
    EXPECT_TRUE(bstr.isEmpty());

    ULONG aul[5] = {};
    EXPECT_EQ(m_pNat->SetNetworkSettings(1500, 0, 0, 0, 0), S_OK);
    EXPECT_EQ(m_pNat->SetNetworkSettings(0, 0, 0, 0, 0), S_OK);
    EXPECT_EQ(m_pNat->SetNetworkSettings(0, 65536, 131072, 0, 0), S_OK);
    EXPECT_EQ(m_pNat->GetNetworkSettings(&aul[0], &aul[1], &aul[2], &aul[3], &aul[4]), S_OK);
    EXPECT_EQ(std::vector<ULONG>(aul, aul + 5), (std::vector<ULONG>{1500, 65536, 131072, 0, 0}));
    EXPECT_EQ(m_pNat->GetNetworkSettings(nullptr, nullptr, nullptr, nullptr, &aul[4]), S_OK);

    EXPECT_EQ(m_pNat->put_AliasMode(7), S_OK);
    EXPECT_EQ(m_pNat->put_DnsProxy(2), S_OK);
    BOOL fProxy = FALSE;
    EXPECT_EQ(m_pNat->get_DnsProxy(&fProxy), S_OK);
    EXPECT_EQ(fProxy, 2);
    EXPECT_EQ(g_cDependencyCalls, 0);
    EXPECT_TRUE(takeHooks().empty());

    // The machine's own engine: in place while no session exists, refused while one does.
    m_p->getNATEngine()->commit();
    g_enmUnguarded = UnguardedWrite::InPlace;
    EXPECT_EQ(m_pNat->put_HostIP(com::Bstr("127.0.0.1").raw()), S_OK);
    EXPECT_FALSE(m_p->getNATEngine()->isBackedUp());
    g_enmUnguarded = UnguardedWrite::Refused;
    EXPECT_EQ(m_pNat->put_HostIP(com::Bstr("127.0.0.2").raw()), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(m_pNat->SetNetworkSettings(9000, 0, 0, 0, 0), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(m_pNat->get_HostIP(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), "127.0.0.1");
}

TEST_F(NetworkApiTest, NatRedirects)
{
    struct
    {
        const char *pszName;
        NATProtocol enmProto;
        const char *pszHostIP;
        USHORT uHostPort;
        HRESULT hrc;
        const char *pszText;
    } const aCases[] = {
        {"", NATProtocol_TCP, "", 2222, S_OK, ""},
        {"other", NATProtocol_TCP, "", 2222, E_INVALIDARG, "A NAT rule for this host port and this host IP already exists"},
        {"other", NATProtocol_UDP, "", 2222, S_OK, ""},
        {"tcp_2222_22", NATProtocol_TCP, "127.0.0.1", 3333, E_INVALIDARG, "A NAT rule of this name already exists"},
        {"x", static_cast<NATProtocol>(2), "", 4444, E_INVALIDARG, ""},
        {"ssh", NATProtocol_TCP, "127.0.0.1", 2222, S_OK, ""},
        {"Ssh", NATProtocol_TCP, "127.0.0.2", 2222, S_OK, ""},
    };
    for (const auto &c : aCases)
    {
        EXPECT_EQ(m_pNat->AddRedirect(com::Bstr(c.pszName).raw(), c.enmProto, com::Bstr(c.pszHostIP).raw(),
                                      c.uHostPort, com::Bstr("").raw(), 22),
                  c.hrc)
            << c.pszName;
        EXPECT_EQ(lastErrorText(), c.pszText) << c.pszName;
    }
    EXPECT_EQ(redirects(), (std::vector<std::string>{"Ssh,1,127.0.0.2,2222,,22", "other,0,,2222,,22",
                                                     "ssh,1,127.0.0.1,2222,,22", "tcp_2222_22,1,,2222,,22"}));
    EXPECT_EQ(m_pNat->RemoveRedirect(com::Bstr("nope").raw()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "");
    EXPECT_EQ(m_pNat->RemoveRedirect(com::Bstr("ssh").raw()), S_OK);
    std::vector<std::string> const aHooks = takeHooks();
    ASSERT_EQ(aHooks.size(), 5u);
    EXPECT_EQ(aHooks.front(), "nat:3:add:tcp_2222_22:2222:22");
    EXPECT_EQ(aHooks.back(), "nat:3:remove:ssh:2222:22");
    EXPECT_TRUE(m_p->getNATEngine()->isModified());
    EXPECT_EQ(g_cDependencyCalls, 0);
    EXPECT_EQ(m_pNat->get_Redirects(nullptr), E_POINTER);
}
