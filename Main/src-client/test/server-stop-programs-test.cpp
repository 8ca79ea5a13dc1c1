// QuilSVC ended by SIGTERM while clients hold its objects: it ends, its clients see their
// connection end, and the next activation gets a new server. Running machines are powered down
// through their VM processes first; after a kill -9 the VM processes find their server gone and
// power off by themselves; a machine whose earlier VM process still holds its session is
// refused with a text, never waited for, and a launch retried once it let go runs.
#include "programs-fixture.h"

#include <glue/result-codes.h>
#include <win/named-mutex.h>

#include <rt/err.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

TEST_F(ProgramsTest, StopSignalEndsTheServerForItsClientsAndTheNextActivationGetsANewOne)
{
    // This client holds the root object, a machine and a listener on the root's events.
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    StateLog machineStates;
    ComPtr<IEventSource> pRootSource;
    ASSERT_EQ(S_OK, m_pRoot->get_EventSource(pRootSource.asOutParam()));
    machineStates.attach(pRootSource, QuilEventType_OnMachineStateChanged);
    pid_t const pidFirst = serverPid();
    ASSERT_GT(pidFirst, 0);

    ASSERT_EQ(0, ::kill(pidFirst, SIGTERM));
    // Once it no longer listens it is shutting down: an activation now waits for its end and
    // gets a new server.
    EXPECT_TRUE(waitUntil([&] { return serverPid() != pidFirst; }, std::chrono::seconds(30)));
    ComPtr<IQuillstone> pRoot;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                     reinterpret_cast<void **>(pRoot.asOutParam())));
    ULONG uRevision = 0;
    EXPECT_EQ(S_OK, pRoot->get_Revision(&uRevision)) << lastErrorText();
    // The first one ended although this process still held its objects, which now fail.
    EXPECT_TRUE(waitUntil([&] { return processGone(pidFirst); }, std::chrono::seconds(30)));
    HRESULT const hrcOld = m_pRoot->get_Revision(&uRevision);
    EXPECT_TRUE(isTransportFailure(hrcOld)) << std::hex << hrcOld;
    machineStates.detach();
    pRootSource.setNull();
    m_pMachine.setNull();
    m_pRoot.setNull();
    pid_t const pidSecond = serverPid();
    EXPECT_GT(pidSecond, 0);
    EXPECT_NE(pidFirst, pidSecond);
    // The shutdown kept what the first one had registered.
    ComPtr<IMachine> pAlpha;
    EXPECT_EQ(S_OK, pRoot->FindMachine(com::Bstr("Alpha").raw(), pAlpha.asOutParam())) << lastErrorText();
}

/**
 * The process of the machine's session; -1 when it has none (the attribute's "none" is not a
 * process id, and a signal to -1 would reach every process of the user).
 */
pid_t sessionProcessOf(IMachine *pMachine)
{
    ULONG uPid = 0;
    if (FAILED(pMachine->get_SessionPid(&uPid)) || uPid == 0 || uPid > 0x7fffffff)
        return -1;
    return static_cast<pid_t>(uPid);
}

/** A child's exit status, or -1 (the child killed) when it did not end within a minute. */
int exitWithinAMinute(pid_t pid)
{
    int iStatus = 0;
    if (!waitUntil([&] { return ::waitpid(pid, &iStatus, WNOHANG) == pid; }, std::chrono::seconds(60)))
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &iStatus, 0);
        return -1;
    }
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
}

