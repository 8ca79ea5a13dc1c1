// The devices "vga", "pckbd", "VMMDev" and "acpi" with the scripted fake guest behind them,
// seen from the drivers a console attaches below the devices (test stand-ins recording every
// call) and from the devices' ports.
#include "vmm-test-util.h"
#include "block-stream.h"

#include <vmm/dbgf.h>
#include <vmm/fakeguest.h>
#include <vmm/pdm.h>
#include <vmm/pdmdisplay.h>
#include <vmm/pdmdrv.h>
#include <vmm/pdminput.h>
#include <vmm/pdmvmmdev.h>
#include <vmm/pgm.h>
#include <vmm/ssm.h>
#include <vmm/vmsave.h>
#include <vmm/vmm-testhooks.h>

#include <rt/string.h>
#include <rt/thread.h>

#include <unistd.h>

#include <cstdarg>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <thread>

namespace fakeguest_test {

// What the console-side test drivers saw, one line per call.
std::mutex g_lock;
std::vector<std::string> g_events;
// Filled by pfnDisconnect and pfnCall of "TestVMMDev" but not by pfnConnect, which completes its
// command itself. A completed entry stays in the list, so positions are stable within a test:
// after two calls and a disconnect the indices are 0, 1 and 2. SetUp() empties it.
std::vector<PPDMHGCMCOMMAND> g_pendingCalls;   ///< guest calls the test completes itself

// Takes g_lock itself, and std::mutex is not recursive, so a caller must not hold the lock. The
// callbacks that also touch g_pendingCalls therefore record first and lock afterwards.
void record(const std::string &event)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_events.push_back(event);
}

// Swaps the list for an empty one under the lock, so an event arriving meanwhile lands either in
// this result or in the next, not in both. Many tests call it just to drop what happened so far,
// so that a later check sees new events alone.
std::vector<std::string> takeEvents()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return std::exchange(g_events, {});
}

// Counts whole-line matches and leaves the list as it is, unlike takeEvents(). That makes it
// usable in polling loops, and for proving that something happened exactly once since the last
// takeEvents().
size_t countEvents(const std::string &event)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return size_t(std::count(g_events.begin(), g_events.end(), event));
}

// Works on a list already taken out of g_events and so needs no lock. The match is on the whole
// line, not on a prefix.
bool contains(const std::vector<std::string> &events, const std::string &event)
{
    return std::find(events.begin(), events.end(), event) != events.end();
}

// Asks the device above the driver for one of its ports. The result is null when the device does
// not offer it, which the constructors below turn into VERR_PDM_MISSING_INTERFACE_ABOVE, so a
// wrongly wired LUN fails at creation and not at the first call.
template <typename T>
T *upIf(PPDMDRVINS pDrvIns, const char *pszIID)
{
    return PDMIBASE_QUERY_INTERFACE<T>(pDrvIns->pUpBase, pszIID);
}

// "TestDisplay": a framebuffer that the device draws into; refreshes ask for updates.
struct TestDisplay
{
    // Must stay the first member: the callbacks receive a pointer to this connector and cast it
    // straight to TestDisplay.
    PDMIDISPLAYCONNECTOR IConnector;
    PDMIDISPLAYPORT *pPort;
    // Held by pointer because the instance is requested from the driver manager just as a number
    // of bytes, with no C++ constructor run on it. displayConstruct() allocates the vector and
    // displayDestruct() deletes it.
    std::vector<uint8_t> *pFramebuffer;
    // Start of the guest's video memory as the device last reported it. displayVhwa() subtracts it
    // from command addresses to get offsets, and the tests read and write records through it.
    uint8_t *pbVram;
};
// The display constructed last, for tests that look at its framebuffer or video memory directly.
// With two VMs alive it names the later one, and destroying either clears it, so the tests that
// use it keep to a single VM.
TestDisplay *g_pDisplay = nullptr;

// Finds the driver instance from its embedded base interface and hands out pointers into that
// instance, so a returned interface lives no longer than the driver. Unknown identifiers give
// null.
void *displayQuery(PPDMIBASE pInterface, const char *pszIID)
{
    PPDMDRVINS pDrvIns = PDMIBASE_2_PDMDRV(pInterface);
    if (!std::strcmp(pszIID, PDMIBASE_IID))
        return &pDrvIns->IBase;
    if (!std::strcmp(pszIID, PDMIDISPLAYCONNECTOR_IID))
        return &PDMINS_2_DATA<TestDisplay>(pDrvIns)->IConnector;
    return nullptr;
}

// Gives the device a fresh, zeroed 32-bit buffer whatever the guest's depth is: 800x600 takes
// 1,920,000 bytes. For a 16-bit 1024x768 mode the recorded guest line is 2048 bytes while this
// buffer's line is 4096.
int displayResize(PDMIDISPLAYCONNECTOR *pIf, uint32_t cBits, void *pvVRAM, uint32_t cbLine, uint32_t cx, uint32_t cy)
{
    auto *pThis = reinterpret_cast<TestDisplay *>(pIf);
    pThis->pFramebuffer->assign(size_t(cx) * cy * 4, 0);
    // Must follow assign(), which may move the vector's storage. A pointer kept from the previous
    // mode would then refer to freed memory.
    pIf->pu8Data = pThis->pFramebuffer->data();
    pIf->cbScanline = cx * 4, pIf->cBits = 32, pIf->cx = cx, pIf->cy = cy;
    // Rendering is switched on after the buffer's address and size are in place, because from then
    // on the device may draw into it. Without it the device reports changed rectangles but leaves
    // the framebuffer alone, as DisplayPortOperations shows.
    pThis->pPort->pfnSetRenderVRAM(pThis->pPort, true);
    record("resize " + std::to_string(cBits) + " " + std::to_string(cx) + "x" + std::to_string(cy) + " line "
           + std::to_string(cbLine) + (pvVRAM ? "" : " no-vram"));
    return VINF_SUCCESS;
}

// Just notes the rectangle. The pixels are already the device's work, drawn through the pu8Data
// and cbScanline that displayResize() published.
void displayUpdateRect(PDMIDISPLAYCONNECTOR *, uint32_t x, uint32_t y, uint32_t cx, uint32_t cy)
{
    record("update " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(cx) + "x" + std::to_string(cy));
}

// Runs when the device's refresh period elapses. It records first and then asks for an update, so
// "refresh" precedes the "update" lines it causes. pfnUpdateDisplay calls back into
// displayUpdateRect(), which records too, so g_lock must not be held across it.
void displayRefresh(PDMIDISPLAYCONNECTOR *pIf)
{
    auto *pThis = reinterpret_cast<TestDisplay *>(pIf);
    record("refresh");
    pThis->pPort->pfnUpdateDisplay(pThis->pPort);
}

// Must have run before the first 2D command, since displayVhwa() needs the base address. With the
// 8 MiB set in GuestVM::build() the line reads "adapter 8388608".
void displayAdapterData(PDMIDISPLAYCONNECTOR *pIf, void *pvVRAM, uint32_t cbVRAM)
{
    reinterpret_cast<TestDisplay *>(pIf)->pbVram = static_cast<uint8_t *>(pvVRAM);
    record("adapter " + std::to_string(cbVRAM));
}

/** 2D commands: type 99 is answered at once with 5, the rest stay with the host. */
void displayVhwa(PDMIDISPLAYCONNECTOR *pIf, void *pvCmd)
{
    // The fields used here are the type at offset 0, the result at offset 4 and the flags at
    // offset 12. They are copied with memcpy, so the record needs no particular alignment in video
    // memory.
    auto *pb = static_cast<uint8_t *>(pvCmd);
    uint32_t uType = 0;
    std::memcpy(&uType, pb, 4);
    // The address is logged as an offset from the start of video memory, which makes the line the
    // same in every run: a record at 0x300000 gives 3145728.
    record("vhwa " + std::to_string(uType) + " " + std::to_string(pb - reinterpret_cast<TestDisplay *>(pIf)->pbVram));
    // Writing the result into the record before returning is what makes the command count as
    // answered at once: the guest later reads 5 there. A type 2 record is left untouched and shows
    // as FAKEGUEST_VHWA_PENDING until a test completes it.
    if (uType == 99)
    {
        int32_t const rc = 5;
        uint32_t const fFlags = 0;
        std::memcpy(pb + 4, &rc, 4);
        std::memcpy(pb + 12, &fFlags, 4);
    }
}

// Publishes the callbacks before touching the port, because setting a refresh rate can lead to
// calls into them. The completion interface is only checked for presence; the port is the one that
// is kept.
int displayConstruct(PPDMDRVINS pDrvIns, PCFGMNODE pCfg, uint32_t)
{
    auto *pThis = PDMINS_2_DATA<TestDisplay>(pDrvIns);
    pDrvIns->IBase.pfnQueryInterface = displayQuery;
    pThis->IConnector.pfnResize = displayResize;
    pThis->IConnector.pfnUpdateRect = displayUpdateRect;
    pThis->IConnector.pfnRefresh = displayRefresh;
    pThis->IConnector.pfnProcessAdapterData = displayAdapterData;
    pThis->IConnector.pfnVHWACommandProcess = displayVhwa;
    pThis->pPort = upIf<PDMIDISPLAYPORT>(pDrvIns, PDMIDISPLAYPORT_IID);
    if (!pThis->pPort || !upIf<PDMIDISPLAYQLVACALLBACKS>(pDrvIns, PDMIDISPLAYQLVACALLBACKS_IID))
        return VERR_PDM_MISSING_INTERFACE_ABOVE;
    pThis->pFramebuffer = new std::vector<uint8_t>;
    // "RefreshMs" is optional. When it is absent the port's own rate stays as it was, and no call
    // is made.
    uint32_t cMillies = 0;
    if (RT_SUCCESS(CFGMR3QueryU32(pCfg, "RefreshMs", &cMillies)))
        pThis->pPort->pfnSetRefreshRate(pThis->pPort, cMillies);
    g_pDisplay = pThis;
    return VINF_SUCCESS;
}

// Frees the vector allocated in the constructor, so the device must no longer draw when this runs:
// pu8Data of the connector pointed into it.
void displayDestruct(PPDMDRVINS pDrvIns)
{
    delete PDMINS_2_DATA<TestDisplay>(pDrvIns)->pFramebuffer;
    g_pDisplay = nullptr;
}

// "TestKeyboard" and "TestMouse": the reports of the guest's input drivers.
struct TestKeyboard
{
    PDMIKEYBOARDCONNECTOR IConnector;
};
struct TestMouse
{
    PDMIMOUSECONNECTOR IConnector;
};

// One query function for the drivers with a single connector. The identifier is a template
// argument, so each instantiation is a plain function that fits pfnQueryInterface. T must name its
// connector member IConnector.
template <typename T, const char *pszIID>
void *connectorQuery(PPDMIBASE pInterface, const char *pszWanted)
{
    PPDMDRVINS pDrvIns = PDMIBASE_2_PDMDRV(pInterface);
    if (!std::strcmp(pszWanted, PDMIBASE_IID))
        return &pDrvIns->IBase;
    if (!std::strcmp(pszWanted, pszIID))
        return &PDMINS_2_DATA<T>(pDrvIns)->IConnector;
    return nullptr;
}
// Named arrays with static storage, because a string literal cannot itself be a template argument.
constexpr char kKbdIID[] = PDMIKEYBOARDCONNECTOR_IID;
constexpr char kMouseIID[] = PDMIMOUSECONNECTOR_IID;

// The lambdas capture nothing, which is what lets them convert to C function pointers; whatever
// they report has to go through the global event list. The LED mask is logged as a decimal number,
// so caps lock alone shows as "leds 2".
int keyboardConstruct(PPDMDRVINS pDrvIns, PCFGMNODE, uint32_t)
{
    pDrvIns->IBase.pfnQueryInterface = connectorQuery<TestKeyboard, kKbdIID>;
    auto &conn = PDMINS_2_DATA<TestKeyboard>(pDrvIns)->IConnector;
    conn.pfnLedStatusChange = [](PDMIKEYBOARDCONNECTOR *, uint32_t fLeds) { record("leds " + std::to_string(fLeds)); };
    conn.pfnSetActive = [](PDMIKEYBOARDCONNECTOR *, bool fActive) { record(std::string("active ") + (fActive ? "1" : "0")); };
    return upIf<PDMIKEYBOARDPORT>(pDrvIns, PDMIKEYBOARDPORT_IID) ? VINF_SUCCESS : VERR_PDM_MISSING_INTERFACE_ABOVE;
}

int mouseConstruct(PPDMDRVINS pDrvIns, PCFGMNODE, uint32_t)
{
    pDrvIns->IBase.pfnQueryInterface = connectorQuery<TestMouse, kMouseIID>;
    // Two digits, relative first and absolute second: "modes 10" means relative events are taken
    // and absolute ones are not.
    PDMINS_2_DATA<TestMouse>(pDrvIns)->IConnector.pfnReportModes = [](PDMIMOUSECONNECTOR *, bool fRel, bool fAbs) {
        record(std::string("modes ") + (fRel ? "1" : "0") + (fAbs ? "1" : "0"));
    };
    return upIf<PDMIMOUSEPORT>(pDrvIns, PDMIMOUSEPORT_IID) ? VINF_SUCCESS : VERR_PDM_MISSING_INTERFACE_ABOVE;
}

// "TestVMMDev": the 17-entry connector and the host-guest connector below the integration device.
struct TestVMMDev
{
    PDMIVMMDEVCONNECTOR IConnector;
    // Not at the start of the structure, so a callback that gets this interface must step back by
    // its offset to reach the driver's data, as pfnConnect does. A plain cast, as in the display
    // driver, would be wrong here.
    PDMIHGCMCONNECTOR IHgcm;
    PDMIHGCMPORT *pHgcmPort;
};
// Lets the tests complete calls from outside the driver. It belongs to the VM built last and may
// be used just while that VM exists.
PDMIHGCMPORT *g_pHgcmPort = nullptr;

