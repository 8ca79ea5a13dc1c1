// The devices with behaviour of their own ("vga", "pckbd", "VMMDev", the USB input devices) and
// the fake guest that drives them. The devices keep the interfaces and the hardware state; the guest decides.
#pragma once

#include "pdm-internal.h"
#include "cfgm-internal.h"
#include "tm-internal.h"

#include <vmm/fakeguest.h>
#include <vmm/pdmdisplay.h>
#include <vmm/pdminput.h>
#include <vmm/pdmvmmdev.h>

#include <rt/err.h>

#include <deque>
#include <mutex>
#include <vector>

class FakeGuest;

/** An interface table with the way back to the object that offers it (the table comes first). */
template <typename If, typename Owner>
struct OwnedIf
{
    If iface;
    Owner *pOwner;

    static Owner *of(If *pInterface) { return reinterpret_cast<OwnedIf *>(pInterface)->pOwner; }
};

/** The interface of the top driver on one of a device's LUNs, or null. */
inline void *pdmDevQueryDriverIf(PPDMDEVINS pDevIns, unsigned iLun, const char *pszIID)
{
    // Looked up at each use: drivers come and go with run-time attach and detach.
    return PDMIBASE_QUERY_INTERFACE<void>(pDevIns->pHlpR3->pfnQueryLunBelow(pDevIns, iLun), pszIID);
}

/** What the monitor's devices with behaviour of their own keep as instance data. */
struct PdmDevBehaviour
{
    virtual ~PdmDevBehaviour() = default;
    virtual void *queryInterface(const char *pszIID) = 0;
};

/** A device record whose instance data holds a behaviour object (devbehaviour.cpp). */
PDMDEVREG pdmR3BehaviourDeviceReg(const char *pszName, uint32_t cLuns, const char *pszDescription,
                                  int (*pfnConstruct)(PPDMDEVINS pDevIns, int iInstance, PCFGMNODE pCfg));

/** The constructor of such a record: the interfaces every monitor device has, then a T. */
template <typename T>
int pdmR3BehaviourConstruct(PPDMDEVINS pDevIns, int, PCFGMNODE)
{
    pdmDevIfsInit(static_cast<PdmDevice *>(pDevIns->pvInternal));
    *PDMDEVINS_2_DATA<PdmDevBehaviour *>(pDevIns) = new T(pDevIns);
    return VINF_SUCCESS;
}

/** The behaviour object of a device instance built from the given record, or null. */
template <typename T>
T *pdmDevBehaviour(PdmDevice *pDev, const PDMDEVREG *pReg)
{
    if (!pDev || !pDev->pIns || pDev->pIns->pReg != pReg)
        return nullptr;
    return static_cast<T *>(*PDMDEVINS_2_DATA<PdmDevBehaviour *>(pDev->pIns));
}

/** "vga"'s video memory: zeroed pages of a memory file, so a guest machine in a process of its
 *  own can map the same pages (private pages when the kernel has no memory files). */
class VgaMemory
{
public:
    VgaMemory() = default;
    ~VgaMemory();
    VgaMemory(const VgaMemory &) = delete;
    VgaMemory &operator=(const VgaMemory &) = delete;
    /** cb zeroed bytes in place of any before; false (and none) when there is no memory. */
    bool allocate(size_t cb);
    uint8_t *data() const { return m_pb; }
    size_t size() const { return m_cb; }
    /** The memory file (close-on-exec), -1 when the pages are private. */
    int fd() const { return m_fd; }

private:
    void release();
    uint8_t *m_pb = nullptr;
    size_t m_cb = 0;
    int m_fd = -1;
};

