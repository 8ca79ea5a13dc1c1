// The scripted fake guest. It "boots" on its first tick (sets an 800x600x32 mode, activates
// the keyboard and the PS/2 mouse, enters ACPI mode and, with integration software, reports
// itself through the integration device), then on each tick handles what arrived: scancodes,
// pointer events, display-change requests, the power button, host-guest calls and storage
// operations, and redraws its test card. Everything it does is decided by its script, its
// state and the number of ticks, so a restored guest draws the same picture.
#include "devices-internal.h"
#include "fakeguest-control.h"
#include "fakeguest-machine.h"
#include "fakeguest-draw.h"
#include "fakeguest-vhwa.h"
#include "fakeguest-hgcm.h"

#include <rt/log.h>
#include "pgm-internal.h"
#include "vm-internal.h"

#include <vmm/dbgf.h>
#include <vmm/vmm-testhooks.h>
#include <vmm/pgm.h>
#include <vmm/ssm.h>
#include <vmm/ssmunit.h>

#include <rt/err.h>
#include <rt/string.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>


namespace {

constexpr uint32_t kcxBoot = 800, kcyBoot = 600, kcBitsBoot = 32;
constexpr size_t kcbMaxText = 4096;
constexpr size_t kcMaxQueued = 256;      ///< keyboard bytes or pointer events waiting for a tick
constexpr size_t kcLastScancodes = 64;   ///< input records kept for the debugger's info
constexpr size_t kcLastDisplayRequests = 16;   ///< display change requests kept for it
constexpr size_t kcLastMouseRecords = 16;
constexpr uint32_t kcbSector = 512;

/** An input event in arrival order. */
struct InputEvent
{
    enum Kind : uint32_t { Key, Relative, Absolute } enmKind;
    int32_t a, b;
    uint32_t fButtons;
};

/** Set-1 make codes 0x02..0x39 to characters, unshifted and shifted (0: no character). */
constexpr char kUnshifted[] = "\0\0" "1234567890-=\b\t" "qwertyuiop[]\n\0" "asdfghjkl;'`\0\\" "zxcvbnm,./\0*\0 ";
constexpr char kShifted[] = "\0\0" "!@#$%^&*()_+\b\t" "QWERTYUIOP{}\n\0" "ASDFGHJKL:\"~\0|" "ZXCVBNM<>?\0*\0 ";

} // namespace

class FakeGuest
{
public:
    explicit FakeGuest(PVM pVM) : m_pVM(pVM) {}
    ~FakeGuest()
    {
        tmR3TimerDestroy(m_pTimer);
        m_pControl.reset();   // its thread waits in the host: stopped before the devices go
        m_pMachine.reset();   // so does the machine's link
    }

    int init(const FakeGuestScript &script);
    void setScript(const FakeGuestScript &script);
    FakeGuestScript script() { std::lock_guard<std::recursive_mutex> g(m_lock); return m_script; }
    void tick();
    /** fHashPicture: also the picture's hash (a pass over the whole visible picture). */
    void query(FakeGuestInfo *pInfo, bool fHashPicture = true);
    int save(PSSMHANDLE pSSM);
    int load(PSSMHANDLE pSSM, uint32_t uVersion);

    std::recursive_mutex m_lock;
    /** The power button's state. The host asks and presses from under its own locks, while a
     *  tick holds m_lock and calls the host's connectors: these never wait for m_lock. */
    std::mutex m_powerLock;
    PVM m_pVM;
    PTMTIMER m_pTimer = nullptr;
    FakeGuestScript m_script;
    VgaDevice *m_pVga = nullptr;
    PcKbdDevice *m_pKbd = nullptr;
    VMMDevDevice *m_pVMMDev = nullptr;

    // The guest's state: everything below is saved.
    std::atomic<bool> m_fBooted{false};   ///< read by the host without m_lock (see m_powerLock)
    bool m_fPatchManagerAtBoot = true;      ///< the execution switches it met on its first tick
    uint32_t m_uTimeRateAtBoot = 0;
    uint64_t m_cFrames = 0;
    std::string m_text;
    uint32_t m_fLeds = 0;
    bool m_fShift = false, m_fE0 = false;
    /** Codes still to come of a Pause sequence (E1 1D 45, E1 9D C5): neither Ctrl nor Num Lock. */
    uint8_t m_cPauseCodes = 0;
    int32_t m_xPointer = 0, m_yPointer = 0;
    int32_t m_xAbs = 0, m_yAbs = 0;
    uint32_t m_fButtons = 0;
    uint32_t m_cMouseEvents = 0;
    bool m_fAbsClaimed = false;
    uint32_t m_fHostMouseCaps = 0;
    std::deque<InputEvent> m_input;
    // What the devices were handed, as received (not saved: it describes this run's host).
    uint64_t m_cScancodes = 0;
    std::deque<uint8_t> m_lastScancodes;
    uint64_t m_cDisplayRequests = 0;
    std::deque<std::string> m_lastDisplayRequests;
    uint64_t m_cMouseRecords = 0;
    std::deque<FakeGuestMouseRecord> m_lastMouseRecords;
    void recordMouse(const FakeGuestMouseRecord &record)
    {
        m_cMouseRecords++;
        m_lastMouseRecords.push_back(record);
        if (m_lastMouseRecords.size() > kcLastMouseRecords)
            m_lastMouseRecords.pop_front();
    }
    bool m_fModePending = false;
    uint32_t m_cxPending = 0, m_cyPending = 0, m_cBitsPending = 0;
    bool m_fPowerHandled = false;
    bool m_fPowerPending = false;
    uint32_t m_cPowerTicksLeft = 0;
    uint32_t m_cMbBalloon = 0, m_cSecsStatInterval = 0;
    bool m_fSeamless = false, m_fVideoAccel = false;
    std::string m_credentialsUser;
    uint32_t m_fCredentials = 0;
    std::unique_ptr<FakeGuestControl> m_pControl;   ///< not saved: it reconnects after a restore
    std::unique_ptr<FakeGuestMachine> m_pMachine;   ///< not saved: a restored machine boots afresh
    /** The host's requests a guest machine finds as it boots (not saved: the host asks anew). */
    struct
    {
        bool fDisplayChange = false;
        std::array<uint32_t, 4> displayChange{};
        bool fRemoteSession = false;
        uint32_t uExperienceLevel = 0;
    } m_machineHints;
    /** The saved machine's host-guest clients, restored with the host's state: nobody's once a
     *  restored VM boots its machine afresh, which disconnects them. */
    std::vector<uint32_t> m_staleMachineClients;
    bool m_fJudgementPending = false;
    std::vector<uint32_t> m_cpuPollsLeft;   ///< per CPU: UINT32_MAX none pending
    std::vector<bool> m_cpuReleased;
    uint32_t m_uHgcmClientId = 0;
    bool m_fHgcmConnecting = false;
    uint32_t m_cHgcmCallsMade = 0;
    bool m_fHgcmDone = false;               ///< disconnected after its calls
    std::vector<int> m_hgcmCompletions;
    uint32_t m_iStorageOp = 0;
    std::vector<std::string> m_storageLog;

    std::deque<uint8_t> m_scancodes;        ///< the last keyboard bytes that arrived (not saved)
    uint32_t m_cBoots = 0;                  ///< boots in this process, resets included (not saved)
    bool m_fRuntimeErrorRaised = false;     ///< "RuntimeError" raised (not saved: once a process)
    bool m_fMeditated = false;              ///< "GuruAfter" reached (not saved)
    // "AdditionsStopAfter" and "AdditionsReturnAfter" (not saved: once a process).
    bool m_fAdditionsStopped = false;
    bool m_fAdditionsStopDone = false;
    uint32_t m_cTicksInSeamless = 0, m_cTicksStopped = 0;
    /** "VhwaCommands" submitted (not saved: a restored guest counts as having done it, and
     *  writes its data entries again, as the video memory is not part of its state). */
    bool m_fVhwaSubmitted = false;
    bool m_fVhwaAnswersLogged = false;
    std::vector<uint32_t> m_vhwaOffsets;
    int m_rcVhwaCommands = VINF_SUCCESS;

    std::list<std::unique_ptr<PDMHGCMCOMMAND>> m_commands;   ///< requests in flight (not saved)
    /** The property write's steps; not saved, so a restored guest writes the property again. */
    enum GpStage : uint8_t { GpIdle, GpConnecting, GpConnected, GpCalling, GpCalled, GpDisconnecting, GpDone };
    GpStage m_enmGpStage = GpIdle;
    uint32_t m_uGpClientId = 0;

    /** The visible region of seamless mode: the script's rectangles, else a strip of the screen's width. */
    void reportVisibleRegion();

private:
    void boot();
    void touchRam();
    void reportAdditions();
    void handleAdditionsStop();
    /** Reports a pointer shape of the script's size to the integration device. */
    void sendPointerShape(PDMIVMMDEVCONNECTOR *pConn, uint32_t cx, uint32_t cy);
    void handleInput();
    void handleKey(uint8_t u8);
    void handleHgcm();
    void handleGuestPropertySet();
    void handleStorage();
    void handleVhwaCommands();
    void draw();
    TestCardView view();
};

