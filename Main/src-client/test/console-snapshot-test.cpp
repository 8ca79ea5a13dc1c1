// Snapshots on the server doubles and a stand-in VM: taking them online and offline (progress,
// states, the calls the session machine sees, cancel and the failure paths), the refusals of the
// delete and restore calls, and online merges inside the running VM.
#include "config-fixture.h"
#include "running-machine.h"

#include <client/session.h>

#include <main/state-names.h>

#include <glue/result-codes.h>

#include <ddu/vd.h>
#include <vmm/pdm.h>
#include <vmm/vmm-testhooks.h>

#include <rt/err.h>

#include <filesystem>
#include <thread>
#include <tuple>

namespace snapshottest {

// Written in the spelling in which the record repeats ids, so the expected call lines can be put
// together from this text directly.
const char *const kId = "3f2a5c60-1d4e-4b7f-9a21-6c0d8e5f4b13";

// Lets the console take snapshots and compares four traces of each one: the result and text of the
// progress, the calls the session machine got, the console's states, and the state file. The
// machine's settings are read from the record, so a test changes disks or memory there before it
// starts the VM. A snapshot is finished by a worker thread, and its traces are complete only once
// that worker is gone.
class SnapshotTest : public RunningMachineTest
{
protected:
    void SetUp() override
    {
        RunningMachineTest::SetUp();
        m_stateFile = m_dir / "Snapshots" / "s1.sav";
        std::filesystem::create_directories(m_stateFile.parent_path());
        m_record.strSavingStateFile = m_stateFile.string();
        m_record.settings.fListControllerAttachments = true;
        // Little memory keeps the save short; the test that cancels during a save raises this
        // value.
        m_record.settings.cMbRam = 8;
    }
    /** One SATA disk (port 0) on a raw image, as the machine's only attachment. */
    void withSataDisk()
    {
        // Only changes the record, so it has to be called before the VM is started or the snapshot
        // is taken.
        StorageControllerRecord sata = configController("SATA", StorageControllerType_IntelAhci, StorageBus_SATA);
        sata.attachments = {configAttachment(0, 0, DeviceType_HardDisk, configRawImage(m_dir / "disk.img"))};
        m_record.settings.storageControllers = {sata};
    }
    /** TakeSnapshot("s1") and its progress's end (result, text). */
    HRESULT takeSnapshot(ComPtr<IProgress> &rpProgress, std::string *pstrText = nullptr)
    {
        HRESULT const hrc = m_pConsole->TakeSnapshot(com::Bstr("s1").raw(), com::Bstr("").raw(),
                                                     rpProgress.asOutParam());
        // A refused call leaves no progress to wait for. Callers get one result either way: that
        // of the call if it failed, otherwise that of the worker.
        if (FAILED(hrc))
            return hrc;
        HRESULT const hrcEnd = progressResult(rpProgress, pstrText);
        // The worker's last steps follow the progress's end: wait until it is gone.
        EXPECT_TRUE(waitForWorkerEnd());
        return hrcEnd;
    }
    bool waitForWorkerEnd()
    {
        // The worker counts as gone when at most one caller is left on the console. After 2000
        // rounds of 5 ms, about 10 seconds, the wait gives up and returns false, which
        // takeSnapshot reports as a failed check.
        for (int i = 0; i < 2000; i++)
        {
            if (consoleObj()->getCallerCount() <= 1)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    static ULONG operationCount(IProgress *pProgress)
    {
        // Starts at 0, a count that no test expects, so a getter that fails is noticed.
        ULONG c = 0;
        pProgress->get_OperationCount(&c);
        return c;
    }
    /** The console's states since the power-up's Starting and Running. */
    std::vector<MachineState> statesAfterStart()
    {
        std::vector<MachineState> states = m_states.states();
        // Limited to the number of states there are, because stepping two entries into a shorter
        // list would go past its end. Starting, Running, Saving gives just Saving.
        size_t const cSkip = std::min<size_t>(2, states.size());
        return {states.begin() + static_cast<std::ptrdiff_t>(cSkip), states.end()};
    }

    std::filesystem::path m_stateFile;
};

} // namespace snapshottest

using namespace snapshottest;

TEST_F(SnapshotTest, OnlineSnapshotOfARunningMachine)
{
    withSataDisk();
    std::vector<std::string> operations;
    startRunning();
    // Drops whatever was recorded up to here, so the comparison below sees the snapshot's calls
    // only.
    m_record.takeStateCalls();

    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, takeSnapshot(pProgress));
    // Setting up, the disk (the session machine's), the save weighted by the memory, the re-attach.
    EXPECT_EQ(4u, operationCount(pProgress));
    com::Bstr bstrLast;
    pProgress->get_OperationDescription(bstrLast.asOutParam());
    EXPECT_EQ("Reconfiguring medium attachments", std::string(com::Utf8Str(bstrLast).c_str()));
    // The number after the name is 1 for a snapshot with a VM and 0 for one without; the number
    // after the end call tells whether the snapshot succeeded.
    EXPECT_EQ((std::vector<std::string>{"BeginTakingSnapshot s1 1", "EndTakingSnapshot 1"}), m_record.takeStateCalls());
    EXPECT_TRUE(m_states.waitFor(MachineState_Running));
    EXPECT_EQ((std::vector<MachineState>{MachineState_LiveSnapshotting, MachineState_Saving, MachineState_Running}),
              statesAfterStart());
    EXPECT_TRUE(std::filesystem::exists(m_stateFile));
    // The disk's unit was rebuilt for the new chain and still reads and writes.
    uint8_t abSector[512] = {1, 2, 3};
    // Writes one sector at offset 512 through the unit of port 0. This fails if the disk was not
    // attached again after the snapshot.
    EXPECT_EQ(VINF_SUCCESS, VMMTestGuestIo(vm(), "ahci", 0, 0, true, 512, abSector, sizeof(abSector)));
    EXPECT_EQ(std::string::npos, releaseLog().find("AssertLogRel")) << releaseLog();
}

TEST_F(SnapshotTest, OperationCountsAndWhatStaysAsItWas)
{
    struct Case
    {
        const char *pszWhat;
        bool fDisk;
        bool fPowerUp;
        bool fPause;
        // Two operations at least, one more with a disk and one more with a VM: powered off
        // without disks gives 2, running without disks 3, and paused with a disk 2 + 1 + 1 = 4.
        ULONG cOperations;
        const char *pszBegin;
        // LiveSnapshotting appears only when the machine was running. A paused or powered off one
        // goes straight to Saving and then back to the state it came from.
        std::vector<MachineState> states;
        MachineState enmEnd;
    } const aCases[] = {
        {"paused with a disk", true, true, true, 4, "BeginTakingSnapshot s1 1",
         {MachineState_Saving, MachineState_Paused}, MachineState_Paused},
        {"running without disks", false, true, false, 3, "BeginTakingSnapshot s1 1",
         {MachineState_LiveSnapshotting, MachineState_Saving, MachineState_Running}, MachineState_Running},
        {"powered off without disks", false, false, false, 2, "BeginTakingSnapshot s1 0",
         {MachineState_Saving, MachineState_PoweredOff}, MachineState_PoweredOff},
        {"powered off with a disk", true, false, false, 3, "BeginTakingSnapshot s1 0",
         {MachineState_Saving, MachineState_PoweredOff}, MachineState_PoweredOff},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        if (c.fDisk)
            withSataDisk();
        else
            m_record.settings.storageControllers.clear();
        // The file of an earlier case would make the existence check below meaningless. Removing a
        // file that is not there is no error.
        std::filesystem::remove(m_stateFile);
        if (c.fPowerUp)
            startRunning();
        else
            lockConsole();
        if (c.fPause)
        {
            ASSERT_EQ(S_OK, m_pConsole->Pause());
            // The pause has to be recorded before the states are counted below, or its Paused
            // entry would be taken for a part of the snapshot.
            ASSERT_TRUE(m_states.waitFor(MachineState_Paused));
        }
        m_record.takeStateCalls();
        size_t const cStatesBefore = m_states.states().size();

        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, takeSnapshot(pProgress));
        EXPECT_EQ(c.cOperations, operationCount(pProgress));
        // Starts as TRUE, so a getter that fails cannot pass for the expected answer.
        BOOL fCancelable = TRUE;
        pProgress->get_Cancelable(&fCancelable);
        EXPECT_FALSE(fCancelable) << "only a snapshot of a running machine can be canceled";
        EXPECT_EQ((std::vector<std::string>{c.pszBegin, "EndTakingSnapshot 1"}), m_record.takeStateCalls());
        EXPECT_TRUE(m_states.waitFor(c.enmEnd));
        std::vector<MachineState> const states = m_states.states();
        EXPECT_EQ(c.states,
                  std::vector<MachineState>(states.begin() + static_cast<std::ptrdiff_t>(cStatesBefore), states.end()));
        // Only a snapshot with a VM behind it writes a state file; a powered off machine has no
        // execution state to save.
        EXPECT_EQ(c.fPowerUp, std::filesystem::exists(m_stateFile));
        nextSession();
    }
}

