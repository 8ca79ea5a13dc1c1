// The network section of the machine settings file: adapters with every attachment kind
// written, read back and written again; what older versions keep; the legacy forms; errors.
#include <settings/machine-config-file.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace machine_network_test {

// Sets the version from a derived class, which gives the tests a record of a chosen version
// without reading a file. Storing and loading the adapters both depend on that version.
class VersionedFile : public settings::MachineConfigFile
{
public:
    explicit VersionedFile(SettingsVersion enmVersion) { m.enmVersion = enmVersion; }
};

// Returns the text of a "Hardware" root holding the stored adapters. The writer adds the "Network"
// element below it, which is where load looks, so the result can be fed straight back.
std::string store(const settings::MachineConfigFile &rFile, const settings::NetworkAdaptersList &rList)
{
    xml::Document Doc;
    rFile.storeNetworkAdapters(*Doc.createRootElement("Hardware"), rList);
    xml::XmlMemWriter Writer;
    void *pv = nullptr;
    size_t cb = 0;
    Writer.write(Doc, &pv, &cb);
    // The string is built from pointer and length, so it does not depend on a terminating zero.
    return std::string(static_cast<const char *>(pv), cb);
}

// The counterpart of store, also used with handwritten text. The root may have any name but must
// have a "Network" child. Reading errors pass through to the caller.
settings::NetworkAdaptersList load(const settings::MachineConfigFile &rFile, const std::string &rText)
{
    xml::Document Doc;
    xml::XmlMemParser().read(rText.data(), rText.size(), "test.quil", Doc);
    settings::NetworkAdaptersList List;
    rFile.loadNetworkAdapters(*Doc.getRootElement()->findChildElement("Network"), List);
    return List;
}

/** An adapter with every name and engine setting set away from its default. */
settings::NetworkAdapter fullAdapter(uint32_t ulSlot, NetworkAttachmentType enmMode)
{
    settings::NetworkAdapter A;
    A.ulSlot = ulSlot;
    A.type = NetworkAdapterType_Virtio;
    A.fEnabled = true;
    A.strMACAddress = "080027AABBCC";
    A.fCableConnected = true;
    A.ulLineSpeed = 1000000;
    A.enmPromiscModePolicy = NetworkAdapterPromiscModePolicy_AllowAll;
    A.fTraceEnabled = true;
    A.strTraceFile = "/tmp/trace.pcap";
    // Only the mode follows the argument. The names and settings of all the other kinds are filled
    // in below as well, so that there is something to keep under "DisabledModes".
    A.mode = enmMode;
    A.nat.strNetwork = "10.1.2.0/24";
    A.nat.strBindIP = "127.0.0.1";
    A.nat.u32Mtu = 1400;
    // Four different numbers, so that two sizes swapped in writing or reading would show up.
    A.nat.u32SockRcv = 64;
    A.nat.u32SockSnd = 65;
    A.nat.u32TcpRcv = 66;
    A.nat.u32TcpSnd = 67;
    A.nat.strTFTPPrefix = "/tftp";
    A.nat.strTFTPBootFile = "pxe.0";
    A.nat.strTFTPNextServer = "10.1.2.4";
    // Here the value away from the default is false: a default adapter writes pass-domain="true".
    A.nat.fDNSPassDomain = false;
    A.nat.fDNSProxy = true;
    A.nat.fDNSUseHostResolver = true;
    A.nat.fAliasLog = true;
    A.nat.fAliasProxyOnly = true;
    A.nat.fAliasUseSamePorts = true;
    A.nat.llRules.push_back({"ssh", NATProtocol_TCP, 2222, "127.0.0.1", 22, "10.1.2.15"});
    // A rule with nothing but protocol and ports checks that an empty name and empty addresses
    // survive the round trip.
    A.nat.llRules.push_back({"", NATProtocol_UDP, 5353, "", 53, ""});
    A.strBridgedName = "eth0";
    A.strHostOnlyName = "qnet0";
    A.strInternalNetworkName = "intnet";
    A.strGenericDriver = "UDPTunnel";
    A.genericProperties["dest"] = "10.0.0.1";
    A.genericProperties["sport"] = "10001";
    A.ulBootPriority = 2;
    A.strBandwidthGroup = "net";
    return A;
}