class ServerEndTest : public ProgramsTest
{
protected:
    /** Creates and registers the machine strName in the test's folder, with the fixture's settings. */
    ComPtr<IMachine> createMachine(const char *pszName)
    {
        ComPtr<IMachine> pMachine;
        fs::path const settings = m_folder / "vms" / pszName / (std::string(pszName) + ".quil");
        EXPECT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr(settings.c_str()).raw(), com::Bstr(pszName).raw(), nullptr,
                                               nullptr, FALSE, pMachine.asOutParam()));
        EXPECT_EQ(S_OK, pMachine->SetHWVirtExProperty(HWVirtExPropertyType_Enabled, FALSE));
        EXPECT_EQ(S_OK, pMachine->SaveSettings());
        EXPECT_EQ(S_OK, m_pRoot->RegisterMachine(pMachine));
        return pMachine;
    }
    /** The root of the server that answers now, a new one. */
    void reachNewServer(pid_t pidOld)
    {
        reachNextServer(pidOld);
        EXPECT_NE(pidOld, serverPid());
    }
    ComPtr<IMachine> find(const char *pszName)
    {
        ComPtr<IMachine> pMachine;
        EXPECT_EQ(S_OK, m_pRoot->FindMachine(com::Bstr(pszName).raw(), pMachine.asOutParam())) << lastErrorText();
        return pMachine;
    }
    /** Launches a QuilHeadless for the machine through the server: its pid once it runs. */
    pid_t launchRunningMachine(IMachine *pMachine)
    {
        ComPtr<ISession> pSession;
        launchHeadless(pSession, "", pMachine);
        EXPECT_TRUE(waitUntil([&] { return stateOf(pMachine) == MachineState_Running; })) << stateOf(pMachine);
        ULONG uPid = 0;
        EXPECT_EQ(S_OK, pMachine->get_SessionPid(&uPid));
        return static_cast<pid_t>(uPid);
    }
};

TEST_F(ServerEndTest, StopSignalPowersTheRunningMachinesDownAndTheNextServerStartsThemAgain)
{
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    changeAlpha();
    ComPtr<IMachine> pBeta = createMachine("Beta");
    ASSERT_FALSE(HasFatalFailure());
    // Alpha in a QuilHeadless of this test's own, Beta in one the server launched.
    pid_t const pidAlpha = startProgram("QuilHeadless", {"--startvm", "Alpha"}, m_folder / "alpha");
    ASSERT_TRUE(waitUntil([&] { return stateOf(m_pMachine) == MachineState_Running; })) << readText(m_folder / "alpha.err");
    pid_t const pidBeta = launchRunningMachine(pBeta);
    ASSERT_GT(pidBeta, 0);

    pid_t const pidServer = serverPid();
    ASSERT_GT(pidServer, 0);
    ASSERT_EQ(0, ::kill(pidServer, SIGTERM));
    // Both were powered down through their consoles: the headless process's last line, its
    // clean end, and the launched one gone as well.
    EXPECT_EQ(0, exitWithinAMinute(pidAlpha)) << readText(m_folder / "alpha.err");
    std::string const strOut = readText(m_folder / "alpha.out");
    EXPECT_TRUE(strOut.ends_with("QuilHeadless: state Stopping\nQuilHeadless: state PoweredOff\n")) << strOut;
    EXPECT_TRUE(waitUntil([&] { return processGone(pidBeta); }, std::chrono::seconds(60)));
    pBeta.setNull();

    // The next server finds both powered off and unlocked, not aborted, and starts them again.
    reachNewServer(pidServer);
    ASSERT_FALSE(HasFatalFailure());
    pBeta = find("Beta");
    ASSERT_TRUE(pBeta);
    for (IMachine *pMachine : {static_cast<IMachine *>(m_pMachine), static_cast<IMachine *>(pBeta)})
    {
        EXPECT_EQ(MachineState_PoweredOff, stateOf(pMachine));
        EXPECT_EQ(SessionState_Unlocked, sessionOf(pMachine));
        com::Bstr bstrFile;
        pMachine->get_SettingsFilePath(bstrFile.asOutParam());
        EXPECT_EQ(std::string::npos, readText(str(bstrFile)).find("aborted")) << str(bstrFile);
        EXPECT_GT(launchRunningMachine(pMachine), 0);
        powerDownShared(pMachine);
    }
}

