// The "Hardware" element of the machine settings file: a full record written, read back and
// written again; what each version leaves out; the reading rules and errors.
#include <settings/machine-config-file.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class VersionedFile : public settings::MachineConfigFile
{
public:
    explicit VersionedFile(SettingsVersion enmVersion) { m.enmVersion = enmVersion; }
};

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

settings::Hardware load(const settings::MachineConfigFile &rFile, const std::string &rText)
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
    Hw.fCpuHotPlug = true;
    Hw.llCpus = {{0}, {2}, {2}};
    Hw.fHPETEnabled = true;
    Hw.ulCpuExecutionCap = 50;
    Hw.llCpuIdLeafs = {{0x80000001, 1, 2, 3, 0xFFFFFFFF}, {0, 0, 0, 0, 0}};
    Hw.ulMemorySizeMB = 2048;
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
    Hw.biosSettings.llTimeOffset = -3600000;
    settings::NetworkAdapter Adapter;
    Adapter.ulSlot = 1;
    Adapter.mode = NetworkAttachmentType_HostOnly;
    Adapter.strHostOnlyName = "qnet0";
    Hw.llNetworkAdapters.push_back(Adapter);
    Hw.fPageFusionEnabled = true;
    return Hw;
}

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
        "<Logo fadeIn=\"false\" fadeOut=\"false\" displayTime=\"3000\" imagePath=\"/img/logo.bmp\"/>",
        "<BootMenu mode=\"Disabled\"/>", "<TimeOffset value=\"-3600000\"/>", "<PXEDebug enabled=\"true\"/>", "<Network>",
    };
    size_t off = 0;
    for (const char *psz : apszInOrder)
    {
        const size_t offFound = strText.find(psz, off);
        ASSERT_NE(offFound, std::string::npos) << psz << " after offset " << off << " in\n" << strText;
        off = offFound;
    }
    EXPECT_NE(strText.find("<CPU count=\"4\" executionCap=\"50\" hotplug=\"true\">"), std::string::npos);
}

TEST(MachineHardware, OlderVersionsLeaveOutWhatTheyCannotHold)
{
    const settings::Hardware Hw = fullHardware();
    const struct
    {
        SettingsVersion enmVersion;
        const char *apszAbsent[6];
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
    const settings::Hardware Old = load(V16,
        "<Machine><Hardware><CPU><CPUCount count=\"3\"/><CpuTree><Cpu id=\"1\"/></CpuTree></CPU>"
        "<Memory RAMSize=\"512\"/><Firmware type=\"2\"/>"
        "<Display MonitorCount=\"2\" Accelerate3D=\"true\"/><BIOS><BootMenu mode=\"menuonly\"/></BIOS>"
        "<Boot><Order position=\"1\" device=\"HardDisk\"/><Order position=\"3\" device=\"DVD\"/></Boot>"
        "</Hardware></Machine>");
    EXPECT_EQ(Old.strVersion, "1");
    EXPECT_FALSE(Old.fPAE);
    EXPECT_EQ(Old.cCPUs, 3u);
    EXPECT_TRUE(Old.llCpus.empty());
    EXPECT_EQ(Old.firmwareType, FirmwareType_EFI);
    EXPECT_EQ(Old.cMonitors, 2u);
    EXPECT_TRUE(Old.fAccelerate3D);
    EXPECT_EQ(Old.biosSettings.biosBootMenuMode, BIOSBootMenuMode_MenuOnly);
    EXPECT_EQ(Old.mapBootOrder, (settings::BootOrderMap{{0, DeviceType_HardDisk}, {2, DeviceType_DVD}}));

    // From 1.7 a missing version is "2"; from 1.9 a missing "PAE" keeps the default; a file
    // without "Boot" keeps the default order and an empty "Boot" empties it.
    VersionedFile V19(SettingsVersion_v1_9);
    const settings::Hardware New = load(V19, "<Machine><Hardware><Memory RAMSize=\"1\"/></Hardware></Machine>");
    EXPECT_EQ(New.strVersion, "2");
    EXPECT_TRUE(New.fPAE);
    EXPECT_EQ(New.mapBootOrder, settings::Hardware().mapBootOrder);
    EXPECT_TRUE(load(V19, "<Machine><Hardware><Memory RAMSize=\"1\"/><Boot/></Hardware></Machine>").mapBootOrder.empty());

    // BIOS firmware writes no "Firmware" element.
    settings::Hardware Hw;
    Hw.ulMemorySizeMB = 64;
    EXPECT_EQ(store(V19, Hw).find("Firmware"), std::string::npos);
}

TEST(MachineHardware, ReadingErrors)
{
    const struct
    {
        const char *pszChildren;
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
    };
    VersionedFile File(SettingsVersion_v1_12);
    for (const auto &rCase : aCases)
    {
        // The memory size comes last so that the other errors are reached first.
        std::string strText = std::string("<Machine>\n<Hardware>") + rCase.pszChildren;
        if (*rCase.pszChildren)
            strText += "<Memory RAMSize=\"1\"/>";
        strText += "</Hardware></Machine>";
        try
        {
            load(File, strText);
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
        EXPECT_EQ(std::strstr(rErr.what(), "(line"), nullptr) << rErr.what();
    }
}

} // namespace
