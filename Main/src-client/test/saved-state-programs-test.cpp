// What becomes of a machine's saved state when a process around it ends badly, through QuilSVC
// and QuilHeadless: a client that dies while it holds the write lock of a machine at rest leaves
// the machine as it was (Saved with its file, PoweredOff); a save is reported done only once the
// settings name its whole file, and then stands whatever the VM process or a stop signal to the
// server does afterwards; a save whose settings cannot be written fails and the machine runs on;
// a VM process killed before its restore is over, or a launch cancelled before its power-up,
// leaves the machine Saved with its file, and so does a start from the saved state whose
// settings cannot be written (it fails with the reason).
#include "programs-fixture.h"

#include <glue/bstr.h>
#include <glue/result-codes.h>

#include <algorithm>
#include <future>

#include <signal.h>
#include <sys/resource.h>

namespace {

class SavedStateTest : public ProgramsTest
{
protected:
    static std::string stateFileOf(IMachine *pMachine)
    {
        com::Bstr bstrFile;
        pMachine->get_StateFilePath(bstrFile.asOutParam());
        return str(bstrFile);
    }
    /** Creates and registers a machine of the given name beside Alpha, powered off. */
    ComPtr<IMachine> createBeside(const char *pszName)
    {
        ComPtr<IMachine> pMachine;
        fs::path const settings = m_folder / "vms" / pszName / (std::string(pszName) + ".quil");
        EXPECT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr(settings.c_str()).raw(), com::Bstr(pszName).raw(), nullptr,
                                               nullptr, FALSE, pMachine.asOutParam()));
        EXPECT_EQ(S_OK, pMachine->SaveSettings());
        EXPECT_EQ(S_OK, m_pRoot->RegisterMachine(pMachine));
        return pMachine;
    }
    /** The state files in Alpha's snapshot folder. */
    std::vector<fs::path> stateFilesOfAlpha()
    {
        std::vector<fs::path> files;
        std::error_code ec;
        for (auto const &entry : fs::directory_iterator(m_settings.parent_path() / "Snapshots", ec))
            if (entry.path().extension() == ".sav")
                files.push_back(entry.path());
        return files;
    }
    /**
     * What a save's end left: Saved with the one file its settings name where the saver was told
     * it succeeded, else anything but Saved with no state file left over.
     */
    void expectTheTruth(bool fSaved, const std::string &strText)
    {
        std::vector<fs::path> const files = stateFilesOfAlpha();
        if (fSaved)
        {
            EXPECT_EQ(MachineState_Saved, stateOf(m_pMachine));
            ASSERT_EQ(1u, files.size());
            EXPECT_EQ(files.front().string(), stateFileOf(m_pMachine));
            std::string const strNamed = "stateFile=\"Snapshots/" + files.front().filename().string() + "\"";
            EXPECT_NE(std::string::npos, settingsText().find(strNamed)) << settingsText();
        }
        else
        {
            EXPECT_NE(MachineState_Saved, stateOf(m_pMachine)) << strText;
            EXPECT_EQ(0u, files.size()) << files.front();
            EXPECT_EQ(std::string::npos, settingsText().find("stateFile=")) << settingsText();
        }
    }
    /**
     * Starts QuilHeadless for Alpha and waits until it runs: restored from its saved state where
     * fSaved, else started afresh. Its pid.
     */
    pid_t startAlpha(bool fSaved, const std::string &strRun)
    {
        StateLog machineStates;
        ComPtr<IEventSource> pSource;
        EXPECT_EQ(S_OK, m_pRoot->get_EventSource(pSource.asOutParam()));
        machineStates.attach(pSource, QuilEventType_OnMachineStateChanged);
        pid_t const pid = startProgram("QuilHeadless", {"--startvm", "Alpha"}, m_folder / strRun);
        EXPECT_TRUE(machineStates.waitFor(MachineState_Running)) << readText(m_folder / (strRun + ".err"));
        // The events of the run before may still come first: this start's is the last of the two.
        std::vector<MachineState> const states = machineStates.states();
        auto const itStart = std::find_if(states.rbegin(), states.rend(), [](MachineState enmState) {
            return enmState == MachineState_Restoring || enmState == MachineState_Starting;
        });
        EXPECT_EQ(fSaved ? MachineState_Restoring : MachineState_Starting,
                  itStart == states.rend() ? MachineState_Null : *itStart);
        machineStates.detach();
        return pid;
    }
    /**
     * Saves the running Alpha through a shared session of this process and waits until it is
     * unlocked; rSave gets the time from SaveState's return to the end of its progress.
     */
    void saveRunning(std::chrono::steady_clock::duration &rSave)
    {
        ComPtr<ISession> pShared;
        ComPtr<IConsole> pConsole;
        lockShared(pShared, pConsole);
        ASSERT_FALSE(HasFatalFailure());
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, pConsole->SaveState(pProgress.asOutParam())) << lastErrorText();
        auto const tsStart = std::chrono::steady_clock::now();
        EXPECT_EQ(S_OK, progressEnd(pProgress)) << progressErrorText(pProgress);
        rSave = std::chrono::steady_clock::now() - tsStart;
        pConsole.setNull();
        SessionState enmShared = SessionState_Null;
        if (SUCCEEDED(pShared->get_State(&enmShared)) && enmShared == SessionState_Locked)
            pShared->UnlockMachine(); // the VM process's end may have ended it already
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        EXPECT_EQ(MachineState_Saved, stateOf(m_pMachine));
    }
    /**
     * Creates Alpha and times a save of it left alone, from SaveState's return to its progress's
     * end; Alpha is then Saved.
     */
    void timeASave(std::chrono::steady_clock::duration &rSave)
    {
        createAlpha();
        ASSERT_FALSE(HasFatalFailure());
        changeAlpha();
        ASSERT_FALSE(HasFatalFailure());
        pid_t const pidTimed = startAlpha(false, "timed");
        ASSERT_FALSE(HasFatalFailure());
        saveRunning(rSave);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(0, waitExit(pidTimed));
    }
    /** The iRun-th of 20 points spread over half as long again as the timed save took. */
    static std::chrono::microseconds killPoint(std::chrono::steady_clock::duration save, int iRun)
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(save * 3 / 2 * iRun / 19);
    }
    /** Runs Alpha in a launched QuilHeadless and saves it through a shared session. */
    void runAndSave()
    {
        StateLog machineStates;
        ComPtr<ISession> pLaunch;
        launchRunning(machineStates, pLaunch);
        ASSERT_FALSE(HasFatalFailure());
        std::chrono::steady_clock::duration save{};
        saveRunning(save);
    }
    /**
     * A client process that write-locks the machine (and with fChange changes a setting without
     * saving it) and is ended by the signal; returns once the server has seen its end.
     */
    void holdAndEnd(const char *pszMachine, IMachine *pMachine, bool fChange, int iSignal, const std::string &strRun)
    {
        std::vector<std::string> args = {pszMachine};
        if (fChange)
            args.emplace_back("change");
        pid_t const pid = startProgram(QUIL_LOCK_HOLDER_PROGRAM, args, m_folder / strRun);
        ASSERT_GT(pid, 0);
        bool const fLocked = waitUntil([&] { return readText(m_folder / (strRun + ".out")) == "locked\n"; });
        ::kill(pid, fLocked ? iSignal : SIGKILL);
        EXPECT_EQ(128 + (fLocked ? iSignal : SIGKILL), waitExit(pid));
        ASSERT_TRUE(fLocked) << readText(m_folder / (strRun + ".err"));
        EXPECT_TRUE(waitUntil([&] { return sessionOf(pMachine) == SessionState_Unlocked; }));
    }
};

