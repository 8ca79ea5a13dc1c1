// The builder's platform devices, firmware and storage controllers: whole golden trees of three
// machines, the subtrees of the other cases, and the builds that fail.
#include "config-fixture.h"

#include <rt/err.h>

#include <functional>

namespace devtest {

class DevicesTest : public ConfigTest
{
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        m_pRoot->m_strFirmwareFile = "/usr/share/quil/QuilEFI.fd";
    }
};

TEST_F(DevicesTest, WholeGoldenTrees)
{
    struct Case
    {
        const char *pszGolden;
        std::function<void(MachineSettingsRecord &)> fnSet;
    } const aCases[] = {
        // PIIX3 without I/O APIC, HPET, SMC, LPC or bridges; BIOS with the default boot order;
        // custom video modes 1 and 3 (count 1); no logo; the clock 1 s behind; a PIIX4 IDE
        // controller with a disk and an empty DVD on the secondary master, and AHCI beside it.
        {"piix3-bios.txt",
         [](MachineSettingsRecord &r) {
             r.fIOAPIC = FALSE;
             r.cMsTimeOffset = -1000;
             r.extraData = {{"CustomVideoMode1", "800x600x32"}, {"CustomVideoMode3", "1024x768x32"}};
             StorageControllerRecord ide = configController("IDE", StorageControllerType_PIIX4, StorageBus_IDE);
             ide.attachments = {configAttachment(0, 0, DeviceType_HardDisk, configImage("/vm/Alpha.qdi")),
                                configAttachment(1, 0, DeviceType_DVD, nullptr)};
             StorageControllerRecord sata = configController("SATA", StorageControllerType_IntelAhci, StorageBus_SATA);
             sata.cPorts = 4;
             sata.fUseHostIOCache = FALSE;
             sata.attachments = {configAttachment(3, 0, DeviceType_HardDisk, configImage("/vm/Data.qdi"))};
             sata.attachments[0].fNonRotational = TRUE;
             r.storageControllers = {ide, sata};
             // A PCnet card on NAT with one rule and a mixed-case MAC address; a serial port on a
             // host device, a parallel port; SB16 audio on a driver without a key; OHCI with a
             // tablet and a USB keyboard.
             NetworkAdapterRecord &rNic = r.adapters[0];
             rNic.fEnabled = TRUE;
             rNic.strMac = "0a1B2c3D4e5F";
             rNic.redirects = {"ssh,1,,2222,,22"};
             r.serialPorts[0] = PortRecord{TRUE, 0x3f8, 4, PortMode_HostDevice, FALSE, "/dev/ttyS0"};
             r.parallelPorts[0] = PortRecord{TRUE, 0x378, 7, PortMode_Disconnected, FALSE, "/dev/parport0"};
             r.fAudioEnabled = TRUE;
             r.enmAudioController = AudioControllerType_SB16;
             r.enmAudioDriver = AudioDriverType_WinMM;
             r.fOhci = TRUE;
             r.enmPointing = PointingHidType_USBTablet;
             r.enmKeyboard = KeyboardHidType_USBKeyboard;
         }},
        // ICH9 with EFI for a 64-bit guest: the MCFG area, two bridges, HPET and LPC although
        // the machine's HPET is off; two AHCI controllers, only the first with the emulation
        // keys, an unset one written sign-extended.
        {"ich9-efi.txt",
         [](MachineSettingsRecord &r) {
             r.enmChipset = ChipsetType_ICH9;
             r.enmFirmware = FirmwareType_EFI;
             r.strOsTypeId = "Windows7_64";
             r.strLogoImagePath = "/vm/logo.bmp";
             r.enmBootMenu = BIOSBootMenuMode_MenuOnly;
             r.fRTCUseUTC = TRUE;
             StorageControllerRecord sata1 = configController("SATA1", StorageControllerType_IntelAhci, StorageBus_SATA);
             sata1.cPorts = 2;
             sata1.aEmulationPorts = {0, 1, -1, 3};
             StorageControllerRecord sata2 =
                 configController("SATA2", StorageControllerType_IntelAhci, StorageBus_SATA, 1);
             sata2.cPorts = 1;
             r.storageControllers = {sata1, sata2};
             // An I82545EM in slot 0 swaps with slot 5's card (17 and 3); an internal network,
             // a card without a network; no boot table with EFI. Four CPUs with hot-plug and
             // CPU 2 detached; HDA audio on the null driver.
             r.adapters[0].fEnabled = TRUE;
             r.adapters[0].enmType = NetworkAdapterType_I82545EM;
             r.adapters[0].enmAttachment = NetworkAttachmentType_Internal;
             r.adapters[0].strInternal = "intnet";
             r.adapters[0].uBootPriority = 1;
             r.adapters[5].fEnabled = TRUE;
             r.adapters[5].enmType = NetworkAdapterType_Virtio;
             r.adapters[5].enmAttachment = NetworkAttachmentType_Null;
             r.adapters[5].fCableConnected = FALSE;
             r.adapters[5].uLineSpeed = 1000000;
             r.cCpus = 4;
             r.fCpuHotPlug = TRUE;
             r.detachedCpus = {2};
             r.fAudioEnabled = TRUE;
             r.enmAudioController = AudioControllerType_HDA;
         }},
        // An OS X guest on PIIX3 with EFI: HPET (not ICH9), SMC, LPC and the two DMI keys.
        {"osx-guest.txt",
         [](MachineSettingsRecord &r) {
             r.strOsTypeId = "MacOS";
             r.enmFirmware = FirmwareType_EFI;
             r.extraData = {{"QuilInternal2/EfiGopMode", "2"}, {"QuilInternal2/EfiBootArgs", "-v"}};
             // ACPI learns where the first boot card and the HDA controller sit.
             r.adapters[2].fEnabled = TRUE;
             r.adapters[2].enmType = NetworkAdapterType_I82540EM;
             r.adapters[2].strNatNetwork = "192.168.7.0/24";
             r.fAudioEnabled = TRUE;
             r.enmAudioController = AudioControllerType_HDA;
             r.enmAudioDriver = AudioDriverType_DirectSound;
             r.serialPorts[1] = PortRecord{TRUE, 0x2f8, 3, PortMode_Disconnected, FALSE, ""};
         }},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszGolden);
        m_record.settings = MachineSettingsRecord();
        c.fnSet(m_record.settings);
        Built const built = build();
        ASSERT_EQ(VINF_SUCCESS, built.vrc) << built.strError;
        // The first section's nodes are its own test's.
        EXPECT_EQ(golden(c.pszGolden), sections(built.strDump, {"/Devices", "/TM", "/USB"}));
    }
}

