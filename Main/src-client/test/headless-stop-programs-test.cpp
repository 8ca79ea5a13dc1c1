// A stop signal to QuilHeadless that meets a save, an online snapshot or the power-up, through
// QuilSVC, a client and QuilHeadless: the operation ends first, a machine that ended saved stays
// saved, one that runs again is powered down, and the process ends with exit status 0 and the
// machine's resting state as its last line. Each table sends SIGINT, SIGTERM and SIGHUP at delays
// spread over the operation; a stop held between its look at the state and its power-down while a
// snapshot is granted lets the snapshot end.
#include "programs-fixture.h"

#include <glue/bstr.h>

#include <future>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

namespace {

constexpr int s_aiStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

/** A child's exit status, or -1 (the child killed) when it did not end within the wait. */
int exitWithin(pid_t pid, std::chrono::seconds wait)
{
    int iStatus = 0;
    if (!waitUntil([&] { return ::waitpid(pid, &iStatus, WNOHANG) == pid; }, wait))
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &iStatus, 0);
        return -1;
    }
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
}

/** The last line of a text that ends with a line feed. */
std::string lastLine(const std::string &strText)
{
    if (strText.empty())
        return strText;
    size_t const off = strText.rfind('\n', strText.size() - 2);
    return strText.substr(off == std::string::npos ? 0 : off + 1);
}

class HeadlessStopTest : public ProgramsTest
{
protected:
    MachineState machineState()
    {
        MachineState enmState = MachineState_Null;
        m_pMachine->get_State(&enmState);
        return enmState;
    }
    /** QuilHeadless for Alpha, its output under the run's name; waits until the machine runs. */
    pid_t startRunning(const std::string &strRun)
    {
        pid_t const pid = startProgram("QuilHeadless", {"--startvm", "Alpha"}, m_folder / strRun);
        EXPECT_TRUE(waitUntil([&] { return machineState() == MachineState_Running; }))
            << machineState() << readText(m_folder / (strRun + ".err"));
        return pid;
    }
    /** Sends the signal after the delay, waits for the process: its exit status and last line. */
    std::pair<int, std::string> stop(pid_t pid, int iSignal, std::chrono::milliseconds delay, const std::string &strRun)
    {
        std::this_thread::sleep_for(delay);
        EXPECT_EQ(0, ::kill(pid, iSignal));
        int const rcExit = exitWithin(pid, std::chrono::seconds(120));
        return {rcExit, lastLine(readText(m_folder / (strRun + ".out")))};
    }
    /** The run's end as the server has it: unlocked, resting. */
    void expectRestingAndUnlocked(MachineState enmExpected, const std::string &strRun)
    {
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }))
            << sessionState() << readText(m_folder / (strRun + ".err"));
        EXPECT_EQ(enmExpected, machineState());
    }
    /** Lets the shared session go (the VM process's end may have ended it already). */
    static void letGo(ComPtr<ISession> &rpShared, ComPtr<IConsole> &rpConsole)
    {
        rpConsole.setNull();
        SessionState enmState = SessionState_Null;
        if (SUCCEEDED(rpShared->get_State(&enmState)) && enmState == SessionState_Locked)
            rpShared->UnlockMachine();
        rpShared.setNull();
    }
};

