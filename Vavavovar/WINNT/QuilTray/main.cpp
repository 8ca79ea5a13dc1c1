// The tray program: SIGTERM and SIGINT end it as its quit event does.
#include "QuilTray.h"

#include <csignal>
#include <thread>

#include <pthread.h>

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
    int const rcExit = quilTrayRun(QuilTrayOptions());
    // Wakes the signal thread when the tray ended of its own.
    pthread_kill(waiter.native_handle(), SIGUSR1);
    waiter.join();
    return rcExit;
}

int main(int argc, char **argv)
{
    return quilTrayMain(argc, argv);
}