TEST_F(DevicesTest, FirmwareSubtrees)
{
    struct Case
    {
        const char *pszName;
        std::function<void(MachineSettingsRecord &)> fnSet;
        std::vector<const char *> lines; ///< each found in the firmware's Config node
    } const aCases[] = {
        {"EFI, 32-bit guest",
         [](MachineSettingsRecord &r) { r.enmFirmware = FirmwareType_EFI; },
         {"  64BitEntry <integer> = 0 (0)", "  GopMode <integer> = 0xffffffff (4294967295)",
          "  UgaHorizontalResolution <integer> = 0 (0)"}},
        {"EFI, 64-bit guest without hardware virtualization",
         [](MachineSettingsRecord &r) {
             r.enmFirmware = FirmwareType_EFI;
             r.strOsTypeId = "Windows7_64";
             r.hwVirt[HWVirtExPropertyType_Enabled] = FALSE;
         },
         {"  64BitEntry <integer> = 0 (0)"}},
        {"EFIDUAL, 64-bit guest",
         [](MachineSettingsRecord &r) {
             r.enmFirmware = FirmwareType_EFIDUAL;
             r.strOsTypeId = "Windows7_64";
         },
         {"  64BitEntry <integer> = 0 (0)"}},
        {"EFI64 with resolutions",
         [](MachineSettingsRecord &r) {
             r.enmFirmware = FirmwareType_EFI64;
             r.extraData = {{"QuilInternal2/EfiUgaHorizontalResolution", "1280"},
                            {"QuilInternal2/EfiUgaVerticalResolution", "1024"}};
         },
         {"  64BitEntry <integer> = 0x1 (1)", "  UgaHorizontalResolution <integer> = 0x500 (1280)",
          "  UgaVerticalResolution <integer> = 0x400 (1024)"}},
        {"BIOS boot order with the network",
         [](MachineSettingsRecord &r) {
             r.aBootOrder = {DeviceType_Network, DeviceType_HardDisk, DeviceType_Null, DeviceType_Null};
         },
         {"  BootDevice0 <string> = \"LAN\"", "  BootDevice1 <string> = \"IDE\"", "  BootDevice3 <string> = \"NONE\""}},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        m_record.settings = MachineSettingsRecord();
        c.fnSet(m_record.settings);
        Built const built = build();
        ASSERT_EQ(VINF_SUCCESS, built.vrc) << built.strError;
        std::string const strFirmware = sections(built.strDump, {"/Devices/efi/0/Config", "/Devices/pcbios/0/Config"});
        for (const char *pszLine : c.lines)
            EXPECT_NE(std::string::npos, strFirmware.find(std::string(pszLine) + "\n")) << pszLine << "\n" << strFirmware;
    }
}