TEST(MachineNetwork, EveryAttachmentKindRoundTripsAndRewritesByteForByte)
{
    VersionedFile File(SettingsVersion_v1_12);
    settings::NetworkAdaptersList List;
    const NetworkAttachmentType aModes[] = {NetworkAttachmentType_NAT, NetworkAttachmentType_Bridged,
                                            NetworkAttachmentType_Internal, NetworkAttachmentType_HostOnly,
                                            NetworkAttachmentType_Generic, NetworkAttachmentType_Null};
    uint32_t ulSlot = 0;
    for (NetworkAttachmentType enmMode : aModes)
        List.push_back(fullAdapter(ulSlot++, enmMode));
    List.push_back(settings::NetworkAdapter()); // all defaults but the slot
    // The six modes use slots 0 to 5, so this adapter gets slot 6, which the text check below
    // looks for.
    List.back().ulSlot = ulSlot;

    const std::string strText = store(File, List);
    const settings::NetworkAdaptersList Read = load(File, strText);
    EXPECT_TRUE(Read == List);
    // Writing the list just read must give the same bytes, which also catches a changed order or
    // layout in the text.
    EXPECT_EQ(store(File, Read), strText);

    EXPECT_NE(strText.find("<Adapter slot=\"0\" enabled=\"true\" MACAddress=\"080027AABBCC\" cable=\"true\""
                           " speed=\"1000000\" bootPriority=\"2\" trace=\"true\" tracefile=\"/tmp/trace.pcap\""
                           " bandwidthGroup=\"net\" promiscuousModePolicy=\"AllowAll\" type=\"virtio\">"),
              std::string::npos) << strText;
    // What is at its default leaves no attribute for boot priority, trace, bandwidth group or
    // promiscuous mode, while MACAddress and speed are written even when empty or 0. With no
    // attachment, the NAT settings go under "DisabledModes".
    EXPECT_NE(strText.find("<Adapter slot=\"6\" enabled=\"false\" MACAddress=\"\" cable=\"false\" speed=\"0\""
                           " type=\"Am79C970A\">\n      <DisabledModes>\n        <NAT>"),
              std::string::npos) << strText;
    // The protocol is stored as a number, 1 for TCP. The file puts each address before its port,
    // unlike the order of the fields in the rule.
    EXPECT_NE(strText.find("<Forwarding name=\"ssh\" proto=\"1\" hostip=\"127.0.0.1\" hostport=\"2222\""
                           " guestip=\"10.1.2.15\" guestport=\"22\"/>"),
              std::string::npos) << strText;
}

TEST(MachineNetwork, DisabledModesHoldOnlyTheOtherKindsThatAreSet)
{
    VersionedFile File(SettingsVersion_v1_10);
    settings::NetworkAdapter A;
    A.mode = NetworkAttachmentType_Internal;
    A.strHostOnlyName = "qnet0";
    // The attached kind is written even with an empty name. An empty name of a kind that is not
    // attached is left out, so no bridged interface appears in the expected text.
    A.strInternalNetworkName = "";
    const std::string strText = store(File, {A});
    EXPECT_NE(strText.find("<DisabledModes>\n        <NAT>\n          <DNS pass-domain=\"true\" use-proxy=\"false\""
                           " use-host-resolver=\"false\"/>\n          <Alias logging=\"false\" proxy-only=\"false\""
                           " use-same-ports=\"false\"/>\n        </NAT>\n        <HostOnlyInterface name=\"qnet0\"/>\n"
                           "      </DisabledModes>\n      <InternalNetwork name=\"\"/>"),
              std::string::npos) << strText;
    // An empty "name" attribute is accepted on reading; only a missing one is an error, as
    // ReadingErrors shows.
    EXPECT_TRUE(load(File, strText).front() == A);
}

TEST(MachineNetwork, BeforeOneTenOnlyTheAttachedKindIsKept)
{
    VersionedFile File(SettingsVersion_v1_9);
    settings::NetworkAdapter Nat = fullAdapter(0, NetworkAttachmentType_NAT);
    // Being disabled is what costs this adapter its NAT details in the 1.9 format.
    Nat.fEnabled = false;
    const std::string strText = store(File, {Nat, fullAdapter(1, NetworkAttachmentType_Generic),
                                             fullAdapter(2, NetworkAttachmentType_Bridged)});
    EXPECT_EQ(strText.find("DisabledModes"), std::string::npos);
    EXPECT_EQ(strText.find("GenericInterface"), std::string::npos);
    const settings::NetworkAdaptersList Read = load(File, strText);
    const settings::NetworkAdapter &rNat = Read.front();
    // The disabled adapter's rules and engine settings are gone; only the NAT network stays.
    EXPECT_EQ(rNat.mode, NetworkAttachmentType_NAT);
    EXPECT_EQ(rNat.nat.strNetwork, "10.1.2.0/24");
    EXPECT_TRUE(rNat.nat.llRules.empty());
    EXPECT_EQ(rNat.nat.u32Mtu, 0u);
    // The generic attachment has no element in this format, so nothing is written for it and the
    // adapter reads back as not attached.
    EXPECT_EQ(std::next(Read.begin())->mode, NetworkAttachmentType_Null);
    EXPECT_EQ(Read.back().strBridgedName, "eth0");
    // The bridged name is kept because it is the attached kind. The host-only name would need
    // "DisabledModes", which is not written here.
    EXPECT_TRUE(Read.back().strHostOnlyName.isEmpty());
}