TEST_F(SnapshotTest, RefusalsAndOfflineStates)
{
    lockConsole();
    ComPtr<IProgress> pProgress;
    EXPECT_EQ(E_INVALIDARG, m_pConsole->TakeSnapshot(com::Bstr("").raw(), nullptr, pProgress.asOutParam()));
    EXPECT_EQ("Argument aName is empty or NULL", lastErrorText());
    EXPECT_EQ(E_INVALIDARG, m_pConsole->TakeSnapshot(nullptr, nullptr, pProgress.asOutParam()));
    EXPECT_EQ(E_POINTER, m_pConsole->TakeSnapshot(com::Bstr("s1").raw(), nullptr, nullptr));
    EXPECT_EQ("Output argument aProgress points to invalid memory location (0000000000000000)", lastErrorText());
    for (MachineState enmState : {MachineState_Teleporting, MachineState_TeleportingIn, MachineState_RestoringSnapshot,
                                  MachineState_SettingUp})
    {
        // Forces the console's state with no VM behind it, so changing states can be tested
        // without bringing a machine into them.
        consoleObj()->setMachineState(enmState, false);
        EXPECT_EQ(QUIL_E_INVALID_VM_STATE, m_pConsole->TakeSnapshot(com::Bstr("s1").raw(), nullptr,
                                                                    pProgress.asOutParam()));
        EXPECT_EQ(std::string("Cannot take a snapshot of the machine while it is changing the state (machine state: ")
                      + machineStateToString(enmState) + ")",
                  lastErrorText());
    }
    consoleObj()->setMachineState(MachineState_PoweredOff, false);
    // The attachments and the memory size are read before the worker starts, as they go into the
    // progress's operations. Their errors are therefore returned by TakeSnapshot itself.
    m_record.fail("MediumAttachments", E_ACCESSDENIED);
    EXPECT_EQ(E_ACCESSDENIED, m_pConsole->TakeSnapshot(com::Bstr("s1").raw(), nullptr, pProgress.asOutParam()));
    EXPECT_EQ("Cannot get medium attachments of the machine", lastErrorText());
    // Removed before the next failure is set, or the attachments would fail again before the
    // memory size is read.
    m_record.failures.clear();
    m_record.fail("MemorySize", E_UNEXPECTED);
    EXPECT_EQ(E_UNEXPECTED, m_pConsole->TakeSnapshot(com::Bstr("s1").raw(), nullptr, pProgress.asOutParam()));
    m_record.failures.clear();
    // The refusals so far came before the session machine was asked to begin, so there is nothing
    // to end or roll back.
    EXPECT_TRUE(m_record.takeStateCalls().empty());
    // A snapshot's deletion under way refuses it as a changing state does: the session machine
    // would refuse it only once the worker asks.
    for (MachineState enmState : {MachineState_DeletingSnapshotOnline, MachineState_DeletingSnapshotPaused})
    {
        consoleObj()->setMachineState(enmState, false);
        EXPECT_EQ(QUIL_E_INVALID_VM_STATE,
                  m_pConsole->TakeSnapshot(com::Bstr("s1").raw(), nullptr, pProgress.asOutParam()));
        EXPECT_EQ(std::string("Cannot take a snapshot of the machine while it is changing the state (machine state: ")
                      + machineStateToString(enmState) + ")",
                  lastErrorText());
        EXPECT_TRUE(m_record.takeStateCalls().empty());
    }
    // A fault tolerant sync is not refused; with no VM saved it is taken offline.
    for (MachineState enmState : {MachineState_FaultTolerantSyncing})
    {
        consoleObj()->setMachineState(enmState, false);
        ASSERT_EQ(S_OK, takeSnapshot(pProgress));
        EXPECT_EQ((std::vector<std::string>{"BeginTakingSnapshot s1 0", "EndTakingSnapshot 1"}),
                  m_record.takeStateCalls());
        MachineState enmNow = MachineState_Null;
        m_pConsole->get_State(&enmNow);
        // The state from before the snapshot is put back, whatever it was, and not a fixed
        // PoweredOff.
        EXPECT_EQ(enmState, enmNow);
    }
    consoleObj()->setMachineState(MachineState_PoweredOff, false);
}