namespace {


void guestTimer(PVM, void *pvUser)
{
    static_cast<FakeGuest *>(pvUser)->tick();
}

/** "StorageOps": words "r<sector>", "w<sector>", "e" or "l", the sector's byte offset within 64 bits. */
bool storageOpsValid(const std::string &ops)
{
    std::istringstream words(ops);
    std::string op;
    while (words >> op)
    {
        if (op == "e" || op == "l")
            continue;
        if ((op[0] != 'r' && op[0] != 'w') || op.size() < 2 || op.size() > 21
            || op.find_first_not_of("0123456789", 1) != std::string::npos)
            return false;
        if (std::strtoull(op.c_str() + 1, nullptr, 10) > UINT64_MAX / kcbSector - 1)
            return false;
    }
    return true;
}

/** "RuntimeError": empty, or a kind ("fatal", "warning", "pause"), an id and a text. */
struct RuntimeErrorSpec
{
    std::string kind, id, text;
};

bool parseRuntimeError(const std::string &str, RuntimeErrorSpec *pSpec)
{
    std::istringstream words(str);
    if (!(words >> pSpec->kind >> pSpec->id))
        return false;
    std::getline(words >> std::ws, pSpec->text);
    return pSpec->kind == "fatal" || pSpec->kind == "warning" || pSpec->kind == "pause";
}

bool runtimeErrorValid(const std::string &str)
{
    RuntimeErrorSpec spec;
    return str.empty() || parseRuntimeError(str, &spec);
}

/** "x,y,w,h x,y,w,h ...": rectangles with a width and height above 0; whether it reads. */
bool parseSeamlessRegion(const std::string &str, std::vector<PDMRECT> *pRects)
{
    std::istringstream in(str);
    std::string item;
    while (in >> item)
    {
        int32_t x = 0, y = 0, w = 0, h = 0;
        char chEnd = 0;
        if (std::sscanf(item.c_str(), "%d,%d,%d,%d%c", &x, &y, &w, &h, &chEnd) != 4 || w <= 0 || h <= 0 ||
            int64_t(x) + w > INT32_MAX || int64_t(y) + h > INT32_MAX)
            return false;
        if (pRects)
            pRects->push_back(PDMRECT{x, y, x + w, y + h});
    }
    return true;
}

int readScript(PVM pVM, FakeGuestScript *pScript)
{
    PCFGMNODE pNode = CFGMR3GetChild(CFGMR3GetRoot(pVM), "FakeGuest");
    if (!pNode)
        return VINF_SUCCESS;
    if (!CFGMR3AreValuesValid(pNode, "AdditionsLevel\0PowerButton\0PowerOffDelay\0CpuHotplugMonitored\0"
                                     "CpuReleasePolls\0FollowDisplayChange\0HgcmService\0HgcmFunction\0"
                                     "HgcmCalls\0PointerWidth\0PointerHeight\0StorageDevice\0StorageInstance\0"
                                     "StorageLun\0StorageOps\0CredentialsJudgement\0TickMs\0DisplayPath\0"
                                     "GuestControl\0GuestRoot\0GuestUser\0GuestPassword\0InstallerExitCode\0"
                                     "GuestPropertySet\0TouchRamMb\0GuruAfter\0RuntimeError\0SeamlessRegion\0OtherScreens\0VhwaCommands\0"
                                     "AdditionsStopAfter\0AdditionsReturnAfter\0Kind\0MachineProgram\0MachineSocket\0"
                                     "MachineHostSocket\0MachineStart\0MachineDrivers\0MachineDisplayDriver\0"))
        return VMSetError(pVM, VERR_CFGM_CONFIG_UNKNOWN_VALUE, __FILE__, __LINE__, __func__,
                          "The fake guest's script has an unknown value");
    struct U32 { const char *pszName; uint32_t *pu32; };
    const U32 aU32[] = {{"AdditionsLevel", &pScript->uAdditionsLevel}, {"PowerOffDelay", &pScript->cPowerOffDelayTicks},
                        {"CpuReleasePolls", &pScript->cCpuReleasePolls}, {"HgcmFunction", &pScript->uHgcmFunction},
                        {"HgcmCalls", &pScript->cHgcmCalls}, {"PointerWidth", &pScript->cxPointerShape},
                        {"PointerHeight", &pScript->cyPointerShape}, {"StorageInstance", &pScript->iStorageInstance},
                        {"StorageLun", &pScript->iStorageLun}, {"TickMs", &pScript->cMsTick},
                        {"CredentialsJudgement", &pScript->fCredentialsJudgement},
                        {"InstallerExitCode", &pScript->uInstallerExitCode},
                        {"TouchRamMb", &pScript->cMbTouchRam}, {"GuruAfter", &pScript->cGuruAfterTicks},
                        {"AdditionsStopAfter", &pScript->cAdditionsStopTicks},
                        {"AdditionsReturnAfter", &pScript->cAdditionsReturnTicks}};
    for (const U32 &v : aU32)
        if (int rc = CFGMR3QueryU32(pNode, v.pszName, v.pu32); RT_FAILURE(rc) && rc != VERR_CFGM_VALUE_NOT_FOUND)
            return VMSetError(pVM, rc, __FILE__, __LINE__, __func__, "The fake guest's \"%s\" is not a 32-bit number",
                              v.pszName);
    struct Bool { const char *pszName; bool *pf; };
    const Bool aBool[] = {{"PowerButton", &pScript->fHonourPowerButton},
                          {"CpuHotplugMonitored", &pScript->fMonitorCpuHotplug},
                          {"FollowDisplayChange", &pScript->fFollowDisplayChange},
                          {"GuestControl", &pScript->fGuestControl},
                          {"OtherScreens", &pScript->fOtherScreens}};
    for (const Bool &v : aBool)
        if (int rc = CFGMR3QueryBool(pNode, v.pszName, v.pf); RT_FAILURE(rc) && rc != VERR_CFGM_VALUE_NOT_FOUND)
            return VMSetError(pVM, rc, __FILE__, __LINE__, __func__, "The fake guest's \"%s\" is not a number",
                              v.pszName);
    struct Str { const char *pszName; std::string *pStr; };
    const Str aStr[] = {{"HgcmService", &pScript->hgcmService}, {"StorageDevice", &pScript->storageDevice},
                        {"StorageOps", &pScript->storageOps}, {"DisplayPath", &pScript->displayPath},
                        {"GuestRoot", &pScript->guestRoot}, {"GuestUser", &pScript->guestUser},
                        {"GuestPassword", &pScript->guestPassword},
                        {"GuestPropertySet", &pScript->guestPropertySet},
                        {"RuntimeError", &pScript->runtimeError},
                        {"SeamlessRegion", &pScript->seamlessRegion},
                        {"VhwaCommands", &pScript->vhwaCommands}, {"Kind", &pScript->kind},
                        {"MachineProgram", &pScript->machineProgram},
                        {"MachineSocket", &pScript->machineSocket},
                        {"MachineHostSocket", &pScript->machineHostSocket},
                        {"MachineStart", &pScript->machineStart},
                        {"MachineDrivers", &pScript->machineDrivers},
                        {"MachineDisplayDriver", &pScript->machineDisplayDriver}};
    for (const Str &v : aStr)
    {
        char *psz = nullptr;
        int rc = CFGMR3QueryStringAlloc(pNode, v.pszName, &psz);
        if (RT_SUCCESS(rc))
        {
            *v.pStr = psz;
            RTStrFree(psz);
        }
        else if (rc != VERR_CFGM_VALUE_NOT_FOUND)
            return VMSetError(pVM, rc, __FILE__, __LINE__, __func__, "The fake guest's \"%s\" is not a string",
                              v.pszName);
    }
    if (pScript->hgcmService.size() >= sizeof(HGCMServiceLocation::achName))
        return VMSetError(pVM, VERR_INVALID_PARAMETER, __FILE__, __LINE__, __func__,
                          "The fake guest's service name is too long");
    size_t const offEqual = pScript->guestPropertySet.find('=');
    if (!pScript->guestPropertySet.empty() && (offEqual == std::string::npos || offEqual == 0))
        return VMSetError(pVM, VERR_INVALID_PARAMETER, __FILE__, __LINE__, __func__,
                          "The fake guest's property '%s' is not of the form <name>=<value>",
                          pScript->guestPropertySet.c_str());
    if (!runtimeErrorValid(pScript->runtimeError))
        return VMSetError(pVM, VERR_INVALID_PARAMETER, __FILE__, __LINE__, __func__,
                          "The fake guest's runtime error '%s' is not of the form <fatal|warning|pause> <id> <text>",
                          pScript->runtimeError.c_str());
    if (!parseSeamlessRegion(pScript->seamlessRegion, nullptr))
        return VMSetError(pVM, VERR_INVALID_PARAMETER, __FILE__, __LINE__, __func__,
                          "The fake guest's seamless region '%s' is not a list of x,y,w,h",
                          pScript->seamlessRegion.c_str());
    if (!pScript->kind.empty() && pScript->kind != "script" && pScript->kind != "machine")
        return VMSetError(pVM, VERR_INVALID_PARAMETER, __FILE__, __LINE__, __func__,
                          "The fake guest's kind '%s' is neither 'script' nor 'machine'", pScript->kind.c_str());
    if (!storageOpsValid(pScript->storageOps))
        return VMSetError(pVM, VERR_INVALID_PARAMETER, __FILE__, __LINE__, __func__,
                          "The fake guest's storage operations '%s' are not valid", pScript->storageOps.c_str());
    return VINF_SUCCESS;
}

std::string statusText(const char *pszOp, int rc)
{
    return std::string(pszOp) + (RT_SUCCESS(rc) ? " ok" : " rc=" + std::to_string(rc));
}

} // namespace

int FakeGuest::init(const FakeGuestScript &script)
{
    m_pVga = pdmDevBehaviour<VgaDevice>(pdmR3FindDevice(m_pVM, "vga", 0), &g_DeviceVga);
    m_pKbd = pdmDevBehaviour<PcKbdDevice>(pdmR3FindDevice(m_pVM, "pckbd", 0), &g_DevicePcKbd);
    m_pVMMDev = pdmDevBehaviour<VMMDevDevice>(pdmR3FindDevice(m_pVM, "VMMDev", 0), &g_DeviceVMMDev);
    m_cpuPollsLeft.assign(m_pVM->cCpus, UINT32_MAX);
    m_cpuReleased.assign(m_pVM->cCpus, false);
    int rc = tmR3TimerCreate(m_pVM, guestTimer, this, &m_pTimer);
    if (RT_SUCCESS(rc))
        setScript(script);
    return rc;
}

void FakeGuest::setScript(const FakeGuestScript &script)
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_script = script;
    }
    tmR3TimerSetPeriod(m_pTimer, script.cMsTick);
}

void FakeGuest::touchRam()
{
    // Pages of some noise, some text and their number: not all alike, as real memory is not.
    uint64_t const cbTouch = std::min<uint64_t>(uint64_t(m_script.cMbTouchRam) << 20, PGMR3PhysGetRamSize(m_pVM));
    std::vector<uint8_t> abPage(PGM_PAGE_SIZE);
    uint32_t uSeed = 7;
    for (uint64_t off = 0; off + PGM_PAGE_SIZE <= cbTouch; off += PGM_PAGE_SIZE)
    {
        for (size_t i = 0; i < 512; i++)
            abPage[i] = static_cast<uint8_t>((uSeed = uSeed * 1103515245 + 12345) >> 16);
        for (size_t i = 512; i < 2048; i++)
            abPage[i] = static_cast<uint8_t>("the guest's page "[i % 17]);
        std::memcpy(&abPage[4000], &off, sizeof(off));
        PGMPhysWrite(m_pVM, off, abPage.data(), abPage.size());
    }
}