TEST_F(SavedStateTest, ClientThatDiesHoldingTheWriteLockLeavesAMachineAtRestAsItWas)
{
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    changeAlpha();
    ASSERT_FALSE(HasFatalFailure());
    runAndSave();
    ASSERT_FALSE(HasFatalFailure());
    std::string const strStateFile = stateFileOf(m_pMachine);
    ASSERT_TRUE(fs::is_regular_file(strStateFile)) << strStateFile;
    ComPtr<IMachine> pBeta = createBeside("Beta");
    ASSERT_FALSE(HasFatalFailure());
    fs::path const betaSettings = m_folder / "vms" / "Beta" / "Beta.quil";

    for (int iSignal : {SIGKILL, SIGTERM})
        for (int iRun = 0; iRun < 5; iRun++)
        {
            // Every other holder also has a settings change under way, as a settings dialog would.
            bool const fChange = iRun % 2 == 1;
            std::string const strRun = "holder" + std::to_string(iSignal) + "-" + std::to_string(iRun);
            SCOPED_TRACE(testing::Message() << "signal " << iSignal << ", run " << iRun << (fChange ? ", changing" : ""));
            holdAndEnd("Alpha", m_pMachine, fChange, iSignal, strRun + "-alpha");
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(MachineState_Saved, stateOf(m_pMachine));
            EXPECT_EQ(strStateFile, stateFileOf(m_pMachine));
            EXPECT_TRUE(fs::is_regular_file(strStateFile)) << strStateFile;
            EXPECT_NE(std::string::npos, settingsText().find("stateFile=")) << settingsText();

            holdAndEnd("Beta", pBeta, fChange, iSignal, strRun + "-beta");
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(MachineState_PoweredOff, stateOf(pBeta));
            EXPECT_EQ(std::string::npos, readText(betaSettings).find("aborted=")) << readText(betaSettings);
            for (IMachine *pMachine : {static_cast<IMachine *>(m_pMachine), static_cast<IMachine *>(pBeta)})
            {
                ComPtr<IQRDEServer> pDisplay;
                BOOL fEnabled = TRUE;
                ASSERT_EQ(S_OK, pMachine->get_QRDEServer(pDisplay.asOutParam()));
                EXPECT_EQ(S_OK, pDisplay->get_Enabled(&fEnabled));
                EXPECT_FALSE(fEnabled); // the change that was under way is gone
            }
            if (HasFailure())
                return;
        }

    // The saved state is the one the next start restores.
    StateLog machineStates;
    ComPtr<ISession> pLaunch;
    launchRunning(machineStates, pLaunch);
    EXPECT_EQ((std::vector<MachineState>{MachineState_Restoring, MachineState_Running}), machineStates.states());
    powerDownShared();
    machineStates.detach();
}

