// The guest service's entry: the toolbox check, the guest library, the command line, the
// sub-services' pre-init, the single-instance rule, then either the foreground run or the
// service control dispatcher.
//
// Linux notes:
// - The foreground run is the normal way to run here. SIGTERM and SIGINT stop it cleanly: the
//   handler only writes a byte to a pipe; a thread reading that pipe sets the main-thread stop
//   flag and wakes the main wait, so the host sees 100, 1 and 101 and every term entry runs.
// - The single-instance mutex is the platform stand-in's named mutex, held for the process's
//   life (its death releases it); a guest machine's programs name it within that machine, so
//   two machines never see each other's instance. The kernel version that picks the name comes
//   from the machine.
#include <QuilService/QuilService.h>
#include <QuilService/QuilServiceToolBox.h>

#include <QuilGuestR3Lib/QuglR3Lib.h>
#include <guestdev/guest-port.h>
#include <guestdev/machine-protocol.h>
#include <win/named-mutex.h>

#include <rt/buildconfig.h>
#include <rt/env.h>
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/message.h>
#include <rt/path.h>
#include <rt/stream.h>
#include <rt/string.h>
#include <rt/utf8.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

/** The simulated kernel's major version: the machine's, else the simulation's default. */
uint32_t quilServiceNtMajor()
{
    std::vector<uint8_t> reply;
    uint32_t uMajor = 6;
    if (guestdev::PortMachineTransact(guestdev::machine::kOpVersion, {}, &reply))
    {
        guestdev::machine::Reader r(reply.data(), reply.size());
        if (!r.U32(&uMajor))
            uMajor = 6;
    }
    return uMajor;
}

/** The platform object namespace of this guest: a guest machine's own, else the user's. */
std::string quilServiceObjectName(const char *pszName)
{
    const char *pszMachine = std::getenv(guestdev::machine::kszMachineEnv);
    return pszMachine && *pszMachine ? std::string(pszMachine) + "|" + pszName : std::string(pszName);
}

int g_afdSignal[2] = {-1, -1};

void quilServiceSignalHandler(int)
{
    char const ch = 'x';
    [[maybe_unused]] ssize_t const cb = write(g_afdSignal[1], &ch, 1);
}

/** Stops the foreground run on SIGTERM and SIGINT while it lives. */
class ForegroundStop
{
public:
    ForegroundStop()
    {
        if (pipe2(g_afdSignal, O_CLOEXEC) != 0)
            return;
        m_thread = std::thread([] {
            char ch;
            ssize_t cb;
            while ((cb = read(g_afdSignal[0], &ch, 1)) < 0 && errno == EINTR)
                ;
            if (cb == 1 && ch == 'x')
                QuilServiceMainStop();
        });
        struct sigaction sa = {};
        sa.sa_handler = quilServiceSignalHandler;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, &m_saTerm);
        sigaction(SIGINT, &sa, &m_saInt);
    }
    ~ForegroundStop()
    {
        if (!m_thread.joinable())
            return;
        sigaction(SIGTERM, &m_saTerm, nullptr);
        sigaction(SIGINT, &m_saInt, nullptr);
        char const ch = 'q';
        [[maybe_unused]] ssize_t const cb = write(g_afdSignal[1], &ch, 1);
        m_thread.join();
        close(g_afdSignal[0]);
        close(g_afdSignal[1]);
        g_afdSignal[0] = g_afdSignal[1] = -1;
    }
    ForegroundStop(const ForegroundStop &) = delete;
    ForegroundStop &operator=(const ForegroundStop &) = delete;

private:
    std::thread m_thread;
    struct sigaction m_saTerm = {};
    struct sigaction m_saInt = {};
};

/** Pre-initialises every sub-service not yet pre-initialised: 0 or the exit code 1. */
int quilServicePreInitAll()
{
    for (QuilServiceEntry &entry : g_aQuilServices)
    {
        if (entry.fPreInited)
            continue;
        int const rc = entry.pDesc->pfnPreInit();
        if (RT_FAILURE(rc))
            return QuilServiceError("Service '%s' failed pre-init: %Rrc\n", entry.pDesc->pszName, rc);
        entry.fPreInited = true;
    }
    return 0;
}

