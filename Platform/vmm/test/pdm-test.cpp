// Driver modules, device construction and the driver chains on LUNs.
#include "vmm-test-util.h"

#include <vmm/pdm.h>
#include <vmm/pdmdev.h>
#include <vmm/pdmdrv.h>
#include <vmm/vmm-testhooks.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <set>
#include <thread>
#include <cstring>

namespace {

#define TESTDRV_OBJECT_IID "5b0b0a2e-3f41-4c4b-9d8d-0a1c2f6e7b11"

/** Everything the test driver saw, in order. */
std::mutex g_logLock;
std::vector<std::string> g_log;

void logEvent(const std::string &event)
{
    std::lock_guard<std::mutex> guard(g_logLock);
    g_log.push_back(event);
}

std::vector<std::string> takeLog()
{
    std::lock_guard<std::mutex> guard(g_logLock);
    return std::exchange(g_log, {});
}

/** A device or driver thread: logs its end, waits for the wake-up otherwise. */
struct TestThreadWait
{
    std::mutex lock;
    std::condition_variable cv;
};
TestThreadWait g_threadWait;

int testThreadBody(PPDMTHREAD pThread)
{
    std::unique_lock<std::mutex> guard(g_threadWait.lock);
    g_threadWait.cv.wait(guard, [pThread] { return !PDMThreadShouldRun(pThread); });
    logEvent(std::string("thread end ") + static_cast<const char *>(pThread->pvUser));
    return VINF_SUCCESS;
}

int testThreadWakeUp(PPDMTHREAD)
{
    std::lock_guard<std::mutex> guard(g_threadWait.lock);
    g_threadWait.cv.notify_all();
    return VINF_SUCCESS;
}

struct TestDrvData
{
    void *pvObject;
    char szTag[16];
};

void *testDrvQueryInterface(PPDMIBASE pInterface, const char *pszIID)
{
    PPDMDRVINS pDrvIns = PDMIBASE_2_PDMDRV(pInterface);
    if (!std::strcmp(pszIID, PDMIBASE_IID))
        return &pDrvIns->IBase;
    if (!std::strcmp(pszIID, TESTDRV_OBJECT_IID))
        return PDMINS_2_DATA<TestDrvData>(pDrvIns);
    return nullptr;
}

int testDrvConstruct(PPDMDRVINS pDrvIns, PCFGMNODE pCfg, uint32_t)
{
    if (!PDM_VERSION_ARE_COMPATIBLE(pDrvIns->u32Version, PDM_DRVINS_VERSION))
        return VERR_PDM_DRVINS_VERSION_MISMATCH;
    if (!PDM_VERSION_ARE_COMPATIBLE(pDrvIns->pHlpR3->u32Version, PDM_DRVHLPR3_VERSION))
        return VERR_PDM_DRVHLPR3_VERSION_MISMATCH;
    auto *pData = PDMINS_2_DATA<TestDrvData>(pDrvIns);
    pDrvIns->IBase.pfnQueryInterface = testDrvQueryInterface;
    if (!CFGMR3AreValuesValid(pCfg, "Object\0Tag\0Fail\0Thread\0"))
        return VERR_CFGM_CONFIG_UNKNOWN_VALUE;
    int rc = CFGMR3QueryPtrDef(pCfg, "Object", &pData->pvObject, nullptr);
    if (RT_FAILURE(rc))
        return rc;
    std::strcpy(pData->szTag, "?");
    CFGMR3QueryString(pCfg, "Tag", pData->szTag, sizeof(pData->szTag));
    logEvent(std::string("construct ") + pData->szTag);
    if (pDrvIns->pUpBase == nullptr || !pDrvIns->pUpBase->pfnQueryInterface(pDrvIns->pUpBase, PDMIBASE_IID))
        return VERR_PDM_MISSING_INTERFACE;

    bool fThread = false;
    CFGMR3QueryBool(pCfg, "Thread", &fThread);
    PPDMTHREAD pThread = nullptr;
    if (fThread && RT_FAILURE(rc = pDrvIns->pHlpR3->pfnThreadCreate(pDrvIns, &pThread, const_cast<char *>("driver"),
                                                                     testThreadBody, testThreadWakeUp, "TestDrv")))
        return rc;
    bool fFail = false;
    CFGMR3QueryBool(pCfg, "Fail", &fFail);
    if (fFail)
        return PDMDrvHlpVMSetError(pDrvIns, VERR_GENERAL_FAILURE, __FILE__, __LINE__, __func__,
                                   "driver '%s' refuses", pData->szTag);
    PPDMIBASE pBelow = nullptr;
    rc = pDrvIns->pHlpR3->pfnAttach(pDrvIns, 0, &pBelow);
    if (rc == VERR_PDM_NO_ATTACHED_DRIVER)
        return VINF_SUCCESS;   // the bottom of its chain
    if (RT_SUCCESS(rc) && pDrvIns->pDownBase != pBelow)
        return VERR_INTERNAL_ERROR;
    return rc;
}

void testDrvDestruct(PPDMDRVINS pDrvIns)
{
    logEvent(std::string("destruct ") + PDMINS_2_DATA<TestDrvData>(pDrvIns)->szTag);
}

void testDrvReset(PPDMDRVINS pDrvIns)
{
    logEvent(std::string("reset ") + PDMINS_2_DATA<TestDrvData>(pDrvIns)->szTag);
}

PDMDRVREG makeReg(const char *pszName)
{
    PDMDRVREG reg{};
    reg.u32Version = PDM_DRVREG_VERSION;
    std::strncpy(reg.szName, pszName, sizeof(reg.szName) - 1);
    reg.pszDescription = "Test driver.";
    reg.fFlags = 2;
    reg.fClass = 0x200;
    reg.cMaxInstances = UINT32_MAX;
    reg.cbInstance = sizeof(TestDrvData);
    reg.pfnConstruct = testDrvConstruct;
    reg.pfnDestruct = testDrvDestruct;
    reg.pfnReset = testDrvReset;
    reg.u32VersionEnd = PDM_DRVREG_VERSION;
    return reg;
}

const PDMDRVREG g_testDrvReg = makeReg("TestDrv");

int testModuleRegister(const PDMDRVREGCB *pCallbacks, uint32_t u32Version)
{
    if (u32Version != QUIL_VMM_INTERFACE_VERSION)
        return VERR_VERSION_MISMATCH;
    return pCallbacks->pfnRegister(pCallbacks, &g_testDrvReg);
}

// A device from a device module: two fixed LUNs, each offering a port that names its LUN.
#define TESTDEV_PORT_IID "0c6a5f0e-93d2-4b8e-8f5e-4a1d6b2c7e90"

struct TestDevPort
{
    unsigned iLun;
};

struct TestDevData
{
    TestDevPort aPorts[2];
};

void *testDevQueryLunInterface(PPDMDEVINS pDevIns, unsigned iLun, const char *pszIID)
{
    if (std::strcmp(pszIID, TESTDEV_PORT_IID) || iLun >= 2)
        return nullptr;
    return &PDMDEVINS_2_DATA<TestDevData>(pDevIns)->aPorts[iLun];
}

int testDevConstruct(PPDMDEVINS pDevIns, int iInstance, PCFGMNODE pCfg)
{
    logEvent("construct device " + std::to_string(iInstance));
    if (!PDM_VERSION_ARE_COMPATIBLE(pDevIns->u32Version, PDM_DEVINS_VERSION)
        || !PDM_VERSION_ARE_COMPATIBLE(pDevIns->pHlpR3->u32Version, PDM_DEVHLPR3_VERSION))
        return VERR_PDM_DEVINS_VERSION_MISMATCH;
    auto *pData = PDMDEVINS_2_DATA<TestDevData>(pDevIns);
    pData->aPorts[0].iLun = 0;
    pData->aPorts[1].iLun = 1;
    bool fThread = false;
    CFGMR3QueryBool(pCfg, "Thread", &fThread);
    PPDMTHREAD pThread = nullptr;
    if (fThread)
        if (int rc = pDevIns->pHlpR3->pfnThreadCreate(pDevIns, &pThread, const_cast<char *>("device"), testThreadBody,
                                                       testThreadWakeUp, "TestDev");
            RT_FAILURE(rc))
            return rc;
    bool fFail = false;
    CFGMR3QueryBool(pCfg, "Fail", &fFail);
    if (fFail)
        return PDMDevHlpVMSetError(pDevIns, VERR_PDM_DEVINS_UNKNOWN_CFG_VALUES, __FILE__, __LINE__, __func__,
                                   "device refuses");
    return VINF_SUCCESS;
}

PDMDEVREG makeDevReg(const char *pszName)
{
    PDMDEVREG reg{};
    reg.u32Version = PDM_DEVREG_VERSION;
    std::strncpy(reg.szName, pszName, sizeof(reg.szName) - 1);
    reg.pszDescription = "Test device.";
    reg.cMaxInstances = 1;
    reg.cLuns = 2;
    reg.cbInstance = sizeof(TestDevData);
    reg.pfnConstruct = testDevConstruct;
    reg.pfnDestruct = [](PPDMDEVINS pDevIns) { logEvent("destruct device " + std::to_string(pDevIns->iInstance)); };
    reg.pfnReset = [](PPDMDEVINS pDevIns) {
        logEvent(pDevIns->pHlpR3->pfnQueryLunBelow(pDevIns, 1) ? "reset device, driver on LUN 1" : "reset device");
    };
    reg.pfnQueryLunInterface = testDevQueryLunInterface;
    reg.u32VersionEnd = PDM_DEVREG_VERSION;
    return reg;
}

const PDMDEVREG g_testDevReg = makeDevReg("testdev");

int testDeviceModuleRegister(const PDMDEVREGCB *pCallbacks, uint32_t u32Version)
{
    if (u32Version != QUIL_VMM_INTERFACE_VERSION)
        return VERR_VERSION_MISMATCH;
    return pCallbacks->pfnRegister(pCallbacks, &g_testDevReg);
}

class VmmPdm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VMMTestReset();
        VMMTestRegisterModule("QuilTestDrivers", testModuleRegister);
        VMMTestRegisterDeviceModule("QuilTestDevices", testDeviceModuleRegister);
        takeLog();
    }
    void TearDown() override { VMMTestReset(); }

    /** The configuration most tests use: a controller with a two-driver chain on port 0,
     *  an empty port, and the test driver on a device without fixed LUNs. */
    static int buildConfig(PVM pVM, void *pvObject)
    {
        PCFGMNODE pRoot = CFGMR3GetRoot(pVM);
        PCFGMNODE pNode = nullptr;
        CFGMR3InsertNode(pRoot, "PDM/Drivers/Test", &pNode);
        CFGMR3InsertString(pNode, "Path", "QuilTestDrivers");

        PCFGMNODE pLun = nullptr;
        CFGMR3InsertNode(pRoot, "Devices/ahci/0/LUN#0", &pLun);
        CFGMR3InsertString(pLun, "Driver", "TestDrv");
        CFGMR3InsertNode(pLun, "Config", &pNode);
        CFGMR3InsertString(pNode, "Tag", "top");
        CFGMR3InsertNode(pLun, "AttachedDriver", &pNode);
        CFGMR3InsertString(pNode, "Driver", "TestDrv");
        CFGMR3InsertNode(pNode, "Config", &pNode);
        CFGMR3InsertString(pNode, "Tag", "bottom");

        CFGMR3InsertNode(pRoot, "Devices/pcarch/0/LUN#0", &pLun);
        CFGMR3InsertString(pLun, "Driver", "TestDrv");
        CFGMR3InsertNode(pLun, "Config", &pNode);
        CFGMR3InsertString(pNode, "Tag", "status");
        CFGMR3InsertInteger(pNode, "Object", uintptr_t(pvObject));
        return VINF_SUCCESS;
    }

    int object = 0;
};