TEST_F(ServerEndTest, KilledServerLeavesNoVMProcessRunningAndTheNextServerStartsTheMachine)
{
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    changeAlpha();
    pid_t const pidAlpha = startProgram("QuilHeadless", {"--startvm", "Alpha"}, m_folder / "alpha");
    ASSERT_TRUE(waitUntil([&] { return stateOf(m_pMachine) == MachineState_Running; })) << readText(m_folder / "alpha.err");
    pid_t const pidServer = serverPid();
    ASSERT_GT(pidServer, 0);
    ASSERT_EQ(0, ::kill(pidServer, SIGKILL));

    // The VM process finds its server gone, powers its machine off and says so.
    EXPECT_EQ(1, exitWithinAMinute(pidAlpha));
    EXPECT_NE(std::string::npos, readText(m_folder / "alpha.err").find("was ended from outside"))
        << readText(m_folder / "alpha.err");
    std::string const strLog = readText(m_settings.parent_path() / "Logs" / "Quil.log");
    EXPECT_NE(std::string::npos, strLog.find("Session: the API server is gone for good")) << strLog;
    EXPECT_NE(std::string::npos, strLog.find("InUninit=1")) << strLog;

    // Its session mutex is free: the next server starts the machine.
    reachNewServer(pidServer);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(MachineState_PoweredOff, stateOf(m_pMachine));
    EXPECT_EQ(SessionState_Unlocked, sessionOf(m_pMachine));
    EXPECT_GT(launchRunningMachine(m_pMachine), 0);
    powerDownShared(m_pMachine);
}

TEST_F(ServerEndTest, MachineStillHeldByAnEarlierVMProcessIsRefusedWithAText)
{
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    changeAlpha();
    // This process holds the machine's session mutex, as a VM process of an earlier server
    // still running would.
    std::unique_ptr<win::NamedMutex> pOrphan;
    ASSERT_EQ(VINF_SUCCESS, win::NamedMutex::create(m_settings.c_str(), pOrphan));
    ASSERT_EQ(VINF_SUCCESS, pOrphan->tryAcquire());
    std::string const strRefusal = "The machine 'Alpha' is still held by the VM process of an earlier session";

    ComPtr<ISession> pSession;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                     reinterpret_cast<void **>(pSession.asOutParam())));
    EXPECT_EQ(QUIL_E_INVALID_OBJECT_STATE, m_pMachine->LockMachine(pSession, LockType_Write));
    EXPECT_NE(std::string::npos, lastErrorText().find(strRefusal));
    // A launch ends with the launched process's refusal instead of waiting for ever.
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, m_pMachine->LaunchVMProcess(pSession, com::Bstr("headless").raw(), com::Bstr("").raw(),
                                                pProgress.asOutParam()));
    EXPECT_TRUE(FAILED(progressEnd(pProgress)));
    ComPtr<IQuillstoneErrorInfo> pInfo;
    com::Bstr bstrText;
    ASSERT_EQ(S_OK, pProgress->get_ErrorInfo(pInfo.asOutParam()));
    ASSERT_TRUE(pInfo);
    pInfo->get_Text(bstrText.asOutParam());
    EXPECT_NE(std::string::npos, str(bstrText).find(strRefusal)) << str(bstrText);
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    EXPECT_EQ(MachineState_PoweredOff, stateOf(m_pMachine));

    // Once it has let go, the machine starts.
    pOrphan.reset();
    pSession.setNull();
    EXPECT_GT(launchRunningMachine(m_pMachine), 0);
    powerDownShared(m_pMachine);
}

