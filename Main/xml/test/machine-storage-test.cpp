// The storage section of the machine settings file: a full record written, read back and
// written again; the version rules of the writer; the reading errors.
#include <settings/machine-config-file.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace machine_storage_test {

/** A machine file whose version the test chooses. */
class VersionedFile : public settings::MachineConfigFile
{
public:
    explicit VersionedFile(SettingsVersion enmVersion) { m.enmVersion = enmVersion; }
};

std::string serialise(const xml::Document &rDoc)
{
    xml::XmlMemWriter Writer;
    void *pv = nullptr;
    size_t cb = 0;
    Writer.write(rDoc, &pv, &cb);
    return std::string(static_cast<const char *>(pv), cb);
}

std::string store(const settings::MachineConfigFile &rFile, const settings::Storage &rStorage,
                  bool fSkipRemovable = false, std::list<xml::ElementNode *> *pllImages = nullptr)
{
    xml::Document Doc;
    rFile.storeStorageControllers(*Doc.createRootElement("Machine"), rStorage, fSkipRemovable, pllImages);
    return serialise(Doc);
}

settings::Storage load(const settings::MachineConfigFile &rFile, const std::string &rText)
{
    xml::Document Doc;
    xml::XmlMemParser().read(rText.data(), rText.size(), "test.quil", Doc);
    settings::Storage Storage;
    rFile.loadStorageControllers(*Doc.getRootElement()->findChildElement("StorageControllers"), Storage);
    return Storage;
}

settings::AttachedDevice device(DeviceType enmType, int32_t lPort, int32_t lDevice, const char *pszUuid = nullptr)
{
    settings::AttachedDevice Dev;
    Dev.deviceType = enmType;
    Dev.lPort = lPort;
    Dev.lDevice = lDevice;
    if (pszUuid)
        Dev.uuid = com::Guid(pszUuid);
    return Dev;
}

/** Every controller type and device kind, with non-default values where the format keeps them. */
settings::Storage fullStorage()
{
    settings::Storage Storage;
    settings::StorageController Ide;
    Ide.strName = "IDE Controller";
    Ide.controllerType = StorageControllerType_PIIX4;
    Ide.fUseHostIOCache = false;
    Ide.fBootable = false;
    settings::AttachedDevice Dvd = device(DeviceType_DVD, 1, 0, "33333333-0000-0000-0000-000000000001");
    Dvd.fPassThrough = true;
    Dvd.fTempEject = true;
    Ide.llAttachedDevices.push_back(Dvd);
    settings::AttachedDevice HostDvd = device(DeviceType_DVD, 1, 1);
    HostDvd.strHostDriveSrc = "/dev/sr0";
    Ide.llAttachedDevices.push_back(HostDvd);
    Ide.llAttachedDevices.push_back(device(DeviceType_DVD, 0, 1)); // empty drive
    Storage.llStorageControllers.push_back(Ide);

    settings::StorageController Sata;
    Sata.strName = "SATA Controller";
    Sata.storageBus = StorageBus_SATA;
    Sata.controllerType = StorageControllerType_IntelAhci;
    Sata.ulPortCount = 30;
    Sata.ulInstance = 1;
    Sata.lIDE0MasterEmulationPort = 0;
    Sata.lIDE0SlaveEmulationPort = 1;
    Sata.lIDE1MasterEmulationPort = 2;
    Sata.lIDE1SlaveEmulationPort = -3;
    settings::AttachedDevice Disk = device(DeviceType_HardDisk, 29, 0, "33333333-0000-0000-0000-000000000002");
    Disk.fNonRotational = true;
    Disk.strBwGroup = "slow";
    Sata.llAttachedDevices.push_back(Disk);
    Storage.llStorageControllers.push_back(Sata);

    const struct { const char *pszName; StorageBus enmBus; StorageControllerType enmType; } aOthers[] = {
        {"SCSI Controller", StorageBus_SCSI, StorageControllerType_LsiLogic},
        {"bus", StorageBus_SCSI, StorageControllerType_BusLogic},
        {"ich", StorageBus_IDE, StorageControllerType_ICH6},
        {"sas", StorageBus_SAS, StorageControllerType_LsiLogicSas},
        {"Floppy Controller", StorageBus_Floppy, StorageControllerType_I82078},
    };
    for (const auto &rOther : aOthers)
    {
        settings::StorageController Ctl;
        Ctl.strName = rOther.pszName;
        Ctl.storageBus = rOther.enmBus;
        Ctl.controllerType = rOther.enmType;
        Storage.llStorageControllers.push_back(Ctl);
    }
    Storage.llStorageControllers.back().llAttachedDevices.push_back(
        device(DeviceType_Floppy, 0, 0, "33333333-0000-0000-0000-000000000003"));
    return Storage;
}

