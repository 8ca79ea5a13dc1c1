// The remote display glue without a server module.
#include <client/console-qrdp-server.h>

#include <rt/err.h>

#include <atomic>

namespace {

std::atomic<int> g_rcQrdpLaunchForTests{VINF_NOT_SUPPORTED};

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