// Offers two connectors from one driver: the integration device finds both its reporting and its
// host-guest interface on the same LUN.
void *vmmdevQuery(PPDMIBASE pInterface, const char *pszIID)
{
    PPDMDRVINS pDrvIns = PDMIBASE_2_PDMDRV(pInterface);
    if (!std::strcmp(pszIID, PDMIBASE_IID))
        return &pDrvIns->IBase;
    if (!std::strcmp(pszIID, PDMIVMMDEVCONNECTOR_IID))
        return &PDMINS_2_DATA<TestVMMDev>(pDrvIns)->IConnector;
    if (!std::strcmp(pszIID, PDMIHGCMCONNECTOR_IID))
        return &PDMINS_2_DATA<TestVMMDev>(pDrvIns)->IHgcm;
    return nullptr;
}

// Fills both tables with callbacks of two sorts: reports become event lines, and queries give
// fixed answers that the tests look for in FakeGuestInfo, such as 3 for the statistics interval
// and 64 for the balloon.
int vmmdevConstruct(PPDMDRVINS pDrvIns, PCFGMNODE, uint32_t)
{
    auto *pThis = PDMINS_2_DATA<TestVMMDev>(pDrvIns);
    pDrvIns->IBase.pfnQueryInterface = vmmdevQuery;
    auto &c = pThis->IConnector;
    c.pfnUpdateGuestStatus = [](PDMIVMMDEVCONNECTOR *, const VMMDevGuestStatus *p) {
        record("status " + std::to_string(p->facility) + " " + std::to_string(p->status));
    };
    c.pfnUpdateGuestInfo = [](PDMIVMMDEVCONNECTOR *, const VMMDevGuestInfo *p) {
        record("info " + std::to_string(p->interfaceVersion));
    };
    c.pfnUpdateGuestInfo2 = [](PDMIVMMDEVCONNECTOR *, const VMMDevGuestInfo2 *p) {
        record("info2 " + std::to_string(p->additionsMajor) + " " + p->szName);
    };
    c.pfnUpdateGuestCapabilities = [](PDMIVMMDEVCONNECTOR *, uint32_t f) { record("caps " + std::to_string(f)); };
    c.pfnUpdateMouseCapabilities = [](PDMIVMMDEVCONNECTOR *, uint32_t f) { record("mousecaps " + std::to_string(f)); };
    // A null pv means that no picture came with the shape, and the line then ends in " none". The
    // test for "shape 10x3" thus also proves that pixel data was passed.
    c.pfnUpdatePointerShape = [](PDMIVMMDEVCONNECTOR *, bool, bool, uint32_t, uint32_t, uint32_t cx, uint32_t cy,
                                 void *pv) {
        record("shape " + std::to_string(cx) + "x" + std::to_string(cy) + (pv ? "" : " none"));
    };
    c.pfnSetVisibleRegion = [](PDMIVMMDEVCONNECTOR *, uint32_t cRect, const PDMRECT *) {
        record("region " + std::to_string(cRect));
        return VINF_SUCCESS;
    };
    // Answers through *pf and returns success even for a refusal. A width of 2000 is still taken
    // and 2048 is not, which the display change test uses for a mode that would fit the video
    // memory.
    c.pfnVideoModeSupported = [](PDMIVMMDEVCONNECTOR *, uint32_t, uint32_t cx, uint32_t, uint32_t, bool *pf) {
        *pf = cx <= 2000;   // the host's framebuffer takes nothing wider
        return VINF_SUCCESS;
    };
    c.pfnSetCredentialsJudgementResult = [](PDMIVMMDEVCONNECTOR *, uint32_t fFlags) {
        record("judgement " + std::to_string(fFlags));
        return VINF_SUCCESS;
    };
    c.pfnQueryStatisticsInterval = [](PDMIVMMDEVCONNECTOR *, uint32_t *pu) { *pu = 3; return VINF_SUCCESS; };
    c.pfnReportStatistics = [](PDMIVMMDEVCONNECTOR *, const VMMDevGuestStats *p) {
        record("stats " + std::to_string(p->u32StatCaps));
        return VINF_SUCCESS;
    };
    c.pfnQueryBalloonSize = [](PDMIVMMDEVCONNECTOR *, uint32_t *pu) { *pu = 64; return VINF_SUCCESS; };
    auto &h = pThis->IHgcm;
    // Stores the client id before it completes the command, so the id is in place when the
    // completion is handled. The tests then find 42 in the guest's info and at the front of the
    // later call lines.
    h.pfnConnect = [](PDMIHGCMCONNECTOR *pIf, PPDMHGCMCOMMAND pCmd, HGCMServiceLocation *pLoc, uint32_t *pid) {
        record("connect " + std::to_string(pLoc->type) + " " + pLoc->achName);
        *pid = 42;
        // Completed at once, as a service may do.
        auto *pThis2 = reinterpret_cast<TestVMMDev *>(reinterpret_cast<char *>(pIf) - offsetof(TestVMMDev, IHgcm));
        // The completion arrives while the device is still inside pfnConnect, before it sees
        // VINF_HGCM_ASYNC_EXECUTE. The outcome travels through the port; the return value merely
        // says that it does so. g_lock is not held here.
        pThis2->pHgcmPort->pfnCompleted(pThis2->pHgcmPort, VINF_SUCCESS, pCmd);
        return VINF_HGCM_ASYNC_EXECUTE;
    };
    // Keeps the command open until a test completes it, which makes the state between the guest's
    // request and the host's answer observable.
    h.pfnDisconnect = [](PDMIHGCMCONNECTOR *, PPDMHGCMCOMMAND pCmd, uint32_t id) {
        record("disconnect " + std::to_string(id));
        std::lock_guard<std::mutex> guard(g_lock);
        g_pendingCalls.push_back(pCmd);
        return VINF_HGCM_ASYNC_EXECUTE;
    };
    // The line holds client id, function, parameter count and the first parameter's 32-bit value,
    // so the caller must pass at least one parameter. "call 42 5 2 1" is function 5 for client 42
    // with two parameters, the first being 1.
    h.pfnCall = [](PDMIHGCMCONNECTOR *, PPDMHGCMCOMMAND pCmd, uint32_t id, uint32_t fn, uint32_t c, QUILHGCMSVCPARM *pa) {
        record("call " + std::to_string(id) + " " + std::to_string(fn) + " " + std::to_string(c) + " "
               + std::to_string(pa[0].u.uint32));
        // Locked after record() has released the mutex; taking it earlier would deadlock on the
        // same thread.
        std::lock_guard<std::mutex> guard(g_lock);
        g_pendingCalls.push_back(pCmd);
        return VINF_HGCM_ASYNC_EXECUTE;
    };
    // Kept in the instance for pfnConnect and in the global for the tests. Construction succeeds
    // when the device above offers both this port and PDMIVMMDEVPORT.
    pThis->pHgcmPort = upIf<PDMIHGCMPORT>(pDrvIns, PDMIHGCMPORT_IID);
    g_pHgcmPort = pThis->pHgcmPort;
    return pThis->pHgcmPort && upIf<PDMIVMMDEVPORT>(pDrvIns, PDMIVMMDEVPORT_IID) ? VINF_SUCCESS
                                                                                 : VERR_PDM_MISSING_INTERFACE_ABOVE;
}

// "TestMedia": 64 sectors in memory below a "Block" driver.
struct TestMedia
{
    PDMIMEDIA IMedia;
    uint8_t *pbDisk;
};
// 32768 bytes, so sectors 0 to 63 exist.
constexpr uint64_t kcbTestDisk = 64 * 512;
// One disk shared by all "TestMedia" instances. It outlives the VMs, so a test that cares about
// its content clears it first.
uint8_t g_abDisk[kcbTestDisk];
constexpr char kMediaIID[] = PDMIMEDIA_IID;

int mediaConstruct(PPDMDRVINS pDrvIns, PCFGMNODE, uint32_t)
{
    // connectorQuery expects a member called IConnector, while TestMedia calls it IMedia. This
    // local type serves as a view of the same instance: in both the media interface is the first
    // member, so the returned address is the same.
    struct TestMediaQuery { PDMIMEDIA IConnector; };
    pDrvIns->IBase.pfnQueryInterface = connectorQuery<TestMediaQuery, kMediaIID>;
    auto &m = PDMINS_2_DATA<TestMedia>(pDrvIns)->IMedia;
    // A transfer that ends exactly at the disk's end is allowed; one that goes past it fails as a
    // whole with nothing copied. Sector 99 starts at byte 50688, beyond 32768, and gives VERR_EOF.
    m.pfnRead = [](PDMIMEDIA *, uint64_t off, void *pv, size_t cb) {
        if (off + cb > kcbTestDisk)
            return VERR_EOF;
        std::memcpy(pv, g_abDisk + off, cb);
        return VINF_SUCCESS;
    };
    m.pfnWrite = [](PDMIMEDIA *, uint64_t off, const void *pv, size_t cb) {
        if (off + cb > kcbTestDisk)
            return VERR_EOF;
        std::memcpy(g_abDisk + off, pv, cb);
        return VINF_SUCCESS;
    };
    return VINF_SUCCESS;
}

// Builds a registration record from the few values that differ between the drivers. The record
// starts zeroed and one byte less than the name field is copied, so even a name that fills the
// field stays terminated. Callbacks not set here remain null.
PDMDRVREG makeReg(const char *pszName, uint32_t cbInstance, int (*pfnConstruct)(PPDMDRVINS, PCFGMNODE, uint32_t),
                  void (*pfnDestruct)(PPDMDRVINS) = nullptr)
{
    PDMDRVREG reg{};
    reg.u32Version = PDM_DRVREG_VERSION;
    std::strncpy(reg.szName, pszName, sizeof(reg.szName) - 1);
    reg.pszDescription = "Fake guest test driver.";
    reg.cMaxInstances = UINT32_MAX;
    reg.cbInstance = cbInstance;
    reg.pfnConstruct = pfnConstruct;
    reg.pfnDestruct = pfnDestruct;
    reg.u32VersionEnd = PDM_DRVREG_VERSION;
    return reg;
}

// The instance sizes must match the types that the constructors cast to. "TestDisplay" alone has a
// destructor, as it is the one that owns heap memory. The records have static storage because
// registration passes their addresses.
const PDMDRVREG g_aRegs[] = {
    makeReg("TestDisplay", sizeof(TestDisplay), displayConstruct, displayDestruct),
    makeReg("TestKeyboard", sizeof(TestKeyboard), keyboardConstruct),
    makeReg("TestMouse", sizeof(TestMouse), mouseConstruct),
    makeReg("TestVMMDev", sizeof(TestVMMDev), vmmdevConstruct),
    makeReg("TestMedia", sizeof(TestMedia), mediaConstruct),
};

// The entry point behind the module name that SetUp() registers and GuestVM::build() puts in the
// VM's tree. The first refused registration ends the loop and its status is returned.
int registerTestDrivers(const PDMDRVREGCB *pCallbacks, uint32_t)
{
    for (const PDMDRVREG &reg : g_aRegs)
        if (int rc = pCallbacks->pfnRegister(pCallbacks, &reg); RT_FAILURE(rc))
            return rc;
    return VINF_SUCCESS;
}

// Creates the LUN's node and names the driver to attach. Settings for that driver go into a
// "Config" node below the same path, as the refresh test does for "TestDisplay".
void insertLun(PCFGMNODE pRoot, const char *pszPath, const char *pszDriver)
{
    PCFGMNODE pLun = nullptr;
    CFGMR3InsertNode(pRoot, pszPath, &pLun);
    CFGMR3InsertString(pLun, "Driver", pszDriver);
}

/** A VM with the four devices, the console's stand-in drivers and a guest script. */
struct GuestVM : TestVM
{
    // Called last while the tree is being built, so a test can add to the defaults or remove them,
    // for example "TickMs". Set it before build(); whatever it captures by reference must still
    // exist when build() runs.
    std::function<void(PCFGMNODE pRoot, PCFGMNODE pScript)> configure;

    // Installs the callback that fills the configuration tree and then creates the VM, whose
    // status is returned. Power-on is left to the test, so states before the guest's first tick
    // can be checked too. The callback captures this, so the object must stay in place.
    int build(uint32_t cCpus = 1)
    {
        construct = [this](PUVM, PVM pVM) {
            PCFGMNODE pRoot = CFGMR3GetRoot(pVM);
            PCFGMNODE pNode = nullptr;
            CFGMR3InsertNode(pRoot, "PDM/Drivers/FakeGuestTest", &pNode);
            CFGMR3InsertString(pNode, "Path", "QuilFakeGuestTestDrivers");
            CFGMR3InsertNode(pRoot, "Devices/vga/0/Config", &pNode);
            // 8388608 bytes. Several tests depend on this size: a 4096x4096 mode at 32 bits needs
            // 64 MiB and is refused, and the 2D command offsets lie within it.
            CFGMR3InsertInteger(pNode, "VRamSize", 8 << 20);
            insertLun(pRoot, "Devices/vga/0/LUN#0", "TestDisplay");
            insertLun(pRoot, "Devices/pckbd/0/LUN#0", "TestKeyboard");
            insertLun(pRoot, "Devices/pckbd/0/LUN#1", "TestMouse");
            insertLun(pRoot, "Devices/VMMDev/0/LUN#0", "TestVMMDev");
            // The ACPI device gets no driver below it; the tests talk to its port directly through
            // devIf().
            CFGMR3InsertNode(pRoot, "Devices/acpi/0", &pNode);
            PCFGMNODE pScript = nullptr;
            CFGMR3InsertNode(pRoot, "FakeGuest", &pScript);
            CFGMR3InsertInteger(pScript, "TickMs", 0);   // ticks only when a test asks
            if (configure)
                configure(pRoot, pScript);
            return VINF_SUCCESS;
        };
        return create(cCpus);
    }

    // Returns an interface of the device itself on the given LUN, in contrast to PDMR3QueryLun,
    // which the tray test uses to reach the driver there. On "pckbd" LUN 0 is the keyboard and LUN
    // 1 the mouse. Null if the device or LUN is not found.
    template <typename T>
    T *devIf(const char *pszDevice, const char *pszIID, unsigned iLun = 0)
    {
        PPDMIBASE pBase = nullptr;
        if (RT_FAILURE(PDMR3QueryDeviceLun(VMR3GetUVM(pVM), pszDevice, 0, iLun, &pBase)))
            return nullptr;
        return PDMIBASE_QUERY_INTERFACE<T>(pBase, pszIID);
    }