void FakeGuest::boot()
{
    m_fBooted = true;
    m_cBoots++;
    {
        std::lock_guard<std::mutex> guard(m_pVM->dbgLock);
        m_fPatchManagerAtBoot = m_pVM->fPatchManager;
        m_uTimeRateAtBoot = m_pVM->uTimeWarp;
    }
    touchRam();
    if (m_pVga)
    {
        m_pVga->setMode(kcxBoot, kcyBoot, kcBitsBoot);
        if (m_script.fOtherScreens)
            m_pVga->announceScreens();
    }
    m_xPointer = kcxBoot / 2, m_yPointer = kcyBoot / 2;
    if (m_pKbd)
    {
        if (PDMIKEYBOARDCONNECTOR *pConn = m_pKbd->kbdConnector())
        {
            pConn->pfnSetActive(pConn, true);
            pConn->pfnLedStatusChange(pConn, m_fLeds);
        }
        if (PDMIMOUSECONNECTOR *pConn = m_pKbd->mouseConnector())
            pConn->pfnReportModes(pConn, true, false);
    }
    if (m_script.uAdditionsLevel >= 1)
        reportAdditions();
}

void FakeGuest::reportAdditions()
{
    PDMIVMMDEVCONNECTOR *pConn = m_pVMMDev ? m_pVMMDev->connector() : nullptr;
    if (!pConn)
        return;
    const VMMDevGuestInfo info{0x10004, 0x100};
    pConn->pfnUpdateGuestInfo(pConn, &info);
    VMMDevGuestInfo2 info2{};
    info2.additionsMajor = 1, info2.additionsMinor = 0, info2.additionsBuild = 0, info2.additionsRevision = 1;
    std::strcpy(info2.szName, "fake guest");
    pConn->pfnUpdateGuestInfo2(pConn, &info2);
    const VMMDevGuestStatus status{100 /* the additions' service */, 50 /* active */, 0};
    pConn->pfnUpdateGuestStatus(pConn, &status);
    pConn->pfnUpdateGuestCapabilities(pConn, 0x5);   // seamless and graphics
    pConn->pfnQueryStatisticsInterval(pConn, &m_cSecsStatInterval);
    pConn->pfnQueryBalloonSize(pConn, &m_cMbBalloon);
    if (m_script.uAdditionsLevel >= 2)
    {
        m_fAbsClaimed = true;
        pConn->pfnUpdateMouseCapabilities(pConn, VMMDEV_MOUSE_GUEST_CAN_ABSOLUTE);
    }
    if (m_script.cxPointerShape && m_script.cyPointerShape)
        sendPointerShape(pConn, m_script.cxPointerShape, m_script.cyPointerShape);
}

void FakeGuest::sendPointerShape(PDMIVMMDEVCONNECTOR *pConn, uint32_t cx, uint32_t cy)
{
    // Every size is sent as asked: judging it is the host's part. Only what no guest request
    // can carry (4 GiB and more) stays here. The AND mask has rows of whole bytes and is padded
    // to 4 bytes, then comes the 32-bit image; the sum is taken in 64 bits.
    uint64_t const cbMask = (uint64_t(cy) * ((uint64_t(cx) + 7) / 8) + 3) & ~uint64_t(3);
    uint64_t const cPixels = uint64_t(cx) * cy;
    uint64_t const cbShape = cPixels < (UINT64_C(1) << 32) ? cbMask + cPixels * 4 : UINT64_MAX;
    std::vector<uint8_t> shape;
    try
    {
        if (cbShape > UINT32_MAX)
            throw std::length_error("pointer shape");
        shape.resize(size_t(cbShape));
    }
    catch (const std::exception &)
    {
        RTLogRelPrintf("FakeGuest: a %ux%u pointer shape does not fit in a request\n", cx, cy);
        return;
    }
    for (size_t i = size_t(cbMask); i < shape.size(); i++)
        shape[i] = uint8_t(i * 7);
    RTLogRelPrintf("FakeGuest: pointer shape %ux%u\n", cx, cy);
    pConn->pfnUpdatePointerShape(pConn, true, true, 0, 0, cx, cy, shape.data());
}

void FakeGuest::handleAdditionsStop()
{
    PDMIVMMDEVCONNECTOR *pConn = m_pVMMDev ? m_pVMMDev->connector() : nullptr;
    if (!pConn || m_script.uAdditionsLevel < 1 || !m_script.cAdditionsStopTicks)
        return;
    if (m_fAdditionsStopped)
    {
        if (m_script.cAdditionsReturnTicks && ++m_cTicksStopped >= m_script.cAdditionsReturnTicks)
        {
            m_fAdditionsStopped = false;
            reportAdditions();
        }
        return;
    }
    if (m_fAdditionsStopDone || !m_fSeamless || ++m_cTicksInSeamless < m_script.cAdditionsStopTicks)
        return;
    // As when the guest's additions service ends: no capabilities, and the additions gone.
    m_fAdditionsStopped = m_fAdditionsStopDone = true;
    m_cTicksStopped = 0;
    pConn->pfnUpdateGuestCapabilities(pConn, 0);
    if (m_fAbsClaimed)
    {
        m_fAbsClaimed = false;
        pConn->pfnUpdateMouseCapabilities(pConn, 0);
    }
    const VMMDevGuestInfo gone{0, 0x100};
    pConn->pfnUpdateGuestInfo(pConn, &gone);
}

void FakeGuest::handleKey(uint8_t u8)
{
    if (u8 == 0xe1)
    {
        m_cPauseCodes = 2;
        return;
    }
    if (m_cPauseCodes)
    {
        --m_cPauseCodes;
        return;
    }
    if (u8 == 0xe0)
    {
        m_fE0 = true;
        return;
    }
    bool fE0 = std::exchange(m_fE0, false);
    bool fBreak = u8 & 0x80;
    uint8_t code = u8 & 0x7f;
    if (code == 0x2a || code == 0x36)
    {
        if (!fE0)
            m_fShift = !fBreak;
        return;
    }
    if (fBreak || fE0)
        return;   // releases and extended keys (arrows and the like) type nothing
    uint32_t fLedToggle = code == 0x3a ? PDMKEYBLEDS_CAPSLOCK : code == 0x45 ? PDMKEYBLEDS_NUMLOCK
                        : code == 0x46 ? PDMKEYBLEDS_SCROLLLOCK : 0;
    if (fLedToggle)
    {
        m_fLeds ^= fLedToggle;
        if (PDMIKEYBOARDCONNECTOR *pConn = m_pKbd ? m_pKbd->kbdConnector() : nullptr)
            pConn->pfnLedStatusChange(pConn, m_fLeds);
        return;
    }
    if (code >= sizeof(kUnshifted) - 1)
        return;
    char ch = m_fShift ? kShifted[code] : kUnshifted[code];
    if (!ch)
        return;
    if ((m_fLeds & PDMKEYBLEDS_CAPSLOCK) && std::isalpha(static_cast<unsigned char>(ch)))
        ch = char(m_fShift ? std::tolower(ch) : std::toupper(ch));
    if (ch == '\b')
    {
        if (!m_text.empty())
            m_text.pop_back();
        return;
    }
    if (ch == '\t')
        ch = ' ';
    m_text += ch;
    if (m_text.size() > kcbMaxText)
        m_text.erase(0, m_text.size() - kcbMaxText);
}

void FakeGuest::handleInput()
{
    uint32_t cx = m_pVga ? m_pVga->cx : kcxBoot, cy = m_pVga ? m_pVga->cy : kcyBoot;
    for (const InputEvent &ev : m_input)
    {
        switch (ev.enmKind)
        {
            case InputEvent::Key:
                handleKey(uint8_t(ev.a));
                break;
            case InputEvent::Relative:
                // With absolute positions in use, relative events only carry the buttons.
                if (!(m_fAbsClaimed && (m_fHostMouseCaps & VMMDEV_MOUSE_HOST_WANTS_ABSOLUTE)))
                {
                    m_xPointer = int32_t(std::clamp<int64_t>(int64_t(m_xPointer) + ev.a, 0, int64_t(cx) - 1));
                    m_yPointer = int32_t(std::clamp<int64_t>(int64_t(m_yPointer) + ev.b, 0, int64_t(cy) - 1));
                }
                m_fButtons = ev.fButtons;
                break;
            case InputEvent::Absolute:
                if (m_fAbsClaimed)
                {
                    m_xPointer = int32_t(int64_t(std::clamp(ev.a, 0, 0xffff)) * cx / 0x10000);
                    m_yPointer = int32_t(int64_t(std::clamp(ev.b, 0, 0xffff)) * cy / 0x10000);
                }
                break;
        }
    }
    m_input.clear();
}

void FakeGuest::handleHgcm()
{
    if (m_script.hgcmService.empty() || m_script.uAdditionsLevel < 1 || m_fHgcmConnecting || m_fHgcmDone)
        return;
    PDMIHGCMCONNECTOR *pConn = m_pVMMDev ? m_pVMMDev->hgcmConnector() : nullptr;
    if (!pConn)
        return;
    if (!m_uHgcmClientId)
    {
        if (!m_hgcmCompletions.empty())
            return;   // the connect failed: the guest does not try again
        auto cmd = std::make_unique<PDMHGCMCOMMAND>();
        cmd->enmKind = PDMHGCMCOMMAND::Connect;
        cmd->loc.type = HGCMLOC_LOCALHOST_EXISTING;
        std::snprintf(cmd->loc.achName, sizeof(cmd->loc.achName), "%s", m_script.hgcmService.c_str());
        PDMHGCMCOMMAND *pCmd = cmd.get();
        m_commands.push_back(std::move(cmd));
        m_fHgcmConnecting = true;
        int rc = pConn->pfnConnect(pConn, pCmd, &pCmd->loc, &pCmd->uClientId);
        if (RT_FAILURE(rc))
            fakeGuestHgcmCompleted(this, rc, pCmd);
        return;
    }
    if (m_cHgcmCallsMade >= m_script.cHgcmCalls)
    {
        // Its calls answered, the guest leaves the service.
        if (!m_commands.empty())
            return;
        auto cmd = std::make_unique<PDMHGCMCOMMAND>();
        cmd->enmKind = PDMHGCMCOMMAND::Disconnect;
        PDMHGCMCOMMAND *pCmd = cmd.get();
        m_commands.push_back(std::move(cmd));
        m_fHgcmDone = true;
        int rc = pConn->pfnDisconnect(pConn, pCmd, m_uHgcmClientId);
        if (RT_FAILURE(rc))
            fakeGuestHgcmCompleted(this, rc, pCmd);
        return;
    }
    auto cmd = std::make_unique<PDMHGCMCOMMAND>();
    cmd->enmKind = PDMHGCMCOMMAND::Call;
    cmd->aParms[0].type = QUIL_HGCM_SVC_PARM_32BIT;
    cmd->aParms[0].u.uint32 = m_cHgcmCallsMade;
    cmd->aParms[1].type = QUIL_HGCM_SVC_PARM_PTR;
    cmd->aParms[1].u.pointer.size = sizeof(cmd->achBuf);
    cmd->aParms[1].u.pointer.addr = cmd->achBuf;
    PDMHGCMCOMMAND *pCmd = cmd.get();
    m_commands.push_back(std::move(cmd));
    m_cHgcmCallsMade++;
    int rc = pConn->pfnCall(pConn, pCmd, m_uHgcmClientId, m_script.uHgcmFunction, 2, pCmd->aParms);
    if (RT_FAILURE(rc))
        fakeGuestHgcmCompleted(this, rc, pCmd);
}