TEST_F(VmmPdm, CreateBuildsDevicesAndDriverChains)
{
    TestVM vm;
    vm.construct = [this](PUVM, PVM pVM) { return buildConfig(pVM, &object); };
    ASSERT_EQ(VINF_SUCCESS, vm.create(2));
    EXPECT_EQ((std::vector<std::string>{"construct top", "construct bottom", "construct status"}), takeLog());

    PUVM pUVM = VMR3GetUVM(vm.pVM);
    PPDMIBASE pBase = nullptr;
    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryLun(pUVM, "pcarch", 0, 0, &pBase));
    auto *pData = PDMIBASE_QUERY_INTERFACE<TestDrvData>(pBase, TESTDRV_OBJECT_IID);
    ASSERT_NE(nullptr, pData);
    EXPECT_EQ(&object, pData->pvObject);
    EXPECT_EQ(nullptr, PDMIBASE_QUERY_INTERFACE<void>(pBase, PDMIMEDIA_IID));

    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryLun(pUVM, "ahci", 0, 0, &pBase));
    EXPECT_STREQ("top", PDMIBASE_QUERY_INTERFACE<TestDrvData>(pBase, TESTDRV_OBJECT_IID)->szTag);
    PPDMDRVINS pTop = PDMIBASE_2_PDMDRV(pBase);
    ASSERT_NE(nullptr, pTop->pDownBase);
    EXPECT_STREQ("bottom", PDMIBASE_QUERY_INTERFACE<TestDrvData>(pTop->pDownBase, TESTDRV_OBJECT_IID)->szTag);
    PPDMIBASE pDevBase = nullptr;
    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryDeviceLun(pUVM, "ahci", 0, 0, &pDevBase));
    EXPECT_EQ(pDevBase, pTop->pUpBase);

    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    ASSERT_EQ(VINF_SUCCESS, VMR3Reset(vm.pVM));
    EXPECT_EQ((std::vector<std::string>{"reset top", "reset bottom", "reset status"}), takeLog());

    EXPECT_EQ(VINF_SUCCESS, VMR3PowerOff(vm.pVM));
    EXPECT_EQ(VINF_SUCCESS, VMR3Destroy(vm.pVM));
    vm.pVM = nullptr;
    EXPECT_EQ((std::vector<std::string>{"destruct status", "destruct bottom", "destruct top"}), takeLog());
}

