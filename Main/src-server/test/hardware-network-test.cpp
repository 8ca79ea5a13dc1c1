// Network adapters with their NAT engines, the MAC address rules and generator, and the
// bandwidth control with its groups.
#include <server/root/guest-os-type.h>
#include <server/hardware/bandwidth-control.h>
#include <server/hardware/mac-address.h>
#include <server/hardware/network-adapter.h>

#include "hardware-test-support.h"

#include <glue/result-codes.h>

#include <regex>

using namespace hwtest;

namespace {

// Builds a record whose type, enabled flag, attachment, promiscuous mode policy and DNS domain
// flag differ from those of a new adapter, so a field that loading or saving drops makes the round
// trip comparison fail.
settings::NetworkAdapter changedAdapterRecord()
{
    settings::NetworkAdapter r;
    // Tests that use this record put their adapter into slot 2 and save with slot 2; with another
    // slot the whole-record comparison would fail.
    r.ulSlot = 2;
    r.type = NetworkAdapterType_I82545EM;
    r.fEnabled = true;
    r.strMACAddress = "0A1B2C3D4E5F";
    r.fCableConnected = true;
    r.ulLineSpeed = 1000000;
    r.enmPromiscModePolicy = NetworkAdapterPromiscModePolicy_AllowAll;
    r.fTraceEnabled = true;
    r.strTraceFile = "/tmp/trace.pcap";
    r.mode = NetworkAttachmentType_Bridged;
    r.nat.strNetwork = "10.1.2.0/24";
    r.nat.strBindIP = "192.168.1.5";
    r.nat.u32Mtu = 1500;
    r.nat.u32SockSnd = 65536;
    r.nat.u32SockRcv = 131072;
    r.nat.u32TcpRcv = 4;
    r.nat.u32TcpSnd = 5;
    r.nat.strTFTPPrefix = "/tftp";
    r.nat.strTFTPBootFile = "boot.pxe";
    r.nat.strTFTPNextServer = "10.1.2.4";
    r.nat.fDNSPassDomain = false;
    r.nat.fDNSProxy = true;
    r.nat.fDNSUseHostResolver = true;
    r.nat.fAliasLog = true;
    r.nat.fAliasProxyOnly = true;
    r.nat.fAliasUseSamePorts = true;
    settings::NATRule rule;
    rule.strName = "ssh";
    rule.u16HostPort = 2222;
    rule.u16GuestPort = 22;
    // push_back copies the rule, so the variable is reused for the second one. That rule keeps the
    // ports 2222 and 22 and changes name, protocol and host address.
    r.nat.llRules.push_back(rule);
    // Upper case D (0x44) sorts before lower case s (0x73) in byte order, so the saved list comes
    // back as Dns, ssh, the reverse of the order built here.
    rule.strName = "Dns";
    rule.proto = NATProtocol_UDP;
    rule.strHostIP = "127.0.0.1";
    r.nat.llRules.push_back(rule);
    r.strBridgedName = "eth0";
    r.strHostOnlyName = "quilnet0";
    r.strInternalNetworkName = "lab";
    r.strGenericDriver = "VDE";
    r.genericProperties["network"] = "/tmp/vde";
    r.ulBootPriority = 2;
    // The group must exist in the control that the record is loaded with; NetworkTest::SetUp
    // creates it under this name.
    r.strBandwidthGroup = "Net";
    return r;
}

// Provides a control with one committed group named Net and helpers that build an adapter, load a
// record into it and save it back, so the tests can compare whole records.
class NetworkTest : public HardwareTest
{
protected:
    void SetUp() override
    {
        HardwareTest::SetUp();
        m_pControl = create<BandwidthControl>();
        ASSERT_EQ(m_pControl->init(g_pMachine), S_OK);
        ASSERT_EQ(m_pControl->createGroup("Net", BandwidthGroupType_Network, 10), S_OK);
        m_pControl->commit();
        // Creating the group raised a modification flag; cleared here so that tests see the flags
        // of their own calls.
        g_fModified = 0;
    }

    // With a record given, the adapter is returned as loading leaves it, not committed. A caller
    // that needs a committed adapter has to commit it itself.
    ComObjPtr<NetworkAdapter> adapter(ULONG uSlot, const settings::NetworkAdapter *pRecord = nullptr)
    {
        ComObjPtr<NetworkAdapter> p = create<NetworkAdapter>();
        EXPECT_EQ(p->init(g_pMachine, uSlot), S_OK);
        if (pRecord)
        {
            EXPECT_EQ(p->loadSettings(m_pControl, *pRecord), S_OK);
        }
        return p;
    }

