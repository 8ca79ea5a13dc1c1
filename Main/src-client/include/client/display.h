// Display: the VM's screens between the graphics device (through the "MainDisplay" driver and
// its connector), the front end's framebuffers (one per screen) and the API's clients. The
// driver, resizes and updates are in src/display/display-driver.cpp and display-screens.cpp,
// the acceleration channels in display-accel-*.cpp, screenshots and the saved-state units in
// display-screenshot.cpp and display-saved-state.cpp.
#pragma once

#include <client/console-child.h>
#include <client/driver-link.h>

#include <glue/com-ptr.h>

#include <QuilAPINotImpl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

struct VM;
struct SSMHANDLE;
struct PDMDRVINS;
struct PDMIBASE;
struct CFGMNODE;
struct PDMIDISPLAYPORT;
struct PDMIDISPLAYCONNECTOR;
struct PDMIDISPLAYQLVACALLBACKS;
struct QLVAMemory;
struct QLVAHostFlags;
struct DRVMAINDISPLAY;
class SafeVMPointer;

/** Resize states of a screen (u32ResizeStatus). */
enum : uint32_t
{
    ResizeStatus_Void = 0,
    ResizeStatus_InProgress = 1,
    ResizeStatus_UpdateDisplayData = 2,
};

/** One screen: its place in guest video memory, geometry, framebuffer and acceleration state. */
struct DISPLAYFBINFO
{
    uint32_t u32Offset = 0;
    uint32_t u32MaxFramebufferSize = 0;
    uint32_t u32InformationSize = 0;
    ComPtr<IFramebuffer> pFramebuffer;
    bool fDisabled = false;
    int32_t xOrigin = 0;
    int32_t yOrigin = 0;
    uint32_t w = 0;
    uint32_t h = 0;
    uint16_t u16BitsPerPixel = 0;
    uint8_t *pu8FramebufferVRAM = nullptr;
    uint32_t u32LineSize = 0;
    uint16_t flags = 0;
    volatile uint32_t *pHostEvents = nullptr;
    std::atomic<uint32_t> u32ResizeStatus{ResizeStatus_Void};
    bool fDefaultFormat = false;
    /** The area the current ring flush touched; empty while xRight is 0. */
    struct
    {
        int32_t xLeft = 0, xRight = 0, yTop = 0, yBottom = 0;
    } RectVisibleRegion;
    struct
    {
        bool fPending = false;
        uint8_t *pvVRAM = nullptr;
        uint32_t bpp = 0;
        uint32_t cbLine = 0;
        uint32_t w = 0;
        uint32_t h = 0;
        uint16_t flags = 0;
    } pendingResize;
    bool fQLVAEnabled = false;
    uint32_t cQLVASkipUpdate = 0;
    struct
    {
        int32_t xLeft = 0, yTop = 0, xRight = 0, yBottom = 0;
    } aQLVASkipRect;
    QLVAHostFlags *pQLVAHostFlags = nullptr;
};

class Display : public ConsoleChild<quilapifake::IDisplayNotImpl>, public DriverLinkTarget
{
public:
    QUIL_API_OBJECT(Display, IDisplay)

    static constexpr unsigned kcMaxMonitors = 8;

    /** Ready with its console: reads MonitorCount and listens to the console's state changes. */
    HRESULT init(Console *aParent);
    void uninit() override;