TEST(MachineStorage, FullRecordRoundTripsAndRewritesByteForByte)
{
    VersionedFile File(SettingsVersion_v1_12);
    const settings::Storage Storage = fullStorage();
    std::list<xml::ElementNode *> llImages;
    const std::string strText = store(File, Storage, false, &llImages);
    EXPECT_EQ(llImages.size(), 3u);

    const settings::Storage Read = load(File, strText);
    EXPECT_TRUE(Read == Storage);
    EXPECT_EQ(store(File, Read), strText);

    // Attribute order and the forms of the values are the file format.
    EXPECT_NE(strText.find("<StorageController name=\"SATA Controller\" type=\"AHCI\" PortCount=\"30\" Instance=\"1\""
                           " useHostIOCache=\"true\" Bootable=\"true\" IDE0MasterEmulationPort=\"0\""
                           " IDE0SlaveEmulationPort=\"1\" IDE1MasterEmulationPort=\"2\" IDE1SlaveEmulationPort=\"-3\">"),
              std::string::npos) << strText;
    EXPECT_NE(strText.find("<AttachedDevice passthrough=\"true\" tempeject=\"true\" type=\"DVD\" port=\"1\" device=\"0\">"),
              std::string::npos) << strText;
    EXPECT_NE(strText.find("<AttachedDevice nonrotational=\"true\" type=\"HardDisk\" port=\"29\" device=\"0\""
                           " bandwidthGroup=\"slow\">"),
              std::string::npos) << strText;
    EXPECT_NE(strText.find("<HostDrive src=\"/dev/sr0\"/>"), std::string::npos) << strText;
}

TEST(MachineStorage, LeavingOutRemovableMediaKeepsDisksAndHostDrives)
{
    VersionedFile File(SettingsVersion_v1_12);
    settings::Storage Storage = fullStorage();
    settings::AttachedDevice &rDvd = Storage.llStorageControllers.front().llAttachedDevices.front();
    rDvd.strHostDriveSrc = "/dev/sr1"; // a medium and a host drive: the host drive stays
    std::list<xml::ElementNode *> llImages;
    const settings::Storage Read = load(File, store(File, Storage, true, &llImages));

    EXPECT_EQ(llImages.size(), 1u); // only the hard disk
    const settings::AttachedDevice &rReadDvd = Read.llStorageControllers.front().llAttachedDevices.front();
    EXPECT_TRUE(rReadDvd.uuid.isEmpty());
    EXPECT_EQ(rReadDvd.strHostDriveSrc, "/dev/sr1");
    EXPECT_TRUE(Read.llStorageControllers.back().llAttachedDevices.front().uuid.isEmpty());
    EXPECT_FALSE(std::next(Read.llStorageControllers.begin())->llAttachedDevices.front().uuid.isEmpty());
}

TEST(MachineStorage, OlderVersionsLeaveOutWhatTheyCannotHold)
{
    const settings::Storage Storage = fullStorage();

    // 1.7: short standard names, no instance, cache or bootable flag, no floppy controller and
    // no DVD devices (those go to the legacy drive elements).
    VersionedFile V17(SettingsVersion_v1_7);
    const std::string str17 = store(V17, Storage);
    EXPECT_NE(str17.find("<StorageController name=\"IDE\" type=\"PIIX4\" PortCount=\"2\"/>"), std::string::npos) << str17;
    EXPECT_NE(str17.find("name=\"SATA\" type=\"AHCI\" PortCount=\"30\" IDE0MasterEmulationPort"), std::string::npos);
    EXPECT_NE(str17.find("name=\"SCSI\""), std::string::npos);
    EXPECT_EQ(str17.find("I82078"), std::string::npos);
    EXPECT_EQ(str17.find("DVD"), std::string::npos);
    // Short names read back as the long ones.
    const settings::Storage Read17 = load(V17, str17);
    EXPECT_EQ(Read17.llStorageControllers.front().strName, "IDE Controller");
    EXPECT_EQ(Read17.llStorageControllers.size(), Storage.llStorageControllers.size() - 1);

    // 1.8 keeps the long names; 1.10 adds the cache flag but not yet "Bootable".
    VersionedFile V18(SettingsVersion_v1_8);
    EXPECT_NE(store(V18, Storage).find("name=\"IDE Controller\" type=\"PIIX4\" PortCount=\"2\"/>"), std::string::npos);
    VersionedFile V110(SettingsVersion_v1_10);
    const std::string str110 = store(V110, Storage);
    EXPECT_NE(str110.find("name=\"IDE Controller\" type=\"PIIX4\" PortCount=\"2\" useHostIOCache=\"false\">"),
              std::string::npos) << str110;
    EXPECT_EQ(str110.find("Bootable"), std::string::npos);
}

TEST(MachineStorage, ReaderSkipsDevicesItDoesNotDescribe)
{
    const std::string strText =
        "<Machine><StorageControllers>"
        "<StorageController name=\"c\" type=\"PIIX3\">"
        "<AttachedDevice type=\"DVD\" port=\"0\" device=\"0\"/>"
        "<AttachedDevice type=\"Tape\" port=\"0\" device=\"1\"/>"
        "<AttachedDevice port=\"1\" device=\"0\"/>"
        "<AttachedDevice type=\"Floppy\" port=\"1\" device=\"1\"/>"
        "</StorageController><Other/></StorageControllers></Machine>";
    VersionedFile V18(SettingsVersion_v1_8);
    const settings::Storage Read18 = load(V18, strText);
    ASSERT_EQ(Read18.llStorageControllers.size(), 1u);
    EXPECT_TRUE(Read18.llStorageControllers.front().llAttachedDevices.empty());

    VersionedFile V19(SettingsVersion_v1_9);
    const settings::Storage Read19 = load(V19, strText);
    EXPECT_EQ(Read19.llStorageControllers.front().llAttachedDevices.size(), 2u);
}

