// Locking a machine for a session: the write and shared locks, the session machine's end
// (announced, by the client's death, with the server) and what a session machine's state
// changes leave in the settings file. The clients are fake sessions (fake-session.h).
#include "file-text.h"
#include "registered-machine-fixture.h"
#include "wait-until.h"

#include <server/hardware/bandwidth-control.h>
#include <server/machine/machine.h>
#include <server/session/session-machine.h>

#include <glue/result-codes.h>


#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class SessionTest : public RegisteredMachineTest
{
protected:
    void SetUp() override
    {
        RegisteredMachineTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(registerNewMachine("Alpha"));

        m_pListener = TestListener::create();
        m_pListener->m_fnOnEvent = [this](IEvent *pEvent) {
            ComPtr<ISessionStateChangedEvent> pSession;
            ComPtr<IMachineStateChangedEvent> pMachine;
            std::lock_guard guard(m_eventLock);
            if (SUCCEEDED(pEvent->QueryInterface(IID_ISessionStateChangedEvent, (void **)pSession.asOutParam())))
            {
                SessionState enmState = SessionState_Null;
                pSession->get_State(&enmState);
                m_sessionEvents.push_back(enmState);
            }
            else if (SUCCEEDED(pEvent->QueryInterface(IID_IMachineStateChangedEvent, (void **)pMachine.asOutParam())))
            {
                MachineState enmState = MachineState_Null;
                pMachine->get_State(&enmState);
                m_machineEvents.push_back(enmState);
            }
        };
        ComPtr<IEventSource> pSource;
        ASSERT_EQ(m_pRoot->get_EventSource(pSource.asOutParam()), S_OK);
        ASSERT_EQ(pSource->RegisterListener(m_pListener,
                                            TestArray({QuilEventType_OnSessionStateChanged,
                                                       QuilEventType_OnMachineStateChanged}),
                                            TRUE),
                  S_OK);
    }

    std::vector<SessionState> sessionEvents()
    {
        std::lock_guard guard(m_eventLock);
        return m_sessionEvents;
    }
    std::vector<MachineState> machineEvents()
    {
        std::lock_guard guard(m_eventLock);
        return m_machineEvents;
    }
    /** The control interface of the session machine that a locked session holds. */
    static ComPtr<IInternalMachineControl> controlOf(FakeSession *pSession)
    {
        ComPtr<IMachine> pMachine;
        pSession->get_Machine(pMachine.asOutParam());
        ComPtr<IInternalMachineControl> pControl;
        if (pMachine)
            pMachine->QueryInterface(IID_IInternalMachineControl, (void **)pControl.asOutParam());
        return pControl;
    }
    HRESULT lock(FakeSession *pSession, LockType enmType = LockType_Write)
    {
        return m_pMachine->LockMachine(static_cast<ISession *>(pSession), enmType);
    }

    ComPtr<TestListener> m_pListener;
    std::mutex m_eventLock;
    std::vector<SessionState> m_sessionEvents;
    std::vector<MachineState> m_machineEvents;
};

TEST_F(SessionTest, WriteLockThenUnlockEndsTheSessionNormally)
{
    auto pSession = FakeSession::create();
    ASSERT_EQ(lock(pSession), S_OK) << lastErrorText();
    EXPECT_EQ(sessionState(), SessionState_Locked);
    ULONG uPid = 0;
    ASSERT_EQ(m_pMachine->get_SessionPid(&uPid), S_OK);
    EXPECT_EQ(uPid, static_cast<ULONG>(getpid()));
    SessionType enmType = SessionType_Null;
    pSession->get_Type(&enmType);
    EXPECT_EQ(enmType, SessionType_WriteLock);

    // The client holds a session machine: the same machine, another object, its IPC id the
    // settings file's path.
    ComPtr<IMachine> pSessionMachine;
    ASSERT_EQ(pSession->get_Machine(pSessionMachine.asOutParam()), S_OK);
    EXPECT_NE(static_cast<IMachine *>(pSessionMachine), static_cast<IMachine *>(m_pMachine));
    EXPECT_EQ(idOf(pSessionMachine), idOf(m_pMachine));
    com::Bstr bstrIPCId;
    ASSERT_EQ(controlOf(pSession)->GetIPCId(bstrIPCId.asOutParam()), S_OK);
    EXPECT_EQ(str(bstrIPCId), m_settings);

    std::vector<ComObjPtr<SessionMachine>> opened;
    std::vector<ComPtr<IInternalSessionControl>> controls;
    m_pRoot->getOpenedMachines(opened, &controls);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(static_cast<IMachine *>(opened[0]), static_cast<IMachine *>(pSessionMachine));
    EXPECT_EQ(static_cast<IInternalSessionControl *>(controls[0]), static_cast<IInternalSessionControl *>(pSession));
    pSessionMachine.setNull();
    opened.clear();

    // Unlocking waits for "Closing session", which completes once the watcher sees the mutex free.
    ASSERT_EQ(pSession->UnlockMachine(), S_OK) << lastErrorText();
    EXPECT_EQ(pSession->closingResult(), S_OK);
    EXPECT_EQ(sessionState(), SessionState_Unlocked);
    EXPECT_EQ(machineState(), MachineState_PoweredOff);
    EXPECT_TRUE(waitUntil([&] { return sessionEvents().size() >= 2; }));
    EXPECT_EQ(sessionEvents(), (std::vector<SessionState>{SessionState_Locked, SessionState_Unlocked}));
    EXPECT_TRUE(machineEvents().empty());
    m_pRoot->getOpenedMachines(opened, &controls);
    EXPECT_TRUE(opened.empty());

    auto pNext = FakeSession::create();
    EXPECT_EQ(lock(pNext), S_OK) << lastErrorText();
    EXPECT_EQ(pNext->UnlockMachine(), S_OK);
}