    // IDisplay
    HRESULT GetScreenResolution(ULONG aScreenId, ULONG *aWidth, ULONG *aHeight, ULONG *aBitsPerPixel) override;
    HRESULT SetFramebuffer(ULONG aScreenId, IFramebuffer *aFramebuffer) override;
    HRESULT GetFramebuffer(ULONG aScreenId, IFramebuffer **aFramebuffer, LONG *aXOrigin, LONG *aYOrigin) override;
    HRESULT SetVideoModeHint(ULONG aWidth, ULONG aHeight, ULONG aBitsPerPixel, ULONG aDisplay) override;
    HRESULT SetSeamlessMode(BOOL aEnabled) override;
    HRESULT TakeScreenShot(ULONG aScreenId, BYTE *aAddress, ULONG aWidth, ULONG aHeight) override;
    HRESULT TakeScreenShotToArray(ULONG aScreenId, ULONG aWidth, ULONG aHeight, SAFEARRAY **aScreenData) override;
    HRESULT TakeScreenShotPNGToArray(ULONG aScreenId, ULONG aWidth, ULONG aHeight, SAFEARRAY **aScreenData) override;
    HRESULT DrawToScreen(ULONG aScreenId, BYTE *aAddress, ULONG aX, ULONG aY, ULONG aWidth, ULONG aHeight) override;
    HRESULT InvalidateAndUpdate() override;
    HRESULT ResizeCompleted(ULONG aScreenId) override;
    HRESULT CompleteVHWACommand(BYTE *aCommand) override;

    // The rest of the VM process
    /** On an emulation thread: VINF_SUCCESS or VINF_VGA_RESIZE_IN_PROGRESS. */
    int handleDisplayResize(unsigned uScreenId, uint32_t bpp, void *pvVRAM, uint32_t cbLine, uint32_t w, uint32_t h,
                            uint16_t flags);
    void handleDisplayUpdate(unsigned uScreenId, int32_t x, int32_t y, int32_t w, int32_t h);
    void handleDisplayUpdateLegacy(int32_t x, int32_t y, int32_t w, int32_t h);
    /** Rectangles as left, top, right, bottom: VINF_SUCCESS or VERR_NO_TMP_MEMORY. */
    int handleSetVisibleRegion(uint32_t cRect, const int32_t *paRect);
    void getFramebufferDimensions(int32_t *px1, int32_t *py1, int32_t *px2, int32_t *py2);
    /** The guest's legacy ring switched on or off (the integration device's glue, mQLVALock taken). */
    int VideoAccelEnable(bool fEnable, QLVAMemory *pQlvaMemory);
    void VideoAccelFlush();
    /** A remote client that takes drawing orders came (true) or left (false). */
    void VideoAccelQRDP(bool fEnable);
    /** The two saved-state units with a new VM; the first failure, else success. */
    int registerSSM(VM *pVM);
    /** The framebuffer of screen 0, or null. */
    IFramebuffer *getFramebuffer();
    /** The machine state moved (the display's listener on the console's event source). */
    void handleStateChange(MachineState enmState);

    // The "MainDisplay" driver (display-driver.cpp)
    static int drvConstruct(PDMDRVINS *pDrvIns, CFGMNODE *pCfg, uint32_t fFlags);
    static void drvDestruct(PDMDRVINS *pDrvIns);

protected:
    Display() = default;
    ~Display() override;

private:
    friend class DisplayTestAccess;
    friend struct DisplayConnector;