TEST_F(VmmPdm, DeviceModulesRegisterTheirDevices)
{
    TestVM vm;
    vm.construct = [](PUVM, PVM pVM) {
        PCFGMNODE pRoot = CFGMR3GetRoot(pVM);
        PCFGMNODE pNode = nullptr;
        CFGMR3InsertNode(pRoot, "PDM/Devices/Test", &pNode);
        CFGMR3InsertString(pNode, "Path", "QuilTestDevices");
        CFGMR3InsertNode(pRoot, "PDM/Drivers/Test", &pNode);
        CFGMR3InsertString(pNode, "Path", "QuilTestDrivers");
        PCFGMNODE pLun = nullptr;
        CFGMR3InsertNode(pRoot, "Devices/testdev/0/LUN#1", &pLun);
        return CFGMR3InsertString(pLun, "Driver", "TestDrv");
    };
    ASSERT_EQ(VINF_SUCCESS, vm.create(1));
    // The device is built before the drivers on its LUNs.
    EXPECT_EQ((std::vector<std::string>{"construct device 0", "construct ?"}), takeLog());

    PUVM pUVM = VMR3GetUVM(vm.pVM);
    PPDMIBASE pBase = nullptr;
    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryDeviceLun(pUVM, "testdev", 0, 0, &pBase));
    auto *pPort = PDMIBASE_QUERY_INTERFACE<TestDevPort>(pBase, TESTDEV_PORT_IID);
    ASSERT_NE(nullptr, pPort);
    EXPECT_EQ(0u, pPort->iLun);
    EXPECT_EQ(VERR_PDM_NO_DRIVER_ATTACHED_TO_LUN, PDMR3QueryLun(pUVM, "testdev", 0, 0, &pBase));
    EXPECT_EQ(VERR_PDM_LUN_NOT_FOUND, PDMR3QueryDeviceLun(pUVM, "testdev", 0, 2, &pBase));

    // The driver above LUN 1 reaches the device's port for that LUN through its up base.
    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryLun(pUVM, "testdev", 0, 1, &pBase));
    PPDMDRVINS pDrvIns = PDMIBASE_2_PDMDRV(pBase);
    pPort = PDMIBASE_QUERY_INTERFACE<TestDevPort>(pDrvIns->pUpBase, TESTDEV_PORT_IID);
    ASSERT_NE(nullptr, pPort);
    EXPECT_EQ(1u, pPort->iLun);

    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    ASSERT_EQ(VINF_SUCCESS, VMR3Reset(vm.pVM));
    EXPECT_EQ((std::vector<std::string>{"reset device, driver on LUN 1", "reset ?"}), takeLog());
    EXPECT_EQ(VINF_SUCCESS, VMR3PowerOff(vm.pVM));
    EXPECT_EQ(VINF_SUCCESS, VMR3Destroy(vm.pVM));
    vm.pVM = nullptr;
    EXPECT_EQ((std::vector<std::string>{"destruct ?", "destruct device 0"}), takeLog());
}