TEST_F(DevicesTest, StorageLightSlots)
{
    // Where each controller's status driver points into the console's 60 storage lights, and
    // the LUNs it covers.
    m_record.settings.storageControllers = {
        configController("Floppy", StorageControllerType_I82078, StorageBus_Floppy),
        configController("IDE", StorageControllerType_ICH6, StorageBus_IDE),
        configController("SATA", StorageControllerType_IntelAhci, StorageBus_SATA),
        configController("Lsi", StorageControllerType_LsiLogic, StorageBus_SCSI),
        configController("Bus", StorageControllerType_BusLogic, StorageBus_SCSI),
        configController("SAS", StorageControllerType_LsiLogicSas, StorageBus_SAS),
    };
    m_record.settings.storageControllers[2].cPorts = 30;
    Built const built = build();
    ASSERT_EQ(VINF_SUCCESS, built.vrc) << built.strError;
    uintptr_t const uLeds = ConsoleTestAccess::storageLeds(consoleObj());
    struct Case
    {
        const char *pszNode;
        uint64_t iSlot;
        uint64_t iLast;
    } const aCases[] = {
        {"/Devices/i82078/0/LUN#999/Config", 0, 1},       {"/Devices/piix3ide/0/LUN#999/Config", 2, 3},
        {"/Devices/ahci/0/LUN#999/Config", 6, 29},        {"/Devices/lsilogicscsi/0/LUN#999/Config", 36, 15},
        {"/Devices/buslogic/0/LUN#999/Config", 36, 15},   {"/Devices/lsilogicsas/0/LUN#999/Config", 52, 7},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszNode);
        EXPECT_EQ(uLeds + c.iSlot * sizeof(void *), dumpedInteger(built.strRaw, c.pszNode, "papLeds"));
        EXPECT_EQ(c.iLast, dumpedInteger(built.strRaw, c.pszNode, "Last"));
    }
    // The floppy controller's keys; the IDE type of an ICH6 controller.
    EXPECT_EQ("[/Devices/i82078/0/Config]\n"
              "  IRQ <integer> = 0x6 (6)\n"
              "  DMA <integer> = 0x2 (2)\n"
              "  MemMapped <integer> = 0 (0)\n"
              "  IOBase <integer> = 0x3f0 (1008)\n",
              sections(built.strDump, {"/Devices/i82078/0/Config"}));
    EXPECT_EQ("[/Devices/piix3ide/0/Config]\n  Type <string> = \"ICH6\"\n",
              sections(built.strDump, {"/Devices/piix3ide/0/Config"}));
}

TEST_F(DevicesTest, SecondAhciControllerWithABios)
{
    // Only the first AHCI controller writes the emulation keys, to its Config and the BIOS's
    // (ICH9: PIIX3 has a slot for one AHCI controller only).
    m_record.settings.enmChipset = ChipsetType_ICH9;
    m_record.settings.storageControllers = {
        configController("SATA1", StorageControllerType_IntelAhci, StorageBus_SATA),
        configController("SATA2", StorageControllerType_IntelAhci, StorageBus_SATA, 1),
    };
    m_record.settings.storageControllers[0].aEmulationPorts = {3, 2, 1, 0};
    m_record.settings.storageControllers[1].aEmulationPorts = {7, 7, 7, 7};
    Built const built = build();
    ASSERT_EQ(VINF_SUCCESS, built.vrc) << built.strError;
    EXPECT_EQ("[/Devices/ahci/1/Config]\n"
              "  PortCount <integer> = 0x2 (2)\n"
              "  Bootable <integer> = 0x1 (1)\n",
              sections(built.strDump, {"/Devices/ahci/1/Config"}));
    std::string const strBios = sections(built.strDump, {"/Devices/pcbios/0/Config"});
    EXPECT_NE(std::string::npos, strBios.find("  SataHardDiskDevice <string> = \"ahci\"\n"
                                              "  SataPrimaryMasterLUN <integer> = 0x3 (3)\n"
                                              "  SataPrimarySlaveLUN <integer> = 0x2 (2)\n"
                                              "  SataSecondaryMasterLUN <integer> = 0x1 (1)\n"
                                              "  SataSecondarySlaveLUN <integer> = 0 (0)\n"))
        << strBios;
    EXPECT_EQ(1u, [&] {
        size_t c = 0;
        for (size_t off = strBios.find("SataHardDiskDevice"); off != std::string::npos;
             off = strBios.find("SataHardDiskDevice", off + 1))
            c++;
        return c;
    }());
}

