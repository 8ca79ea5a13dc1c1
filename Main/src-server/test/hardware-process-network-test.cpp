// Network adapters and their NAT engines through the server program: every value across a save
// and a restart, engine changes in a session, the MAC address rules, settings files the loader
// must refuse or mend, and which bandwidth groups an adapter may name.
#include "hardware-process-support.h"
#include "fake-session.h"

#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <QuilAPINotImpl.h>
#include <QuilAPIProxies.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <regex>

namespace {

namespace fs = std::filesystem;

// Puts a semicolon between the elements and none at the ends. An empty array gives an empty
// string, which the tests use to check that there are no rules.
std::string joined(const com::SafeArray<BSTR> &a)
{
    std::string strAll;
    for (size_t i = 0; i < a.size(); ++i)
        strAll += (i ? ";" : "") + str(com::Bstr(a[i]));
    return strAll;
}

/** A bandwidth group the client makes itself; the server must not take it for one of its own. */
class ClientGroup final : public quilapifake::IBandwidthGroupNotImpl
{
public:
    // Answers three interface ids with one and the same pointer, so the object has a single
    // identity. The reference is taken before the pointer is handed out, and the output is null on
    // refusal, as COM requires.
    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        if (iid != IID_IUnknown && iid != IID_IDispatch && iid != IID_IBandwidthGroup)
        {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *ppv = static_cast<IBandwidthGroup *>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++m_cRefs; }
    ULONG Release() override
    {
        // The count goes into a local because m_cRefs is gone once the object has deleted itself.
        ULONG const c = --m_cRefs;
        if (c == 0)
            delete this;
        return c;
    }
    HRESULT get_Name(BSTR *aName) override
    {
        // The name equals that of the group the test creates on the other machine, so both groups
        // that must be refused look alike by name.
        com::Utf8Str("Net").cloneTo(aName);
        return S_OK;
    }

private:
    std::atomic<ULONG> m_cRefs{0}; // the first ComPtr holds it
};

// A failure is recorded here and an empty pointer returned, so callers that go on to use the
// adapter check the pointer with ASSERT_TRUE first.
ComPtr<INetworkAdapter> adapterOf(IMachine *pMachine, ULONG uSlot)
{
    ComPtr<INetworkAdapter> pAdapter;
    EXPECT_EQ(S_OK, pMachine->GetNetworkAdapter(uSlot, pAdapter.asOutParam())) << lastErrorText();
    return pAdapter;
}

// May return an empty pointer; valuesOf then leaves out the engine's values, while the tests that
// need the engine assert on it.
ComPtr<INATEngine> engineOf(INetworkAdapter *pAdapter)
{
    ComPtr<INATEngine> pEngine;
    EXPECT_EQ(S_OK, pAdapter->get_NatDriver(pEngine.asOutParam()));
    return pEngine;
}

using Values = std::map<std::string, std::string>;

// T is deduced from the getter, so one template serves flags, counts and enums. The cast to long
// long gives them all the same decimal text: a flag kept as 2 shows as "2", not as "1". The value
// starts at zero and is stored even when the getter fails.
template <class I, class T>
void addNumber(Values &m, I *p, const char *pszName, HRESULT (I::*pfnGet)(T *))
{
    T value{};
    EXPECT_EQ(S_OK, (p->*pfnGet)(&value)) << pszName;
    m[pszName] = std::to_string(static_cast<long long>(value));
}

/** An engine string getter leaves an empty output untouched: it starts empty. */
template <class I>
void addText(Values &m, I *p, const char *pszName, HRESULT (I::*pfnGet)(BSTR *))
{
    // A new string for each call keeps one getter's text from showing up as the answer of the
    // next.
    com::Bstr bstr;
    EXPECT_EQ(S_OK, (p->*pfnGet)(bstr.asOutParam())) << pszName;
    m[pszName] = str(bstr);
}

/** Every value an adapter and its engine answer, by name. */
Values valuesOf(INetworkAdapter *pAdapter)
{
    Values m;
    addNumber(m, pAdapter, "type", &INetworkAdapter::get_AdapterType);
    addNumber(m, pAdapter, "enabled", &INetworkAdapter::get_Enabled);
    addText(m, pAdapter, "mac", &INetworkAdapter::get_MACAddress);
    addNumber(m, pAdapter, "attachment", &INetworkAdapter::get_AttachmentType);
    addText(m, pAdapter, "bridged", &INetworkAdapter::get_BridgedInterface);
    addText(m, pAdapter, "hostonly", &INetworkAdapter::get_HostOnlyInterface);
    addText(m, pAdapter, "intnet", &INetworkAdapter::get_InternalNetwork);
    addText(m, pAdapter, "natnet", &INetworkAdapter::get_NATNetwork);
    addText(m, pAdapter, "driver", &INetworkAdapter::get_GenericDriver);
    addNumber(m, pAdapter, "cable", &INetworkAdapter::get_CableConnected);
    addNumber(m, pAdapter, "speed", &INetworkAdapter::get_LineSpeed);
    addNumber(m, pAdapter, "policy", &INetworkAdapter::get_PromiscModePolicy);
    addNumber(m, pAdapter, "trace", &INetworkAdapter::get_TraceEnabled);
    addText(m, pAdapter, "tracefile", &INetworkAdapter::get_TraceFile);
    addNumber(m, pAdapter, "boot", &INetworkAdapter::get_BootPriority);
    ComPtr<IBandwidthGroup> pGroup;
    com::Bstr bstr;
    EXPECT_EQ(S_OK, pAdapter->get_BandwidthGroup(pGroup.asOutParam()));
    // The marker keeps an adapter without a group apart from a group with an empty name. A group
    // whose name cannot be read is shown as "(none)" as well.
    m["group"] = pGroup && SUCCEEDED(pGroup->get_Name(bstr.asOutParam())) ? str(bstr) : "(none)";
    com::SafeArray<BSTR> aNames, aValues;
    // Names and values come in two parallel arrays and are joined apart: network=/tmp/vde and
    // Mode=a read as "Mode;network=a;/tmp/vde". With no properties just the "=" is left.
    EXPECT_EQ(S_OK, pAdapter->GetProperties(nullptr, aNames.outParam(), aValues.outParam()));
    m["properties"] = joined(aNames) + "=" + joined(aValues);

    ComPtr<INATEngine> pEngine = engineOf(pAdapter);
    // The nat entries are then missing altogether, so such a map never equals one read from an
    // adapter with an engine.
    if (!pEngine)
        return m;
    INATEngine *pE = pEngine;
    addText(m, pE, "nat.network", &INATEngine::get_Network);
    addText(m, pE, "nat.hostip", &INATEngine::get_HostIP);
    addText(m, pE, "nat.tftpprefix", &INATEngine::get_TftpPrefix);
    addText(m, pE, "nat.tftpfile", &INATEngine::get_TftpBootFile);
    addText(m, pE, "nat.tftpserver", &INATEngine::get_TftpNextServer);
    addNumber(m, pE, "nat.alias", &INATEngine::get_AliasMode);
    addNumber(m, pE, "nat.passdomain", &INATEngine::get_DnsPassDomain);
    addNumber(m, pE, "nat.proxy", &INATEngine::get_DnsProxy);
    addNumber(m, pE, "nat.resolver", &INATEngine::get_DnsUseHostResolver);
    // The five numbers have the order of the arguments of SetNetworkSettings.
    ULONG aSizes[5] = {};
    EXPECT_EQ(S_OK, pE->GetNetworkSettings(&aSizes[0], &aSizes[1], &aSizes[2], &aSizes[3], &aSizes[4]));
    m["nat.sizes"] = std::to_string(aSizes[0]) + "," + std::to_string(aSizes[1]) + "," + std::to_string(aSizes[2])
                     + "," + std::to_string(aSizes[3]) + "," + std::to_string(aSizes[4]);
    com::SafeArray<BSTR> aRules;
    EXPECT_EQ(S_OK, pE->get_Redirects(aRules.outParam()));
    m["nat.rules"] = joined(aRules);
    return m;
}

// Adds machine creation to the server fixture. Each machine gets its own folder and a settings
// file at a known path, which lets the tests read and edit the file while the server is down.
class NetworkProcessTest : public ServerTest<>
{
protected:
    // For "Full" this gives vms/Full/Full.quil below the test's folder.
    fs::path fileOf(const char *pszName) const
    {
        return m_folder.path() / "vms" / pszName / (std::string(pszName) + ".quil");
    }