TEST_F(SnapshotTest, FailuresEndTheSnapshotOnce)
{
    withSataDisk();
    startRunning();
    std::filesystem::path const blocker = m_dir / "blocker";
    std::ofstream(blocker).put('x');
    struct Case
    {
        const char *pszWhat;
        // Run inside the loop after the previous case's settings are cleared. The lambdas refer to
        // m_record and blocker, both of which outlive the table.
        std::function<void()> fnArrange;
        HRESULT hrc;
        std::string strText;
        // A refused begin has no end. After a begin that went through, there is one end with 0 for
        // a failed snapshot. In the last case the end itself fails: it was sent with 1, and no
        // second end with 0 may follow.
        std::vector<std::string> calls;
    } const aCases[] = {
        {"refused by the server", [&] { m_record.fail("BeginTakingSnapshot", E_ACCESSDENIED); }, E_ACCESSDENIED, "",
         {"BeginTakingSnapshot s1 1"}},
        {"no state file for an online snapshot", [&] { m_record.strSnapshotStateFile = ""; }, E_FAIL,
         "Invalid state of saved state file", {"BeginTakingSnapshot s1 1", "EndTakingSnapshot 0"}},
        {"the state file cannot be written", [&] { m_record.strSnapshotStateFile = (blocker / "s1.sav").string(); },
         E_FAIL, "Failed to save the machine state to '" + (blocker / "s1.sav").string() + "' (VERR_",
         {"BeginTakingSnapshot s1 1", "EndTakingSnapshot 0"}},
        {"canceled before the point of no return",
         [&] { m_record.fnOnBeginTakingSnapshot = [](IProgress *pProgress) { pProgress->Cancel(); }; }, E_FAIL,
         "Canceled", {"BeginTakingSnapshot s1 1", "EndTakingSnapshot 0"}},
        {"the server's end fails", [&] { m_record.fail("EndTakingSnapshot", E_FAIL); }, E_FAIL, "",
         {"BeginTakingSnapshot s1 1", "EndTakingSnapshot 1"}},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        m_record.failures.clear();
        // Unset is not the same as the empty string of the second case, which stands for a server
        // that names no file.
        m_record.strSnapshotStateFile.reset();
        m_record.fnOnBeginTakingSnapshot = nullptr;
        c.fnArrange();
        m_record.takeStateCalls();
        ComPtr<IProgress> pProgress;
        std::string strText;
        EXPECT_EQ(c.hrc, takeSnapshot(pProgress, &strText));
        // Compares only as much as the case gives. The text for the unwritable file stops at
        // "(VERR_", because the status after it depends on the host, and an empty text accepts
        // anything.
        EXPECT_EQ(c.strText, strText.substr(0, c.strText.size()));
        EXPECT_EQ(c.calls, m_record.takeStateCalls());
        // The VM was never suspended or was resumed: the machine runs on.
        MachineState enmNow = MachineState_Null;
        m_pConsole->get_State(&enmNow);
        EXPECT_EQ(MachineState_Running, enmNow);
        // The VM is asked as well as the console, since the console could report Running while the
        // VM was left suspended.
        EXPECT_EQ(VMSTATE_RUNNING, VMR3GetState(vm()));
    }
    m_record.failures.clear();
    m_record.fnOnBeginTakingSnapshot = nullptr;
}