TEST_F(DevicesTest, UnitSubtrees)
{
    // One controller with one unit each; the unit's LUN node as written.
    auto pFloppy = configImage("/vm/boot.img");
    pFloppy->strFormat = "RAW";
    auto pReadOnly = configImage("/vm/ro.img");
    pReadOnly->strFormat = "RAW";
    pReadOnly->enmType = MediumType_Readonly;
    auto pHostDvd = configImage("/dev/sr0");
    pHostDvd->fHostDrive = TRUE;
    auto pHostFloppy = configImage("/dev/fd0");
    pHostFloppy->fHostDrive = TRUE;
    auto pIscsiBase = configImage("/vm/base.qdi");
    pIscsiBase->properties = {{"HostIPStack", "0"}, {"TargetName", "t1"}, {"Empty", ""}};
    auto pIscsiChild = configImage("/vm/child.qdi", pIscsiBase);

    struct Case
    {
        const char *pszGolden;
        StorageControllerRecord ctrl;
        AttachmentRecord att;
        const char *pszLun;
    } aCases[] = {
        {"unit-ide-secondary-master.txt", configController("IDE", StorageControllerType_PIIX3, StorageBus_IDE),
         configAttachment(1, 0, DeviceType_HardDisk, configImage("/vm/Alpha.qdi")), "/Devices/piix3ide/0"},
        {"unit-sata-port3.txt", configController("SATA", StorageControllerType_IntelAhci, StorageBus_SATA),
         configAttachment(3, 0, DeviceType_DVD, configImage("/vm/cd.iso")), "/Devices/ahci/0/LUN#3"},
        {"unit-scsi.txt", configController("SCSI", StorageControllerType_LsiLogic, StorageBus_SCSI),
         configAttachment(0, 0, DeviceType_HardDisk, configImage("/vm/Alpha.qdi")), "/Devices/lsilogicscsi/0/LUN#0"},
        {"unit-floppy.txt", configController("FDC", StorageControllerType_I82078, StorageBus_Floppy),
         configAttachment(0, 1, DeviceType_Floppy, pFloppy), "/Devices/i82078/0/LUN#1"},
        {"unit-floppy-readonly.txt", configController("FDC", StorageControllerType_I82078, StorageBus_Floppy),
         configAttachment(0, 0, DeviceType_Floppy, pReadOnly), "/Devices/i82078/0/LUN#0"},
        {"unit-host-dvd.txt", configController("IDE", StorageControllerType_PIIX3, StorageBus_IDE),
         configAttachment(0, 1, DeviceType_DVD, pHostDvd), "/Devices/piix3ide/0/LUN#1"},
        {"unit-host-floppy.txt", configController("FDC", StorageControllerType_I82078, StorageBus_Floppy),
         configAttachment(0, 0, DeviceType_Floppy, pHostFloppy), "/Devices/i82078/0/LUN#0"},
        {"unit-host-ip-stack.txt", configController("SAS", StorageControllerType_LsiLogicSas, StorageBus_SAS),
         configAttachment(2, 0, DeviceType_HardDisk, pIscsiChild), "/Devices/lsilogicsas/0/LUN#2"},
    };
    aCases[1].ctrl.cPorts = 4;
    aCases[1].att.fPassthrough = TRUE; // written only for host drives
    aCases[2].ctrl.fUseHostIOCache = FALSE;
    aCases[2].att.strBwGroup = "Disks";
    aCases[5].att.fPassthrough = TRUE;
    m_record.settings.bandwidthGroups = {{"Disks", BandwidthGroupType_Disk, 10}};
    for (Case &c : aCases)
    {
        SCOPED_TRACE(c.pszGolden);
        m_record.settings.storageControllers = {c.ctrl};
        m_record.settings.storageControllers[0].attachments = {c.att};
        Built const built = build();
        ASSERT_EQ(VINF_SUCCESS, built.vrc) << built.strError;
        std::string strUnit = sections(built.strDump, {c.pszLun});
        // The status driver is the light slots' test's.
        strUnit = sections(strUnit, {(std::string(c.pszLun) + "/LUN#999").c_str()}, false);
        EXPECT_EQ(golden(c.pszGolden), strUnit);
    }
}

