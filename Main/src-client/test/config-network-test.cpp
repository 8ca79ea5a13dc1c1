// The builder's network cards and their attachments, the network-boot table, and the
// integration device, audio, USB, services and ACPI sections: subtrees of one card or device
// per case, and the builds that fail with their texts.
#include "config-fixture.h"

#include <client/audio-format.h>

#include <win/host-network.h>

#include <client/vm-users.h>

#include <vmm/cfgm.h>
#include <vmm/pdmifs.h>
#include <vmm/vmm-testhooks.h>
#include <vmm/vmreq.h>

#include <rt/err.h>

#include <functional>
#include <memory>
#include <vector>

namespace nettest {

// Fixture for builds with network cards. A test changes m_record.settings, calls build() and reads
// the result: the build's status and error text, the dumped tree and the status of the VM's
// creation. Host interfaces exist in two places that have to agree by name: m_hostTable,
// registered with the host network code in SetUp, and settings.hostInterfaces, which belongs to
// the settings and is lost when they are replaced. Tests that loop over attachment cases therefore
// replace the settings, call setHostInterfaces() and apply the case, in that order, before they
// build.
class NetworkTest : public ConfigTest
{
protected:
    // The base runs first, so nothing it does to m_record can undo the interfaces filled in here.
    void SetUp() override
    {
        ConfigTest::SetUp();
        // The host: a wired and a wireless adapter, a host-only one, and names of each length.
        m_hostTable = {{"eth0", false, false}, {"wlan0", true, false}, {"hostonly0", false, false},
                       {std::string(53, 'b'), false, false}, {std::string(54, 'c'), false, false}};
        // The address of a member is handed over, not that of a local, because the table has to
        // stay alive through the whole test body.
        QuilHostNetSetTestTable(&m_hostTable);
        setHostInterfaces();
    }
    // Undoes SetUp in reverse: null replaces the table's address while m_hostTable still exists,
    // so no pointer to it outlives the fixture.
    void TearDown() override
    {
        QuilHostNetSetTestTable(nullptr);
        ConfigTest::TearDown();
    }

    /** The console's extension packs: a usable test pack of the suite's own pack name. */
    void useSuitePack()
    {
        // The order matters: the folder has to exist before a pack goes into it, and the console
        // is pointed at it last, when the pack is complete.
        std::filesystem::path const base = m_dir / "ExtensionPacks";
        extpacktest::makeFolder(base);
        extpacktest::makePack(base, "Tessel_VM_Quillstone_Extension_Pack", "Tessel VM Quillstone Extension Pack");
        // A fatal assertion returns from this helper alone, not from the calling test. Callers
        // wrap the call in ASSERT_NO_FATAL_FAILURE so that they stop too.
        ASSERT_EQ(S_OK, ConsoleTestAccess::useExtPacks(consoleObj(), base));
    }

public:
    // Public because the case functions take a NetworkTest reference. A test body belongs to a
    // class derived from this one, and C++ does not let it reach protected members through a
    // reference to the base.
    MachineSettingsRecord &settings() { return m_record.settings; }

    /** The API server's view of the host's interfaces, after the settings were reset. */
    void setHostInterfaces()
    {
        // The names repeat those of m_hostTable, and the type decides what a card may attach to:
        // "eth0" is accepted as a bridge and refused as host-only, "hostonly0" the other way
        // round. An interface added for a new case belongs in both lists.
        m_record.settings.hostInterfaces = {{"eth0", HostNetworkInterfaceType_Bridged},
                                            {"wlan0", HostNetworkInterfaceType_Bridged},
                                            {"hostonly0", HostNetworkInterfaceType_HostOnly},
                                            {std::string(53, 'b'), HostNetworkInterfaceType_Bridged},
                                            {std::string(54, 'c'), HostNetworkInterfaceType_Bridged}};
    }

    /** The card in a slot, enabled. */
    NetworkAdapterRecord &card(unsigned uSlot)
    {
        // Asking for a card also enables it, so merely naming a slot adds a card to the next
        // build. Repeated calls for one slot give the same record, which lets a case set its
        // fields one call at a time. uSlot must be a valid index of adapters.
        NetworkAdapterRecord &rNic = m_record.settings.adapters[uSlot];
        rNic.fEnabled = TRUE;
        return rNic;
    }

