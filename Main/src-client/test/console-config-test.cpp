// The configuration builder's frame and its VM-wide section: golden trees, how a build ends,
// and the shared builder operations.
#include "config-fixture.h"

#include "config/config-error.h"
#include "config/config-shared-ops.h"

#include <vmm/vmreq.h>

#include <rt/err.h>

#include <functional>

namespace {

int g_vrcConfigTestBuild = VERR_INTERNAL_ERROR;

/** The builder's status, then success whatever it was: the VM is made to see what the build left. */
int configTestIgnoreBuildStatus(UVM *pUVM, VM *pVM, void *pvConsole)
{
    g_vrcConfigTestBuild = Console::configConstructor(pUVM, pVM, pvConsole);
    return VINF_SUCCESS;
}

} // namespace

TEST_F(ConfigTest, VmWideGoldenTrees)
{
    struct Case
    {
        const char *pszGolden;
        std::function<void(MachineSettingsRecord &)> fnSet;
    } const aCases[] = {
        // Overridden leaves only; a disk group and a cache of 4096 MB written whole; no node
        // for a network group.
        {"vm-wide-default.txt",
         [](MachineSettingsRecord &r) {
             r.cpuidLeaves = {{0x1, {0x306a9, 0x2100800, 0x7fbae3ff, 0xbfebfbff}},
                              {0x80000001, {0, 0, 0x1, 0x28100800}}};
             r.bandwidthGroups = {{"Disks", BandwidthGroupType_Disk, 4096}, {"Net", BandwidthGroupType_Network, 20}};
             r.cMbIoCache = 4096;
         }},
        // Two CPUs need hardware virtualization; the MCFG area widens the hole; no patching
        // without an I/O APIC.
        {"vm-wide-ich9-two-cpus.txt",
         [](MachineSettingsRecord &r) {
             r.enmChipset = ChipsetType_ICH9;
             r.cCpus = 2;
             r.cMbRam = 2048;
             r.hwVirt[HWVirtExPropertyType_Enabled] = FALSE;
             r.fIOAPIC = FALSE;
         }},
        {"vm-wide-hwvirt-off.txt",
         [](MachineSettingsRecord &r) {
             r.hwVirt[HWVirtExPropertyType_Enabled] = FALSE;
             r.hwVirt[HWVirtExPropertyType_Force] = TRUE;
         }},
        // RAM and hole reach exactly 4 GiB: not forced by size. A 64-bit guest on a host
        // without long mode.
        {"vm-wide-4g-64bit.txt",
         [](MachineSettingsRecord &r) {
             r.cMbRam = 3584;
             r.strOsTypeId = "Windows7_64";
             r.fHostLongMode = FALSE;
         }},
        {"vm-wide-nt4.txt", [](MachineSettingsRecord &r) { r.strOsTypeId = "WindowsNT4"; }},
        {"vm-wide-macos.txt", [](MachineSettingsRecord &r) { r.strOsTypeId = "MacOS"; }},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszGolden);
        m_record.settings = MachineSettingsRecord();
        c.fnSet(m_record.settings);
        std::string strDump;
        ASSERT_EQ(VINF_SUCCESS, buildTree(strDump));
        // The devices and the clock offset are the next section's.
        EXPECT_EQ(golden(c.pszGolden), sections(strDump, {"/Devices", "/TM"}, false));
    }
}