TEST(MachineStorage, ReadingErrors)
{
    const struct
    {
        SettingsVersion enmVersion;
        const char *pszBody;
        const char *pszMessage;
    } aCases[] = {
        {SettingsVersion_v1_12, "<StorageController type=\"PIIX3\"/>",
         "(line 3) -- Required StorageController/@name attribute is missing"},
        {SettingsVersion_v1_12, "<StorageController name=\"c\"/>",
         "(line 3) -- Required StorageController/@type attribute is missing"},
        {SettingsVersion_v1_12, "<StorageController name=\"c\" type=\"piix3\"/>",
         "(line 3) -- Invalid value 'piix3' for StorageController/@type attribute"},
        {SettingsVersion_v1_8, "<StorageController name=\"c\" type=\"I82078\"/>",
         "(line 3) -- Invalid value 'I82078' for StorageController/@type attribute"},
        {SettingsVersion_v1_12,
         "<StorageController name=\"c\" type=\"AHCI\">\n<AttachedDevice type=\"HardDisk\" port=\"0\" device=\"0\">\n"
         "<Image/></AttachedDevice></StorageController>",
         "(line 5) -- Required AttachedDevice/Image/@uuid attribute is missing"},
        {SettingsVersion_v1_12,
         "<StorageController name=\"c\" type=\"AHCI\"><AttachedDevice type=\"HardDisk\" port=\"0\" device=\"0\">"
         "<Image uuid=\"{00000000-0000-0000-0000-000000000000}\"/></AttachedDevice></StorageController>",
         " -- UUID \"{00000000-0000-0000-0000-000000000000}\" has invalid format"},
        {SettingsVersion_v1_12,
         "<StorageController name=\"c\" type=\"AHCI\"><AttachedDevice type=\"HardDisk\" port=\"0\" device=\"0\"/>"
         "</StorageController>",
         " -- Required AttachedDevice/Image element is missing"},
        {SettingsVersion_v1_12,
         "<StorageController name=\"c\" type=\"PIIX3\">\n<AttachedDevice type=\"DVD\" port=\"0\" device=\"0\">\n"
         "<HostDrive/></AttachedDevice></StorageController>",
         "(line 5) -- Required AttachedDevice/HostDrive/@src attribute is missing"},
        {SettingsVersion_v1_12,
         "<StorageController name=\"c\" type=\"PIIX3\">\n<AttachedDevice type=\"DVD\" device=\"0\"/></StorageController>",
         "(line 4) -- Required AttachedDevice/@port attribute is missing"},
        {SettingsVersion_v1_12,
         "<StorageController name=\"c\" type=\"PIIX3\">\n<AttachedDevice type=\"Floppy\" port=\"0\"/></StorageController>",
         "(line 4) -- Required AttachedDevice/@device attribute is missing"},
    };
    for (const auto &rCase : aCases)
    {
        VersionedFile File(rCase.enmVersion);
        const std::string strText = std::string("<Machine>\n<StorageControllers>\n") + rCase.pszBody
                                  + "</StorageControllers></Machine>";
        try
        {
            load(File, strText);
            ADD_FAILURE() << "no error for " << rCase.pszBody;
        }
        catch (const settings::ConfigFileError &rErr)
        {
            const std::string strWhat = rErr.what();
            EXPECT_NE(strWhat.find(rCase.pszMessage), std::string::npos) << strWhat;
            if (!std::strstr(rCase.pszMessage, "(line"))
            {
                EXPECT_EQ(strWhat.find("(line"), std::string::npos) << strWhat;
            }
        }
    }
}

TEST(MachineStorage, ReadStorageControllerPortsReadsOnlyWhatIsPresent)
{
    const std::string strText = "<SATAController PortCount=\"4\" IDE1SlaveEmulationPort=\"3\" useHostIOCache=\"false\"/>";
    xml::Document Doc;
    xml::XmlMemParser().read(strText.data(), strText.size(), "t", Doc);
    settings::StorageController Ctl;
    Ctl.lIDE0SlaveEmulationPort = 7;
    settings::MachineConfigFile::readStorageControllerPorts(*Doc.getRootElement(), Ctl);
    EXPECT_EQ(Ctl.ulPortCount, 4u);
    EXPECT_EQ(Ctl.lIDE1SlaveEmulationPort, 3);
    EXPECT_EQ(Ctl.lIDE0SlaveEmulationPort, 7);
    EXPECT_FALSE(Ctl.fUseHostIOCache);
}

} // namespace machine_storage_test
