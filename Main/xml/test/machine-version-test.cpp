// The version a machine file is written with: every feature that needs a newer format raises
// it (the older file is then kept aside under its old version), nothing lowers it; and the guest
// OS type ids of old files.
#include <settings/guest-os-ids.h>
#include <settings/machine-config-file.h>

#include "settings-test-util.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace machine_version_test {

using settings::MachineConfigFile;

std::string baseFile(const char *pszVersion)
{
    return std::string("<?xml version=\"1.0\"?>\n<Quillstone xmlns=\"http://www.quillstone.org/\" version=\"") + pszVersion
         + "\">\n<Machine uuid=\"{66666666-0000-0000-0000-000000000001}\" name=\"m\" OSType=\"Linux26\""
           " lastStateChange=\"2023-11-14T22:13:20Z\">\n"
           "<Hardware version=\"2\"><Memory RAMSize=\"128\"/></Hardware>\n"
           "<StorageControllers><StorageController name=\"IDE Controller\" type=\"PIIX4\" PortCount=\"2\"/>"
           "</StorageControllers>\n</Machine>\n</Quillstone>\n";
}

settings::AttachedDevice device(DeviceType enmType, int32_t lPort, int32_t lDevice)
{
    settings::AttachedDevice Dev;
    Dev.deviceType = enmType;
    Dev.lPort = lPort;
    Dev.lDevice = lDevice;
    if (enmType == DeviceType_HardDisk)
        Dev.uuid = com::Guid("77777777-0000-0000-0000-000000000001");
    return Dev;
}

settings::StorageController controller(StorageBus enmBus, StorageControllerType enmType, const char *pszName)
{
    settings::StorageController Ctl;
    Ctl.strName = pszName;
    Ctl.storageBus = enmBus;
    Ctl.controllerType = enmType;
    return Ctl;
}

settings::StorageController &addController(MachineConfigFile &rFile, StorageBus enmBus, StorageControllerType enmType,
                                           const char *pszName, DeviceType enmDevice = DeviceType_HardDisk)
{
    rFile.storageMachine.llStorageControllers.push_back(controller(enmBus, enmType, pszName));
    settings::StorageController &rCtl = rFile.storageMachine.llStorageControllers.back();
    if (enmDevice != DeviceType_Null)
        rCtl.llAttachedDevices.push_back(device(enmDevice, 0, 0));
    return rCtl;
}

settings::AttachedDevicesList &ideDevices(MachineConfigFile &rFile)
{
    return rFile.storageMachine.llStorageControllers.front().llAttachedDevices;
}

settings::NetworkAdapter &addAdapter(MachineConfigFile &rFile)
{
    rFile.hardwareMachine.llNetworkAdapters.emplace_back();
    settings::NetworkAdapter &rNic = rFile.hardwareMachine.llNetworkAdapters.back();
    rNic.fEnabled = true;
    rNic.mode = NetworkAttachmentType_NAT;
    return rNic;
}