TEST_F(SavedStateTest, VMProcessKilledDuringASaveLeavesWhatItsSaverWasTold)
{
    // Each run after a save that succeeded restores it.
    std::chrono::steady_clock::duration save{};
    timeASave(save);
    ASSERT_FALSE(HasFatalFailure());
    bool fSaved = true;
    for (int iRun = 0; iRun < 20; iRun++)
    {
        auto const delay = killPoint(save, iRun);
        std::string const strRun = "kill" + std::to_string(iRun);
        SCOPED_TRACE(testing::Message() << "killed " << delay.count() << " us after SaveState");
        pid_t const pid = startAlpha(fSaved, strRun);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_GT(pid, 0); // a signal to -1 would reach every process of the user
        ComPtr<ISession> pShared;
        ComPtr<IConsole> pConsole;
        lockShared(pShared, pConsole);
        ASSERT_FALSE(HasFatalFailure());
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, pConsole->SaveState(pProgress.asOutParam())) << lastErrorText();
        auto outcome = progressOutcomeOf(pProgress);
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        waitExit(pid);
        // The saver's progress is the server's: the session's end completes it at the latest.
        auto const [lResult, strText] = outcome.get();
        pConsole.setNull();
        pShared.setNull();
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        fSaved = lResult == S_OK;
        if (!fSaved)
            EXPECT_EQ("Machine terminated with pending save state!", strText) << std::hex << lResult;
        expectTheTruth(fSaved, strText);
        if (HasFailure())
            return;
    }
    // The last one restores too.
    startAlpha(fSaved, "last");
    ASSERT_FALSE(HasFatalFailure());
    powerDownShared();
}

