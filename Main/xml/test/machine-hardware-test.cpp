// The "Hardware" element of the machine settings file: a full record written, read back and
// written again; what each version leaves out; the reading rules and errors.
#include <settings/machine-config-file.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Gives the protected workings of a settings file a chosen version without a file on disk. The
// version governs what storeHardware leaves out and which values loadHardware fills in for missing
// attributes.
class VersionedFile : public settings::MachineConfigFile
{
public:
    explicit VersionedFile(SettingsVersion enmVersion) { m.enmVersion = enmVersion; }
};

// Puts the hardware under a bare Machine root and returns the document as text. The storage passed
// along is empty, so these tests cover the hardware alone. The result is a string of its own,
// built from the address and length the writer gives, and does not depend on Writer, which ends
// with this function.
std::string store(const settings::MachineConfigFile &rFile, const settings::Hardware &rHw)
{
    xml::Document Doc;
    rFile.storeHardware(*Doc.createRootElement("Machine"), rHw, settings::Storage());
    xml::XmlMemWriter Writer;
    void *pv = nullptr;
    size_t cb = 0;
    Writer.write(Doc, &pv, &cb);
    return std::string(static_cast<const char *>(pv), cb);
}

// The reverse of store, and it needs text with a Hardware element directly under the root.
// "test.quil" is only a name for the parser, as the text comes from memory. rFile is not const
// because loading also changes the file object: the RTC setting lands in its userData. Errors pass
// through to the caller.
settings::Hardware load(settings::MachineConfigFile &rFile, const std::string &rText)
{
    xml::Document Doc;
    xml::XmlMemParser().read(rText.data(), rText.size(), "test.quil", Doc);
    settings::Hardware Hw;
    settings::Storage Storage;
    rFile.loadHardware(*Doc.getRootElement()->findChildElement("Hardware"), Hw, Storage);
    return Hw;
}

