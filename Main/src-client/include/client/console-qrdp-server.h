// ConsoleQRDPServer: the console's glue to the remote display server module. Made with the
// console and deleted by its uninit. It loads the module once per process ("QuilQRDP" from the
// program's folder, or an extension pack's), hands it the callbacks (settings, logon, screens,
// input, channels) and forwards screen, pointer, audio and USB traffic to its entry points.
// Tests may put a seam in the module's place for the console's logon and channel calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class Console;
class RemoteUSBBackend;
struct RTUUIDVALUE;
struct IEventListener;
struct IFramebuffer;
struct QRDECOLORPOINTER;
struct RTLDRMODINTERNAL;
struct H3DORInstance;
struct QRDPImageState;

/**
 * What a test puts in place of the server module: the logon answers it scripts and a record
 * of the calls the console makes on the glue (see test/qrdp-seam.h).
 */
class ConsoleQRDPServerTestSeam
{
public:
    virtual int launchServer() = 0;
    virtual void stopServer() = 0;
    virtual uint32_t authenticate(const RTUUIDVALUE *pUuid, uint32_t uGuestJudgement, const char *pszUser,
                                  const char *pszPassword, const char *pszDomain, uint32_t u32ClientId) = 0;
    virtual void disconnectClient(uint32_t u32ClientId, bool fReconnect) = 0;
    virtual void endClientAuth(const RTUUIDVALUE *pUuid, uint32_t u32ClientId) = 0;
    virtual void createRemoteUSBBackend(uint32_t u32ClientId, void **ppvIntercept) = 0;
    virtual void deleteRemoteUSBBackend(uint32_t u32ClientId) = 0;
    virtual void createClipboardChannel(uint32_t u32ClientId) = 0;
    virtual void deleteClipboardChannel(uint32_t u32ClientId) = 0;

protected:
    ~ConsoleQRDPServerTestSeam() = default;
};

class ConsoleQRDPServer
{
public:
    explicit ConsoleQRDPServer(Console *pConsole) noexcept;
    ~ConsoleQRDPServer();
    ConsoleQRDPServer(const ConsoleQRDPServer &) = delete;
    ConsoleQRDPServer &operator=(const ConsoleQRDPServer &) = delete;

    Console *console() const noexcept { return mConsole; }

    /**
     * Starts the server: VINF_SUCCESS (also when the remote display is off), VINF_NOT_SUPPORTED
     * without a pack that provides the module, VERR_NET_ADDRESS_IN_USE when its ports are taken,
     * or the loader's or the module's failure.
     */
    int Launch();
    /** Lets clients in once the VM exists, then sets up the 3D output redirect. */
    void EnableConnections();
    void DisconnectClient(uint32_t u32ClientId, bool fReconnect);
    /** Destroys the server (the module stays loaded), stops the USB thread, drops the auth library. */
    void Stop();

    // Screen and pointer traffic for the clients; nothing without a running server.
    void SendUpdate(unsigned uScreenId, void *pvUpdate, uint32_t cbUpdate) const;
    void SendResize() const;
    void SendUpdateBitmap(unsigned uScreenId, uint32_t x, uint32_t y, uint32_t w, uint32_t h) const;
    void MousePointerColor(const QRDECOLORPOINTER *pPointer) const;
    void MousePointerHide() const;
    /** The guest's played audio (format word: audio-format.h); dropped without a server. */
    void SendAudioSamples(void *pvSamples, uint32_t cSamples, uint32_t u32Format) const;
    void SendAudioVolume(uint16_t u16Left, uint16_t u16Right) const;
    void SendUSBRequest(uint32_t u32ClientId, void *pvParms, uint32_t cbParms) const;
    /** Statistics; index 14 (the bound port) is answered here. */
    void QueryInfo(uint32_t index, void *pvBuffer, uint32_t cbBuffer, uint32_t *pcbOut) const;

    /**
     * The external authentication: 0 access denied, 1 access granted, 2 the guest is to judge
     * (uGuestJudgement tells what the guest said on a second call).
     */
    uint32_t Authenticate(const RTUUIDVALUE *pUuid, uint32_t uGuestJudgement, const char *pszUser,
                          const char *pszPassword, const char *pszDomain, uint32_t u32ClientId);
    void ReportLogoff(const RTUUIDVALUE *pUuid, uint32_t u32ClientId);

    // A client's channels.
    void ClipboardAttach(uint32_t u32ClientId);
    void ClipboardDetach(uint32_t u32ClientId);
    int AudioInputStart(void **ppvUserCtx, void *pvContext, uint32_t cSamples, uint32_t iSampleHz,
                        uint32_t cChannels, uint32_t cBits);
    void AudioInputStop(void *pvContext);
    void USBBackendAttach(uint32_t u32ClientId, void **ppvIntercept);
    void USBBackendDetach(uint32_t u32ClientId);
    /** The backend of a client for a device (at most 16 per backend), or null; released by UUID. */
    void *USBBackendAcquireInterface(uint32_t u32ClientId, const RTUUIDVALUE *pGuid);
    void USBBackendReleaseInterface(const RTUUIDVALUE *pGuid);