    // Returns a snapshot, so a test must ask again after each tick to see new values. A failed
    // query marks the test as failed but does not stop it.
    FakeGuestInfo info()
    {
        FakeGuestInfo i;
        EXPECT_EQ(VINF_SUCCESS, FakeGuestQuery(pVM, &i));
        return i;
    }

    /** The screen's pixel through the display port's screenshot. */
    uint32_t pixel(uint32_t x, uint32_t y)
    {
        // The screenshot shows the guest's video memory, not the test display's framebuffer, so it
        // is current without an update. Lines are packed: pixel (690, 10) of an 800 wide screen
        // lies at (10 * 800 + 690) * 4 = 34760. A failed screenshot or a point outside it gives 0.
        auto *pPort = devIf<PDMIDISPLAYPORT>("vga", PDMIDISPLAYPORT_IID);
        uint8_t *pu8 = nullptr;
        size_t cb = 0;
        uint32_t cx = 0, cy = 0, u32 = 0;
        if (pPort->pfnTakeScreenshot(pPort, &pu8, &cb, &cx, &cy) == VINF_SUCCESS && x < cx && y < cy)
            std::memcpy(&u32, pu8 + (size_t(y) * cx + x) * 4, 4);
        pPort->pfnFreeScreenshot(pPort, pu8);
        return u32;
    }

    // Queues raw scancode bytes that the guest turns into text at its next tick. A failing ASSERT
    // here leaves this function but not the calling test.
    void type(std::initializer_list<uint8_t> codes)
    {
        auto *pKbd = devIf<PDMIKEYBOARDPORT>("pckbd", PDMIKEYBOARDPORT_IID);
        for (uint8_t code : codes)
            ASSERT_EQ(VINF_SUCCESS, pKbd->pfnPutEvent(pKbd, code));
    }
};

uint64_t hashFramebuffer()
{
    // The same FNV-1a the guest reports, over the test display's 32-bit framebuffer.
    uint64_t h = UINT64_C(0xcbf29ce484222325);
    // Hashes the buffer in memory order. It can equal the guest's hash just because
    // displayResize() uses packed 32-bit lines; with a 16-bit mode the two buffers differ even for
    // the same picture.
    for (uint8_t b : *g_pDisplay->pFramebuffer)
        h = (h ^ b) * UINT64_C(0x100000001b3);
    return h;
}

class VmmFakeGuest : public ::testing::Test
{
protected:
    // Clears what an earlier test left behind. This is done here and not in TearDown() alone
    // because a VM's destruction can still record events, and g_pendingCalls would otherwise hold
    // commands of a destroyed VM.
    void SetUp() override
    {
        VMMTestReset();
        VMMTestRegisterModule("QuilFakeGuestTestDrivers", registerTestDrivers);
        takeEvents();
        g_pendingCalls.clear();
    }
    // Runs after the test body has returned, so the GuestVM objects local to it are already gone.
    void TearDown() override { VMMTestReset(); }
};

TEST_F(VmmFakeGuest, BootsIntoTheTestCardAndTypesScancodes)
{
    GuestVM vm;
    ASSERT_EQ(VINF_SUCCESS, vm.build());
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    // Powered on but without a frame: with "TickMs" 0 nothing runs until the test asks for a tick.
    // The first tick is the boot, which sets the mode and programs the keyboard and mouse.
    EXPECT_EQ(0u, vm.info().cFrames);
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    auto events = takeEvents();
    EXPECT_TRUE(contains(events, "resize 32 800x600 line 3200")) << events.size();
    EXPECT_TRUE(contains(events, "active 1"));
    EXPECT_TRUE(contains(events, "leds 0"));
    EXPECT_TRUE(contains(events, "modes 10"));
    FakeGuestInfo before = vm.info();
    EXPECT_EQ(1u, before.cFrames);
    EXPECT_EQ(800u, before.cx);
    EXPECT_EQ(0xffffffffu, vm.pixel(10, 10));    // the white bar
    EXPECT_EQ(0xff0000ffu, vm.pixel(690, 10));   // the blue bar

    // The text line starts below the frame counter: background until something is typed.
    constexpr uint32_t xText = 12, yText = 436;
    // Checked before typing so that the colour found at the same spot later is known to come from
    // the letter.
    EXPECT_EQ(0xff202020u, vm.pixel(xText, yText));

    // "Hi 1", caps lock, "a": shift and caps lock shape the text, the LED goes to the keyboard.
    vm.type({0x2a, 0x23, 0xaa, 0x17, 0x97, 0x39, 0x02, 0x82, 0x3a, 0xba, 0x1e, 0x9e});
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    FakeGuestInfo after = vm.info();
    EXPECT_EQ("Hi 1A", after.text);
    EXPECT_EQ(PDMKEYBLEDS_CAPSLOCK, after.fLeds);
    EXPECT_TRUE(contains(takeEvents(), "leds 2"));
    EXPECT_NE(before.uVramHash, after.uVramHash);
    EXPECT_EQ(0xffe0e0e0u, vm.pixel(xText, yText));   // the top left corner of the "H"

    // A refresh draws the card into the display's framebuffer: the same picture.
    auto *pPort = vm.devIf<PDMIDISPLAYPORT>("vga", PDMIDISPLAYPORT_IID);
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnUpdateDisplay(pPort));
    EXPECT_TRUE(contains(takeEvents(), "update 0,0 800x600"));
    // Holds for a 32-bit mode after a full update: video memory and framebuffer then contain the
    // same bytes.
    EXPECT_EQ(after.uVramHash, hashFramebuffer());
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnUpdateDisplay(pPort));
    EXPECT_TRUE(takeEvents().empty());   // nothing changed since
}

TEST_F(VmmFakeGuest, DisplayPortOperations)
{
    GuestVM vm;
    ASSERT_EQ(VINF_SUCCESS, vm.build());
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    auto *pPort = vm.devIf<PDMIDISPLAYPORT>("vga", PDMIDISPLAYPORT_IID);
    uint8_t *pu8 = nullptr;
    size_t cb = 0;
    uint32_t cx = 0, cy = 0, cBits = 1;
    // The guest has not booted, so there is no picture to take. cBits starts at 1 to show that the
    // depth query below really writes its 0.
    EXPECT_EQ(VERR_NOT_SUPPORTED, pPort->pfnTakeScreenshot(pPort, &pu8, &cb, &cx, &cy));   // no mode yet
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnQueryColorDepth(pPort, &cBits));
    EXPECT_EQ(0u, cBits);
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnQueryColorDepth(pPort, &cBits));
    EXPECT_EQ(32u, cBits);
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnTakeScreenshot(pPort, &pu8, &cb, &cx, &cy));
    EXPECT_EQ(800u * 600 * 4, cb);
    pPort->pfnFreeScreenshot(pPort, pu8);

    // A blit that reaches past the corner is cut there; only what changed is drawn.
    pPort->pfnUpdateDisplayAll(pPort);
    takeEvents();
    const uint32_t au32Image[4] = {0xff112233, 0xff445566, 0xff778899, 0xffaabbcc};
    // The 2x2 image is placed on the last pixel of the 800x600 screen, so just its first value
    // fits. The screenshot shows it at once; the framebuffer gets it with the update, at (599 *
    // 800 + 799) * 4 = 1919996, the last four bytes.
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnDisplayBlt(pPort, au32Image, 799, 599, 2, 2));
    EXPECT_EQ(0xff112233u, vm.pixel(799, 599));
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnUpdateDisplay(pPort));
    EXPECT_EQ(std::vector<std::string>{"update 799,599 1x1"}, takeEvents());
    uint32_t u32 = 0;
    std::memcpy(&u32, g_pDisplay->pFramebuffer->data() + (599 * 800 + 799) * 4, 4);
    EXPECT_EQ(0xff112233u, u32);
    // The rectangle from -10 to 20 is cut to 0,0 20x20. The second starts at x 900, right of the
    // 800 pixel wide screen, and must produce no event at all.
    pPort->pfnUpdateDisplayRect(pPort, -10, -10, 30, 30);
    pPort->pfnUpdateDisplayRect(pPort, 900, 0, 30, 30);
    EXPECT_EQ(std::vector<std::string>{"update 0,0 20x20"}, takeEvents());

    // Without rendering the device only reports: the framebuffer keeps what it had.
    pPort->pfnSetRenderVRAM(pPort, false);
    // The blit reaches video memory and is reported as changed, but the framebuffer's first pixel
    // must still be the white of the bar drawn earlier.
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnDisplayBlt(pPort, &au32Image[3], 0, 0, 1, 1));
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnUpdateDisplay(pPort));
    EXPECT_EQ(std::vector<std::string>{"update 0,0 1x1"}, takeEvents());
    std::memcpy(&u32, g_pDisplay->pFramebuffer->data(), 4);
    EXPECT_EQ(0xffffffffu, u32);

    // Copies between pictures are clipped on both sides; depths must match.
    uint32_t au32Src[16], au32Dst[16] = {};
    for (uint32_t i = 0; i < 16; i++)
        au32Src[i] = i + 1;
    auto *pbSrc = reinterpret_cast<const uint8_t *>(au32Src);
    auto *pbDst = reinterpret_cast<uint8_t *>(au32Dst);
    // Copies 3x2 pixels from (1,1) to (-1,2). The source rows are 6 7 8 and 10 11 12; the column
    // that would land at x -1 is dropped, so 7 8 arrive in row 2 and 11 12 in row 3, both from
    // column 0. The numbers 16 and 32 are line bytes and depth.
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnCopyRect(pPort, 3, 2, pbSrc, 1, 1, 4, 4, 16, 32, pbDst, -1, 2, 4, 4, 16, 32));
    const uint32_t au32Want[16] = {0, 0, 0, 0, 0, 0, 0, 0, 7, 8, 0, 0, 11, 12, 0, 0};
    EXPECT_EQ(0, std::memcmp(au32Want, au32Dst, sizeof(au32Want)));
    EXPECT_EQ(VERR_NOT_SUPPORTED, pPort->pfnCopyRect(pPort, 1, 1, pbSrc, 0, 0, 4, 4, 16, 32, pbDst, 0, 0, 4, 4, 8, 16));

    // The completion interface is there for the display; nothing here issues commands.
    auto *pCallbacks = vm.devIf<PDMIDISPLAYQLVACALLBACKS>("vga", PDMIDISPLAYQLVACALLBACKS_IID);
    EXPECT_EQ(VINF_SUCCESS, pCallbacks->pfnCrHgsmiCommandCompleteAsync(pCallbacks, nullptr, VINF_SUCCESS));

    // A refresh period of 0 stops the refresh calls.
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnSetRefreshRate(pPort, 1));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls instead of sleeping for a fixed time, because a loaded machine may deliver the first
    // refresh late. The 20 seconds only bound the wait.
    while (countEvents("refresh") == 0 && std::chrono::steady_clock::now() < deadline)
        RTThreadSleep(2);
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnSetRefreshRate(pPort, 0));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));   // a request behind any refresh under way
    size_t cRefreshes = countEvents("refresh");
    // Thirty times the earlier period of 1 ms, so a timer that still ran would show up in the
    // count.
    RTThreadSleep(30);
    EXPECT_EQ(cRefreshes, countEvents("refresh"));
}

TEST_F(VmmFakeGuest, ScancodeSequencesBecomeText)
{
    struct Case { std::vector<uint8_t> codes; const char *pszText; uint32_t fLeds; };
    // In the caps lock row 0x3a turns it on; "a" with shift then comes out small and without shift
    // as a capital, while the digit is unaffected. In the last row the six bytes from 0xe1 to 0xc5
    // form one key and must be consumed together, leaving just the "a".
    const Case aCases[] = {
        {{0x2a, 0x02, 0x03, 0xaa, 0x04}, "!@3", 0},                      // shifted digits
        {{0x1e, 0x30, 0x0e, 0x2e}, "ac", 0},                              // backspace
        {{0xe0, 0x48, 0xe0, 0xc8, 0x1e}, "a", 0},                         // an arrow types nothing
        {{0x3a, 0x2a, 0x1e, 0xaa, 0x1e, 0x02}, "aA1", PDMKEYBLEDS_CAPSLOCK},  // caps lock and shift cancel
        {{0x45, 0x46, 0x45}, "", PDMKEYBLEDS_SCROLLLOCK},                 // num lock twice, scroll lock once
        {{0x1c, 0x0f, 0x35}, "\n /", 0},                                  // enter, tab, slash
        {{0xe1, 0x1d, 0x45, 0xe1, 0x9d, 0xc5, 0x1e}, "a", 0},             // pause: neither ctrl nor num lock
    };
    for (const Case &c : aCases)
    {
        // A new VM for each row, since typed text, held keys and lock states would otherwise carry
        // over to the next one.
        GuestVM vm;
        ASSERT_EQ(VINF_SUCCESS, vm.build());
        ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
        auto *pKbd = vm.devIf<PDMIKEYBOARDPORT>("pckbd", PDMIKEYBOARDPORT_IID);
        for (uint8_t code : c.codes)
            ASSERT_EQ(VINF_SUCCESS, pKbd->pfnPutEvent(pKbd, code));
        ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
        EXPECT_EQ(c.pszText, vm.info().text) << c.pszText;
        EXPECT_EQ(c.fLeds, vm.info().fLeds) << c.pszText;
    }

    // The controller holds 256 events until the guest's next tick; more are refused.
    GuestVM vm;
    ASSERT_EQ(VINF_SUCCESS, vm.build());
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    auto *pKbd = vm.devIf<PDMIKEYBOARDPORT>("pckbd", PDMIKEYBOARDPORT_IID);
    // 0x1e is pressed 256 times without a release, which types 256 letters like a key held down.
    // The refused 257th must not appear in the text, and after the tick has emptied the queue a
    // new event is accepted again.
    for (unsigned i = 0; i < 256; i++)
        ASSERT_EQ(VINF_SUCCESS, pKbd->pfnPutEvent(pKbd, 0x1e));
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, pKbd->pfnPutEvent(pKbd, 0x1e));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    EXPECT_EQ(std::string(256, 'a'), vm.info().text);
    EXPECT_EQ(VINF_SUCCESS, pKbd->pfnPutEvent(pKbd, 0x1e));
}