TEST_F(SavedStateTest, VMProcessKilledDuringARestoreLeavesTheMachineSavedWithItsFile)
{
    std::chrono::steady_clock::duration save{};
    timeASave(save);
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(S_OK, m_pRoot->get_EventSource(pSource.asOutParam()));
    // A restore timed, from the server's Restoring to its Running, the shortest of three (a busy
    // host makes one restore take several times another); the machine is saved again each time.
    std::chrono::steady_clock::duration restore = std::chrono::steady_clock::duration::max();
    for (int iTimed = 0; iTimed < 3; iTimed++)
    {
        StateLog machineStates;
        machineStates.attach(pSource, QuilEventType_OnMachineStateChanged);
        pid_t const pid = startProgram("QuilHeadless", {"--startvm", "Alpha"}, m_folder / "timed-restore");
        ASSERT_TRUE(machineStates.waitFor(MachineState_Restoring)) << readText(m_folder / "timed-restore.err");
        auto const tsRestoring = std::chrono::steady_clock::now();
        ASSERT_TRUE(machineStates.waitFor(MachineState_Running)) << readText(m_folder / "timed-restore.err");
        restore = std::min(restore, std::chrono::steady_clock::now() - tsRestoring);
        machineStates.detach();
        saveRunning(save);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(0, waitExit(pid));
    }
    int cDuring = 0;
    int iRun = 0;
    auto const fnKillAt = [&](std::chrono::microseconds delay) {
        std::string const strRun = "restore" + std::to_string(iRun++);
        SCOPED_TRACE(testing::Message() << "killed " << delay.count() << " us after Restoring");
        StateLog machineStates;
        machineStates.attach(pSource, QuilEventType_OnMachineStateChanged);
        pid_t const pid = startProgram("QuilHeadless", {"--startvm", "Alpha"}, m_folder / strRun);
        ASSERT_GT(pid, 0); // a signal to -1 would reach every process of the user
        bool const fRestoring = machineStates.waitFor(MachineState_Restoring);
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        EXPECT_EQ(128 + SIGKILL, waitExit(pid));
        ASSERT_TRUE(fRestoring) << readText(m_folder / (strRun + ".err"));
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        // The events come on their own way: every state up to the one the machine ended in.
        EXPECT_TRUE(machineStates.waitFor(stateOf(m_pMachine)));
        std::vector<MachineState> const states = machineStates.states();
        machineStates.detach();
        if (std::find(states.begin(), states.end(), MachineState_Running) == states.end())
        {
            // Killed before it ran from its state: that state is still the machine's.
            ++cDuring;
            expectTheTruth(true, strRun);
        }
        else
        {
            // It ran: its state was used up, and the machine is saved again for the next run.
            EXPECT_EQ(MachineState_Aborted, stateOf(m_pMachine));
            expectTheTruth(false, strRun);
            pid_t const pidAgain = startAlpha(false, strRun + "-again");
            ASSERT_FALSE(HasFatalFailure());
            saveRunning(save);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(0, waitExit(pidAgain));
        }
    };
    for (int i = 0; i < 20 && !HasFailure(); i++)
        fnKillAt(std::chrono::duration_cast<std::chrono::microseconds>(restore * i / 19));
    // On a busy host the kill may come well after its point (the sleep and the signal wait for a
    // processor): more points in the restore's first half until ten fell into it.
    for (int i = 0; i < 20 && cDuring < 10 && !HasFailure(); i++)
        fnKillAt(std::chrono::duration_cast<std::chrono::microseconds>(restore * (i % 10) / 19));
    if (HasFailure())
        return;
    // Most points fall into the restore (the last ones may come after it); then it restores.
    EXPECT_LE(10, cDuring) << "the timed restore took "
                           << std::chrono::duration_cast<std::chrono::microseconds>(restore).count() << " us";
    startAlpha(true, "last");
    ASSERT_FALSE(HasFatalFailure());
    powerDownShared();
}

TEST_F(SavedStateTest, APowerDownAsTheMachineComesToRunFromItsSavedStateEndsItsVMProcess)
{
    // The machine is Running once the server took its state, a moment before its VM resumes;
    // the VM process holds the resume here for half a second, and the power-down comes in it.
    std::chrono::steady_clock::duration save{};
    timeASave(save);
    ASSERT_FALSE(HasFatalFailure());
    struct HeldResume
    {
        HeldResume() { ::setenv("QUIL_TEST_RESUME_AFTER_RESTORE_MS", "500", 1); }
        ~HeldResume() { ::unsetenv("QUIL_TEST_RESUME_AFTER_RESTORE_MS"); }
    } held;
    pid_t const pid = startAlpha(true, "held-resume");
    ASSERT_FALSE(HasFatalFailure());
    powerDownShared();
    // Before, the power-up's own teardown met the power-down's and waited for ever: the VM
    // process, which still holds the machine, goes with the failed test.
    if (sessionState() != SessionState_Unlocked)
    {
        ::kill(pid, SIGKILL);
        waitExit(pid);
        FAIL() << "the VM process still holds the machine after its power-down";
    }
    EXPECT_EQ(MachineState_PoweredOff, stateOf(m_pMachine));
    EXPECT_EQ(0, waitExit(pid)) << readText(m_folder / "held-resume.err");
    expectTheTruth(false, "powered down");
}