/** Every field this element keeps, away from its default. */
settings::Hardware fullHardware()
{
    settings::Hardware Hw;
    Hw.strVersion = "2";
    Hw.uuid = com::Guid("44444444-0000-0000-0000-000000000001");
    Hw.fHardwareVirt = false;
    Hw.fHardwareVirtExclusive = true;
    Hw.fNestedPaging = false;
    Hw.fLargePages = false;
    Hw.fVPID = false;
    Hw.fHardwareVirtForce = true;
    Hw.fSyntheticCpu = true;
    Hw.fPAE = false;
    Hw.cCPUs = 4;
    // Needed for the CPU list below to survive: a CPU tree is ignored on reading when hot-plug is
    // off.
    Hw.fCpuHotPlug = true;
    // The repeated 2 has to come back as well: the list is neither sorted into a set nor checked
    // for duplicates.
    Hw.llCpus = {{0}, {2}, {2}};
    Hw.fHPETEnabled = true;
    Hw.ulCpuExecutionCap = 50;
    // 0x80000001 and 0xFFFFFFFF do not fit a signed 32-bit number, so they show that the values
    // are handled as unsigned. The leaf of zeros must be kept rather than taken for an empty
    // entry.
    Hw.llCpuIdLeafs = {{0x80000001, 1, 2, 3, 0xFFFFFFFF}, {0, 0, 0, 0, 0}};
    Hw.ulMemorySizeMB = 2048;
    // Keys count from 0, positions in the file from 1: key 0 is written as position 1 and key 2 as
    // position 3. Key 1 is left out on purpose of the check, so a gap must stay a gap, and
    // DeviceType_Null is written as "None" instead of being dropped.
    Hw.mapBootOrder = {{0, DeviceType_Network}, {2, DeviceType_Null}, {3, DeviceType_HardDisk}};
    Hw.ulVRAMSizeMB = 128;
    Hw.cMonitors = 2;
    Hw.fAccelerate3D = true;
    Hw.fAccelerate2DVideo = true;
    Hw.firmwareType = FirmwareType_EFI64;
    Hw.pointingHidType = PointingHidType_USBTablet;
    Hw.keyboardHidType = KeyboardHidType_ComboKeyboard;
    Hw.chipsetType = ChipsetType_ICH9;
    Hw.biosSettings.fACPIEnabled = false;
    Hw.biosSettings.fIOAPICEnabled = true;
    Hw.biosSettings.fLogoFadeIn = false;
    Hw.biosSettings.fLogoFadeOut = false;
    Hw.biosSettings.ulLogoDisplayTime = 3000;
    Hw.biosSettings.strLogoImagePath = "/img/logo.bmp";
    Hw.biosSettings.biosBootMenuMode = BIOSBootMenuMode_Disabled;
    Hw.biosSettings.fPXEDebugEnabled = true;
    // A negative value, so the sign has to survive too.
    Hw.biosSettings.llTimeOffset = -3600000;
    settings::NetworkAdapter Adapter;
    Adapter.ulSlot = 1;
    Adapter.mode = NetworkAttachmentType_HostOnly;
    Adapter.strHostOnlyName = "qnet0";
    Hw.llNetworkAdapters.push_back(Adapter);
    Hw.fPageFusionEnabled = true;
    Hw.qrdeSettings.fEnabled = false;
    Hw.qrdeSettings.authType = AuthType_Guest;
    // Must not be 0, because a timeout of 0 is not written and would read back as the default.
    Hw.qrdeSettings.ulAuthTimeout = 100;
    Hw.qrdeSettings.strAuthLibrary = "authlib";
    Hw.qrdeSettings.fAllowMultiConnection = true;
    Hw.qrdeSettings.fReuseSingleConnection = true;
    Hw.qrdeSettings.strQRDEExtPack = "Pack";
    Hw.qrdeSettings.mapProperties = {{"TCP/Ports", "5000-5010"}, {"Custom", "x"}};
    Hw.usbController.fEnabled = true;
    Hw.usbController.fEnabledEHCI = true;
    settings::USBDeviceFilter Filter;
    Filter.name = "f";
    Filter.active = true;
    Filter.vendorId = "80ee";
    Hw.usbController.llDeviceFilters.push_back(Filter);
    // The two ports cover both forms of the server flag: it is written for the pipe, where it is
    // true, and left out for the raw file. The I/O base appears in hexadecimal with capital
    // digits, 0x2f8 as "0x2F8".
    Hw.llSerialPorts.push_back({0, true, 0x2f8, 3, PortMode_HostPipe, "/tmp/pipe", true});
    Hw.llSerialPorts.push_back({1, true, 0x3e8, 5, PortMode_RawFile, "/tmp/raw", false});
    Hw.llParallelPorts.push_back({0, true, 0x278, 7, "/dev/parport0"});
    // DirectSound is used because drivers other than Null read back as DirectSound; a different
    // one here would break the round trip.
    Hw.audioAdapter = {false, AudioControllerType_HDA, AudioDriverType_DirectSound};
    Hw.llSharedFolders.push_back({"share", "/home/u/share", true, true});
    Hw.clipboardMode = ClipboardMode_GuestToHost;
    Hw.ulMemoryBalloonSize = 256;
    // The timestamp has 19 digits, more than a double can hold exactly, so a conversion through
    // floating point would change it.
    Hw.llGuestProperties.push_back({"/Guest/Name", "value", 1700000000123456789ull, "TRANSIENT"});
    Hw.strNotificationPatterns = "/Guest/*";
    Hw.ioSettings.fIOCacheEnabled = false;
    Hw.ioSettings.ulIOCacheSize = 64;
    Hw.ioSettings.llBandwidthGroups.push_back({"slow", 10, BandwidthGroupType_Disk});
    Hw.ioSettings.llBandwidthGroups.push_back({"net", 20, BandwidthGroupType_Network});
    // Given in hexadecimal but written in decimal: 0x0100 becomes host 256 and 0x0500 becomes
    // guest 1280.
    Hw.pciAttachments.push_back({"gpu", 0x0100, 0x0500});
    return Hw;
}