    int changeFramebuffer(IFramebuffer *aFramebuffer, unsigned uScreenId);
    /** Screen 0's width and height (under the lock): its framebuffer's, or with none the
     *  guest's mode. */
    void screen0SizeLocked(uint32_t *pcx, uint32_t *pcy) const;
    /** The opening of the methods that work on an emulation thread: the driver and a VM user. */
    HRESULT enterVM(std::optional<SafeVMPointer> &rPtrVM);
    // What API threads run on an emulation thread (arguments as the request passes them)
    static int emtChangeFramebuffer(uintptr_t uDisplay, uintptr_t uFramebuffer, uintptr_t uScreenId);
    static int emtDrawToScreen(uintptr_t uDisplay, uintptr_t uScreenId, uintptr_t uData, uintptr_t x, uintptr_t y,
                               uintptr_t w, uintptr_t h);
    static void emtInvalidateAndUpdate(uintptr_t uDisplay);
    static int emtCapture(uintptr_t uDisplay, uintptr_t uScreenId, uintptr_t ppu8Data, uintptr_t pcbData,
                          uintptr_t pcx, uintptr_t pcy);
    /**
     * Before the guest's video memory goes away: every framebuffer that was offered it gets a
     * resize without it, so that none reads the memory afterwards.
     */
    void revokeGuestVRAM();
    /** Completes resizes that reached ResizeStatus_UpdateDisplayData (emulation thread). */
    void updateDisplayData();
    void invalidateAndUpdateEMT();
    int drawToScreenEMT(unsigned uScreenId, const uint8_t *pu8Data, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
    /** The connector's refresh (emulation thread). */
    void refresh();
    void processAdapterData(void *pvVRAM, uint32_t cbVRAM);
    void processDisplayData(void *pvVRAM, unsigned uScreenId);
    /** The 3D service's host call 8 for a screen, when the machine has 3D acceleration. */
    void crViewportNotify(unsigned uScreenId);
    bool is3DEnabled();
    void setupCrHgsmiData();
    void destructCrHgsmiData();

    // Legacy ring (display-accel-ring.cpp); mQLVALock held
    int videoAccelEnable(bool fEnable, QLVAMemory *pQlvaMemory);
    void videoAccelFlush();
    int videoAccelRefreshProcess();
    void videoAccelDisableAfterError();
    void qlvaSetHostFlags();
    void qlvaSwitchOff(bool fFlush);
    /** Forgets the ring, redraws everything unless screen 0 resizes, tells the guest's device. */
    void qlvaForgetRing(bool fEnabled);
    /** One record: 1 with a record, 0 with none yet, negative on failure. */
    int qlvaFetchCmd(uint8_t **ppHdr, uint32_t *pcbCmd, bool *pfCopy);
    void qlvaReleaseCmd(uint8_t *pHdr, bool fCopy);
    bool qlvaReadRing(uint8_t *pu8Dst, uint32_t cbDst);
    unsigned mapCoordsToScreen(int32_t *px, int32_t *py, int32_t *pw, int32_t *ph);
    /** A screen's framebuffer and size for an update (object lock held); false: nothing to tell. */
    bool updateTarget(unsigned uScreenId, ComPtr<IFramebuffer> &rpFramebuffer, int64_t &rcx, int64_t &rcy);

    // Per screen, 2D and 3D (display-accel-screens.cpp), called by the connector
    int qlvaEnable(unsigned uScreenId, QLVAHostFlags *pHostFlags);
    void qlvaDisable(unsigned uScreenId);
    void qlvaUpdateBegin(unsigned uScreenId);
    void qlvaUpdateProcess(unsigned uScreenId, const void *pvCmd, size_t cbCmd);
    void qlvaUpdateEnd(unsigned uScreenId, int32_t x, int32_t y, uint32_t cx, uint32_t cy);
    int qlvaResize(const void *pvView, const void *pvScreen, void *pvVRAM);
    int qlvaMousePointerShape(bool fVisible, bool fAlpha, uint32_t xHot, uint32_t yHot, uint32_t cx, uint32_t cy,
                              const void *pvShape);
    void vhwaCommandProcess(void *pvCommand);

    // The display's own 2D overlay commands (display-vhwa-host.cpp): built on the host heap and
    // known only by the set of their addresses, never by anything in a record.
    /** Hands a command of ours to a screen's framebuffer; the result of one answered at once,
     *  VINF_VHWA_CMD_PENDING for one the framebuffer completes later. */
    int vhwaHostCommand(unsigned uScreenId, uint32_t uType, const void *pvBody, size_t cbBody);
    /** True (and the record freed) when a completed command is one of ours. */
    bool vhwaHostCommandCompleted(void *pvCommand);
    /** Sends HostConstruct to a screen's framebuffer once the video memory is known. */
    void vhwaConstruct(unsigned uScreenId);
    void vhwaSaveScreens(SSMHANDLE *pSSM);
    int vhwaLoadScreens(SSMHANDLE *pSSM);
    void vhwaResetScreens();
    /** On an emulation thread: a screen whose overlay was loaded gets its construct and then
     *  its last mode again, at which the overlay rebuilds the loaded surfaces. */
    void vhwaFinishLoad(unsigned uScreenId);
    void crHgsmiProcess(void *pvCmd, uint32_t cbCmd, bool fControl);
    void qlvaWriteScreenHostFlags(unsigned uScreenId);

    // Screenshots and saved state (display-screenshot.cpp, display-saved-state.cpp)
    HRESULT takeScreenShotCommon(ULONG aScreenId, uint8_t *pu8Dst, ULONG aWidth, ULONG aHeight, bool fArray);
    /** The array forms' opening: checks, a buffer of width x height x 4 bytes, the picture in it. */
    HRESULT takeScreenShotToBuffer(ULONG aScreenId, ULONG aWidth, ULONG aHeight, SAFEARRAY **aScreenData,
                                   std::unique_ptr<uint8_t[]> &rpu8Data);
    int takeScreenShotWorker(VM *pVM, unsigned uScreenId, uint8_t *pu8Dst, uint32_t w, uint32_t h);
    /** Screen 0's picture comes from the device (freed by it), others' from a buffer of our own. */
    int captureEMT(unsigned uScreenId, uint8_t **ppu8Data, size_t *pcbData, uint32_t *pcx, uint32_t *pcy);
    static void displaySSMSave(SSMHANDLE *pSSM, void *pvUser);
    static int displaySSMLoad(SSMHANDLE *pSSM, void *pvUser, uint32_t uVersion, uint32_t uPass);
    static void displaySSMSaveScreenshot(SSMHANDLE *pSSM, void *pvUser);
    static int displaySSMLoadScreenshot(SSMHANDLE *pSSM, void *pvUser, uint32_t uVersion, uint32_t uPass);

    /** The driver's data while it exists (under the object lock), else null. */
    DRVMAINDISPLAY *mpDrv = nullptr;
    unsigned mcMonitors = 1;
    DISPLAYFBINFO maFramebuffers[kcMaxMonitors];

    uint8_t *mLastAddress = nullptr;
    uint32_t mLastBytesPerLine = 0;
    uint32_t mLastBitsPerPixel = 0;
    uint32_t mLastWidth = 0;
    uint32_t mLastHeight = 0;
    /** Screen 0's size as the guest set it last, known with no framebuffer too (the pointer
     *  and the resolution of a machine without a window go by it). */
    uint32_t mcxGuestScreen0 = 0;
    uint32_t mcyGuestScreen0 = 0;
    uint16_t mLastFlags = 0;

    QLVAMemory *mpQlvaMemory = nullptr;
    bool mfVideoAccelEnabled = false;
    bool mfVideoAccelQRDP = false;
    uint32_t mfu32SupportedOrders = 0;
    std::atomic<int32_t> mcVideoAccelQRDPRefs{0};
    QLVAMemory *mpPendingQlvaMemory = nullptr;
    bool mfPendingVideoAccelEnable = false;
    uint8_t *mpu8QlvaPartial = nullptr;
    uint32_t mcbQlvaPartial = 0;
    std::atomic<uint32_t> mfu32PendingVideoAccelDisable{0};
    std::atomic<uint32_t> mu32UpdateQLVAFlags{0};
    /** The host's own copies of the ring's read positions (the guest's copies are only written). */
    uint32_t mu32QlvaDataOffset = 0;
    uint32_t mu32QlvaFirstRecord = 0;

    std::atomic<bool> mfMachineRunning{false};
    uint64_t mhCrOglSvc = 0;

    /** The guest's video memory as the device announced it (for the 2D overlay). */
    uint8_t *mpu8VhwaVRAM = nullptr;
    uint32_t mcbVhwaVRAM = 0;
    /** Per screen: the framebuffer HostConstruct went to, and whether it succeeded there. */
    const void *mapvVhwaConstructed[kcMaxMonitors] = {};
    bool mafVhwaConstructed[kcMaxMonitors] = {};
    bool mafVhwaLoaded[kcMaxMonitors] = {};   ///< HostLoad went out; the resize that runs it not yet
    /** Our own commands still out, with the screen each went to. */
    std::mutex mVhwaHostLock;
    struct VhwaHostCommand
    {
        void *pvCommand;
        unsigned uScreenId;
    };
    VhwaHostCommand maVhwaHostCommands[2 * kcMaxMonitors] = {};
    std::recursive_mutex mQLVALock;
    ComPtr<IEventListener> mStateListener;
};