// The session ends (unlocked here; a lost server ends it the same way) after TakeSnapshot has
// returned and before its worker has begun: the snapshot is not taken, and its progress ends
// with a text rather than never.
TEST_F(SnapshotTest, ASessionThatEndsBeforeTheWorkerBeginsEndsTheProgress)
{
    lockConsole();
    // Clears the hook in a destructor because a failed ASSERT leaves the test early. The hook is
    // static, so one left behind would also hold up the workers of later tests.
    struct ResetHook
    {
        ~ResetHook() { Console::setSnapshotWorkerStartForTests(nullptr); }
    } const resetHook;
    // The worker waits until the session's end has begun the console's uninit (which then
    // waits for the worker's task).
    Console::setSnapshotWorkerStartForTests([](Console *pConsole) {
        // Bounded, so that the worker goes on and the test fails with a message, where it would
        // otherwise hang if the session's end never begins.
        auto const tsEnd = std::chrono::steady_clock::now() + kTestWaitGuard;
        while (pConsole->getObjectState() != QuillstoneBase::InUninit && std::chrono::steady_clock::now() < tsEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    m_record.takeStateCalls();
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, m_pConsole->TakeSnapshot(com::Bstr("s1").raw(), nullptr, pProgress.asOutParam()));
    // The listener and the test's own console pointer are given up before unlocking. The progress
    // is kept, as it is the object that has to report the end.
    m_states.detach();
    m_pConsole.setNull();
    EXPECT_EQ(S_OK, m_pSession->UnlockMachine());
    // Replaces the unlocked session, so the fixture has a fresh one again.
    m_pSession = newSession();

    BOOL fCompleted = FALSE;
    auto const tsEnd = std::chrono::steady_clock::now() + kTestWaitGuard;
    // Waits in steps of 100 ms up to the guard time. Asking progressResult right away might block
    // for good on a progress that never ends; this way the ASSERT below can name the problem.
    while (SUCCEEDED(pProgress->get_Completed(&fCompleted)) && !fCompleted && std::chrono::steady_clock::now() < tsEnd)
        pProgress->WaitForCompletion(100);
    ASSERT_TRUE(fCompleted) << "the progress never ended";
    std::string strText;
    EXPECT_TRUE(FAILED(progressResult(pProgress, &strText)));
    EXPECT_EQ("The session ended before the snapshot was begun", strText);
    // The worker found the session gone before it asked for the snapshot, so the session machine
    // saw neither a begin nor an end.
    EXPECT_TRUE(m_record.takeStateCalls().empty());
}

TEST_F(SnapshotTest, CancelDuringTheSave)
{
    // Enough memory that the save takes a while; the cancel comes once the save has begun.
    m_record.settings.cMbRam = 256;
    startRunning();
    m_record.takeStateCalls();
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, m_pConsole->TakeSnapshot(com::Bstr("s1").raw(), nullptr, pProgress.asOutParam()));
    // Operation 0 is the setting up, and with no disk the save follows it as operation 1. A
    // progress that is already complete also stops the polling, and so does the end of the 4000
    // rounds.
    for (int i = 0; i < 4000; i++)
    {
        ULONG uOperation = 0;
        pProgress->get_Operation(&uOperation);
        BOOL fCompleted = FALSE;
        pProgress->get_Completed(&fCompleted);
        if (uOperation >= 1 || fCompleted)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pProgress->Cancel();
    std::string strText;
    EXPECT_NE(S_OK, progressResult(pProgress, &strText));
    EXPECT_TRUE(waitForWorkerEnd());
    // The text depends on where the cancel is noticed: between the worker's steps it is the plain
    // "Canceled", inside the saved state code it is that code's status within a longer message.
    EXPECT_TRUE(strText == "Canceled" || strText.find("VERR_SSM_CANCELLED") != std::string::npos) << strText;
    // The begin went through, so the canceled snapshot is ended once, with 0.
    EXPECT_EQ((std::vector<std::string>{"BeginTakingSnapshot s1 1", "EndTakingSnapshot 0"}), m_record.takeStateCalls());
    EXPECT_TRUE(m_states.waitFor(MachineState_Running));
    MachineState enmNow = MachineState_Null;
    m_pConsole->get_State(&enmNow);
    EXPECT_EQ(MachineState_Running, enmNow);
}

TEST_F(SnapshotTest, FailedResumeLeavesTheMachinePaused)
{
    startRunning();
    m_record.takeStateCalls();
    // Holds for one call only: the Resume at the end of this test succeeds without anything being
    // reset.
    VMMTestFailCall("VMR3Resume", VERR_VM_INVALID_VM_STATE);
    ComPtr<IProgress> pProgress;
    std::string strText;
    EXPECT_EQ(QUIL_E_VM_ERROR, takeSnapshot(pProgress, &strText));
    EXPECT_EQ("Could not resume the machine execution (VERR_VM_INVALID_VM_STATE)", strText);
    // The end is sent with 1 although the progress fails. The snapshot was complete before the
    // resume went wrong, so it is kept and only the machine's state suffers.
    EXPECT_EQ((std::vector<std::string>{"BeginTakingSnapshot s1 1", "EndTakingSnapshot 1"}), m_record.takeStateCalls());
    MachineState enmNow = MachineState_Null;
    m_pConsole->get_State(&enmNow);
    EXPECT_EQ(MachineState_Paused, enmNow);
    // The session machine still has it running: the final check logs the disagreement.
    std::string const strLog = releaseLog();
    EXPECT_NE(std::string::npos, strLog.find("Console::fntTakeSnapshotWorker: that->mMachineState == enmMachineState"))
        << strLog;
    EXPECT_NE(std::string::npos, strLog.find("mMachineState=Paused enmMachineState=Running")) << strLog;
    // Works because the console had followed the VM to Paused; from a console still showing
    // Running there would be no way to resume.
    EXPECT_EQ(S_OK, m_pConsole->Resume());
}

TEST_F(SnapshotTest, FailedOnlineSnapshotFollowsTheVMState)
{
    // The save fails because the monitor has the VM in the given state; the console follows it.
    startRunning();
    struct Case
    {
        VMSTATE enmVMState;
        // The state the console takes from the VM's: debugging and resetting count as Running, a
        // guru meditation as Stuck, and the fatal error and off states as Paused.
        MachineState enmConsole;
        std::vector<MachineState> updates; ///< what the session machine was told
    } const aCases[] = {
        {VMSTATE_DEBUGGING, MachineState_Running, {MachineState_Running}},
        {VMSTATE_RESETTING, MachineState_Running, {MachineState_Running}},
        {VMSTATE_GURU_MEDITATION, MachineState_Stuck, {MachineState_Stuck}},
        {VMSTATE_FATAL_ERROR, MachineState_Paused, {MachineState_Paused}},
        {VMSTATE_OFF, MachineState_Paused, {MachineState_Paused}},
    };
    for (auto const &c : aCases)
    {
        SCOPED_TRACE(c.enmVMState);
        // The case before may have left the console Paused or Stuck, and each snapshot here has to
        // start from Running. It is done before stateUpdates is cleared, so it cannot show up
        // among the updates.
        consoleObj()->setMachineState(MachineState_Running, false);
        VMSTATE enmOld = VMSTATE_RUNNING;
        // The change is made while the session machine begins the snapshot: late enough that
        // TakeSnapshot has accepted the running machine, early enough that the save meets the
        // forced state. The old state is kept for the end of the round.
        m_record.fnOnBeginTakingSnapshot = [&](IProgress *) { enmOld = VMMTestForceState(vm(), c.enmVMState); };
        m_record.stateUpdates.clear();
        ComPtr<IProgress> pProgress;
        std::string strText;
        EXPECT_EQ(E_FAIL, takeSnapshot(pProgress, &strText));
        EXPECT_EQ(0u, strText.find("Failed to save the machine state to")) << strText;
        MachineState enmNow = MachineState_Null;
        m_pConsole->get_State(&enmNow);
        EXPECT_EQ(c.enmConsole, enmNow);
        EXPECT_EQ(c.updates, m_record.stateUpdates);
        // Gives the VM its real state back, or the next case would store a forced state as the old
        // one.
        VMMTestForceState(vm(), enmOld);
    }
    // The hook refers to variables of the loop that no longer exist, so a later snapshot must not
    // call it.
    m_record.fnOnBeginTakingSnapshot = nullptr;
    consoleObj()->setMachineState(MachineState_Running, false);
}

TEST_F(SnapshotTest, DeleteAndRestoreRefusals)
{
    lockConsole();
    ComPtr<IProgress> pProgress;
    com::Bstr const bstrId(kId);
    // The first four cases also pass no progress, yet they report the id. This pins the order of
    // the checks: ids first, the output pointer after them. A malformed id such as "s1" is treated
    // like an empty one and gives the same text.
    struct Case
    {
        const char *pszWhat;
        std::function<HRESULT()> fnCall;
        HRESULT hrc;
        std::string strText;
    } const aCases[] = {
        {"empty id", [&] { return m_pConsole->DeleteSnapshot(com::Bstr("").raw(), nullptr); }, E_INVALIDARG,
         "Argument aId is invalid (must be Guid(aId).isEmpty() == false)"},
        {"malformed id, all children",
         [&] { return m_pConsole->DeleteSnapshotAndAllChildren(com::Bstr("s1").raw(), nullptr); }, E_INVALIDARG,
         "Argument aId is invalid (must be Guid(aId).isEmpty() == false)"},
        {"range start", [&] { return m_pConsole->DeleteSnapshotRange(nullptr, bstrId.raw(), nullptr); },
         E_INVALIDARG, "Argument aStartId is invalid (must be Guid(aStartId).isEmpty() == false)"},
        {"range end", [&] { return m_pConsole->DeleteSnapshotRange(bstrId.raw(), com::Bstr("x").raw(), nullptr); },
         E_INVALIDARG, "Argument aEndId is invalid (must be Guid(aEndId).isEmpty() == false)"},
        {"output pointer", [&] { return m_pConsole->DeleteSnapshot(bstrId.raw(), nullptr); }, E_POINTER,
         "Output argument aProgress points to invalid memory location (0000000000000000)"},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(c.hrc, c.fnCall());
        EXPECT_EQ(c.strText, lastErrorText());
    }
    // With valid arguments the state is the next thing checked, and the session machine is not
    // asked.
    consoleObj()->setMachineState(MachineState_TeleportingPausedVM, false);
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, m_pConsole->DeleteSnapshot(bstrId.raw(), pProgress.asOutParam()));
    EXPECT_EQ("Cannot delete a snapshot of the machine while it is changing the state (machine state: "
              "TeleportingPausedVM)",
              lastErrorText());
    EXPECT_TRUE(m_record.takeStateCalls().empty());

    // The three forms and what the session machine is asked; its answer becomes the state.
    consoleObj()->setMachineState(MachineState_Paused, false);
    // The state the session machine answers with, which the console takes over as its own.
    m_record.enmDeleteAnswer = MachineState_DeletingSnapshotPaused;
    // The refused call is still recorded and its code is passed on, so the list below has three
    // lines for one failed and two successful calls.
    m_record.failures["DeleteSnapshot"] = E_NOTIMPL;
    EXPECT_EQ(E_NOTIMPL, m_pConsole->DeleteSnapshotAndAllChildren(bstrId.raw(), pProgress.asOutParam()));
    m_record.failures.clear();
    EXPECT_EQ(S_OK, m_pConsole->DeleteSnapshot(bstrId.raw(), pProgress.asOutParam()));
    EXPECT_EQ(S_OK, m_pConsole->DeleteSnapshotRange(bstrId.raw(), com::Bstr("7c1e0b2a-0000-4000-8000-000000000001").raw(),
                                                    pProgress.asOutParam()));
    // A line holds the first id, the last id and the flag for the children. Deleting a single
    // snapshot is sent as a range from the id to itself, and only the form with all children sets
    // the flag to 1.
    EXPECT_EQ((std::vector<std::string>{std::string("DeleteSnapshot ") + kId + " " + kId + " 1",
                                        std::string("DeleteSnapshot ") + kId + " " + kId + " 0",
                                        std::string("DeleteSnapshot ") + kId
                                            + " 7c1e0b2a-0000-4000-8000-000000000001 0"}),
              m_record.takeStateCalls());
    MachineState enmNow = MachineState_Null;
    m_pConsole->get_State(&enmNow);
    EXPECT_EQ(MachineState_DeletingSnapshotPaused, enmNow);
    EXPECT_EQ(std::vector<MachineState>{}, m_record.stateUpdates) << "set locally only";

    // Restoring: refused while powered up or changing, passed on in the other states.
    for (MachineState enmState : {MachineState_Running, MachineState_Paused, MachineState_TeleportingIn,
                                  MachineState_RestoringSnapshot, MachineState_SettingUp})
    {
        consoleObj()->setMachineState(enmState, false);
        EXPECT_EQ(QUIL_E_INVALID_VM_STATE, m_pConsole->RestoreSnapshot(nullptr, pProgress.asOutParam()));
        EXPECT_EQ(std::string("Cannot delete the current state of the running machine (machine state: ")
                      + machineStateToString(enmState) + ")",
                  lastErrorText());
    }
    for (MachineState enmState : {MachineState_PoweredOff, MachineState_Saved, MachineState_Aborted,
                                  MachineState_FaultTolerantSyncing, MachineState_DeletingSnapshotOnline,
                                  MachineState_DeletingSnapshotPaused})
    {
        // Set again on every round, because the restore before it left the console in
        // RestoringSnapshot, a state that is itself refused.
        consoleObj()->setMachineState(enmState, false);
        EXPECT_EQ(S_OK, m_pConsole->RestoreSnapshot(nullptr, pProgress.asOutParam()));
        m_pConsole->get_State(&enmNow);
        EXPECT_EQ(MachineState_RestoringSnapshot, enmNow);
    }
    // One call for each of the six states passed on; the five refused ones added none.
    EXPECT_EQ(6u, m_record.takeStateCalls().size());
    consoleObj()->setMachineState(MachineState_PoweredOff, false);
}

namespace snapshottest {

/** A running VM whose disks are a QDI base with one child; the console is deleting a snapshot. */
class OnlineMergeTest : public SnapshotTest
{
protected:
    /** A base of 1 MiB and its child, each with one sector of its own; the child's record. */
    std::shared_ptr<MediumRecord> makeChain(const char *pszName)
    {
        // The name keeps the chains of the two controllers in separate files.
        std::string const strBase = (m_dir / (std::string(pszName) + "-base.qdi")).string();
        std::string const strChild = (m_dir / (std::string(pszName) + "-child.qdi")).string();
        PVDISK pDisk = nullptr;
        EXPECT_EQ(VINF_SUCCESS, VDCreate(nullptr, VDTYPE_HDD, &pDisk));
        VDGEOMETRY geo{};
        EXPECT_EQ(VINF_SUCCESS, VDCreateBase(pDisk, "QDI", strBase.c_str(), 1024 * 1024, 0, nullptr, &geo, &geo,
                                             nullptr, VD_OPEN_FLAGS_NORMAL, nullptr, nullptr));
        std::string const strOld(512, 'b');
        EXPECT_EQ(VINF_SUCCESS, VDWrite(pDisk, 0, strOld.data(), strOld.size()));
        // The child becomes the top image, so the write after this goes into it while the base
        // keeps its own sector. Through the chain, offset 0 reads b from the base and offset 512
        // reads c from the child; a correct merge leaves both in the base.
        EXPECT_EQ(VINF_SUCCESS, VDCreateDiff(pDisk, "QDI", strChild.c_str(), 0, nullptr, nullptr, nullptr,
                                             VD_OPEN_FLAGS_NORMAL, nullptr, nullptr));
        std::string const strNew(512, 'c');
        EXPECT_EQ(VINF_SUCCESS, VDWrite(pDisk, 512, strNew.data(), strNew.size()));
        // Closes both images, so that the VM can open the files for itself.
        VDDestroy(pDisk);
        auto pBase = configImage(strBase);
        pBase->cbLogical = 1024 * 1024;
        auto pChild = configImage(strChild, pBase);
        pChild->cbLogical = 1024 * 1024;
        return pChild;
    }
    void startDeleting(MachineState enmDeleting)
    {
        StorageControllerRecord sata = configController("SATA", StorageControllerType_IntelAhci, StorageBus_SATA);
        // Enough for port 5, which holds the disk, and for port 7, which the failure test uses as
        // a unit without one.
        sata.cPorts = 30;
        sata.attachments = {configAttachment(5, 0, DeviceType_HardDisk, makeChain("sata"))};
        StorageControllerRecord ide = configController("IDE", StorageControllerType_PIIX3, StorageBus_IDE);
        ide.attachments = {configAttachment(1, 1, DeviceType_HardDisk, makeChain("ide"))};
        // The tests rely on this order: index 0 is SATA and index 1 is IDE.
        m_record.settings.storageControllers = {sata, ide};
        // As the server's update: a drive whose child was merged into its base holds the base.
        m_record.fnOnFinishOnlineMergeMedium = [this] {
            // Each controller has the single attachment set above. The parent is copied into a
            // temporary first, because the assignment overwrites pParent and with it possibly the
            // last reference to the record being copied. The medium is changed in place, so a test
            // that holds the same pointer sees the base's data in it.
            for (StorageControllerRecord &rCtrl : m_record.settings.storageControllers)
                if (auto const pMedium = rCtrl.attachments[0].pMedium;
                    pMedium->pParent && !std::filesystem::exists(pMedium->strLocation))
                    *pMedium = MediumRecord(*pMedium->pParent);
        };
        startRunning();
        // The pause has to come before the deleting state is forced, while the console still shows
        // a running machine.
        if (enmDeleting == MachineState_DeletingSnapshotPaused)
        {
            ASSERT_EQ(S_OK, m_pConsole->Pause());
        }
        // No snapshot deletion is really under way; the forced state alone makes the console
        // accept merges.
        consoleObj()->setMachineState(enmDeleting, false);
        m_record.takeStateCalls();
    }
    /** An attachment double of the record (the controller named as given). */
    ComPtr<IMediumAttachment> attachment(const char *pszController, LONG lPort, LONG lDevice,
                                         std::shared_ptr<MediumRecord> pMedium = nullptr,
                                         DeviceType enmType = DeviceType_HardDisk)
    {
        // Built apart from the record's own attachments, so a test can name a controller or a port
        // that the machine does not have.
        AttachmentRecord att = configAttachment(lPort, lDevice, enmType, std::move(pMedium));
        att.strController = pszController;
        ComPtr<IMediumAttachment> p;
        makeDouble<FakeMediumAttachment>(m_record, att).queryInterfaceTo(p.asOutParam());
        return p;
    }
    /** The merge of the child (1) into the base (0), as the deletion of the snapshot asks for it. */
    HRESULT merge(IMediumAttachment *pAttachment, ULONG uSource = 1, ULONG uTarget = 0)
    {
        com::SafeIfaceArray<IMedium> aChildren;
        return consoleObj()->onlineMergeMedium(pAttachment, uSource, uTarget, nullptr, nullptr, FALSE, nullptr,
                                               aChildren.array(), nullptr);
    }
    /** The sector's bytes through the unit, as the guest reads them. */
    std::string readSector(const char *pszDevice, unsigned iLun, uint64_t off)
    {
        // Filled with zeros, so a read that delivers nothing cannot look like the expected
        // letters.
        std::string str(512, '\0');
        EXPECT_EQ(VINF_SUCCESS, VMMTestGuestIo(vm(), pszDevice, 0, iLun, false, off, str.data(), str.size()));
        return str;
    }
};

} // namespace snapshottest

TEST_F(OnlineMergeTest, MergesInsideTheRunningVM)
{
    startDeleting(MachineState_DeletingSnapshotOnline);
    RuntimeErrors errors(m_pConsole);
    // Taken after the start, so any state seen during the merges would raise the count.
    size_t const cStatesBefore = m_states.states().size();
    // SATA port 5 is LUN 5, IDE port 1 device 1 is LUN 3.
    for (auto const &[pszController, pszDevice, lPort, lDevice, iLun] :
         {std::tuple{"SATA", "ahci", 5, 0, 5u}, std::tuple{"IDE", "piix3ide", 1, 1, 3u}})
    {
        SCOPED_TRACE(pszController);
        // The record of the attached child itself and not a copy, so the update made at the end of
        // the merge shows in it.
        auto const pChild = m_record.settings.storageControllers[pszDevice == std::string("ahci") ? 0 : 1]
                                .attachments[0]
                                .pMedium;
        // Copied before the merge, since the update afterwards turns this record into the base's
        // and its location would then name the base's file.
        std::string const strChildFile = pChild->strLocation;
        EXPECT_EQ(S_OK, merge(attachment(pszController, lPort, lDevice, pChild))) << lastErrorText();
        // Offset 0 was written to the base only and offset 512 to the child only, so the two reads
        // together show that the merge kept the old data and brought in the new.
        EXPECT_EQ(std::string(512, 'b'), readSector(pszDevice, iLun, 0));
        EXPECT_EQ(std::string(512, 'c'), readSector(pszDevice, iLun, 512));
        // The child's data went into the base, which the unit now holds alone; the child's file is gone.
        EXPECT_FALSE(std::filesystem::exists(strChildFile));
        EXPECT_EQ(nullptr, pChild->pParent);
    }
    EXPECT_EQ((std::vector<std::string>{"FinishOnlineMergeMedium 0", "FinishOnlineMergeMedium 0"}),
              m_record.takeStateCalls());
    // Suspended and resumed with the state callback muted: no state change seen.
    EXPECT_EQ(cStatesBefore, m_states.states().size());
    EXPECT_EQ(VMSTATE_RUNNING, VMR3GetState(vm()));
    // Takes back the forced state, so the console agrees with the running VM again.
    consoleObj()->setMachineState(MachineState_Running, false);
}

TEST_F(OnlineMergeTest, PausedMachineIsNeverSuspendedOrResumed)
{
    startDeleting(MachineState_DeletingSnapshotPaused);
    // Any suspend or resume would fail now and show.
    VMMTestFailCall("VMR3Suspend", VERR_INTERNAL_ERROR);
    VMMTestFailCall("VMR3Resume", VERR_INTERNAL_ERROR);
    auto const pChild = m_record.settings.storageControllers[0].attachments[0].pMedium;
    EXPECT_EQ(S_OK, merge(attachment("SATA", 5, 0, pChild)));
    EXPECT_EQ(VMSTATE_SUSPENDED, VMR3GetState(vm()));
    // The two failures were not used up and would hit the next suspend or resume. The reset drops
    // them, and the driver module is registered anew after it.
    VMMTestReset();
    VMMTestRegisterModule("QuilC", QuilDriversRegister);
    consoleObj()->setMachineState(MachineState_Paused, false);
}

TEST_F(OnlineMergeTest, Failures)
{
    startDeleting(MachineState_DeletingSnapshotOnline);
    auto const pChild = m_record.settings.storageControllers[0].attachments[0].pMedium;
    struct Case
    {
        const char *pszWhat;
        std::function<void()> fnArrange;
        ComPtr<IMediumAttachment> pAttachment;
        HRESULT hrc;
        std::string strText;
        // Stays empty wherever the merge stops before the registry update. The last case is the
        // only one that gets as far, and it has to stay last: its merge has been carried out by
        // then, so the disk no longer has the chain that the others start from.
        std::vector<std::string> calls;
    } const aCases[] = {
        {"not deleting", [&] { consoleObj()->setMachineState(MachineState_Running, false); },
         attachment("SATA", 5, 0, pChild), QUIL_E_INVALID_VM_STATE, "Invalid machine state: Running", {}},
        {"unknown controller", [] {}, attachment("SCSI", 0, 0, pChild), E_FAIL,
         "Could not find storage controller 'SCSI'", {}},
        {"IDE port 2", [] {}, attachment("IDE", 2, 0, pChild), E_INVALIDARG, "", {}},
        {"no disk driver on the unit", [] {}, attachment("SATA", 7, 0, nullptr, DeviceType_DVD), E_FAIL,
         "could not query base interface of controller", {}},
        {"the merge fails (the unit was set up without a target)", [] {}, attachment("SATA", 5, 0, pChild), E_FAIL,
         "Failed to perform an online medium merge (VERR_INVALID_STATE)", {}},
        // Kept from the registry update although the re-configuration after it succeeds.
        {"the registry update fails", [&] { m_record.fail("FinishOnlineMergeMedium", QUIL_E_OBJECT_NOT_FOUND); },
         attachment("SATA", 5, 0, pChild), QUIL_E_OBJECT_NOT_FOUND, "", {"FinishOnlineMergeMedium 0"}},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        // The first case sets the console to Running, so the deleting state is forced again on
        // every round.
        consoleObj()->setMachineState(MachineState_DeletingSnapshotOnline, false);
        c.fnArrange();
        ::SetErrorInfo(0, nullptr);
        // This case asks for a merge of image 1 into image 1. No image is then left to be opened
        // as the target, and the merge is refused with the status in the text.
        bool const fNoTarget = c.strText.find("(VERR_INVALID_STATE)") != std::string::npos;
        EXPECT_EQ(c.hrc, merge(c.pAttachment, 1, fNoTarget ? 1 : 0));
        EXPECT_EQ(c.strText, lastErrorText().substr(0, c.strText.size()));
        EXPECT_EQ(c.calls, m_record.takeStateCalls());
        // A failed merge must not leave the VM suspended, whether it stopped before or after the
        // unit was set up.
        EXPECT_EQ(VMSTATE_RUNNING, VMR3GetState(vm()));
    }
    m_record.failures.clear();
    consoleObj()->setMachineState(MachineState_Running, false);
}

TEST_F(OnlineMergeTest, FailedResumeBringsTheConsoleToPaused)
{
    startDeleting(MachineState_DeletingSnapshotOnline);
    // Used up by the first resume, the one after the unit is set up for the merge.
    VMMTestFailCall("VMR3Resume", VERR_INTERNAL_ERROR);
    auto const pChild = m_record.settings.storageControllers[0].attachments[0].pMedium;
    // The VM stays suspended after the set-up, so the suspend before the registry update fails.
    EXPECT_EQ(E_FAIL, merge(attachment("SATA", 5, 0, pChild)));
    // The merge stops before the registry update, so the session machine is not told of a finished
    // merge.
    EXPECT_TRUE(m_record.takeStateCalls().empty());
    EXPECT_NE(std::string::npos, releaseLog().find("Console::onlineMergeMedium: RT_SUCCESS_NP(vrc2)")) << releaseLog();
    MachineState enmNow = MachineState_Null;
    m_pConsole->get_State(&enmNow);
    // The state callback is muted during a merge, so the console has to be brought to Paused
    // explicitly to match the suspended VM.
    EXPECT_EQ(MachineState_Paused, enmNow);
    // The failure is spent, and from Paused the user's own resume gets the machine running again.
    EXPECT_EQ(S_OK, m_pConsole->Resume());
}