TEST(MachineNetwork, LegacyFormsAndPortRules)
{
    VersionedFile File(SettingsVersion_v1_12);
    const settings::NetworkAdaptersList Read = load(File,
        "<Hardware><Network>"
        "<Adapter slot=\"0\"><HostInterface name=\"eth1\"/></Adapter>"
        "<Adapter slot=\"1\"><VDE network=\"/tmp/vde\"/></Adapter>"
        "<Adapter slot=\"2\"><NAT><Forwarding hostport=\"2222\"/><Forwarding/>"
        "<Forwarding proto=\"7\" hostport=\"70000\" guestport=\"80\"/></NAT></Adapter>"
        "<Adapter slot=\"3\"><Unknown/></Adapter>"
        "</Network></Hardware>");
    ASSERT_EQ(Read.size(), 4u);
    auto It = Read.begin();
    // The older element "HostInterface" is read as a bridged attachment, and the store below
    // writes it under the newer name "BridgedInterface".
    EXPECT_EQ(It->mode, NetworkAttachmentType_Bridged);
    EXPECT_EQ(It->strBridgedName, "eth1");
    EXPECT_NE(store(File, {*It}).find("<BridgedInterface name=\"eth1\"/>"), std::string::npos);
    ++It;
    // "VDE" becomes a generic attachment: the element name turns into the driver and its "network"
    // attribute into a property of the same name.
    EXPECT_EQ(It->mode, NetworkAttachmentType_Generic);
    EXPECT_EQ(It->strGenericDriver, "VDE");
    EXPECT_EQ(It->genericProperties.at("network"), "/tmp/vde");
    ++It;
    // The "Forwarding" element without attributes is kept as a rule too, with host port 0.
    ASSERT_EQ(It->nat.llRules.size(), 3u);
    const settings::NATRule &rFirst = It->nat.llRules.front();
    // The first rule gives no "proto", which is read as TCP.
    EXPECT_EQ(rFirst.proto, NATProtocol_TCP);
    EXPECT_EQ(rFirst.u16HostPort, 2222);
    EXPECT_EQ(rFirst.u16GuestPort, 2222); // no guest port: the host port
    EXPECT_EQ(std::next(It->nat.llRules.begin())->u16HostPort, 0);
    const settings::NATRule &rLast = It->nat.llRules.back();
    EXPECT_EQ(static_cast<uint32_t>(rLast.proto), 7u); // kept as the file has it
    // The port is cut to 16 bits without an error: 70000 - 65536 = 4464.
    EXPECT_EQ(rLast.u16HostPort, 70000 & 0xFFFF);
    ++It;
    // An element the reader does not know leaves the adapter unattached and raises no error.
    EXPECT_EQ(It->mode, NetworkAttachmentType_Null);

    // A guest port of 0 is not written, so it reads back as the host port.
    settings::NetworkAdapter A;
    A.mode = NetworkAttachmentType_NAT;
    A.nat.llRules.push_back({"r", NATProtocol_UDP, 8080, "", 0, ""});
    EXPECT_EQ(load(File, store(File, {A})).front().nat.llRules.front().u16GuestPort, 8080);
}

TEST(MachineNetwork, ReadingErrors)
{
    const struct
    {
        const char *pszAdapter;
        const char *pszMessage;
    } aCases[] = {
        {"<Adapter/>", "(line 3) -- Required Adapter/@slot attribute is missing"},
        {"<Adapter slot=\"0\" type=\"Virtio\"/>", "(line 3) -- Invalid value 'Virtio' in Adapter/@type attribute"},
        {"<Adapter slot=\"0\" promiscuousModePolicy=\"deny\"/>",
         "(line 3) -- Invalid value 'deny' in Adapter/@promiscuousModePolicy attribute"},
        {"<Adapter slot=\"0\"><NAT/><DisabledModes/><X/></Adapter>",
         "(line 3) -- Invalid number of modes ('3') attached to Adapter attribute"},
        {"<Adapter slot=\"0\">\n<InternalNetwork/></Adapter>", "(line 4) -- Required InternalNetwork/@name element is missing"},
        {"<Adapter slot=\"0\"><DisabledModes>\n<InternalNetwork/></DisabledModes></Adapter>",
         "(line 4) -- Required InternalNetwork/@name element is missing"},
        {"<Adapter slot=\"0\">\n<HostOnlyInterface/></Adapter>",
         "(line 4) -- Required HostOnlyInterface/@name element is missing"},
        {"<Adapter slot=\"0\"><GenericInterface>\n<Property name=\"a\"/></GenericInterface></Adapter>",
         "(line 4) -- Required GenericInterface/Property/@name or @value attribute is missing"},
    };
    VersionedFile File(SettingsVersion_v1_12);
    for (const auto &rCase : aCases)
    {
        const std::string strText = std::string("<Hardware>\n<Network>\n") + rCase.pszAdapter + "</Network></Hardware>";
        try
        {
            load(File, strText);
            // Marks the failure and lets the loop go on to the next case.
            ADD_FAILURE() << "no error for " << rCase.pszAdapter;
        }
        catch (const settings::ConfigFileError &rErr)
        {
            EXPECT_NE(std::strstr(rErr.what(), rCase.pszMessage), nullptr) << rErr.what();
        }
    }
}

} // namespace machine_network_test