/** Offers an option to the sub-services in table order: 0 handled, -1 nobody's, else the exit code. */
int quilServiceOfferOption(const char **ppszShort, int argc, char **argv, int *pi)
{
    if (int const rcExit = quilServicePreInitAll())
        return rcExit;
    for (QuilServiceEntry &entry : g_aQuilServices)
    {
        int const rc = entry.pDesc->pfnOption(ppszShort, argc, argv, pi);
        if (rc != -1)
            return rc;
    }
    return -1;
}

/** Enables or disables the first sub-service whose name matches, ignoring case. */
bool quilServiceSwitch(const char *pszName, bool fEnable)
{
    for (QuilServiceEntry &entry : g_aQuilServices)
        if (!RTStrICmp(entry.pDesc->pszName, pszName))
        {
            entry.fEnabled = fEnable;
            return true;
        }
    return false;
}

struct ParsedArgs
{
    bool fForeground = false;
    bool fDaemonized = false;
};

/** Parses the arguments: -1 to go on, else the exit code. */
int quilServiceParse(int argc, char **argv, ParsedArgs *pArgs)
{
    for (int i = 1; i < argc; i++)
    {
        const char *psz = argv[i];
        if (*psz != '-')
            return QuilServiceSyntax("Unknown argument '%s'\n", psz);
        psz++;
        // Long options, each as its short form.
        char chShort = 0;
        if (*psz == '-')
        {
            const char *pszLong = psz + 1;
            if (!std::strcmp(pszLong, "foreground"))
                chShort = 'f';
            else if (!std::strcmp(pszLong, "unregister"))
                chShort = 'u';
            else if (!std::strcmp(pszLong, "daemonized"))
            {
                pArgs->fDaemonized = true;
                continue;
            }
            else if (!std::strcmp(pszLong, "verbose"))
                chShort = 'v';
            else if (!std::strcmp(pszLong, "version"))
                chShort = 'V';
            else if (!std::strcmp(pszLong, "help"))
                chShort = 'h';
            else if (!std::strcmp(pszLong, "interval"))
                chShort = 'i';
            else if (!std::strcmp(pszLong, "register"))
                chShort = 'r';
            else
            {
                size_t const cchLong = std::strlen(pszLong);
                if (cchLong > 8 && !std::strncmp(pszLong, "enable-", 7) && quilServiceSwitch(pszLong + 7, true))
                    continue;
                if (cchLong > 9 && !std::strncmp(pszLong, "disable-", 8) && quilServiceSwitch(pszLong + 8, false))
                    continue;
                int const rc = quilServiceOfferOption(nullptr, argc, argv, &i);
                if (rc == -1)
                    return QuilServiceSyntax("Unknown option '%s'\n", argv[i]);
                if (rc != 0)
                    return rc;
                continue;
            }
        }

        // Short options, one letter at a time; a long one comes here with its letter alone.
        bool const fLong = chShort != 0;
        const char *pszLetters = fLong ? &chShort : psz;
        for (const char *pch = pszLetters; fLong ? pch == pszLetters : *pch; pch++)
        {
            switch (*pch)
            {
                case 'h':
                case '?':
                    return QuilServiceUsage();
                case 'V':
                    RTPrintf("%sr%s\n", RTBldCfgVersion(), RTBldCfgRevisionStr());
                    return 0;
                case 'f':
                    pArgs->fForeground = true;
                    break;
                case 'v':
                    g_cQuilServiceVerbosity++;
                    break;
                case 'r':
                    return QuilServiceWinInstall();
                case 'u':
                    return QuilServiceWinUninstall();
                case 'i':
                {
                    int const rc = QuilServiceArgUInt32(argc, argv, fLong ? "" : pch + 1, &i,
                                                        &g_uQuilServiceDefaultInterval, 1, 4294966);
                    if (rc)
                        return rc;
                    pch = fLong ? pszLetters : pch + std::strlen(pch) - 1;   // the value ends the argument
                    break;
                }
                default:
                {
                    const char *pchOpt = pch;
                    int const rc = quilServiceOfferOption(&pchOpt, argc, argv, &i);
                    if (rc == -1)
                        return QuilServiceSyntax("Unknown option '%c' (%s)\n", *pch, argv[i]);
                    if (rc != 0)
                        return rc;
                    pch = pchOpt;   // scanning goes on after what the entry took
                    if (!*pch)
                        pch--;
                    break;
                }
            }
        }
    }
    return -1;
}

} // namespace