    // Each call fills a fresh record, so two results can be compared field by field with the
    // operator and share no state.
    static settings::NetworkAdapter saved(NetworkAdapter *p, ULONG uSlot)
    {
        settings::NetworkAdapter r;
        r.ulSlot = uSlot; // the machine writes the slot
        EXPECT_EQ(p->saveSettings(r), S_OK);
        return r;
    }

    /** The MAC address a record loads as, or the load's failure text. */
    std::string loadedMac(const char *pszMac)
    {
        settings::NetworkAdapter r;
        r.strMACAddress = pszMac;
        // The adapter is created without the record because the helper expects its load to
        // succeed, while a failed load is a valid outcome here.
        auto p = adapter(0);
        if (FAILED(p->loadSettings(m_pControl, r)))
            return "error: " + lastErrorText();
        return saved(p, 0).strMACAddress.c_str();
    }

    ComObjPtr<BandwidthControl> m_pControl;
};

} // namespace

// Needs no fixture, since the generator works without a machine.
TEST(MacAddress, GeneratedAddressesShareThePrefixAndAreIndividual)
{
    com::Utf8Str const str1 = hardware::generateMACAddress();
    com::Utf8Str const str2 = hardware::generateMACAddress();
    // The second digit must be even, which leaves the lowest bit of the first byte clear, the mark
    // of an individual address: 0A is 00001010. Ten more digits make twelve in all.
    EXPECT_TRUE(std::regex_match(str1.c_str(), std::regex("[0-9A-F][02468ACE][0-9A-F]{10}"))) << str1.c_str();
    EXPECT_NE(str1, str2);
    // With the first six digits equal in both addresses, the difference required above must lie in
    // the last six.
    EXPECT_EQ("0A5C51", std::string(str1.c_str(), 6));
    EXPECT_EQ(std::string(str1.c_str(), 6), std::string(str2.c_str(), 6));
}

// Lower case input is accepted and stored in upper case, so the first comparison checks both.
TEST_F(NetworkTest, MacAddressRules)
{
    EXPECT_EQ(loadedMac("0a1b2c3d4e5f"), "0A1B2C3D4E5F");
    EXPECT_EQ(loadedMac("0E0000000000"), "0E0000000000");
    // One broken rule per entry: an odd second digit (0B is 00001011, the lowest bit set), eleven
    // digits, thirteen digits, separators, and a character that is no hex digit.
    for (const char *psz : {"0B1B2C3D4E5F", "0A1B2C3D4E5", "0A1B2C3D4E5F0", "0A:1B:2C:3D:4E:5F", "0G1B2C3D4E5F"})
        EXPECT_EQ(loadedMac(psz), "error: Invalid MAC address format") << psz;
    // An empty address in the record gives a new one.
    std::string const strNew = loadedMac("");
    EXPECT_TRUE(std::regex_match(strNew, std::regex("[0-9A-F][02468ACE][0-9A-F]{10}"))) << strNew;
}

// No record is loaded, so the saved values are what init alone sets up. The MAC address already
// has its twelve digits at this point, while the internal network name is still empty.
TEST_F(NetworkTest, NewAdapterDefaultsAndSlotCheck)
{
    auto p = adapter(3);
    settings::NetworkAdapter const r = saved(p, 3);
    EXPECT_EQ(r.type, NetworkAdapterType_Am79C973);
    EXPECT_FALSE(r.fEnabled);
    EXPECT_EQ(r.mode, NetworkAttachmentType_Null);
    EXPECT_TRUE(r.fCableConnected);
    EXPECT_EQ(r.enmPromiscModePolicy, NetworkAdapterPromiscModePolicy_Deny);
    EXPECT_EQ(r.strMACAddress.length(), 12u);
    EXPECT_TRUE(r.strInternalNetworkName.isEmpty());
    EXPECT_TRUE(r.nat.fDNSPassDomain);
    EXPECT_FALSE(p->isModified());

    auto pBad = create<NetworkAdapter>();
    // Slots count from 0, so the count itself is the first slot number that is out of range.
    EXPECT_EQ(pBad->init(g_pMachine, kNetworkAdapterCount), E_INVALIDARG);
    EXPECT_NE(lastErrorText().find("[aSlot < SchemaDefs::NetworkAdapterCount]"), std::string::npos);
}

