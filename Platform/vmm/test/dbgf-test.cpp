// Debugger calls, execution switches, memory figures, USB proxies and bandwidth groups.
#include "vmm-test-util.h"

#include <vmm/dbgf.h>
#include <vmm/pdm.h>
#include <vmm/vmm-testhooks.h>
#include <vmm/vmmctl.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>

namespace {

class VmmDbgf : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vm.construct = [](PUVM, PVM pVM) {
            PCFGMNODE pRoot = CFGMR3GetRoot(pVM);
            CFGMR3InsertInteger(pRoot, "RamSize", UINT64_C(512) << 20);
            PCFGMNODE pHw = nullptr;
            CFGMR3InsertNode(pRoot, "HWVirtExt", &pHw);
            CFGMR3InsertInteger(pHw, "Enabled", 1);
            CFGMR3InsertInteger(pHw, "EnableNestedPaging", 1);
            CFGMR3InsertNode(pRoot, "PDM/AsyncCompletion/File/BwGroups/Disks", nullptr);
            CFGMR3InsertNode(pRoot, "Devices/usb-ohci/0", nullptr);
            return VINF_SUCCESS;
        };
        ASSERT_EQ(VINF_SUCCESS, vm.create(2));
        pUVM = VMR3GetUVM(vm.pVM);
    }
    TestVM vm;
    PUVM pUVM = nullptr;
};

struct InfoText
{
    DBGFINFOHLP hlp;
    std::string text;
};

void infoPrintfV(const DBGFINFOHLP *pHlp, const char *pszFormat, va_list va)
{
    char *psz = nullptr;
    RTStrAPrintfV(&psz, pszFormat, va);
    reinterpret_cast<InfoText *>(const_cast<DBGFINFOHLP *>(pHlp))->text += psz;
    RTStrFree(psz);
}

void infoPrintf(const DBGFINFOHLP *pHlp, const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    infoPrintfV(pHlp, pszFormat, va);
    va_end(va);
}