TEST_F(DevicesTest, BuildsThatFail)
{
    struct Case
    {
        const char *pszName;
        std::function<void(ServerRecord &, FakeRoot &)> fnSet;
        int vrc;
        const char *pszError;     ///< the VM's error text; null: not looked at
        const char *pszNoNode;    ///< a node the failed build must not have written
    } const aCases[] = {
        {"a boot device that cannot boot",
         [](ServerRecord &r, FakeRoot &) { r.settings.aBootOrder[1] = DeviceType_USB; }, VERR_INVALID_PARAMETER,
         "Invalid boot device '5'", nullptr},
        {"no EFI firmware file",
         [](ServerRecord &r, FakeRoot &root) {
             r.settings.enmFirmware = FirmwareType_EFI;
             root.m_strFirmwareFile.clear();
         },
         VERR_FILE_NOT_FOUND, nullptr, "/Devices/efi"},
        {"a controller type of 0",
         [](ServerRecord &r, FakeRoot &) {
             r.settings.storageControllers = {configController("X", StorageControllerType_Null, StorageBus_IDE)};
         },
         VERR_GENERAL_FAILURE, nullptr, "/Devices/piix3ide"},
        {"a controller type of 9",
         [](ServerRecord &r, FakeRoot &) {
             r.settings.storageControllers = {
                 configController("X", static_cast<StorageControllerType>(9), StorageBus_SATA)};
         },
         VERR_GENERAL_FAILURE, nullptr, "/Devices/ahci"},
        {"AHCI with 31 ports",
         [](ServerRecord &r, FakeRoot &) {
             r.settings.storageControllers = {configController("SATA", StorageControllerType_IntelAhci, StorageBus_SATA)};
             r.settings.storageControllers[0].cPorts = 31;
         },
         VERR_GENERAL_FAILURE, nullptr, "/Devices/ahci"},
        {"AHCI without ports",
         [](ServerRecord &r, FakeRoot &) {
             r.settings.storageControllers = {configController("SATA", StorageControllerType_IntelAhci, StorageBus_SATA)};
             r.settings.storageControllers[0].cPorts = 0;
         },
         VERR_GENERAL_FAILURE, nullptr, "/Devices/ahci"},
        {"two units on one LUN",
         [](ServerRecord &r, FakeRoot &) {
             r.settings.storageControllers = {configController("IDE", StorageControllerType_PIIX3, StorageBus_IDE)};
             r.settings.storageControllers[0].attachments = {configAttachment(0, 1, DeviceType_DVD, nullptr),
                                                             configAttachment(0, 1, DeviceType_DVD, nullptr)};
         },
         VERR_INTERNAL_ERROR, nullptr, nullptr},
        {"an IDE unit beyond the bus",
         [](ServerRecord &r, FakeRoot &) {
             r.settings.storageControllers = {configController("IDE", StorageControllerType_PIIX3, StorageBus_IDE)};
             r.settings.storageControllers[0].attachments = {configAttachment(2, 0, DeviceType_DVD, nullptr)};
         },
         VERR_GENERAL_FAILURE, nullptr, "/Devices/piix3ide/0/LUN#4"},
        {"a SAS unit beyond the controller's eight ports",
         [](ServerRecord &r, FakeRoot &) {
             r.settings.storageControllers = {
                 configController("SAS", StorageControllerType_LsiLogicSas, StorageBus_SAS)};
             r.settings.storageControllers[0].attachments = {configAttachment(8, 0, DeviceType_DVD, nullptr)};
         },
         VERR_GENERAL_FAILURE, nullptr, "/Devices/lsilogicsas/0/LUN#8"},
        {"two controllers of one instance",
         [](ServerRecord &r, FakeRoot &) {
             r.settings.storageControllers = {configController("A", StorageControllerType_PIIX3, StorageBus_IDE),
                                              configController("B", StorageControllerType_PIIX4, StorageBus_IDE)};
         },
         VERR_CFGM_NODE_EXISTS, nullptr, nullptr},
        {"host functions to pass through on ICH9 without the pack",
         [](ServerRecord &r, FakeRoot &) {
             r.settings.enmChipset = ChipsetType_ICH9;
             r.settings.pciAssignments = {{"net", 0x300, 0x28}};
         },
         VERR_GENERAL_FAILURE,
         "Implementation of the PCI passthrough framework not found!\nThe VM cannot be started. To fix this problem, "
         "either install the 'Tessel VM Quillstone Extension Pack' or disable PCI passthrough via QuilManage",
         "/Devices/pciraw"},
        {"a failed read of the assignments",
         [](ServerRecord &r, FakeRoot &) {
             r.settings.enmChipset = ChipsetType_ICH9;
             r.fail("PciDeviceAssignments", E_ACCESSDENIED);
         },
         VERR_GENERAL_FAILURE, nullptr, "/Devices/hpet"},
        {"a failed read of the HPET setting",
         [](ServerRecord &r, FakeRoot &) { r.fail("HpetEnabled", E_FAIL); }, VERR_GENERAL_FAILURE, nullptr,
         "/Devices/hpet"},
        {"a failed read of the controllers' attachments",
         [](ServerRecord &r, FakeRoot &) {
             r.settings.storageControllers = {configController("IDE", StorageControllerType_PIIX3, StorageBus_IDE)};
             r.fail("GetMediumAttachmentsOfController", E_FAIL);
         },
         VERR_GENERAL_FAILURE, nullptr, nullptr},
        {"a medium that cannot say what it is",
         [](ServerRecord &r, FakeRoot &) {
             r.settings.storageControllers = {configController("IDE", StorageControllerType_PIIX3, StorageBus_IDE)};
             r.settings.storageControllers[0].attachments = {
                 configAttachment(0, 0, DeviceType_HardDisk, configImage("/vm/a.qdi"))};
             r.fail("Medium::Type", E_ACCESSDENIED);
         },
         VERR_ACCESS_DENIED, nullptr, "/Devices/piix3ide/0/LUN#0/AttachedDriver"},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        m_record.settings = MachineSettingsRecord();
        m_record.failures.clear();
        m_pRoot->m_strFirmwareFile = "/usr/share/quil/QuilEFI.fd";
        c.fnSet(m_record, *m_pRoot);
        Built const built = build(true);
        EXPECT_EQ(c.vrc, built.vrc);
        if (c.pszError)
        {
            EXPECT_EQ(c.pszError, built.strError);
        }
        if (c.pszNoNode)
        {
            EXPECT_EQ("", sections(built.strDump, {c.pszNoNode})) << built.strDump;
        }
    }
}