TEST_F(VmmFakeGuest, PointerFollowsRelativeEventsThenAbsolutePositions)
{
    GuestVM vm;
    // The guest announces absolute pointing at this level, which later lets positions from
    // "VMMDev" take effect.
    vm.configure = [](PCFGMNODE, PCFGMNODE pScript) { CFGMR3InsertInteger(pScript, "AdditionsLevel", 2); };
    ASSERT_EQ(VINF_SUCCESS, vm.build());
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    EXPECT_TRUE(contains(takeEvents(), "mousecaps 1"));   // the guest claims absolute positions
    EXPECT_EQ(400, vm.info().xPointer);
    EXPECT_EQ(0xffffffffu, vm.pixel(401, 305));          // inside the arrow at the screen's centre

    auto *pMouse = vm.devIf<PDMIMOUSEPORT>("pckbd", PDMIMOUSEPORT_IID, 1);
    // Relative moves add to the centre: 400 + 10 and 300 - 20 give 410 and 280. The PS/2 mouse has
    // no absolute mode, so pfnPutEventAbs refuses and must leave the position alone.
    ASSERT_EQ(VINF_SUCCESS, pMouse->pfnPutEvent(pMouse, 10, -20, 0, 0, 0));
    EXPECT_EQ(VERR_NOT_SUPPORTED, pMouse->pfnPutEventAbs(pMouse, 100, 100, 0, 0, 0));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    EXPECT_EQ(410, vm.info().xPointer);
    EXPECT_EQ(280, vm.info().yPointer);
    EXPECT_EQ(0xffffffffu, vm.pixel(411, 285));
    EXPECT_NE(0xffffffffu, vm.pixel(401, 305));          // the old place shows the card again
    // The move would end at -4590 and 5280; the pointer is held to 0 and 599 instead.
    ASSERT_EQ(VINF_SUCCESS, pMouse->pfnPutEvent(pMouse, -5000, 5000, 0, 0, 0));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    EXPECT_EQ(0, vm.info().xPointer);                    // held at the edges
    EXPECT_EQ(599, vm.info().yPointer);

    // Absolute positions through the integration device; relative moves then only carry buttons.
    auto *pPort = vm.devIf<PDMIVMMDEVPORT>("VMMDev", PDMIVMMDEVPORT_IID);
    // Both sides have to agree: the host's wish is added here, and the query must return it
    // together with the guest's own flag.
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnUpdateMouseCapabilities(pPort, VMMDEV_MOUSE_HOST_WANTS_ABSOLUTE, 0));
    uint32_t fCaps = 0;
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnQueryMouseCapabilities(pPort, &fCaps));
    EXPECT_EQ(VMMDEV_MOUSE_HOST_WANTS_ABSOLUTE | VMMDEV_MOUSE_GUEST_CAN_ABSOLUTE, fCaps);
    // Positions are fractions of a 16-bit range, independent of the resolution: half of it is 400
    // on a width of 800, a quarter is 150 on a height of 600.
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnSetAbsoluteMouse(pPort, 0x8000, 0x4000));
    // If the relative step still counted, the pointer would end at 401 and not at the 400 checked
    // below.
    ASSERT_EQ(VINF_SUCCESS, pMouse->pfnPutEvent(pMouse, 1, 0, 0, 0, 0));   // the console's wake-up
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    EXPECT_EQ(400, vm.info().xPointer);
    EXPECT_EQ(150, vm.info().yPointer);
    int32_t x = 0, y = 0;
    // The device returns the value as set, not the pixel the guest made of it.
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnQueryAbsoluteMouse(pPort, &x, &y));
    EXPECT_EQ(0x8000, x);
}

/** The debugger's "fakeguest" info as text. */
struct FakeGuestInfoOut
{
    // First member on purpose: the print callbacks are handed this address and cast it back to the
    // whole structure to reach the text.
    DBGFINFOHLP hlp;
    std::string text;
};

// Formats through the runtime's own printf, since an info handler may use format types that the C
// library does not know. The string it allocates must be released with RTStrFree.
void fakeGuestInfoPrintfV(const DBGFINFOHLP *pHlp, const char *pszFormat, va_list va)
{
    char *psz = nullptr;
    RTStrAPrintfV(&psz, pszFormat, va);
    reinterpret_cast<FakeGuestInfoOut *>(const_cast<DBGFINFOHLP *>(pHlp))->text += psz;
    RTStrFree(psz);
}

// The variadic form packs its arguments and leaves the work to the va_list form; a handler may
// call either, so both must be set in the helper.
void fakeGuestInfoPrintf(const DBGFINFOHLP *pHlp, const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    fakeGuestInfoPrintfV(pHlp, pszFormat, va);
    va_end(va);
}

// Runs the "fakeguest" info handler with the argument "input" and collects everything it prints.
// guestInfo() further down asks the same handler for other views.
std::string fakeGuestInfoOf(PVM pVM)
{
    FakeGuestInfoOut out{{fakeGuestInfoPrintf, fakeGuestInfoPrintfV}, {}};
    EXPECT_EQ(VINF_SUCCESS, DBGFR3Info(VMR3GetUVM(pVM), "fakeguest", "input", &out.hlp));
    return out.text;
}

TEST_F(VmmFakeGuest, InfoShowsTheLastInputTheDevicesReceived)
{
    GuestVM vm;
    ASSERT_EQ(VINF_SUCCESS, vm.build());
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    auto *pKbd = vm.devIf<PDMIKEYBOARDPORT>("pckbd", PDMIKEYBOARDPORT_IID);
    auto *pMouse = vm.devIf<PDMIMOUSEPORT>("pckbd", PDMIMOUSEPORT_IID, 1);
    auto *pPort = vm.devIf<PDMIVMMDEVPORT>("VMMDev", PDMIVMMDEVPORT_IID);
    // Recorded as they arrive, before the guest's tick; only the last 64 codes and 16 events stay.
    for (unsigned i = 0; i < 70; i++)
        ASSERT_EQ(VINF_SUCCESS, pKbd->pfnPutEvent(pKbd, uint8_t(i)));
    // Seventeen relative moves, one event with wheel and buttons, and one absolute position make
    // 19 records. The 16 kept ones begin with the fourth, whose x is 3.
    for (int i = 0; i < 17; i++)
        ASSERT_EQ(VINF_SUCCESS, pMouse->pfnPutEvent(pMouse, i, -i, 0, 0, 0));
    ASSERT_EQ(VINF_SUCCESS, pMouse->pfnPutEvent(pMouse, 0, 0, -2, 1, 0x21));
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnSetAbsoluteMouse(pPort, 0x8000, 0x4000));
    FakeGuestInfo const info = vm.info();
    EXPECT_EQ(70u, info.cScancodes);
    ASSERT_EQ(64u, info.lastScancodes.size());
    // Codes 0 to 69 were sent and 64 are kept, so the oldest left is 70 - 64 = 6. The text output
    // shows the same ends in hexadecimal: 06 first, 44 45 last.
    EXPECT_EQ(6, info.lastScancodes.front());
    EXPECT_EQ(69, info.lastScancodes.back());
    EXPECT_EQ(19u, info.cMouseRecords);
    ASSERT_EQ(16u, info.lastMouseRecords.size());
    EXPECT_EQ(3, info.lastMouseRecords.front().x);

    std::string const text = fakeGuestInfoOf(vm.pVM);
    EXPECT_NE(std::string::npos, text.find("keys 70: 06 07 08")) << text;
    EXPECT_NE(std::string::npos, text.find(" 44 45\nmice 19\n")) << text;
    EXPECT_NE(std::string::npos, text.find("mouse rel 16 -16 0 0 0\nmouse rel 0 0 -2 1 21\nmouse abs 32768 16384 0 0 0\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("mode ")) << text;
    EXPECT_NE(std::string::npos, text.find("text \"")) << text;
}

TEST_F(VmmFakeGuest, AbsolutePositionsNeedTheAdditions)
{
    GuestVM vm;
    ASSERT_EQ(VINF_SUCCESS, vm.build());
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    auto *pPort = vm.devIf<PDMIVMMDEVPORT>("VMMDev", PDMIVMMDEVPORT_IID);
    // Setting the position succeeds on the host side even though the guest will not look at it;
    // the check is that the pointer stays at the centre.
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnSetAbsoluteMouse(pPort, 0, 0));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    EXPECT_FALSE(vm.info().fAbsolutePointer);
    EXPECT_EQ(400, vm.info().xPointer);
    EXPECT_FALSE(contains(takeEvents(), "mousecaps 1"));
}

TEST_F(VmmFakeGuest, PowerButtonPowersOffAfterTheScriptedDelay)
{
    GuestVM vm;
    vm.configure = [](PCFGMNODE, PCFGMNODE pScript) { CFGMR3InsertInteger(pScript, "PowerOffDelay", 3); };
    ASSERT_EQ(VINF_SUCCESS, vm.build());
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    auto *pAcpi = vm.devIf<PDMIACPIPORT>("acpi", PDMIACPIPORT_IID);
    // Both start as true, the opposite of what is expected, so a getter that left its argument
    // unwritten would fail the test.
    bool fHandled = true, fAcpiMode = true;
    // Before it booted the guest is not in ACPI mode and nobody takes the button.
    ASSERT_EQ(VINF_SUCCESS, pAcpi->pfnPowerButtonPress(pAcpi));
    pAcpi->pfnGetPowerButtonHandled(pAcpi, &fHandled);
    pAcpi->pfnGetGuestEnteredACPIMode(pAcpi, &fAcpiMode);
    EXPECT_FALSE(fHandled);
    EXPECT_FALSE(fAcpiMode);

    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    pAcpi->pfnGetGuestEnteredACPIMode(pAcpi, &fAcpiMode);
    EXPECT_TRUE(fAcpiMode);
    ASSERT_EQ(VINF_SUCCESS, pAcpi->pfnPowerButtonPress(pAcpi));
    pAcpi->pfnGetPowerButtonHandled(pAcpi, &fHandled);
    EXPECT_TRUE(fHandled);
    // Drops the changes from creation and power-on, leaving just the power-off sequence for the
    // comparison below.
    vm.takeChanges();
    // The delay counts full ticks after the button: with 3 the VM still runs after the third and
    // is off after the fourth. Once it is off, further ticks are refused with an invalid-state
    // error.
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 3));
    EXPECT_EQ(VMSTATE_RUNNING, VMR3GetState(vm.pVM));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    EXPECT_EQ(VMSTATE_OFF, VMR3GetState(vm.pVM));
    auto changes = vm.takeChanges();
    ASSERT_EQ(2u, changes.size());
    EXPECT_EQ((StateChange{VMSTATE_POWERING_OFF, VMSTATE_RUNNING, true, {}}), changes[0]);
    EXPECT_EQ((StateChange{VMSTATE_OFF, VMSTATE_POWERING_OFF, true, {}}), changes[1]);
    EXPECT_EQ(VERR_VM_INVALID_VM_STATE, FakeGuestRunTicks(vm.pVM, 1));
}

TEST_F(VmmFakeGuest, PowerButtonIgnoredByItsScript)
{
    GuestVM vm;
    vm.configure = [](PCFGMNODE, PCFGMNODE pScript) { CFGMR3InsertInteger(pScript, "PowerButton", 0); };
    ASSERT_EQ(VINF_SUCCESS, vm.build());
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    auto *pAcpi = vm.devIf<PDMIACPIPORT>("acpi", PDMIACPIPORT_IID);
    ASSERT_EQ(VINF_SUCCESS, pAcpi->pfnPowerButtonPress(pAcpi));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 10));
    // Starts as true so that the false has to come from the device. The press itself returns
    // success even when the guest ignores it; this flag is how a caller learns the difference.
    bool fHandled = true;
    pAcpi->pfnGetPowerButtonHandled(pAcpi, &fHandled);
    EXPECT_FALSE(fHandled);
    EXPECT_EQ(VMSTATE_RUNNING, VMR3GetState(vm.pVM));
}

TEST_F(VmmFakeGuest, DisplayChangeRequestResizesThroughTheConnector)
{
    struct Case { uint32_t uLevel; bool fFollow; uint32_t cx, cy, cBits, iDisplay; const char *pszResize; };
    // Line lengths follow from width and depth: 640 * 4 = 2560 with the depth kept, 1024 * 2 =
    // 2048 at 16 bits. 4096x4096 at 32 bits needs 64 MiB. 2048x1024 needs exactly 8 MiB and would
    // fit, so the connector's limit of 2000 pixels is what stops it.
    const Case aCases[] = {
        {1, true, 1024, 768, 32, 0, "resize 32 1024x768 line 4096"},
        {1, true, 640, 480, 0, 0, "resize 32 640x480 line 2560"},      // 0 bits: keep the depth
        {1, true, 1024, 768, 16, 0, "resize 16 1024x768 line 2048"},
        {1, true, 4096, 4096, 32, 0, nullptr},                         // does not fit 8 MiB
        {1, true, 2048, 1024, 32, 0, nullptr},                         // the host refuses it
        {1, true, 1024, 768, 32, 1, nullptr},                          // a screen it does not have
        {1, false, 1024, 768, 32, 0, nullptr},                         // the script ignores requests
        {0, true, 1024, 768, 32, 0, nullptr},                          // no integration software
    };
    for (const Case &c : aCases)
    {
        GuestVM vm;
        vm.configure = [&c](PCFGMNODE, PCFGMNODE pScript) {
            CFGMR3InsertInteger(pScript, "AdditionsLevel", c.uLevel);
            CFGMR3InsertInteger(pScript, "FollowDisplayChange", c.fFollow);
        };
        ASSERT_EQ(VINF_SUCCESS, vm.build());
        ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
        ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
        // Removes the boot's own "resize" to 800x600, which would otherwise be counted below.
        takeEvents();
        auto *pPort = vm.devIf<PDMIVMMDEVPORT>("VMMDev", PDMIVMMDEVPORT_IID);
        // Success means that the request was delivered, not that the guest will follow it, so the
        // rows with no expected resize get it as well.
        EXPECT_EQ(VINF_SUCCESS, pPort->pfnRequestDisplayChange(pPort, c.cx, c.cy, c.cBits, c.iDisplay));
        ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
        auto events = takeEvents();
        // Counts by prefix, so a resize to an unexpected size also fails the rows that want none.
        size_t cResizes = size_t(std::count_if(events.begin(), events.end(),
                                               [](const std::string &e) { return e.rfind("resize", 0) == 0; }));
        if (c.pszResize)
        {
            EXPECT_TRUE(contains(events, c.pszResize)) << c.pszResize;
            EXPECT_EQ(c.cx, vm.info().cx);
        }
        else
        {
            EXPECT_EQ(0u, cResizes) << c.cx << "x" << c.cy << " level " << c.uLevel;
            EXPECT_EQ(800u, vm.info().cx);
        }
    }
}