TEST_F(ConfigTest, HowABuildEnds)
{
    struct Case
    {
        const char *pszName;
        std::function<void(ServerRecord &)> fnSet;
        int vrcBuild;
        bool fCallbacksRegistered;
    } const aCases[] = {
        {"complete", [](ServerRecord &) {}, VINF_SUCCESS, true},
        // Nothing after a rejected insert: no hooks, no overlay, no callbacks.
        {"a group name twice",
         [](ServerRecord &r) {
             r.settings.bandwidthGroups = {{"Disks", BandwidthGroupType_Disk, 10},
                                           {"Disks", BandwidthGroupType_Disk, 20}};
         },
         VERR_CFGM_NODE_EXISTS, false},
        {"a failed read", [](ServerRecord &r) { r.fail("GetCPUProperty", E_FAIL); }, VERR_GENERAL_FAILURE, false},
        {"an unreadable hardware UUID", [](ServerRecord &r) { r.settings.strHardwareUuid = "not-a-uuid"; },
         VERR_INVALID_UUID_FORMAT, false},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        m_record.settings = MachineSettingsRecord();
        m_record.failures.clear();
        c.fnSet(m_record);
        PVM pVM = nullptr;
        g_vrcConfigTestBuild = VERR_INTERNAL_ERROR;
        ASSERT_EQ(VINF_SUCCESS,
                  VMR3Create(1, nullptr, nullptr, nullptr, configTestIgnoreBuildStatus, consoleObj(), &pVM));
        EXPECT_EQ(c.vrcBuild, g_vrcConfigTestBuild);
        // Only a complete build leaves the console the handle.
        UVM *pUVM = ConsoleTestAccess::userVM(consoleObj());
        EXPECT_EQ(c.fCallbacksRegistered, pUVM != nullptr);
        consoleObj()->setUserVM(nullptr);
        if (pUVM)
            VMR3ReleaseUVM(pUVM);
        // Registered callbacks follow the VM: the machine runs when it does.
        EXPECT_EQ(VINF_SUCCESS, VMR3PowerOn(pVM));
        MachineState enmState = MachineState_Null;
        m_pConsole->get_State(&enmState);
        EXPECT_EQ(c.fCallbacksRegistered ? MachineState_Running : MachineState_PoweredOff, enmState);
        // Stopping: the VM's end is then no news to the console.
        consoleObj()->setMachineState(MachineState_Stopping, false);
        EXPECT_EQ(VINF_SUCCESS, VMR3PowerOff(pVM));
        EXPECT_EQ(VINF_SUCCESS, VMR3Destroy(pVM));
        consoleObj()->setMachineState(MachineState_PoweredOff);
    }
}

TEST_F(ConfigTest, FailingPackHookEndsTheBuild)
{
    // A pack whose VM-configure hook fails: no overlay, but the callbacks are registered.
    std::filesystem::path const log = useFailingPack("configure");
    PVM pVM = nullptr;
    g_vrcConfigTestBuild = VERR_INTERNAL_ERROR;
    ASSERT_EQ(VINF_SUCCESS, VMR3Create(1, nullptr, nullptr, nullptr, configTestIgnoreBuildStatus, consoleObj(), &pVM));
    EXPECT_EQ(VERR_ACCESS_DENIED, g_vrcConfigTestBuild);
    std::vector<std::string> const aHooks = extpacktest::fileLines(log);
    ASSERT_EQ(1u, aHooks.size());
    EXPECT_EQ(0u, aHooks[0].find("p VMConfigureVMM console=")) << aHooks[0];
    EXPECT_EQ(nullptr, ConsoleTestAccess::userVM(consoleObj()));
    EXPECT_EQ(VINF_SUCCESS, VMR3PowerOn(pVM));
    MachineState enmState = MachineState_Null;
    m_pConsole->get_State(&enmState);
    EXPECT_EQ(MachineState_Running, enmState);
    consoleObj()->setMachineState(MachineState_Stopping, false);
    EXPECT_EQ(VINF_SUCCESS, VMR3PowerOff(pVM));
    EXPECT_EQ(VINF_SUCCESS, VMR3Destroy(pVM));
}