    // The first flag marks the wireless adapter. It is set for "wlan0" alone, the bridge whose
    // expected tree has SharedMacOnWire; the tree for "eth0" has no such key.
    std::vector<QuilHostNetTestInterface> m_hostTable;
};

// Compares the whole text of a card's LUN#0 subtree, so a missing key, an extra key or a changed
// key order fails a case just as a wrong value does. The attachment type decides the driver and
// its keys, and tracing puts one more driver on top.
TEST_F(NetworkTest, AttachmentChains)
{
    struct Case
    {
        const char *pszName;
        std::function<void(NetworkTest &)> fnSet;
        const char *pszNode;
        // A null tree asks for the partial check at the end of the loop instead of a comparison of
        // the whole text. The case with the 53-unit name uses it, since its concern is that the
        // name arrives uncut in Trunk.
        const char *pszTree; ///< the node's subtree as written by hand
    } const aCases[] = {
        {"NAT on slot 3: engine values replace the defaults; rules with protocol 2 and 0",
         [](NetworkTest &t) {
             NetworkAdapterRecord &r = t.card(3);
             r.strHostIp = "192.168.1.5";
             // A zero leaves its key out and the engine's default in force. Of these five values,
             // 1500, 65536 and 32768 become SlirpMTU, SockRcv and TcpRcv, while the two zeros
             // leave no trace in the tree.
             r.aNatSettings = {1500, 0, 65536, 0, 32768};
             r.strTftpPrefix = "/srv/tftp";
             r.strTftpBootFile = "boot.pxe";
             r.strTftpNextServer = "10.0.5.4";
             // The DNS switches are written even when they are off: PassDomain appears as 0, and
             // so does DNSProxy, which this case does not touch.
             r.fDnsPassDomain = FALSE;
             r.fDnsUseHostResolver = TRUE;
             r.uAliasMode = 3;
             // A rule reads name, protocol, host address, host port, guest address, guest port.
             // Protocol 0 is UDP, so the second rule becomes the node "dns" with host port 5353
             // and guest port 53. Protocol 2 is not one the builder knows: "ftp" gets no node, and
             // the build still succeeds.
             r.redirects = {"ftp,2,,21,,21", "dns,0,127.0.0.1,5353,10.0.5.15,53"};
         },
         "/Devices/pcnet/3/LUN#0",
         "[/Devices/pcnet/3/LUN#0]\n"
         "  Driver <string> = \"NAT\"\n"
         "[/Devices/pcnet/3/LUN#0/Config]\n"
         "  Network <string> = \"10.0.5.0/24\"\n"
         "  BindIP <string> = \"192.168.1.5\"\n"
         "  SlirpMTU <integer> = 0x5dc (1500)\n"
         "  SockRcv <integer> = 0x10000 (65536)\n"
         "  TcpRcv <integer> = 0x8000 (32768)\n"
         "  TFTPPrefix <string> = \"/srv/tftp\"\n"
         "  BootFile <string> = \"boot.pxe\"\n"
         "  NextServer <string> = \"10.0.5.4\"\n"
         "  PassDomain <integer> = 0 (0)\n"
         "  DNSProxy <integer> = 0 (0)\n"
         "  UseHostResolver <integer> = 0x1 (1)\n"
         "  AliasMode <integer> = 0x3 (3)\n"
         "[/Devices/pcnet/3/LUN#0/Config/dns]\n"
         "  Protocol <string> = \"UDP\"\n"
         "  BindIP <string> = \"127.0.0.1\"\n"
         "  GuestIP <string> = \"10.0.5.15\"\n"
         "  HostPort <integer> = 0x14e9 (5353)\n"
         "  GuestPort <integer> = 0x35 (53)\n"},
        {"tracing on, bridged to a wireless adapter",
         [](NetworkTest &t) {
             // With tracing on, NetSniffer takes the LUN itself and the attachment's own driver
             // moves one level down to AttachedDriver. Its keys are the same as without tracing,
             // just at the deeper path.
             NetworkAdapterRecord &r = t.card(0);
             r.fTrace = TRUE;
             r.strTraceFile = "/tmp/nic0.pcap";
             r.enmAttachment = NetworkAttachmentType_Bridged;
             // The interface name is used twice: Trunk becomes \DEVICE\wlan0 and Network becomes
             // HostInterfaceNetworking-wlan0. The doubled backslashes in the expected text are C++
             // escapes for single ones.
             r.strBridged = "wlan0";
             r.enmPolicy = NetworkAdapterPromiscModePolicy_AllowAll;
         },
         "/Devices/pcnet/0/LUN#0",
         "[/Devices/pcnet/0/LUN#0]\n"
         "  Driver <string> = \"NetSniffer\"\n"
         "[/Devices/pcnet/0/LUN#0/Config]\n"
         "  File <string> = \"/tmp/nic0.pcap\"\n"
         "[/Devices/pcnet/0/LUN#0/AttachedDriver]\n"
         "  Driver <string> = \"IntNet\"\n"
         "[/Devices/pcnet/0/LUN#0/AttachedDriver/Config]\n"
         "  Trunk <string> = \"\\DEVICE\\wlan0\"\n"
         "  TrunkType <integer> = 0x3 (3)\n"
         "  IgnoreConnectFailure <integer> = 0 (0)\n"
         "  IfPolicyPromisc <string> = \"allow-all\"\n"
         "  Network <string> = \"HostInterfaceNetworking-wlan0\"\n"
         "  SharedMacOnWire <integer> = 0x1 (1)\n"},
        {"bridged to a wired adapter: no shared MAC",
         [](NetworkTest &t) {
             // Neither tracing nor the promiscuous policy is set, so IntNet sits directly on the
             // LUN and the policy comes out as "deny", the value for an untouched card.
             NetworkAdapterRecord &r = t.card(0);
             r.enmAttachment = NetworkAttachmentType_Bridged;
             r.strBridged = "eth0";
         },
         "/Devices/pcnet/0/LUN#0",
         "[/Devices/pcnet/0/LUN#0]\n"
         "  Driver <string> = \"IntNet\"\n"
         "[/Devices/pcnet/0/LUN#0/Config]\n"
         "  Trunk <string> = \"\\DEVICE\\eth0\"\n"
         "  TrunkType <integer> = 0x3 (3)\n"
         "  IgnoreConnectFailure <integer> = 0 (0)\n"
         "  IfPolicyPromisc <string> = \"deny\"\n"
         "  Network <string> = \"HostInterfaceNetworking-eth0\"\n"},
        {"host-only",
         [](NetworkTest &t) {
             // Host-only uses the same driver and the same network name prefix as a bridge, but
             // TrunkType is 4 instead of 3 and the keys are written in another order. As the texts
             // are compared whole, that order is part of the expectation.
             NetworkAdapterRecord &r = t.card(1);
             r.enmAttachment = NetworkAttachmentType_HostOnly;
             r.strHostOnly = "hostonly0";
             r.enmPolicy = NetworkAdapterPromiscModePolicy_AllowNetwork;
         },
         "/Devices/pcnet/1/LUN#0",
         "[/Devices/pcnet/1/LUN#0]\n"
         "  Driver <string> = \"IntNet\"\n"
         "[/Devices/pcnet/1/LUN#0/Config]\n"
         "  TrunkType <integer> = 0x4 (4)\n"
         "  Trunk <string> = \"\\DEVICE\\hostonly0\"\n"
         "  Network <string> = \"HostInterfaceNetworking-hostonly0\"\n"
         "  IgnoreConnectFailure <integer> = 0 (0)\n"
         "  IfPolicyPromisc <string> = \"allow-network\"\n"},
        {"a bind name of 53 units fits",
         [](NetworkTest &t) {
             // The longest name accepted. Its counterpart with 54 units is in BuildsThatFail, and
             // together they pin the limit from both sides, so a change of the limit has to touch
             // both cases.
             NetworkAdapterRecord &r = t.card(0);
             r.enmAttachment = NetworkAttachmentType_Bridged;
             r.strBridged = std::string(53, 'b');
         },
         "/Devices/pcnet/0/LUN#0/Config",
         nullptr},
        {"internal with an empty name: no attachment",
         [](NetworkTest &t) { t.card(0).enmAttachment = NetworkAttachmentType_Internal; }, "/Devices/pcnet/0/LUN#0",
         ""},
        {"generic: properties with values, in their order",
         [](NetworkTest &t) {
             // A generic card takes its driver name and its properties from the settings. The
             // properties go into Config as strings in the order given, and the one with an empty
             // value is dropped, so three properties give two keys. None of the keys written for a
             // plain NAT card, such as PassDomain, is added.
             NetworkAdapterRecord &r = t.card(0);
             r.enmAttachment = NetworkAttachmentType_Generic;
             r.strGenericDriver = "NAT";
             r.properties = {{"Network", "10.9.0.0/24"}, {"Unset", ""}, {"BindIP", "127.0.0.1"}};
         },
         "/Devices/pcnet/0/LUN#0",
         "[/Devices/pcnet/0/LUN#0]\n"
         "  Driver <string> = \"NAT\"\n"
         "[/Devices/pcnet/0/LUN#0/Config]\n"
         "  Network <string> = \"10.9.0.0/24\"\n"
         "  BindIP <string> = \"127.0.0.1\"\n"},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        // A fresh record keeps the cases independent: cards enabled by the previous case are gone.
        // The interface list goes with them, which is why it is filled in again before the case is
        // applied.
        m_record.settings = MachineSettingsRecord();
        setHostInterfaces();
        c.fnSet(*this);
        Built const built = build(true);
        // A failed build ends the test here, since the tree of an unfinished build is not worth
        // comparing. The VM's error text is printed to tell the cause.
        ASSERT_EQ(VINF_SUCCESS, built.vrc) << built.strError;
        std::string const strTree = sections(built.strDump, {c.pszNode});
        if (c.pszTree)
        {
            // One side is a std::string, so this compares the characters and not two pointers.
            EXPECT_EQ(c.pszTree, strTree);
        }
        else
        {
            EXPECT_NE(std::string::npos, strTree.find(std::string("Trunk <string> = \"\\DEVICE\\") + std::string(53, 'b')));
        }
    }
}

// The table lists cards by rising boot priority, with 0 meaning no priority. In the first case
// slot 3 has priority 1 and becomes entry 0, slot 1 has priority 2 and becomes entry 1, and slot 0
// with priority 0 gets no entry. When no card has a priority, as with slots 1 and 4 in the second
// case, the lowest slot alone is listed. An EFI machine gets no table, whatever the priorities.
TEST_F(NetworkTest, NetworkBootTable)
{
    struct Case
    {
        const char *pszName;
        std::vector<std::pair<unsigned, ULONG>> cards; ///< slot and boot priority
        FirmwareType enmFirmware;
        const char *pszTable; ///< the NetBoot subtree: NIC and device number per entry
    } const aCases[] = {
        {"priorities 0, 2 and 1: the highest first, none left out", {{0, 0}, {1, 2}, {3, 1}}, FirmwareType_BIOS,
         "[/Devices/pcbios/0/Config/NetBoot]\n"
         "[/Devices/pcbios/0/Config/NetBoot/0]\n"
         "  NIC <integer> = 0x3 (3)\n"
         "  PCIBusNo <integer> = 0 (0)\n"
         "  PCIDeviceNo <integer> = 0xa (10)\n"
         "  PCIFunctionNo <integer> = 0 (0)\n"
         "[/Devices/pcbios/0/Config/NetBoot/1]\n"
         "  NIC <integer> = 0x1 (1)\n"
         "  PCIBusNo <integer> = 0 (0)\n"
         "  PCIDeviceNo <integer> = 0x8 (8)\n"
         "  PCIFunctionNo <integer> = 0 (0)\n"},
        {"no priorities: only the first card", {{1, 0}, {4, 0}}, FirmwareType_BIOS,
         "[/Devices/pcbios/0/Config/NetBoot]\n"
         "[/Devices/pcbios/0/Config/NetBoot/0]\n"
         "  NIC <integer> = 0x1 (1)\n"
         "  PCIBusNo <integer> = 0 (0)\n"
         "  PCIDeviceNo <integer> = 0x8 (8)\n"
         "  PCIFunctionNo <integer> = 0 (0)\n"},
        {"EFI: no table", {{0, 1}}, FirmwareType_EFI, ""},
    };
    // Needed by the EFI case. It belongs to the root object and not to the settings, so it
    // survives the resets in the loop and is set once.
    m_pRoot->m_strFirmwareFile = "/usr/share/quil/QuilEFI.fd";
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        // The host interfaces are not filled in again here: these cards keep the default NAT
        // attachment, which names no interface.
        m_record.settings = MachineSettingsRecord();
        m_record.settings.enmFirmware = c.enmFirmware;
        // card() enables the slot as well, so a card with priority 0 is present in the machine and
        // competes for the table.
        for (auto const &[uSlot, uPriority] : c.cards)
            card(uSlot).uBootPriority = uPriority;
        Built const built = build();
        ASSERT_EQ(VINF_SUCCESS, built.vrc) << built.strError;
        EXPECT_EQ(c.pszTable, sections(built.strDump, {"/Devices/pcbios/0/Config/NetBoot"}));
    }
}