// A VM process a server launched serves that server only: one whose launching server has ended
// (it is no longer that server's child) leaves the machine alone under whatever server answers
// now, as one whose server was killed before it connected does; the same process of a
// launching server that runs (here this test, its parent) runs the machine.
TEST_F(ServerEndTest, VMProcessWhoseLaunchingServerEndedRunsNoMachineUnderTheNextServer)
{
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    changeAlpha();
    struct Case
    {
        const char *pszWhat;
        std::string strLauncher;
        bool fRuns;
    };
    for (const Case &rCase : {Case{"launched by an ended server", "1", false},
                              Case{"launched by its parent", std::to_string(::getpid()), true}})
    {
        SCOPED_TRACE(rCase.pszWhat);
        ::setenv("QUIL_LAUNCHING_SERVER_PID", rCase.strLauncher.c_str(), 1);
        pid_t const pid = startProgram("QuilHeadless", {"--startvm", "Alpha"}, m_folder / "launched");
        ::unsetenv("QUIL_LAUNCHING_SERVER_PID");
        ASSERT_GT(pid, 0);
        if (!rCase.fRuns)
        {
            EXPECT_EQ(1, exitWithinAMinute(pid));
            EXPECT_NE(std::string::npos, readText(m_folder / "launched.err").find("Creating the API client"))
                << readText(m_folder / "launched.err");
            EXPECT_EQ(MachineState_PoweredOff, stateOf(m_pMachine));
            EXPECT_EQ(SessionState_Unlocked, sessionState());
            continue;
        }
        EXPECT_TRUE(waitUntil([&] { return stateOf(m_pMachine) == MachineState_Running; }))
            << readText(m_folder / "launched.err");
        powerDownShared();
        EXPECT_EQ(0, exitWithinAMinute(pid)) << readText(m_folder / "launched.err");
    }
}

// A launch refused because an earlier VM process still holds the machine, and one retried at
// once when it let go: the retried one runs, whenever the refused process ends. The refused
// process is stopped as its refusal comes and killed at a point spread over the time a launch
// call takes, so that its end meets the next launch's start in every run's own place.
TEST_F(ServerEndTest, LaunchesRetriedAtOnceAfterRefusalsRunWhenTheRefusedProcessEnds)
{
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    changeAlpha();
    std::unique_ptr<win::NamedMutex> pOrphan;
    ASSERT_EQ(VINF_SUCCESS, win::NamedMutex::create(m_settings.c_str(), pOrphan));
    std::string const strRefusal = "The machine 'Alpha' is still held by the VM process of an earlier session";
    constexpr int kcRuns = 50;
    // Remembered over the whole run by pidfds: their ids may be another process's by the end.
    std::vector<RememberedProcess> launched;
    launched.reserve(2 * kcRuns); // the killer thread holds a reference into it
    for (int iRun = 0; iRun < kcRuns; iRun++)
    {
        SCOPED_TRACE(iRun);
        ASSERT_EQ(VINF_SUCCESS, pOrphan->tryAcquire());
        ComPtr<ISession> pRefused, pRetried;
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                         reinterpret_cast<void **>(pRefused.asOutParam())));
        auto const tsLaunch = std::chrono::steady_clock::now();
        ASSERT_EQ(S_OK, m_pMachine->LaunchVMProcess(pRefused, com::Bstr("headless").raw(), com::Bstr("").raw(),
                                                    pProgress.asOutParam()))
            << lastErrorText();
        auto const launch = std::chrono::steady_clock::now() - tsLaunch;
        // Read before the process gets as far as its lock: it still runs.
        RememberedProcess const &rRefused = launched.emplace_back(sessionProcessOf(m_pMachine));
        EXPECT_TRUE(FAILED(progressEnd(pProgress)));
        EXPECT_NE(std::string::npos, progressErrorText(pProgress).find(strRefusal)) << progressErrorText(pProgress);
        rRefused.signal(SIGSTOP);
        ASSERT_EQ(VINF_SUCCESS, pOrphan->release());

        std::thread killer([&] {
            std::this_thread::sleep_for(launch * iRun / (kcRuns - 1));
            rRefused.signal(SIGKILL);
        });
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                         reinterpret_cast<void **>(pRetried.asOutParam())));
        HRESULT const hrcRetry = m_pMachine->LaunchVMProcess(pRetried, com::Bstr("headless").raw(),
                                                             com::Bstr("").raw(), pProgress.asOutParam());
        RememberedProcess retried(sessionProcessOf(m_pMachine));
        killer.join();
        ASSERT_EQ(S_OK, hrcRetry) << lastErrorText();
        LONG const lRetry = progressEnd(pProgress);
        EXPECT_EQ(S_OK, lRetry) << progressErrorText(pProgress);
        EXPECT_EQ(MachineState_Running, stateOf(m_pMachine));
        // Whatever became of it, the retried process goes before the next run: one whose launch
        // was failed goes on starting and locks the machine as a client of its own.
        if (FAILED(lRetry) && waitUntil([&] { return sessionState() == SessionState_Locked; }, std::chrono::seconds(30)))
            retried = RememberedProcess(sessionProcessOf(m_pMachine));
        retried.signal(SIGKILL);
        launched.push_back(std::move(retried));
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        if (HasFailure())
            break;
    }
    // No process of the launches is left behind.
    for (const RememberedProcess &rProcess : launched)
        EXPECT_TRUE(waitUntil([&] { return rProcess.gone(); }, std::chrono::seconds(30))) << rProcess.pid();
}