TEST_F(VmmDbgf, InfoCoreDumpAndOsDetection)
{
    InfoText out{{infoPrintf, infoPrintfV}, {}};
    EXPECT_EQ(VINF_SUCCESS, DBGFR3Info(pUVM, "cpuid", nullptr, &out.hlp));
    EXPECT_GT(out.text.size(), 256u);
    EXPECT_EQ(VERR_NOT_FOUND, DBGFR3Info(pUVM, "nosuchinfo", nullptr, &out.hlp));

    // A handler registered from outside gets its arguments and is listed by "help".
    auto fnEcho = [](void *pvUser, const DBGFINFOHLP *pHlp, const char *pszArgs) {
        pHlp->pfnPrintf(pHlp, "%s:%s", static_cast<const char *>(pvUser), pszArgs);
    };
    char szTag[] = "echo";
    EXPECT_EQ(VINF_SUCCESS, DBGFR3InfoRegisterExternal(pUVM, "echo", "Echoes.", fnEcho, szTag));
    EXPECT_EQ(VERR_ALREADY_EXISTS, DBGFR3InfoRegisterExternal(pUVM, "echo", "Again.", fnEcho, szTag));
    EXPECT_EQ(VERR_ALREADY_EXISTS, DBGFR3InfoRegisterExternal(pUVM, "cpuid", "Not this.", fnEcho, szTag));
    EXPECT_EQ(VERR_INVALID_PARAMETER, DBGFR3InfoRegisterExternal(pUVM, "", "Nameless.", fnEcho, szTag));
    out.text.clear();
    EXPECT_EQ(VINF_SUCCESS, DBGFR3Info(pUVM, "echo", "a b", &out.hlp));
    EXPECT_EQ("echo:a b", out.text);
    out.text.clear();
    EXPECT_EQ(VINF_SUCCESS, DBGFR3Info(pUVM, "help", nullptr, &out.hlp));
    EXPECT_NE(std::string::npos, out.text.find("echo      Echoes.\n")) << out.text;
    // The remote USB transfer item wants its four arguments; a device that is not plugged fails.
    out.text.clear();
    EXPECT_EQ(VINF_SUCCESS, DBGFR3Info(pUVM, "usbremote", "not-a-uuid 2 0x81 64", &out.hlp));
    EXPECT_EQ("usage: usbremote <uuid> <type> <endpoint> <length>\n", out.text);
    out.text.clear();
    EXPECT_EQ(VINF_SUCCESS, DBGFR3Info(pUVM, "usbremote", "{6ba7b810-9dad-11d1-80b4-00c04fd430c8} 2 0x81 64", &out.hlp));
    EXPECT_EQ(0u, out.text.find("error -")) << out.text;

    std::string core = ::testing::TempDir() + "quilvmm-core.bin";
    std::remove(core.c_str());
    EXPECT_EQ(VINF_SUCCESS, DBGFR3CoreWrite(pUVM, core.c_str(), false));
    struct stat st{};
    ASSERT_EQ(0, ::stat(core.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777u);
    std::ofstream(core) << "keep";
    EXPECT_EQ(VERR_ALREADY_EXISTS, DBGFR3CoreWrite(pUVM, core.c_str(), false));
    std::string kept;
    std::ifstream(core) >> kept;
    EXPECT_EQ("keep", kept);
    std::remove(core.c_str());

    char szName[64], szVersion[64];
    EXPECT_EQ(VINF_DBGF_OS_NOT_DETCTED, DBGFR3OSDetect(pUVM, szName, sizeof(szName)));
    EXPECT_EQ(VERR_DBGF_OS_NOT_DETCTED, DBGFR3OSQueryNameAndVersion(pUVM, szName, sizeof(szName), szVersion, sizeof(szVersion)));
    ASSERT_EQ(VINF_SUCCESS, DBGFR3OSSetGuestReport(pUVM, "Linux", "6.1.0"));
    EXPECT_EQ(VINF_SUCCESS, DBGFR3OSDetect(pUVM, szName, sizeof(szName)));
    EXPECT_STREQ("Linux", szName);
    EXPECT_EQ(VINF_SUCCESS, DBGFR3OSQueryNameAndVersion(pUVM, szName, sizeof(szName), szVersion, sizeof(szVersion)));
    EXPECT_STREQ("6.1.0", szVersion);
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, DBGFR3OSDetect(pUVM, szName, 3));
}

TEST_F(VmmDbgf, NamedRegisters)
{
    ASSERT_EQ(VINF_SUCCESS, VMMTestSetGuestCR4(vm.pVM, 1, 0x20));
    struct Case { VMCPUID idCpu; const char *name; int rc; uint64_t value; } const cases[] = {
        {0, "rip", VINF_SUCCESS, 0xfff0},
        {0, "RIP", VINF_SUCCESS, 0xfff0},
        {0, "cs", VINF_SUCCESS, 0xf000},
        {1, "cr4", VINF_SUCCESS, 0x20},
        {0, "cr4", VINF_SUCCESS, 0},
        {0, "cpu1.cr4", VINF_SUCCESS, 0x20},
        {0, "xmm99", VERR_DBGF_REGISTER_NOT_FOUND, 0},
        {2, "rip", VERR_INVALID_CPU_ID, 0},
        {0, "cpu7.rip", VERR_INVALID_CPU_ID, 0},
    };
    for (const auto &c : cases)
    {
        DBGFREGVAL val{};
        DBGFREGVALTYPE enmType = DBGFREGVALTYPE_INVALID;
        EXPECT_EQ(c.rc, DBGFR3RegNmQuery(pUVM, c.idCpu, c.name, &val, &enmType)) << c.name;
        if (RT_SUCCESS(c.rc))
        {
            EXPECT_EQ(c.value, enmType == DBGFREGVALTYPE_U16 ? val.u16 : val.u64) << c.name;
        }
    }

    size_t cRegs = 0;
    ASSERT_EQ(VINF_SUCCESS, DBGFR3RegNmQueryAllCount(pUVM, &cRegs));
    ASSERT_EQ(0u, cRegs % 2);
    std::vector<DBGFREGENTRYNM> regs(cRegs);
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, DBGFR3RegNmQueryAll(pUVM, regs.data(), cRegs - 1));
    ASSERT_EQ(VINF_SUCCESS, DBGFR3RegNmQueryAll(pUVM, regs.data(), cRegs));
    EXPECT_STREQ("cpu0.rax", regs[0].pszName);
    EXPECT_STREQ("cpu1.cr4", regs[cRegs - 1].pszName);
    EXPECT_EQ(0x20u, regs[cRegs - 1].Val.u64);

    uint64_t uCr4 = 0;
    EXPECT_EQ(VINF_SUCCESS, QuilVMMGetGuestCR4(pUVM, 1, &uCr4));
    EXPECT_EQ(0x20u, uCr4);
    EXPECT_EQ(VINF_SUCCESS, RAVAZIR3InjectNMI(pUVM, 1));
    EXPECT_EQ(VERR_INVALID_CPU_ID, RAVAZIR3InjectNMI(pUVM, 2));
}