// Runs one device section per case. The case functions get the settings alone, as no network card
// is involved, and no case needs the host interfaces. Cases that expect no node at all show that a
// switched-off device leaves nothing behind in the tree.
TEST_F(NetworkTest, PortsIntegrationDeviceAudioUsbAndAcpi)
{
    struct Case
    {
        const char *pszName;
        std::function<void(MachineSettingsRecord &)> fnSet;
        const char *pszNode;
        // A null tree, used by the OS X case, asks for two address keys to be absent instead of
        // comparing the text.
        const char *pszTree; ///< the node's subtree without status drivers
    } const aCases[] = {
        {"a serial port on a named pipe",
         [](MachineSettingsRecord &r) { r.serialPorts[0] = PortRecord{TRUE, 0x3f8, 4, PortMode_HostPipe, TRUE, "/tmp/com1"}; },
         "/Devices/serial/0/LUN#0",
         "[/Devices/serial/0/LUN#0]\n"
         "  Driver <string> = \"Char\"\n"
         "[/Devices/serial/0/LUN#0/Config]\n"
         "[/Devices/serial/0/LUN#0/AttachedDriver]\n"
         "  Driver <string> = \"NamedPipe\"\n"
         "[/Devices/serial/0/LUN#0/AttachedDriver/Config]\n"
         "  Location <string> = \"/tmp/com1\"\n"
         "  IsServer <integer> = 0x1 (1)\n"},
        {"a serial port into a raw file",
         [](MachineSettingsRecord &r) { r.serialPorts[1] = PortRecord{TRUE, 0x2f8, 3, PortMode_RawFile, FALSE, "/tmp/com2.log"}; },
         "/Devices/serial/1/LUN#0",
         "[/Devices/serial/1/LUN#0]\n"
         "  Driver <string> = \"Char\"\n"
         "[/Devices/serial/1/LUN#0/Config]\n"
         "[/Devices/serial/1/LUN#0/AttachedDriver]\n"
         "  Driver <string> = \"RawFile\"\n"
         "[/Devices/serial/1/LUN#0/AttachedDriver/Config]\n"
         "  Location <string> = \"/tmp/com2.log\"\n"},
        {"hardware version 1: no heap",
         [](MachineSettingsRecord &r) {
             // Version "1" is what turns HeapEnabled to 0. The other two keys come from elsewhere:
             // RamSize is the default memory in bytes, 0x40000000 or 1024 MB, and GuestCoreDumpDir
             // is the snapshot folder set on the next line.
             r.strHardwareVersion = "1";
             r.strSnapshotFolder = "/vm/Snapshots";
         },
         "/Devices/VMMDev/0/Config",
         "[/Devices/VMMDev/0/Config]\n"
         "  RamSize <integer> = 0x40000000 (1073741824)\n"
         "  HeapEnabled <integer> = 0 (0)\n"
         "  GuestCoreDumpDir <string> = \"/vm/Snapshots\"\n"},
        {"audio off: no controller", [](MachineSettingsRecord &r) { r.enmAudioController = AudioControllerType_SB16; },
         "/Devices/sb16", ""},
        {"AC'97 on the null driver",
         [](MachineSettingsRecord &r) { r.fAudioEnabled = TRUE; },
         "/Devices/ichac97/0/LUN#0",
         "[/Devices/ichac97/0/LUN#0]\n"
         "  Driver <string> = \"AUDIO\"\n"
         "[/Devices/ichac97/0/LUN#0/Config]\n"
         "  AudioDriver <string> = \"null\"\n"
         "  StreamName <string> = \"Alpha\"\n"},
        {"OHCI off: no USB although the HID types ask for it",
         [](MachineSettingsRecord &r) {
             // fOhci is left off, its default. The controller decides: without it no USB device is
             // built, even though both input devices are set to a USB type.
             r.enmPointing = PointingHidType_USBMouse;
             r.enmKeyboard = KeyboardHidType_USBKeyboard;
         },
         "/USB", ""},
        {"no USB controller at all", [](MachineSettingsRecord &r) { r.fHasUsbController = false; }, "/Devices/usb-ohci", ""},
        {"a USB mouse is relative; a PS/2 keyboard stays off USB",
         [](MachineSettingsRecord &r) {
             // The controller has to be on for the mouse to appear, as the earlier case with USB
             // input types shows. The keyboard type stays at its default.
             r.fOhci = TRUE;
             r.enmPointing = PointingHidType_USBMouse;
         },
         "/USB/HidMouse/0/Config",
         "[/USB/HidMouse/0/Config]\n"
         "  Absolute <integer> = 0 (0)\n"},
        {"ACPI off: no device, hot-plug or not",
         [](MachineSettingsRecord &r) {
             // Hot-plug on its own must not bring the ACPI device back, so it is switched on while
             // ACPI is off.
             r.fAcpi = FALSE;
             r.fCpuHotPlug = TRUE;
         },
         "/Devices/acpi", ""},
        {"an OS X guest with AC'97: no audio address",
         [](MachineSettingsRecord &r) {
             // Audio is enabled so that the absence of AudioPciAddress is due to the guest and its
             // controller, not to audio being off.
             r.strOsTypeId = "MacOS";
             r.enmFirmware = FirmwareType_EFI;
             r.fAudioEnabled = TRUE;
         },
         "/Devices/acpi/0/Config", nullptr},
    };
    // The last case builds an EFI machine and needs the firmware file; the BIOS cases are
    // unaffected by it.
    m_pRoot->m_strFirmwareFile = "/usr/share/quil/QuilEFI.fd";
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        m_record.settings = MachineSettingsRecord();
        c.fnSet(m_record.settings);
        Built const built = build();
        ASSERT_EQ(VINF_SUCCESS, built.vrc) << built.strError;
        std::string const strTree = sections(built.strDump, {c.pszNode});
        if (c.pszTree)
        {
            EXPECT_EQ(c.pszTree, strTree);
        }
        else
        {
            EXPECT_EQ(std::string::npos, strTree.find("AudioPciAddress"));
            EXPECT_EQ(std::string::npos, strTree.find("NicPciAddress")); // no card at all
        }
    }
}

