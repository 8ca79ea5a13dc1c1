// The monitor's devices with behaviour of their own: the audio sniffer and raw PCI devices,
// seen from test drivers standing where the console's drivers go.
#include "vmm-test-util.h"

#include <vmm/pdm.h>
#include <vmm/pdmdrv.h>
#include <vmm/vmm-testhooks.h>

#include <cstring>

namespace {

// Exercises the audio and raw PCI devices from below, through two stub drivers that write the
// calls they receive as strings into one shared log. The fixture registers both stubs as a module,
// a test configures a VM that names a stub under the device, and then compares the log with the
// exact strings expected. The sniffer stub also publishes the port it finds above in a global, so
// the test can call the device from the driver's side. Reading the log empties it, so a comparison
// covers what happened since the previous one.
std::mutex g_lock;
// Guarded by g_lock and touched only in note and takeCalls.
std::vector<std::string> g_calls;
// Status the input begin callback returns. A test sets a failure here to play a refusal; SetUp
// restores success.
int g_rcInputBegin = VINF_SUCCESS;

void note(const std::string &call)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_calls.push_back(call);
}

std::vector<std::string> takeCalls()
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Swaps in an empty vector under the lock, so no entry can be lost between reading and
    // clearing.
    return std::exchange(g_calls, {});
}

/** Instance data of both test drivers: the connector offered up, the port found above. */
struct ConsoleSide
{
    // One instance plays only one of the two roles, so the connectors share storage. The
    // constructor that runs decides which member is live and sets pszIID to match.
    union
    {
        PDMIAUDIOSNIFFERCONNECTOR sniffer;
        PDMIPCIRAWCONNECTOR pciRaw;
    } connector;
    // The one interface besides PDMIBASE that this instance answers to.
    const char *pszIID;
    PDMIAUDIOSNIFFERPORT *pPort;
};

// Set by snifferConstruct, and null when what is above offers no such port.
PDMIAUDIOSNIFFERPORT *g_pPort = nullptr;
// Only its address matters: it is the token given out at input begin and expected back at input
// end.
int g_userCtx = 0;
void *g_pvDeviceCtx = nullptr;   ///< what the device handed to the input begin call

void *consoleQueryInterface(PPDMIBASE pInterface, const char *pszIID)
{
    auto *pThis = PDMINS_2_DATA<ConsoleSide>(PDMIBASE_2_PDMDRV(pInterface));
    if (!std::strcmp(pszIID, PDMIBASE_IID))
        return pInterface;
    // The address of a union is also the address of its members, so this one return serves both
    // connector types.
    return !std::strcmp(pszIID, pThis->pszIID) ? &pThis->connector : nullptr;
}

int snifferConstruct(PPDMDRVINS pDrvIns, PCFGMNODE, uint32_t)
{
    auto *pThis = PDMINS_2_DATA<ConsoleSide>(pDrvIns);
    pDrvIns->IBase.pfnQueryInterface = consoleQueryInterface;
    pThis->pszIID = PDMIAUDIOSNIFFERCONNECTOR_IID;
    // The lambdas fill the connector in member order: samples, volume, input begin, input end.
    // They capture nothing, so they convert to plain function pointers and have to use globals.
    pThis->connector.sniffer = {
        [](PDMIAUDIOSNIFFERCONNECTOR *, void *pv, uint32_t cSamples, int iHz, int cCh, int cBits, bool fUnsigned) {
            // The samples are logged as a C string, so the buffer must end in a zero byte. The
            // test passes "pcm" with a count of 4, which includes that byte.
            note("samples " + std::to_string(cSamples) + " " + std::to_string(iHz) + " " + std::to_string(cCh) + " "
                 + std::to_string(cBits) + (fUnsigned ? " unsigned " : " signed ") + static_cast<const char *>(pv));
        },
        [](PDMIAUDIOSNIFFERCONNECTOR *, uint16_t uLeft, uint16_t uRight) {
            note("volume " + std::to_string(uLeft) + " " + std::to_string(uRight));
        },
        [](PDMIAUDIOSNIFFERCONNECTOR *, void **ppvUserCtx, void *pvContext, uint32_t cSamples, uint32_t iHz, uint32_t cCh,
           uint32_t cBits) {
            // Logged before the status is returned, so a refused begin leaves an entry too.
            note("input begin " + std::to_string(cSamples) + " " + std::to_string(iHz) + " " + std::to_string(cCh)
                 + " " + std::to_string(cBits));
            *ppvUserCtx = &g_userCtx;
            g_pvDeviceCtx = pvContext;
            return g_rcInputBegin;
        },
        [](PDMIAUDIOSNIFFERCONNECTOR *, void *pvUserCtx) {
            note(pvUserCtx == &g_userCtx ? "input end" : "input end, wrong context");
        }};
    // The port is looked up while constructing; without it the constructor fails instead of
    // leaving a null port for later calls.
    pThis->pPort = PDMIBASE_QUERY_INTERFACE<PDMIAUDIOSNIFFERPORT>(pDrvIns->pUpBase, PDMIAUDIOSNIFFERPORT_IID);
    g_pPort = pThis->pPort;
    return pThis->pPort ? VINF_SUCCESS : VERR_PDM_MISSING_INTERFACE_ABOVE;
}