// Loads the full record, saves it and compares the two as a whole, then looks at the side effects
// of loading: flags, hooks, dependency calls and the group's reference count.
TEST_F(NetworkTest, LoadSaveRoundTripWithNatRulesAndBandwidthGroup)
{
    settings::NetworkAdapter const rec = changedAdapterRecord();
    auto p = adapter(2, &rec);
    settings::NetworkAdapter r = saved(p, 2);
    // The rules come back in byte order of their names.
    ASSERT_EQ(r.nat.llRules.size(), 2u);
    EXPECT_EQ(r.nat.llRules.front().strName, "Dns");
    // The one expected difference is the rule order. Undoing it here lets a single comparison
    // cover all other fields.
    r.nat.llRules.reverse();
    EXPECT_TRUE(r == rec);
    EXPECT_FALSE(p->isModified()) << "loading leaves the adapter unmodified";
    EXPECT_EQ(g_fModified, uint32_t(hardware::Modified_NetworkAdapters)) << "the attachment type goes through its setter";
    EXPECT_TRUE(takeHooks().empty()) << "loading calls no change hook";
    EXPECT_EQ(g_cDependencyCalls, 0) << "nor asks for a state dependency";

    ComObjPtr<BandwidthGroup> pGroup;
    ASSERT_EQ(m_pControl->getBandwidthGroupByName("Net", pGroup, false), S_OK);
    // The adapter that names the group holds one reference to it, and such a reference is what
    // keeps a group from being deleted.
    EXPECT_EQ(pGroup->data().cReferences, 1u);
}

TEST_F(NetworkTest, LoadErrorsAndTheInternalNetworkFill)
{
    settings::NetworkAdapter rec = changedAdapterRecord();
    // The rest of the record is the one that loads in the test above, so the unknown group name is
    // the cause of the failure.
    rec.strBandwidthGroup = "Slow";
    auto p = adapter(2);
    EXPECT_EQ(p->loadSettings(m_pControl, rec), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "Could not find a bandwidth group named 'Slow'");

    // A kind switched to with no internal network name gets "intnet"; a name in the file stays.
    settings::NetworkAdapter recNat;
    // This record has no internal network name, so the saved intnet must come from the switch to
    // NAT. An adapter left without an attachment keeps the name empty.
    recNat.mode = NetworkAttachmentType_NAT;
    EXPECT_EQ(saved(adapter(1, &recNat), 1).strInternalNetworkName, "intnet");
    recNat.strInternalNetworkName = "lab";
    EXPECT_EQ(saved(adapter(1, &recNat), 1).strInternalNetworkName, "lab");

    // Two rules of one name: the first is kept.
    settings::NetworkAdapter recRules;
    settings::NATRule rule;
    rule.strName = "web";
    rule.u16HostPort = 8080;
    recRules.nat.llRules.push_back(rule);
    // Same name with another host port. The load still succeeds, and the 8080 read back shows that
    // the later rule did not replace the first.
    rule.u16HostPort = 9090;
    recRules.nat.llRules.push_back(rule);
    settings::NetworkAdapter const r = saved(adapter(0, &recRules), 0);
    ASSERT_EQ(r.nat.llRules.size(), 1u);
    EXPECT_EQ(r.nat.llRules.front().u16HostPort, 8080);
}

// Slot 0 is enabled and attached to NAT, while slot 1 gets the card type and stays disabled
// without an attachment. Neither adapter is left with a backup to commit.
TEST_F(NetworkTest, ApplyDefaultsEnablesSlotZeroOnNat)
{
    GuestOSTypeRecord row{};
    row.familyId = row.familyDescription = row.id = row.description = "Test";
    row.nicType = NetworkAdapterType_I82540EM;
    ComObjPtr<GuestOSType> pType = create<GuestOSType>();
    ASSERT_EQ(pType->init(row), S_OK);
    for (ULONG uSlot : {0u, 1u})
    {
        auto p = adapter(uSlot);
        p->applyDefaults(pType);
        settings::NetworkAdapter const r = saved(p, uSlot);
        EXPECT_EQ(r.type, NetworkAdapterType_I82540EM);
        EXPECT_EQ(r.fEnabled, uSlot == 0);
        EXPECT_EQ(r.mode, uSlot == 0 ? NetworkAttachmentType_NAT : NetworkAttachmentType_Null);
        EXPECT_FALSE(p->isBackedUp());
    }
}