TEST(ConfigOpsTest, LunsOfBusPortAndDevice)
{
    struct Case
    {
        StorageBus enmBus;
        LONG lPort;
        LONG lDevice;
        HRESULT hrc;
        unsigned uLun;
    } const aCases[] = {
        {StorageBus_IDE, 0, 0, S_OK, 0},        {StorageBus_IDE, 1, 0, S_OK, 2},
        {StorageBus_IDE, 1, 1, S_OK, 3},        {StorageBus_Floppy, 0, 1, S_OK, 1},
        {StorageBus_IDE, 2, 0, E_INVALIDARG, 0}, {StorageBus_IDE, 0, 2, E_INVALIDARG, 0},
        {StorageBus_Floppy, -1, 0, E_INVALIDARG, 0}, {StorageBus_SATA, 29, 0, S_OK, 29},
        {StorageBus_SCSI, 15, 0, S_OK, 15},     {StorageBus_SAS, 7, 1, S_OK, 7},
        {StorageBus_Null, 0, 0, E_INVALIDARG, 0}, {static_cast<StorageBus>(6), 0, 0, E_INVALIDARG, 0},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(testing::Message() << c.enmBus << " " << c.lPort << ":" << c.lDevice);
        unsigned uLun = 0;
        EXPECT_EQ(c.hrc, Console::convertBusPortDeviceToLun(c.enmBus, c.lPort, c.lDevice, uLun));
        if (SUCCEEDED(c.hrc))
        {
            EXPECT_EQ(c.uLun, uLun);
        }
    }
}

} // namespace devtest