TEST_F(ConfigTest, StatusDriverKeys)
{
    // Below nodes the monitor does not construct, so that only the keys are seen.
    auto fnTree = [](UVM *, VM *pVM, void *pvConsole) -> int {
        static PDMLED *s_apLeds[4] = {};
        static std::map<com::Utf8Str, ComPtr<IMediumAttachment>> s_attachments;
        auto *pConsole = static_cast<Console *>(pvConsole);
        CFGMNODE *pNic = nullptr, *pAhci = nullptr;
        CFGMR3InsertNode(CFGMR3GetRoot(pVM), "StatusTest/e1000/0", &pNic);
        CFGMR3InsertNode(CFGMR3GetRoot(pVM), "StatusTest/ahci/1", &pAhci);
        try
        {
            pConsole->insertStatusDriver(pNic, &s_apLeds[0], 0, 0, nullptr, "e1000", 0);
            pConsole->insertStatusDriver(pAhci, &s_apLeds[1], 0, 29, &s_attachments, "ahci", 1);
            // A second status driver below the same instance is a rejected insert.
            pConsole->insertStatusDriver(pAhci, &s_apLeds[1], 0, 29, nullptr, "ahci", 1);
        }
        catch (const ConfigError &rError)
        {
            return RT_SUCCESS(rError.status()) ? VERR_INTERNAL_ERROR : VINF_SUCCESS;
        }
        return VERR_INTERNAL_ERROR;
    };
    std::string strDump;
    ASSERT_EQ(VINF_SUCCESS, buildTree(strDump, fnTree));
    EXPECT_EQ("[/]\n"
              "[/StatusTest]\n"
              "[/StatusTest/e1000]\n"
              "[/StatusTest/e1000/0]\n"
              "[/StatusTest/e1000/0/LUN#999]\n"
              "  Driver <string> = \"MainStatus\"\n"
              "[/StatusTest/e1000/0/LUN#999/Config]\n"
              "  papLeds <integer> = <address>\n"
              "  First <integer> = 0 (0)\n"
              "  Last <integer> = 0 (0)\n"
              "[/StatusTest/ahci]\n"
              "[/StatusTest/ahci/1]\n"
              "[/StatusTest/ahci/1/LUN#999]\n"
              "  Driver <string> = \"MainStatus\"\n"
              "[/StatusTest/ahci/1/LUN#999/Config]\n"
              "  papLeds <integer> = <address>\n"
              "  pmapMediumAttachments <integer> = <address>\n"
              "  pConsole <integer> = <address>\n"
              "  DeviceInstance <string> = \"ahci/1\"\n"
              "  First <integer> = 0 (0)\n"
              "  Last <integer> = 0x1d (29)\n",
              strDump);
}

TEST_F(ConfigTest, EfiFirmwareFile)
{
    com::Utf8Str strPath("unchanged");
    EXPECT_EQ(VERR_FILE_NOT_FOUND, findEfiFirmwareFile(m_pRoot, FirmwareType_EFI, strPath));
    EXPECT_EQ("unchanged", strPath);
    m_pRoot->m_strFirmwareFile = "/usr/share/quil/QuilEFI64.fd";
    EXPECT_EQ(VINF_SUCCESS, findEfiFirmwareFile(m_pRoot, FirmwareType_EFI64, strPath));
    EXPECT_EQ("/usr/share/quil/QuilEFI64.fd", strPath);
    m_record.fail("CheckFirmwarePresent", E_FAIL);
    EXPECT_EQ(VERR_GENERAL_FAILURE, findEfiFirmwareFile(m_pRoot, FirmwareType_EFI, strPath));
}

TEST(ConfigOpsTest, StorageControllerDeviceNames)
{
    struct Case
    {
        StorageControllerType enmType;
        const char *pszName;
    } const aCases[] = {
        {StorageControllerType_Null, nullptr},         {StorageControllerType_LsiLogic, "lsilogicscsi"},
        {StorageControllerType_BusLogic, "buslogic"},  {StorageControllerType_IntelAhci, "ahci"},
        {StorageControllerType_PIIX3, "piix3ide"},     {StorageControllerType_PIIX4, "piix3ide"},
        {StorageControllerType_ICH6, "piix3ide"},      {StorageControllerType_I82078, "i82078"},
        {StorageControllerType_LsiLogicSas, "lsilogicsas"}, {static_cast<StorageControllerType>(9), nullptr},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.enmType);
        const char *pszName = Console::storageControllerDeviceName(c.enmType);
        EXPECT_EQ(c.pszName ? std::string(c.pszName) : "(null)", pszName ? std::string(pszName) : "(null)");
    }
}

TEST(ConfigOpsTest, DiskSizesForMessages)
{
    constexpr uint64_t kcbMeg = UINT64_C(1) << 20, kcbGig = UINT64_C(1) << 30;
    struct Case
    {
        uint64_t cbSize;
        uint64_t cUnits;
        const char *pszUnit;
    } const aCases[] = {
        {6000 * kcbGig, 5, "TB"},       {5000 * kcbGig, 5000, "GB"}, {5000 * kcbGig + 1, 4, "TB"},
        {5000 * kcbMeg, 5000, "MB"},    {5000 * kcbMeg + 1, 4, "GB"}, {0, 0, "MB"},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.cbSize);
        com::Utf8Str strUnit;
        EXPECT_EQ(c.cUnits, diskSizeInUnits(c.cbSize, strUnit));
        EXPECT_EQ(c.pszUnit, strUnit);
    }
}