// Uses version 1.12 for storing and loading alike, since older versions leave out some of the
// fields and could not give back an equal record.
TEST(MachineHardware, FullRecordRoundTripsAndRewritesByteForByte)
{
    VersionedFile File(SettingsVersion_v1_12);
    const settings::Hardware Hw = fullHardware();
    const std::string strText = store(File, Hw);
    const settings::Hardware Read = load(File, strText);
    EXPECT_TRUE(Read == Hw);
    EXPECT_EQ(store(File, Read), strText);

    // Element and attribute order is the file format.
    const char *apszInOrder[] = {
        "<Hardware version=\"2\" uuid=\"{44444444-0000-0000-0000-000000000001}\">",
        "<HardwareVirtEx enabled=\"false\" exclusive=\"true\"/>", "<HardwareVirtExNestedPaging", "<HardwareVirtExVPID",
        "<PAE enabled=\"false\"/>", "<SyntheticCpu enabled=\"true\"/>", "<HardwareVirtExLargePages", "<HardwareVirtForce",
        "<CpuTree>", "<CpuIdTree>", "</CPU>", "<Memory RAMSize=\"2048\" PageFusion=\"true\"/>",
        "<Firmware type=\"EFI64\"/>", "<HID Pointing=\"USBTablet\" Keyboard=\"ComboKeyboard\"/>", "<HPET enabled=\"true\"/>",
        "<Chipset type=\"ICH9\"/>", "<Order position=\"1\" device=\"Network\"/>", "<Order position=\"3\" device=\"None\"/>",
        "<Display VRAMSize=\"128\" monitorCount=\"2\" accelerate3D=\"true\" accelerate2DVideo=\"true\"/>",
        ("<RemoteDisplay enabled=\"false\" authType=\"Guest\" authTimeout=\"100\""
         " allowMultiConnection=\"true\" reuseSingleConnection=\"true\" authLibrary=\"authlib\" QRDEExtPack=\"Pack\">"),
        "<Property name=\"Custom\" value=\"x\"/>", "<BIOS>",
        "<Logo fadeIn=\"false\" fadeOut=\"false\" displayTime=\"3000\" imagePath=\"/img/logo.bmp\"/>",
        "<BootMenu mode=\"Disabled\"/>", "<TimeOffset value=\"-3600000\"/>", "<PXEDebug enabled=\"true\"/>",
        "<USBController enabled=\"true\" enabledEhci=\"true\">", "<Network>",
        "<Port slot=\"0\" enabled=\"true\" IOBase=\"0x2F8\" IRQ=\"3\" server=\"true\" path=\"/tmp/pipe\" hostMode=\"HostPipe\"/>",
        "<Port slot=\"1\" enabled=\"true\" IOBase=\"0x3E8\" IRQ=\"5\" path=\"/tmp/raw\" hostMode=\"RawFile\"/>",
        "<LPT>", "<AudioAdapter controller=\"HDA\" driver=\"DirectSound\" enabled=\"false\"/>",
        "<RTC localOrUTC=\"local\"/>", "<SharedFolder name=\"share\" hostPath=\"/home/u/share\" writable=\"true\" autoMount=\"true\"/>",
        "<Clipboard mode=\"GuestToHost\"/>", "<IoCache enabled=\"false\" size=\"64\"/>",
        "<BandwidthGroup name=\"net\" type=\"Network\" maxMbPerSec=\"20\"/>",
        "<Device host=\"256\" guest=\"1280\" name=\"gpu\"/>", "<Guest memoryBalloonSize=\"256\"/>",
        "<GuestProperties notificationPatterns=\"/Guest/*\">",
    };
    // The scan moves forward only, which also shows nesting: the end tag of CPU is looked for
    // after both CPU trees, so they must come before it.
    size_t off = 0;
    for (const char *psz : apszInOrder)
    {
        const size_t offFound = strText.find(psz, off);
        ASSERT_NE(offFound, std::string::npos) << psz << " after offset " << off << " in\n" << strText;
        off = offFound;
    }
    // Looked for in the whole text, apart from the ordered list: the count, the execution cap and
    // the hot-plug flag belong to one start tag.
    EXPECT_NE(strText.find("<CPU count=\"4\" executionCap=\"50\" hotplug=\"true\">"), std::string::npos);
}