TEST_F(VmmFakeGuest, CpuReleaseComesAfterTheScriptedPolls)
{
    struct Case { uint32_t uLevel; bool fMonitored; int rcUnplug; unsigned cLockedReads; };
    // With three scripted polls the CPU reads as locked three times and free on the fourth. In the
    // other two rows the guest does not take part, so the reads stay locked until the loop's limit
    // of 10.
    const Case aCases[] = {
        {1, true, VINF_SUCCESS, 3},
        {1, false, VERR_CPU_HOTPLUG_NOT_MONITORED_BY_GUEST, 10},
        {0, true, VERR_CPU_HOTPLUG_NOT_MONITORED_BY_GUEST, 10},
    };
    for (const Case &c : aCases)
    {
        GuestVM vm;
        vm.configure = [&c](PCFGMNODE, PCFGMNODE pScript) {
            CFGMR3InsertInteger(pScript, "AdditionsLevel", c.uLevel);
            CFGMR3InsertInteger(pScript, "CpuHotplugMonitored", c.fMonitored);
            CFGMR3InsertInteger(pScript, "CpuReleasePolls", 3);
        };
        ASSERT_EQ(VINF_SUCCESS, vm.build(2));
        ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
        auto *pAcpi = vm.devIf<PDMIACPIPORT>("acpi", PDMIACPIPORT_IID);
        auto *pPort = vm.devIf<PDMIVMMDEVPORT>("VMMDev", PDMIVMMDEVPORT_IID);
        uint32_t idCore = 0, idPackage = 0;
        ASSERT_EQ(VINF_SUCCESS, VMR3GetCpuCoreAndPackageIdFromCpuId(vm.pVM, 1, &idCore, &idPackage));
        // The integration device identifies a CPU by core and package, while the ACPI port uses
        // its plain number; the ids above translate CPU 1 between the two.
        EXPECT_EQ(c.rcUnplug, pPort->pfnCpuHotUnplug(pPort, idCore, idPackage));
        unsigned cLocked = 0;
        bool fLocked = true;
        for (unsigned i = 0; i < 10 && fLocked; i++)
        {
            // No guest tick runs in this loop: the status reads themselves count down the scripted
            // polls. The read that finally returns false adds nothing to cLocked.
            ASSERT_EQ(VINF_SUCCESS, pAcpi->pfnGetCpuStatus(pAcpi, 1, &fLocked));
            cLocked += fLocked;
        }
        EXPECT_EQ(c.cLockedReads, cLocked) << c.uLevel << c.fMonitored;
        pAcpi->pfnGetCpuStatus(pAcpi, 0, &fLocked);
        EXPECT_TRUE(fLocked);   // the other CPU is untouched
        if (c.rcUnplug == VINF_SUCCESS)
        {
            // Plugged again, the guest uses it again.
            EXPECT_EQ(VINF_SUCCESS, pPort->pfnCpuHotPlug(pPort, idCore, idPackage));
            pAcpi->pfnGetCpuStatus(pAcpi, 1, &fLocked);
            EXPECT_TRUE(fLocked);
        }
    }
}

TEST_F(VmmFakeGuest, ResetBootsTheGuestAgain)
{
    // A reset guest boots at its next tick and reports its additions anew, as after power-on.
    GuestVM vm;
    vm.configure = [](PCFGMNODE, PCFGMNODE pScript) {
        CFGMR3InsertInteger(pScript, "AdditionsLevel", 1);
        CFGMR3InsertInteger(pScript, "PointerWidth", 10);
        CFGMR3InsertInteger(pScript, "PointerHeight", 3);
    };
    ASSERT_EQ(VINF_SUCCESS, vm.build());
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    // takeEvents() empties the list here as well, so the check after the next tick proves that the
    // report is not repeated.
    EXPECT_TRUE(contains(takeEvents(), "info 65540"));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    EXPECT_FALSE(contains(takeEvents(), "info 65540"));   // once per boot
    ASSERT_EQ(VINF_SUCCESS, VMR3Reset(vm.pVM));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    auto const events = takeEvents();
    for (const char *psz : {"active 1", "info 65540", "shape 10x3"})
        EXPECT_TRUE(contains(events, psz)) << psz;
}

TEST_F(VmmFakeGuest, IntegrationReportsRequestsAndHostGuestCalls)
{
    GuestVM vm;
    vm.configure = [](PCFGMNODE, PCFGMNODE pScript) {
        CFGMR3InsertInteger(pScript, "AdditionsLevel", 1);
        CFGMR3InsertString(pScript, "HgcmService", "QuilGuestPropSvc");
        CFGMR3InsertInteger(pScript, "HgcmFunction", 5);
        CFGMR3InsertInteger(pScript, "HgcmCalls", 2);
        CFGMR3InsertInteger(pScript, "PointerWidth", 10);
        CFGMR3InsertInteger(pScript, "PointerHeight", 3);
        CFGMR3InsertInteger(pScript, "CredentialsJudgement", VMMDEV_CREDENTIALS_JUDGE_DENY);
    };
    ASSERT_EQ(VINF_SUCCESS, vm.build());
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    auto events = takeEvents();
    for (const char *psz : {"info 65540", "info2 1 fake guest", "status 100 50", "caps 5", "shape 10x3",
                            "connect 2 QuilGuestPropSvc"})
        EXPECT_TRUE(contains(events, psz)) << psz;
    // The connect was completed inside pfnConnect, so after this one tick the client id is known
    // and the first completion is already listed.
    FakeGuestInfo info = vm.info();
    EXPECT_EQ(42u, info.uHgcmClientId);
    EXPECT_EQ(std::vector<int>{VINF_SUCCESS}, info.hgcmCompletions);
    EXPECT_EQ(3u, info.cSecsStatInterval);   // asked of the connector at start
    EXPECT_EQ(64u, info.cMbBalloon);

    // One call per tick; the service completes them later, in another order, through the port.
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 3));
    events = takeEvents();
    EXPECT_TRUE(contains(events, "call 42 5 2 0"));
    EXPECT_TRUE(contains(events, "call 42 5 2 1"));
    ASSERT_EQ(2u, g_pendingCalls.size());
    // Completed in reverse order. The guest lists results in the order of completion, not of
    // issue, so VERR_NOT_FOUND of the second call comes before the first call's success. The size
    // check above protects the indexing.
    g_pHgcmPort->pfnCompleted(g_pHgcmPort, VERR_NOT_FOUND, g_pendingCalls[1]);
    g_pHgcmPort->pfnCompleted(g_pHgcmPort, VINF_SUCCESS, g_pendingCalls[0]);
    g_pHgcmPort->pfnCompleted(g_pHgcmPort, VINF_SUCCESS, g_pendingCalls[0]);   // twice: ignored
    EXPECT_EQ((std::vector<int>{VINF_SUCCESS, VERR_NOT_FOUND, VINF_SUCCESS}), vm.info().hgcmCompletions);
    EXPECT_EQ(0u, countEvents("disconnect 42"));   // not while calls were in flight
    // Two ticks, yet one disconnect: while the request is open it must not be sent again.
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 2));
    EXPECT_EQ(1u, countEvents("disconnect 42"));
    ASSERT_EQ(3u, g_pendingCalls.size());
    // The client id is given up when the disconnect completes, not when it is sent. The fourth
    // completion is this one, after the connect and the two calls.
    g_pHgcmPort->pfnCompleted(g_pHgcmPort, VINF_SUCCESS, g_pendingCalls[2]);
    EXPECT_EQ(0u, vm.info().uHgcmClientId);
    EXPECT_EQ(4u, vm.info().hgcmCompletions.size());

    // The host's requests.
    auto *pPort = vm.devIf<PDMIVMMDEVPORT>("VMMDev", PDMIVMMDEVPORT_IID);
    // The port hands these requests over without waiting for a tick: the region event and the
    // guest's new values are checked before the next one runs.
    EXPECT_EQ(VINF_SUCCESS, pPort->pfnSetMemoryBalloon(pPort, 128));
    EXPECT_EQ(VINF_SUCCESS, pPort->pfnSetStatisticsInterval(pPort, 1));
    EXPECT_EQ(VINF_SUCCESS, pPort->pfnRequestSeamlessChange(pPort, true));
    EXPECT_EQ(VINF_SUCCESS, pPort->pfnQLVAChange(pPort, true));
    EXPECT_EQ(VINF_SUCCESS, pPort->pfnSetCredentials(pPort, "alice", "secret", "", VMMDEV_SETCREDENTIALS_GUESTLOGON));
    EXPECT_TRUE(contains(takeEvents(), "region 1"));
    info = vm.info();
    EXPECT_EQ(128u, info.cMbBalloon);
    EXPECT_TRUE(info.fSeamless);
    EXPECT_TRUE(info.fVideoAccel);
    EXPECT_EQ("alice", info.credentialsUser);
    // With manual ticks an interval of 1 second is one tick: a report each tick.
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 2));
    EXPECT_EQ(2u, countEvents("stats 385"));
    EXPECT_EQ(0u, countEvents("judgement 2048"));   // only asked for logon, not for a judgement

    // Asked to judge, it answers on its next tick with what its script says.
    EXPECT_EQ(VINF_SUCCESS, pPort->pfnSetCredentials(pPort, "bob", "pw", "", VMMDEV_SETCREDENTIALS_JUDGE));
    // Checked before the tick to show that the answer comes from the guest's own run and not from
    // within pfnSetCredentials.
    EXPECT_EQ(0u, countEvents("judgement 2048"));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    EXPECT_EQ(1u, countEvents("judgement 2048"));
}

TEST_F(VmmFakeGuest, SectorReadsWritesAndEjectOnAStorageLun)
{
    std::memset(g_abDisk, 0, sizeof(g_abDisk));
    GuestVM vm;
    vm.configure = [](PCFGMNODE pRoot, PCFGMNODE pScript) {
        PCFGMNODE pLun = nullptr, pNode = nullptr;
        // The LUN is a stack: "Block" directly below the IDE device and "TestMedia" attached below
        // it. "Mountable" makes the medium removable, which the eject operations of the script
        // need.
        CFGMR3InsertNode(pRoot, "Devices/piix3ide/0/LUN#1", &pLun);
        CFGMR3InsertString(pLun, "Driver", "Block");
        CFGMR3InsertNode(pLun, "Config", &pNode);
        CFGMR3InsertInteger(pNode, "Mountable", 1);
        CFGMR3InsertNode(pLun, "AttachedDriver", &pNode);
        CFGMR3InsertString(pNode, "Driver", "TestMedia");
        CFGMR3InsertString(pScript, "StorageDevice", "piix3ide");
        CFGMR3InsertInteger(pScript, "StorageLun", 1);
        CFGMR3InsertString(pScript, "StorageOps", "w3 r3 r99 e r3 e");
    };
    ASSERT_EQ(VINF_SUCCESS, vm.build());
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    // More ticks than the six operations, so the script is surely finished; the log's size shows
    // that nothing ran twice.
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 8));
    auto log = vm.info().storageLog;
    ASSERT_EQ(6u, log.size());
    EXPECT_EQ("w3 ok", log[0]);
    // Compares the beginning of the line alone, because a successful read appends details after
    // "ok".
    EXPECT_EQ(0, log[1].rfind("r3 ok ", 0)) << log[1];
    // A failed read is logged with its status and does not end the script: the eject after it
    // still runs. After the eject, the read and the second eject fail for lack of a medium.
    EXPECT_EQ("r99 rc=" + std::to_string(VERR_EOF), log[2]);
    EXPECT_EQ("e ok", log[3]);
    EXPECT_EQ("r3 rc=" + std::to_string(VERR_PDM_MEDIA_NOT_MOUNTED), log[4]);
    EXPECT_EQ("e rc=" + std::to_string(VERR_PDM_MEDIA_NOT_MOUNTED), log[5]);
    // The written pattern is sector * 7 + position, cut to a byte: sector 3 starts at 21 and wraps
    // to 0 at position 235.
    for (unsigned i = 0; i < 512; i++)
        ASSERT_EQ(uint8_t(3 * 7 + i), g_abDisk[3 * 512 + i]) << i;
    // The transfers showed on the unit's light: asserted since, off now.
    PPDMIBASE pLunBase = nullptr;
    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryDeviceLun(VMR3GetUVM(vm.pVM), "piix3ide", 0, 1, &pLunBase));
    auto *pLeds = PDMIBASE_QUERY_INTERFACE<PDMILEDPORTS>(pLunBase, PDMILEDPORTS_IID);
    ASSERT_TRUE(pLeds);
    PDMLED *pLed = nullptr;
    // The light is asked for by LUN number. Asserted collects what happened until someone resets
    // it, whereas Actual shows the present moment.
    ASSERT_EQ(VINF_SUCCESS, pLeds->pfnQueryStatusLed(pLeds, 1, &pLed));
    EXPECT_EQ(PDMLED_READING | PDMLED_WRITING, pLed->Asserted.u32);
    EXPECT_EQ(0u, pLed->Actual.u32);
}

