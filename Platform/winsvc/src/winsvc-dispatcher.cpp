// The control dispatcher, the control handler's registration and status reports, over the
// control channel that the manager (QuilSCM) hands a service program it starts.
//
// Linux notes:
// - The channel is a stream socket whose descriptor the manager names in the environment
//   (QUIL_SCM_CHANNEL); without it the dispatcher fails as it does outside the manager. The
//   descriptor is made close-on-exec at once, so the service's own children never inherit it.
// - One service per program: the dispatcher runs the first entry of its table.
#include <winsvc/winsvc.h>

#include "scm-channel.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

struct QuilSvcStatusHandle
{
};

namespace {

struct Dispatcher
{
    std::mutex lock;
    int fdChannel = -1;
    std::string name;
    LPHANDLER_FUNCTION_EX pfnHandler = nullptr;
    void *pvContext = nullptr;
    QuilSvcStatusHandle handle;
    /** Written once the service's main entry returned. */
    int afdWake[2] = {-1, -1};
    bool fMainDone = false;
};

Dispatcher *g_pDispatcher = nullptr;

void wake(Dispatcher &d)
{
    char const ch = 's';
    [[maybe_unused]] ssize_t const cb = write(d.afdWake[1], &ch, 1);
}

/** The channel's descriptor from the environment, or -1. */
int channelFromEnvironment()
{
    const char *psz = std::getenv(kszQuilSvcChannelEnv);
    if (!psz || !*psz)
        return -1;
    char *pszEnd = nullptr;
    long const fd = std::strtol(psz, &pszEnd, 10);
    if (*pszEnd || fd < 3 || fcntl(static_cast<int>(fd), F_GETFD) < 0)
        return -1;
    unsetenv(kszQuilSvcChannelEnv);
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
}

} // namespace

bool StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA *paEntries) noexcept
{
    if (!paEntries || !paEntries[0].lpServiceName || !paEntries[0].lpServiceProc)
    {
        SetLastError(QUIL_SVC_ERROR_INVALID_PARAMETER);
        return false;
    }
    int const fdChannel = channelFromEnvironment();
    if (fdChannel < 0 || g_pDispatcher)
    {
        SetLastError(QUIL_SVC_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return false;
    }
    Dispatcher d;
    d.fdChannel = fdChannel;
    d.name = paEntries[0].lpServiceName;
    if (pipe2(d.afdWake, O_CLOEXEC) != 0)
    {
        close(fdChannel);
        SetLastError(QUIL_SVC_ERROR_GEN_FAILURE);
        return false;
    }
    g_pDispatcher = &d;

    LPSERVICE_MAIN_FUNCTIONA const pfnMain = paEntries[0].lpServiceProc;
    std::thread mainThread([&d, pfnMain] {
        std::string name = d.name;
        char *apszArgs[] = {name.data(), nullptr};
        pfnMain(1, apszArgs);
        std::lock_guard<std::mutex> guard(d.lock);
        d.fMainDone = true;
        wake(d);
    });

    // Controls are handled here, one at a time, until the service's main entry returned (the
    // handler runs on this thread, so a control in progress is answered first); a manager that
    // went away leaves the service to stop by itself.
    bool fChannel = true;
    for (;;)
    {
        {
            std::lock_guard<std::mutex> guard(d.lock);
            if (d.fMainDone)
                break;
        }
        pollfd afds[2] = {{d.afdWake[0], POLLIN, 0}, {fChannel ? d.fdChannel : -1, POLLIN, 0}};
        if (poll(afds, 2, -1) < 0)
            continue;
        if (afds[0].revents)
        {
            char ach[16];
            [[maybe_unused]] ssize_t const cb = read(d.afdWake[0], ach, sizeof(ach));
            continue;
        }
        if (!afds[1].revents)
            continue;
        winsvc::ScmMessage msg;
        if (!winsvc::ScmReceive(d.fdChannel, &msg))
        {
            fChannel = false;
            continue;
        }
        if (msg.uKind != winsvc::kScmControl)
            continue;
        LPHANDLER_FUNCTION_EX pfnHandler;
        void *pvContext;
        {
            std::lock_guard<std::mutex> guard(d.lock);
            pfnHandler = d.pfnHandler;
            pvContext = d.pvContext;
        }
        winsvc::ScmMessage answer;
        answer.uKind = winsvc::kScmAnswer;
        answer.au[0] = pfnHandler ? pfnHandler(msg.au[0], msg.au[1], nullptr, pvContext)
                                  : QUIL_SVC_ERROR_CALL_NOT_IMPLEMENTED;
        std::lock_guard<std::mutex> guard(d.lock);
        winsvc::ScmSend(d.fdChannel, answer);
    }
    mainThread.join();
    g_pDispatcher = nullptr;
    close(d.afdWake[0]);
    close(d.afdWake[1]);
    close(d.fdChannel);
    SetLastError(QUIL_SVC_ERROR_SUCCESS);
    return true;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(const char *pszName, LPHANDLER_FUNCTION_EX pfnHandler,
                                                    void *pvContext) noexcept
{
    Dispatcher *pD = g_pDispatcher;
    if (!pszName || !*pszName || !pfnHandler)
    {
        SetLastError(QUIL_SVC_ERROR_INVALID_NAME);
        return nullptr;
    }
    if (!pD || pD->name != pszName)
    {
        SetLastError(QUIL_SVC_ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(pD->lock);
    pD->pfnHandler = pfnHandler;
    pD->pvContext = pvContext;
    SetLastError(QUIL_SVC_ERROR_SUCCESS);
    return &pD->handle;
}

bool SetServiceStatus(SERVICE_STATUS_HANDLE hStatus, const SERVICE_STATUS *pStatus) noexcept
{
    Dispatcher *pD = g_pDispatcher;
    if (!pD || hStatus != &pD->handle)
    {
        SetLastError(QUIL_SVC_ERROR_INVALID_HANDLE);
        return false;
    }
    if (!pStatus)
    {
        SetLastError(QUIL_SVC_ERROR_INVALID_PARAMETER);
        return false;
    }
    winsvc::ScmMessage msg;
    msg.uKind = winsvc::kScmStatus;
    std::memcpy(msg.au, pStatus, sizeof(*pStatus));
    std::lock_guard<std::mutex> guard(pD->lock);
    winsvc::ScmSend(pD->fdChannel, msg);   // a manager that went away does not fail the service
    SetLastError(QUIL_SVC_ERROR_SUCCESS);
    return true;
}