struct VgaDevice final : PdmDevBehaviour
{
    PPDMDEVINS pDevIns = nullptr;
    std::recursive_mutex lock;       ///< the picture, the mode and the dirty area
    VgaMemory vram;                  ///< "VRamSize" bytes
    uint32_t cx = 0, cy = 0, cBits = 0, cbLine = 0;
    uint32_t offStart = 0;           ///< where the shown picture starts (the mode's x and y offsets)
    bool fDirty = false;
    uint32_t xDirty = 0, yDirty = 0, xDirtyEnd = 0, yDirtyEnd = 0;
    bool fRenderVRAM = false;        ///< copy the picture into the connector's buffer
    PTMTIMER pRefreshTimer = nullptr;
    uint32_t cCompletions = 0;       ///< acceleration completions seen (none are issued)
    int rcLastCompletion = 0;        ///< the status of the last 3D completion
    uint32_t cScreenshotsBusy = 0;   ///< screenshot requests still to answer VERR_TRY_AGAIN
    PDMIDISPLAYQLVACALLBACKS *pCompletionSink = nullptr;   ///< a test's device model behind this one
    uint32_t cMonitors = 1;          ///< "MonitorCount": screens 1 and on show a colour of their own
    std::vector<uint32_t> hostFlags; ///< two words of acceleration flags per screen, written by the display
    bool fScreensAnnounced = false;  ///< screens 1 and on were handed to the display
    std::vector<uint32_t> vhwaCompleted;   ///< offsets of the guest's 2D records completed later
    OwnedIf<PDMIDISPLAYPORT, VgaDevice> port{};
    OwnedIf<PDMIDISPLAYQLVACALLBACKS, VgaDevice> callbacks{};

    explicit VgaDevice(PPDMDEVINS pDevIns);
    ~VgaDevice() override;
    void *queryInterface(const char *pszIID) override;
    PVM vm() { return pDevIns->pHlpR3->pfnGetVM(pDevIns); }
    PDMIDISPLAYCONNECTOR *connector() { return static_cast<PDMIDISPLAYCONNECTOR *>(pdmDevQueryDriverIf(pDevIns, 0, PDMIDISPLAYCONNECTOR_IID)); }
    /** The guest sets a mode; the connector is told (pfnResize). */
    int setMode(uint32_t cxNew, uint32_t cyNew, uint32_t cBitsNew);
    /** The shown picture moves to offNew bytes into video memory; the connector redraws it. */
    int setStart(uint32_t offNew);
    uint8_t *shown() { return vram.data() + offStart; }
    void markDirty(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
    /** Hands screens 1 and on to the display, each filled with the colour of its index. */
    void announceScreens();
    /** Reports screens 1 and on as changed all over. */
    void refreshScreens();
    /** The guest's 2D acceleration path: the record at that offset of video memory goes to the
     *  display (false when it does not fit or no display is attached). */
    bool submitVhwaCommand(uint32_t off);

    /** Tells the display where the video memory is, before the first mode reaches it. */
    void announceVideoMemory(PDMIDISPLAYCONNECTOR *pConn);
};

/** The solid colour (0xRRGGBB) the fake guest shows on a screen other than the first. */
uint32_t vgaScreenColour(uint32_t iScreen);

struct PcKbdDevice final : PdmDevBehaviour
{
    PPDMDEVINS pDevIns = nullptr;
    OwnedIf<PDMIKEYBOARDPORT, PcKbdDevice> kbdPort{};
    OwnedIf<PDMIMOUSEPORT, PcKbdDevice> mousePort{};

    explicit PcKbdDevice(PPDMDEVINS pDevIns);
    void *queryInterface(const char *pszIID) override;
    PVM vm() { return pDevIns->pHlpR3->pfnGetVM(pDevIns); }
    PDMIKEYBOARDCONNECTOR *kbdConnector() { return static_cast<PDMIKEYBOARDCONNECTOR *>(pdmDevQueryDriverIf(pDevIns, 0, PDMIKEYBOARDCONNECTOR_IID)); }
    PDMIMOUSECONNECTOR *mouseConnector() { return static_cast<PDMIMOUSECONNECTOR *>(pdmDevQueryDriverIf(pDevIns, 1, PDMIMOUSECONNECTOR_IID)); }
};

struct VMMDevDevice final : PdmDevBehaviour
{
    PPDMDEVINS pDevIns = nullptr;
    OwnedIf<PDMIVMMDEVPORT, VMMDevDevice> port{};
    OwnedIf<PDMIHGCMPORT, VMMDevDevice> hgcmPort{};

