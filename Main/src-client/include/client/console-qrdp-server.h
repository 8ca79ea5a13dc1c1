// ConsoleQRDPServer: the console's glue to the remote display server module. Made with the
// console and deleted by its uninit. Until the remote display parts come, no server module is
// installed: a launch answers VINF_NOT_SUPPORTED, there is nothing to open or stop, and every
// logon that asks the module is denied. Tests put a seam in the module's place.
#pragma once

#include <cstdint>

class Console;
struct RTUUIDVALUE;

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
    explicit ConsoleQRDPServer(Console *pConsole) noexcept : mConsole(pConsole) {}
    ConsoleQRDPServer(const ConsoleQRDPServer &) = delete;
    ConsoleQRDPServer &operator=(const ConsoleQRDPServer &) = delete;

    Console *console() const noexcept { return mConsole; }

    /**
     * Starts the server: success, VINF_NOT_SUPPORTED without a server module,
     * VERR_NET_ADDRESS_IN_USE when its port is taken, VERR_FILE_NOT_FOUND without the module
     * library, or another failure.
     */
    int launchServer();
    /** Lets clients in once the VM exists. */
    void enableConnections();
    /** Stops the server before the VM is powered off. */
    void stopServer();

    /**
     * The logon decision of the external authentication: 0 access denied, 1 access granted,
     * 2 the guest is to judge (uGuestJudgement tells what the guest said on a second call).
     * Without a server module every logon is denied.
     */
    uint32_t Authenticate(const RTUUIDVALUE *pUuid, uint32_t uGuestJudgement, const char *pszUser,
                          const char *pszPassword, const char *pszDomain, uint32_t u32ClientId);
    /** Drops a client (and lets it reconnect when asked). */
    void disconnectClient(uint32_t u32ClientId, bool fReconnect);
    /** The end of an externally authenticated client's session. */
    void endClientAuth(const RTUUIDVALUE *pUuid, uint32_t u32ClientId);
    /** A client's USB and clipboard channels. */
    void createRemoteUSBBackend(uint32_t u32ClientId, void **ppvIntercept);
    void deleteRemoteUSBBackend(uint32_t u32ClientId);
    void createClipboardChannel(uint32_t u32ClientId);
    void deleteClipboardChannel(uint32_t u32ClientId);

    /** The guest's played audio for the clients (format word: audio-format.h); dropped without a server. */
    void sendAudioSamples(void *pvSamples, uint32_t cSamples, uint32_t u32Format);
    void sendAudioVolume(uint16_t u16Left, uint16_t u16Right);
    /** A client's audio input for the guest: VERR_NOT_SUPPORTED without a client that takes it. */
    int sendAudioInputBegin(void **ppvUserCtx, void *pvContext, uint32_t cSamples, uint32_t iSampleHz,
                            uint32_t cChannels, uint32_t cBits);
    void sendAudioInputEnd(void *pvUserCtx);
    /**
     * The remote USB backend of a client for the proxy of one of its devices (registered under
     * the device's UUID), or null when the client has none; the release drops it again.
     */
    void *USBBackendRequestPointer(uint32_t u32ClientId, const RTUUIDVALUE *pGuid);
    void USBBackendReleasePointer(const RTUUIDVALUE *pGuid);
    /** For tests: the backend every client has from now on (null: none), and how many hold it. */
    static void setUSBBackendForTests(void *pvBackend) noexcept;
    static int usbBackendRefsForTests() noexcept;
    /** For tests: what launchServer answers from now on. */
    static void setLaunchStatusForTests(int rc) noexcept;
    /** For tests: the stand-in of the server module (null: none). */
    static void setTestSeam(ConsoleQRDPServerTestSeam *pSeam) noexcept;

private:
    Console *mConsole;
};