// The status is checked for each case; the error text and the partly written tree just where a
// case gives them. These builds stop midway, so the dump also shows how far the builder got, and
// with that the order in which it works.
TEST_F(NetworkTest, BuildsThatFail)
{
    struct Case
    {
        const char *pszName;
        std::function<void(NetworkTest &)> fnSet;
        int vrc;
        const char *pszError;   ///< the VM's error text; null: none looked at
        // Example: with an unknown adapter type in slot 2, the node for virtio-net is already
        // there, so the nodes of the card types are made before that slot's type is looked at.
        const char *pszWritten; ///< a node the build wrote before it ended; null: none looked at
    } const aCases[] = {
        {"an adapter type outside the table", [](NetworkTest &t) { t.card(2).enmType = NetworkAdapterType_Null; },
         VERR_INVALID_PARAMETER, "Invalid network adapter type '0' for slot '2'", "/Devices/virtio-net"},
        {"a bridged interface the host does not have",
         [](NetworkTest &t) {
             // "eth9" is in neither list of interfaces, so the lookup by name fails before any
             // question of its type arises.
             t.card(0).enmAttachment = NetworkAttachmentType_Bridged;
             t.card(0).strBridged = "eth9";
         },
         VERR_INTERNAL_ERROR, "Nonexistent host networking interface, name 'eth9'", nullptr},
        {"a host-only interface as the bridge",
         [](NetworkTest &t) {
             // The interface exists here and just its type is wrong, which gives a different text
             // from that for an unknown name. The next case tries the same mix-up the other way
             // round.
             t.card(0).enmAttachment = NetworkAttachmentType_Bridged;
             t.card(0).strBridged = "hostonly0";
         },
         VERR_INTERNAL_ERROR, "Interface ('hostonly0') is not a Bridged Adapter interface", nullptr},
        {"a bridged interface as host-only",
         [](NetworkTest &t) {
             t.card(0).enmAttachment = NetworkAttachmentType_HostOnly;
             t.card(0).strHostOnly = "eth0";
         },
         VERR_INTERNAL_ERROR, "Interface ('eth0') is not a Host-Only Adapter interface", nullptr},
        {"a bind name of 54 units",
         [](NetworkTest &t) {
             // This interface is known to the host and to the settings as a bridged one, so its
             // length is the one thing that can end the build. The status differs from that of the
             // lookup errors above.
             t.card(0).enmAttachment = NetworkAttachmentType_Bridged;
             t.card(0).strBridged = std::string(54, 'c');
         },
         VERR_GENERAL_FAILURE, nullptr, nullptr},
        {"promiscuous policy 0", [](NetworkTest &t) { t.card(0).enmPolicy = NetworkAdapterPromiscModePolicy_Null; },
         VERR_INTERNAL_ERROR_4, nullptr, nullptr},
        {"two rules of one name",
         [](NetworkTest &t) { t.card(0).redirects = {"web,1,,8080,,80", "web,1,,8081,,81"}; },
         VERR_CFGM_NODE_EXISTS, nullptr, "/Devices/pcnet/0/LUN#0/Config/web"},
        {"USB 2.0 without the pack",
         [](NetworkTest &t) {
             // The node of the USB 1.1 controller is expected in the tree although the build
             // fails: it is written before the builder looks for the extension pack.
             // UsbTwoWithAUsablePack runs the same two settings with a pack in place.
             t.settings().fOhci = TRUE;
             t.settings().fEhci = TRUE;
         },
         VERR_NOT_FOUND,
         "Implementation of the USB 2.0 controller not found!\nBecause the USB 2.0 controller state is part of the "
         "saved VM state, the VM cannot be started. To fix this problem, either install the 'Tessel VM Quillstone "
         "Extension Pack' or disable USB 2.0 support in the VM settings",
         "/Devices/usb-ohci/0"},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        m_record.settings = MachineSettingsRecord();
        setHostInterfaces();
        c.fnSet(*this);
        Built const built = build(true);
        // A wrong status does not stop the loop; the remaining cases still run and report.
        EXPECT_EQ(c.vrc, built.vrc);
        if (c.pszError)
        {
            EXPECT_EQ(c.pszError, built.strError);
        }
        if (c.pszWritten)
        {
            EXPECT_NE("", sections(built.strDump, {c.pszWritten}));
        }
    }
}

// The counterpart of the failing USB 2.0 case: the same settings, but with the pack installed
// before the build, give a controller with a root hub on its LUN.
TEST_F(NetworkTest, UsbTwoWithAUsablePack)
{
    ASSERT_NO_FATAL_FAILURE(useSuitePack());
    m_record.settings.fOhci = TRUE;
    m_record.settings.fEhci = TRUE;
    Built const built = build(true);
    ASSERT_EQ(VINF_SUCCESS, built.vrc) << built.strError;
    EXPECT_EQ("[/Devices/usb-ehci/0/LUN#0]\n"
              "  Driver <string> = \"VUSBRootHub\"\n"
              "[/Devices/usb-ehci/0/LUN#0/Config]\n",
              sections(built.strDump, {"/Devices/usb-ehci/0/LUN#0"}));
    // Trusted sits on the instance node, one level above the LUN subtree compared before, so it is
    // read on its own.
    EXPECT_EQ(1u, dumpedInteger(built.strRaw, "/Devices/usb-ehci/0", "Trusted"));
}