TEST(MachineVersion, FeaturesRaiseTheVersionWritten)
{
    using Change = std::function<void(MachineConfigFile &)>;
    const struct
    {
        const char *pszWhat;
        const char *pszRead;
        Change fnChange;
        const char *pszWritten;
    } aCases[] = {
        {"nothing new", "1.7-linux", [](MachineConfigFile &) {}, "1.7"},
        {"no DVD drive", "1.7-linux", [](MachineConfigFile &rF) { ideDevices(rF).clear(); }, "1.9"},
        {"DVD drive elsewhere", "1.7-linux", [](MachineConfigFile &rF) { ideDevices(rF).front().lPort = 0; }, "1.9"},
        {"two DVD drives", "1.7-linux",
         [](MachineConfigFile &rF) { ideDevices(rF).push_back(device(DeviceType_DVD, 0, 0)); }, "1.9"},
        {"one floppy drive", "1.7-linux",
         [](MachineConfigFile &rF) {
             addController(rF, StorageBus_Floppy, StorageControllerType_I82078, "Floppy Controller", DeviceType_Floppy);
         },
         "1.7"},
        {"two floppy drives", "1.7-linux",
         [](MachineConfigFile &rF) {
             addController(rF, StorageBus_Floppy, StorageControllerType_I82078, "Floppy Controller", DeviceType_Floppy)
                 .llAttachedDevices.push_back(device(DeviceType_Floppy, 0, 1));
         },
         "1.9"},
        {"instance 1 with a disk", "1.7-linux",
         [](MachineConfigFile &rF) {
             addController(rF, StorageBus_SATA, StorageControllerType_IntelAhci, "SATA Controller").ulInstance = 1;
         },
         "1.9"},
        {"instance 1 without devices", "1.7-linux",
         [](MachineConfigFile &rF) {
             addController(rF, StorageBus_SATA, StorageControllerType_IntelAhci, "SATA Controller", DeviceType_Null)
                 .ulInstance = 1;
         },
         "1.7"},
        {"host I/O cache off", "1.7-linux",
         [](MachineConfigFile &rF) {
             addController(rF, StorageBus_SATA, StorageControllerType_IntelAhci, "SATA Controller").fUseHostIOCache = false;
         },
         "1.10"},
        {"two IDE controllers", "1.7-linux",
         [](MachineConfigFile &rF) { addController(rF, StorageBus_IDE, StorageControllerType_ICH6, "Second"); }, "1.11"},
        {"two LsiLogic controllers", "1.7-linux",
         [](MachineConfigFile &rF) {
             addController(rF, StorageBus_SCSI, StorageControllerType_LsiLogic, "A");
             addController(rF, StorageBus_SCSI, StorageControllerType_LsiLogic, "B");
         },
         "1.11"},
        {"LsiLogic and BusLogic", "1.7-linux",
         [](MachineConfigFile &rF) {
             addController(rF, StorageBus_SCSI, StorageControllerType_LsiLogic, "A");
             addController(rF, StorageBus_SCSI, StorageControllerType_BusLogic, "B");
         },
         "1.7"},
        {"disk bandwidth group", "1.7-linux", [](MachineConfigFile &rF) { ideDevices(rF).front().strBwGroup = "g"; }, "1.11"},
        {"HDA audio", "1.10-linux",
         [](MachineConfigFile &rF) { rF.hardwareMachine.audioAdapter.controllerType = AudioControllerType_HDA; }, "1.11"},
        {"execution cap", "1.7-linux", [](MachineConfigFile &rF) { rF.hardwareMachine.ulCpuExecutionCap = 50; }, "1.11"},
        {"fault tolerance state", "1.7-linux",
         [](MachineConfigFile &rF) { rF.userData.enmFaultToleranceState = FaultToleranceState_Master; }, "1.11"},
        {"fault tolerance interval", "1.7-linux", [](MachineConfigFile &rF) { rF.userData.uFaultToleranceInterval = 9; },
         "1.11"},
        {"fault tolerance password alone", "1.7-linux",
         [](MachineConfigFile &rF) { rF.userData.strFaultTolerancePassword = "pw"; }, "1.11"},
        {"machine media registry", "1.7-linux",
         [](MachineConfigFile &rF) {
             settings::Medium Dvd;
             Dvd.uuid = com::Guid("77777777-0000-0000-0000-000000000009");
             Dvd.location = "a.iso";
             rF.mediaRegistry.dvdImages.push_back(Dvd);
         },
         "1.11"},
        {"remote display extension pack", "1.7-linux",
         [](MachineConfigFile &rF) { rF.hardwareMachine.qrdeSettings.strQRDEExtPack = "Pack"; }, "1.11"},
        {"remote display auth library", "1.7-linux",
         [](MachineConfigFile &rF) { rF.hardwareMachine.qrdeSettings.strAuthLibrary = "lib"; }, "1.11"},
        {"the maker's new system", "1.7-linux",
         [](MachineConfigFile &rF) { rF.userData.strOsType = guestos::g_pcszMakerIdNeedingV1_11; }, "1.11"},
        {"another maker system", "1.7-linux", [](MachineConfigFile &rF) { rF.userData.strOsType = guestos::g_pcszMakerOS; },
         "1.7"},
        {"bandwidth group", "1.7-linux",
         [](MachineConfigFile &rF) { rF.hardwareMachine.ioSettings.llBandwidthGroups.push_back({"g", 10, BandwidthGroupType_Disk}); },
         "1.11"},
        {"ICH9 chipset", "1.7-linux", [](MachineConfigFile &rF) { rF.hardwareMachine.chipsetType = ChipsetType_ICH9; }, "1.11"},
        {"TCP properties only", "1.7-linux",
         [](MachineConfigFile &rF) {
             rF.hardwareMachine.qrdeSettings.mapProperties["TCP/Ports"] = "3390";
             rF.hardwareMachine.qrdeSettings.mapProperties["TCP/Address"] = "1.2.3.4";
         },
         "1.7"},
        {"video channel property", "1.7-linux",
         [](MachineConfigFile &rF) { rF.hardwareMachine.qrdeSettings.mapProperties["VideoChannel/Enabled"] = "true"; },
         "1.10"},
        {"other remote display property", "1.7-linux",
         [](MachineConfigFile &rF) { rF.hardwareMachine.qrdeSettings.mapProperties["Security/Method"] = "x"; }, "1.11"},
        {"I/O cache off", "1.7-linux", [](MachineConfigFile &rF) { rF.hardwareMachine.ioSettings.fIOCacheEnabled = false; },
         "1.10"},
        {"I/O cache size", "1.7-linux", [](MachineConfigFile &rF) { rF.hardwareMachine.ioSettings.ulIOCacheSize = 6; }, "1.10"},
        {"page fusion", "1.7-linux", [](MachineConfigFile &rF) { rF.hardwareMachine.fPageFusionEnabled = true; }, "1.10"},
        {"RTC in UTC", "1.7-linux", [](MachineConfigFile &rF) { rF.userData.fRTCUseUTC = true; }, "1.10"},
        {"CPU hot-plug", "1.7-linux", [](MachineConfigFile &rF) { rF.hardwareMachine.fCpuHotPlug = true; }, "1.10"},
        {"USB tablet", "1.7-linux",
         [](MachineConfigFile &rF) { rF.hardwareMachine.pointingHidType = PointingHidType_USBTablet; }, "1.10"},
        {"USB keyboard", "1.7-linux",
         [](MachineConfigFile &rF) { rF.hardwareMachine.keyboardHidType = KeyboardHidType_USBKeyboard; }, "1.10"},
        {"HPET", "1.7-linux", [](MachineConfigFile &rF) { rF.hardwareMachine.fHPETEnabled = true; }, "1.10"},
        {"NAT rule", "1.7-linux", [](MachineConfigFile &rF) { addAdapter(rF).nat.llRules.push_back({}); }, "1.10"},
        {"NAT DNS proxy", "1.7-linux", [](MachineConfigFile &rF) { addAdapter(rF).nat.fDNSProxy = true; }, "1.10"},
        {"NAT bind address", "1.7-linux", [](MachineConfigFile &rF) { addAdapter(rF).nat.strBindIP = "10.0.0.1"; }, "1.7"},
        {"NAT rule of a disabled adapter", "1.7-linux",
         [](MachineConfigFile &rF) {
             settings::NetworkAdapter &rNic = addAdapter(rF);
             rNic.fEnabled = false;
             rNic.nat.llRules.push_back({});
         },
         "1.7"},
        {"boot priority", "1.7-linux", [](MachineConfigFile &rF) { addAdapter(rF).ulBootPriority = 1; }, "1.10"},
        {"adapter bandwidth group", "1.7-linux", [](MachineConfigFile &rF) { addAdapter(rF).strBandwidthGroup = "g"; },
         "1.12"},
        {"adapter bandwidth group at 1.11", "1.11-linux",
         [](MachineConfigFile &rF) { addAdapter(rF).strBandwidthGroup = "g"; }, "1.11"},
        {"promiscuous mode", "1.7-linux",
         [](MachineConfigFile &rF) { addAdapter(rF).enmPromiscModePolicy = NetworkAdapterPromiscModePolicy_AllowAll; },
         "1.12"},
        {"generic driver", "1.7-linux",
         [](MachineConfigFile &rF) { addAdapter(rF).mode = NetworkAttachmentType_Generic; }, "1.12"},
        {"generic property of a disabled adapter", "1.7-linux",
         [](MachineConfigFile &rF) {
             settings::NetworkAdapter &rNic = addAdapter(rF);
             rNic.fEnabled = false;
             rNic.genericProperties["network"] = "n";
         },
         "1.12"},
        {"host PCI device", "1.7-linux",
         [](MachineConfigFile &rF) { rF.hardwareMachine.pciAttachments.push_back({"dev", 0x100, 0x200}); }, "1.12"},
        {"EFI", "1.7-linux", [](MachineConfigFile &rF) { rF.hardwareMachine.firmwareType = FirmwareType_EFI; }, "1.9"},
        {"exclusive virtualisation", "1.7-linux",
         [](MachineConfigFile &rF) { rF.hardwareMachine.fHardwareVirtExclusive = true; }, "1.9"},
        {"teleporter password", "1.7-linux", [](MachineConfigFile &rF) { rF.userData.strTeleporterPassword = "pw"; }, "1.9"},
        {"hardware UUID", "1.7-linux",
         [](MachineConfigFile &rF) { rF.hardwareMachine.uuid = com::Guid("88888888-0000-0000-0000-000000000001"); }, "1.9"},
        {"2D video", "1.7-linux", [](MachineConfigFile &rF) { rF.hardwareMachine.fAccelerate2DVideo = true; }, "1.8"},
        {"nothing new at 1.11", "1.11-linux", [](MachineConfigFile &) {}, "1.11"},
        {"snapshot features are not examined", "1.7-linux",
         [](MachineConfigFile &rF) {
             settings::Snapshot Snap;
             Snap.uuid = com::Guid("55555555-0000-0000-0000-000000000001");
             Snap.strName = "s";
             Snap.hardware.ulMemorySizeMB = 64;
             Snap.hardware.pciAttachments.push_back({"dev", 1, 2});
             Snap.storage = rF.storageMachine;
             rF.llFirstSnapshot.push_back(Snap);
         },
         "1.7"},
    };

    for (const auto &rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszWhat);
        ScratchDir Dir;
        const std::string strOriginal = baseFile(rCase.pszRead);
        writeWhole(Dir.path("m.quil"), strOriginal);
        const com::Utf8Str strPath = Dir.utf8("m.quil");
        MachineConfigFile File(&strPath);
        // Files of this format keep exactly one DVD drive, on the IDE controller at port 1, device 0.
        ideDevices(File).push_back(device(DeviceType_DVD, 1, 0));
        rCase.fnChange(File);
        File.write(strPath);

        const std::string strText = readWhole(Dir.path("m.quil"));
        const std::string strVersion = std::string("version=\"") + rCase.pszWritten + "-windows\"";
        EXPECT_NE(strText.find(strVersion), std::string::npos) << strText;
        const std::string strCopy = Dir.path((std::string("m-") + rCase.pszRead + ".quil").c_str());
        const bool fRaised = std::string(rCase.pszRead).rfind(std::string(rCase.pszWritten) + "-", 0) != 0;
        EXPECT_EQ(exists(strCopy), fRaised);
        if (fRaised)
        {
            EXPECT_EQ(readWhole(strCopy), strOriginal);
        }
    }
}