    // The machine is created but not registered. Tests that restart the server or lock the machine
    // call RegisterMachine themselves.
    ComPtr<IMachine> create(IQuillstone *pRoot, const char *pszName, const char *pszOsType = nullptr)
    {
        ComPtr<IMachine> pMachine;
        // The temporary strings live until the whole call has returned, so the raw pointers stay
        // valid for it, including the one made inside the conditional.
        EXPECT_EQ(S_OK, pRoot->CreateMachine(com::Bstr(fileOf(pszName).c_str()).raw(), com::Bstr(pszName).raw(),
                                             pszOsType ? com::Bstr(pszOsType).raw() : nullptr, nullptr, FALSE,
                                             pMachine.asOutParam()))
            << lastErrorText();
        return pMachine;
    }

};

TEST_F(NetworkProcessTest, TwoFullySetAdaptersSurviveASaveAndARestart)
{
    // Plain strings outside the scope below are all that outlives the first server; every
    // interface pointer is released when the scope ends.
    Values aBefore[2];
    {
        ComPtr<IQuillstone> pRoot = connect();
        ASSERT_TRUE(pRoot);
        ComPtr<IMachine> pMachine = create(pRoot, "Full", "WindowsXP_64");
        ASSERT_TRUE(pMachine);
        ComPtr<IBandwidthControl> pControl;
        ASSERT_EQ(S_OK, pMachine->get_BandwidthControl(pControl.asOutParam()));
        ASSERT_EQ(S_OK, pControl->CreateBandwidthGroup(com::Bstr("Net").raw(), BandwidthGroupType_Network, 10))
            << lastErrorText();
        ASSERT_EQ(S_OK, pControl->CreateBandwidthGroup(com::Bstr("Slow").raw(), BandwidthGroupType_Network, 1))
            << lastErrorText();
        // Element 0 goes to slot 1 and element 1 to slot 2, hence the uSlot - 1 used as index in
        // the loop.
        ComPtr<IBandwidthGroup> aGroups[2];
        ASSERT_EQ(S_OK, pControl->GetBandwidthGroup(com::Bstr("Net").raw(), aGroups[0].asOutParam()));
        ASSERT_EQ(S_OK, pControl->GetBandwidthGroup(com::Bstr("Slow").raw(), aGroups[1].asOutParam()));

        // Slot 1 on NAT with engine settings and rules; slot 2 bridged, keeping NAT data of its own.
        for (ULONG uSlot : {1u, 2u})
        {
            // Most values differ between the two slots, so an adapter that is saved or loaded
            // under the other's slot does not pass. Slot 2 gets the full engine settings although
            // it is bridged, which shows that they are stored whatever the attachment.
            ComPtr<INetworkAdapter> pAdapter = adapterOf(pMachine, uSlot);
            ASSERT_TRUE(pAdapter);
            bool const fNat = uSlot == 1;
            EXPECT_EQ(S_OK, pAdapter->put_Enabled(fNat ? 2 : TRUE)); // kept as given until saved
            EXPECT_EQ(S_OK, pAdapter->put_AdapterType(fNat ? NetworkAdapterType_I82545EM : NetworkAdapterType_Virtio));
            // Given in lower case; the address is expected to read back in upper case below.
            EXPECT_EQ(S_OK, pAdapter->put_MACAddress(com::Bstr(fNat ? "0a1b2c3d4e5f" : "021122334455").raw()));
            EXPECT_EQ(S_OK, pAdapter->put_CableConnected(fNat ? FALSE : TRUE));
            EXPECT_EQ(S_OK, pAdapter->put_LineSpeed(fNat ? 1000000 : 10000));
            EXPECT_EQ(S_OK, pAdapter->put_PromiscModePolicy(fNat ? NetworkAdapterPromiscModePolicy_AllowAll
                                                                 : NetworkAdapterPromiscModePolicy_AllowNetwork));
            EXPECT_EQ(S_OK, pAdapter->put_TraceEnabled(TRUE));
            EXPECT_EQ(S_OK, pAdapter->put_TraceFile(com::Bstr(fNat ? "/tmp/nat.pcap" : "/tmp/br.pcap").raw()));
            EXPECT_EQ(S_OK, pAdapter->put_BridgedInterface(com::Bstr(fNat ? "eth0" : "eth1").raw()));
            EXPECT_EQ(S_OK, pAdapter->put_HostOnlyInterface(com::Bstr("quilnet0").raw()));
            EXPECT_EQ(S_OK, pAdapter->put_InternalNetwork(com::Bstr(fNat ? "lab" : "dmz").raw()));
            EXPECT_EQ(S_OK, pAdapter->put_NATNetwork(com::Bstr("10.9.0.0/24").raw()));
            EXPECT_EQ(S_OK, pAdapter->put_GenericDriver(com::Bstr("VDE").raw()));
            EXPECT_EQ(S_OK, pAdapter->SetProperty(com::Bstr("network").raw(), com::Bstr("/tmp/vde").raw()));
            EXPECT_EQ(S_OK, pAdapter->SetProperty(com::Bstr("Mode").raw(), com::Bstr(fNat ? "a" : "b").raw()));
            EXPECT_EQ(S_OK, pAdapter->put_BootPriority(uSlot + 1));
            EXPECT_EQ(S_OK, pAdapter->put_BandwidthGroup(aGroups[uSlot - 1]));
            EXPECT_EQ(S_OK, pAdapter->put_AttachmentType(fNat ? NetworkAttachmentType_NAT
                                                              : NetworkAttachmentType_Bridged));

            ComPtr<INATEngine> pEngine = engineOf(pAdapter);
            ASSERT_TRUE(pEngine);
            EXPECT_EQ(S_OK, pEngine->put_Network(com::Bstr(fNat ? "10.1.2.0/24" : "10.3.0.0/16").raw()));
            EXPECT_EQ(S_OK, pEngine->put_HostIP(com::Bstr(fNat ? "192.168.1.5" : "10.0.0.7").raw()));
            // The fourth number is the slot, so the two engines differ in this list as well.
            EXPECT_EQ(S_OK, pEngine->SetNetworkSettings(1500, 65536, 131072, uSlot, 5));
            EXPECT_EQ(S_OK, pEngine->put_TftpPrefix(com::Bstr("/tftp").raw()));
            EXPECT_EQ(S_OK, pEngine->put_TftpBootFile(com::Bstr("boot.pxe").raw()));
            EXPECT_EQ(S_OK, pEngine->put_TftpNextServer(com::Bstr("10.1.2.4").raw()));
            EXPECT_EQ(S_OK, pEngine->put_DnsPassDomain(FALSE));
            EXPECT_EQ(S_OK, pEngine->put_DnsProxy(TRUE));
            EXPECT_EQ(S_OK, pEngine->put_DnsUseHostResolver(TRUE));
            // 7 is the three flags the file has; 8 is none of them.
            EXPECT_EQ(S_OK, pEngine->put_AliasMode(fNat ? 7 : 8));
            // The null addresses of this rule come back as empty fields: "ssh,1,,2222,,22".
            EXPECT_EQ(S_OK, pEngine->AddRedirect(com::Bstr("ssh").raw(), NATProtocol_TCP, nullptr, 2222, nullptr, 22));
            EXPECT_EQ(S_OK, pEngine->AddRedirect(com::Bstr("Dns").raw(), NATProtocol_UDP, com::Bstr("127.0.0.1").raw(),
                                                 5353, com::Bstr("10.0.2.3").raw(), 53));
            // Read after all setters have run and before registration, so the later comparison is
            // against the values in memory and not against the constants above.
            aBefore[uSlot - 1] = valuesOf(pAdapter);
        }
        EXPECT_EQ("2", aBefore[0]["enabled"]);
        EXPECT_EQ("0A1B2C3D4E5F", aBefore[0]["mac"]);
        // A rule reads as name, protocol, host address, host port, guest address and guest port,
        // with 1 for TCP and 0 for UDP. "ssh" was added first but "Dns" comes first, so the order
        // does not follow insertion.
        EXPECT_EQ("Dns,0,127.0.0.1,5353,10.0.2.3,53;ssh,1,,2222,,22", aBefore[0]["nat.rules"]);
        // Here too the order is not that of the calls: "network" was set before "Mode".
        EXPECT_EQ("Mode;network=a;/tmp/vde", aBefore[0]["properties"]);
        EXPECT_EQ("1500,65536,131072,1,5", aBefore[0]["nat.sizes"]);

        // A group an adapter uses is counted and stays.
        ULONG cRefs = 0;
        // One adapter uses "Net", so the count is 1, and the deletion below is refused for as long
        // as that lasts.
        EXPECT_EQ(S_OK, aGroups[0]->get_Reference(&cRefs));
        EXPECT_EQ(1u, cRefs);
        EXPECT_EQ(QUIL_E_OBJECT_IN_USE, pControl->DeleteBandwidthGroup(com::Bstr("Net").raw()));
        EXPECT_EQ("The bandwidth group 'Net' is still in use", lastErrorText());
        // The test makes no SaveSettings call of its own, so from here on the values have to
        // outlive the server by way of the registration.
        ASSERT_EQ(S_OK, pRoot->RegisterMachine(pMachine)) << lastErrorText();
    }
    // Without this wait the next connect could reach the old process, and the comparison would see
    // its memory instead of what was loaded from the file.
    ASSERT_TRUE(waitForServerEnd(m_home));

    ComPtr<IQuillstone> pRoot = connect();
    ASSERT_TRUE(pRoot);
    ComPtr<IMachine> pMachine;
    ASSERT_EQ(S_OK, pRoot->FindMachine(com::Bstr("Full").raw(), pMachine.asOutParam())) << lastErrorText();
    for (ULONG uSlot : {1u, 2u})
    {
        ComPtr<INetworkAdapter> pAdapter = adapterOf(pMachine, uSlot);
        ASSERT_TRUE(pAdapter);
        // Starts from the values before the restart and corrects only the entries that the file
        // does not keep as they were.
        Values expected = aBefore[uSlot - 1];
        expected["natnet"] = ""; // kept in memory only
        // Slot 1 was given 2, but the file keeps just on or off, so both slots read 1 after the
        // load.
        expected["enabled"] = "1";
        // Slot 2 had 8, which matches none of the stored flags and is lost. Slot 1 had 7, all
        // three flags, and needs no correction.
        if (uSlot == 2)
            expected["nat.alias"] = "0";
        EXPECT_EQ(expected, valuesOf(pAdapter)) << uSlot;
    }
    ComPtr<IBandwidthControl> pControl;
    ASSERT_EQ(S_OK, pMachine->get_BandwidthControl(pControl.asOutParam()));
    ComPtr<IBandwidthGroup> pGroup;
    ASSERT_EQ(S_OK, pControl->GetBandwidthGroup(com::Bstr("Net").raw(), pGroup.asOutParam()));
    ULONG cRefs = 0;
    EXPECT_EQ(S_OK, pGroup->get_Reference(&cRefs));
    // Loading an adapter that names the group has to count as a use again, just as putting the
    // group did before the restart.
    EXPECT_EQ(1u, cRefs);
}

// Covers a new adapter's values, then a run of good and bad addresses on one adapter, then groups
// that do not belong to its machine.
TEST_F(NetworkProcessTest, MacAddressRulesAndBandwidthGroupsOfOtherOwners)
{
    ComPtr<IQuillstone> pRoot = connect();
    ASSERT_TRUE(pRoot);
    ComPtr<IMachine> pMachine = create(pRoot, "Mac");
    ComPtr<IMachine> pOther = create(pRoot, "Other");
    ASSERT_TRUE(pMachine && pOther);
    // A fresh adapter's names and engine.
    ComPtr<INetworkAdapter> pFresh = adapterOf(pMachine, 3);
    ASSERT_TRUE(pFresh);
    Values fresh = valuesOf(pFresh);
    for (const char *pszName : {"bridged", "hostonly", "intnet", "natnet", "driver", "tracefile", "nat.network",
                                "nat.hostip", "nat.tftpprefix", "nat.rules"})
        EXPECT_EQ("", fresh[pszName]) << pszName;
    // Both the names and the values are empty, so only the separator remains.
    EXPECT_EQ("=", fresh["properties"]);
    EXPECT_EQ("0,0,0,0,0", fresh["nat.sizes"]);
    EXPECT_EQ("1", fresh["nat.passdomain"]);
    EXPECT_EQ("0", fresh["nat.proxy"]);
    EXPECT_EQ("0", fresh["nat.alias"]);
    EXPECT_EQ("(none)", fresh["group"]);

    ComPtr<INetworkAdapter> pAdapter = adapterOf(pMachine, 0);
    ASSERT_TRUE(pAdapter);
    auto mac = [&] {
        com::Bstr bstr;
        EXPECT_EQ(S_OK, pAdapter->get_MACAddress(bstr.asOutParam()));
        return str(bstr);
    };
    // The rows run in order on the same adapter, so a refused row must leave the address of the
    // first one in place. 0B fails because its last bit is set (0x0B & 1 is 1), which marks a
    // multicast address; the next rows have 11 digits, 13 digits and colons. The last row shows
    // that the adapter still accepts a good address after the refusals.
    struct
    {
        const char *pszMac;
        HRESULT hrc;
        const char *pszRead; // what the address reads afterwards
    } const aCases[] = {
        {"0a1b2c3d4e5f", S_OK, "0A1B2C3D4E5F"},
        {"0B1B2C3D4E5F", E_INVALIDARG, "0A1B2C3D4E5F"},
        {"0A1B2C3D4E5", E_INVALIDARG, "0A1B2C3D4E5F"},
        {"0A1B2C3D4E5F0", E_INVALIDARG, "0A1B2C3D4E5F"},
        {"0A:1B:2C:3D:4E:5F", E_INVALIDARG, "0A1B2C3D4E5F"},
        {"0A1B2C3D4E5F", S_OK, "0A1B2C3D4E5F"},
    };
    for (const auto &c : aCases)
    {
        EXPECT_EQ(c.hrc, pAdapter->put_MACAddress(com::Bstr(c.pszMac).raw())) << c.pszMac;
        // A success must come with no error text, even directly after a refused row.
        EXPECT_EQ(c.hrc == S_OK ? "" : "Invalid MAC address format", lastErrorText()) << c.pszMac;
        EXPECT_EQ(c.pszRead, mac()) << c.pszMac;
    }
    // An empty address is no error: the adapter then makes up a new one.
    EXPECT_EQ(S_OK, pAdapter->put_MACAddress(com::Bstr("").raw()));
    std::string const strNew = mac();
    // The second digit must be even, which is the same rule that refuses 0B above.
    EXPECT_TRUE(std::regex_match(strNew, std::regex("[0-9A-F][02468ACE][0-9A-F]{10}"))) << strNew;
    EXPECT_NE("0A1B2C3D4E5F", strNew);

    // Only null or a group of this machine's current list: any other name would fail the next load.
    ComPtr<IBandwidthControl> pOtherControl;
    ASSERT_EQ(S_OK, pOther->get_BandwidthControl(pOtherControl.asOutParam()));
    // The group is made on the other machine only; the machine under test has no group named
    // "Net".
    ASSERT_EQ(S_OK, pOtherControl->CreateBandwidthGroup(com::Bstr("Net").raw(), BandwidthGroupType_Network, 10));
    ComPtr<IBandwidthGroup> pForeign;
    ASSERT_EQ(S_OK, pOtherControl->GetBandwidthGroup(com::Bstr("Net").raw(), pForeign.asOutParam()));
    // The object starts with a count of 0, so this pointer takes the first reference and the last
    // release deletes it.
    ComPtr<IBandwidthGroup> pClientGroup(new ClientGroup);
    // The casts give both entries one pointer type, which the loop's braced list needs for its
    // type to be deduced.
    for (IBandwidthGroup *pGroup : {static_cast<IBandwidthGroup *>(pForeign), static_cast<IBandwidthGroup *>(pClientGroup)})
    {
        EXPECT_EQ(E_INVALIDARG, pAdapter->put_BandwidthGroup(pGroup));
        EXPECT_EQ("Argument aBwGroup is invalid (must be null or a bandwidth group of this machine)", lastErrorText());
    }
    ComPtr<IBandwidthGroup> pNone;
    EXPECT_EQ(S_OK, pAdapter->get_BandwidthGroup(pNone.asOutParam()));
    // Neither refused group may have been kept by the adapter.
    EXPECT_FALSE(pNone);
    EXPECT_EQ(S_OK, pAdapter->put_BandwidthGroup(nullptr));
}

// Follows one adapter and its engine from the machine into a session and back. pPlain and
// pPlainEngine belong to the machine itself, pAdapter and pEngine to the session's machine, and
// the test compares the two sides before and after each save or discard.
TEST_F(NetworkProcessTest, EngineChangesInASessionReachTheMachineOnlyWhenSaved)
{
    ComPtr<IQuillstone> pRoot = connect();
    ASSERT_TRUE(pRoot);
    ComPtr<IMachine> pMachine = create(pRoot, "Eng");
    ASSERT_TRUE(pMachine);
    // The machine is registered before the session locks it.
    ASSERT_EQ(S_OK, pRoot->RegisterMachine(pMachine)) << lastErrorText();
    ComPtr<INetworkAdapter> pPlain = adapterOf(pMachine, 0);
    ASSERT_TRUE(pPlain);
    ComPtr<INATEngine> pPlainEngine = engineOf(pPlain);
    ASSERT_TRUE(pPlainEngine);
    auto hostIp = [](INATEngine *pEngine) {
        com::Bstr bstr;
        EXPECT_EQ(S_OK, pEngine->get_HostIP(bstr.asOutParam()));
        return str(bstr);
    };
    auto rules = [](INATEngine *pEngine) {
        com::SafeArray<BSTR> a;
        EXPECT_EQ(S_OK, pEngine->get_Redirects(a.outParam()));
        return joined(a);
    };

    // Outside a session the policy and the engine's values change in place; a refused MAC address
    // leaves nothing behind that the next session would share.
    EXPECT_EQ(S_OK, pPlain->put_PromiscModePolicy(NetworkAdapterPromiscModePolicy_AllowNetwork)) << lastErrorText();
    EXPECT_EQ(S_OK, pPlainEngine->put_HostIP(com::Bstr("10.0.0.1").raw())) << lastErrorText();
    // This address is also badly formed, yet the answer is about the state: the state is checked
    // before the format. A well-formed address is refused in the same way below.
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, pPlain->put_MACAddress(com::Bstr("0B1B2C3D4E5F").raw()));
    EXPECT_EQ("The machine is not mutable (state is PoweredOff)", lastErrorText());
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, pPlain->put_MACAddress(com::Bstr("0A1B2C3D4E5F").raw()));
    lastErrorText();

    ComPtr<FakeSession> pSession = FakeSession::create();
    // From here on changes go through the session's machine, which has adapter and engine objects
    // of its own.
    ASSERT_EQ(S_OK, pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write)) << lastErrorText();
    ComPtr<IMachine> pSessionMachine;
    ASSERT_EQ(S_OK, pSession->get_Machine(pSessionMachine.asOutParam()));
    ComPtr<INetworkAdapter> pAdapter = adapterOf(pSessionMachine, 0);
    ASSERT_TRUE(pAdapter);
    ComPtr<INATEngine> pEngine = engineOf(pAdapter);
    ASSERT_TRUE(pEngine);
    // Starts at a value other than the expected one, so a getter that wrote nothing would be
    // noticed.
    NetworkAdapterPromiscModePolicy enmPolicy = NetworkAdapterPromiscModePolicy_Deny;
    EXPECT_EQ(S_OK, pAdapter->get_PromiscModePolicy(&enmPolicy));
    EXPECT_EQ(NetworkAdapterPromiscModePolicy_AllowNetwork, enmPolicy);
    // The value set before the lock must be visible in the session, since its engine starts from
    // the machine's data.
    EXPECT_EQ("10.0.0.1", hostIp(pEngine));
    // While a session holds the machine, its plain objects take no writes.
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, pPlain->put_PromiscModePolicy(NetworkAdapterPromiscModePolicy_AllowAll));
    // Only the start of the state text is matched, which leaves open which state the machine is
    // in.
    EXPECT_NE(std::string::npos, lastErrorText().find("(state is ")) << "refused by the machine's state";
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, pPlainEngine->put_HostIP(com::Bstr("10.0.0.2").raw()));
    lastErrorText();

    ASSERT_EQ(S_OK, pAdapter->put_MACAddress(com::Bstr("0A1B2C3D4E5F").raw())) << lastErrorText();
    // The save gives the checks below a starting point with nothing modified.
    ASSERT_EQ(S_OK, pSessionMachine->SaveSettings()) << lastErrorText();
    auto modified = [&] {
        BOOL f = FALSE;
        EXPECT_EQ(S_OK, pSessionMachine->get_SettingsModified(&f));
        return f != FALSE;
    };
    auto adapterCalls = [&] {
        // The calls are fetched once into a local, so that begin and end belong to the same
        // vector.
        std::vector<std::string> const aCalls = pSession->calls();
        return std::count(aCalls.begin(), aCalls.end(), "OnNetworkAdapterChange");
    };
    // The current address again still counts as a change; a generic driver reaches the session
    // without marking the machine.
    EXPECT_FALSE(modified());
    // The changes made so far may already have produced calls, so the checks below count from this
    // number and not from zero.
    auto const cCalls = adapterCalls();
    ASSERT_EQ(S_OK, pAdapter->put_GenericDriver(com::Bstr("VDE").raw()));
    EXPECT_FALSE(modified());
    EXPECT_EQ(cCalls + 1, adapterCalls());
    // The same address was stored and saved above, and it still marks the machine and notifies the
    // session: no comparison with the old value cuts the change short. The count is now two above
    // the start, one for the driver and one for this.
    ASSERT_EQ(S_OK, pAdapter->put_MACAddress(com::Bstr("0A1B2C3D4E5F").raw()));
    EXPECT_TRUE(modified());
    EXPECT_EQ(cCalls + 2, adapterCalls());
    // Saves the mark away, so the engine changes below start from saved settings again.
    ASSERT_EQ(S_OK, pSessionMachine->SaveSettings()) << lastErrorText();

    // The engine's values and rules: not on the machine before a save, kept by a discard.
    ASSERT_EQ(S_OK, pEngine->put_HostIP(com::Bstr("10.0.0.9").raw()));
    ASSERT_EQ(S_OK, pEngine->AddRedirect(com::Bstr("web").raw(), NATProtocol_TCP, nullptr, 8080, nullptr, 80));
    // The machine's engine still has the address set before the lock, although the session's
    // engine already answers with the new one.
    EXPECT_EQ("10.0.0.1", hostIp(pPlainEngine));
    EXPECT_EQ("", rules(pPlainEngine));
    ASSERT_EQ(S_OK, pSessionMachine->DiscardSettings()) << lastErrorText();
    // The discard leaves the session's engine with its changes and the machine's engine without
    // them, so the two still differ afterwards.
    EXPECT_EQ("10.0.0.9", hostIp(pEngine));
    EXPECT_EQ("web,1,,8080,,80", rules(pEngine));
    EXPECT_EQ("10.0.0.1", hostIp(pPlainEngine));
    EXPECT_EQ("", rules(pPlainEngine));
    // The values that survived the discard are carried over by this save, so a discard does not
    // take an engine change out of the next save.
    ASSERT_EQ(S_OK, pSessionMachine->SaveSettings()) << lastErrorText();
    EXPECT_EQ("10.0.0.9", hostIp(pPlainEngine));
    EXPECT_EQ("web,1,,8080,,80", rules(pPlainEngine));
    // Checks the file as well, since the getters above would also pass if the values had only
    // reached the machine's memory.
    std::string const strXml = readFile(fileOf("Eng"));
    EXPECT_NE(std::string::npos, strXml.find("hostip=\"10.0.0.9\"")) << strXml;
    EXPECT_NE(std::string::npos, strXml.find("MACAddress=\"0A1B2C3D4E5F\"")) << strXml;
    ASSERT_EQ(S_OK, pSession->UnlockMachine()) << lastErrorText();
}

