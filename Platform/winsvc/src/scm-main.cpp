// QuilSCM: plays the guest's service control manager for one service program at a time.
//
//   QuilSCM start <name>      runs the record's image path with a control channel and waits
//                             until the service reports running (or stops)
//   QuilSCM control <name> stop|shutdown|interrogate|sessionchange|<number>
//                             delivers a control and prints the handler's answer
//   QuilSCM status <name>     prints every status report received: state, check point, wait hint
//
// "start" leaves a manager process behind that holds the channel and answers the other verbs on
// a socket "scm-<name>" in a private folder: QUIL_SCM_DIR, else the guest machine's folder (the
// one of its socket), else "quil-scm" in the user's runtime folder. The manager ends once the
// service ended and its reports were read, or a minute after the service ended.
#include <winsvc/winsvc.h>

#include <winreg/winreg.h>

#include "scm-channel.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int scmUsage()
{
    std::fprintf(stderr, "Usage: QuilSCM start <name>\n"
                         "       QuilSCM control <name> stop|shutdown|interrogate|sessionchange|<number>\n"
                         "       QuilSCM status <name>\n");
    return 2;
}

bool folderIsPrivate(const std::string &folder)
{
    struct stat st;
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()
        && (st.st_mode & 077) == 0;
}

/** The manager's folder, created 0700 when it is the default one; empty when none is safe. */
std::string scmFolder()
{
    std::string folder;
    if (const char *psz = std::getenv("QUIL_SCM_DIR"); psz && *psz)
        folder = psz;
    else if (const char *pszMachine = std::getenv("QUIL_GUEST_MACHINE"); pszMachine && std::strrchr(pszMachine, '/'))
        folder.assign(pszMachine, std::strrchr(pszMachine, '/'));
    else
    {
        const char *pszRuntime = std::getenv("XDG_RUNTIME_DIR");
        folder = pszRuntime && *pszRuntime ? std::string(pszRuntime) + "/quil-scm"
                                           : "/tmp/quil-scm-" + std::to_string(getuid());
        mkdir(folder.c_str(), 0700);
    }
    return folderIsPrivate(folder) ? folder : std::string();
}

bool socketAddress(const std::string &name, sockaddr_un *pAddr)
{
    std::string const folder = scmFolder();
    if (folder.empty())
    {
        std::fprintf(stderr, "QuilSCM: no private folder for the manager's socket\n");
        return false;
    }
    std::string const path = folder + "/scm-" + name;
    *pAddr = sockaddr_un{};
    pAddr->sun_family = AF_UNIX;
    if (path.size() >= sizeof(pAddr->sun_path))
        return false;
    std::strcpy(pAddr->sun_path, path.c_str());
    return true;
}