TEST_F(SessionTest, LockRefusals)
{
    auto pFirst = FakeSession::create();
    ASSERT_EQ(lock(pFirst), S_OK) << lastErrorText();

    // A session that holds a machine already is busy, checked before the machine is looked at.
    EXPECT_EQ(lock(pFirst), QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(lastErrorText(), "The given session is busy");

    auto pSecond = FakeSession::create();
    EXPECT_EQ(lock(pSecond), QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(lastErrorText(), "The machine 'Alpha' is already locked for a session (or being unlocked)");
    EXPECT_EQ(pSecond->calls(), std::vector<std::string>{}); // no client call for a refusal

    EXPECT_EQ(m_pMachine->LockMachine(nullptr, LockType_Write), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aSession is NULL");

    ComPtr<IMachine> pLoose = createMachine("Loose");
    EXPECT_EQ(pLoose->LockMachine(static_cast<ISession *>(pSecond), LockType_Write), E_UNEXPECTED);
    EXPECT_EQ(lastErrorText(), "The machine 'Loose' is not registered");

    EXPECT_EQ(pFirst->UnlockMachine(), S_OK);
}

TEST_F(SessionTest, FailedAssignLeavesTheMachineUnlocked)
{
    auto pSession = FakeSession::create();
    pSession->failCall("AssignMachine", E_OUTOFMEMORY);
    EXPECT_EQ(lock(pSession), E_OUTOFMEMORY);
    EXPECT_EQ(lastErrorText().rfind("Failed to assign the machine to the session (", 0), 0u) << lastErrorText();
    EXPECT_EQ(sessionState(), SessionState_Unlocked);
    auto pNext = FakeSession::create();
    EXPECT_EQ(lock(pNext), S_OK) << lastErrorText();
    EXPECT_EQ(pNext->UnlockMachine(), S_OK);
}

// A client's failure is named as a result, never as a runtime status.
TEST_F(SessionTest, ClientFailuresAreNamedAsResults)
{
    struct
    {
        bool fShared;           // a second, shared lock beside a direct session
        const char *pszCall;    // the call of the (shared or direct) session that fails
        HRESULT hrc;
        const char *pszText;
    } const aCases[] = {
        {false, "AssignMachine", E_FAIL, "Failed to assign the machine to the session (E_FAIL (0x80004005))"},
        {false, "AssignMachine", QUIL_E_INVALID_OBJECT_STATE,
         "Failed to assign the machine to the session (QUIL_E_INVALID_OBJECT_STATE (0x80BB0007))"},
        {false, "AssignMachine", static_cast<HRESULT>(0x80AB0001),
         "Failed to assign the machine to the session (0x80AB0001)"},
        {true, "AssignRemoteMachine", static_cast<HRESULT>(0x800706BE),
         "Failed to assign the machine to the session (RPC_S_CALL_FAILED (0x800706BE))"},
        {true, "GetRemoteConsole", static_cast<HRESULT>(0x800706BA),
         "Failed to get a console object from the direct session (RPC_S_SERVER_UNAVAILABLE (0x800706BA))"},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszText);
        auto pDirect = FakeSession::create();
        auto pSession = FakeSession::create();
        if (c.fShared)
        {
            ASSERT_EQ(lock(pDirect), S_OK) << lastErrorText();
            (std::string(c.pszCall) == "GetRemoteConsole" ? pDirect : pSession)->failCall(c.pszCall, c.hrc);
        }
        else
            pSession->failCall(c.pszCall, c.hrc);
        EXPECT_TRUE(FAILED(lock(pSession, c.fShared ? LockType_Shared : LockType_Write)));
        EXPECT_EQ(lastErrorText(), c.pszText);
        if (c.fShared)
        {
            EXPECT_EQ(pDirect->UnlockMachine(), S_OK);
        }
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    }
}

TEST_F(SessionTest, SharedLocksGetTheDirectSessionsConsole)
{
    // A shared request on an unlocked machine takes the write lock.
    auto pDirect = FakeSession::create();
    ASSERT_EQ(lock(pDirect, LockType_Shared), S_OK) << lastErrorText();
    SessionType enmType = SessionType_Null;
    pDirect->get_Type(&enmType);
    EXPECT_EQ(enmType, SessionType_WriteLock);

    auto pShared = FakeSession::create();
    ASSERT_EQ(lock(pShared, LockType_Shared), S_OK) << lastErrorText();
    pShared->get_Type(&enmType);
    EXPECT_EQ(enmType, SessionType_Shared);
    EXPECT_EQ(static_cast<IConsole *>(pShared->console()), static_cast<IConsole *>(pDirect->console()));
    EXPECT_EQ(pShared->calls(), (std::vector<std::string>{"AssignRemoteMachine"}));

    // A session the machine does not know cannot end there.
    auto pStranger = FakeSession::create();
    ComPtr<IProgress> pProgress;
    EXPECT_EQ(controlOf(pDirect)->OnSessionEnd(static_cast<ISession *>(pStranger), pProgress.asOutParam()),
              E_INVALIDARG);
    EXPECT_NE(lastErrorText().find("The session is not found in the session list!"), std::string::npos);

    // The shared session ends on its own; a second one is told to go when the direct one ends.
    EXPECT_EQ(pShared->UnlockMachine(), S_OK);
    EXPECT_EQ(sessionState(), SessionState_Locked);
    auto pShared2 = FakeSession::create();
    ASSERT_EQ(lock(pShared2, LockType_Shared), S_OK) << lastErrorText();
    EXPECT_EQ(pDirect->UnlockMachine(), S_OK);
    EXPECT_EQ(pDirect->closingResult(), S_OK);
    SessionState enmState = SessionState_Null;
    pShared2->get_State(&enmState);
    EXPECT_EQ(enmState, SessionState_Unlocked);
    EXPECT_EQ(pShared2->calls().back(), "Uninitialize");
}

// A client that dies while it holds a machine that never ran leaves it powered off: only a
// machine that runs (ATeardownWaitsForAHeldStateDependency) is aborted.
TEST_F(SessionTest, ClientDeathLeavesAPoweredOffMachineAsItWas)
{
    auto pSession = FakeSession::create();
    ASSERT_EQ(lock(pSession), S_OK) << lastErrorText();
    pSession->dropIpcHolder(); // the client process ends without a word

    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    EXPECT_EQ(machineState(), MachineState_PoweredOff);
    EXPECT_EQ(readText(m_settings).find("aborted="), std::string::npos);
    EXPECT_TRUE(waitUntil([&] { return sessionEvents().size() == 2; }));
    EXPECT_EQ(machineEvents(), std::vector<MachineState>{});
    EXPECT_EQ(sessionEvents(), (std::vector<SessionState>{SessionState_Locked, SessionState_Unlocked}));

    auto pNext = FakeSession::create();
    EXPECT_EQ(lock(pNext), S_OK) << lastErrorText();
    EXPECT_EQ(pNext->UnlockMachine(), S_OK);
}

// A state dependency held while the client dies holds the teardown: the machine is aborted and
// the session ends only once the dependency goes, whichever object it was taken through.
TEST_F(SessionTest, ATeardownWaitsForAHeldStateDependency)
{
    Machine *pMachine = static_cast<Machine *>(static_cast<IMachine *>(m_pMachine));
    for (bool fThroughSession : {true, false})
    {
        SCOPED_TRACE(fThroughSession ? "held through the session machine" : "held through the machine");
        auto pSession = FakeSession::create();
        ASSERT_EQ(lock(pSession), S_OK) << lastErrorText();
        ASSERT_EQ(controlOf(pSession)->UpdateState(MachineState_Running), S_OK);
        ComObjPtr<SessionMachine> pSessionMachine;
        ASSERT_TRUE(pMachine->isSessionOpen(pSessionMachine, nullptr, nullptr, false));
        Machine *pHolder = fThroughSession ? static_cast<Machine *>(pSessionMachine) : pMachine;
        ASSERT_EQ(pHolder->addStateDependency(), S_OK) << lastErrorText();

        pSession->dropIpcHolder();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(sessionState(), SessionState_Locked);
        EXPECT_EQ(machineState(), MachineState_Running);

        pHolder->releaseStateDependency();
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        EXPECT_EQ(machineState(), MachineState_Aborted);
        pSessionMachine.setNull();
    }
}

TEST_F(SessionTest, StateChangesThroughTheSessionMachine)
{
    auto pSession = FakeSession::create();
    ASSERT_EQ(lock(pSession), S_OK) << lastErrorText();
    ComPtr<IInternalMachineControl> pControl = controlOf(pSession);
    EXPECT_EQ(pControl->UpdateState(MachineState_PoweredOff), E_FAIL); // the state it has
    EXPECT_EQ(pControl->UpdateState(MachineState_Starting), S_OK);
    EXPECT_EQ(pControl->UpdateState(MachineState_Running), S_OK);
    EXPECT_EQ(machineState(), MachineState_Running);
    EXPECT_EQ(pControl->UpdateState(MachineState_PoweredOff), S_OK);
    EXPECT_TRUE(waitUntil([&] { return machineEvents().size() == 3; }));
    EXPECT_EQ(machineEvents(), (std::vector<MachineState>{MachineState_Starting, MachineState_Running,
                                                           MachineState_PoweredOff}));
    pControl.setNull();
    EXPECT_EQ(pSession->UnlockMachine(), S_OK);
}

std::string progressError(IProgress *pProgress)
{
    ComPtr<IQuillstoneErrorInfo> pInfo;
    com::Bstr bstrText;
    if (SUCCEEDED(pProgress->get_ErrorInfo(pInfo.asOutParam())) && pInfo)
        pInfo->get_Text(bstrText.asOutParam());
    return str(bstrText);
}

LONG progressResult(IProgress *pProgress)
{
    BOOL fCompleted = FALSE;
    LONG lResult = 0;
    EXPECT_EQ(pProgress->get_Completed(&fCompleted), S_OK);
    EXPECT_TRUE(fCompleted);
    EXPECT_EQ(pProgress->get_ResultCode(&lResult), S_OK);
    return lResult;
}

TEST_F(SessionTest, PoweringDown)
{
    auto pSession = FakeSession::create();
    ASSERT_EQ(lock(pSession), S_OK) << lastErrorText();
    ComPtr<IInternalMachineControl> pControl = controlOf(pSession);
    ASSERT_EQ(pControl->UpdateState(MachineState_Running), S_OK);

    // A failed power-down returns to the state it began in; the console's message reaches the progress.
    ComPtr<IProgress> pProgress, pSecond;
    ASSERT_EQ(pControl->BeginPoweringDown(pProgress.asOutParam()), S_OK);
    EXPECT_EQ(machineState(), MachineState_Stopping);
    EXPECT_EQ(pControl->BeginPoweringDown(pSecond.asOutParam()), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(lastErrorText(), "Cannot power down the machine while another operation of its console is under way "
                               "(machine state: Stopping)");
    EXPECT_EQ(pControl->EndPoweringDown(S_OK, nullptr), E_FAIL); // not PoweredOff yet
    EXPECT_EQ(pControl->EndPoweringDown(E_OUTOFMEMORY, com::Bstr("The 100% sure failure").raw()), S_OK);
    EXPECT_EQ(machineState(), MachineState_Running);
    EXPECT_EQ(progressResult(pProgress), E_OUTOFMEMORY);
    EXPECT_EQ(progressError(pProgress), "The 100% sure failure");

    ASSERT_EQ(pControl->BeginPoweringDown(pProgress.asOutParam()), S_OK);
    ASSERT_EQ(pControl->UpdateState(MachineState_PoweredOff), S_OK);
    EXPECT_EQ(pControl->EndPoweringDown(S_OK, nullptr), S_OK);
    EXPECT_EQ(progressResult(pProgress), S_OK);
    EXPECT_EQ(pControl->EndPoweringDown(S_OK, nullptr), E_FAIL); // nothing in progress

    // Power-up without a launch progress is accepted.
    EXPECT_EQ(pControl->BeginPowerUp(nullptr), S_OK);
    EXPECT_EQ(pControl->EndPowerUp(S_OK), S_OK);
    pControl.setNull();
    EXPECT_EQ(pSession->UnlockMachine(), S_OK);
}

TEST_F(SessionTest, SavingTheExecutionState)
{
    auto pSession = FakeSession::create();
    ASSERT_EQ(lock(pSession), S_OK) << lastErrorText();
    ComPtr<IInternalMachineControl> pControl = controlOf(pSession);
    ComPtr<IProgress> pProgress;
    com::Bstr bstrPath;
    EXPECT_EQ(pControl->BeginSavingState(pProgress.asOutParam(), bstrPath.asOutParam()), E_FAIL); // not Paused
    ASSERT_EQ(pControl->UpdateState(MachineState_Running), S_OK);
    ASSERT_EQ(pControl->UpdateState(MachineState_Paused), S_OK);

    // A failed save returns to Paused and deletes the unfinished file.
    ASSERT_EQ(pControl->BeginSavingState(pProgress.asOutParam(), bstrPath.asOutParam()), S_OK);
    fs::path const folder = fs::path(m_settings).parent_path();
    fs::path sav(str(bstrPath));
    EXPECT_EQ(sav.parent_path(), folder / "Snapshots");
    EXPECT_EQ(sav.extension(), ".sav");
    EXPECT_EQ(machineState(), MachineState_Saving);
    fs::create_directories(sav.parent_path());
    std::ofstream(sav) << "half";
    EXPECT_EQ(pControl->EndSavingState(E_FAIL, com::Bstr("No space").raw()), S_OK);
    EXPECT_EQ(machineState(), MachineState_Paused);
    EXPECT_FALSE(fs::exists(sav));
    EXPECT_EQ(progressError(pProgress), "No space");

    // A save succeeds once the console reported Saved; the settings file names the file.
    ASSERT_EQ(pControl->BeginSavingState(pProgress.asOutParam(), bstrPath.asOutParam()), S_OK);
    sav = str(bstrPath);
    EXPECT_EQ(pControl->EndSavingState(S_OK, nullptr), E_FAIL); // still Saving
    ASSERT_EQ(pControl->UpdateState(MachineState_Saved), S_OK);
    EXPECT_EQ(pControl->EndSavingState(S_OK, nullptr), S_OK);
    EXPECT_EQ(progressResult(pProgress), S_OK);
    EXPECT_NE(readText(m_settings).find("stateFile=\"Snapshots/" + sav.filename().string() + "\""), std::string::npos);
    pControl.setNull();
    EXPECT_EQ(pSession->UnlockMachine(), S_OK);
    EXPECT_EQ(machineState(), MachineState_Saved);
}

TEST_F(SessionTest, SavedWithoutAStateFileBecomesPoweredOff)
{
    // A console that ends Saving after a save that never completed: nothing to restore from.
    auto pSession = FakeSession::create();
    ASSERT_EQ(lock(pSession), S_OK) << lastErrorText();
    ComPtr<IInternalMachineControl> pControl = controlOf(pSession);
    ASSERT_EQ(pControl->UpdateState(MachineState_Running), S_OK);
    ASSERT_EQ(pControl->UpdateState(MachineState_Paused), S_OK);
    ASSERT_EQ(pControl->UpdateState(MachineState_Saved), S_OK);
    EXPECT_EQ(machineState(), MachineState_PoweredOff);
    pControl.setNull();
    EXPECT_EQ(pSession->UnlockMachine(), S_OK);
    EXPECT_EQ(machineState(), MachineState_PoweredOff);
    EXPECT_EQ(readText(m_settings).find("stateFile="), std::string::npos);
}

// The console reports Saved once the state file is whole, while its VM can still run on: the
// machine is Saved only once its settings name the file. Where they cannot be written the report
// fails with the cause, the machine stays Saving and the console fails the save (the file goes);
// once they name it, the save stands whatever the VM process does next.
TEST_F(SessionTest, ASaveIsSavedOnlyOnceTheSettingsNameItsFile)
{
    auto pSession = FakeSession::create();
    ASSERT_EQ(lock(pSession), S_OK) << lastErrorText();
    ComPtr<IInternalMachineControl> pControl = controlOf(pSession);
    ASSERT_EQ(pControl->UpdateState(MachineState_Running), S_OK);
    ASSERT_EQ(pControl->UpdateState(MachineState_Paused), S_OK);
    ComPtr<IProgress> pProgress;
    com::Bstr bstrPath;
    ASSERT_EQ(pControl->BeginSavingState(pProgress.asOutParam(), bstrPath.asOutParam()), S_OK);
    fs::path sav = str(bstrPath);
    fs::create_directories(sav.parent_path());
    std::ofstream(sav) << "whole";
    std::string const strBefore = readText(m_settings);
    fs::create_directory(m_settings + "-tmp"); // the settings file's temporary copy cannot be made now
    EXPECT_EQ(pControl->UpdateState(MachineState_Saved), QUIL_E_FILE_ERROR);
    std::string const strError = lastErrorText();
    EXPECT_EQ(strError, "The state of the machine 'Alpha' could not be saved: its settings file '" + m_settings
                            + "' could not be written (VERR_IS_A_DIRECTORY)");
    EXPECT_EQ(machineState(), MachineState_Saving);
    EXPECT_EQ(readText(m_settings), strBefore);
    EXPECT_EQ(pControl->EndSavingState(E_FAIL, com::Bstr(strError.c_str()).raw()), S_OK);
    EXPECT_EQ(machineState(), MachineState_Paused);
    // No Saved was announced in between (the events come in the order they were fired, and
    // late: the Paused before the save may be the last one heard yet).
    EXPECT_TRUE(waitUntil([&] {
        std::vector<MachineState> const heard = machineEvents();
        auto const itSaving = std::find(heard.rbegin(), heard.rend(), MachineState_Saving);
        return itSaving != heard.rend() && itSaving != heard.rbegin() && heard.back() == MachineState_Paused;
    }));
    std::vector<MachineState> const events = machineEvents();
    EXPECT_EQ(events[events.size() - 2], MachineState_Saving);
    EXPECT_FALSE(fs::exists(sav));
    EXPECT_EQ(progressError(pProgress), strError);
    fs::remove(m_settings + "-tmp");
    // A later write of the state carries nothing of the failed one.
    ASSERT_EQ(pControl->UpdateState(MachineState_PoweredOff), S_OK);
    EXPECT_EQ(readText(m_settings).find("stateFile="), std::string::npos);
    ASSERT_EQ(pControl->UpdateState(MachineState_Running), S_OK);
    ASSERT_EQ(pControl->UpdateState(MachineState_Paused), S_OK);

    // Written: Saved with the file named at once; the VM process that ends before its
    // EndSavingState leaves the save standing, and its saver hears of the success.
    ASSERT_EQ(pControl->BeginSavingState(pProgress.asOutParam(), bstrPath.asOutParam()), S_OK);
    sav = str(bstrPath);
    std::ofstream(sav) << "whole";
    ASSERT_EQ(pControl->UpdateState(MachineState_Saved), S_OK) << lastErrorText();
    EXPECT_NE(readText(m_settings).find("stateFile=\"Snapshots/" + sav.filename().string() + "\""), std::string::npos);
    EXPECT_EQ(pControl->UpdateState(MachineState_Saved), E_FAIL); // the VM's end reports it once more
    pControl.setNull();
    pSession->dropIpcHolder();
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    EXPECT_EQ(progressResult(pProgress), S_OK);
    EXPECT_EQ(machineState(), MachineState_Saved);
    EXPECT_TRUE(fs::exists(sav));
    EXPECT_NE(readText(m_settings).find("stateFile=\"Snapshots/" + sav.filename().string() + "\""), std::string::npos);
}

TEST_F(SessionTest, ASaveIsRefusedWhereTheSettingsFileCannotBeWritten)
{
    auto pSession = FakeSession::create();
    ASSERT_EQ(lock(pSession), S_OK) << lastErrorText();
    ComPtr<IInternalMachineControl> pControl = controlOf(pSession);
    ASSERT_EQ(pControl->UpdateState(MachineState_Running), S_OK);
    ASSERT_EQ(pControl->UpdateState(MachineState_Paused), S_OK);
    fs::create_directory(m_settings + "-tmp"); // no new file can be made beside the settings file
    ComPtr<IProgress> pProgress;
    com::Bstr bstrPath;
    EXPECT_EQ(pControl->BeginSavingState(pProgress.asOutParam(), bstrPath.asOutParam()), QUIL_E_FILE_ERROR);
    EXPECT_NE(lastErrorText().find("cannot be saved: its settings file"), std::string::npos);
    EXPECT_EQ(machineState(), MachineState_Paused); // nothing began: the console resumes it
    fs::remove(m_settings + "-tmp");
    EXPECT_EQ(pControl->BeginSavingState(pProgress.asOutParam(), bstrPath.asOutParam()), S_OK) << lastErrorText();
    EXPECT_EQ(pControl->EndSavingState(E_FAIL, nullptr), S_OK);
    pControl.setNull();
    EXPECT_EQ(pSession->UnlockMachine(), S_OK);
}

TEST_F(SessionTest, AdoptingASavedState)
{
    auto pSession = FakeSession::create();
    ASSERT_EQ(lock(pSession), S_OK) << lastErrorText();
    ComPtr<IInternalMachineControl> pControl = controlOf(pSession);
    EXPECT_EQ(pControl->AdoptSavedState(nullptr), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aSavedStateFile is empty or NULL");
    EXPECT_EQ(pControl->AdoptSavedState(com::Bstr("adopted.sav").raw()), S_OK); // need not exist
    EXPECT_EQ(machineState(), MachineState_Saved);
    EXPECT_NE(readText(m_settings).find("stateFile=\"adopted.sav\""), std::string::npos);
    EXPECT_EQ(pControl->AdoptSavedState(com::Bstr("again.sav").raw()), E_FAIL); // Saved already
    pControl.setNull();
    EXPECT_EQ(pSession->UnlockMachine(), S_OK);
}

TEST_F(SessionTest, ChangeHooksAndStateReportsReachTheClientWhileItHoldsTheMachine)
{
    auto pSession = FakeSession::create();
    ASSERT_EQ(lock(pSession), S_OK) << lastErrorText();
    std::vector<ComObjPtr<SessionMachine>> opened;
    m_pRoot->getOpenedMachines(opened);
    ASSERT_EQ(opened.size(), 1u);
    ComObjPtr<SessionMachine> pSessionMachine = opened[0];

    EXPECT_EQ(pSessionMachine->onCPUChange(3, TRUE), S_OK);
    EXPECT_EQ(pSessionMachine->onSharedFolderChange(), S_OK);
    pSession->failCall("OnStorageControllerChange", E_ACCESSDENIED);
    EXPECT_EQ(pSessionMachine->onStorageControllerChange(), E_ACCESSDENIED); // the client's answer
    pSession->failCall("UpdateMachineState", QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(pSessionMachine->reportStateToClient(), QUIL_E_INVALID_VM_STATE);
    std::vector<std::string> calls = pSession->calls();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
              (std::vector<std::string>{"OnCPUChange", "OnSharedFolderChange", "OnStorageControllerChange",
                                        "UpdateMachineState"}));

    // Once the client announced its end, nothing more reaches it; a session machine without
    // a client answers S_OK.
    ComPtr<IProgress> pClosing;
    ASSERT_EQ(controlOf(pSession)->OnSessionEnd(static_cast<ISession *>(pSession), pClosing.asOutParam()), S_OK);
    EXPECT_EQ(sessionState(), SessionState_Unlocking);
    EXPECT_EQ(pSessionMachine->onCPUChange(1, FALSE), S_OK);
    EXPECT_EQ(pSessionMachine->reportStateToClient(), S_OK);
    EXPECT_EQ(controlOf(pSession)->BeginPowerUp(nullptr), QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(pSession->calls().size(), calls.size());
    pSessionMachine.setNull();
    opened.clear();
    pSession->dropIpcHolder(); // the client lets the mutex go: the end is a normal one
    EXPECT_EQ(pClosing->WaitForCompletion(30000), S_OK);
    EXPECT_EQ(progressResult(pClosing), S_OK);
    EXPECT_EQ(machineState(), MachineState_PoweredOff);
}

TEST_F(SessionTest, ALockWaitsASecondForASessionThatIsClosing)
{
    for (int msRelease : {200, 3000})
    {
        SCOPED_TRACE(msRelease);
        auto pOld = FakeSession::create();
        ASSERT_EQ(lock(pOld), S_OK) << lastErrorText();
        ComPtr<IProgress> pClosing;
        ASSERT_EQ(controlOf(pOld)->OnSessionEnd(static_cast<ISession *>(pOld), pClosing.asOutParam()), S_OK);
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(msRelease));
            pOld->dropIpcHolder();
        });
        auto pNew = FakeSession::create();
        HRESULT const hrc = lock(pNew);
        std::string const strError = lastErrorText();
        releaser.join();
        EXPECT_EQ(pClosing->WaitForCompletion(30000), S_OK);
        if (msRelease < 1000)
        {
            EXPECT_EQ(hrc, S_OK) << strError;
            EXPECT_EQ(pNew->UnlockMachine(), S_OK);
        }
        else
        {
            EXPECT_EQ(hrc, QUIL_E_INVALID_OBJECT_STATE);
            EXPECT_EQ(strError, "The machine 'Alpha' is already locked for a session (or being unlocked)");
        }
    }
}

TEST_F(SessionTest, ARunningMachineIsAbortedWhenTheServerEnds)
{
    auto pSession = FakeSession::create();
    ASSERT_EQ(lock(pSession), S_OK) << lastErrorText();
    ASSERT_EQ(controlOf(pSession)->UpdateState(MachineState_Running), S_OK);
    m_pMachine.setNull();
    closeRoot();
    EXPECT_NE(readText(m_settings).find("aborted=\"true\""), std::string::npos);
}

/** Registered machines whose settings files name a saved-state file. */
class SavedSessionTest : public SessionTest
{
protected:
    void openSaved(const std::string &strName, const std::string &strStateFile)
    {
        m_pMachine.setNull();
        fs::path const file = m_base / "Quillstone VMs" / strName / (strName + ".quil");
        settings::MachineConfigFile config = newMachineRecord(strName);
        config.strStateFile = strStateFile.c_str();
        ASSERT_NO_FATAL_FAILURE(openRegistered(config, file, m_pMachine));
        m_settings = file.string();
        ASSERT_EQ(machineState(), MachineState_Saved);
    }
};

// A client that dies while it holds a Saved machine leaves it Saved with its file; a discard
// then deletes the file only where it is the machine's own and the session allows it.
TEST_F(SavedSessionTest, DeathWhileSavedKeepsTheStateAndADiscardDeletesOnlyAnOwnFile)
{
    struct Case
    {
        const char *pszStateFile; // as stored, relative to the machine folder
        bool fKeep;               // SetRemoveSavedStateFile(false) before the discard
        bool fDeleted;
    };
    fs::path const outside = m_base / "outside.sav";
    int iCase = 0;
    for (Case const &c : {Case{"Snapshots/one.sav", false, true}, Case{"Snapshots/two.sav", true, false},
                          Case{"../../outside.sav", false, false}})
    {
        SCOPED_TRACE(c.pszStateFile);
        std::string const strName = "Saved" + std::to_string(iCase++);
        fs::path const sav = (m_base / "Quillstone VMs" / strName / c.pszStateFile).lexically_normal();
        fs::create_directories(sav.parent_path());
        std::ofstream(sav) << "state";
        openSaved(strName, c.pszStateFile);

        auto pSession = FakeSession::create();
        ASSERT_EQ(lock(pSession), S_OK) << lastErrorText();
        pSession->dropIpcHolder();
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        EXPECT_EQ(machineState(), MachineState_Saved);
        EXPECT_TRUE(fs::exists(sav));
        EXPECT_NE(readText(m_settings).find("stateFile="), std::string::npos);

        pSession = FakeSession::create();
        ASSERT_EQ(lock(pSession), S_OK) << lastErrorText();
        if (c.fKeep)
        {
            ASSERT_EQ(controlOf(pSession)->SetRemoveSavedStateFile(FALSE), S_OK);
        }
        EXPECT_EQ(controlOf(pSession)->UpdateState(MachineState_PoweredOff), S_OK);
        EXPECT_EQ(machineState(), MachineState_PoweredOff);
        EXPECT_EQ(fs::exists(sav), !c.fDeleted);
        EXPECT_EQ(readText(m_settings).find("stateFile="), std::string::npos); // forgotten in any case
        EXPECT_EQ(pSession->UnlockMachine(), S_OK);
    }
    EXPECT_TRUE(fs::exists(outside));
}

} // namespace

// A registered machine's own hardware objects refuse changes; the write-locked session's
// objects take them, keep them private until the commit, then hand them to the machine.
TEST_F(SessionTest, HardwareChangesNeedAWriteLockedSession)
{
    Machine *pMachine = static_cast<Machine *>(static_cast<IMachine *>(m_pMachine));
    BandwidthControl *pPlain = pMachine->getBandwidthControl();
    ASSERT_NE(pPlain, nullptr);
    com::Bstr const bstrGroup("Limit");
    EXPECT_EQ(pPlain->CreateBandwidthGroup(bstrGroup.raw(), BandwidthGroupType_Disk, 10), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(lastErrorText(), "The machine is not mutable (state is PoweredOff)");

    ComPtr<FakeSession> pSession = FakeSession::create();
    ASSERT_EQ(lock(pSession), S_OK) << lastErrorText();
    ComObjPtr<SessionMachine> pSessionMachine;
    ASSERT_TRUE(pMachine->isSessionOpen(pSessionMachine, nullptr, nullptr, false));
    BandwidthControl *pLocked = pSessionMachine->getBandwidthControl();
    ASSERT_NE(pLocked, pPlain);
    EXPECT_EQ(pLocked->CreateBandwidthGroup(bstrGroup.raw(), BandwidthGroupType_Disk, 10), S_OK) << lastErrorText();
    ComPtr<IBandwidthGroup> pGroup;
    EXPECT_EQ(pPlain->GetBandwidthGroup(bstrGroup.raw(), pGroup.asOutParam()), QUIL_E_OBJECT_NOT_FOUND);

    EXPECT_EQ(pSessionMachine->SaveSettings(), S_OK) << lastErrorText();
    EXPECT_EQ(pPlain->GetBandwidthGroup(bstrGroup.raw(), pGroup.asOutParam()), S_OK);
    std::ifstream file(m_settings);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("name=\"Limit\""), std::string::npos) << text.str();
    pSessionMachine.setNull();
    ASSERT_EQ(pSession->UnlockMachine(), S_OK) << lastErrorText();
    EXPECT_EQ(pPlain->GetBandwidthGroup(bstrGroup.raw(), pGroup.asOutParam()), S_OK);
}