// Stores the same full record under three older versions and looks for names in the text. Since
// all fields are set, a name that is absent was dropped for the version and not for being at its
// default.
TEST(MachineHardware, OlderVersionsLeaveOutWhatTheyCannotHold)
{
    const settings::Hardware Hw = fullHardware();
    const struct
    {
        SettingsVersion enmVersion;
        // Six places, with nullptr filling those a case does not need; the loop below skips them.
        const char *apszAbsent[6];
        // The loop over these has no null check, so a new case must fill all four.
        const char *apszPresent[4];
    } aCases[] = {
        {SettingsVersion_v1_3, {"<Hardware version=", "uuid=", "exclusive=", "accelerate2DVideo", "HardwareVirtForce", "Firmware"},
         {"<Hardware>", "<CpuIdTree>", "<SyntheticCpu", "<Boot>"}},
        {SettingsVersion_v1_9, {"<HID", "<HPET", "<Chipset", "hotplug", "<CpuTree", "PageFusion"},
         {"uuid=", "exclusive=\"true\"", "<Firmware type=\"EFI64\"/>", "accelerate2DVideo"}},
        {SettingsVersion_v1_10, {"<Chipset", nullptr, nullptr, nullptr, nullptr, nullptr},
         {"<HID", "<HPET", "hotplug=\"true\"", "<CpuTree>"}},
    };
    for (const auto &rCase : aCases)
    {
        VersionedFile File(rCase.enmVersion);
        const std::string strText = store(File, Hw);
        for (const char *psz : rCase.apszAbsent)
            if (psz)
            {
                EXPECT_EQ(strText.find(psz), std::string::npos) << psz << " in\n" << strText;
            }
        for (const char *psz : rCase.apszPresent)
            EXPECT_NE(strText.find(psz), std::string::npos) << psz << " not in\n" << strText;
    }
}

