// The remote display glue without a server module.
#include <client/console-qrdp-server.h>

#include <rt/err.h>

#include <atomic>

namespace {

std::atomic<int> g_rcQrdpLaunchForTests{VINF_NOT_SUPPORTED};
/** The remote USB backend every client has, for tests; null: no client has one. */
std::atomic<void *> g_pvQrdpUsbBackendForTests{nullptr};
/** The devices whose proxies hold the backend (registered by request, dropped by release). */
std::atomic<int> g_cQrdpUsbBackendRefsForTests{0};

} // namespace

int ConsoleQRDPServer::launchServer()
{
    return g_rcQrdpLaunchForTests.load();
}

void ConsoleQRDPServer::enableConnections()
{
}

void ConsoleQRDPServer::stopServer()
{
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

int ConsoleQRDPServer::sendAudioInputBegin(void **ppvUserCtx, void *, uint32_t, uint32_t, uint32_t, uint32_t)
{
    if (ppvUserCtx)
        *ppvUserCtx = nullptr;
    return VERR_NOT_SUPPORTED;
}

void ConsoleQRDPServer::sendAudioInputEnd(void *)
{
}

void *ConsoleQRDPServer::USBBackendRequestPointer(uint32_t, const RTUUIDVALUE *)
{
    void *pvBackend = g_pvQrdpUsbBackendForTests.load();
    if (pvBackend)
        ++g_cQrdpUsbBackendRefsForTests;
    return pvBackend;
}

void ConsoleQRDPServer::USBBackendReleasePointer(const RTUUIDVALUE *)
{
    if (g_cQrdpUsbBackendRefsForTests > 0)
        --g_cQrdpUsbBackendRefsForTests;
}

void ConsoleQRDPServer::setUSBBackendForTests(void *pvBackend) noexcept
{
    g_pvQrdpUsbBackendForTests = pvBackend;
    g_cQrdpUsbBackendRefsForTests = 0;
}

int ConsoleQRDPServer::usbBackendRefsForTests() noexcept
{
    return g_cQrdpUsbBackendRefsForTests.load();
}
