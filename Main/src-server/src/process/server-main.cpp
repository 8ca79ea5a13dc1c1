// The API server program's entry.
//
// Linux notes:
// - An activation start ("-Embedding") changes to $HOME, the user's profile folder here.
// - Exit statuses have 8 bits: a failed registration step exits 1, its result code printed.
// - SIGTERM ends serving the way the idle monitor does (the quit message), so the root object
//   is uninitialised and the release log ends with its end line; running machines are powered
//   down through their consoles first (their VM processes end their sessions), clients still
//   connected then see their connections end with the process, and new ones start the next
//   server. SIGINT and SIGHUP stop it the same way: the server has no terminal of its own, so
//   they come from a person or a service manager asking it to stop.
// - SIGXFSZ is ignored: a write beyond the process's file-size limit fails (VERR_FILE_TOO_BIG)
//   as one to a full disk does, instead of ending the server.
// - The idle monitor starts after the class object is offered, since offering it waits while
//   another server still has the home folder.
// - Objects that the server creates do not keep it alive by themselves: only clients'
//   references to the root object, LockServer and a creation in progress count, else the root
//   object's own children would keep the process for ever.
#include <server/process/class-object-table.h>
#include <server/process/idle-monitor.h>
#include <server/netif/netif.h>
#include <server/root/quillstone.h>
#include <server/process/registration.h>
#include <server/process/release-log.h>
#include <server/process/server-main.h>
#include <server/process/server-options.h>
#include <server/svchlp/svchlp.h>

#include <glue/com-init.h>
#include <glue/thread-event-queue.h>
#include <glue/user-home.h>

#include <com/class-objects.h>
#include <QuilAPIProxies.h>
#include <com/module.h>
#include <rt/env.h>
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/log.h>
#include <rt/message.h>
#include <rt/path.h>
#include <rt/process.h>
#include <rt/thread.h>
#include <win/message-queue.h>

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using RootClassFactory = CComObjectNoLock<com::CMyComClassFactorySingleton<Quillstone>>;

/** A server started for an activation that got no client within this time ends like an idle one. */
constexpr uint32_t kQuietMillies = 5000;

/** The quiet period: kQuietMillies, or a shorter one that a test run asks for with
 *  QUIL_TEST_SVC_QUIET_MS, so that suites which restart servers do not wait five seconds
 *  for each end. */
uint32_t quietMillies()
{
    const char *psz = getenv("QUIL_TEST_SVC_QUIET_MS");
    if (!psz || !*psz)
        return kQuietMillies;
    char *pszEnd = nullptr;
    unsigned long const ul = std::strtoul(psz, &pszEnd, 10);
    if (*pszEnd || ul == 0 || ul > kQuietMillies)
        return kQuietMillies;
    return uint32_t(ul);
}

void changeToProfileFolderOnActivation(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (isEmbeddingArgument(argv[i]))
        {
            const char *pszHome = getenv("HOME");
            if (pszHome && std::strlen(pszHome) < 4100)
                (void)chdir(pszHome);
        }
}

/** Turns a stop signal into the quit message of the main thread, on a thread of its own. */
class TerminationWatcher
{
public:
    explicit TerminationWatcher(uint32_t idMainThread)
        : m_thread([idMainThread] {
              sigset_t set = signalSet();
              int iSignal = 0;
              while (sigwait(&set, &iSignal) == 0)
              {
                  if (iSignal != SIGUSR2)
                      win::PostThreadMessage(idMainThread, win::WM_QUIT, 0, 0);
                  else
                      break;
              }
          })
    {
    }
    ~TerminationWatcher()
    {
        pthread_kill(m_thread.native_handle(), SIGUSR2);
        m_thread.join();
    }

    /** The stop signals, and SIGUSR2 that ends the watcher; blocked in every thread. */
    static sigset_t signalSet()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGHUP);
        sigaddset(&set, SIGUSR2);
        return set;
    }

private:
    std::thread m_thread;
};