TEST_F(NetworkTest, GenericDriverMustBeRegistered)
{
    // No module is loaded for the name: a driver the monitor does not know fails the creation.
    card(0).enmAttachment = NetworkAttachmentType_Generic;
    card(0).strGenericDriver = "/tmp/evil.so";
    Built const built = build();
    // Two results are kept apart: vrc is the status of building the tree, vrcCreate that of
    // creating the VM from it. The builder copies a generic driver name without judging it, so the
    // first succeeds, and the name is refused when the driver is looked up at creation.
    EXPECT_EQ(VINF_SUCCESS, built.vrc);
    EXPECT_EQ(VERR_PDM_DRIVER_NOT_FOUND, built.vrcCreate);
}

// A DHCP server is tied to a card by its network name: the builder starts the one whose name
// equals the Network value of the attachment. The record keeps each start with its three
// arguments, which the cases compare.
TEST_F(NetworkTest, DhcpServerOfTheNetworkIsStarted)
{
    struct Case
    {
        const char *pszName;
        std::function<void(NetworkTest &)> fnSet;
        // The trunk type names the kind of interface: "netflt" for a bridge, "netadp" for
        // host-only. An internal network has no host interface, hence the empty trunk and the type
        // "whatever".
        std::array<std::string, 3> start; ///< network, trunk, trunk type
    } const aCases[] = {
        {"bridged",
         [](NetworkTest &t) {
             t.card(0).enmAttachment = NetworkAttachmentType_Bridged;
             t.card(0).strBridged = "eth0";
         },
         {"HostInterfaceNetworking-eth0", "\\DEVICE\\eth0", "netflt"}},
        {"host-only",
         [](NetworkTest &t) {
             t.card(0).enmAttachment = NetworkAttachmentType_HostOnly;
             t.card(0).strHostOnly = "hostonly0";
         },
         {"HostInterfaceNetworking-hostonly0", "\\DEVICE\\hostonly0", "netadp"}},
        {"internal",
         [](NetworkTest &t) {
             t.card(0).enmAttachment = NetworkAttachmentType_Internal;
             t.card(0).strInternal = "lab";
         },
         {"lab", "", "whatever"}},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        // The list of recorded starts is part of the settings, so this also clears what the
        // previous case left there. The later check for exactly one start depends on it.
        m_record.settings = MachineSettingsRecord();
        setHostInterfaces();
        c.fnSet(*this);
        // The server is registered under the very network name the case expects to be started,
        // which makes it a match.
        m_record.settings.dhcpServers = {{c.start[0], TRUE}};
        Built const built = build(true);
        ASSERT_EQ(VINF_SUCCESS, built.vrc) << built.strError;
        ASSERT_EQ(1u, m_record.settings.dhcpStarts.size());
        EXPECT_EQ(c.start, m_record.settings.dhcpStarts[0]);
    }
    // A disabled server is not started; a failing Enabled ends the attachment.
    m_record.settings.dhcpStarts.clear();
    // The settings are not replaced here: the card is still on the internal network "lab" from the
    // last case, so this server matches by name and its disabled state is the sole reason for not
    // starting it.
    m_record.settings.dhcpServers = {{"lab", FALSE}};
    EXPECT_EQ(VINF_SUCCESS, build(true).vrc);
    EXPECT_TRUE(m_record.settings.dhcpStarts.empty());
    // The server is still the disabled one. Its state cannot be read now, and that is an error of
    // the build, not taken for "disabled".
    m_record.fail("DHCP::Enabled", E_FAIL);
    EXPECT_EQ(VERR_GENERAL_FAILURE, build(true).vrc);
}

} // namespace nettest

namespace nettest {

/** The "Driver" of a node of the running VM's tree; empty when the node is not there. */
std::string netDriverAt(VM *pVM, const char *pszPath)
{
    // The path goes in as an argument of "%s", so its characters are not read as a format. It is
    // relative to the root and starts without a slash.
    CFGMNODE *pNode = CFGMR3GetChildF(CFGMR3GetRoot(pVM), "%s", pszPath);
    // A driver name of up to 63 characters fits. A missing key or a longer name makes the query
    // fail and gives the same empty result as a missing node, so callers cannot tell these apart.
    char szDriver[64] = "";
    if (!pNode || RT_FAILURE(CFGMR3QueryString(pNode, "Driver", szDriver, sizeof(szDriver))))
        return "";
    return szDriver;
}

// Goes through a change of attachment twice on one running VM: first one that works, then one
// whose new driver is refused. In between it checks the driver chain, the attachment type the
// console has recorded and the DHCP starts.
TEST_F(NetworkTest, RewiringWhileRunning)
{
    // A traced NAT card of a running VM becomes bridged: only the chain below the trace
    // driver is replaced, the new type is recorded and the network's DHCP server started.
    NetworkAdapterRecord &rNic = card(0);
    // Tracing gives the card two levels: NetSniffer on the LUN and the network driver at
    // AttachedDriver. Without it there would be nothing above the replaced driver whose survival
    // could be checked.
    rNic.fTrace = TRUE;
    m_record.settings.dhcpServers = {{"HostInterfaceNetworking-eth0", TRUE}};
    ASSERT_EQ(S_OK, powerUp());
    SafeVMPointer ptrVM(consoleObj());
    ASSERT_TRUE(ptrVM.isOk());
    EXPECT_EQ("NAT", netDriverAt(ptrVM.vm(), "Devices/pcnet/0/LUN#0/AttachedDriver"));

    // The settings change first, and the adapter double for slot 0 is then made on the same
    // record. The rewiring takes the new attachment from that double.
    rNic.enmAttachment = NetworkAttachmentType_Bridged;
    rNic.strBridged = "eth0";
    ComPtr<FakeNetworkAdapter> const pDouble = makeDouble<FakeNetworkAdapter>(m_record, ULONG(0));
    ComPtr<INetworkAdapter> const pAdapter(static_cast<INetworkAdapter *>(pDouble));
    using PfnRewire = int (*)(Console *, VM *, INetworkAdapter *);
    // The request takes a plain function pointer, and a lambda converts to one only when it
    // captures nothing. The console, the VM and the adapter are therefore passed as arguments,
    // while the device name and the instance are fixed in the body.
    PfnRewire const pfnRewire = [](Console *pConsole, VM *pVM, INetworkAdapter *pNic) {
        return ConsoleTestAccess::rewireNetwork(pConsole, pVM, "pcnet", 0, pNic);
    };
    // The rewiring runs as a request to the VM, on one of its emulation threads, while this thread
    // waits. The 3 is the number of arguments that follow and has to match PfnRewire. The status
    // compared here is the one the rewiring itself returned.
    EXPECT_EQ(VINF_SUCCESS, VMR3ReqCallWait(ptrVM.vm(), VMCPUID_ANY, reinterpret_cast<PFNRT>(pfnRewire), 3,
                                            consoleObj(), ptrVM.vm(), static_cast<INetworkAdapter *>(pAdapter)));
    EXPECT_EQ("NetSniffer", netDriverAt(ptrVM.vm(), "Devices/pcnet/0/LUN#0"));
    EXPECT_EQ("IntNet", netDriverAt(ptrVM.vm(), "Devices/pcnet/0/LUN#0/AttachedDriver"));
    EXPECT_EQ(uint32_t(NetworkAttachmentType_Bridged), ConsoleTestAccess::networkAttachmentType(consoleObj(), 0));
    // Exactly one start: the server was listed before the power-up, but the card was on NAT then
    // and its network did not match. The rewiring started it.
    ASSERT_EQ(1u, m_record.settings.dhcpStarts.size());
    EXPECT_EQ((std::array<std::string, 3>{"HostInterfaceNetworking-eth0", "\\DEVICE\\eth0", "netflt"}),
              m_record.settings.dhcpStarts[0]);

    // A re-attach the monitor refuses is the change's result: the card has no driver now, and
    // the recorded type stays the last one that worked.
    rNic.enmAttachment = NetworkAttachmentType_NAT;
    // Makes the attach call fail after the old driver has been detached, which is the point where
    // a rewiring can no longer fall back to the former chain.
    VMMTestFailCall("PDMR3DriverAttach", VERR_PDM_DRIVER_NOT_FOUND);
    EXPECT_EQ(VERR_PDM_DRIVER_NOT_FOUND,
              VMR3ReqCallWait(ptrVM.vm(), VMCPUID_ANY, reinterpret_cast<PFNRT>(pfnRewire), 3, consoleObj(),
                              ptrVM.vm(), static_cast<INetworkAdapter *>(pAdapter)));
    // The settings already say NAT, but the type is recorded after a successful attach, so Bridged
    // from the first change is still there.
    EXPECT_EQ(uint32_t(NetworkAttachmentType_Bridged), ConsoleTestAccess::networkAttachmentType(consoleObj(), 0));

    // Lets go of the VM before the power-down that ends it; ptrVM must not be used after this
    // line.
    ptrVM.release();
    EXPECT_EQ(S_OK, powerDown());
}

} // namespace nettest