// A launch the host has no process for (the server's process limit, reached) says what to wait
// for, and one after the limit is lifted runs. The limit does not hold for root: skipped there.
TEST_F(ServerEndTest, LaunchWithoutARoomForItsProcessSaysWhatToWaitFor)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "the process limit does not hold for root";
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    changeAlpha();
    pid_t const pidServer = serverPid();
    ASSERT_GT(pidServer, 0);
    rlimit unlimited = {};
    ASSERT_EQ(0, ::prlimit(pidServer, RLIMIT_NPROC, nullptr, &unlimited));
    rlimit limited = unlimited;
    limited.rlim_cur = 1; // the user's processes are more already
    ASSERT_EQ(0, ::prlimit(pidServer, RLIMIT_NPROC, &limited, nullptr));
    ComPtr<ISession> pSession;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                     reinterpret_cast<void **>(pSession.asOutParam())));
    ComPtr<IProgress> pProgress;
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, m_pMachine->LaunchVMProcess(pSession, com::Bstr("headless").raw(),
                                                                com::Bstr("").raw(), pProgress.asOutParam()));
    EXPECT_EQ("Could not launch a process for the machine 'Alpha': the host takes no more processes of this user "
              "for now (VERR_TRY_AGAIN); launch it again once some have ended",
              lastErrorText());
    EXPECT_EQ(SessionState_Unlocked, sessionState());
    ASSERT_EQ(0, ::prlimit(pidServer, RLIMIT_NPROC, &unlimited, nullptr));
    EXPECT_GT(launchRunningMachine(m_pMachine), 0);
    powerDownShared(m_pMachine);
}

TEST_F(ServerEndTest, ClientsRacingForTheWriteLockFindItLocked)
{
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    constexpr size_t kcClients = 10;
    for (int iRound = 0; iRound < 5; iRound++)
    {
        SCOPED_TRACE(iRound);
        std::vector<ComPtr<ISession>> sessions(kcClients);
        for (ComPtr<ISession> &rpSession : sessions)
            ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                             reinterpret_cast<void **>(rpSession.asOutParam())));
        std::vector<HRESULT> results(kcClients, E_FAIL);
        std::vector<std::string> texts(kcClients);
        std::atomic<size_t> cReady{0};
        std::vector<std::thread> clients;
        for (size_t i = 0; i < kcClients; i++)
            clients.emplace_back([&, i] {
                ++cReady;
                while (cReady.load() < kcClients)
                    std::this_thread::yield();
                results[i] = m_pMachine->LockMachine(sessions[i], LockType_Write);
                if (FAILED(results[i]))
                    texts[i] = lastErrorText();
            });
        for (std::thread &rClient : clients)
            rClient.join();
        size_t cLocked = 0;
        for (size_t i = 0; i < kcClients; i++)
            if (results[i] == S_OK)
            {
                ++cLocked;
                EXPECT_EQ(S_OK, sessions[i]->UnlockMachine());
            }
            else
            {
                EXPECT_EQ(QUIL_E_INVALID_OBJECT_STATE, results[i]) << texts[i];
                EXPECT_EQ("The machine 'Alpha' is already locked for a session (or being unlocked)", texts[i]);
            }
        EXPECT_EQ(1u, cLocked);
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    }
}

} // namespace