TEST(MachineHardware, ReadingRulesOfOlderAndLooserForms)
{
    // A 1.6 file: no version (so "1"), no "PAE" (so off), old attribute spellings, the numeric
    // firmware form, a boot menu mode in any letter case, a CPU tree ignored without hot-plug.
    VersionedFile V16(SettingsVersion_v1_6);
    // The attribute "2" must give EFI, "menuonly" must match without regard to case, and the
    // capitalised Display attributes must be read like the present spelling. The CPU count comes
    // from a child element instead of an attribute.
    const settings::Hardware Old = load(V16,
        "<Machine><Hardware><CPU><CPUCount count=\"3\"/><CpuTree><Cpu id=\"1\"/></CpuTree></CPU>"
        "<Memory RAMSize=\"512\"/><Firmware type=\"2\"/>"
        "<Display MonitorCount=\"2\" Accelerate3D=\"true\"/><BIOS><BootMenu mode=\"menuonly\"/></BIOS>"
        "<Boot><Order position=\"1\" device=\"HardDisk\"/><Order position=\"3\" device=\"DVD\"/></Boot>"
        "</Hardware></Machine>");
    EXPECT_EQ(Old.strVersion, "1");
    EXPECT_FALSE(Old.fPAE);
    EXPECT_EQ(Old.cCPUs, 3u);
    // The text does list CPU 1, but nothing turns hot-plug on, so the list stays empty.
    EXPECT_TRUE(Old.llCpus.empty());
    EXPECT_EQ(Old.firmwareType, FirmwareType_EFI);
    EXPECT_EQ(Old.cMonitors, 2u);
    EXPECT_TRUE(Old.fAccelerate3D);
    EXPECT_EQ(Old.biosSettings.biosBootMenuMode, BIOSBootMenuMode_MenuOnly);
    // Positions 1 and 3 become keys 0 and 2. Exact equality also shows that a Boot element
    // replaces the default order: positions it does not name are not filled from the defaults.
    EXPECT_EQ(Old.mapBootOrder, (settings::BootOrderMap{{0, DeviceType_HardDisk}, {2, DeviceType_DVD}}));

    // From 1.7 a missing version is "2"; from 1.9 a missing "PAE" keeps the default; a file
    // without "Boot" keeps the default order and an empty "Boot" empties it.
    VersionedFile V19(SettingsVersion_v1_9);
    const settings::Hardware New = load(V19, "<Machine><Hardware><Memory RAMSize=\"1\"/></Hardware></Machine>");
    EXPECT_EQ(New.strVersion, "2");
    EXPECT_TRUE(New.fPAE);
    // Compared with a freshly made record, so the test does not depend on what the default order
    // is.
    EXPECT_EQ(New.mapBootOrder, settings::Hardware().mapBootOrder);
    EXPECT_TRUE(load(V19, "<Machine><Hardware><Memory RAMSize=\"1\"/><Boot/></Hardware></Machine>").mapBootOrder.empty());

    // BIOS firmware writes no "Firmware" element.
    settings::Hardware Hw;
    Hw.ulMemorySizeMB = 64;
    EXPECT_EQ(store(V19, Hw).find("Firmware"), std::string::npos);
}