namespace {

/** What the guest's "fakeguest" info printed. */
struct GuestInfoText
{
    // Has to come first, for the callbacks cast the helper's address to GuestInfoText.
    DBGFINFOHLP hlp;
    std::string text;
};

void guestInfoPrintfV(const DBGFINFOHLP *pHlp, const char *pszFormat, va_list va)
{
    char *psz = nullptr;
    RTStrAPrintfV(&psz, pszFormat, va);
    reinterpret_cast<GuestInfoText *>(const_cast<DBGFINFOHLP *>(pHlp))->text += psz;
    RTStrFree(psz);
}

void guestInfoPrintf(const DBGFINFOHLP *pHlp, const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    guestInfoPrintfV(pHlp, pszFormat, va);
    va_end(va);
}

// The argument selects the view: null or an empty string gives scancodes and the boot count,
// "medium" with device, instance and LUN gives the state of a medium. An unknown device is
// reported in the text, while the handler itself still succeeds.
std::string guestInfo(PVM pVM, const char *pszArgs)
{
    GuestInfoText out{{guestInfoPrintf, guestInfoPrintfV}, {}};
    EXPECT_EQ(VINF_SUCCESS, DBGFR3Info(VMR3GetUVM(pVM), "fakeguest", pszArgs, &out.hlp));
    return out.text;
}

} // namespace

TEST_F(VmmFakeGuest, InfoShowsKeyboardBytesBootsAndTheMediumOfALockedTray)
{
    std::memset(g_abDisk, 0, sizeof(g_abDisk));
    GuestVM vm;
    vm.configure = [](PCFGMNODE pRoot, PCFGMNODE pScript) {
        PCFGMNODE pLun = nullptr, pNode = nullptr;
        CFGMR3InsertNode(pRoot, "Devices/piix3ide/0/LUN#1", &pLun);
        CFGMR3InsertString(pLun, "Driver", "Block");
        CFGMR3InsertNode(pLun, "Config", &pNode);
        CFGMR3InsertInteger(pNode, "Mountable", 1);
        CFGMR3InsertNode(pLun, "AttachedDriver", &pNode);
        CFGMR3InsertString(pNode, "Driver", "TestMedia");
        CFGMR3InsertString(pScript, "StorageDevice", "piix3ide");
        CFGMR3InsertInteger(pScript, "StorageLun", 1);
        // The single operation locks the tray, which shows as "l ok" in the storage log and makes
        // the unforced unmount below fail.
        CFGMR3InsertString(pScript, "StorageOps", "l");
    };
    ASSERT_EQ(VINF_SUCCESS, vm.build());
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    EXPECT_EQ("scancodes: \nboots: 0\n", guestInfo(vm.pVM, nullptr));
    // Raw bytes, listed exactly as they arrived in hexadecimal, the 0xe0 prefix included.
    vm.type({0x1d, 0x38, 0xe0, 0x53});
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 2));
    EXPECT_EQ("scancodes: 1d 38 e0 53\nboots: 1\n", guestInfo(vm.pVM, ""));
    EXPECT_EQ(std::vector<std::string>({"l ok"}), vm.info().storageLog);

    /* The locked tray refuses an unmount unless forced. */
    PPDMIBASE pBase = nullptr;
    // Gets the driver attached to the LUN, not the device's side of it, because mounting is the
    // "Block" driver's business.
    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryLun(VMR3GetUVM(vm.pVM), "piix3ide", 0, 1, &pBase));
    auto *pMount = PDMIBASE_QUERY_INTERFACE<PDMIMOUNT>(pBase, PDMIMOUNT_IID);
    ASSERT_TRUE(pMount);
    // The first flag forces the unmount. Without it the lock wins and the medium stays present;
    // with it the lock is overridden.
    EXPECT_EQ(VERR_PDM_MEDIA_LOCKED, pMount->pfnUnmount(pMount, false, true));
    EXPECT_EQ(0u, guestInfo(vm.pVM, "medium piix3ide 0 1").find("medium: present")) << guestInfo(vm.pVM, "medium piix3ide 0 1");
    EXPECT_EQ(VINF_SUCCESS, pMount->pfnUnmount(pMount, true, true));
    EXPECT_EQ(0u, guestInfo(vm.pVM, "medium piix3ide 0 1").find("medium: absent")) << guestInfo(vm.pVM, "medium piix3ide 0 1");
    EXPECT_NE(std::string::npos, guestInfo(vm.pVM, "medium nosuch 0 0").find("medium: error"));

    /* A reset boots it again. */
    ASSERT_EQ(VINF_SUCCESS, VMR3Reset(vm.pVM));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    EXPECT_NE(std::string::npos, guestInfo(vm.pVM, nullptr).find("boots: 2"));
}

TEST_F(VmmFakeGuest, TicksOnlyWhileRunningAndRefreshesAtThePortsPeriod)
{
    GuestVM vm;
    vm.configure = [](PCFGMNODE pRoot, PCFGMNODE pScript) {
        PCFGMNODE pCfg = nullptr;
        CFGMR3InsertNode(pRoot, "Devices/vga/0/LUN#0/Config", &pCfg);
        CFGMR3InsertInteger(pCfg, "RefreshMs", 20);
        // Without the value the guest uses its built-in period and ticks by itself, so from here
        // on the test waits for frames instead of asking for them.
        CFGMR3RemoveValue(pScript, "TickMs");   // the default period
    };
    ASSERT_EQ(VINF_SUCCESS, vm.build());
    RTThreadSleep(60);
    EXPECT_EQ(0u, vm.info().cFrames);   // created, not running
    EXPECT_EQ(0u, countEvents("refresh"));
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for both counters before going on. The deadline keeps a stopped timer from hanging the
    // test.
    while ((vm.info().cFrames < 5 || countEvents("refresh") < 3) && std::chrono::steady_clock::now() < deadline)
        RTThreadSleep(5);
    EXPECT_GE(countEvents("refresh"), 3u);
    ASSERT_EQ(VINF_SUCCESS, VMR3Suspend(vm.pVM));
    // Read after VMR3Suspend has returned, so no tick or refresh may be added from here on. The 80
    // ms of sleep are four refresh periods.
    uint64_t cFrames = vm.info().cFrames;
    size_t cRefreshes = countEvents("refresh");
    RTThreadSleep(80);
    EXPECT_EQ(cFrames, vm.info().cFrames);
    EXPECT_EQ(cRefreshes, countEvents("refresh"));
    // What the refreshes drew is the guest's picture.
    auto *pPort = vm.devIf<PDMIDISPLAYPORT>("vga", PDMIDISPLAYPORT_IID);
    // The last tick may have drawn after the last refresh, so one more update is needed before
    // comparing. The suspended guest cannot change the picture in between.
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnUpdateDisplay(pPort));
    EXPECT_EQ(vm.info().uVramHash, hashFramebuffer());
    ASSERT_EQ(VINF_SUCCESS, VMR3Resume(vm.pVM));
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (vm.info().cFrames == cFrames && std::chrono::steady_clock::now() < deadline)
        RTThreadSleep(5);
    EXPECT_GT(vm.info().cFrames, cFrames);
}

TEST_F(VmmFakeGuest, SavedStateReproducesTheScreen)
{
    // The process id keeps parallel runs of the test program from writing the same file.
    std::string file = ::testing::TempDir() + "quilvmm-fakeguest-" + std::to_string(getpid()) + ".sav";
    auto level2 = [](PCFGMNODE, PCFGMNODE pScript) { CFGMR3InsertInteger(pScript, "AdditionsLevel", 2); };
    GuestVM src;
    src.configure = level2;
    ASSERT_EQ(VINF_SUCCESS, src.build());
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(src.pVM));
    // Typed before the first tick: the device queues the keys, and they are part of the text once
    // the guest has booted.
    src.type({0x23, 0x17});
    auto *pMouse = src.devIf<PDMIMOUSEPORT>("pckbd", PDMIMOUSEPORT_IID, 1);
    pMouse->pfnPutEvent(pMouse, -100, 50, 0, 0, 0);
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(src.pVM, 5));
    // Caps lock and "e", sent after the last tick. They are in the saved queue but not yet in the
    // text, so the loaded guest shows "hi" at first and "hiE" after it has run on.
    src.type({0x3a, 0x12});   // still queued when saved
    ASSERT_EQ(VINF_SUCCESS, VMR3Suspend(src.pVM));

    PSSMHANDLE pSSM = nullptr;
    ASSERT_EQ(VINF_SUCCESS, SSMR3CreateFile(file.c_str(), 0, &pSSM));
    // The guest's data must be written between the begin and the end of its unit. The name,
    // instance and version given here are what the later seek finds.
    ASSERT_EQ(VINF_SUCCESS, SSMR3BeginUnit(pSSM, FAKEGUEST_SAVED_STATE_UNIT, 0, FAKEGUEST_SAVED_STATE_VERSION, 0));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestSaveExec(src.pVM, pSSM));
    ASSERT_EQ(VINF_SUCCESS, SSMR3EndUnit(pSSM));
    ASSERT_EQ(VINF_SUCCESS, SSMR3FinishFile(pSSM));
    FakeGuestInfo saved = src.info();

    GuestVM dst;
    dst.configure = level2;
    ASSERT_EQ(VINF_SUCCESS, dst.build());
    // Drops the events of the creation, so the resize found below must come from loading the
    // state.
    takeEvents();
    ASSERT_EQ(VINF_SUCCESS, SSMR3Open(file.c_str(), 0, &pSSM));
    uint32_t uVersion = 0;
    // Positions the handle at the guest's unit and returns the version it was written with, which
    // FakeGuestLoadExec needs to judge the data.
    ASSERT_EQ(VINF_SUCCESS, SSMR3Seek(pSSM, FAKEGUEST_SAVED_STATE_UNIT, 0, &uVersion));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestLoadExec(dst.pVM, pSSM, uVersion, 0));
    SSMR3Close(pSSM);
    EXPECT_TRUE(contains(takeEvents(), "resize 32 800x600 line 3200"));   // the display learns the mode
    FakeGuestInfo loaded = dst.info();
    EXPECT_EQ(saved.uVramHash, loaded.uVramHash);
    EXPECT_EQ("hi", loaded.text);
    EXPECT_EQ(saved.cFrames, loaded.cFrames);
    // The centre at 400 less the move of 100 sent before saving.
    EXPECT_EQ(300, loaded.xPointer);
    EXPECT_TRUE(loaded.fAbsolutePointer);

    // Both run on alike: the queued keys reach both texts, the pictures stay equal.
    ASSERT_EQ(VINF_SUCCESS, VMR3Resume(src.pVM));
    // The target was loaded while merely created and starts with a power-on. The text below still
    // begins with "hi", so the loaded guest continues and does not boot anew.
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(dst.pVM));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(src.pVM, 2));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(dst.pVM, 2));
    EXPECT_EQ("hiE", dst.info().text);
    EXPECT_EQ(src.info().uVramHash, dst.info().uVramHash);

    // A unit of another version, or of a guest with another number of CPUs, is refused.
    ASSERT_EQ(VINF_SUCCESS, SSMR3Open(file.c_str(), 0, &pSSM));
    ASSERT_EQ(VINF_SUCCESS, SSMR3Seek(pSSM, FAKEGUEST_SAVED_STATE_UNIT, 0, &uVersion));
    // The file is unchanged; the caller claims a version one higher, and that alone has to be
    // refused.
    EXPECT_EQ(VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION, FakeGuestLoadExec(dst.pVM, pSSM, FAKEGUEST_SAVED_STATE_VERSION + 1, 0));
    SSMR3Close(pSSM);
    GuestVM twoCpus;
    twoCpus.configure = level2;
    ASSERT_EQ(VINF_SUCCESS, twoCpus.build(2));
    ASSERT_EQ(VINF_SUCCESS, SSMR3Open(file.c_str(), 0, &pSSM));
    ASSERT_EQ(VINF_SUCCESS, SSMR3Seek(pSSM, FAKEGUEST_SAVED_STATE_UNIT, 0, &uVersion));
    // Here the version is right and the number of CPUs is not: one in the file, two in this VM.
    EXPECT_EQ(VERR_SSM_LOAD_CONFIG_MISMATCH, FakeGuestLoadExec(twoCpus.pVM, pSSM, uVersion, 0));
    SSMR3Close(pSSM);
    std::remove(file.c_str());
}

TEST_F(VmmFakeGuest, SavedAndRestoredVmShowsTheSameScreen)
{
    std::string file = ::testing::TempDir() + "quilvmm-fakeguest-vm-" + std::to_string(getpid()) + ".sav";
    // Declared outside the block so that it survives the source VM, which is destroyed before the
    // second one is built.
    FakeGuestInfo saved;
    {
        GuestVM src;
        ASSERT_EQ(VINF_SUCCESS, src.build());
        ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(src.pVM));
        src.type({0x2a, 0x19, 0xaa, 0x16, 0x14});   // "Put"
        ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(src.pVM, 3));
        ASSERT_EQ(VINF_SUCCESS, VMR3Suspend(src.pVM));
        saved = src.info();
        bool fSuspended = false;
        ASSERT_EQ(VINF_SUCCESS, VMR3Save(src.pVM, file.c_str(), false, nullptr, nullptr, &fSuspended));
        ASSERT_EQ(VINF_SUCCESS, VMR3PowerOff(src.pVM));
        ASSERT_EQ(VINF_SUCCESS, VMR3Destroy(src.pVM));
        // The VM is already destroyed at this point, so the pointer must not be used again when
        // src leaves the scope.
        src.pVM = nullptr;
    }
    EXPECT_EQ(VINF_SUCCESS, SSMR3ValidateFile(file.c_str(), true));

    GuestVM dst;
    ASSERT_EQ(VINF_SUCCESS, dst.build());
    ASSERT_EQ(VINF_SUCCESS, VMR3LoadFromFile(dst.pVM, file.c_str(), nullptr, nullptr));
    ASSERT_EQ(VINF_SUCCESS, VMR3Resume(dst.pVM));
    // With manual ticks the resume alone runs no frame, so frame count and picture can be compared
    // with the saved ones directly.
    FakeGuestInfo loaded = dst.info();
    EXPECT_EQ("Put", loaded.text);
    EXPECT_EQ(saved.cFrames, loaded.cFrames);
    EXPECT_EQ(saved.uVramHash, loaded.uVramHash);
    std::remove(file.c_str());
}