void FakeGuest::handleGuestPropertySet()
{
    if (m_script.guestPropertySet.empty() || m_script.uAdditionsLevel < 1)
        return;
    PDMIHGCMCONNECTOR *pConn = m_pVMMDev ? m_pVMMDev->hgcmConnector() : nullptr;
    if (!pConn)
        return;
    auto cmd = std::make_unique<PDMHGCMCOMMAND>();
    cmd->fGuestProp = true;
    PDMHGCMCOMMAND *pCmd = cmd.get();
    int rc = VINF_SUCCESS;
    switch (m_enmGpStage)
    {
        case GpIdle:
            cmd->enmKind = PDMHGCMCOMMAND::Connect;
            cmd->loc.type = HGCMLOC_LOCALHOST_EXISTING;
            std::snprintf(cmd->loc.achName, sizeof(cmd->loc.achName), "%s", "QuilGuestPropSvc");
            m_commands.push_back(std::move(cmd));
            m_enmGpStage = GpConnecting;
            rc = pConn->pfnConnect(pConn, pCmd, &pCmd->loc, &pCmd->uClientId);
            break;
        case GpConnected:
        {
            // Function 3 of the property service with two parameters: name and value.
            size_t const offEqual = m_script.guestPropertySet.find('=');
            cmd->enmKind = PDMHGCMCOMMAND::Call;
            cmd->strName = m_script.guestPropertySet.substr(0, offEqual);
            cmd->strValue = m_script.guestPropertySet.substr(offEqual + 1);
            for (unsigned i = 0; i < 2; i++)
            {
                std::string &str = i == 0 ? cmd->strName : cmd->strValue;
                cmd->aParms[i].type = QUIL_HGCM_SVC_PARM_PTR;
                cmd->aParms[i].u.pointer.size = uint32_t(str.size() + 1);
                cmd->aParms[i].u.pointer.addr = str.data();
            }
            m_commands.push_back(std::move(cmd));
            m_enmGpStage = GpCalling;
            rc = pConn->pfnCall(pConn, pCmd, m_uGpClientId, 3, 2, pCmd->aParms);
            break;
        }
        case GpCalled:
            cmd->enmKind = PDMHGCMCOMMAND::Disconnect;
            m_commands.push_back(std::move(cmd));
            m_enmGpStage = GpDisconnecting;
            rc = pConn->pfnDisconnect(pConn, pCmd, m_uGpClientId);
            break;
        default:
            return;   // a request in flight, or done
    }
    if (RT_FAILURE(rc))
        fakeGuestHgcmCompleted(this, rc, pCmd);
}

void FakeGuest::handleStorage()
{
    std::istringstream ops(m_script.storageOps);
    std::string op;
    for (uint32_t i = 0; i <= m_iStorageOp; i++)
        if (!(ops >> op))
            return;   // all done
    m_iStorageOp++;
    PPDMIBASE pBase = nullptr;
    int rc = PDMR3QueryLun(m_pVM->pUVM, m_script.storageDevice.c_str(), m_script.iStorageInstance,
                           m_script.iStorageLun, &pBase);
    if (op == "e" || op == "l")
    {
        // "e" ejects the medium, "l" locks the tray as a guest that uses the disc does.
        auto *pMount = RT_SUCCESS(rc) ? PDMIBASE_QUERY_INTERFACE<PDMIMOUNT>(pBase, PDMIMOUNT_IID) : nullptr;
        if (RT_SUCCESS(rc) && !pMount)
            rc = VERR_NOT_SUPPORTED;
        if (RT_SUCCESS(rc))
            rc = op == "e" ? pMount->pfnUnmount(pMount, false, true) : pMount->pfnLock(pMount);
        m_storageLog.push_back(statusText(op.c_str(), rc));
        return;
    }
    // Transfers go through the unit as the device's would: its light shows them.
    uint64_t iSector = std::strtoull(op.c_str() + 1, nullptr, 10);
    auto *pMedia = RT_SUCCESS(rc) ? PDMIBASE_QUERY_INTERFACE<PDMIMEDIA>(pBase, PDMIMEDIA_IID) : nullptr;
    if (RT_SUCCESS(rc) && !pMedia)
        rc = VERR_PDM_MEDIA_NOT_MOUNTED;
    uint8_t abSector[kcbSector];
    bool const fWrite = op[0] == 'w';
    if (fWrite)
        for (uint32_t i = 0; i < kcbSector; i++)
            abSector[i] = uint8_t(iSector * 7 + i);
    if (RT_SUCCESS(rc))
        rc = pdmR3GuestUnitIo(m_pVM, m_script.storageDevice.c_str(), m_script.iStorageInstance, m_script.iStorageLun,
                              fWrite, iSector * kcbSector, abSector, kcbSector);
    if (fWrite)
    {
        m_storageLog.push_back(statusText(op.c_str(), rc));
        return;
    }
    std::string entry = statusText(op.c_str(), rc);
    if (RT_SUCCESS(rc))
    {
        TestCardView sector{abSector, kcbSector / 4, 1, kcbSector};
        char sz[24];
        std::snprintf(sz, sizeof(sz), " %016llx", static_cast<unsigned long long>(fakeGuestHashPicture(sector)));
        entry += sz;
    }
    m_storageLog.push_back(entry);
}

TestCardView FakeGuest::view()
{
    if (!m_pVga || m_pVga->cBits != 32)
        return {};   // the guest draws in 32-bit modes only
    return {m_pVga->vram.data(), m_pVga->cx, m_pVga->cy, m_pVga->cbLine};
}

void FakeGuest::handleVhwaCommands()
{
    // On the tick after its boot, so the display has the video memory and its first mode.
    if (m_script.vhwaCommands.empty())
        return;
    if (m_fVhwaSubmitted && !m_fVhwaAnswersLogged && !m_vhwaOffsets.empty())
    {
        std::vector<int> const results = fakeGuestVhwaResults(m_pVga, m_vhwaOffsets);
        if (std::find(results.begin(), results.end(), FAKEGUEST_VHWA_PENDING) == results.end())
        {
            m_fVhwaAnswersLogged = true;
            std::string strResults;
            for (int rc : results)
                strResults += " " + std::to_string(rc);
            RTLogRelPrintf("FakeGuest: VhwaCommands answered:%s\n", strResults.c_str());
        }
    }
    if (m_fVhwaSubmitted || m_cFrames < 1)
        return;
    m_fVhwaSubmitted = true;
    m_rcVhwaCommands = fakeGuestRunVhwaFile(m_pVga, m_script.vhwaCommands, &m_vhwaOffsets);
    RTLogRelPrintf("FakeGuest: VhwaCommands '%s': %d, %zu records submitted\n", m_script.vhwaCommands.c_str(),
                   m_rcVhwaCommands, m_vhwaOffsets.size());
}

void FakeGuest::draw()
{
    if (!m_pVga || m_script.displayPath == "none" || (m_pMachine && m_pMachine->drawsScreen()))
        return;   // (a guest machine's video driver draws its own screen)
    std::lock_guard<std::recursive_mutex> guard(m_pVga->lock);
    TestCardView v = view();
    fakeGuestDrawTestCard(v, m_cFrames, m_text, m_xPointer, m_yPointer);
    if (v.pu8)
        m_pVga->markDirty(0, 0, v.cx, v.cy);
}