TEST_F(VmmDbgf, SwitchesFactsAndStatistics)
{
    bool f = true;
    EXPECT_EQ(VINF_SUCCESS, QuilVMMSetRecompile(pUVM, true, true));
    EXPECT_EQ(VINF_SUCCESS, QuilVMMGetRecompile(pUVM, false, &f));
    EXPECT_FALSE(f);
    EXPECT_EQ(VINF_SUCCESS, QuilVMMGetRecompile(pUVM, true, &f));
    EXPECT_TRUE(f);
    EXPECT_EQ(VINF_SUCCESS, QuilVMMSetPatchManager(pUVM, false));
    EXPECT_EQ(VINF_SUCCESS, QuilVMMGetPatchManager(pUVM, &f));
    EXPECT_FALSE(f);

    struct Warp { uint32_t pct; int rc; } const warps[] = {
        {1, VERR_INVALID_PARAMETER}, {2, VINF_SUCCESS}, {20000, VINF_SUCCESS}, {20001, VERR_INVALID_PARAMETER}};
    for (const auto &w : warps)
        EXPECT_EQ(w.rc, QuilVMMSetTimeWarp(pUVM, w.pct)) << w.pct;
    EXPECT_EQ(20000u, QuilVMMGetTimeWarp(pUVM));

    uint32_t fHw = 0;
    EXPECT_EQ(VINF_SUCCESS, QuilVMMGetHwVirtFlags(pUVM, &fHw));
    EXPECT_EQ(QUILVMM_HWVIRT_ENABLED | QUILVMM_HWVIRT_NESTED_PAGING, fHw);

    uint64_t cbTotal = 0, cbPrivate = 0, cbShared = 1, cbZero = 1;
    EXPECT_EQ(VINF_SUCCESS, PGMR3QueryMemoryStats(pUVM, &cbTotal, &cbPrivate, &cbShared, &cbZero));
    EXPECT_EQ(UINT64_C(512) << 20, cbTotal);
    EXPECT_EQ(0u, cbShared);

    // The global figures add up the RAM of every VM that exists, and drop a destroyed one.
    uint64_t cbAlloc = 0, cbFree = 1, cbBalloon = 1;
    {
        TestVM other;
        other.construct = [](PUVM, PVM pVM) {
            return CFGMR3InsertInteger(CFGMR3GetRoot(pVM), "RamSize", UINT64_C(256) << 20);
        };
        ASSERT_EQ(VINF_SUCCESS, other.create(1));
        ASSERT_EQ(VINF_SUCCESS, PGMR3QueryGlobalMemoryStats(VMR3GetUVM(other.pVM), &cbAlloc, &cbFree, &cbBalloon, &cbShared));
        EXPECT_EQ(UINT64_C(768) << 20, cbAlloc);
        EXPECT_EQ(0u, cbFree);
        EXPECT_EQ(0u, cbBalloon);
    }
    ASSERT_EQ(VINF_SUCCESS, PGMR3QueryGlobalMemoryStats(pUVM, &cbAlloc, nullptr, nullptr, nullptr));
    EXPECT_EQ(UINT64_C(512) << 20, cbAlloc);
    EXPECT_EQ(VERR_INVALID_VM_HANDLE, PGMR3QueryGlobalMemoryStats(nullptr, &cbAlloc, nullptr, nullptr, nullptr));

    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    char *psz = nullptr;
    ASSERT_EQ(VINF_SUCCESS, QuilVMMStatsSnapshot(pUVM, "/VMM/State*", false, &psz));
    std::string text = psz;
    QuilVMMStatsFree(psz);
    EXPECT_NE(std::string::npos, text.find("name=\"/VMM/StateChanges\""));
    EXPECT_EQ(std::string::npos, text.find("/VMM/Requests"));
    EXPECT_EQ(std::string::npos, text.find("c=\"0\""));
    EXPECT_EQ(VINF_SUCCESS, QuilVMMStatsReset(pUVM, "/VMM/StateChanges"));
    ASSERT_EQ(VINF_SUCCESS, QuilVMMStatsSnapshot(pUVM, "/VMM/StateChanges|/VMM/NMIs", true, &psz));
    text = psz;
    QuilVMMStatsFree(psz);
    EXPECT_NE(std::string::npos, text.find("c=\"0\" unit=\"count\" desc=\"VM state changes.\""));
    EXPECT_NE(std::string::npos, text.find("/VMM/NMIs"));
}