int pciRawConstruct(PPDMDRVINS pDrvIns, PCFGMNODE, uint32_t)
{
    auto *pThis = PDMINS_2_DATA<ConsoleSide>(pDrvIns);
    pDrvIns->IBase.pfnQueryInterface = consoleQueryInterface;
    pThis->pszIID = PDMIPCIRAWCONNECTOR_IID;
    pThis->connector.pciRaw = {[](PDMIPCIRAWCONNECTOR *, const char *pcszName, uint32_t uHost, uint32_t uGuest, int rc) {
        char sz[96];
        // The status is printed by name through %Rrc, which gives lines such as "nic 0x301 0x28
        // VINF_SUCCESS".
        RTStrPrintf(sz, sizeof(sz), "%s %#x %#x %Rrc", pcszName, uHost, uGuest, rc);
        note(sz);
        return VINF_SUCCESS;
    }};
    return VINF_SUCCESS;
}

PDMDRVREG makeReg(const char *pszName, int (*pfnConstruct)(PPDMDRVINS, PCFGMNODE, uint32_t))
{
    PDMDRVREG reg{};
    reg.u32Version = PDM_DRVREG_VERSION;
    // Copies at most one byte less than the array holds; the record starts zeroed, so the name
    // stays terminated.
    std::strncpy(reg.szName, pszName, sizeof(reg.szName) - 1);
    reg.pszDescription = "Test console driver.";
    reg.cMaxInstances = UINT32_MAX;
    // Both constructors treat their instance data as a ConsoleSide, so the size has to be that of
    // this type.
    reg.cbInstance = sizeof(ConsoleSide);
    reg.pfnConstruct = pfnConstruct;
    reg.u32VersionEnd = PDM_DRVREG_VERSION;
    return reg;
}

const PDMDRVREG g_snifferReg = makeReg("TestSniffer", snifferConstruct);
const PDMDRVREG g_pciRawReg = makeReg("TestPciRaw", pciRawConstruct);

class VmmDevices : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VMMTestReset();
        VMMTestRegisterModule("QuilTestConsole", [](const PDMDRVREGCB *pCallbacks, uint32_t) {
            int rc = pCallbacks->pfnRegister(pCallbacks, &g_snifferReg);
            // The second driver is registered only if the first was accepted; otherwise the first
            // failure is returned.
            return RT_SUCCESS(rc) ? pCallbacks->pfnRegister(pCallbacks, &g_pciRawReg) : rc;
        });
        takeCalls();
        g_rcInputBegin = VINF_SUCCESS;
    }
    void TearDown() override { VMMTestReset(); }

    static void addModule(PVM pVM)
    {
        PCFGMNODE pNode = nullptr;
        CFGMR3InsertNode(CFGMR3GetRoot(pVM), "PDM/Drivers/Console", &pNode);
        // Has to equal the name under which SetUp registered the module.
        CFGMR3InsertString(pNode, "Path", "QuilTestConsole");
    }
};