TEST_F(VmmPdm, ADeviceModuleLoadsFromTheProgramsFolder)
{
    TestVM vm;
    vm.construct = [](PUVM, PVM pVM) {
        PCFGMNODE pNode = nullptr;
        CFGMR3InsertNode(CFGMR3GetRoot(pVM), "PDM/Devices/Module", &pNode);
        CFGMR3InsertString(pNode, "Path", "quilvmm-devmodule");
        return CFGMR3InsertNode(CFGMR3GetRoot(pVM), "Devices/moduledev/0", nullptr);
    };
    ASSERT_EQ(VINF_SUCCESS, vm.create(1));
    PPDMIBASE pBase = nullptr;
    EXPECT_EQ(VINF_SUCCESS, PDMR3QueryDeviceLun(VMR3GetUVM(vm.pVM), "moduledev", 0, 0, &pBase));
    EXPECT_EQ(VERR_PDM_NO_DRIVER_ATTACHED_TO_LUN, PDMR3QueryLun(VMR3GetUVM(vm.pVM), "moduledev", 0, 0, &pBase));
}

TEST_F(VmmPdm, DeviceAndDriverThreadsTellTheOwnerAndStopBeforeTheirDestructors)
{
    // The second thread pair of the owner's methods: called on the device and driver threads only.
    static std::mutex s_lock;
    static std::vector<std::string> s_calls;
    static std::set<std::thread::id> s_threads;
    static void (*const note)(const char *, PUVM) = [](const char *psz, PUVM pUVM) {
        std::lock_guard<std::mutex> guard(s_lock);
        s_calls.push_back(std::string(psz) + (VMR3GetVMCPUId(VMR3GetVM(pUVM)) == UINT32_MAX ? "" : " on an EMT"));
        s_threads.insert(std::this_thread::get_id());
    };
    static MonitorUserMethods s_methods = {
        MONITORUSERMETHODS_MAGIC, MONITORUSERMETHODS_VERSION, nullptr, nullptr, nullptr,
        [](const MonitorUserMethods *, PUVM pUVM) { note("init", pUVM); },
        [](const MonitorUserMethods *, PUVM pUVM) { note("term", pUVM); }, MONITORUSERMETHODS_MAGIC};
    s_calls.clear();
    s_threads.clear();
    {
        TestVM vm;
        vm.construct = [](PUVM, PVM pVM) {
            PCFGMNODE pRoot = CFGMR3GetRoot(pVM);
            PCFGMNODE pNode = nullptr;
            CFGMR3InsertNode(pRoot, "PDM/Devices/Test", &pNode);
            CFGMR3InsertString(pNode, "Path", "QuilTestDevices");
            CFGMR3InsertNode(pRoot, "PDM/Drivers/Test", &pNode);
            CFGMR3InsertString(pNode, "Path", "QuilTestDrivers");
            CFGMR3InsertNode(pRoot, "Devices/testdev/0/Config", &pNode);
            CFGMR3InsertInteger(pNode, "Thread", 1);
            CFGMR3InsertNode(pRoot, "Devices/testdev/0/LUN#0/Config", &pNode);
            CFGMR3InsertInteger(pNode, "Thread", 1);
            return CFGMR3InsertString(CFGMR3GetParent(pNode), "Driver", "TestDrv");
        };
        ASSERT_EQ(VINF_SUCCESS, vm.create(2, &s_methods));
        ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
        // Detaching the driver stops its thread before its destructor runs.
        takeLog();
        ASSERT_EQ(VINF_SUCCESS, PDMR3DeviceDetach(VMR3GetUVM(vm.pVM), "testdev", 0, 0, 0));
        EXPECT_EQ((std::vector<std::string>{"thread end driver", "destruct ?"}), takeLog());
    }
    EXPECT_EQ((std::vector<std::string>{"thread end device", "destruct device 0"}), takeLog());
    std::lock_guard<std::mutex> guard(s_lock);
    std::vector<std::string> sorted = s_calls;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((std::vector<std::string>{"init", "init", "term", "term"}), sorted);
    EXPECT_EQ(2u, s_threads.size());
}