TEST_F(VmmDbgf, UsbProxiesAndBandwidthGroups)
{
    EXPECT_TRUE(PDMR3USBHasHub(pUVM));
    RTUUIDVALUE uuid{0x12345678, 1, 2, 3, 4, {5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(VINF_SUCCESS, PDMR3USBCreateProxyDevice(pUVM, &uuid, false, "/dev/bus/usb/001/002", nullptr, 4, 0));
    EXPECT_EQ(VERR_PDM_USB_NAME_CLASH, PDMR3USBCreateProxyDevice(pUVM, &uuid, false, "x", nullptr, 4, 0));
    EXPECT_EQ(1u, VMMTestUsbProxyCount(vm.pVM));
    EXPECT_EQ(VINF_SUCCESS, PDMR3USBDetachDevice(pUVM, &uuid));
    EXPECT_EQ(VERR_PDM_DEVICE_INSTANCE_NOT_FOUND, PDMR3USBDetachDevice(pUVM, &uuid));
    EXPECT_EQ(0u, VMMTestUsbProxyCount(vm.pVM));

    EXPECT_EQ(VINF_SUCCESS, PDMR3AsyncCompletionBwMgrSetMaxForFile(pUVM, "Disks", 10u << 20));
    EXPECT_EQ(10u << 20, VMMTestBwGroupMax(vm.pVM, "Disks"));
    EXPECT_EQ(VERR_NOT_FOUND, PDMR3AsyncCompletionBwMgrSetMaxForFile(pUVM, "disks", 1));

    // Root hub ports: USB 2.0 devices go to the EHCI hub first, the rest to OHCI, 8 ports each.
    {
        TestVM two;
        two.construct = [](PUVM, PVM pVM) {
            CFGMR3InsertNode(CFGMR3GetRoot(pVM), "Devices/usb-ohci/0", nullptr);
            return CFGMR3InsertNode(CFGMR3GetRoot(pVM), "Devices/usb-ehci/0", nullptr);
        };
        ASSERT_EQ(VINF_SUCCESS, two.create(1));
        PUVM pUVM2 = VMR3GetUVM(two.pVM);
        auto uuidOf = [](uint32_t i) { return RTUUIDVALUE{i, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}}; };
        auto portOf = [&](uint32_t i) {
            RTUUIDVALUE u = uuidOf(i);
            char szHub[32] = "";
            uint32_t iPort = 0;
            int rc = VMMTestUsbProxyPort(two.pVM, &u, szHub, sizeof(szHub), &iPort);
            return RT_SUCCESS(rc) ? std::string(szHub) + ":" + std::to_string(iPort) : std::string("none");
        };
        for (uint32_t i = 1; i <= 16; i++)
        {
            RTUUIDVALUE u = uuidOf(i);
            ASSERT_EQ(VINF_SUCCESS, PDMR3USBCreateProxyDevice(pUVM2, &u, false, "x", nullptr, i <= 9 ? 4 : 2, 0)) << i;
        }
        EXPECT_EQ("usb-ehci/0:1", portOf(1));
        EXPECT_EQ("usb-ehci/0:8", portOf(8));
        EXPECT_EQ("usb-ohci/0:1", portOf(9));
        EXPECT_EQ("usb-ohci/0:8", portOf(16));
        RTUUIDVALUE u = uuidOf(17);
        EXPECT_EQ(VERR_PDM_NO_USB_PORTS, PDMR3USBCreateProxyDevice(pUVM2, &u, false, "x", nullptr, 2, 0));
        EXPECT_EQ(VERR_PDM_NO_USB_PORTS, PDMR3USBCreateProxyDevice(pUVM2, &u, false, "x", nullptr, 4, 0));
        // A freed port is taken again; a 1.1 device never goes to the EHCI hub.
        RTUUIDVALUE u3 = uuidOf(3);
        ASSERT_EQ(VINF_SUCCESS, PDMR3USBDetachDevice(pUVM2, &u3));
        EXPECT_EQ(VERR_PDM_NO_USB_PORTS, PDMR3USBCreateProxyDevice(pUVM2, &u, false, "x", nullptr, 2, 0));
        ASSERT_EQ(VINF_SUCCESS, PDMR3USBCreateProxyDevice(pUVM2, &u, false, "x", nullptr, 4, 0));
        EXPECT_EQ("usb-ehci/0:3", portOf(17));
    }

    TestVM noHub;
    ASSERT_EQ(VINF_SUCCESS, noHub.create(1));
    PUVM pUVM2 = VMR3GetUVM(noHub.pVM);
    EXPECT_FALSE(PDMR3USBHasHub(pUVM2));
    EXPECT_EQ(VERR_PDM_NO_USB_HUBS, PDMR3USBCreateProxyDevice(pUVM2, &uuid, true, "remote", nullptr, 2, 0));
}

TEST(VmmUsbRootHub, HubDriverBelowAController)
{
    // The driver a configuration puts below each USB controller is the monitor's own.
    TestVM vm;
    vm.construct = [](PUVM, PVM pVM) {
        PCFGMNODE pLun = nullptr;
        CFGMR3InsertNode(CFGMR3GetRoot(pVM), "Devices/usb-ohci/0/LUN#0", &pLun);
        CFGMR3InsertNode(pLun, "Config", nullptr);
        return CFGMR3InsertString(pLun, "Driver", "VUSBRootHub");
    };
    ASSERT_EQ(VINF_SUCCESS, vm.create(1));
    PPDMIBASE pBase = nullptr;
    EXPECT_EQ(VINF_SUCCESS, PDMR3QueryDriverOnLun(VMR3GetUVM(vm.pVM), "usb-ohci", 0, 0, "VUSBRootHub", &pBase));
    EXPECT_TRUE(PDMR3USBHasHub(VMR3GetUVM(vm.pVM)));
}

TEST(VmmUsbRootHub, UsbInputDevicesPlugIntoAController)
{
    for (bool fController : {false, true})
    {
        TestVM vm;
        vm.construct = [fController](PUVM, PVM pVM) {
            if (fController)
                CFGMR3InsertNode(CFGMR3GetRoot(pVM), "Devices/usb-ohci/0", nullptr);
            CFGMR3InsertNode(CFGMR3GetRoot(pVM), "USB/USBProxy/GlobalConfig", nullptr); // not a device
            PCFGMNODE pCfg = nullptr;
            CFGMR3InsertNode(CFGMR3GetRoot(pVM), "USB/HidMouse/0/Config", &pCfg);
            return CFGMR3InsertInteger(pCfg, "Absolute", 1);
        };
        EXPECT_EQ(fController ? VINF_SUCCESS : VERR_PDM_NO_USB_HUBS, vm.create(1)) << fController;
        if (!fController)
            continue;
        uint32_t cEvents = 99;
        EXPECT_EQ(VINF_SUCCESS, VMMTestUsbHidEvents(vm.pVM, "HidMouse", 0, &cEvents));
        EXPECT_EQ(0u, cEvents);
        EXPECT_EQ(VERR_PDM_DEVICE_NOT_FOUND, VMMTestUsbHidEvents(vm.pVM, "HidKeyboard", 0, &cEvents));
    }
}

} // namespace