TEST_F(VmmFakeGuest, TeleportedVmShowsTheSameScreen)
{
    int aFds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, aFds));
    GuestVM src, dst;
    ASSERT_EQ(VINF_SUCCESS, src.build());
    ASSERT_EQ(VINF_SUCCESS, dst.build());
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(src.pVM));
    src.type({0x2a, 0x19, 0xaa, 0x16, 0x14});   // "Put"
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(src.pVM, 3));

    vmmtest::BlockStream out, in;
    out.fd = aFds[0];
    out.fSender = true;
    in.fd = aFds[1];
    // Starts as an error, so a load that did not report a result cannot pass for a success.
    int rcLoad = VERR_INTERNAL_ERROR;
    // Loading has to run at the same time as the teleport: both ends talk over one socket pair,
    // and a single thread would wait for data that it has yet to send.
    std::thread loader([&] { rcLoad = VMR3LoadFromStream(dst.pVM, &vmmtest::g_blockOps, &in, nullptr, nullptr); });
    bool fSuspended = false;
    int rc = VMR3Teleport(src.pVM, 100, &vmmtest::g_blockOps, &out, nullptr, nullptr, &fSuspended);
    // Must come before rcLoad is read and before the sockets are closed, since the thread uses
    // both.
    loader.join();
    ::close(aFds[0]);
    ::close(aFds[1]);
    // The regular outcome of a finished teleport is this informational status, with the source
    // suspended and still in existence. That is why its info can be read for the comparison below.
    EXPECT_EQ(VINF_SSM_LIVE_SUSPENDED, rc);
    ASSERT_EQ(VINF_SUCCESS, rcLoad);
    EXPECT_EQ(VMSTATE_SUSPENDED, VMR3GetState(src.pVM));

    FakeGuestInfo sent = src.info();
    ASSERT_EQ(VINF_SUCCESS, VMR3Resume(dst.pVM));
    FakeGuestInfo arrived = dst.info();
    EXPECT_EQ("Put", arrived.text);
    EXPECT_EQ(sent.cFrames, arrived.cFrames);
    EXPECT_EQ(sent.uVramHash, arrived.uVramHash);
}

TEST_F(VmmFakeGuest, ScriptFromTheTreeAndThroughTheApi)
{
    GuestVM vm;
    vm.configure = [](PCFGMNODE, PCFGMNODE pScript) {
        CFGMR3InsertInteger(pScript, "AdditionsLevel", 2);
        CFGMR3InsertInteger(pScript, "PowerOffDelay", 7);
        CFGMR3InsertInteger(pScript, "CpuReleasePolls", 9);
        CFGMR3InsertString(pScript, "HgcmService", "QuilSharedFolders");
        CFGMR3InsertString(pScript, "StorageOps", "r0");
    };
    ASSERT_EQ(VINF_SUCCESS, vm.build());
    FakeGuestScript script;
    ASSERT_EQ(VINF_SUCCESS, FakeGuestGetScript(vm.pVM, &script));
    EXPECT_EQ(2u, script.uAdditionsLevel);
    EXPECT_EQ(7u, script.cPowerOffDelayTicks);
    EXPECT_EQ(9u, script.cCpuReleasePolls);
    EXPECT_EQ("QuilSharedFolders", script.hgcmService);
    EXPECT_EQ("r0", script.storageOps);
    // From GuestVM::build(), which stores "TickMs" 0 for the tests.
    EXPECT_EQ(0u, script.cMsTick);
    EXPECT_TRUE(script.fHonourPowerButton);

    // Set through the API: the guest ignores the button from now on.
    script.fHonourPowerButton = false;
    // Replaces the whole script, so it is filled from FakeGuestGetScript first and changed in one
    // field. This works before power-on as well.
    ASSERT_EQ(VINF_SUCCESS, FakeGuestSetScript(vm.pVM, script));
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    auto *pAcpi = vm.devIf<PDMIACPIPORT>("acpi", PDMIACPIPORT_IID);
    pAcpi->pfnPowerButtonPress(pAcpi);
    EXPECT_FALSE(vm.info().fPowerButtonHandled);
    // In turn: no sector, an unknown operation, a negative sector, trailing text. The last one is
    // 2^55 - 1, whose sector of 512 bytes ends at 2^64 and no longer fits 64 bits. The sector one
    // lower ends at 2^64 - 512 and is accepted below.
    for (const char *pszOps : {"r", "x5", "w-1", "r5e", "r36028797018963967"})   // the last one ends past 2^64
    {
        script.storageOps = pszOps;
        EXPECT_EQ(VERR_INVALID_PARAMETER, FakeGuestSetScript(vm.pVM, script)) << pszOps;
    }
    script.storageOps = "r36028797018963966 e w0";
    EXPECT_EQ(VINF_SUCCESS, FakeGuestSetScript(vm.pVM, script));
    // The operations in the script are valid again at this point, so the refusal can only be due
    // to the 200 character name.
    script.hgcmService.assign(200, 'x');
    EXPECT_EQ(VERR_INVALID_PARAMETER, FakeGuestSetScript(vm.pVM, script));

    // A misspelt script value fails the VM's creation with a message.
    GuestVM bad;
    bad.configure = [](PCFGMNODE, PCFGMNODE pScript) { CFGMR3InsertInteger(pScript, "PowerOfDelay", 1); };
    EXPECT_EQ(VERR_CFGM_CONFIG_UNKNOWN_VALUE, bad.build());
    // Stops the test if there is no message, as the next line reads the first one.
    ASSERT_FALSE(bad.errors.empty());
    EXPECT_NE(std::string::npos, bad.errors[0].find("unknown value"));

    // The guest's kind comes from the tree too; a kind it does not know fails the creation.
    GuestVM machine;
    // Creation succeeds although neither path exists, so with "MachineStart" set to "none" they
    // are merely stored and can be read back from the script.
    machine.configure = [](PCFGMNODE, PCFGMNODE pScript) {
        CFGMR3InsertString(pScript, "Kind", "machine");
        CFGMR3InsertString(pScript, "MachineProgram", "/nonexistent/QuilGuestMachine");
        CFGMR3InsertString(pScript, "MachineSocket", "/nonexistent/machine");
        CFGMR3InsertString(pScript, "MachineStart", "none");
    };
    ASSERT_EQ(VINF_SUCCESS, machine.build());
    ASSERT_EQ(VINF_SUCCESS, FakeGuestGetScript(machine.pVM, &script));
    EXPECT_EQ("machine", script.kind);
    EXPECT_EQ("/nonexistent/machine", script.machineSocket);
    GuestVM unknown;
    unknown.configure = [](PCFGMNODE, PCFGMNODE pScript) { CFGMR3InsertString(pScript, "Kind", "real"); };
    EXPECT_EQ(VERR_INVALID_PARAMETER, unknown.build());
    ASSERT_FALSE(unknown.errors.empty());
    EXPECT_NE(std::string::npos, unknown.errors[0].find("The fake guest's kind 'real' is neither 'script' nor 'machine'"))
        << unknown.errors[0];
}

TEST_F(VmmFakeGuest, BootFillsTheScriptedShareOfItsRam)
{
    GuestVM vm;
    vm.configure = [](PCFGMNODE pRoot, PCFGMNODE pScript) {
        // 4 MiB of RAM, of which the script fills the first; the remaining three must stay
        // untouched.
        CFGMR3InsertInteger(pRoot, "RamSize", 4 << 20);
        CFGMR3InsertInteger(pScript, "TouchRamMb", 1);
    };
    ASSERT_EQ(VINF_SUCCESS, vm.build());
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    auto const page = [&](uint64_t off) {
        std::vector<uint8_t> ab(4096);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
        // return the page.
        EXPECT_EQ(VINF_SUCCESS, PGMPhysRead(vm.pVM, off, ab.data(), ab.size()));
        return ab;
    };
    EXPECT_EQ(std::vector<uint8_t>(4096), page(0)) << "before its boot";
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    // Every page of the first MiB is written, and no two alike; the rest stays zero.
    std::vector<uint8_t> const first = page(0), last = page((1 << 20) - 4096);
    EXPECT_NE(std::vector<uint8_t>(4096), first);
    EXPECT_NE(std::vector<uint8_t>(4096), last);
    EXPECT_NE(first, last);
    // The page at 1048576 is the first one past the scripted share, so a fill that ran one page
    // too far would be caught here.
    EXPECT_EQ(std::vector<uint8_t>(4096), page(1 << 20));
}

} // namespace fakeguest_test

namespace fakeguest_test {

TEST_F(VmmFakeGuest, GuruAfterItsTicksStopsTheVmInMeditation)
{
    GuestVM vm;
    vm.configure = [](PCFGMNODE, PCFGMNODE pScript) { CFGMR3InsertInteger(pScript, "GuruAfter", 3); };
    ASSERT_EQ(VINF_SUCCESS, vm.build());
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 2));
    EXPECT_EQ(VMSTATE_RUNNING, VMR3GetState(vm.pVM));
    vm.takeChanges();
    // The third tick meditates; the ticks asked for after it are not run.
    EXPECT_EQ(VERR_VM_INVALID_VM_STATE, FakeGuestRunTicks(vm.pVM, 5));
    EXPECT_EQ(VMSTATE_GURU_MEDITATION, VMR3GetState(vm.pVM));
    // The tick that meditates still counts as a frame. The other four of the five asked for do not
    // run, and the call reports the state that prevented them.
    EXPECT_EQ(3u, vm.info().cFrames);
    auto changes = vm.takeChanges();
    ASSERT_EQ(1u, changes.size());
    EXPECT_EQ(VMSTATE_GURU_MEDITATION, changes[0].enmNew);
    // A stuck VM can still be powered off.
    EXPECT_EQ(VINF_SUCCESS, VMR3PowerOff(vm.pVM));
    EXPECT_EQ(VMSTATE_OFF, VMR3GetState(vm.pVM));
}

TEST_F(VmmFakeGuest, AdditionsStopInSeamlessModeAndReturnAfterTheirTicks)
{
    GuestVM vm;
    vm.configure = [](PCFGMNODE, PCFGMNODE pScript) {
        CFGMR3InsertInteger(pScript, "AdditionsLevel", 2);
        // Counted in ticks from the host's seamless request, not from the boot, which is why the
        // four ticks below leave the additions running.
        CFGMR3InsertInteger(pScript, "AdditionsStopAfter", 2);
        CFGMR3InsertInteger(pScript, "AdditionsReturnAfter", 3);
    };
    ASSERT_EQ(VINF_SUCCESS, vm.build());
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    // Before the host asks for seamless mode they run on.
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 4));
    EXPECT_TRUE(contains(takeEvents(), "caps 5"));
    EXPECT_FALSE(vm.info().fAdditionsStopped);

    auto *pPort = vm.devIf<PDMIVMMDEVPORT>("VMMDev", PDMIVMMDEVPORT_IID);
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnRequestSeamlessChange(pPort, true));
    EXPECT_TRUE(contains(takeEvents(), "region 1"));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    EXPECT_FALSE(vm.info().fAdditionsStopped);
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    auto events = takeEvents();
    // The stop is announced with zeros for capabilities, mouse capabilities and interface version.
    // The host learns of it through the same reports that announced the additions.
    for (const char *psz : {"caps 0", "mousecaps 0", "info 0"})
        EXPECT_TRUE(contains(events, psz)) << psz;
    FakeGuestInfo info = vm.info();
    EXPECT_TRUE(info.fAdditionsStopped);
    EXPECT_FALSE(info.fAbsolutePointer);

    // Stopped, they report no region and follow no display change.
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnRequestSeamlessChange(pPort, true));
    ASSERT_EQ(VINF_SUCCESS, pPort->pfnRequestDisplayChange(pPort, 640, 480, 32, 0));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 2));
    EXPECT_EQ(0u, countEvents("region 1"));
    EXPECT_NE(640u, vm.info().cx);

    // The third tick after the stop they report themselves as at boot, and stop no second time.
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    events = takeEvents();
    for (const char *psz : {"info 65540", "status 100 50", "caps 5", "mousecaps 1"})
        EXPECT_TRUE(contains(events, psz)) << psz;
    EXPECT_FALSE(vm.info().fAdditionsStopped);
    // The seamless request still stands and more than two ticks pass, so a stop counter that
    // started again would show here.
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 5));
    EXPECT_EQ(0u, countEvents("caps 0"));
    EXPECT_FALSE(vm.info().fAdditionsStopped);
}

// A copy of what the callback saw. The strings are taken over by value because the error id and
// the formatted text need not outlive the call.
struct SeenRuntimeError
{
    uint32_t fFlags;
    std::string id, text;
    VMSTATE enmStateThen;
};
// Not guarded by g_lock. The tests read it after the call that ran the tick has returned and clear
// it at the start of each row.
std::vector<SeenRuntimeError> g_runtimeErrors;

void atRuntimeError(PVM pVM, void *, uint32_t fFlags, const char *pszErrorId, const char *pszFormat, va_list va)
{
    char sz[256];
    std::vsnprintf(sz, sizeof(sz), pszFormat, va);
    // The state is sampled inside the callback, so the test can prove that the VM had already
    // reached its new state when the error was reported. Text over 255 characters is cut by the
    // buffer above.
    g_runtimeErrors.push_back({fFlags, pszErrorId, sz, VMR3GetState(pVM)});
}