TEST_F(SavedStateTest, ACancelledStartFromTheSavedStateLeavesTheMachineSavedWithItsFile)
{
    std::chrono::steady_clock::duration save{};
    timeASave(save);
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(S_OK, m_pRoot->get_EventSource(pSource.asOutParam()));
    // A launch from the saved state timed, from its call to its progress's end, the shortest of
    // three (a busy host makes one launch take several times another); the machine is saved
    // again each time.
    std::chrono::steady_clock::duration launch = std::chrono::steady_clock::duration::max();
    for (int iTimed = 0; iTimed < 3; iTimed++)
    {
        ComPtr<ISession> pLaunch;
        auto const tsLaunch = std::chrono::steady_clock::now();
        launchHeadless(pLaunch);
        ASSERT_FALSE(HasFatalFailure());
        launch = std::min(launch, std::chrono::steady_clock::now() - tsLaunch);
        saveRunning(save);
        ASSERT_FALSE(HasFatalFailure());
    }
    // The launch's progress cancelled at 20 points over it: a cancel that was reported leaves
    // the machine Saved with its file and its VM process ended; one that came too late (the
    // launch done) leaves it running from its state, saved again for the next run.
    int cCancelled = 0;
    auto const fnCancelAt = [&](std::chrono::microseconds delay) {
        SCOPED_TRACE(testing::Message() << "cancelled " << delay.count() << " us after the launch");
        StateLog machineStates;
        machineStates.attach(pSource, QuilEventType_OnMachineStateChanged);
        ComPtr<ISession> pLaunch;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                         reinterpret_cast<void **>(pLaunch.asOutParam())));
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, m_pMachine->LaunchVMProcess(pLaunch, com::Bstr("headless").raw(), com::Bstr("").raw(),
                                                    pProgress.asOutParam()));
        std::this_thread::sleep_for(delay);
        pProgress->Cancel(); // refused once the launch can no longer be taken back
        LONG const lResult = progressEnd(pProgress);
        BOOL fCanceled = FALSE;
        pProgress->get_Canceled(&fCanceled);
        std::string const strText = progressErrorText(pProgress);
        if (lResult == S_OK && !fCanceled)
        {
            EXPECT_TRUE(machineStates.waitFor(MachineState_Running));
            saveRunning(save);
            ASSERT_FALSE(HasFatalFailure());
        }
        else
        {
            ++cCancelled;
            EXPECT_NE(S_OK, lResult) << "a cancelled launch reported success";
            EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; })) << strText;
            std::vector<MachineState> const states = machineStates.states();
            EXPECT_EQ(states.end(), std::find(states.begin(), states.end(), MachineState_Running)) << strText;
            expectTheTruth(true, strText);
        }
        machineStates.detach();
        pLaunch.setNull();
    };
    for (int iRun = 0; iRun < 20 && !HasFailure(); iRun++)
        fnCancelAt(std::chrono::duration_cast<std::chrono::microseconds>(launch * iRun / 19));
    // A cancel is taken until the VM process begins the power-up, a part of the launch that a
    // slow build (the sanitized one on two processors) makes small: more points at its start
    // until five were taken.
    for (int iMore = 0; iMore < 15 && cCancelled < 5 && !HasFailure(); iMore++)
        fnCancelAt(std::chrono::duration_cast<std::chrono::microseconds>(launch * iMore / 19 / 8));
    if (HasFailure())
        return;
    EXPECT_LE(5, cCancelled) << "the timed launch took "
                             << std::chrono::duration_cast<std::chrono::microseconds>(launch).count() << " us";
    startAlpha(true, "last");
    ASSERT_FALSE(HasFatalFailure());
    powerDownShared();
}