int serve(bool fActivation)
{
    uint32_t const idMainThread = win::GetCurrentThreadId();
    TerminationWatcher watcher(idMainThread);

    RootClassFactory *pFactory = nullptr;
    HRESULT hrc = RootClassFactory::createInstance(&pFactory);
    if (FAILED(hrc))
    {
        RTMsgError("Could not create the class object (%Rhrc)", hrc);
        return 1;
    }
    pFactory->AddRef();

    ClassObjectTable &rTable = serverClassObjectTable();
    hrc = rTable.registerSuspended(CLSID_Quillstone, static_cast<IClassFactory *>(pFactory));
    if (SUCCEEDED(hrc))
        hrc = rTable.resume();
    // Started once resuming has returned: resuming waits while another server still has the
    // home folder, and that wait must not count as idle time.
    IdleMonitor monitor(rTable, idMainThread, fActivation, quietMillies());
    if (FAILED(hrc))
        RTLogRelPrintf("Could not offer the class object (%Rhrc)\n", hrc);
    else
    {
        int const rc = monitor.start();
        if (RT_FAILURE(rc))
            RTLogRelPrintf("Could not start the idle monitor (%Rrc): serving until ended from outside\n", rc);
        if (com::ThreadEventQueue *pQueue = com::ThreadEventQueue::mainQueue())
            while (pQueue->processEvents(RT_INDEFINITE_WAIT) != VERR_INTERRUPTED)
            {
            }
    }

    monitor.stop();
    // No new client reaches this process: the next activation starts a server of its own, which
    // waits until this one has let go of the home folder.
    rTable.suspend();
    rTable.revokeAll();
    // The running machines are powered down through their consoles before the root object
    // ends: after a stop signal no VM process runs on with a server that is gone.
    Quillstone::endSessionsForShutdown();
    RTThreadSleep(1000);
    // Terminating the module: the root object ends even while clients still hold it (a stop
    // signal does not wait for them); they see their connections end with the process.
    Quillstone::uninitForShutdown();
    pFactory->Release();
    return 0;
}

} // namespace

int quilSvcMain(int argc, char **argv)
{
    // The machines' objects are built on the thread that serves the first call, and their files
    // are read on a few more. The pad makes the main arena grow 64 MiB at a time, and each
    // thread's arena get its whole heap (64 MiB, the most glibc gives one) usable at once: with
    // a smaller pad a thread's heap grows beyond it a page at a time, an mprotect each, which
    // also stalls the other threads' page faults (a start with a thousand machines took 110 ms
    // with a pad of 16 MiB, 85 ms with this one). It also keeps up to that much free memory at
    // the top of a heap instead of giving it back at once.
    mallopt(M_TOP_PAD, 64 * 1024 * 1024);
    // Before any thread starts, so that every thread inherits the mask.
    sigset_t set = TerminationWatcher::signalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGXFSZ, SIG_IGN);

    bool fActivation = false;
    for (int i = 1; i < argc; i++)
        fActivation |= isEmbeddingArgument(argv[i]);
    changeToProfileFolderOnActivation(argc, argv);

    int rc = RTR3Init();
    if (RT_FAILURE(rc))
        return 1;

    ServerOptions const opts = parseServerOptions(argc, argv);
    if (opts.fExit)
        return opts.rcExit;

    if (opts.fServe)
    {
        std::string strLogFile = opts.strLogFile;
        if (strLogFile.empty())
        {
            char szHome[RTPATH_MAX];
            if (RT_SUCCESS(com::getUserHomeFolder(szHome, sizeof(szHome)))
                && RT_SUCCESS(RTPathAppend(szHome, sizeof(szHome), "QuilSVC.log")))
                strLogFile = szHome;
        }
        openServerReleaseLog(strLogFile, opts.cHistory, opts.cbHistoryFileMax, opts.cSecsHistoryTimeSlot);
    }

    com::module().setObjectsLockModule(false);
    com::initializeCom(false);
    registerQuilAPIProxies();

    int rcExit = 0;
    if (opts.fServe)
        rcExit = serve(fActivation);
    else if (opts.fUnregister || opts.fRegister)
    {
        char szExec[RTPATH_MAX];
        std::string const strPath = RTProcGetExecutablePath(szExec, sizeof(szExec)) ? szExec : argv[0];
        rcExit = FAILED(runRegistration(opts.fUnregister, opts.fRegister, strPath)) ? 1 : 0;
    }
    // Helper mode opens no release log and touches no home folder or registry: it may run as root.
    if (opts.fHelper)
    {
        if (opts.strHelperPipe.empty())
            RTMsgError("The helper needs a pipe name");
        setNetIfHelperServer(netif::netIfHelperServer);
        if (runSVCHelper(opts.strHelperPipe.c_str()) != 0)
            rcExit = 1;
    }

    com::shutdownCom();
    closeServerReleaseLog();
    return rcExit;
}