// Each case is a piece of XML placed inside Hardware, paired with a part of the error it must
// cause. Several also fix the order of the checks: the second LPT port lacks more than one
// attribute, yet the repeated slot is what gets reported.
TEST(MachineHardware, ReadingErrors)
{
    const struct
    {
        const char *pszChildren;
        // The quoted value tells how the comparison is made. Where letter case does not matter the
        // message shows capitals, "Quiet" as 'QUIET'; where it does, the value appears as written,
        // such as 'ac97'. The line is 2 for the Hardware tag and 3 for whatever follows a line
        // break in the case.
        const char *pszMessage;
    } aCases[] = {
        {"", "(line 2) -- Required Memory/@RAMSize element/attribute is missing"},
        {"\n<Firmware type=\"efi\"/>", "(line 3) -- Invalid value 'efi' in Firmware/@type"},
        {"\n<HID Keyboard=\"PS2\"/>", "(line 3) -- Invalid value 'PS2' in HID/Keyboard/@type"},
        {"\n<HID Pointing=\"Mouse\"/>", "(line 3) -- Invalid value 'Mouse' in HID/Pointing/@type"},
        {"\n<Chipset type=\"ICH10\"/>", "(line 3) -- Invalid value 'ICH10' in Chipset/@type"},
        {"<Boot>\n<Order device=\"DVD\"/></Boot>", "(line 3) -- Required Boot/Order/@position attribute is missing"},
        {"<Boot>\n<Order position=\"5\" device=\"DVD\"/></Boot>",
         "(line 3) -- Invalid value '5' in Boot/Order/@position: must be greater than 0 and less than 5"},
        {"<Boot>\n<Order position=\"0\" device=\"DVD\"/></Boot>",
         "(line 3) -- Invalid value '0' in Boot/Order/@position: must be greater than 0 and less than 5"},
        {"<Boot><Order position=\"2\" device=\"DVD\"/>\n<Order position=\"2\" device=\"Floppy\"/></Boot>",
         "(line 3) -- Invalid value '2' in Boot/Order/@position: value is not unique"},
        {"<Boot>\n<Order position=\"1\"/></Boot>", "(line 3) -- Required Boot/Order/@device attribute is missing"},
        {"<Boot>\n<Order position=\"1\" device=\"dvd\"/></Boot>",
         "(line 3) -- Invalid value 'dvd' in Boot/Order/@device attribute"},
        {"<BIOS>\n<BootMenu mode=\"Quiet\"/></BIOS>", "(line 3) -- Invalid value 'QUIET' in BootMenu/@mode attribute"},
        {"<CPU hotplug=\"true\"><CpuTree>\n<Cpu/></CpuTree></CPU>", "(line 3) -- Required Cpu/@id attribute is missing"},
        {"<CPU><CpuIdTree>\n<CpuIdLeaf eax=\"1\"/></CpuIdTree></CPU>",
         "(line 3) -- Required CpuId/@id attribute is missing"},
        {"<Network>\n<Adapter/></Network>", "(line 3) -- Required Adapter/@slot attribute is missing"},
        {"\n<RemoteDisplay authType=\"none\"/>", "(line 3) -- Invalid value 'NONE' in RemoteDisplay/@authType attribute"},
        {"<RemoteDisplay><QRDEProperties>\n<Property name=\"a\"/></QRDEProperties></RemoteDisplay>",
         "(line 3) -- Required QRDE Property/@name or @value attribute is missing"},
        {"\n<Clipboard mode=\"Both\"/>", "(line 3) -- Invalid value 'Both' in Clipboard/@mode attribute"},
        {"<IO><BandwidthGroups>\n<BandwidthGroup name=\"a\"/></BandwidthGroups></IO>",
         "(line 3) -- Missing BandwidthGroup/@type attribute"},
        {"<IO><BandwidthGroups>\n<BandwidthGroup type=\"Usb\"/></BandwidthGroups></IO>",
         "(line 3) -- Invalid value 'Usb' in BandwidthGroup/@type attribute"},
        {"<HostPci><Devices>\n<Device guest=\"1\"/></Devices></HostPci>", "(line 3) -- Missing Device/@host attribute"},
        {"<HostPci><Devices>\n<Device host=\"1\"/></Devices></HostPci>", "(line 3) -- Missing Device/@guest attribute"},
        {"<Uart><Port slot=\"0\" enabled=\"true\" IOBase=\"0x3f8\" IRQ=\"4\" hostMode=\"Disconnected\"/>\n"
         "<Port slot=\"0\" enabled=\"true\" IOBase=\"0x3f8\" IRQ=\"4\" hostMode=\"Disconnected\"/></Uart>",
         "(line 3) -- Invalid value 0 in UART/Port/@slot attribute: value is not unique"},
        {"<UART>\n<Port enabled=\"true\"/></UART>", "(line 3) -- Required UART/Port/@slot attribute is missing"},
        {"<UART>\n<Port slot=\"1\" enabled=\"true\" IOBase=\"0x3f8\" IRQ=\"4\"/></UART>",
         "(line 3) -- Required UART/Port/@hostMode attribute is missing"},
        {"<UART>\n<Port slot=\"1\" enabled=\"true\" IRQ=\"4\" hostMode=\"RawFile\"/></UART>",
         "(line 3) -- Required UART/Port/@IOBase attribute is missing"},
        {"<UART>\n<Port slot=\"1\" enabled=\"true\" IOBase=\"1\" IRQ=\"4\" hostMode=\"rawfile\"/></UART>",
         "(line 3) -- Invalid value 'rawfile' in UART/Port/@hostMode attribute"},
        {"<Lpt><Port slot=\"2\" enabled=\"true\" IOBase=\"1\" IRQ=\"4\"/>\n<Port slot=\"2\"/></Lpt>",
         "(line 3) -- Invalid value 2 in LPT/Port/@slot attribute: value is not unique"},
        {"<LPT>\n<Port slot=\"2\" enabled=\"true\" IOBase=\"1\"/></LPT>", "(line 3) -- Required LPT/Port/@IRQ attribute is missing"},
        {"\n<AudioAdapter controller=\"ac97\"/>", "(line 3) -- Invalid value 'ac97' in AudioAdapter/@controller attribute"},
        {"\n<AudioAdapter driver=\"Speaker\"/>", "(line 3) -- Invalid value 'SPEAKER' in AudioAdapter/@driver attribute"},
    };
    // One object serves all cases, as only its version matters here; load starts a new Hardware
    // and a new document each time.
    VersionedFile File(SettingsVersion_v1_12);
    for (const auto &rCase : aCases)
    {
        // The memory size comes last so that the other errors are reached first.
        std::string strText = std::string("<Machine>\n<Hardware>") + rCase.pszChildren;
        // The empty case is the one that tests the missing memory size, so it must not get the
        // element.
        if (*rCase.pszChildren)
            strText += "<Memory RAMSize=\"1\"/>";
        strText += "</Hardware></Machine>";
        try
        {
            load(File, strText);
            // Reached only when nothing was thrown, so an accepted text counts as a failure.
            ADD_FAILURE() << "no error for " << rCase.pszChildren;
        }
        catch (const settings::ConfigFileError &rErr)
        {
            EXPECT_NE(std::strstr(rErr.what(), rCase.pszMessage), nullptr) << rErr.what();
        }
    }

    // A malformed or null hardware UUID: no line number.
    try
    {
        load(File, "<Machine>\n<Hardware uuid=\"{zz}\"><Memory RAMSize=\"1\"/></Hardware></Machine>");
        ADD_FAILURE();
    }
    catch (const settings::ConfigFileError &rErr)
    {
        EXPECT_NE(std::strstr(rErr.what(), " -- UUID \"{zz}\" has invalid format"), nullptr) << rErr.what();
        // The message searched above would also match behind a line number, so its absence is
        // checked separately.
        EXPECT_EQ(std::strstr(rErr.what(), "(line"), nullptr) << rErr.what();
    }
}

