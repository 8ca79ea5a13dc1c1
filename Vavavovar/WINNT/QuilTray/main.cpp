// The tray program: SIGTERM and SIGINT end it as its quit event does. It acts on the OS major
// version of the guest machine's simulated kernel when it runs on one.
#include "QuilTray.h"

#include <guestdev/guest-port.h>
#include <guestdev/machine-protocol.h>

#include <csignal>
#include <thread>

#include <vector>

#include <pthread.h>

namespace {

uint32_t quilTrayOsMajor(uint32_t uDefault)
{
    std::vector<uint8_t> reply;
    uint32_t uMajor = uDefault;
    if (guestdev::PortMachineTransact(guestdev::machine::kOpVersion, {}, &reply))
    {
        guestdev::machine::Reader r(reply.data(), reply.size());
        if (!r.U32(&uMajor))
            uMajor = uDefault;
    }
    return uMajor;
}

} // namespace

int quilTrayMain(int, char **)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::thread waiter([&set] {
        int iSig = 0;
        sigwait(&set, &iSig);
        if (iSig != SIGUSR1)
            quilTrayRequestQuit();
    });
    QuilTrayOptions options;
    options.uOsMajor = quilTrayOsMajor(options.uOsMajor);
    int const rcExit = quilTrayRun(options);
    // Wakes the signal thread when the tray ended of its own.
    pthread_kill(waiter.native_handle(), SIGUSR1);
    waiter.join();
    return rcExit;
}

int main(int argc, char **argv)
{
    return quilTrayMain(argc, argv);
}