TEST_F(VmmPdm, LunStatusesAndRunTimeDetachAndAttach)
{
    TestVM vm;
    vm.construct = [this](PUVM, PVM pVM) { return buildConfig(pVM, &object); };
    ASSERT_EQ(VINF_SUCCESS, vm.create(1));
    PUVM pUVM = VMR3GetUVM(vm.pVM);
    takeLog();

    PPDMIBASE pBase = nullptr;
    struct Case { const char *what; int rc; int expected; };
    const Case cases[] = {
        {"empty port", PDMR3QueryLun(pUVM, "ahci", 0, 1, &pBase), VERR_PDM_NO_DRIVER_ATTACHED_TO_LUN},
        {"empty port, device side", PDMR3QueryDeviceLun(pUVM, "ahci", 0, 1, &pBase), VINF_SUCCESS},
        {"past the last port", PDMR3QueryLun(pUVM, "ahci", 0, 30, &pBase), VERR_PDM_LUN_NOT_FOUND},
        {"unconfigured LUN of a plain device", PDMR3QueryDeviceLun(pUVM, "pcarch", 0, 1, &pBase), VERR_PDM_LUN_NOT_FOUND},
        {"device not built", PDMR3QueryLun(pUVM, "e1000", 0, 0, &pBase), VERR_PDM_DEVICE_NOT_FOUND},
        {"second instance", PDMR3QueryLun(pUVM, "ahci", 1, 0, &pBase), VERR_PDM_DEVICE_INSTANCE_NOT_FOUND},
        {"detach an empty port", PDMR3DeviceDetach(pUVM, "ahci", 0, 1, 0), VERR_PDM_NO_DRIVER_ATTACHED_TO_LUN},
        {"attach an unconfigured port", PDMR3DeviceAttach(pUVM, "ahci", 0, 1, 0, &pBase), VERR_PDM_NO_ATTACHED_DRIVER},
        {"attach an occupied port", PDMR3DeviceAttach(pUVM, "ahci", 0, 0, 0, &pBase), VERR_PDM_DRIVER_ALREADY_ATTACHED},
        {"driver by name", PDMR3QueryDriverOnLun(pUVM, "ahci", 0, 0, "TestDrv", &pBase), VINF_SUCCESS},
        {"driver not in the chain", PDMR3QueryDriverOnLun(pUVM, "ahci", 0, 0, "VD", &pBase), VERR_PDM_DRIVER_NOT_FOUND},
        {"second occurrence missing", PDMR3DriverDetach(pUVM, "ahci", 0, 0, "TestDrv", 2, 0), VERR_PDM_DRIVER_INSTANCE_NOT_FOUND},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, c.rc) << c.what;
    EXPECT_TRUE(takeLog().empty());

    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    // Detach the bottom driver alone, then attach it again below the top one.
    EXPECT_EQ(VINF_SUCCESS, PDMR3DriverDetach(pUVM, "ahci", 0, 0, "TestDrv", 1, 0));
    EXPECT_EQ((std::vector<std::string>{"destruct bottom"}), takeLog());
    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryLun(pUVM, "ahci", 0, 0, &pBase));
    EXPECT_EQ(nullptr, PDMIBASE_2_PDMDRV(pBase)->pDownBase);
    EXPECT_EQ(VINF_SUCCESS, PDMR3DriverAttach(pUVM, "ahci", 0, 0, 0, &pBase));
    EXPECT_STREQ("bottom", PDMIBASE_QUERY_INTERFACE<TestDrvData>(pBase, TESTDRV_OBJECT_IID)->szTag);

    // The whole chain goes and comes back, as a medium change does.
    EXPECT_EQ(VINF_SUCCESS, PDMR3DeviceDetach(pUVM, "ahci", 0, 0, 0));
    EXPECT_EQ(VERR_PDM_NO_DRIVER_ATTACHED_TO_LUN, PDMR3QueryLun(pUVM, "ahci", 0, 0, &pBase));
    // A port configured while the VM runs can be attached too.
    PCFGMNODE pLun = nullptr;
    ASSERT_EQ(VINF_SUCCESS, CFGMR3InsertNode(CFGMR3GetRoot(vm.pVM), "Devices/pcarch/0/LUN#3", &pLun));
    CFGMR3InsertString(pLun, "Driver", "TestDrv");
    EXPECT_EQ(VINF_SUCCESS, PDMR3DeviceAttach(pUVM, "pcarch", 0, 3, 0, &pBase));
    EXPECT_EQ(VINF_SUCCESS, PDMR3DeviceAttach(pUVM, "ahci", 0, 0, 0, &pBase));
    EXPECT_STREQ("top", PDMIBASE_QUERY_INTERFACE<TestDrvData>(pBase, TESTDRV_OBJECT_IID)->szTag);
    EXPECT_EQ((std::vector<std::string>{"construct bottom", "destruct bottom", "destruct top", "construct ?",
                                        "construct top", "construct bottom"}),
              takeLog());
}