namespace nettest {

// Optional services are those whose absence the builder tolerates: a failed load leaves a line in
// the release log and the build still succeeds. The log is opened first so that these lines are
// caught.
TEST_F(NetworkTest, OptionalServicesWithoutTheirLibraries)
{
    // With the host-guest manager shut every load is refused; each is logged and the build goes on.
    ASSERT_EQ(S_OK, ConsoleTestAccess::openReleaseLog(consoleObj()));
    // Has to come before the build, as the services are loaded through this manager while the tree
    // is being built. Shutting it makes the loads fail with one known status, VERR_INVALID_STATE,
    // on any host.
    consoleObj()->getVMMDev()->hgcmShutdown();
    // The Shared OpenGL service is wanted only with 3D on; without this its line would not be in
    // the log.
    m_record.settings.fAccelerate3D = TRUE;
    Built built = build();
    ASSERT_EQ(VINF_SUCCESS, built.vrc) << built.strError;
    std::string strLog = releaseLog();
    for (const char *pszLine :
         {"QuilSharedClipboard is not available. rc = VERR_INVALID_STATE\r\n",
          "Failed to load Shared OpenGL service VERR_INVALID_STATE\r\n",
          "QuilGuestPropSvc is not available. rc = VERR_INVALID_STATE\r\n",
          "QuilGuestControlSvc is not available. rc = VERR_INVALID_STATE\r\n"})
        EXPECT_NE(std::string::npos, strLog.find(pszLine)) << pszLine << strLog;

    // A disabled clipboard is not loaded at all.
    m_record.settings.enmClipboard = ClipboardMode_Disabled;
    // The log keeps growing and still holds the clipboard line of the first build. Its length is
    // taken before strLog is replaced, so that the search below starts at the text of the second
    // build.
    size_t const cchBefore = strLog.size();
    built = build();
    ASSERT_EQ(VINF_SUCCESS, built.vrc) << built.strError;
    strLog = releaseLog();
    EXPECT_EQ(std::string::npos, strLog.find("QuilSharedClipboard", cchBefore)) << strLog;
}

} // namespace nettest

namespace nettest {

// Follows assigned host functions into the tree: the bridges needed to reach the guest bus, one
// pciraw instance per assignment, and the settings for the whole machine that pass-through
// switches on.
TEST_F(NetworkTest, HostPciFunctionsPassedThrough)
{
    ASSERT_NO_FATAL_FAILURE(useSuitePack());
    // ICH9 has bridges 0 and 1; guest bus 3 needs bridge 2 (its slot behind bridge 0 from the
    // bus manager's table). Host 3:0.0 to guest 3:5.0, host
    // 4:0.0 to guest 0:6.0.
    m_record.settings.enmChipset = ChipsetType_ICH9;
    // An address packs the bus above bit 8, the device above bit 3 and the function in the low
    // three bits. 0x328 is bus 3, device 0x28 >> 3 = 5, function 0; 0x30 is bus 0, device 6,
    // function 0.
    m_record.settings.pciAssignments = {{"net", 0x300, 0x328}, {"gpu", 0x400, 0x30}};
    Built const built = build(true);
    ASSERT_EQ(VINF_SUCCESS, built.vrc) << built.strError;
    EXPECT_EQ("[/Devices/ich9pcibridge/2]\n"
              "  Trusted <integer> = 0x1 (1)\n"
              "  PCIBusNo <integer> = 0x1 (1)\n"
              "  PCIDeviceNo <integer> = 0x18 (24)\n"
              "  PCIFunctionNo <integer> = 0 (0)\n",
              sections(built.strDump, {"/Devices/ich9pcibridge/2"}));
    // The host address 3:0.0 and the guest address 3:5.0 are both written to Config, and the guest
    // address also to the instance node. The object's value differs from run to run, so the dump
    // shows <address> in its place and the raw dump is used for it below.
    EXPECT_EQ("[/Devices/pciraw/0]\n"
              "  Trusted <integer> = 0x1 (1)\n"
              "  PCIBusNo <integer> = 0x3 (3)\n"
              "  PCIDeviceNo <integer> = 0x5 (5)\n"
              "  PCIFunctionNo <integer> = 0 (0)\n"
              "[/Devices/pciraw/0/Config]\n"
              "  DeviceName <string> = \"net\"\n"
              "  DetachHostDriver <integer> = 0x1 (1)\n"
              "  HostPCIBusNo <integer> = 0x3 (3)\n"
              "  HostPCIDeviceNo <integer> = 0 (0)\n"
              "  HostPCIFunctionNo <integer> = 0 (0)\n"
              "  GuestPCIBusNo <integer> = 0x3 (3)\n"
              "  GuestPCIDeviceNo <integer> = 0x5 (5)\n"
              "  GuestPCIFunctionNo <integer> = 0 (0)\n"
              "[/Devices/pciraw/0/LUN#0]\n"
              "  Driver <string> = \"pciraw\"\n"
              "[/Devices/pciraw/0/LUN#0/AttachedDriver]\n"
              "  Driver <string> = \"MainPciRaw\"\n"
              "[/Devices/pciraw/0/LUN#0/AttachedDriver/Config]\n"
              "  Object <integer> = <address>\n",
              sections(built.strDump, {"/Devices/pciraw/0"}));
    // Each assignment has its own console-side object.
    uint64_t const uFirst = dumpedInteger(built.strRaw, "/Devices/pciraw/0/LUN#0/AttachedDriver/Config", "Object");
    uint64_t const uSecond = dumpedInteger(built.strRaw, "/Devices/pciraw/1/LUN#0/AttachedDriver/Config", "Object");
    // Both are checked against zero first: two values that differ could still include a missing
    // object.
    EXPECT_NE(0u, uFirst);
    EXPECT_NE(0u, uSecond);
    EXPECT_NE(uFirst, uSecond);
    // One assigned device is enough to change the whole machine: the memory manager is told of the
    // pass-through, and the guest's memory is allocated up front.
    EXPECT_EQ(1u, dumpedInteger(built.strRaw, "/PGM", "PciPassThrough"));
    EXPECT_EQ(1u, dumpedInteger(built.strRaw, "/", "RamPreAlloc"));
    // The tree is not just well formed: the VM could also be created from it, with both devices
    // and their objects.
    EXPECT_EQ(0, built.vrcCreate);
}

} // namespace nettest