TEST_F(NetworkTest, SessionAdapterSharesDataAndNatEngineWithItsPeer)
{
    settings::NetworkAdapter const rec = changedAdapterRecord();
    auto pPeer = adapter(2, &rec);
    pPeer->commit(); // loading backed the record up
    auto pSession = create<NetworkAdapter>();
    ASSERT_EQ(pSession->init(g_pSessionMachine, pPeer), S_OK);
    // Addresses are compared, not contents: the session must use the very record of its peer and
    // not an equal copy. The same goes for the NAT engine below.
    EXPECT_EQ(&pSession->data(), &pPeer->data());
    EXPECT_EQ(&pSession->getNATEngine()->data(), &pPeer->getNATEngine()->data());
    EXPECT_EQ(pSession->getNATEngine()->rules().size(), 2u) << "the rules are copied";

    // A restored snapshot's values arrive as a change; the NAT engine stays as it was.
    settings::NetworkAdapter const recOther;
    auto pOther = adapter(2, &recOther);
    // Kept as an address, so the check after copyFrom notices a replaced NAT record even if its
    // values were the same.
    const NATEngineData *pNatBefore = &pSession->getNATEngine()->data();
    pSession->copyFrom(pOther);
    EXPECT_EQ(pSession->data().mAttachmentType, NetworkAttachmentType_Null);
    EXPECT_EQ(&pSession->getNATEngine()->data(), pNatBefore);
    // Drops the copied values, and the session is back on the record it shares with its peer.
    pSession->rollback();
    EXPECT_EQ(&pSession->data(), &pPeer->data());

    auto pSnapshot = create<NetworkAdapter>();
    ASSERT_EQ(pSnapshot->initCopy(g_pSessionMachine, pSession), S_OK);
    // The copy has a NAT record of its own, yet saves the same values as the peer: equal content,
    // separate storage.
    EXPECT_NE(&pSnapshot->getNATEngine()->data(), &pPeer->getNATEngine()->data());
    EXPECT_TRUE(saved(pSnapshot, 2) == saved(pPeer, 2));
}

// The fixture's Net already exists, which the row with Net and the Null type relies on: the used
// name is reported before the bad type. The same type with the free name Other gets the type
// error.
TEST_F(NetworkTest, BandwidthGroupCreationChecks)
{
    struct
    {
        const char *pszName;
        BandwidthGroupType enmType;
        HRESULT hrc;
        const char *pszText;
    } const aCases[] = {
        {"Disk1", BandwidthGroupType_Disk, S_OK, ""},
        {"Disk1", BandwidthGroupType_Network, QUIL_E_OBJECT_IN_USE, "Bandwidth group named 'Disk1' already exists"},
        {"disk1", BandwidthGroupType_Disk, S_OK, ""},
        {"Net", BandwidthGroupType_Null, QUIL_E_OBJECT_IN_USE, "Bandwidth group named 'Net' already exists"},
        {"Other", BandwidthGroupType_Null, E_INVALIDARG, "Invalid bandwidth group type type"},
        {"Other", static_cast<BandwidthGroupType>(3), E_INVALIDARG, "Invalid bandwidth group type type"},
        {"", BandwidthGroupType_Disk, E_INVALIDARG, "Argument aName is empty or NULL"},
    };
    for (const auto &c : aCases)
    {
        EXPECT_EQ(m_pControl->createGroup(c.pszName, c.enmType, 5), c.hrc) << c.pszName;
        EXPECT_EQ(lastErrorText(), c.pszText) << c.pszName;
    }
    // Net from the fixture plus the two accepted rows, Disk1 and disk1.
    EXPECT_EQ(m_pControl->groups().size(), 3u);
    EXPECT_EQ(g_fModified, uint32_t(hardware::Modified_BandwidthControl));
}

TEST_F(NetworkTest, BandwidthGroupsLoadSaveAndRollback)
{
    settings::IOSettings rec;
    // The names are out of alphabetical order on purpose of the check below, which wants list
    // order kept, and the rates include both ends of the 32-bit range.
    rec.llBandwidthGroups = {{"B", 7, BandwidthGroupType_Disk}, {"A", 0, BandwidthGroupType_Network},
                             {"C", 4294967295u, BandwidthGroupType_Disk}};
    // A control of its own, so the fixture's Net does not appear in the saved list.
    auto pControl = create<BandwidthControl>();
    ASSERT_EQ(pControl->init(g_pMachine), S_OK);
    ASSERT_EQ(pControl->loadSettings(rec), S_OK);
    settings::IOSettings out;
    ASSERT_EQ(pControl->saveSettings(out), S_OK);
    EXPECT_TRUE(out.llBandwidthGroups == rec.llBandwidthGroups) << "list order and values kept";

    // Loading creates each group as a change: a rollback ends them all.
    ComObjPtr<BandwidthGroup> pB = pControl->groups().front();
    pControl->rollback();
    EXPECT_TRUE(pControl->groups().empty());
    EXPECT_EQ(pB->getObjectState(), QuillstoneBase::NotReady);

    // A duplicate stops loading there; the groups before it stay.
    rec.llBandwidthGroups.push_back({"A", 1, BandwidthGroupType_Disk});
    rec.llBandwidthGroups.push_back({"D", 1, BandwidthGroupType_Disk});
    EXPECT_EQ(pControl->loadSettings(rec), QUIL_E_OBJECT_IN_USE);
    EXPECT_EQ(pControl->groups().size(), 3u);
}

