// The remote display glue without a server module; a test's seam may stand in for one.
#include <client/console-qrdp-server.h>

#include <rt/err.h>

#include <atomic>

namespace {

// The default is an informational status, not a failure: powerUpThread logs that the extension is
// not available and starts the machine anyway.
std::atomic<int> g_rcQrdpLaunchForTests{VINF_NOT_SUPPORTED};
std::atomic<ConsoleQRDPServerTestSeam *> g_pQrdpSeam{nullptr};
/** The remote USB backend every client has, for tests; null: no client has one. */
std::atomic<void *> g_pvQrdpUsbBackendForTests{nullptr};
/** The devices whose proxies hold the backend (registered by request, dropped by release). */
std::atomic<int> g_cQrdpUsbBackendRefsForTests{0};

} // namespace

// An installed seam decides the status alone; the one set by setLaunchStatusForTests counts only
// without a seam.
int ConsoleQRDPServer::launchServer()
{
    // Loaded once into a local, so that the null check and the call use the same pointer even if
    // the seam is swapped in between. The other methods follow this pattern.
    if (ConsoleQRDPServerTestSeam *pSeam = g_pQrdpSeam.load())
        return pSeam->launchServer();
    return g_rcQrdpLaunchForTests.load();
}

void ConsoleQRDPServer::enableConnections()
{
}

void ConsoleQRDPServer::stopServer()
{
    if (ConsoleQRDPServerTestSeam *pSeam = g_pQrdpSeam.load())
        pSeam->stopServer();
}

// Only the bare pointer is stored and nothing here deletes it. The seam has to outlive the calls
// made through it; null removes it.
void ConsoleQRDPServer::setTestSeam(ConsoleQRDPServerTestSeam *pSeam) noexcept
{
    g_pQrdpSeam = pSeam;
}

uint32_t ConsoleQRDPServer::Authenticate(const RTUUIDVALUE *pUuid, uint32_t uGuestJudgement, const char *pszUser,
                                         const char *pszPassword, const char *pszDomain, uint32_t u32ClientId)
{
    if (ConsoleQRDPServerTestSeam *pSeam = g_pQrdpSeam.load())
        return pSeam->authenticate(pUuid, uGuestJudgement, pszUser, pszPassword, pszDomain, u32ClientId);
    return 0; // no authentication library: access denied
}

void ConsoleQRDPServer::disconnectClient(uint32_t u32ClientId, bool fReconnect)
{
    if (ConsoleQRDPServerTestSeam *pSeam = g_pQrdpSeam.load())
        pSeam->disconnectClient(u32ClientId, fReconnect);
}

void ConsoleQRDPServer::endClientAuth(const RTUUIDVALUE *pUuid, uint32_t u32ClientId)
{
    if (ConsoleQRDPServerTestSeam *pSeam = g_pQrdpSeam.load())
        pSeam->endClientAuth(pUuid, u32ClientId);
}

// Without a seam *ppvIntercept is left as it was, so a caller should set it beforehand.
void ConsoleQRDPServer::createRemoteUSBBackend(uint32_t u32ClientId, void **ppvIntercept)
{
    if (ConsoleQRDPServerTestSeam *pSeam = g_pQrdpSeam.load())
        pSeam->createRemoteUSBBackend(u32ClientId, ppvIntercept);
}

void ConsoleQRDPServer::deleteRemoteUSBBackend(uint32_t u32ClientId)
{
    if (ConsoleQRDPServerTestSeam *pSeam = g_pQrdpSeam.load())
        pSeam->deleteRemoteUSBBackend(u32ClientId);
}

void ConsoleQRDPServer::createClipboardChannel(uint32_t u32ClientId)
{
    if (ConsoleQRDPServerTestSeam *pSeam = g_pQrdpSeam.load())
        pSeam->createClipboardChannel(u32ClientId);
}

void ConsoleQRDPServer::deleteClipboardChannel(uint32_t u32ClientId)
{
    if (ConsoleQRDPServerTestSeam *pSeam = g_pQrdpSeam.load())
        pSeam->deleteClipboardChannel(u32ClientId);
}

void ConsoleQRDPServer::setLaunchStatusForTests(int rc) noexcept
{
    g_rcQrdpLaunchForTests = rc;
}

// Without a server module there are no clients: played audio goes nowhere and no input comes.
void ConsoleQRDPServer::sendAudioSamples(void *, uint32_t, uint32_t)
{
}

void ConsoleQRDPServer::sendAudioVolume(uint16_t, uint16_t)
{
}

// The context is cleared even though the call fails, so the caller never keeps a stale pointer to
// hand to sendAudioInputEnd.
int ConsoleQRDPServer::sendAudioInputBegin(void **ppvUserCtx, void *, uint32_t, uint32_t, uint32_t, uint32_t)
{
    if (ppvUserCtx)
        *ppvUserCtx = nullptr;
    return VERR_NOT_SUPPORTED;
}

void ConsoleQRDPServer::sendAudioInputEnd(void *)
{
}

// Client and device are ignored: each request gets the same backend. Only a request that returns
// one is counted, so a null result must not be paired with a release.
void *ConsoleQRDPServer::USBBackendRequestPointer(uint32_t, const RTUUIDVALUE *)
{
    void *pvBackend = g_pvQrdpUsbBackendForTests.load();
    if (pvBackend)
        ++g_cQrdpUsbBackendRefsForTests;
    return pvBackend;
}

// A release at zero is ignored, which keeps the count from going negative.
void ConsoleQRDPServer::USBBackendReleasePointer(const RTUUIDVALUE *)
{
    if (g_cQrdpUsbBackendRefsForTests > 0)
        --g_cQrdpUsbBackendRefsForTests;
}

// Starts the count afresh, so references still held on an earlier backend are forgotten. Set it
// before devices are attached.
void ConsoleQRDPServer::setUSBBackendForTests(void *pvBackend) noexcept
{
    g_pvQrdpUsbBackendForTests = pvBackend;
    g_cQrdpUsbBackendRefsForTests = 0;
}

int ConsoleQRDPServer::usbBackendRefsForTests() noexcept
{
    return g_cQrdpUsbBackendRefsForTests.load();
}