TEST_F(VmmPdm, FailuresWhileBuildingFailCreate)
{
    struct Case
    {
        const char *what;
        std::function<void(PVM)> change;
        int rc;
    };
    const Case cases[] = {
        {"a driver refuses", [](PVM pVM) {
             CFGMR3InsertInteger(CFGMR3GetChild(CFGMR3GetRoot(pVM), "Devices/ahci/0/LUN#0/AttachedDriver/Config"), "Fail", 1);
         }, VERR_GENERAL_FAILURE},
        {"a module path with a separator", [](PVM pVM) {
             PCFGMNODE pNode = nullptr;
             CFGMR3InsertNode(CFGMR3GetRoot(pVM), "PDM/Drivers/Evil", &pNode);
             CFGMR3InsertString(pNode, "Path", "../lib/QuilTestDrivers");
         }, VERR_INVALID_NAME},
        {"a module without the export", [](PVM pVM) {
             PCFGMNODE pNode = nullptr;
             CFGMR3InsertNode(CFGMR3GetRoot(pVM), "PDM/Drivers/NoExport", &pNode);
             CFGMR3InsertString(pNode, "Path", "quilvmm-noexport");
         }, VERR_PDM_NO_REGISTRATION_EXPORT},
        {"a missing module", [](PVM pVM) {
             PCFGMNODE pNode = nullptr;
             CFGMR3InsertNode(CFGMR3GetRoot(pVM), "PDM/Drivers/Missing", &pNode);
             CFGMR3InsertString(pNode, "Path", "quilvmm-no-such-module");
         }, VERR_FILE_NOT_FOUND},
        {"an unknown driver", [](PVM pVM) {
             PCFGMNODE pLun = CFGMR3GetChild(CFGMR3GetRoot(pVM), "Devices/ahci/0/LUN#0");
             CFGMR3RemoveValue(pLun, "Driver");
             CFGMR3InsertString(pLun, "Driver", "NoSuchDriver");
         }, VERR_PDM_DRIVER_NOT_FOUND},
        {"an unknown device", [](PVM pVM) {
             CFGMR3InsertNode(CFGMR3GetRoot(pVM), "Devices/nosuchdevice/0", nullptr);
         }, VERR_PDM_DEVICE_NOT_FOUND},
        {"a device module without the export", [](PVM pVM) {
             PCFGMNODE pNode = nullptr;
             CFGMR3InsertNode(CFGMR3GetRoot(pVM), "PDM/Devices/NoExport", &pNode);
             CFGMR3InsertString(pNode, "Path", "quilvmm-noexport");
         }, VERR_PDM_NO_REGISTRATION_EXPORT},
        {"a device module named as a driver module", [](PVM pVM) {
             PCFGMNODE pNode = nullptr;
             CFGMR3InsertNode(CFGMR3GetRoot(pVM), "PDM/Drivers/Devices", &pNode);
             CFGMR3InsertString(pNode, "Path", "QuilTestDevices");
         }, VERR_PDM_NO_REGISTRATION_EXPORT},
        {"a device module path with a separator", [](PVM pVM) {
             PCFGMNODE pNode = nullptr;
             CFGMR3InsertNode(CFGMR3GetRoot(pVM), "PDM/Devices/Evil", &pNode);
             CFGMR3InsertString(pNode, "Path", "/tmp/QuilTestDevices");
         }, VERR_INVALID_NAME},
        {"a device refuses", [](PVM pVM) {
             PCFGMNODE pNode = nullptr;
             CFGMR3InsertNode(CFGMR3GetRoot(pVM), "PDM/Devices/Test", &pNode);
             CFGMR3InsertString(pNode, "Path", "QuilTestDevices");
             CFGMR3InsertNode(CFGMR3GetRoot(pVM), "Devices/testdev/0/Config", &pNode);
             CFGMR3InsertInteger(pNode, "Fail", 1);
         }, VERR_PDM_DEVINS_UNKNOWN_CFG_VALUES},
        {"too many device instances", [](PVM pVM) {
             PCFGMNODE pNode = nullptr;
             CFGMR3InsertNode(CFGMR3GetRoot(pVM), "PDM/Devices/Test", &pNode);
             CFGMR3InsertString(pNode, "Path", "QuilTestDevices");
             CFGMR3InsertNode(CFGMR3GetRoot(pVM), "Devices/testdev/0", nullptr);
             CFGMR3InsertNode(CFGMR3GetRoot(pVM), "Devices/testdev/1", nullptr);
         }, VERR_PDM_TOO_MANY_DEVICE_INSTANCES},
        {"a device module registers a monitor device's name", [](PVM pVM) {
             PCFGMNODE pNode = nullptr;
             CFGMR3InsertNode(CFGMR3GetRoot(pVM), "PDM/Devices/Clash", &pNode);
             CFGMR3InsertString(pNode, "Path", "QuilClashDevices");
         }, VERR_PDM_DEVICE_NAME_CLASH},
        {"a device record of another version", [](PVM pVM) {
             PCFGMNODE pNode = nullptr;
             CFGMR3InsertNode(CFGMR3GetRoot(pVM), "PDM/Devices/Bad", &pNode);
             CFGMR3InsertString(pNode, "Path", "QuilBadDevices");
         }, VERR_PDM_UNKNOWN_DEVREG_VERSION},
        {"the module registers a driver twice", [](PVM pVM) {
             PCFGMNODE pNode = nullptr;
             CFGMR3InsertNode(CFGMR3GetRoot(pVM), "PDM/Drivers/Again", &pNode);
             CFGMR3InsertString(pNode, "Path", "QuilTestDrivers");
         }, VERR_PDM_DRIVER_NAME_CLASH},
    };
    static const PDMDEVREG s_clash = makeDevReg("ahci");
    VMMTestRegisterDeviceModule("QuilClashDevices", [](const PDMDEVREGCB *pCallbacks, uint32_t) {
        return pCallbacks->pfnRegister(pCallbacks, &s_clash);
    });
    static PDMDEVREG s_badEnd = makeDevReg("badend");
    s_badEnd.u32VersionEnd = 0xF0F90020;
    VMMTestRegisterDeviceModule("QuilBadDevices", [](const PDMDEVREGCB *pCallbacks, uint32_t) {
        return pCallbacks->pfnRegister(pCallbacks, &s_badEnd);
    });
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        TestVM vm;
        vm.construct = [&](PUVM, PVM pVM) {
            buildConfig(pVM, &object);
            c.change(pVM);
            return VINF_SUCCESS;
        };
        EXPECT_EQ(c.rc, vm.create(2));
        EXPECT_EQ(nullptr, vm.pVM);
        EXPECT_FALSE(vm.errors.empty());
        // The constructor's reference keeps the user-mode handle until released.
        ASSERT_NE(nullptr, vm.pUVMRetained);
        EXPECT_EQ(VMSTATE_TERMINATED, VMR3GetStateU(vm.pUVMRetained));
        // Whatever was constructed was destructed again.
        auto log = takeLog();
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string &s) { return s.rfind("construct", 0) == 0; }),
                  std::count_if(log.begin(), log.end(), [](const std::string &s) { return s.rfind("destruct", 0) == 0; }));
    }
}