TEST_F(SavedStateTest, UnderAFileSizeLimitBelowTheVideoMemoryTheVMProcessEndsByNoSignalAndTheStateStays)
{
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    changeAlpha();
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(S_OK, m_pRoot->get_EventSource(pSource.asOutParam()));
    // A PoweredOff machine, then a Saved one, started by QuilHeadless under a limit of 4 KiB, far
    // below the 8 MiB of video memory its power-up makes: each starts (a Saved one from its
    // state) or ends with 1 and the write that failed, the machine as it was; none ends by a
    // signal.
    for (bool fSaved : {false, true})
    {
        std::string const strRun = fSaved ? "limited-saved" : "limited-off";
        SCOPED_TRACE(strRun);
        if (fSaved)
        {
            runAndSave();
            ASSERT_FALSE(HasFatalFailure());
        }
        StateLog machineStates;
        machineStates.attach(pSource, QuilEventType_OnMachineStateChanged);
        pid_t const pid = startProgram("/bin/sh", {"-c", "ulimit -f 4 && exec \"$0\" \"$@\"",
                                                   (g_programs / "QuilHeadless").string(), "--startvm", "Alpha"},
                                       m_folder / strRun);
        ASSERT_GT(pid, 0);
        int iStatus = 0;
        bool fEnded = false;
        ASSERT_TRUE(waitUntil([&] {
            fEnded = ::waitpid(pid, &iStatus, WNOHANG) == pid;
            return fEnded || stateOf(m_pMachine) == MachineState_Running;
        }));
        std::string const strErr = readText(m_folder / (strRun + ".err"));
        if (fEnded)
        {
            ASSERT_TRUE(WIFEXITED(iStatus)) << "signal " << WTERMSIG(iStatus) << ": " << strErr;
            EXPECT_EQ(1, WEXITSTATUS(iStatus)) << strErr;
            EXPECT_NE(std::string::npos, strErr.find("VERR_FILE_TOO_BIG")) << strErr;
            EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
            expectTheTruth(fSaved, strErr);
            EXPECT_EQ(fSaved ? MachineState_Saved : MachineState_PoweredOff, stateOf(m_pMachine));
            continue;
        }
        std::vector<MachineState> const states = machineStates.states();
        EXPECT_NE(states.end(), std::find(states.begin(), states.end(),
                                          fSaved ? MachineState_Restoring : MachineState_Starting));
        powerDownShared();
        EXPECT_EQ(0, waitExit(pid)) << readText(m_folder / (strRun + ".err"));
        EXPECT_EQ(MachineState_PoweredOff, stateOf(m_pMachine));
        machineStates.detach();
        if (HasFailure())
            return;
    }
}

TEST_F(SavedStateTest, StopSignalToTheServerDuringASaveLosesNoStateAndTellsTheSaverTheTruth)
{
    std::chrono::steady_clock::duration save{};
    timeASave(save);
    ASSERT_FALSE(HasFatalFailure());
    bool fSaved = true;
    for (int iSignal : {SIGINT, SIGHUP})
        for (int iRun = 0; iRun < 20; iRun++)
        {
            auto const delay = killPoint(save, iRun);
            std::string const strRun = "stop" + std::to_string(iSignal) + "-" + std::to_string(iRun);
            SCOPED_TRACE(testing::Message() << "signal " << iSignal << " " << delay.count() << " us after SaveState");
            pid_t const pidHeadless = startAlpha(fSaved, strRun);
            ASSERT_FALSE(HasFatalFailure());
            ComPtr<ISession> pShared;
            ComPtr<IConsole> pConsole;
            lockShared(pShared, pConsole);
            ASSERT_FALSE(HasFatalFailure());
            ComPtr<IProgress> pProgress;
            ASSERT_EQ(S_OK, pConsole->SaveState(pProgress.asOutParam())) << lastErrorText();
            auto outcome = progressOutcomeOf(pProgress);
            pid_t const pidServer = serverPid();
            ASSERT_GT(pidServer, 0);
            std::this_thread::sleep_for(delay);
            ASSERT_EQ(0, ::kill(pidServer, iSignal));
            // The save ends before the server does, and its saver hears how.
            auto const [lResult, strText] = outcome.get();
            EXPECT_FALSE(isTransportFailure(lResult)) << std::hex << lResult;
            EXPECT_EQ(0, waitExit(pidHeadless)) << readText(m_folder / (strRun + ".err"));
            pConsole.setNull();
            pShared.setNull();
            reachNextServer(pidServer);
            ASSERT_FALSE(HasFatalFailure());
            fSaved = lResult == S_OK;
            expectTheTruth(fSaved, strText);
            if (HasFailure())
                return;
        }
    startAlpha(fSaved, "last");
    ASSERT_FALSE(HasFatalFailure());
    powerDownShared();
}