void FakeGuest::tick()
{
    bool fPowerOff = false, fGuru = false;
    RuntimeErrorSpec runtimeError;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (!m_fBooted)
            boot();
        handleInput();
        PDMIVMMDEVCONNECTOR *pConn = m_pVMMDev ? m_pVMMDev->connector() : nullptr;
        if (m_fModePending && m_pVga)
        {
            // Like a guest's video driver, it asks the host whether the mode suits it first.
            m_fModePending = false;
            uint32_t cBits = m_cBitsPending ? m_cBitsPending : m_pVga->cBits;
            // (A guest machine's video driver that set a mode keeps it: the hint is not for us.)
            bool fSupported = !(m_pMachine && m_pMachine->drawsScreen());
            if (pConn && fSupported)
                pConn->pfnVideoModeSupported(pConn, 0, m_cxPending, m_cyPending, cBits, &fSupported);
            if (fSupported)
            {
                m_pVga->setMode(m_cxPending, m_cyPending, cBits);
                // A new desktop size moves the guest's windows: seamless mode hears of it.
                if (m_fSeamless)
                    reportVisibleRegion();
            }
            m_xPointer = std::min<int32_t>(m_xPointer, int32_t(m_pVga->cx) - 1);
            m_yPointer = std::min<int32_t>(m_yPointer, int32_t(m_pVga->cy) - 1);
        }
        handleHgcm();
        if (!m_pControl && m_script.fGuestControl && m_script.uAdditionsLevel >= 1 && m_pVMMDev
            && m_pVMMDev->hgcmConnector())
            m_pControl = std::make_unique<FakeGuestControl>(
                m_pVMMDev->hgcmConnector(),
                FakeGuestControlConfig{m_script.guestRoot, m_script.guestUser, m_script.guestPassword,
                                       m_script.uInstallerExitCode});
        if (!m_pMachine && m_script.kind == "machine" && m_pVMMDev && m_pVMMDev->hgcmConnector())
        {
            FakeGuestMachineConfig config{m_script.machineProgram, m_script.machineSocket, m_script.machineHostSocket,
                                          m_script.machineStart,
                                          m_script.machineDrivers, m_script.machineDisplayDriver,
                                          std::exchange(m_staleMachineClients, {}), {}};
            // A machine that could not start, or ended by itself, leaves the VM without a guest:
            // a run-time warning says so (the VM runs on).
            config.onGone = [pVM = m_pVM](const std::string &text) {
                VMSetRuntimeError(pVM, 0, "GuestMachineEnded", "%s", text.c_str());
            };
            m_pMachine = std::make_unique<FakeGuestMachine>(m_pVMMDev->hgcmConnector(), m_pVMMDev->connector(),
                                                            m_pVga, std::move(config));
            // What the host set before the machine was there, it finds as it boots.
            if (m_cMbBalloon)
                m_pMachine->setBalloon(m_cMbBalloon, uint32_t(PGMR3PhysGetRamSize(m_pVM) >> 20));
            if (m_cSecsStatInterval)
                m_pMachine->setStatisticsInterval(m_cSecsStatInterval);
            if (m_machineHints.fDisplayChange)
            {
                auto const &h = m_machineHints.displayChange;
                m_pMachine->displayChange(h[0], h[1], h[2], h[3]);
            }
            if (m_fSeamless)
                m_pMachine->seamless(true);
            if (m_machineHints.fRemoteSession)
                m_pMachine->remoteSession(true, m_machineHints.uExperienceLevel);
        }
        handleGuestPropertySet();
        handleStorage();
        handleVhwaCommands();
        handleAdditionsStop();
        // Statistics every interval; with ticks only on request, one tick counts as a second.
        uint64_t cTicksPerInterval = m_script.cMsTick ? std::max<uint64_t>(uint64_t(m_cSecsStatInterval) * 1000 / m_script.cMsTick, 1)
                                                      : m_cSecsStatInterval;
        if (pConn && m_script.uAdditionsLevel >= 1 && m_cSecsStatInterval && m_cFrames % cTicksPerInterval == 0)
        {
            VMMDevGuestStats stats{};
            stats.u32CpuId = 0;
            stats.u32StatCaps = 0x1 | 0x80 | 0x100;
            stats.au32Values[0] = 90;                                // idle percent
            stats.au32Values[8] = 1024, stats.au32Values[9] = 512;   // total and free memory (pages of 4 KiB)
            pConn->pfnReportStatistics(pConn, &stats);
        }
        if (m_fJudgementPending && pConn)
        {
            m_fJudgementPending = false;
            pConn->pfnSetCredentialsJudgementResult(pConn, m_script.fCredentialsJudgement);
        }
        std::unique_lock<std::mutex> powerGuard(m_powerLock);
        if (m_fPowerPending)
        {
            if (m_cPowerTicksLeft == 0)
            {
                m_fPowerPending = false;
                fPowerOff = true;
            }
            else
                m_cPowerTicksLeft--;
        }
        powerGuard.unlock();
        if (!m_script.runtimeError.empty() && !m_fRuntimeErrorRaised && m_cFrames >= 1
            && parseRuntimeError(m_script.runtimeError, &runtimeError))
            m_fRuntimeErrorRaised = true;
        else
            runtimeError = RuntimeErrorSpec();
        m_cFrames++;
        if (m_script.cGuruAfterTicks && !m_fMeditated && m_cFrames >= m_script.cGuruAfterTicks)
            m_fMeditated = fGuru = true;
        draw();
    }
    // Outside the guest's lock: the state and error callbacks run here, on this emulation thread.
    if (!runtimeError.kind.empty())
    {
        if (runtimeError.kind == "pause")
            VMR3Suspend(m_pVM);
        VMSetRuntimeError(m_pVM, runtimeError.kind == "fatal" ? VMSETRTERR_FLAGS_FATAL : 0, runtimeError.id.c_str(),
                          "%s", runtimeError.text.c_str());
    }
    if (fGuru && RT_FAILURE(vmR3Transition(m_pVM, {VMSTATE_RUNNING}, VMSTATE_GURU_MEDITATION)))
        vmR3Transition(m_pVM, {VMSTATE_RUNNING_LS}, VMSTATE_GURU_MEDITATION_LS);
    if (fPowerOff)
        VMR3PowerOff(m_pVM);
}

void FakeGuest::query(FakeGuestInfo *pInfo, bool fHashPicture)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    pInfo->cFrames = m_cFrames;
    pInfo->fPatchManagerAtBoot = m_fPatchManagerAtBoot;
    pInfo->uTimeRateAtBoot = m_uTimeRateAtBoot;
    if (m_pVga)
    {
        std::lock_guard<std::recursive_mutex> vgaGuard(m_pVga->lock);
        pInfo->cx = m_pVga->cx, pInfo->cy = m_pVga->cy, pInfo->cBits = m_pVga->cBits;
        TestCardView v = view();
        pInfo->uVramHash = v.pu8 && fHashPicture ? fakeGuestHashPicture(v) : 0;
    }
    pInfo->text = m_text;
    pInfo->fLeds = m_fLeds;
    pInfo->xPointer = m_xPointer, pInfo->yPointer = m_yPointer;
    pInfo->fButtons = m_fButtons;
    pInfo->cMouseEvents = m_cMouseEvents;
    pInfo->fAbsolutePointer = m_fAbsClaimed;
    {
        std::lock_guard<std::mutex> powerGuard(m_powerLock);
        pInfo->fPowerButtonHandled = m_fPowerHandled;
    }
    pInfo->cMbBalloon = m_cMbBalloon;
    pInfo->cSecsStatInterval = m_cSecsStatInterval;
    pInfo->fSeamless = m_fSeamless;
    pInfo->fAdditionsStopped = m_fAdditionsStopped;
    pInfo->fVideoAccel = m_fVideoAccel;
    pInfo->credentialsUser = m_credentialsUser;
    pInfo->fCredentials = m_fCredentials;
    if (m_pControl)
        pInfo->guestControlLog = m_pControl->log();
    pInfo->uHgcmClientId = m_uHgcmClientId;
    pInfo->hgcmCompletions = m_hgcmCompletions;
    pInfo->storageLog = m_storageLog;
    pInfo->cScancodes = m_cScancodes;
    pInfo->lastScancodes.assign(m_lastScancodes.begin(), m_lastScancodes.end());
    pInfo->cMouseRecords = m_cMouseRecords;
    pInfo->lastMouseRecords.assign(m_lastMouseRecords.begin(), m_lastMouseRecords.end());
    pInfo->vhwaResults = fakeGuestVhwaResults(m_pVga, m_vhwaOffsets);
    pInfo->rcVhwaCommands = m_rcVhwaCommands;
    pInfo->cDisplayRequests = m_cDisplayRequests;
    pInfo->lastDisplayRequests.assign(m_lastDisplayRequests.begin(), m_lastDisplayRequests.end());
}

FakeGuest *fakeGuestOf(PVM pVM)
{
    return pVM && pVM->pPdm ? pVM->pPdm->pGuest : nullptr;
}

namespace {

void unitSaveExec(PSSMHANDLE pSSM, void *pvUser)
{
    static_cast<FakeGuest *>(pvUser)->save(pSSM);   // a failed put stays failed in the handle
}

int unitLoadExec(PSSMHANDLE pSSM, void *pvUser, uint32_t uVersion, uint32_t)
{
    if (uVersion != FAKEGUEST_SAVED_STATE_VERSION && uVersion != FAKEGUEST_SAVED_STATE_VERSION_NO_MACHINE_CLIENTS)
        return VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION;
    return static_cast<FakeGuest *>(pvUser)->load(pSSM, uVersion);
}

} // namespace

namespace {

/**
 * The debugger's "fakeguest" info: the keyboard bytes that arrived last, in hex; with the
 * arguments "medium <device> <instance> <lun>" also what that storage unit knows of its medium;
 * with the argument "input" instead the guest's state and input records (FakeGuestInfoText).
 */
void infoFakeGuest(void *pvUser, const DBGFINFOHLP *pHlp, const char *pszArgs)
{
    PVM pVM = static_cast<PVM>(pvUser);
    FakeGuest *pGuest = fakeGuestOf(pVM);
    if (!pGuest)
        return;
    if (pszArgs && !std::strcmp(pszArgs, "input"))
    {
        // The text holds no picture hash: the callers poll it, and a hash reads the whole picture.
        FakeGuestInfo info;
        pGuest->query(&info, false);
        pHlp->pfnPrintf(pHlp, "%s", FakeGuestInfoText(info).c_str());
        return;
    }
    char szDevice[64];
    unsigned iInstance = 0, iLun = 0;
    if (pszArgs && std::sscanf(pszArgs, "medium %63s %u %u", szDevice, &iInstance, &iLun) == 3)
    {
        bool fPresent = false;
        uint32_t cChanges = 0;
        int const rc = VMMTestMediumState(pVM, szDevice, iInstance, iLun, &fPresent, &cChanges);
        if (RT_SUCCESS(rc))
            pHlp->pfnPrintf(pHlp, "medium: %s, %u changes\n", fPresent ? "present" : "absent", cChanges);
        else
            pHlp->pfnPrintf(pHlp, "medium: error %d\n", rc);
    }
    std::string strCodes;
    uint32_t cBoots = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(pGuest->m_lock);
        cBoots = pGuest->m_cBoots;
        char szByte[4];
        for (uint8_t u8 : pGuest->m_scancodes)
        {
            std::snprintf(szByte, sizeof(szByte), "%s%02x", strCodes.empty() ? "" : " ", u8);
            strCodes += szByte;
        }
    }
    pHlp->pfnPrintf(pHlp, "scancodes: %s\nboots: %u\n", strCodes.c_str(), cBoots);
}

} // namespace

std::string FakeGuestInfoText(const FakeGuestInfo &info)
{
    std::ostringstream out;
    out << "mode " << info.cx << "x" << info.cy << "x" << info.cBits << "\n";
    out << "frames " << info.cFrames << "\n";
    out << "text \"" << info.text << "\"\n";
    out << "pointer " << info.xPointer << "," << info.yPointer << "\n";
    out << "leds 0x" << std::hex << info.fLeds << std::dec << "\n";
    out << "absolute " << (info.fAbsolutePointer ? 1 : 0) << "\n";
    out << "keys " << info.cScancodes << ":";
    char szHex[4];
    for (uint8_t b : info.lastScancodes)
    {
        std::snprintf(szHex, sizeof(szHex), "%02x", b);
        out << " " << szHex;
    }
    out << "\n";
    out << "mice " << info.cMouseRecords << "\n";
    for (const FakeGuestMouseRecord &r : info.lastMouseRecords)
        out << "mouse " << (r.fAbsolute ? "abs " : "rel ") << r.x << " " << r.y << " " << r.dz << " " << r.dw << " "
            << std::hex << r.fButtons << std::dec << "\n";
    out << "hints " << info.cDisplayRequests << ":";
    for (const std::string &strRequest : info.lastDisplayRequests)
        out << " " << strRequest;
    out << "\n";
    return out.str();
}