TEST(MachineHardware, ValuesTheFormatDropsOrRewrites)
{
    VersionedFile V112(SettingsVersion_v1_12);
    // Audio drivers other than Null read as DirectSound; any letter case and the old name.
    const struct { const char *pszDriver; AudioDriverType enmExpected; } aDrivers[] = {
        {"alsa", AudioDriverType_DirectSound}, {"WinMM", AudioDriverType_DirectSound},
        {"dsound", AudioDriverType_DirectSound}, {"Pulse", AudioDriverType_DirectSound},
        {"otherhostaudio", AudioDriverType_DirectSound}, {"NULL", AudioDriverType_Null},
    };
    // The names are matched in any letter case: "NULL" must give Null, and the other five,
    // "dsound" among them, must all give DirectSound.
    for (const auto &rDriver : aDrivers)
    {
        // The memory size is included because a record without it does not load.
        const std::string strText = std::string("<Machine><Hardware><Memory RAMSize=\"1\"/><AudioAdapter driver=\"")
                                  + rDriver.pszDriver + "\"/></Hardware></Machine>";
        EXPECT_EQ(load(V112, strText).audioAdapter.driverType, rDriver.enmExpected) << rDriver.pszDriver;
    }

    // An authentication timeout of 0 is not written and reads back as the default; a serial
    // path in Disconnected mode is not written.
    settings::Hardware Hw;
    Hw.ulMemorySizeMB = 1;
    Hw.qrdeSettings.ulAuthTimeout = 0;
    Hw.llSerialPorts.push_back({0, false, 0x3f8, 4, PortMode_Disconnected, "/lost", false});
    // Storing and loading in one step shows what the format itself loses, as both sides use the
    // same version.
    const settings::Hardware Read = load(V112, store(V112, Hw));
    EXPECT_EQ(Read.qrdeSettings.ulAuthTimeout, 5000u);
    // front() relies on the port being in the list: a disabled port is written all the same, and
    // only its path is lost.
    EXPECT_TRUE(Read.llSerialPorts.front().strPath.isEmpty());

    // Below 1.11: HDA is written as AC97, the ports default to 3389; in 1.10 the video channel
    // properties become a "VideoChannel" child with the quality clamped.
    settings::Hardware Old;
    Old.ulMemorySizeMB = 1;
    Old.audioAdapter.controllerType = AudioControllerType_HDA;
    // No "TCP/Ports" entry is given, so the port in the written tag has to come from the default.
    // The quality of 5 lies below the range and must be raised to 10.
    Old.qrdeSettings.mapProperties = {{"VideoChannel/Enabled", "TRUE"}, {"VideoChannel/Quality", "5"}};
    VersionedFile V110(SettingsVersion_v1_10);
    const std::string str110 = store(V110, Old);
    // The closing bracket right after authTimeout is part of the string, so it also shows that no
    // further attributes follow in this version.
    EXPECT_NE(str110.find("<RemoteDisplay enabled=\"true\" port=\"3389\" authType=\"Null\" authTimeout=\"5000\">"),
              std::string::npos) << str110;
    EXPECT_NE(str110.find("<VideoChannel enabled=\"true\" quality=\"10\"/>"), std::string::npos) << str110;
    EXPECT_NE(str110.find("<AudioAdapter controller=\"AC97\""), std::string::npos) << str110;
    EXPECT_EQ(str110.find("BandwidthGroups"), std::string::npos);
    EXPECT_EQ(str110.find("HostPci"), std::string::npos);
    EXPECT_NE(str110.find("<RTC localOrUTC=\"local\"/>"), std::string::npos);

    // Reading clamps the quality and gives 75 without it; a lower-case auth type is accepted.
    const settings::Hardware Video = load(V112,
        "<Machine><Hardware><Memory RAMSize=\"1\"/><RemoteDisplay authType=\"guest\" port=\"4000\">"
        "<VideoChannel enabled=\"true\" quality=\"250\"/></RemoteDisplay></Hardware></Machine>");
    EXPECT_EQ(Video.qrdeSettings.authType, AuthType_Guest);
    // 250 is lowered to 100, the upper end; together with 5 becoming 10 above, this shows both
    // limits of the range. The map holds the numbers as strings.
    EXPECT_EQ(Video.qrdeSettings.mapProperties.at("VideoChannel/Quality"), "100");
    // The port attribute is read into the same property that holds port ranges in the newer form.
    EXPECT_EQ(Video.qrdeSettings.mapProperties.at("TCP/Ports"), "4000");
    // A VideoChannel element without a quality still creates the property. at() throws if the key
    // is missing, so the test then fails instead of comparing an empty value.
    EXPECT_EQ(load(V112, "<Machine><Hardware><Memory RAMSize=\"1\"/><RemoteDisplay><VideoChannel/></RemoteDisplay>"
                         "</Hardware></Machine>").qrdeSettings.mapProperties.at("VideoChannel/Quality"),
              "75");
}

// The flag is kept in the file's userData and not in Hardware. Loading any hardware therefore sets
// it for the whole file object, and storing any hardware writes it from there.
TEST(MachineHardware, RTCFlagIsOnePerFile)
{
    VersionedFile File(SettingsVersion_v1_12);
    load(File, "<Machine><Hardware><Memory RAMSize=\"1\"/><RTC localOrUTC=\"UTC\"/></Hardware></Machine>");
    EXPECT_TRUE(File.userData.fRTCUseUTC);
    settings::Hardware Hw;
    Hw.ulMemorySizeMB = 1;
    // Hw is new and was never loaded, so the UTC written here can only come from the file object.
    EXPECT_NE(store(File, Hw).find("<RTC localOrUTC=\"UTC\"/>"), std::string::npos);
    // Loaded into the object that still says UTC: an RTC element without its attribute has to
    // reset the flag to local time, not leave it as it was.
    load(File, "<Machine><Hardware><Memory RAMSize=\"1\"/><RTC/></Hardware></Machine>");
    EXPECT_FALSE(File.userData.fRTCUseUTC);
}

} // namespace