TEST_F(SavedStateTest, SettingsThatCannotBeWrittenAtTheSavesEndFailTheSaveAndTheMachineRunsOn)
{
    // The idle ends below come a second after the last client (for the servers this test starts).
    struct QuietServers
    {
        QuietServers() { ::setenv("QUIL_TEST_SVC_QUIET_MS", "1000", 1); }
        ~QuietServers() { ::unsetenv("QUIL_TEST_SVC_QUIET_MS"); }
    } const quiet;
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    changeAlpha();
    ASSERT_FALSE(HasFatalFailure());
    pid_t const pidHeadless = startAlpha(false, "limited");
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<ISession> pShared;
    ComPtr<IConsole> pConsole;
    lockShared(pShared, pConsole);
    ASSERT_FALSE(HasFatalFailure());

    // From now on the server's writes end at 1 KiB, as on a full disk: the state file (the VM
    // process's) is written, the settings file that would name it is not.
    pid_t const pidServer = serverPid();
    ASSERT_GT(pidServer, 0);
    rlimit limit = {};
    ASSERT_EQ(0, ::prlimit(pidServer, RLIMIT_FSIZE, nullptr, &limit));
    limit.rlim_cur = 1024;
    ASSERT_EQ(0, ::prlimit(pidServer, RLIMIT_FSIZE, &limit, nullptr));
    std::string const strSettingsBefore = settingsText();
    ASSERT_LT(1024u, strSettingsBefore.size());

    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pConsole->SaveState(pProgress.asOutParam())) << lastErrorText();
    EXPECT_EQ(QUIL_E_FILE_ERROR, progressEnd(pProgress));
    std::string const strText = progressErrorText(pProgress);
    std::string const strExpected = "The state of the machine 'Alpha' could not be saved: its settings file '"
                                  + m_settings.string() + "' could not be written (VERR_FILE_TOO_BIG)";
    EXPECT_NE(std::string::npos, strText.find(strExpected)) << strText;
    // Running again, on the server and in the console, with no state file anywhere.
    EXPECT_TRUE(waitUntil([&] { return stateOf(m_pMachine) == MachineState_Running; }))
        << stateOf(m_pMachine);
    MachineState enmConsoleState = MachineState_Null;
    EXPECT_TRUE(waitUntil([&] {
        return SUCCEEDED(pConsole->get_State(&enmConsoleState)) && enmConsoleState == MachineState_Running;
    })) << enmConsoleState;
    EXPECT_EQ("", stateFileOf(m_pMachine));
    expectTheTruth(false, strText);
    EXPECT_EQ(strSettingsBefore, settingsText());

    // Powered off and let go, the server ends by itself with its writes still failing; the next
    // one finds the machine powered off, as its user was told, and no state file to forget.
    ASSERT_EQ(S_OK, pConsole->PowerDown(pProgress.asOutParam())) << lastErrorText();
    progressEnd(pProgress);
    pConsole.setNull();
    pShared->UnlockMachine();
    pShared.setNull();
    EXPECT_EQ(0, waitExit(pidHeadless)) << readText(m_folder / "limited.err");
    reachNextServer(pidServer);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(MachineState_PoweredOff, stateOf(m_pMachine));
    expectTheTruth(false, "after the idle end");

    // Without the limit the same save succeeds, and the server after the next idle end restores it.
    pid_t const pidSecond = startAlpha(false, "unlimited");
    ASSERT_FALSE(HasFatalFailure());
    lockShared(pShared, pConsole);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(S_OK, pConsole->SaveState(pProgress.asOutParam())) << lastErrorText();
    EXPECT_EQ(S_OK, progressEnd(pProgress)) << progressErrorText(pProgress);
    pConsole.setNull();
    pShared->UnlockMachine();
    pShared.setNull();
    EXPECT_EQ(0, waitExit(pidSecond)) << readText(m_folder / "unlimited.err");
    pid_t const pidServerSecond = serverPid();
    reachNextServer(pidServerSecond);
    ASSERT_FALSE(HasFatalFailure());
    expectTheTruth(true, "after the second idle end");
    startAlpha(true, "restored");
    ASSERT_FALSE(HasFatalFailure());
    powerDownShared();
}