    // The names the console's own code calls them by.
    int launchServer() { return Launch(); }
    void enableConnections() { EnableConnections(); }
    void stopServer() { Stop(); }
    void disconnectClient(uint32_t u32ClientId, bool fReconnect) { DisconnectClient(u32ClientId, fReconnect); }
    void endClientAuth(const RTUUIDVALUE *pUuid, uint32_t u32ClientId) { ReportLogoff(pUuid, u32ClientId); }
    void createRemoteUSBBackend(uint32_t u32ClientId, void **ppvIntercept) { USBBackendAttach(u32ClientId, ppvIntercept); }
    void deleteRemoteUSBBackend(uint32_t u32ClientId) { USBBackendDetach(u32ClientId); }
    void createClipboardChannel(uint32_t u32ClientId) { ClipboardAttach(u32ClientId); }
    void deleteClipboardChannel(uint32_t u32ClientId) { ClipboardDetach(u32ClientId); }
    void sendAudioSamples(void *pvSamples, uint32_t cSamples, uint32_t u32Format)
    {
        SendAudioSamples(pvSamples, cSamples, u32Format);
    }
    void sendAudioVolume(uint16_t u16Left, uint16_t u16Right) { SendAudioVolume(u16Left, u16Right); }
    int sendAudioInputBegin(void **ppvUserCtx, void *pvContext, uint32_t cSamples, uint32_t iSampleHz,
                            uint32_t cChannels, uint32_t cBits)
    {
        return AudioInputStart(ppvUserCtx, pvContext, cSamples, iSampleHz, cChannels, cBits);
    }
    void sendAudioInputEnd(void *pvContext) { AudioInputStop(pvContext); }
    void *USBBackendRequestPointer(uint32_t u32ClientId, const RTUUIDVALUE *pGuid)
    {
        return USBBackendAcquireInterface(u32ClientId, pGuid);
    }
    void USBBackendReleasePointer(const RTUUIDVALUE *pGuid) { USBBackendReleaseInterface(pGuid); }

    /** The interface version the module accepted (0: none), and the bound port (0xFFFFFFFF: none yet). */
    uint32_t interfaceVersion() const noexcept { return mu32InterfaceVersion; }
    uint32_t boundPort() const noexcept { return mu32BoundPort; }
    /** The server handle (0 while none runs). */
    uint64_t serverHandle() const noexcept { return mhServer; }

    /** For tests: the backend every client has from now on (null: none), and how many hold it. */
    static void setUSBBackendForTests(void *pvBackend) noexcept;
    static int usbBackendRefsForTests() noexcept;
    /** For tests: the "remote usb" thread polls now instead of at its next tick. */
    void wakeRemoteUSBThreadForTests() noexcept;
    /** For tests: what Launch answers from now on without loading anything (kLaunchWithModule: load). */
    static constexpr int kLaunchWithModule = 0x7fffffff;
    static void setLaunchStatusForTests(int rc) noexcept;
    /** For tests: the stand-in of the server module (null: none). */
    static void setTestSeam(ConsoleQRDPServerTestSeam *pSeam) noexcept;

private:
    friend struct QRDPCallbacks;
    friend struct QRDPChannels;
    friend class RemoteUSBBackend;
    friend struct QRDP3DRedirect;
    friend struct QRDPConsoleListener;

    int loadServerModule(const char *pszName);
    void remoteUSBThreadStart();
    void remoteUSBThreadStop();
    void remote3DRedirect();
    RemoteUSBBackend *usbBackendNext(RemoteUSBBackend *pBackend);
    RemoteUSBBackend *usbBackendFindLocked(uint32_t u32ClientId) const;
    /** Drops a reference; the last one unlinks the backend (true: the caller frees it). */
    bool usbBackendRelease(RemoteUSBBackend *pBackend);
    void applyLockKeySync();
    void releaseAuthLibrary();

    Console *mConsole;
    std::atomic<uint64_t> mhServer{0};
    uint32_t mu32InterfaceVersion = 0;
    bool mfGuestSupportsAbsolute = false;
    int32_t mi32LastMouseX = 0;
    int32_t mi32LastMouseY = 0;
    IFramebuffer *maFramebuffers[8] = {};
    IEventListener *mpListener = nullptr;
    std::mutex mLock;

    // Lock keys: read and written by the input callback and the listener.
    std::atomic<int32_t> mcNumLockAdaptions{2};
    std::atomic<int32_t> mcCapsLockAdaptions{2};
    std::atomic<bool> mfGuestNumLock{false}, mfGuestCapsLock{false}, mfGuestScrollLock{false};
    std::atomic<bool> mfClientNumLock{false}, mfClientCapsLock{false}, mfClientScrollLock{false};

    std::atomic<uint32_t> mu32BoundPort{0xFFFFFFFF};

    // Channels.
    int32_t mcClipboardClients = 0;
    void *mhClipboardExtension = nullptr;
    int (*mpfnClipboardCallback)(uint32_t, uint32_t, void *, uint32_t) = nullptr;
    std::atomic<uint32_t> mu32AudioInputClientId{0};
    RemoteUSBBackend *mpBackendFirst = nullptr;
    RemoteUSBBackend *mpBackendLast = nullptr;
    struct RemoteUSBThread;
    RemoteUSBThread *mpUSBThread = nullptr;
    QRDPImageState *mpImage = nullptr;

    // The external authentication library.
    RTLDRMODINTERNAL *mhAuthLibrary = nullptr;
    void *mpfnAuthEntry = nullptr;
    void *mpfnAuthEntry2 = nullptr;
    void *mpfnAuthEntry3 = nullptr;
};