// Creates one good machine per case, stops the server, damages or alters each settings file by a
// pattern, and lets a new server load them. Refused files must leave a machine that can be found
// but is not accessible, with the reason in its access error.
TEST_F(NetworkProcessTest, SettingsFilesTheAdapterRefusesOrMends)
{
    // BadMac gets an address with an odd second digit. Ghost matches only the attribute's name and
    // puts a group in front of it, so the address stays valid and the unknown group is the only
    // fault. Rules swaps the alias element for two rules named "web", TCP 8080 and UDP 9090, and a
    // new alias element.
    struct
    {
        const char *pszName;
        const char *pszPattern; // its first match in the file is replaced (adapter 0 comes first)
        const char *pszReplacement;
        const char *pszAccessError; // empty when the machine loads
    } const aCases[] = {
        {"BadMac", "MACAddress=\"[0-9A-F]{12}\"", "MACAddress=\"0B1B2C3D4E5F\"", "Invalid MAC address format"},
        {"EmptyMac", "MACAddress=\"[0-9A-F]{12}\"", "MACAddress=\"\"", ""},
        {"Ghost", "MACAddress=", "bandwidthGroup=\"Ghost\" MACAddress=",
         "Could not find a bandwidth group named 'Ghost'"},
        // Two rules of one name: the first stays. All three alias flags read as 7.
        {"Rules", "<Alias[^>]*/>",
         "<Forwarding name=\"web\" proto=\"1\" hostport=\"8080\" guestport=\"80\"/>"
         "<Forwarding name=\"web\" proto=\"0\" hostport=\"9090\" guestport=\"90\"/>"
         "<Alias logging=\"true\" proxy-only=\"true\" use-same-ports=\"true\"/>",
         ""},
    };
    // Filled in the order of aCases, so that aIds[i] belongs to aCases[i] in the last loop.
    std::vector<std::string> aIds;
    {
        ComPtr<IQuillstone> pRoot = connect();
        ASSERT_TRUE(pRoot);
        for (const auto &c : aCases)
        {
            ComPtr<IMachine> pMachine = create(pRoot, c.pszName);
            ASSERT_TRUE(pMachine);
            ASSERT_EQ(S_OK, pRoot->RegisterMachine(pMachine)) << lastErrorText();
            com::Bstr bstrId;
            ASSERT_EQ(S_OK, pMachine->get_Id(bstrId.asOutParam()));
            aIds.push_back(str(bstrId));
        }
    }
    // The files may be edited only after the server has ended, so that the next one has to read
    // them again and no running server works with the old contents.
    ASSERT_TRUE(waitForServerEnd(m_home));
    for (const auto &c : aCases)
    {
        std::string const strXml = readFile(fileOf(c.pszName));
        // Only the first match is replaced, so the other adapters in the file keep their own valid
        // values.
        std::string const strFixture = std::regex_replace(strXml, std::regex(c.pszPattern), c.pszReplacement,
                                                          std::regex_constants::format_first_only);
        // Stops the test when a pattern no longer matches the file. The mended cases might
        // otherwise pass on a file that was never altered.
        ASSERT_NE(strXml, strFixture) << c.pszName;
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before the new server starts.
        std::ofstream(fileOf(c.pszName), std::ios::trunc) << strFixture;
    }

    ComPtr<IQuillstone> pRoot = connect();
    ASSERT_TRUE(pRoot);
    for (size_t i = 0; i < std::size(aCases); ++i)
    {
        const auto &c = aCases[i];
        ComPtr<IMachine> pMachine;
        // The lookup must succeed for the refused files as well; a failed load shows in the
        // machine's accessibility, not in a missing machine.
        ASSERT_EQ(S_OK, pRoot->FindMachine(com::Bstr(aIds[i].c_str()).raw(), pMachine.asOutParam())) << c.pszName;
        BOOL fAccessible = FALSE;
        ASSERT_EQ(S_OK, pMachine->get_Accessible(&fAccessible));
        // An empty expected text means that the machine has to load, so the first character alone
        // decides which answer is right.
        EXPECT_EQ(!*c.pszAccessError, fAccessible != FALSE) << c.pszName;
        if (!fAccessible)
        {
            ComPtr<IQuillstoneErrorInfo> pError;
            ASSERT_EQ(S_OK, pMachine->get_AccessError(pError.asOutParam()));
            ASSERT_TRUE(pError) << c.pszName;
            com::Bstr bstr;
            EXPECT_EQ(S_OK, pError->get_Text(bstr.asOutParam()));
            // The expected text may be part of a longer message, so it is searched for and not
            // compared as a whole.
            EXPECT_NE(std::string::npos, str(bstr).find(c.pszAccessError)) << str(bstr);
            // The adapter of a machine that did not load is not asked for; the checks below apply
            // to EmptyMac and Rules only.
            continue;
        }
        ComPtr<INetworkAdapter> pAdapter = adapterOf(pMachine, 0);
        ASSERT_TRUE(pAdapter);
        Values values = valuesOf(pAdapter);
        if (std::string(c.pszName) == "EmptyMac")
        {
            // The empty address in the file was replaced on loading by a generated one, which
            // follows the same form as after putting an empty address.
            EXPECT_TRUE(std::regex_match(values["mac"], std::regex("[0-9A-F][02468ACE][0-9A-F]{10}")))
                << values["mac"];
        }
        else
        {
            // Only the Rules case gets here. The second rule named "web", UDP 9090 to 90, is
            // dropped without making the load fail.
            EXPECT_EQ("web,1,,8080,,80", values["nat.rules"]);
            EXPECT_EQ("7", values["nat.alias"]);
        }
    }
}

} // namespace