TEST_F(VmmPdm, RecordVersionsFollowTheCompatibilityRule)
{
    struct Case { uint32_t uIns, uHlp; int rc; } const cases[] = {
        {PDM_DRVINS_VERSION, PDM_DRVHLPR3_VERSION, VINF_SUCCESS},
        {0xF0FE0011, 0xF0FB0021, VINF_SUCCESS},
        {0xF0FE0020, PDM_DRVHLPR3_VERSION, VERR_PDM_DRVINS_VERSION_MISMATCH},
        {0xF0FE000F, PDM_DRVHLPR3_VERSION, VERR_PDM_DRVINS_VERSION_MISMATCH},
        {PDM_DRVINS_VERSION, 0xF0FB0030, VERR_PDM_DRVHLPR3_VERSION_MISMATCH},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.uIns);
        VMMTestSetRecordVersions(c.uIns, c.uHlp);
        TestVM vm;
        vm.construct = [this](PUVM, PVM pVM) { return buildConfig(pVM, &object); };
        EXPECT_EQ(c.rc, vm.create(1));
    }

    // Registration records are checked at both ends.
    static PDMDRVREG s_bad = makeReg("BadEnd");
    s_bad.u32VersionEnd = 0xF0FF0020;
    VMMTestRegisterModule("QuilBadDrivers", [](const PDMDRVREGCB *pCallbacks, uint32_t) {
        return pCallbacks->pfnRegister(pCallbacks, &s_bad);
    });
    VMMTestSetRecordVersions(PDM_DRVINS_VERSION, PDM_DRVHLPR3_VERSION);
    TestVM vm;
    vm.construct = [](PUVM, PVM pVM) {
        PCFGMNODE pNode = nullptr;
        CFGMR3InsertNode(CFGMR3GetRoot(pVM), "PDM/Drivers/Bad", &pNode);
        return CFGMR3InsertString(pNode, "Path", "QuilBadDrivers");
    };
    EXPECT_EQ(VERR_PDM_UNKNOWN_DRVREG_VERSION, vm.create(1));
}

TEST_F(VmmPdm, ChosenFailuresAndTheSaveRequest)
{
    TestVM vm;
    static std::atomic<int> s_cSaves{0};
    static MonitorUserMethods s_methods = {MONITORUSERMETHODS_MAGIC, MONITORUSERMETHODS_VERSION,
                                           [](const MonitorUserMethods *, PUVM) { s_cSaves++; return VINF_SUCCESS; },
                                           nullptr, nullptr, nullptr, nullptr, MONITORUSERMETHODS_MAGIC};
    ASSERT_EQ(VINF_SUCCESS, vm.create(1, &s_methods));
    VMMTestFailCall("VMR3PowerOn", VERR_NO_MEMORY);
    EXPECT_EQ(VERR_NO_MEMORY, VMR3PowerOn(vm.pVM));
    EXPECT_EQ(VMSTATE_CREATED, VMR3GetState(vm.pVM));
    EXPECT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));   // once only
    VMMTestFailCall("VMR3PowerOff", VERR_VM_INVALID_VM_STATE);
    EXPECT_EQ(VERR_VM_INVALID_VM_STATE, VMR3PowerOff(vm.pVM));
    EXPECT_EQ(VMSTATE_RUNNING, VMR3GetState(vm.pVM));
    EXPECT_EQ(VINF_SUCCESS, VMMTestRequestSave(vm.pVM));
    EXPECT_EQ(1, s_cSaves.load());
}