TEST_F(SavedStateTest, AStartFromTheSavedStateWhoseSettingsCannotBeWrittenFailsAndTheStateStays)
{
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    changeAlpha();
    ASSERT_FALSE(HasFatalFailure());
    runAndSave();
    ASSERT_FALSE(HasFatalFailure());

    // The server's writes end at 1 KiB, as on a full disk: the settings that would say the
    // machine runs without its saved state cannot be written. The start fails with the reason
    // before the VM runs, and the machine stays Saved with its file.
    pid_t const pidServer = serverPid();
    ASSERT_GT(pidServer, 0);
    rlimit limit = {};
    ASSERT_EQ(0, ::prlimit(pidServer, RLIMIT_FSIZE, nullptr, &limit));
    rlimit const unlimited = limit;
    limit.rlim_cur = 1024;
    ASSERT_EQ(0, ::prlimit(pidServer, RLIMIT_FSIZE, &limit, nullptr));
    std::string const strSettingsBefore = settingsText();
    ASSERT_LT(1024u, strSettingsBefore.size());
    StateLog machineStates;
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(S_OK, m_pRoot->get_EventSource(pSource.asOutParam()));
    machineStates.attach(pSource, QuilEventType_OnMachineStateChanged);
    pid_t const pid = startProgram("QuilHeadless", {"--startvm", "Alpha"}, m_folder / "limited");
    ASSERT_GT(pid, 0);
    int iStatus = 0;
    bool fEnded = false;
    ASSERT_TRUE(waitUntil([&] {
        fEnded = ::waitpid(pid, &iStatus, WNOHANG) == pid;
        return fEnded || stateOf(m_pMachine) == MachineState_Running;
    }));
    std::string const strErr = readText(m_folder / "limited.err");
    if (!fEnded)
    {
        ADD_FAILURE() << "the machine runs though its settings file cannot say so; the state files left: "
                      << stateFilesOfAlpha().size() << ", the settings file:\n" << settingsText();
        powerDownShared();
        waitExit(pid);
        return;
    }
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 1) << std::hex << iStatus << ": " << strErr;
    std::string const strExpected = "The machine 'Alpha' cannot run from its saved state: its settings file '"
                                  + m_settings.string() + "' could not be written (VERR_FILE_TOO_BIG)";
    EXPECT_NE(std::string::npos, strErr.find(strExpected)) << strErr;
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    EXPECT_TRUE(machineStates.waitFor(MachineState_Saved));
    std::vector<MachineState> const states = machineStates.states();
    machineStates.detach();
    EXPECT_EQ((std::vector<MachineState>{MachineState_Restoring, MachineState_Saved}), states);
    EXPECT_EQ(MachineState_Saved, stateOf(m_pMachine));
    expectTheTruth(true, strErr);
    EXPECT_EQ(strSettingsBefore, settingsText());

    // Once the settings can be written it restores from that state.
    ASSERT_EQ(0, ::prlimit(pidServer, RLIMIT_FSIZE, &unlimited, nullptr));
    pid_t const pidUnlimited = startAlpha(true, "unlimited");
    ASSERT_FALSE(HasFatalFailure());
    expectTheTruth(false, "restored");
    powerDownShared();
    EXPECT_EQ(0, waitExit(pidUnlimited)) << readText(m_folder / "unlimited.err");
}

// A launch at once after the end of a save's progress (one client: the save's session is the
// launch's) starts the machine from its saved state: the session the VM process is closing as it
// ends does not refuse it.
TEST_F(SavedStateTest, ALaunchAtOnceAfterASavesProgressEndedStartsTheMachine)
{
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    changeAlpha();
    ASSERT_FALSE(HasFatalFailure());
    StateLog machineStates;
    ComPtr<ISession> pSession;
    launchRunning(machineStates, pSession);
    ASSERT_FALSE(HasFatalFailure());
    for (int iRun = 0; iRun < 20; iRun++)
    {
        SCOPED_TRACE(iRun);
        ComPtr<IConsole> pConsole;
        ASSERT_EQ(S_OK, pSession->get_Console(pConsole.asOutParam()));
        ComPtr<IProgress> pSave;
        ASSERT_EQ(S_OK, pConsole->SaveState(pSave.asOutParam())) << lastErrorText();
        ASSERT_EQ(S_OK, progressEnd(pSave)) << progressErrorText(pSave);
        pConsole.setNull();
        ComPtr<ISession> pNext;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                         reinterpret_cast<void **>(pNext.asOutParam())));
        ComPtr<IProgress> pLaunch;
        ASSERT_EQ(S_OK, m_pMachine->LaunchVMProcess(pNext, com::Bstr("headless").raw(), com::Bstr("").raw(),
                                                    pLaunch.asOutParam()))
            << lastErrorText() << " (the session " << sessionState() << ", the machine " << stateOf(m_pMachine) << ")";
        ASSERT_EQ(S_OK, progressEnd(pLaunch)) << progressErrorText(pLaunch);
        EXPECT_TRUE(machineStates.waitFor(MachineState_Running));
        pSession = pNext;
    }
    powerDownShared();
}

} // namespace