int QuilServiceMain(int argc, char **argv)
{
    int rc = RTR3Init();
    if (RT_FAILURE(rc))
        return RTMsgInitFailure(rc);
    g_pszQuilServiceProgName = argc > 0 && argv[0] ? RTPathFilename(argv[0]) : "QuilService";
    std::signal(SIGPIPE, SIG_IGN);

    int rcExit = 0;
    if (QuilServiceToolBoxMain(argc, argv, &rcExit))
        return rcExit;

    QuilServiceVerbose(2, "Calling QugR3Init()\n");
    rc = QuglR3Init();
    if (RT_FAILURE(rc))
    {
        if (rc == VERR_ACCESS_DENIED)
            return QuilServiceError("Insufficient privileges to start %s! Please start with Administrator/root privileges!\n",
                                    g_pszQuilServiceProgName);
        return QuilServiceError("QuglR3Init failed with rc=%Rrc.\n", rc);
    }

    if (argc == 2 && !std::strcmp(argv[1], "--pagefusionfork"))
        return RT_SUCCESS(QuilServicePageSharingInitFork()) ? 0 : 1;

    ParsedArgs args;
    rcExit = quilServiceParse(argc, argv, &args);
    if (rcExit != -1)
        return rcExit;

    bool fAny = false;
    for (const QuilServiceEntry &entry : g_aQuilServices)
        fAny |= entry.fEnabled;
    if (!fAny)
        return QuilServiceSyntax("At least one service must be enabled.\n");

    if (int const rcPreInit = quilServicePreInitAll())
        return rcPreInit;

    std::string const mutexName = quilServiceObjectName(quilServiceNtMajor() >= 5 ? "Global\\QuilService" : "QuilService");
    std::unique_ptr<win::NamedMutex> pMutex;
    rc = win::NamedMutex::create(mutexName.c_str(), pMutex);
    if (RT_FAILURE(rc))   // the stand-in refuses an unsafe mutex folder: access denied
        return QuilServiceError("CreateMutex failed with last error %u! Terminating",
                                rc == VERR_ACCESS_DENIED ? 5u : 31u);
    if (pMutex->tryAcquire() == VERR_SEM_BUSY)
    {
        QuilServiceError("%s is already running! Terminating.", g_pszQuilServiceProgName);
        return 1;
    }

    QuilServiceVerbose(0, "%s r%s started. Verbose level = %d\n", RTBldCfgVersion(), RTBldCfgRevisionStr(),
                       g_cQuilServiceVerbosity);
    if (args.fForeground || args.fDaemonized)
    {
        ForegroundStop stopOnSignal;
        rc = QuilServiceStartServices();
        if (RT_SUCCESS(rc))
            QuilServiceMainWait();
        // A service on its way out serves nobody: the next one (its machine's successor at the
        // same socket, while this one still stops what it ran) may start at once.
        pMutex->release();
        QuilServiceStopServices();
        rcExit = RT_FAILURE(rc) ? 1 : 0;
    }
    else
    {
        QuilServiceVerbose(2, "Starting service dispatcher ...\n");
        rcExit = QuilServiceWinEnterCtrlDispatcher();
    }

    QuilServiceReportStatus(kQuilServiceStatusEnded);
    pMutex.reset();
    QuilServiceVerbose(0, "Ended.\n");
    return rcExit;
}