// Repeats the same guest calls with sniffing and interception off and on, so the log shows which
// of them got through to the driver.
TEST_F(VmmDevices, AudioSnifferForwardsPlayedAudioAndTakesRemoteInput)
{
    TestVM vm;
    vm.construct = [](PUVM, PVM pVM) {
        addModule(pVM);
        PCFGMNODE pLun = nullptr;
        CFGMR3InsertNode(CFGMR3GetRoot(pVM), "Devices/AudioSniffer/0/LUN#0", &pLun);
        return CFGMR3InsertString(pLun, "Driver", "TestSniffer");
    };
    ASSERT_EQ(VINF_SUCCESS, vm.create(1));
    // Stops the test here, as the calls below go through this pointer.
    ASSERT_NE(nullptr, g_pPort);
    char szSamples[] = "pcm";

    // Played audio reaches the driver only while sniffing is on.
    EXPECT_EQ(VINF_SUCCESS, VMMTestAudioGuestPlay(vm.pVM, szSamples, 4, 22050, 2, 8, true));
    EXPECT_EQ(VINF_SUCCESS, g_pPort->pfnSetup(g_pPort, true, true));
    EXPECT_EQ(VINF_SUCCESS, VMMTestAudioGuestPlay(vm.pVM, szSamples, 4, 22050, 2, 8, true));
    EXPECT_EQ(VINF_SUCCESS, VMMTestAudioGuestVolume(vm.pVM, 10, 20));
    EXPECT_EQ(VINF_SUCCESS, g_pPort->pfnSetup(g_pPort, false, false));
    EXPECT_EQ(VINF_SUCCESS, VMMTestAudioGuestPlay(vm.pVM, szSamples, 4, 44100, 1, 16, false));
    // Of the three plays only the second falls between the two setup calls. The first, and the
    // third at 44100 Hz, succeed for the guest but leave no entry.
    EXPECT_EQ((std::vector<std::string>{"samples 4 22050 2 8 unsigned pcm", "volume 10 20"}), takeCalls());

    // The guest's recording is the host's until the console intercepts it.
    EXPECT_EQ(VINF_SUCCESS, VMMTestAudioGuestInput(vm.pVM, true, 512, 44100, 2, 16));
    EXPECT_TRUE(takeCalls().empty());
    // Ends the recording that began without interception, so the next begin is a new one that the
    // driver gets to see.
    EXPECT_EQ(VINF_SUCCESS, VMMTestAudioGuestInput(vm.pVM, false, 0, 0, 0, 0));
    EXPECT_EQ(VINF_SUCCESS, g_pPort->pfnAudioInputIntercept(g_pPort, true));
    g_rcInputBegin = VERR_NOT_SUPPORTED;   // no remote client takes audio input
    EXPECT_EQ(VERR_NOT_SUPPORTED, VMMTestAudioGuestInput(vm.pVM, true, 512, 44100, 2, 16));
    g_rcInputBegin = VINF_SUCCESS;
    ASSERT_EQ(VINF_SUCCESS, VMMTestAudioGuestInput(vm.pVM, true, 512, 44100, 2, 16));
    // Two equal entries: the refused begin and the accepted one.
    EXPECT_EQ((std::vector<std::string>{"input begin 512 44100 2 16", "input begin 512 44100 2 16"}), takeCalls());

    // Remote input arrives for the context the device handed to the driver; another is refused.
    void *const pvContext = g_pvDeviceCtx;
    int other = 0;
    EXPECT_EQ(VERR_INVALID_PARAMETER, g_pPort->pfnAudioInputEventData(g_pPort, &other, "x", 1));
    EXPECT_EQ(VINF_SUCCESS, g_pPort->pfnAudioInputEventBegin(g_pPort, pvContext, 44100, 2, 16, false));
    EXPECT_EQ(VINF_SUCCESS, g_pPort->pfnAudioInputEventData(g_pPort, pvContext, "0123456789", 10));
    EXPECT_EQ(VINF_SUCCESS, g_pPort->pfnAudioInputEventData(g_pPort, pvContext, "01234", 5));
    // 10 + 5 bytes; the byte offered with the wrong context is not counted.
    EXPECT_EQ(15u, VMMTestAudioInputReceived(vm.pVM));
    // The context is right here, but a rate of 0 is refused.
    EXPECT_EQ(VERR_INVALID_PARAMETER, g_pPort->pfnAudioInputEventBegin(g_pPort, pvContext, 0, 2, 16, false));

    EXPECT_EQ(VINF_SUCCESS, VMMTestAudioGuestInput(vm.pVM, false, 0, 0, 0, 0));
    // The plain text, without "wrong context", shows that the device gave back the pointer it
    // received at input begin.
    EXPECT_EQ((std::vector<std::string>{"input end"}), takeCalls());
    // The same pointer that was accepted above is refused once the recording has ended.
    EXPECT_EQ(VERR_INVALID_PARAMETER, g_pPort->pfnAudioInputEventData(g_pPort, pvContext, "x", 1));
}