namespace nettest {

// Powers up a machine with one assigned device per case and catches the event that reports the
// outcome. A device that fails to attach does not fail the power-up, so the event is where the
// failure shows.
TEST_F(NetworkTest, PassThroughReportsAPlugEvent)
{
    ASSERT_NO_FATAL_FAILURE(useSuitePack());
    m_record.settings.enmChipset = ChipsetType_ICH9;

    // The event's values are copied out inside the callback and compared after the power-up, on
    // the test's own thread of control. The defaults differ from the expected values, so an event
    // that never came would be noticed.
    struct Seen
    {
        std::string strId, strName, strMessage;
        BOOL fPlugged = FALSE, fSuccess = FALSE, fPhysical = FALSE;
        LONG lHost = 0, lGuest = 0;
    };
    struct Case
    {
        int vrcDevice;
        // The second name holds format characters on purpose. It has to come back letter for
        // letter, which fails if the name is ever used as a format string on its way.
        const char *pszName;
        BOOL fSuccess;
        const char *pszMessage;
    } const aCases[] = {
        {VINF_SUCCESS, "net", TRUE, ""},
        {VERR_NOT_SUPPORTED, "gpu%s%d", FALSE, "runtime error VERR_NOT_SUPPORTED"},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        // Guest address 0x28 is bus 0, device 5, function 0. Just the assignments are replaced;
        // the chipset set before the loop stays.
        m_record.settings.pciAssignments = {{c.pszName, 0x300, 0x28}};
        // Has to be set before the power-up, when the device is created and reports this status.
        VMMTestSetPciRawStatus(c.vrcDevice);
        ComPtr<TestListener> pListener = TestListener::create();
        Seen seen;
        // The callback writes to seen by reference, so the listener is unregistered at the end of
        // the round, before seen goes out of scope.
        pListener->m_fnOnEvent = [&seen](IEvent *pEvent) {
            ComPtr<IHostPciDevicePlugEvent> pPlug;
            // An event of another kind does not have this interface and is ignored, leaving seen
            // as it was.
            if (FAILED(pEvent->QueryInterface(comIIDOf<IHostPciDevicePlugEvent>(),
                                              reinterpret_cast<void **>(pPlug.asOutParam()))))
                return;
            com::Bstr bstrId, bstrMessage, bstrName;
            ComPtr<IPciDeviceAttachment> pAttachment;
            pPlug->get_MachineId(bstrId.asOutParam());
            pPlug->get_Plugged(&seen.fPlugged);
            pPlug->get_Success(&seen.fSuccess);
            pPlug->get_Message(bstrMessage.asOutParam());
            pPlug->get_Attachment(pAttachment.asOutParam());
            // Without an attachment the name and the addresses keep their defaults, and the
            // comparisons below report it.
            if (pAttachment)
            {
                pAttachment->get_Name(bstrName.asOutParam());
                pAttachment->get_HostAddress(&seen.lHost);
                pAttachment->get_GuestAddress(&seen.lGuest);
                pAttachment->get_IsPhysicalDevice(&seen.fPhysical);
            }
            seen.strId = com::Utf8Str(bstrId).c_str();
            seen.strMessage = com::Utf8Str(bstrMessage).c_str();
            seen.strName = com::Utf8Str(bstrName).c_str();
        };
        // Registered before the power-up, because the event is sent during it and would otherwise
        // be missed.
        ASSERT_EQ(S_OK, m_pRoot->source()->RegisterListener(pListener, TestArray({QuilEventType_OnHostPciDevicePlug}),
                                                            TRUE));
        ASSERT_EQ(S_OK, powerUp());
        EXPECT_EQ(1, pListener->count(QuilEventType_OnHostPciDevicePlug));
        EXPECT_EQ("1b4e28ba-2fa1-11d2-883f-0016d3cca427", seen.strId);
        // Plugged tells the direction of the change and Success its outcome, so Plugged is TRUE
        // for the failed device as well.
        EXPECT_EQ(TRUE, seen.fPlugged);
        EXPECT_EQ(c.fSuccess, seen.fSuccess);
        EXPECT_EQ(c.pszMessage, seen.strMessage);
        EXPECT_EQ(c.pszName, seen.strName);
        EXPECT_EQ(0x300, seen.lHost);
        EXPECT_EQ(0x28, seen.lGuest);
        EXPECT_EQ(TRUE, seen.fPhysical);
        EXPECT_EQ(S_OK, powerDown());
        m_pRoot->source()->UnregisterListener(pListener);
    }
    // The status is set through a free function and is not reset by the fixture. This line leaves
    // VERR_NOT_SUPPORTED behind for later tests, whatever the order of the cases above.
    VMMTestSetPciRawStatus(VERR_NOT_SUPPORTED);
}

} // namespace nettest