int fakeGuestCreate(PVM pVM)
{
    FakeGuestScript script;
    int rc = readScript(pVM, &script);
    if (RT_FAILURE(rc))
        return rc;
    auto pGuest = std::make_unique<FakeGuest>(pVM);
    rc = pGuest->init(script);
    if (RT_SUCCESS(rc))
        rc = SSMR3RegisterExternal(pVM, FAKEGUEST_SAVED_STATE_UNIT, 0, FAKEGUEST_SAVED_STATE_VERSION, 64 * 1024,
                                   nullptr, nullptr, nullptr, nullptr, unitSaveExec, nullptr, nullptr,
                                   unitLoadExec, nullptr, pGuest.get());
    if (RT_FAILURE(rc))
        return rc;
    pVM->pPdm->pGuest = pGuest.release();
    /* Looked up at each call: the info outlives the guest in the VM's table. */
    DBGFR3InfoRegisterExternal(pVM->pUVM, "fakeguest", "The fake guest's last keyboard bytes.", infoFakeGuest, pVM);
    return VINF_SUCCESS;
}

void fakeGuestDestroy(PVM pVM)
{
    delete std::exchange(pVM->pPdm->pGuest, nullptr);
}

void fakeGuestReset(PVM pVM)
{
    // Like a machine's reset, the guest starts over: its next tick boots it again, and with its
    // additions it reports them, its pointer and its capabilities anew; a guest machine is
    // stopped and started again. Requests in flight and
    // its host-guest connection stay as they were (the manager's own reset ends them).
    if (FakeGuest *pGuest = fakeGuestOf(pVM))
    {
        std::unique_ptr<FakeGuestMachine> pMachine;
        {
            std::lock_guard<std::recursive_mutex> guard(pGuest->m_lock);
            pGuest->m_fBooted = false;
            pGuest->m_fVhwaSubmitted = false;
            pGuest->m_vhwaOffsets.clear();
            pMachine = std::move(pGuest->m_pMachine);   // a guest machine boots afresh on the next tick
        }
        pMachine.reset();   // outside the lock: its reports may call the host, which calls back
    }
}

void fakeGuestEndMachinePrograms(PVM pVM)
{
    // Its programs end while the host still serves their last calls. The machine itself goes
    // later, with the VM or the reset: a VM powering off or resetting is none of the other
    // meanwhile (its state refuses them), so the machine is still there as the call returns.
    if (FakeGuest *pGuest = fakeGuestOf(pVM))
    {
        FakeGuestMachine *pMachine = nullptr;
        {
            std::lock_guard<std::recursive_mutex> guard(pGuest->m_lock);
            pMachine = pGuest->m_pMachine.get();
        }
        if (pMachine)
            pMachine->endPrograms();   // outside the lock: what its programs undo may call the host, which calls back
    }
}

void fakeGuestFreeze(PVM pVM, bool fFrozen)
{
    if (FakeGuest *pGuest = fakeGuestOf(pVM))
    {
        std::lock_guard<std::recursive_mutex> guard(pGuest->m_lock);
        if (pGuest->m_pMachine)
            pGuest->m_pMachine->freeze(fFrozen);
    }
}

// What the devices hand over. Each takes the guest's lock; input waits for the next tick.

int fakeGuestKeyboardEvent(FakeGuest *pGuest, uint8_t u8Code)
{
    std::lock_guard<std::recursive_mutex> guard(pGuest->m_lock);
    pGuest->m_cScancodes++;
    pGuest->m_lastScancodes.push_back(u8Code);
    if (pGuest->m_lastScancodes.size() > kcLastScancodes)
        pGuest->m_lastScancodes.pop_front();
    if (pGuest->m_pMachine)
        pGuest->m_pMachine->keyboard(u8Code);   // the machine's own controller takes it
    if (pGuest->m_input.size() >= kcMaxQueued)
        return pGuest->m_pMachine ? VINF_SUCCESS : VERR_BUFFER_OVERFLOW;   // the controller's buffer is full
    pGuest->m_input.push_back({InputEvent::Key, u8Code, 0, 0});
    pGuest->m_scancodes.push_back(u8Code);
    if (pGuest->m_scancodes.size() > kcMaxQueued)
        pGuest->m_scancodes.pop_front();
    return VINF_SUCCESS;
}

int fakeGuestMouseEvent(FakeGuest *pGuest, int32_t dx, int32_t dy, int32_t dz, int32_t dw, uint32_t fButtons)
{
    std::lock_guard<std::recursive_mutex> guard(pGuest->m_lock);
    pGuest->recordMouse({false, dx, dy, dz, dw, fButtons});
    if (pGuest->m_pMachine)
        pGuest->m_pMachine->mouse(dx, dy, dz, fButtons);
    if (pGuest->m_input.size() >= kcMaxQueued)
        return pGuest->m_pMachine ? VINF_SUCCESS : VERR_BUFFER_OVERFLOW;
    pGuest->m_cMouseEvents++;
    pGuest->m_input.push_back({InputEvent::Relative, dx, dy, fButtons});
    return VINF_SUCCESS;
}

int fakeGuestSetAbsoluteMouse(FakeGuest *pGuest, int32_t x, int32_t y)
{
    std::lock_guard<std::recursive_mutex> guard(pGuest->m_lock);
    pGuest->recordMouse({true, x, y, 0, 0, 0});
    pGuest->m_xAbs = x, pGuest->m_yAbs = y;
    if (pGuest->m_pMachine)
        pGuest->m_pMachine->setPointer(pGuest->m_fHostMouseCaps, x, y);
    if (pGuest->m_input.size() >= kcMaxQueued)
        return VERR_BUFFER_OVERFLOW;
    pGuest->m_input.push_back({InputEvent::Absolute, x, y, 0});
    return VINF_SUCCESS;
}

int fakeGuestQueryAbsoluteMouse(FakeGuest *pGuest, int32_t *px, int32_t *py)
{
    std::lock_guard<std::recursive_mutex> guard(pGuest->m_lock);
    *px = pGuest->m_xAbs, *py = pGuest->m_yAbs;
    return VINF_SUCCESS;
}

uint32_t fakeGuestMouseCapabilities(FakeGuest *pGuest)
{
    std::lock_guard<std::recursive_mutex> guard(pGuest->m_lock);
    return pGuest->m_fHostMouseCaps | (pGuest->m_fAbsClaimed ? VMMDEV_MOUSE_GUEST_CAN_ABSOLUTE : 0);
}

int fakeGuestUpdateHostMouseCaps(FakeGuest *pGuest, uint32_t fAdded, uint32_t fRemoved)
{
    std::lock_guard<std::recursive_mutex> guard(pGuest->m_lock);
    uint32_t const fBefore = pGuest->m_fHostMouseCaps;
    pGuest->m_fHostMouseCaps = (pGuest->m_fHostMouseCaps | fAdded) & ~fRemoved;
    if (pGuest->m_pMachine && pGuest->m_fHostMouseCaps != fBefore)
        pGuest->m_pMachine->setPointer(pGuest->m_fHostMouseCaps, pGuest->m_xAbs, pGuest->m_yAbs);
    return VINF_SUCCESS;
}

int fakeGuestPowerButton(FakeGuest *pGuest)
{
    std::lock_guard<std::mutex> guard(pGuest->m_powerLock);
    // Only a booted guest (in ACPI mode) that its script lets honour the button takes it.
    if (!pGuest->m_fBooted || !pGuest->m_script.fHonourPowerButton || pGuest->m_fPowerPending)
        return VINF_SUCCESS;
    pGuest->m_fPowerHandled = true;
    pGuest->m_fPowerPending = true;
    pGuest->m_cPowerTicksLeft = pGuest->m_script.cPowerOffDelayTicks;
    return VINF_SUCCESS;
}

bool fakeGuestPowerButtonHandled(FakeGuest *pGuest)
{
    std::lock_guard<std::mutex> guard(pGuest->m_powerLock);
    return pGuest->m_fPowerHandled;
}

bool fakeGuestInAcpiMode(FakeGuest *pGuest)
{
    return pGuest->m_fBooted;
}

bool fakeGuestCpuLocked(FakeGuest *pGuest, unsigned idCpu)
{
    std::lock_guard<std::recursive_mutex> guard(pGuest->m_lock);
    if (idCpu >= pGuest->m_cpuReleased.size())
        return false;
    uint32_t &cPolls = pGuest->m_cpuPollsLeft[idCpu];
    if (cPolls != UINT32_MAX && !pGuest->m_cpuReleased[idCpu])
    {
        // Each status read is one poll; the guest lets go once the script's polls have passed.
        if (cPolls == 0)
            pGuest->m_cpuReleased[idCpu] = true;
        else
            cPolls--;
    }
    return !pGuest->m_cpuReleased[idCpu];
}

int fakeGuestDisplayChange(FakeGuest *pGuest, uint32_t cx, uint32_t cy, uint32_t cBits, uint32_t iDisplay)
{
    std::lock_guard<std::recursive_mutex> guard(pGuest->m_lock);
    pGuest->m_cDisplayRequests++;
    pGuest->m_lastDisplayRequests.push_back(std::to_string(cx) + "x" + std::to_string(cy) + "x" + std::to_string(cBits)
                                            + "@" + std::to_string(iDisplay));
    if (pGuest->m_lastDisplayRequests.size() > kcLastDisplayRequests)
        pGuest->m_lastDisplayRequests.pop_front();
    // A guest machine's device takes every request, as a guest's device keeps the last one.
    pGuest->m_machineHints.displayChange = {cx, cy, cBits, iDisplay};
    pGuest->m_machineHints.fDisplayChange = true;
    if (pGuest->m_pMachine)
        pGuest->m_pMachine->displayChange(cx, cy, cBits, iDisplay);
    // Requests reach the guest's integration software, which follows them on its next tick.
    if (pGuest->m_script.uAdditionsLevel >= 1 && !pGuest->m_fAdditionsStopped && pGuest->m_script.fFollowDisplayChange && iDisplay == 0 && cx && cy)
    {
        pGuest->m_fModePending = true;
        pGuest->m_cxPending = cx, pGuest->m_cyPending = cy, pGuest->m_cBitsPending = cBits;
    }
    return VINF_SUCCESS;
}