TEST_F(VmmDevices, RawPciDeviceReportsItsOutcomeThroughThePassThroughDriver)
{
    // With fSet false no status is set and rc is unused; the expected text then shows the outcome
    // reported by default.
    struct Case { bool fSet; int rc; const char *expected; } const cases[] = {
        {false, 0, "nic 0x301 0x28 VERR_NOT_SUPPORTED"},
        {true, VINF_SUCCESS, "nic 0x301 0x28 VINF_SUCCESS"},
        {true, VERR_PDM_HIF_OPEN_FAILED, "nic 0x301 0x28 VERR_PDM_HIF_OPEN_FAILED"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.expected);
        VMMTestReset();
        // The framework runs SetUp once per test, but this loop creates a VM per case, so the
        // registration and the empty log are renewed by hand.
        SetUp();
        if (c.fSet)
            VMMTestSetPciRawStatus(c.rc);
        TestVM vm;
        vm.construct = [](PUVM, PVM pVM) {
            addModule(pVM);
            PCFGMNODE pCfg = nullptr, pLun = nullptr, pBelow = nullptr;
            CFGMR3InsertNode(CFGMR3GetRoot(pVM), "Devices/pciraw/0/Config", &pCfg);
            CFGMR3InsertString(pCfg, "DeviceName", "nic");
            CFGMR3InsertInteger(pCfg, "DetachHostDriver", 1);
            // The address packs bus, device and function as bus << 8 | device << 3 | function.
            // Host 3, 0, 1 gives 0x301 and guest 0, 5, 0 gives 0x28, the two numbers in the
            // expected strings.
            CFGMR3InsertInteger(pCfg, "HostPCIBusNo", 3);
            CFGMR3InsertInteger(pCfg, "HostPCIDeviceNo", 0);
            CFGMR3InsertInteger(pCfg, "HostPCIFunctionNo", 1);
            CFGMR3InsertInteger(pCfg, "GuestPCIBusNo", 0);
            CFGMR3InsertInteger(pCfg, "GuestPCIDeviceNo", 5);
            CFGMR3InsertInteger(pCfg, "GuestPCIFunctionNo", 0);
            CFGMR3InsertNode(CFGMR3GetRoot(pVM), "Devices/pciraw/0/LUN#0", &pLun);
            CFGMR3InsertString(pLun, "Driver", "pciraw");
            // Puts the test driver one level below the pass-through driver, which itself sits on
            // the LUN.
            CFGMR3InsertNode(pLun, "AttachedDriver", &pBelow);
            return CFGMR3InsertString(pBelow, "Driver", "TestPciRaw");
        };
        // A failed pass-through is reported, not a failed VM.
        ASSERT_EQ(VINF_SUCCESS, vm.create(1));
        // A single entry also proves that the outcome is reported once, not repeated.
        EXPECT_EQ((std::vector<std::string>{c.expected}), takeCalls());
    }

    // Without the console's driver below the pass-through driver nobody hears of it.
    TestVM vm;
    // The same device and pass-through driver, but with no AttachedDriver node and no module path
    // in the configuration.
    vm.construct = [](PUVM, PVM pVM) {
        PCFGMNODE pLun = nullptr;
        CFGMR3InsertNode(CFGMR3GetRoot(pVM), "Devices/pciraw/0/LUN#0", &pLun);
        return CFGMR3InsertString(pLun, "Driver", "pciraw");
    };
    ASSERT_EQ(VINF_SUCCESS, vm.create(1));
    EXPECT_TRUE(takeCalls().empty());
}

} // namespace