const char *stateName(uint32_t uState)
{
    static const char *const s_apsz[] = {"?", "STOPPED", "START_PENDING", "STOP_PENDING", "RUNNING",
                                         "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
    return uState < sizeof(s_apsz) / sizeof(s_apsz[0]) ? s_apsz[uState] : "?";
}

/** One request to the manager: its one-line answer. */
bool scmRequest(const std::string &name, const std::string &request, std::string *pAnswer)
{
    sockaddr_un addr;
    if (!socketAddress(name, &addr))
        return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
    {
        if (fd >= 0)
            close(fd);
        std::fprintf(stderr, "QuilSCM: the service '%s' was not started here\n", name.c_str());
        return false;
    }
    std::string const line = request + "\n";
    bool fOk = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    char ach[4096];
    ssize_t cb;
    while (fOk && (cb = read(fd, ach, sizeof(ach))) > 0)
        pAnswer->append(ach, static_cast<size_t>(cb));
    close(fd);
    return fOk;
}

struct Manager
{
    int fdChannel = -1;
    int fdListen = -1;
    int fdStarter = -1;       ///< tells "start" how the start went, then closed
    int fdPending = -1;       ///< the client whose control awaits its answer
    pid_t pidService = -1;
    bool fServiceEnded = false;
    bool fReportsRead = false;
    uint32_t uLastState = 0;
    std::string reports;
    std::string path;

    void TellStarter(const char *psz)
    {
        if (fdStarter < 0)
            return;
        [[maybe_unused]] ssize_t const cb = write(fdStarter, psz, std::strlen(psz));
        close(fdStarter);
        fdStarter = -1;
    }

    void OnChannel()
    {
        winsvc::ScmMessage msg;
        if (!winsvc::ScmReceive(fdChannel, &msg))
        {
            close(fdChannel);
            fdChannel = -1;
            return;
        }
        if (msg.uKind == winsvc::kScmStatus)
        {
            uint32_t const uState = msg.au[1];
            char sz[96];
            std::snprintf(sz, sizeof(sz), "%s %u %u\n", stateName(uState), msg.au[5], msg.au[6]);
            reports += sz;
            uLastState = uState;
            if (uState == SERVICE_RUNNING)
                TellStarter("running\n");
            else if (uState == SERVICE_STOPPED)
                TellStarter("stopped\n");
        }
        else if (msg.uKind == winsvc::kScmAnswer && fdPending >= 0)
        {
            std::string const answer = std::to_string(msg.au[0]) + "\n";
            [[maybe_unused]] ssize_t const cb = write(fdPending, answer.data(), answer.size());
            close(fdPending);
            fdPending = -1;
        }
    }

    void OnClient(int fd)
    {
        char ach[128];
        ssize_t const cb = read(fd, ach, sizeof(ach) - 1);
        std::string const request = cb > 0 ? std::string(ach, static_cast<size_t>(cb)) : std::string();
        if (request == "status\n")
        {
            // A service that reported itself stopped is about to end: its end is waited for
            // (a little), so that the reports read are the last ones.
            if (!fServiceEnded && uLastState == SERVICE_STOPPED)
                for (int i = 0; i < 500 && !fServiceEnded; i++)
                {
                    if (waitpid(pidService, nullptr, WNOHANG) == pidService)
                        fServiceEnded = true;
                    else
                        usleep(10000);
                }
            [[maybe_unused]] ssize_t const cbW = write(fd, reports.data(), reports.size());
            close(fd);
            fReportsRead = fServiceEnded;
            return;
        }
        uint32_t au[2] = {};
        if (request.compare(0, 8, "control ") == 0 && fdChannel >= 0 && fdPending < 0
            && std::sscanf(request.c_str() + 8, "%u %u", &au[0], &au[1]) == 2)
        {
            winsvc::ScmMessage msg;
            msg.uKind = winsvc::kScmControl;
            msg.au[0] = au[0];
            msg.au[1] = au[1];
            if (winsvc::ScmSend(fdChannel, msg))
            {
                fdPending = fd;
                return;
            }
        }
        close(fd);   // no answer: the client reports the control as not delivered
    }

    void Run()
    {
        int cIdleTicks = 0;
        // While the service runs the manager stays; once it ended, until its reports were read
        // or a minute passed without a request.
        while (!(fServiceEnded && (fReportsRead || cIdleTicks > 600)))
        {
            pollfd afds[2] = {{fdListen, POLLIN, 0}, {fdChannel, POLLIN, 0}};
            int const cReady = poll(afds, 2, 100);
            if (!fServiceEnded && waitpid(pidService, nullptr, WNOHANG) == pidService)
            {
                fServiceEnded = true;
                TellStarter("ended\n");
                cIdleTicks = 0;
            }
            if (cReady <= 0)
            {
                cIdleTicks++;
                continue;
            }
            cIdleTicks = 0;
            if (afds[1].revents)
                OnChannel();
            if (afds[0].revents)
                if (int fd = accept4(fdListen, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0)
                    OnClient(fd);
        }
        unlink(path.c_str());
    }
};

int scmStart(const std::string &name)
{
    HKEY hKey = nullptr;
    char szImage[4096];
    uint32_t cb = sizeof(szImage) - 1, uType = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kszQuilSvcServicesKey) + "\\" + name).c_str(), 0, KEY_READ,
                      &hKey) != QUIL_REG_ERROR_SUCCESS)
    {
        std::fprintf(stderr, "QuilSCM: no service '%s'\n", name.c_str());
        return 1;
    }
    long const lErr = RegQueryValueExA(hKey, "ImagePath", nullptr, &uType, szImage, &cb);
    RegCloseKey(hKey);
    if (lErr != QUIL_REG_ERROR_SUCCESS || uType != REG_SZ)
    {
        std::fprintf(stderr, "QuilSCM: the service '%s' has no image path\n", name.c_str());
        return 1;
    }
    szImage[cb] = '\0';

    Manager m;
    sockaddr_un addr;
    if (!socketAddress(name, &addr))
        return 1;
    m.path = addr.sun_path;
    int afdChannel[2], afdStarter[2];
    m.fdListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m.fdListen < 0 || bind(m.fdListen, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0
        || listen(m.fdListen, 8) != 0)
    {
        std::fprintf(stderr, "QuilSCM: the service '%s' is managed already (%s)\n", name.c_str(), std::strerror(errno));
        return 1;
    }
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, afdChannel) != 0 || pipe2(afdStarter, O_CLOEXEC) != 0)
        return 1;
    std::fflush(nullptr);
    pid_t const pidManager = fork();
    if (pidManager < 0)
        return 1;
    if (pidManager > 0)
    {
        // The starter: wait for the manager's word on the start.
        close(afdStarter[1]);
        close(afdChannel[0]);
        close(afdChannel[1]);
        close(m.fdListen);
        char ach[32] = {};
        ssize_t const cbRead = read(afdStarter[0], ach, sizeof(ach) - 1);
        close(afdStarter[0]);
        std::string const word = cbRead > 0 ? std::string(ach, static_cast<size_t>(cbRead)) : "ended\n";
        std::printf("%s: %s", name.c_str(), word.c_str());
        return word == "running\n" ? 0 : 1;
    }

    // The manager: its own session, nothing of the starter's output.
    setsid();
    close(afdStarter[0]);
    int const fdNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(fdNull, 0);
    dup2(fdNull, 1);
    dup2(fdNull, 2);
    m.fdStarter = afdStarter[1];
    m.fdChannel = afdChannel[0];
    m.pidService = fork();
    if (m.pidService == 0)
    {
        // The service: only its end of the channel crosses the exec.
        int const fd = afdChannel[1];
        fcntl(fd, F_SETFD, 0);
        setenv(kszQuilSvcChannelEnv, std::to_string(fd).c_str(), 1);
        char *apszArgs[] = {szImage, nullptr};
        execv(szImage, apszArgs);
        _exit(127);
    }
    close(afdChannel[1]);
    if (m.pidService < 0)
        m.fServiceEnded = true;
    m.Run();
    _exit(0);
}