TEST_F(VmmFakeGuest, RuntimeErrorIsRaisedOnceAfterTheBootByKind)
{
    struct Row
    {
        const char *pszScript;
        const char *pszId, *pszText;
        uint32_t fFlags;
        VMSTATE enmState;   ///< the VM's state when the error is reported, and after
    };
    // The script is a kind, an id and the rest as text, with extra blanks between the parts
    // skipped, as the second row shows. "pause" sets no flag; its effect is the suspended state.
    const Row aRows[] = {
        {"fatal DrvVD_DISKFULL The disk is full", "DrvVD_DISKFULL", "The disk is full", VMSETRTERR_FLAGS_FATAL,
         VMSTATE_FATAL_ERROR},
        {"warning  HostMemoryLow   The host is short of memory", "HostMemoryLow", "The host is short of memory", 0,
         VMSTATE_RUNNING},
        {"pause DrvVD_DISKFULL The disk is full", "DrvVD_DISKFULL", "The disk is full", 0, VMSTATE_SUSPENDED},
    };
    for (const Row &row : aRows)
    {
        SCOPED_TRACE(row.pszScript);
        g_runtimeErrors.clear();
        GuestVM vm;
        vm.configure = [&row](PCFGMNODE, PCFGMNODE pScript) { CFGMR3InsertString(pScript, "RuntimeError", row.pszScript); };
        ASSERT_EQ(VINF_SUCCESS, vm.build());
        ASSERT_EQ(VINF_SUCCESS, VMR3AtRuntimeErrorRegister(vm.pVM, atRuntimeError, nullptr));
        ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
        ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
        EXPECT_TRUE(g_runtimeErrors.empty()) << "not on the boot tick";
        // The status is not checked, because two of the rows take the VM out of the running state
        // during this very tick.
        FakeGuestRunTicks(vm.pVM, 1);
        ASSERT_EQ(1u, g_runtimeErrors.size());
        EXPECT_EQ(row.fFlags, g_runtimeErrors[0].fFlags);
        EXPECT_EQ(row.pszId, g_runtimeErrors[0].id);
        EXPECT_EQ(row.pszText, g_runtimeErrors[0].text);
        EXPECT_EQ(row.enmState, g_runtimeErrors[0].enmStateThen);
        EXPECT_EQ(row.enmState, VMR3GetState(vm.pVM));
        if (row.enmState == VMSTATE_SUSPENDED)
        {
            ASSERT_EQ(VINF_SUCCESS, VMR3Resume(vm.pVM)) << "the paused VM goes on once resumed";
        }
        // A VM in the fatal error state runs no more ticks, so "raised once" can be shown just for
        // the other two kinds.
        if (row.enmState != VMSTATE_FATAL_ERROR)
        {
            ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 3));
            EXPECT_EQ(1u, g_runtimeErrors.size()) << "raised once";
        }
        EXPECT_EQ(VINF_SUCCESS, VMR3PowerOff(vm.pVM));
    }

    // A kind it does not know, or no id, is refused; an empty one raises nothing.
    for (const char *pszBad : {"severe Id Text", "fatal", ""})
    {
        GuestVM bad;
        bad.configure = [pszBad](PCFGMNODE, PCFGMNODE pScript) { CFGMR3InsertString(pScript, "RuntimeError", pszBad); };
        // The empty string is the one case of the three that must build; the other two are refused
        // when the VM is created.
        EXPECT_EQ(*pszBad ? VERR_INVALID_PARAMETER : VINF_SUCCESS, bad.build()) << pszBad;
    }
}

/** A "VhwaCommands" file: entries of kind, offset, count and bytes (offsets beyond the
 *  visible picture, which the guest redraws every tick). */
struct VhwaFile
{
    std::vector<uint8_t> bytes;
    // Writes a header of three 32-bit numbers and then the data: "abcd" makes 12 + 4 = 16 bytes.
    // cbClaimed lets a test store a count that disagrees with the data; its default UINT32_MAX
    // stands for the real size and so cannot itself be claimed.
    void entry(uint32_t uKind, uint32_t off, std::vector<uint8_t> data, uint32_t cbClaimed = UINT32_MAX)
    {
        uint32_t const cb = cbClaimed == UINT32_MAX ? uint32_t(data.size()) : cbClaimed;
        for (uint32_t u : {uKind, off, cb})
            bytes.insert(bytes.end(), reinterpret_cast<uint8_t *>(&u), reinterpret_cast<uint8_t *>(&u) + 4);
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    // A command record of 48 header bytes plus the body, zero but for the type at offset 0. The
    // result at offset 4 and the flags at offset 12, which displayVhwa() fills in, lie inside that
    // header.
    static std::vector<uint8_t> record(uint32_t uType, size_t cbBody)
    {
        std::vector<uint8_t> rec(48 + cbBody, 0);
        std::memcpy(rec.data(), &uType, 4);
        return rec;
    }
    // Returns the path even if the file could not be opened; the test is then marked as failed but
    // goes on. Removing the file is left to the caller.
    std::string write(const std::string &name) const
    {
        std::string const path = ::testing::TempDir() + "vhwa-" + std::to_string(getpid()) + "-" + name;
        FILE *pFile = std::fopen(path.c_str(), "wb");
        EXPECT_NE(nullptr, pFile);
        if (pFile)
        {
            std::fwrite(bytes.data(), 1, bytes.size(), pFile);
            std::fclose(pFile);
        }
        return path;
    }
};

TEST_F(VmmFakeGuest, VhwaCommandsAreWrittenToVideoMemoryAndSubmittedOnceInOrder)
{
    VhwaFile file;
    // The visible picture takes 1,920,000 bytes, less than 0x300000, so redrawing does not
    // overwrite these areas. The first record is 56 bytes long and ends well before the second at
    // 0x300100.
    file.entry(FAKEGUEST_VHWA_DATA, 0x400000, {'a', 'b', 'c', 'd'});
    file.entry(FAKEGUEST_VHWA_COMMAND, 0x300000, VhwaFile::record(2, 8));
    file.entry(FAKEGUEST_VHWA_COMMAND, 0x300100, VhwaFile::record(99, 0));
    std::string const path = file.write("good");
    GuestVM vm;
    vm.configure = [&](PCFGMNODE, PCFGMNODE pScript) { CFGMR3InsertString(pScript, "VhwaCommands", path.c_str()); };
    ASSERT_EQ(VINF_SUCCESS, vm.build());
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));

    // The boot names the video memory before its first mode; nothing is submitted yet.
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 1));
    std::vector<std::string> events = takeEvents();
    auto itAdapter = std::find(events.begin(), events.end(), "adapter 8388608");
    auto itResize = std::find(events.begin(), events.end(), "resize 32 800x600 line 3200");
    ASSERT_NE(events.end(), itAdapter);
    // The display needs the base address before anything else can refer to it, so the order of the
    // two events matters and not just their presence.
    EXPECT_LT(itAdapter, itResize);
    EXPECT_EQ(0, std::count_if(events.begin(), events.end(), [](const std::string &e) { return e.rfind("vhwa", 0) == 0; }));

    // The next tick writes and submits in file order; the host's answers show in the records.
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 2));
    events = takeEvents();
    std::vector<std::string> vhwa;
    std::copy_if(events.begin(), events.end(), std::back_inserter(vhwa), [](const std::string &e) { return e.rfind("vhwa", 0) == 0; });
    EXPECT_EQ((std::vector<std::string>{"vhwa 2 3145728", "vhwa 99 3145984"}), vhwa);
    EXPECT_EQ(0, std::memcmp(g_pDisplay->pbVram + 0x400000, "abcd", 4));
    FakeGuestInfo info = vm.info();
    EXPECT_EQ(VINF_SUCCESS, info.rcVhwaCommands);
    // One result per command in file order, with data entries not counted: type 2 is still open,
    // type 99 was answered with 5.
    EXPECT_EQ((std::vector<int>{FAKEGUEST_VHWA_PENDING, 5}), info.vhwaResults);
    // The host completes the other one later, through the device.
    auto *pCallbacks = vm.devIf<PDMIDISPLAYQLVACALLBACKS>("vga", PDMIDISPLAYQLVACALLBACKS_IID);
    ASSERT_NE(nullptr, pCallbacks);
    int32_t const rcLater = 7;
    // The host's part of a late completion: the result goes into the record in video memory first,
    // then the device is told. The other way round the guest could read the old value.
    std::memcpy(g_pDisplay->pbVram + 0x300000 + 4, &rcLater, 4);
    pCallbacks->pfnVHWACommandCompleteAsync(pCallbacks, g_pDisplay->pbVram + 0x300000);
    EXPECT_EQ((std::vector<int>{7, 5}), vm.info().vhwaResults);

    // A reset guest submits them again after its boot.
    ASSERT_EQ(VINF_SUCCESS, VMR3Reset(vm.pVM));
    // Two ticks are needed, the first for the boot and the second for the commands.
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 2));
    events = takeEvents();
    EXPECT_EQ(1, std::count(events.begin(), events.end(), "vhwa 99 3145984"));
    std::remove(path.c_str());
}

TEST_F(VmmFakeGuest, VhwaCommandFilesThatDoNotFitAreRefusedWhole)
{
    struct Case
    {
        const char *pszName;
        // Adds the bad entry to a file that already holds a good command, except for "a cut
        // entry", which replaces the whole content with five bytes, fewer than one header. Null
        // means that no file is written.
        std::function<void(VhwaFile &)> build;
        // The data row starts three bytes before the end of 8 MiB and is four bytes long, so it
        // passes the end by one. The record of 47 bytes is one short of the 48 byte header.
        int rcExpected;
    } const aCases[] = {
        {"data one byte past the video memory", [](VhwaFile &f) { f.entry(FAKEGUEST_VHWA_DATA, (8 << 20) - 3, {1, 2, 3, 4}); },
         VERR_INVALID_PARAMETER},
        {"a record shorter than its header", [](VhwaFile &f) { f.entry(FAKEGUEST_VHWA_COMMAND, 0, std::vector<uint8_t>(47)); },
         VERR_INVALID_PARAMETER},
        {"an unknown kind", [](VhwaFile &f) { f.entry(3, 0, {1}); }, VERR_INVALID_PARAMETER},
        {"a count beyond the file", [](VhwaFile &f) { f.entry(FAKEGUEST_VHWA_DATA, 0, {1}, 0xfffffff0u); },
         VERR_INVALID_PARAMETER},
        {"a cut entry", [](VhwaFile &f) { f.bytes = {1, 0, 0, 0, 0}; }, VERR_INVALID_PARAMETER},
        {"no file", nullptr, VERR_FILE_NOT_FOUND},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        VhwaFile file;
        // A good command first: nothing of a bad file is submitted.
        file.entry(FAKEGUEST_VHWA_COMMAND, 0x300100, VhwaFile::record(99, 0));
        std::string path = ::testing::TempDir() + "vhwa-missing-file";
        if (c.build)
        {
            c.build(file);
            path = file.write("bad");
        }
        GuestVM vm;
        vm.configure = [&](PCFGMNODE, PCFGMNODE pScript) { CFGMR3InsertString(pScript, "VhwaCommands", path.c_str()); };
        // A bad command file does not fail the creation. The VM boots and runs, and the status is
        // found in rcVhwaCommands after the ticks.
        ASSERT_EQ(VINF_SUCCESS, vm.build());
        ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
        ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm.pVM, 2));
        FakeGuestInfo const info = vm.info();
        EXPECT_EQ(c.rcExpected, info.rcVhwaCommands);
        EXPECT_TRUE(info.vhwaResults.empty());
        std::vector<std::string> const events = takeEvents();
        EXPECT_FALSE(contains(events, "vhwa 99 3145984"));
        std::remove(path.c_str());
    }
}

TEST_F(VmmFakeGuest, ARestoredGuestWritesItsVhwaDataAgainAndSubmitsNothing)
{
    VhwaFile file;
    file.entry(FAKEGUEST_VHWA_DATA, 0x400000, {'a', 'b', 'c', 'd'});
    file.entry(FAKEGUEST_VHWA_COMMAND, 0x300100, VhwaFile::record(99, 0));
    std::string const path = file.write("restore");
    std::string const saved = ::testing::TempDir() + "quilvmm-fakeguest-vhwa-" + std::to_string(getpid()) + ".sav";
    auto const configure = [&](PCFGMNODE, PCFGMNODE pScript) { CFGMR3InsertString(pScript, "VhwaCommands", path.c_str()); };
    {
        GuestVM src;
        src.configure = configure;
        ASSERT_EQ(VINF_SUCCESS, src.build());
        ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(src.pVM));
        ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(src.pVM, 2));
        ASSERT_EQ(VINF_SUCCESS, VMR3Suspend(src.pVM));
        bool fSuspended = false;
        ASSERT_EQ(VINF_SUCCESS, VMR3Save(src.pVM, saved.c_str(), false, nullptr, nullptr, &fSuspended));
        ASSERT_EQ(VINF_SUCCESS, VMR3PowerOff(src.pVM));
        ASSERT_EQ(VINF_SUCCESS, VMR3Destroy(src.pVM));
        src.pVM = nullptr;
    }
    // The source did submit its command, so its absence after the restore means something. The
    // events are then dropped, as both VMs write to the same list.
    EXPECT_EQ(1u, countEvents("vhwa 99 3145984"));
    takeEvents();
    GuestVM dst;
    dst.configure = configure;
    ASSERT_EQ(VINF_SUCCESS, dst.build());
    ASSERT_EQ(VINF_SUCCESS, VMR3LoadFromFile(dst.pVM, saved.c_str(), nullptr, nullptr));
    uint8_t *pbVram = nullptr;
    uint32_t cbVram = 0;
    // Gets the memory from the device itself, so the check does not depend on what the display
    // driver has been told so far.
    ASSERT_EQ(VINF_SUCCESS, VMMTestVgaMemory(dst.pVM, &pbVram, &cbVram));
    // Back with the loaded state, before the guest runs: the host rebuilds its surfaces from it
    // when the loaded mode is set.
    EXPECT_EQ(0, std::memcmp(pbVram + 0x400000, "abcd", 4));
    // From here the guest runs on, and the two ticks would be enough for a freshly booted one to
    // submit its commands, as the earlier test shows.
    ASSERT_EQ(VINF_SUCCESS, VMR3Resume(dst.pVM));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(dst.pVM, 2));
    EXPECT_EQ(0u, countEvents("vhwa 99 3145984"));   // the host restores what the commands built
    EXPECT_EQ(0, std::memcmp(pbVram + 0x400000, "abcd", 4));
    std::remove(saved.c_str());
    std::remove(path.c_str());
}

} // namespace fakeguest_test