namespace nettest {

// Checks how an audio format is packed into 32 bits: the rate in bits 0 to 15, the channels from
// bit 16, the sample size from bit 20 and the flag in bit 28. For 44100 Hz, 1 channel, 16 bits and
// the flag set: 0xAC44 + 0x10000 + 0x1000000 + 0x10000000 = 0x1101AC44. In the last case the
// excess bits are cut off: 0x1AC44 becomes 0xAC44, 0x12 becomes 2 and 0x110 becomes 0x10.
TEST(AudioFormatTest, BitTwentyEightByDirection)
{
    struct Case
    {
        uint32_t uHz, cChannels, cBits;
        bool fFlag;      ///< signed for played audio, unsigned for recorded audio
        uint32_t uOut, uIn;
    } const aCases[] = {
        {22050, 2, 8, false, 0x00825622, 0x00825622},
        {44100, 1, 16, true, 0x1101AC44, 0x1101AC44},
        {0x1AC44, 0x12, 0x110, false, 0x0102AC44, 0x0102AC44}, // each field keeps its own bits
    };
    for (Case const &c : aCases)
    {
        EXPECT_EQ(c.uOut, audioFormatOut(c.uHz, c.cChannels, c.cBits, c.fFlag)) << c.uHz;
        EXPECT_EQ(c.uIn, audioFormatIn(c.uHz, c.cChannels, c.cBits, c.fFlag)) << c.uHz;
    }
    // The same samples: signed played audio has the bit, signed recorded audio does not.
    EXPECT_EQ(0x1101AC44u, audioFormatOut(44100, 1, 16, true));
    EXPECT_EQ(0x0101AC44u, audioFormatIn(44100, 1, 16, false));
}

// The sniffer object belongs to the console and exists without a VM, but its port comes from the
// driver. The port is therefore null before the power-up and again after the power-down, and
// callers have to ask for it anew and check it.
TEST_F(NetworkTest, AudioSnifferPortWhileTheVMRuns)
{
    AudioSniffer *pSniffer = ConsoleTestAccess::audioSniffer(consoleObj());
    ASSERT_NE(nullptr, pSniffer);
    EXPECT_EQ(nullptr, pSniffer->getAudioSnifferPort());
    ASSERT_EQ(S_OK, powerUp());
    EXPECT_NE(nullptr, pSniffer->getAudioSnifferPort());
    EXPECT_EQ(S_OK, powerDown());
    EXPECT_EQ(nullptr, pSniffer->getAudioSnifferPort());
}

} // namespace nettest

namespace nettest {

TEST_F(NetworkTest, SnifferAndRawPciDriversTakeOnlyTheirObject)
{
    // A value the builder never writes, put beside "Object" through the extra-data overlay,
    // fails the VM's creation; so does a driver left without its object.
    ASSERT_NO_FATAL_FAILURE(useSuitePack());
    struct Case
    {
        // The path names the place in the tree after the prefix. The builder writes its own values
        // first and the overlay changes them afterwards, which lets a case alter a node the
        // builder owns.
        const char *pszKey;   ///< below "QuilInternal/"
        const char *pszValue;
        int vrcCreate;
    } const aCases[] = {
        {"Devices/AudioSniffer/0/LUN#0/Config/Other", "1", VERR_PDM_DRVINS_UNKNOWN_CFG_VALUES},
        {"Devices/pciraw/0/LUN#0/AttachedDriver/Config/Other", "string:x", VERR_PDM_DRVINS_UNKNOWN_CFG_VALUES},
        {"Devices/AudioSniffer/0/LUN#0/Config/Object", "", VERR_CFGM_VALUE_NOT_FOUND},
        {"Devices/pciraw/0/LUN#0/AttachedDriver/Config/Object", "", VERR_CFGM_VALUE_NOT_FOUND},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszKey);
        // A fresh record for each case, so that the extra data of the one before does not stay in
        // the tree. The pciraw keys need an assigned device, which is why one is set below even
        // for the sniffer cases.
        m_record.settings = MachineSettingsRecord();
        m_record.settings.enmChipset = ChipsetType_ICH9;
        m_record.settings.pciAssignments = {{"net", 0x300, 0x28}};
        m_record.settings.extraData = {{std::string("QuilInternal/") + c.pszKey, c.pszValue}};
        Built const built = build(true);
        // The build succeeds in these cases too: the overlay is not judged while the tree is
        // written. The drivers check their configuration when they are constructed, so the error
        // appears in vrcCreate.
        EXPECT_EQ(VINF_SUCCESS, built.vrc) << built.strError;
        EXPECT_EQ(c.vrcCreate, built.vrcCreate);
    }
}

} // namespace nettest

namespace nettest {

/** The test's own sniffer object, bound to the driver of a tree of the sniffer device alone. */
AudioSniffer *g_pOwnSniffer = nullptr;

// Builds the smallest tree with a sniffer driver in it, called back by VMR3Create. The object
// comes from g_pOwnSniffer, which has to be set before the VM is created.
int ownSnifferTree(UVM *, VM *pVM, void *)
{
    CFGMNODE *pNode = nullptr, *pLun = nullptr, *pCfg = nullptr;
    // Names the module that provides the driver; without it "MainAudioSniffer" would be an unknown
    // driver name.
    CFGMR3InsertNode(CFGMR3GetRoot(pVM), "PDM/Drivers/QuilC", &pNode);
    CFGMR3InsertString(pNode, "Path", "QuilC");
    CFGMR3InsertNode(CFGMR3GetRoot(pVM), "Devices/AudioSniffer/0/LUN#0", &pLun);
    CFGMR3InsertString(pLun, "Driver", "MainAudioSniffer");
    CFGMR3InsertNode(pLun, "Config", &pCfg);
    // The driver receives its object as an address stored in an integer, the same "Object" key the
    // builder writes.
    CFGMR3InsertInteger(pCfg, "Object", reinterpret_cast<uintptr_t>(g_pOwnSniffer));
    return VINF_SUCCESS;
}

// Covers the reverse of the usual order of destruction. The VM is made directly, without the
// console's power-up, so that the test decides when the object is deleted while its driver lives
// on.
TEST_F(NetworkTest, SnifferObjectDeletedBeforeItsDriver)
{
    // The object goes first: the driver's later calls and its destruction find no object.
    auto pSniffer = std::make_unique<AudioSniffer>(consoleObj());
    g_pOwnSniffer = pSniffer.get();
    PVM pVM = nullptr;
    ASSERT_EQ(VINF_SUCCESS, VMR3Create(1, nullptr, nullptr, nullptr, ownSnifferTree, nullptr, &pVM));
    // A port here proves that the driver found the object through the tree and bound itself to it.
    // It is the driver's interface, so it is not used once the VM is gone.
    PDMIAUDIOSNIFFERPORT *pPort = pSniffer->getAudioSnifferPort();
    ASSERT_NE(nullptr, pPort);
    EXPECT_EQ(VINF_SUCCESS, pPort->pfnSetup(pPort, true, true)); // played audio reaches the driver
    // From here on the driver outlives its object. The object's destructor has to undo the binding
    // on the driver's side, or the calls below would use freed memory.
    pSniffer.reset();
    g_pOwnSniffer = nullptr;
    std::vector<int16_t> aSamples(512);
    // Sends 512 samples of 16-bit mono sound, the size of the buffer, through the device to the
    // driver. With no object to pass them to, the call has to succeed and drop them.
    EXPECT_EQ(VINF_SUCCESS, VMMTestAudioGuestPlay(pVM, aSamples.data(), 512, 44100, 1, 16, false));
    EXPECT_EQ(VINF_SUCCESS, VMMTestAudioGuestVolume(pVM, 1, 2));
    // Destroying the driver would normally release its object's port as well; it must cope with
    // the object already being gone.
    EXPECT_EQ(VINF_SUCCESS, VMR3Destroy(pVM));
}

} // namespace nettest