    explicit VMMDevDevice(PPDMDEVINS pDevIns);
    void *queryInterface(const char *pszIID) override;
    PVM vm() { return pDevIns->pHlpR3->pfnGetVM(pDevIns); }
    PDMIVMMDEVCONNECTOR *connector() { return static_cast<PDMIVMMDEVCONNECTOR *>(pdmDevQueryDriverIf(pDevIns, 0, PDMIVMMDEVCONNECTOR_IID)); }
    PDMIHGCMCONNECTOR *hgcmConnector() { return static_cast<PDMIHGCMCONNECTOR *>(pdmDevQueryDriverIf(pDevIns, 0, PDMIHGCMCONNECTOR_IID)); }
};

/** The guest's transfer on a storage unit: through the unit's driver chain, its light on meanwhile. */
int pdmR3GuestUnitIo(PVM pVM, const char *pszDevice, unsigned iInstance, unsigned iLun, bool fWrite, uint64_t off,
                     void *pvBuf, size_t cb);

/** The fake guest of PDM::pGuest (fakeguest.cpp); device entries call these on any thread. */
FakeGuest *fakeGuestOf(PVM pVM);
int fakeGuestCreate(PVM pVM);
void fakeGuestDestroy(PVM pVM);
/** The VM was reset: the guest boots again at its next tick. */
void fakeGuestReset(PVM pVM);
/** The VM was suspended (fFrozen) or resumed: a guest machine stops or runs on with it. */
void fakeGuestFreeze(PVM pVM, bool fFrozen);
/** The VM powers off or resets: a guest machine's programs end while the host still serves them. */
void fakeGuestEndMachinePrograms(PVM pVM);

int fakeGuestKeyboardEvent(FakeGuest *pGuest, uint8_t u8Code);
int fakeGuestMouseEvent(FakeGuest *pGuest, int32_t dx, int32_t dy, int32_t dz, int32_t dw, uint32_t fButtons);
int fakeGuestPowerButton(FakeGuest *pGuest);
bool fakeGuestPowerButtonHandled(FakeGuest *pGuest);
bool fakeGuestInAcpiMode(FakeGuest *pGuest);
bool fakeGuestCpuLocked(FakeGuest *pGuest, unsigned idCpu);

/** The integration device's port entries, as the guest answers them. */
int fakeGuestSetAbsoluteMouse(FakeGuest *pGuest, int32_t x, int32_t y);
int fakeGuestQueryAbsoluteMouse(FakeGuest *pGuest, int32_t *px, int32_t *py);
uint32_t fakeGuestMouseCapabilities(FakeGuest *pGuest);
int fakeGuestUpdateHostMouseCaps(FakeGuest *pGuest, uint32_t fAdded, uint32_t fRemoved);
int fakeGuestDisplayChange(FakeGuest *pGuest, uint32_t cx, uint32_t cy, uint32_t cBits, uint32_t iDisplay);
/** The fake guest keeps only the user; a guest machine gets logon credentials whole. */
int fakeGuestSetCredentials(FakeGuest *pGuest, const char *pszUser, const char *pszPassword, const char *pszDomain,
                            uint32_t fFlags);
int fakeGuestRemoteSession(FakeGuest *pGuest, bool fActive, uint32_t uExperienceLevel);
int fakeGuestVideoAccel(FakeGuest *pGuest, bool fEnabled);
int fakeGuestSeamless(FakeGuest *pGuest, bool fEnabled);
int fakeGuestBalloon(FakeGuest *pGuest, uint32_t cMb);
int fakeGuestStatInterval(FakeGuest *pGuest, uint32_t cSecs);
int fakeGuestCpuHotUnplug(FakeGuest *pGuest, uint32_t idCore, uint32_t idPackage);
int fakeGuestCpuHotPlug(FakeGuest *pGuest, uint32_t idCore, uint32_t idPackage);
void fakeGuestHgcmCompleted(FakeGuest *pGuest, int32_t rc, PPDMHGCMCOMMAND pCmd);