TEST_F(VmmPdm, DeviceInterfacesAndNullDrivers)
{
    TestVM vm;
    vm.construct = [](PUVM, PVM pVM) {
        PCFGMNODE pRoot = CFGMR3GetRoot(pVM);
        CFGMR3InsertNode(pRoot, "Devices/acpi/0", nullptr);
        CFGMR3InsertNode(pRoot, "Devices/ahci/0", nullptr);
        PCFGMNODE pLun = nullptr;
        CFGMR3InsertNode(pRoot, "Devices/e1000/0/LUN#0", &pLun);
        CFGMR3InsertString(pLun, "Driver", "NetSniffer");
        PCFGMNODE pBelow = nullptr;
        CFGMR3InsertNode(pLun, "AttachedDriver", &pBelow);
        return CFGMR3InsertString(pBelow, "Driver", "IntNet");
    };
    ASSERT_EQ(VINF_SUCCESS, vm.create(2));
    PUVM pUVM = VMR3GetUVM(vm.pVM);

    PPDMIBASE pBase = nullptr;
    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryDriverOnLun(pUVM, "e1000", 0, 0, "IntNet", &pBase));
    EXPECT_EQ(nullptr, PDMIBASE_QUERY_INTERFACE<void>(pBase, PDMINETWORKCONFIG_IID));

    // The network card's link state, through the device side of its LUN 0.
    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryDeviceLun(pUVM, "e1000", 0, 0, &pBase));
    auto *pNet = PDMIBASE_QUERY_INTERFACE<PDMINETWORKCONFIG>(pBase, PDMINETWORKCONFIG_IID);
    ASSERT_NE(nullptr, pNet);
    EXPECT_EQ(PDMNETWORKLINKSTATE_UP, pNet->pfnGetLinkState(pNet));
    EXPECT_EQ(VINF_SUCCESS, pNet->pfnSetLinkState(pNet, PDMNETWORKLINKSTATE_DOWN));
    EXPECT_EQ(PDMNETWORKLINKSTATE_DOWN, pNet->pfnGetLinkState(pNet));
    EXPECT_EQ(VERR_INVALID_PARAMETER, pNet->pfnSetLinkState(pNet, PDMNETWORKLINKSTATE(7)));

    // ACPI buttons; a controller has none.
    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryDeviceLun(pUVM, "acpi", 0, 0, &pBase));
    auto *pAcpi = PDMIBASE_QUERY_INTERFACE<PDMIACPIPORT>(pBase, PDMIACPIPORT_IID);
    ASSERT_NE(nullptr, pAcpi);
    bool f = true;
    EXPECT_EQ(VINF_SUCCESS, pAcpi->pfnPowerButtonPress(pAcpi));
    EXPECT_EQ(VINF_SUCCESS, pAcpi->pfnGetPowerButtonHandled(pAcpi, &f));
    EXPECT_FALSE(f);
    EXPECT_EQ(VINF_SUCCESS, pAcpi->pfnGetCpuStatus(pAcpi, 1, &f));
    EXPECT_TRUE(f);
    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryDeviceLun(pUVM, "ahci", 0, 0, &pBase));
    EXPECT_EQ(nullptr, PDMIBASE_QUERY_INTERFACE<PDMIACPIPORT>(pBase, PDMIACPIPORT_IID));

    // One light per port.
    auto *pLeds = PDMIBASE_QUERY_INTERFACE<PDMILEDPORTS>(pBase, PDMILEDPORTS_IID);
    ASSERT_NE(nullptr, pLeds);
    PDMLED *pLed = nullptr;
    EXPECT_EQ(VINF_SUCCESS, pLeds->pfnQueryStatusLed(pLeds, 29, &pLed));
    ASSERT_NE(nullptr, pLed);
    EXPECT_EQ(PDMLED_MAGIC, pLed->u32Magic);
    EXPECT_EQ(VERR_PDM_LUN_NOT_FOUND, pLeds->pfnQueryStatusLed(pLeds, 30, &pLed));

    // A network card's light flashes with the guest's traffic and stays asserted until read.
    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryDeviceLun(pUVM, "e1000", 0, 0, &pBase));
    pLeds = PDMIBASE_QUERY_INTERFACE<PDMILEDPORTS>(pBase, PDMILEDPORTS_IID);
    ASSERT_EQ(VINF_SUCCESS, pLeds->pfnQueryStatusLed(pLeds, 0, &pLed));
    EXPECT_EQ(VINF_SUCCESS, VMMTestGuestActivity(vm.pVM, "e1000", 0, 0, true));
    EXPECT_EQ(VINF_SUCCESS, VMMTestGuestActivity(vm.pVM, "e1000", 0, 0, false));
    EXPECT_EQ(0u, pLed->Actual.u32);
    EXPECT_EQ(PDMLED_READING | PDMLED_WRITING, pLed->Asserted.u32);
    EXPECT_EQ(VERR_PDM_LUN_NOT_FOUND, VMMTestGuestActivity(vm.pVM, "e1000", 0, 1, true));
    EXPECT_EQ(VERR_PDM_DEVICE_NOT_FOUND, VMMTestGuestActivity(vm.pVM, "pcnet", 0, 0, true));
}

TEST_F(VmmPdm, NatDriverKeepsRedirectRulesBelowTheSniffer)
{
    TestVM vm;
    vm.construct = [](PUVM, PVM pVM) {
        PCFGMNODE pLun = nullptr, pBelow = nullptr;
        CFGMR3InsertNode(CFGMR3GetRoot(pVM), "Devices/pcnet/0/LUN#0", &pLun);
        CFGMR3InsertString(pLun, "Driver", "NetSniffer");
        CFGMR3InsertNode(pLun, "AttachedDriver", &pBelow);
        return CFGMR3InsertString(pBelow, "Driver", "NAT");
    };
    ASSERT_EQ(VINF_SUCCESS, vm.create(1));
    // As the console does: walk down from the top driver to the first with the interface.
    PPDMIBASE pBase = nullptr;
    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryLun(VMR3GetUVM(vm.pVM), "pcnet", 0, 0, &pBase));
    PDMINATCONFIG *pNat = nullptr;
    for (; pBase && !pNat; pBase = PDMIBASE_2_PDMDRV(pBase)->pDownBase)
        pNat = PDMIBASE_QUERY_INTERFACE<PDMINATCONFIG>(pBase, PDMINATCONFIG_IID);
    ASSERT_NE(nullptr, pNat);

    EXPECT_EQ(VINF_SUCCESS, pNat->pfnRedirectRuleCommand(pNat, false, false, "127.0.0.1", 2222, "10.0.2.15", 22));
    EXPECT_EQ(VINF_SUCCESS, pNat->pfnRedirectRuleCommand(pNat, false, true, "", 5353, "", 53));
    EXPECT_EQ(VERR_NOT_FOUND, pNat->pfnRedirectRuleCommand(pNat, true, true, "", 5353, "", 54));
    EXPECT_EQ(VINF_SUCCESS, pNat->pfnRedirectRuleCommand(pNat, true, false, "127.0.0.1", 2222, "10.0.2.15", 22));
    char sz[256];
    PPDMIBASE pNatBase = nullptr;
    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryDriverOnLun(VMR3GetUVM(vm.pVM), "pcnet", 0, 0, "NAT", &pNatBase));
    ASSERT_EQ(VINF_SUCCESS, VMMTestNatRules(pNatBase, sz, sizeof(sz)));
    EXPECT_STREQ("udp :5353 -> :53\n", sz);
}

} // namespace