TEST(MachineVersion, LowerFeaturesNeverLowerTheVersion)
{
    // A file read as 1.11 stays 1.11 once the feature that needed it is gone.
    ScratchDir Dir;
    writeWhole(Dir.path("m.quil"), baseFile("1.11-linux"));
    const com::Utf8Str strPath = Dir.utf8("m.quil");
    MachineConfigFile File(&strPath);
    File.hardwareMachine.audioAdapter.controllerType = AudioControllerType_AC97;
    File.write(strPath);
    File.write(strPath);
    EXPECT_NE(readWhole(Dir.path("m.quil")).find("version=\"1.11-windows\""), std::string::npos);
    EXPECT_FALSE(exists(Dir.path("m-1.11-linux.quil")));

    // A new record is written as the newest version.
    MachineConfigFile New;
    New.uuid = com::Guid("66666666-0000-0000-0000-000000000002");
    New.userData.strName = "n";
    New.hardwareMachine.ulMemorySizeMB = 64;
    New.write(Dir.utf8("new.quil"));
    EXPECT_NE(readWhole(Dir.path("new.quil")).find("version=\"1.12-windows\""), std::string::npos);
}

TEST(MachineVersion, OldGuestOsIdsBelowVersion15)
{
    const struct
    {
        const char *pszVersion;
        const char *pszStored;
        const char *pszRead;
    } aCases[] = {
        {"1.4-linux", "winxp", "WindowsXP"},
        {"1.3-linux", "unknown", "Other"},
        {"1.4-linux", "fedoracore", "Fedora"},
        {"1.4-linux", "makeros", "MakerOS"},
        {"1.4-linux", "l4", "L4"},
        {"1.4-linux", "WinXP", "WinXP"}, // compared case-sensitively
        {"1.4-linux", "Ubuntu", "Ubuntu"},
        {"1.5-linux", "winxp", "winxp"},
    };
    for (const auto &rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszStored);
        ScratchDir Dir;
        std::string strText = baseFile(rCase.pszVersion);
        strText.replace(strText.find("Linux26"), 7, rCase.pszStored);
        // Files before 1.7 have no "StorageControllers"; the element is ignored there.
        writeWhole(Dir.path("m.quil"), strText);
        const com::Utf8Str strPath = Dir.utf8("m.quil");
        MachineConfigFile File(&strPath);
        EXPECT_STREQ(File.userData.strOsType.c_str(), rCase.pszRead);
    }

    // Every old id maps to an id of the current form, and each old id occurs once.
    std::set<std::string> Seen;
    for (const guestos::LegacyOsId &rId : guestos::g_aLegacyOsIds)
    {
        com::Utf8Str strId(rId.pcszOld);
        MachineConfigFile::convertLegacyOsType(strId);
        EXPECT_STREQ(strId.c_str(), rId.pcszNew);
        EXPECT_TRUE(Seen.insert(rId.pcszOld).second) << rId.pcszOld;
    }
}

} // namespace machine_version_test