int fakeGuestSetCredentials(FakeGuest *pGuest, const char *pszUser, const char *pszPassword, const char *pszDomain,
                            uint32_t fFlags)
{
    std::lock_guard<std::recursive_mutex> guard(pGuest->m_lock);
    pGuest->m_credentialsUser = pszUser ? pszUser : "";
    pGuest->m_fCredentials = fFlags;
    // Those for the guest's own logon reach a guest machine's device, for its credential poll
    // (credentials to judge, or not for a local logon, are not its logon's).
    if (pGuest->m_pMachine && (fFlags & VMMDEV_SETCREDENTIALS_GUESTLOGON))
        pGuest->m_pMachine->credentials(pszUser, pszPassword, pszDomain, fFlags);
    if ((fFlags & VMMDEV_SETCREDENTIALS_JUDGE) && pGuest->m_script.uAdditionsLevel >= 1
        && pGuest->m_script.fCredentialsJudgement)
        pGuest->m_fJudgementPending = true;
    return VINF_SUCCESS;
}

int fakeGuestVideoAccel(FakeGuest *pGuest, bool fEnabled)
{
    std::lock_guard<std::recursive_mutex> guard(pGuest->m_lock);
    pGuest->m_fVideoAccel = fEnabled;
    return VINF_SUCCESS;
}

int fakeGuestSeamless(FakeGuest *pGuest, bool fEnabled)
{
    std::lock_guard<std::recursive_mutex> guard(pGuest->m_lock);
    pGuest->m_fSeamless = fEnabled;
    if (pGuest->m_pMachine)
        pGuest->m_pMachine->seamless(fEnabled);
    // In seamless mode the guest shows only some of its screen: the visible region.
    if (fEnabled)
        pGuest->reportVisibleRegion();
    return VINF_SUCCESS;
}

void FakeGuest::reportVisibleRegion()
{
    PDMIVMMDEVCONNECTOR *pConn = m_pVMMDev ? m_pVMMDev->connector() : nullptr;
    if (!pConn || m_script.uAdditionsLevel < 1 || m_fAdditionsStopped)
        return;
    std::vector<PDMRECT> rects;
    parseSeamlessRegion(m_script.seamlessRegion, &rects);
    if (rects.empty())
        rects.push_back(PDMRECT{0, 0, int32_t(m_pVga ? m_pVga->cx : kcxBoot), 32});
    pConn->pfnSetVisibleRegion(pConn, uint32_t(rects.size()), rects.data());
}

int fakeGuestRemoteSession(FakeGuest *pGuest, bool fActive, uint32_t uExperienceLevel)
{
    std::lock_guard<std::recursive_mutex> guard(pGuest->m_lock);
    pGuest->m_machineHints.fRemoteSession = fActive;
    pGuest->m_machineHints.uExperienceLevel = uExperienceLevel;
    if (pGuest->m_pMachine)
        pGuest->m_pMachine->remoteSession(fActive, uExperienceLevel);
    return VINF_SUCCESS;
}

int fakeGuestBalloon(FakeGuest *pGuest, uint32_t cMb)
{
    std::lock_guard<std::recursive_mutex> guard(pGuest->m_lock);
    pGuest->m_cMbBalloon = cMb;
    if (pGuest->m_pMachine)
        pGuest->m_pMachine->setBalloon(cMb, uint32_t(PGMR3PhysGetRamSize(pGuest->m_pVM) >> 20));
    return VINF_SUCCESS;
}

int fakeGuestStatInterval(FakeGuest *pGuest, uint32_t cSecs)
{
    std::lock_guard<std::recursive_mutex> guard(pGuest->m_lock);
    pGuest->m_cSecsStatInterval = cSecs;
    if (pGuest->m_pMachine)
        pGuest->m_pMachine->setStatisticsInterval(cSecs);
    return VINF_SUCCESS;
}

int fakeGuestCpuHotUnplug(FakeGuest *pGuest, uint32_t, uint32_t idPackage)
{
    std::lock_guard<std::recursive_mutex> guard(pGuest->m_lock);
    if (pGuest->m_script.uAdditionsLevel < 1 || !pGuest->m_script.fMonitorCpuHotplug)
        return VERR_CPU_HOTPLUG_NOT_MONITORED_BY_GUEST;
    // Each virtual CPU is its own package (VMR3GetCpuCoreAndPackageIdFromCpuId).
    if (idPackage >= pGuest->m_cpuPollsLeft.size())
        return VERR_INVALID_CPU_ID;
    pGuest->m_cpuPollsLeft[idPackage] = pGuest->m_script.cCpuReleasePolls;
    return VINF_SUCCESS;
}

int fakeGuestCpuHotPlug(FakeGuest *pGuest, uint32_t, uint32_t idPackage)
{
    std::lock_guard<std::recursive_mutex> guard(pGuest->m_lock);
    if (pGuest->m_script.uAdditionsLevel < 1 || !pGuest->m_script.fMonitorCpuHotplug)
        return VERR_CPU_HOTPLUG_NOT_MONITORED_BY_GUEST;
    if (idPackage >= pGuest->m_cpuPollsLeft.size())
        return VERR_INVALID_CPU_ID;
    pGuest->m_cpuPollsLeft[idPackage] = UINT32_MAX;
    pGuest->m_cpuReleased[idPackage] = false;
    return VINF_SUCCESS;
}

void fakeGuestHgcmCompleted(FakeGuest *pGuest, int32_t rc, PPDMHGCMCOMMAND pCmd)
{
    if (fakeGuestControlCompleted(rc, pCmd) || fakeGuestMachineCompleted(rc, pCmd))
        return;   // its requester waits on its own
    std::lock_guard<std::recursive_mutex> guard(pGuest->m_lock);
    auto it = std::find_if(pGuest->m_commands.begin(), pGuest->m_commands.end(),
                           [pCmd](const auto &cmd) { return cmd.get() == pCmd; });
    if (it == pGuest->m_commands.end())
        return;   // not one of ours (or completed twice)
    if (pCmd->fGuestProp)
    {
        // A failed connect ends the write; a failed write still disconnects.
        if (pCmd->enmKind == PDMHGCMCOMMAND::Connect)
        {
            pGuest->m_uGpClientId = RT_SUCCESS(rc) ? pCmd->uClientId : 0;
            pGuest->m_enmGpStage = RT_SUCCESS(rc) ? FakeGuest::GpConnected : FakeGuest::GpDone;
        }
        else if (pCmd->enmKind == PDMHGCMCOMMAND::Call)
            pGuest->m_enmGpStage = FakeGuest::GpCalled;
        else
        {
            pGuest->m_uGpClientId = 0;
            pGuest->m_enmGpStage = FakeGuest::GpDone;
        }
        pGuest->m_commands.erase(it);
        return;
    }
    if (pCmd->enmKind == PDMHGCMCOMMAND::Connect)
    {
        pGuest->m_fHgcmConnecting = false;
        if (RT_SUCCESS(rc))
            pGuest->m_uHgcmClientId = pCmd->uClientId;
    }
    else if (pCmd->enmKind == PDMHGCMCOMMAND::Disconnect)
        pGuest->m_uHgcmClientId = 0;
    pGuest->m_hgcmCompletions.push_back(rc);
    pGuest->m_commands.erase(it);
}

// Saved state. The picture is not stored: the guest redraws it from its state.

int FakeGuest::save(PSSMHANDLE pSSM)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    SSMR3PutBool(pSSM, m_fBooted);
    SSMR3PutU64(pSSM, m_cFrames);
    SSMR3PutU32(pSSM, m_pVga ? m_pVga->cx : 0);
    SSMR3PutU32(pSSM, m_pVga ? m_pVga->cy : 0);
    SSMR3PutU32(pSSM, m_pVga ? m_pVga->cBits : 0);
    SSMR3PutU32(pSSM, uint32_t(m_text.size()));
    SSMR3PutMem(pSSM, m_text.data(), m_text.size());
    SSMR3PutU32(pSSM, m_fLeds);
    SSMR3PutBool(pSSM, m_fShift);
    SSMR3PutBool(pSSM, m_fE0);
    SSMR3PutS32(pSSM, m_xPointer);
    SSMR3PutS32(pSSM, m_yPointer);
    SSMR3PutS32(pSSM, m_xAbs);
    SSMR3PutS32(pSSM, m_yAbs);
    SSMR3PutU32(pSSM, m_fButtons);
    SSMR3PutBool(pSSM, m_fAbsClaimed);
    SSMR3PutU32(pSSM, m_fHostMouseCaps);
    SSMR3PutU32(pSSM, uint32_t(m_input.size()));
    for (const InputEvent &ev : m_input)
    {
        SSMR3PutU32(pSSM, ev.enmKind);
        SSMR3PutS32(pSSM, ev.a);
        SSMR3PutS32(pSSM, ev.b);
        SSMR3PutU32(pSSM, ev.fButtons);
    }
    SSMR3PutBool(pSSM, m_fModePending);
    SSMR3PutU32(pSSM, m_cxPending);
    SSMR3PutU32(pSSM, m_cyPending);
    SSMR3PutU32(pSSM, m_cBitsPending);
    {
        std::lock_guard<std::mutex> powerGuard(m_powerLock);
        SSMR3PutBool(pSSM, m_fPowerHandled);
        SSMR3PutBool(pSSM, m_fPowerPending);
        SSMR3PutU32(pSSM, m_cPowerTicksLeft);
    }
    SSMR3PutU32(pSSM, m_cMbBalloon);
    SSMR3PutU32(pSSM, m_cSecsStatInterval);
    SSMR3PutBool(pSSM, m_fSeamless);
    SSMR3PutBool(pSSM, m_fVideoAccel);
    SSMR3PutStrZ(pSSM, m_credentialsUser.c_str());
    SSMR3PutBool(pSSM, m_fJudgementPending);
    SSMR3PutU32(pSSM, uint32_t(m_cpuPollsLeft.size()));
    for (size_t i = 0; i < m_cpuPollsLeft.size(); i++)
    {
        SSMR3PutU32(pSSM, m_cpuPollsLeft[i]);
        SSMR3PutBool(pSSM, m_cpuReleased[i]);
    }
    SSMR3PutU32(pSSM, m_uHgcmClientId);
    SSMR3PutU32(pSSM, m_cHgcmCallsMade);
    SSMR3PutBool(pSSM, m_fHgcmDone);
    SSMR3PutU32(pSSM, uint32_t(m_hgcmCompletions.size()));
    for (int rc : m_hgcmCompletions)
        SSMR3PutS32(pSSM, rc);
    SSMR3PutU32(pSSM, m_iStorageOp);
    SSMR3PutU32(pSSM, uint32_t(m_storageLog.size()));
    for (const std::string &entry : m_storageLog)
        SSMR3PutStrZ(pSSM, entry.c_str());
    std::vector<uint32_t> const machineClients = m_pMachine ? m_pMachine->clients() : m_staleMachineClients;
    SSMR3PutU32(pSSM, uint32_t(machineClients.size()));
    for (uint32_t idClient : machineClients)
        SSMR3PutU32(pSSM, idClient);
    return SSMR3PutU32(pSSM, UINT32_MAX);   // the end marker; the status is the stream's
}

