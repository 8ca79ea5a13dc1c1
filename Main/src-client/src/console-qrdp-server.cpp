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