// The steps build on each other: the snapshot is copied while the session has one group, the
// session then grows to two and commits, and the snapshot's single group is later copied back.
TEST_F(NetworkTest, SessionBandwidthControlCommitAndCopies)
{
    auto pSession = create<BandwidthControl>();
    ASSERT_EQ(pSession->init(g_pSessionMachine, m_pControl), S_OK);
    ASSERT_EQ(pSession->groups().size(), 1u);
    ComObjPtr<BandwidthGroup> pSessionNet = pSession->groups().front();
    EXPECT_EQ(pSessionNet->getPeer(), m_pControl->groups().front());
    EXPECT_EQ(&pSessionNet->data(), &m_pControl->groups().front()->data());

    auto pSnapshot = create<BandwidthControl>();
    ASSERT_EQ(pSnapshot->initCopy(g_pSessionMachine, pSession), S_OK);

    // A group created in the session gets its counterpart on the machine object at commit.
    ASSERT_EQ(pSession->createGroup("Disk", BandwidthGroupType_Disk, 50), S_OK);
    // Until the commit the new group exists in the session alone, so the machine's control still
    // counts one.
    EXPECT_EQ(m_pControl->groups().size(), 1u);
    pSession->commit();
    ASSERT_EQ(m_pControl->groups().size(), 2u);
    ComObjPtr<BandwidthGroup> pDisk = m_pControl->groups().back();
    EXPECT_EQ(pDisk->getName(), "Disk");
    EXPECT_EQ(pDisk->data().cMaxMbPerSec, 50u);
    // The commit links the two new groups as peers and leaves them on one record, as if the
    // session's group had been initialised from the machine's.
    EXPECT_EQ(pSession->groups().back()->getPeer(), pDisk);
    EXPECT_EQ(&pSession->groups().back()->data(), &pDisk->data());
    EXPECT_EQ(m_pControl->groups().front(), pSessionNet->getPeer()) << "the existing group keeps its counterpart";

    // The snapshot's groups are private copies without peers.
    ASSERT_EQ(pSnapshot->groups().size(), 1u);
    EXPECT_EQ(pSnapshot->groups().front()->getPeer(), nullptr);
    EXPECT_NE(&pSnapshot->groups().front()->data(), &m_pControl->groups().front()->data());

    // A snapshot's groups replace the session's only while the machine is not online.
    g_enmState = MachineState_Paused;
    // While the machine is paused the call changes nothing and the session keeps both groups.
    // Powered off, the same call goes from two groups to the snapshot's one.
    pSession->copyFrom(pSnapshot);
    EXPECT_EQ(pSession->groups().size(), 2u);
    g_enmState = MachineState_PoweredOff;
    pSession->copyFrom(pSnapshot);
    EXPECT_EQ(pSession->groups().size(), 1u);
    // The copied groups were an uncommitted change, so the rollback returns to the two committed
    // ones.
    pSession->rollback();
    EXPECT_EQ(pSession->groups().size(), 2u);
}

TEST_F(NetworkTest, GroupReferencesAreBackedUpAndUnshareMakesAPrivateCopy)
{
    auto pSession = create<BandwidthControl>();
    ASSERT_EQ(pSession->init(g_pSessionMachine, m_pControl), S_OK);
    ComObjPtr<BandwidthGroup> pGroup = pSession->groups().front();
    ComObjPtr<BandwidthGroup> pPeerGroup = m_pControl->groups().front();
    // Counting the reference backs the record up, so the session reads 1 while the peer still
    // reads 0.
    pGroup->reference();
    EXPECT_EQ(pGroup->data().cReferences, 1u);
    EXPECT_EQ(pPeerGroup->data().cReferences, 0u);
    // The session's count of 1 must survive the split. It becomes part of a private record with no
    // peer and no backup pending, so a later rollback has nothing to undo.
    pGroup->unshare();
    EXPECT_EQ(pGroup->getPeer(), nullptr);
    EXPECT_FALSE(pGroup->isDataShared());
    EXPECT_FALSE(pGroup->isBackedUp());
    EXPECT_EQ(pGroup->data().cReferences, 1u);
    EXPECT_EQ(pPeerGroup->data().cReferences, 0u) << "the peer's record is not deleted or changed";
}