TEST_F(HeadlessStopTest, SignalDuringASaveWaitsForItAndTheMachineStaysSaved)
{
    createAlpha();
    changeAlpha();
    ASSERT_FALSE(HasFatalFailure());
    // The save takes some 30 ms once SaveState returned; the delays reach beyond its end. Each
    // run after the first restores the state the run before saved.
    for (int iRun = 0; iRun < 21; iRun++)
    {
        int const iSignal = s_aiStopSignals[iRun % 3];
        std::chrono::milliseconds const delay(iRun * 6);
        std::string const strRun = "save" + std::to_string(iRun);
        SCOPED_TRACE(testing::Message() << "signal " << iSignal << " " << delay.count() << " ms after SaveState");
        pid_t const pid = startRunning(strRun);
        ComPtr<ISession> pShared;
        ComPtr<IConsole> pConsole;
        lockShared(pShared, pConsole);
        ASSERT_FALSE(HasFatalFailure());
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, pConsole->SaveState(pProgress.asOutParam())) << lastErrorText();
        auto const [rcExit, strLast] = stop(pid, iSignal, delay, strRun);
        EXPECT_EQ(S_OK, progressEnd(pProgress));
        letGo(pShared, pConsole);
        EXPECT_EQ(0, rcExit) << readText(m_folder / (strRun + ".err"));
        EXPECT_EQ("QuilHeadless: state Saved\n", strLast);
        expectRestingAndUnlocked(MachineState_Saved, strRun);
        com::Bstr bstrStateFile;
        EXPECT_EQ(S_OK, m_pMachine->get_StateFilePath(bstrStateFile.asOutParam()));
        EXPECT_TRUE(fs::is_regular_file(str(bstrStateFile))) << str(bstrStateFile);
        EXPECT_NE(std::string::npos, settingsText().find("stateFile=")) << settingsText();
        if (HasFailure())
            break;
    }
    // The last saved state restores, and a signal to the running machine powers it down.
    pid_t const pid = startRunning("last");
    auto const [rcExit, strLast] = stop(pid, SIGTERM, std::chrono::milliseconds(0), "last");
    EXPECT_EQ(0, rcExit) << readText(m_folder / "last.err");
    EXPECT_EQ("QuilHeadless: state PoweredOff\n", strLast);
    expectRestingAndUnlocked(MachineState_PoweredOff, "last");
}

TEST_F(HeadlessStopTest, SignalDuringAnOnlineSnapshotWaitsForItThenPowersDown)
{
    createAlpha();
    changeAlpha();
    ASSERT_FALSE(HasFatalFailure());
    for (int iRun = 0; iRun < 21; iRun++)
    {
        int const iSignal = s_aiStopSignals[iRun % 3];
        std::chrono::milliseconds const delay(iRun * 5);
        std::string const strRun = "snap" + std::to_string(iRun);
        SCOPED_TRACE(testing::Message() << "signal " << iSignal << " " << delay.count() << " ms after TakeSnapshot");
        pid_t const pid = startRunning(strRun);
        ComPtr<ISession> pShared;
        ComPtr<IConsole> pConsole;
        lockShared(pShared, pConsole);
        ASSERT_FALSE(HasFatalFailure());
        ComPtr<IProgress> pProgress;
        std::string const strName = "s" + std::to_string(iRun);
        ASSERT_EQ(S_OK, pConsole->TakeSnapshot(com::Bstr(strName.c_str()).raw(), com::Bstr("").raw(),
                                               pProgress.asOutParam()))
            << lastErrorText();
        auto outcome = progressOutcomeOf(pProgress);
        auto const [rcExit, strLast] = stop(pid, iSignal, delay, strRun);
        auto const [lResult, strError] = outcome.get();
        EXPECT_EQ(S_OK, lResult) << strError;
        letGo(pShared, pConsole);
        EXPECT_EQ(0, rcExit) << readText(m_folder / (strRun + ".err"));
        EXPECT_EQ("QuilHeadless: state PoweredOff\n", strLast);
        expectRestingAndUnlocked(MachineState_PoweredOff, strRun);
        // The snapshot is in the tree with the saved state it took.
        ComPtr<ISnapshot> pSnapshot;
        ASSERT_EQ(S_OK, m_pMachine->FindSnapshot(com::Bstr(strName.c_str()).raw(), pSnapshot.asOutParam()))
            << lastErrorText();
        ComPtr<IMachine> pSnapshotMachine;
        ASSERT_EQ(S_OK, pSnapshot->get_Machine(pSnapshotMachine.asOutParam()));
        com::Bstr bstrStateFile;
        EXPECT_EQ(S_OK, pSnapshotMachine->get_StateFilePath(bstrStateFile.asOutParam()));
        EXPECT_TRUE(fs::is_regular_file(str(bstrStateFile))) << str(bstrStateFile);
        if (HasFailure())
            break;
    }
}