namespace {

/** Reads a count and refuses one larger than what the guest ever keeps. */
int getCount(PSSMHANDLE pSSM, uint32_t *pc, uint32_t cMax)
{
    int rc = SSMR3GetU32(pSSM, pc);
    if (RT_SUCCESS(rc) && *pc > cMax)
        rc = VERR_SSM_DATA_UNIT_FORMAT_CHANGED;
    return rc;
}

std::string getStr(PSSMHANDLE pSSM, int *prc)
{
    char sz[256];
    *prc = SSMR3GetStrZ(pSSM, sz, sizeof(sz));
    return RT_SUCCESS(*prc) ? std::string(sz) : std::string();
}

} // namespace

int FakeGuest::load(PSSMHANDLE pSSM, uint32_t uVersion)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    uint32_t cx = 0, cy = 0, cBits = 0, c = 0;
    bool fBooted = false;
    SSMR3GetBool(pSSM, &fBooted);
    m_fBooted = fBooted;
    m_fVhwaSubmitted = fBooted;   // the host restores what its commands built
    SSMR3GetU64(pSSM, &m_cFrames);
    SSMR3GetU32(pSSM, &cx);
    SSMR3GetU32(pSSM, &cy);
    SSMR3GetU32(pSSM, &cBits);
    int rc = getCount(pSSM, &c, kcbMaxText);
    if (RT_FAILURE(rc))
        return rc;
    m_text.assign(c, '\0');
    SSMR3GetMem(pSSM, m_text.data(), c);
    SSMR3GetU32(pSSM, &m_fLeds);
    SSMR3GetBool(pSSM, &m_fShift);
    SSMR3GetBool(pSSM, &m_fE0);
    SSMR3GetS32(pSSM, &m_xPointer);
    SSMR3GetS32(pSSM, &m_yPointer);
    SSMR3GetS32(pSSM, &m_xAbs);
    SSMR3GetS32(pSSM, &m_yAbs);
    SSMR3GetU32(pSSM, &m_fButtons);
    SSMR3GetBool(pSSM, &m_fAbsClaimed);
    SSMR3GetU32(pSSM, &m_fHostMouseCaps);
    if (RT_FAILURE(rc = getCount(pSSM, &c, kcMaxQueued)))
        return rc;
    m_input.clear();
    for (uint32_t i = 0; i < c; i++)
    {
        InputEvent ev{};
        uint32_t uKind = 0;
        SSMR3GetU32(pSSM, &uKind);
        SSMR3GetS32(pSSM, &ev.a);
        SSMR3GetS32(pSSM, &ev.b);
        SSMR3GetU32(pSSM, &ev.fButtons);
        if (uKind > InputEvent::Absolute)
            return VERR_SSM_DATA_UNIT_FORMAT_CHANGED;
        ev.enmKind = InputEvent::Kind(uKind);
        m_input.push_back(ev);
    }
    SSMR3GetBool(pSSM, &m_fModePending);
    SSMR3GetU32(pSSM, &m_cxPending);
    SSMR3GetU32(pSSM, &m_cyPending);
    SSMR3GetU32(pSSM, &m_cBitsPending);
    {
        std::lock_guard<std::mutex> powerGuard(m_powerLock);
        SSMR3GetBool(pSSM, &m_fPowerHandled);
        SSMR3GetBool(pSSM, &m_fPowerPending);
        SSMR3GetU32(pSSM, &m_cPowerTicksLeft);
    }
    SSMR3GetU32(pSSM, &m_cMbBalloon);
    SSMR3GetU32(pSSM, &m_cSecsStatInterval);
    SSMR3GetBool(pSSM, &m_fSeamless);
    SSMR3GetBool(pSSM, &m_fVideoAccel);
    m_credentialsUser = getStr(pSSM, &rc);
    if (RT_FAILURE(rc))
        return rc;
    SSMR3GetBool(pSSM, &m_fJudgementPending);
    if (RT_FAILURE(rc = SSMR3GetU32(pSSM, &c)))
        return rc;
    if (c != m_cpuPollsLeft.size())
        return SSMR3SetCfgError(pSSM, __FILE__, __LINE__, __func__, "The saved guest had %u CPUs, this VM has %zu", c,
                                m_cpuPollsLeft.size());
    for (uint32_t i = 0; i < c; i++)
    {
        bool fReleased = false;
        SSMR3GetU32(pSSM, &m_cpuPollsLeft[i]);
        SSMR3GetBool(pSSM, &fReleased);
        m_cpuReleased[i] = fReleased;
    }
    SSMR3GetU32(pSSM, &m_uHgcmClientId);
    SSMR3GetU32(pSSM, &m_cHgcmCallsMade);
    SSMR3GetBool(pSSM, &m_fHgcmDone);
    if (RT_FAILURE(rc = getCount(pSSM, &c, 1u << 20)))
        return rc;
    m_hgcmCompletions.assign(c, 0);
    for (int &rcCompletion : m_hgcmCompletions)
        SSMR3GetS32(pSSM, &rcCompletion);
    SSMR3GetU32(pSSM, &m_iStorageOp);
    if (RT_FAILURE(rc = getCount(pSSM, &c, 1u << 20)))
        return rc;
    m_storageLog.clear();
    for (uint32_t i = 0; i < c && RT_SUCCESS(rc); i++)
        m_storageLog.push_back(getStr(pSSM, &rc));
    m_staleMachineClients.clear();
    if (RT_SUCCESS(rc) && uVersion != FAKEGUEST_SAVED_STATE_VERSION_NO_MACHINE_CLIENTS)
    {
        if (RT_FAILURE(rc = getCount(pSSM, &c, 1u << 16)))
            return rc;
        m_staleMachineClients.assign(c, 0);
        for (uint32_t &idClient : m_staleMachineClients)
            SSMR3GetU32(pSSM, &idClient);
    }
    uint32_t uEnd = 0;
    if (RT_FAILURE(rc) || RT_FAILURE(rc = SSMR3GetU32(pSSM, &uEnd)))
        return rc;   // reads are sticky: the first failure above shows here
    if (uEnd != UINT32_MAX)
        return VERR_SSM_DATA_UNIT_FORMAT_CHANGED;
    // Requests in flight were not saved: a restored guest does not wait for them.
    m_commands.clear();
    m_fHgcmConnecting = false;
    // The video memory is not part of the saved state: the overlay data the guest's commands
    // point at goes back into it before the mode is set again, as the host rebuilds its loaded
    // surfaces from the video memory once the mode is repeated (a tick later could come after).
    if (fBooted && !m_script.vhwaCommands.empty())
    {
        std::vector<uint32_t> none;
        m_rcVhwaCommands = fakeGuestRunVhwaFile(m_pVga, m_script.vhwaCommands, &none, false);
    }
    if (m_pVga && cx && cy && RT_FAILURE(rc = m_pVga->setMode(cx, cy, cBits)))
        return rc;
    draw();
    return VINF_SUCCESS;
}

// The public interface.

namespace {

int tickOnEmt(PVM pVM, uint32_t cTicks)
{
    FakeGuest *pGuest = fakeGuestOf(pVM);
    if (!pGuest)
        return VERR_INVALID_STATE;
    VMSTATE enmState = VMR3GetState(pVM);
    for (uint32_t i = 0; i < cTicks && (enmState == VMSTATE_RUNNING || enmState == VMSTATE_RUNNING_LS); i++)
    {
        pGuest->tick();
        enmState = VMR3GetState(pVM);
    }
    return enmState == VMSTATE_RUNNING || enmState == VMSTATE_RUNNING_LS || enmState == VMSTATE_OFF
         ? VINF_SUCCESS : VERR_VM_INVALID_VM_STATE;
}

} // namespace

int FakeGuestSetScript(PVM pVM, const FakeGuestScript &script)
{
    FakeGuest *pGuest = vmIsValid(pVM) ? fakeGuestOf(pVM) : nullptr;
    if (!pGuest)
        return VERR_INVALID_VM_HANDLE;
    if (script.hgcmService.size() >= sizeof(HGCMServiceLocation::achName) || !storageOpsValid(script.storageOps)
        || !runtimeErrorValid(script.runtimeError))
        return VERR_INVALID_PARAMETER;
    pGuest->setScript(script);
    return VINF_SUCCESS;
}

int FakeGuestGetScript(PVM pVM, FakeGuestScript *pScript)
{
    FakeGuest *pGuest = vmIsValid(pVM) ? fakeGuestOf(pVM) : nullptr;
    if (!pGuest)
        return VERR_INVALID_VM_HANDLE;
    *pScript = pGuest->script();
    return VINF_SUCCESS;
}

int FakeGuestRunTicks(PVM pVM, uint32_t cTicks)
{
    if (!vmIsValid(pVM) || !fakeGuestOf(pVM))
        return VERR_INVALID_VM_HANDLE;
    VMSTATE enmState = VMR3GetState(pVM);
    if (enmState != VMSTATE_RUNNING && enmState != VMSTATE_RUNNING_LS)
        return VERR_VM_INVALID_VM_STATE;
    return VMR3ReqCallWait(pVM, 0, reinterpret_cast<PFNRT>(tickOnEmt), 2, pVM, cTicks);
}

int FakeGuestQuery(PVM pVM, FakeGuestInfo *pInfo)
{
    FakeGuest *pGuest = vmIsValid(pVM) ? fakeGuestOf(pVM) : nullptr;
    if (!pGuest)
        return VERR_INVALID_VM_HANDLE;
    if (!pInfo)
        return VERR_INVALID_POINTER;
    pGuest->query(pInfo);
    return VINF_SUCCESS;
}

int FakeGuestSaveExec(PVM pVM, SSMHANDLE *pSSM)
{
    FakeGuest *pGuest = vmIsValid(pVM) ? fakeGuestOf(pVM) : nullptr;
    return pGuest ? pGuest->save(pSSM) : VERR_INVALID_VM_HANDLE;
}

int FakeGuestLoadExec(PVM pVM, SSMHANDLE *pSSM, uint32_t uVersion, uint32_t)
{
    FakeGuest *pGuest = vmIsValid(pVM) ? fakeGuestOf(pVM) : nullptr;
    if (!pGuest)
        return VERR_INVALID_VM_HANDLE;
    return unitLoadExec(pSSM, pGuest, uVersion, 0);
}