int scmControl(const std::string &name, const std::string &control)
{
    uint32_t uControl = 0;
    if (control == "stop")
        uControl = SERVICE_CONTROL_STOP;
    else if (control == "shutdown")
        uControl = SERVICE_CONTROL_SHUTDOWN;
    else if (control == "interrogate")
        uControl = SERVICE_CONTROL_INTERROGATE;
    else if (control == "sessionchange")
        uControl = SERVICE_CONTROL_SESSIONCHANGE;
    else
    {
        char *pszEnd = nullptr;
        unsigned long const ul = std::strtoul(control.c_str(), &pszEnd, 0);
        if (control.empty() || *pszEnd || ul > UINT32_MAX)
            return scmUsage();
        uControl = static_cast<uint32_t>(ul);
    }
    std::string answer;
    if (!scmRequest(name, "control " + std::to_string(uControl) + " 0", &answer))
        return 1;
    if (answer.empty())
    {
        std::fprintf(stderr, "QuilSCM: the control was not delivered\n");
        return 1;
    }
    std::fputs(answer.c_str(), stdout);
    return 0;
}

int scmStatus(const std::string &name)
{
    std::string answer;
    if (!scmRequest(name, "status", &answer))
        return 1;
    std::fputs(answer.c_str(), stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 3 || !*argv[2] || std::strpbrk(argv[2], "/\\"))
        return scmUsage();
    std::string const verb = argv[1], name = argv[2];
    if (verb == "start" && argc == 3)
        return scmStart(name);
    if (verb == "control" && argc == 4)
        return scmControl(name, argv[3]);
    if (verb == "status" && argc == 3)
        return scmStatus(name);
    return scmUsage();
}