// The stop read the state (Running) and is held at its power-down call while a client's live
// snapshot is granted, then let go as the snapshot is under way (its state save, which a
// power-down would cancel): the snapshot still completes, and then the machine is powered down.
TEST_F(HeadlessStopTest, StopHeldAtItsPowerDownWhileASnapshotIsGrantedLetsTheSnapshotEnd)
{
    createAlpha();
    changeAlpha();
    ASSERT_FALSE(HasFatalFailure());
    fs::path const gate = m_folder / "stop-gate";
    ASSERT_EQ(0, ::mkfifo(gate.c_str(), 0600));
    struct HeldStops
    {
        explicit HeldStops(const fs::path &gate) { ::setenv("QUIL_TEST_HEADLESS_STOP_GATE", gate.c_str(), 1); }
        ~HeldStops() { ::unsetenv("QUIL_TEST_HEADLESS_STOP_GATE"); }
    } const held(gate);
    for (int iRun = 0; iRun < 20; iRun++)
    {
        int const iSignal = s_aiStopSignals[iRun % 3];
        std::string const strRun = "held" + std::to_string(iRun);
        SCOPED_TRACE(testing::Message() << "signal " << iSignal << ", run " << iRun);
        pid_t const pid = startRunning(strRun);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(0, ::kill(pid, iSignal));
        // The stop is at its gate once it opened the FIFO for reading.
        int fdGate = -1;
        ASSERT_TRUE(waitUntil([&] { return (fdGate = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }))
            << readText(m_folder / (strRun + ".err"));
        ComPtr<ISession> pShared;
        ComPtr<IConsole> pConsole;
        lockShared(pShared, pConsole);
        ComPtr<IProgress> pProgress;
        std::string const strName = "s" + std::to_string(iRun);
        HRESULT const hrcTake = pConsole ? pConsole->TakeSnapshot(com::Bstr(strName.c_str()).raw(), com::Bstr("").raw(),
                                                                  pProgress.asOutParam())
                                         : E_FAIL;
        // Let go once the snapshot is under way (LiveSnapshotting), where a power-down would cancel it.
        auto const tsEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        MachineState enmState = MachineState_Null;
        BOOL fCompleted = FALSE;
        while (SUCCEEDED(hrcTake) && SUCCEEDED(pConsole->get_State(&enmState)) && enmState != MachineState_LiveSnapshotting
               && SUCCEEDED(pProgress->get_Completed(&fCompleted)) && !fCompleted && std::chrono::steady_clock::now() < tsEnd)
            std::this_thread::yield();
        EXPECT_EQ(1, ::write(fdGate, "g", 1));
        ::close(fdGate);
        ASSERT_EQ(S_OK, hrcTake) << lastErrorText();
        auto const [lResult, strError] = progressOutcomeOf(pProgress).get();
        EXPECT_EQ(S_OK, lResult) << strError;
        int const rcExit = exitWithin(pid, std::chrono::seconds(120));
        letGo(pShared, pConsole);
        EXPECT_EQ(0, rcExit) << readText(m_folder / (strRun + ".err"));
        EXPECT_EQ("QuilHeadless: state PoweredOff\n", lastLine(readText(m_folder / (strRun + ".out"))));
        expectRestingAndUnlocked(MachineState_PoweredOff, strRun);
        ComPtr<ISnapshot> pSnapshot;
        EXPECT_EQ(S_OK, m_pMachine->FindSnapshot(com::Bstr(strName.c_str()).raw(), pSnapshot.asOutParam()))
            << lastErrorText();
        if (HasFailure())
            break;
    }
}

TEST_F(HeadlessStopTest, SignalDuringThePowerUpPowersTheMachineDownOnceItIsUp)
{
    createAlpha();
    changeAlpha();
    ASSERT_FALSE(HasFatalFailure());
    // From the moment the machine leaves PoweredOff (the process blocks its signals before
    // that), into the first moments of the running machine.
    for (int iRun = 0; iRun < 21; iRun++)
    {
        int const iSignal = s_aiStopSignals[iRun % 3];
        std::chrono::milliseconds const delay(iRun * 10);
        std::string const strRun = "up" + std::to_string(iRun);
        SCOPED_TRACE(testing::Message() << "signal " << iSignal << " " << delay.count() << " ms into the power-up");
        pid_t const pid = startProgram("QuilHeadless", {"--startvm", "Alpha"}, m_folder / strRun);
        ASSERT_TRUE(waitUntil([&] { return machineState() != MachineState_PoweredOff; }))
            << readText(m_folder / (strRun + ".err"));
        auto const [rcExit, strLast] = stop(pid, iSignal, delay, strRun);
        EXPECT_EQ(0, rcExit) << readText(m_folder / (strRun + ".err"));
        EXPECT_EQ("QuilHeadless: state PoweredOff\n", strLast);
        expectRestingAndUnlocked(MachineState_PoweredOff, strRun);
        if (HasFailure())
            break;
    }
}

} // namespace
