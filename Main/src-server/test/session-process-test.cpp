// Sessions through the server program: a client launches the fake front end (a copy of the
// server with the fake front ends beside it), which locks the machine from its own process and
// plays a VM process; the test kills it, stops it or lets it save the machine's state.
#include "event-test-support.h"
#include "front-end-fixture.h"

#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/utf8str.h>
#include <main/state-names.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/** A passive listener of the root object's machine and session state events, read by the test. */
class StateEvents
{
public:
    explicit StateEvents(IQuillstone *pRoot)
    {
        EXPECT_EQ(S_OK, pRoot->get_EventSource(m_pSource.asOutParam()));
        EXPECT_EQ(S_OK, m_pSource->CreateListener(m_pListener.asOutParam()));
        EXPECT_EQ(S_OK, m_pSource->RegisterListener(m_pListener,
                                                    TestArray({QuilEventType_OnSessionStateChanged,
                                                               QuilEventType_OnMachineStateChanged}),
                                                    FALSE));
    }
    ~StateEvents() { m_pSource->UnregisterListener(m_pListener); }

    /** The events ("session Locked", "machine Running") that arrive until strLast or 30 s. */
    std::vector<std::string> until(const std::string &strLast)
    {
        std::vector<std::string> events;
        auto const end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end && (events.empty() || events.back() != strLast))
        {
            ComPtr<IEvent> pEvent;
            if (FAILED(m_pSource->GetEvent(m_pListener, 200, pEvent.asOutParam())) || !pEvent)
                continue;
            ComPtr<ISessionStateChangedEvent> pSession;
            ComPtr<IMachineStateChangedEvent> pMachine;
            if (SUCCEEDED(pEvent->QueryInterface(IID_ISessionStateChangedEvent, (void **)pSession.asOutParam())))
            {
                SessionState enmState = SessionState_Null;
                pSession->get_State(&enmState);
                events.push_back(std::string("session ") + sessionStateToString(enmState));
            }
            else if (SUCCEEDED(pEvent->QueryInterface(IID_IMachineStateChangedEvent, (void **)pMachine.asOutParam())))
            {
                MachineState enmState = MachineState_Null;
                pMachine->get_State(&enmState);
                events.push_back(std::string("machine ") + machineStateToString(enmState));
            }
            m_pSource->EventProcessed(m_pListener, pEvent);
        }
        return events;
    }

private:
    ComPtr<IEventSource> m_pSource;
    ComPtr<IEventListener> m_pListener;
};

class SessionProcessTest : public FrontEndProcessTest
{
protected:
    pid_t childPid()
    {
        std::istringstream in(log());
        std::string strWord;
        pid_t pid = -1;
        in >> strWord >> pid;
        return strWord == "pid" ? pid : -1;
    }
};

TEST_F(SessionProcessTest, RunThenKillThenStop)
{
    ComPtr<FakeSession> pSession;
    ComPtr<IProgress> pProgress = launch("run", pSession);
    ASSERT_TRUE(pProgress);
    ULONG cOperations = 0;
    EXPECT_EQ(S_OK, pProgress->get_OperationCount(&cOperations));
    EXPECT_EQ(2u, cOperations);
    ASSERT_EQ(S_OK, pProgress->WaitForCompletion(30000));
    LONG lResult = -1;
    EXPECT_EQ(S_OK, pProgress->get_ResultCode(&lResult));
    EXPECT_EQ(S_OK, lResult) << log();
    EXPECT_EQ(MachineState_Running, machineState());
    com::Bstr bstrType;
    EXPECT_EQ(S_OK, m_pMachine->get_SessionType(bstrType.asOutParam()));
    EXPECT_EQ("headless", std::string(com::Utf8Str(bstrType).c_str()));
    ULONG uPid = 0;
    EXPECT_EQ(S_OK, m_pMachine->get_SessionPid(&uPid));
    pid_t const child = childPid();
    EXPECT_EQ(static_cast<ULONG>(child), uPid);
    SessionType enmType = SessionType_Null;
    pSession->get_Type(&enmType);
    EXPECT_EQ(SessionType_Remote, enmType); // the launching client shares the machine

    // The VM process dies: the machine is aborted and the session ends.
    ASSERT_GT(child, 0);
    kill(child, SIGKILL);
    EXPECT_TRUE(waitFor([&] { return sessionState() == SessionState_Unlocked; }));
    EXPECT_EQ(MachineState_Aborted, machineState());
    EXPECT_NE(std::string::npos, readFile(m_settings).find("aborted=\"true\""));
    EXPECT_TRUE(waitFor([&] { return kill(child, 0) != 0; })); // reaped by the server

    // A new session; stopped with SIGTERM it powers off and closes normally.
    pProgress = launch("run", pSession);
    ASSERT_EQ(S_OK, pProgress->WaitForCompletion(30000));
    EXPECT_EQ(MachineState_Running, machineState()) << log();
    pid_t const second = childPid();
    ASSERT_GT(second, 0);
    kill(second, SIGTERM);
    EXPECT_TRUE(waitFor([&] { return log().find("closing") != std::string::npos; }));
    EXPECT_NE(std::string::npos, log().find("closing 0x00000000")) << log();
    EXPECT_EQ(MachineState_PoweredOff, machineState());
    EXPECT_TRUE(waitFor([&] { return sessionState() == SessionState_Unlocked; }));
}

// What a client of the server sees of sessions through a passive listener: its own lock and
// unlock, then a launched VM process that starts, runs and dies.
TEST_F(SessionProcessTest, StateEventsReachAPassiveListener)
{
    StateEvents events(m_pRoot);
    ComPtr<FakeSession> pSession = FakeSession::create();
    ASSERT_EQ(S_OK, m_pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write)) << lastErrorText();
    ASSERT_EQ(S_OK, pSession->UnlockMachine()) << lastErrorText();
    EXPECT_EQ(events.until("session Unlocked"), (std::vector<std::string>{"session Locked", "session Unlocked"}));

    ComPtr<IProgress> pProgress = launch("run", pSession);
    ASSERT_TRUE(pProgress);
    ASSERT_EQ(S_OK, pProgress->WaitForCompletion(30000));
    EXPECT_EQ(events.until("machine Running"),
              (std::vector<std::string>{"session Spawning", "session Locked", "machine Starting", "machine Running"}))
        << log();
    pid_t const child = childPid();
    ASSERT_GT(child, 0);
    kill(child, SIGKILL);
    EXPECT_EQ(events.until("session Unlocked"), (std::vector<std::string>{"machine Aborted", "session Unlocked"}));
}

// A VM process that powers up with a progress of its own: the launch progress continues with
// that progress's operation and ends with its failure.
TEST_F(SessionProcessTest, TheLaunchProgressFollowsTheVMProcessProgress)
{
    ComPtr<FakeSession> pSession;
    ComPtr<IProgress> pProgress = launch("slowstart", pSession);
    ASSERT_TRUE(pProgress);
    ASSERT_TRUE(waitFor([&] { return log().find("starting") != std::string::npos; })) << log();
    EXPECT_NE(std::string::npos, log().find("starting 0x00000000")) << log();
    ULONG uOperation = 0, uPercent = 0;
    com::Bstr bstrOperation;
    EXPECT_EQ(S_OK, pProgress->get_Operation(&uOperation));
    EXPECT_EQ(1u, uOperation);
    EXPECT_EQ(S_OK, pProgress->get_OperationDescription(bstrOperation.asOutParam()));
    EXPECT_EQ("Starting the fake machine", std::string(com::Utf8Str(bstrOperation).c_str()));
    EXPECT_EQ(S_OK, pProgress->get_OperationPercent(&uPercent));
    EXPECT_EQ(50u, uPercent);
    // The launch's own first operation weighs 2 of 10; the VM process's quarter of the other 8.
    EXPECT_EQ(S_OK, pProgress->get_Percent(&uPercent));
    EXPECT_EQ(40u, uPercent);
    BOOL fCompleted = TRUE;
    EXPECT_EQ(S_OK, pProgress->get_Completed(&fCompleted));
    EXPECT_FALSE(fCompleted);

    kill(childPid(), SIGTERM);
    ASSERT_EQ(S_OK, pProgress->WaitForCompletion(30000));
    LONG lResult = S_OK;
    EXPECT_EQ(S_OK, pProgress->get_ResultCode(&lResult));
    EXPECT_EQ(E_FAIL, lResult);
    ComPtr<IQuillstoneErrorInfo> pInfo;
    com::Bstr bstrText;
    ASSERT_EQ(S_OK, pProgress->get_ErrorInfo(pInfo.asOutParam()));
    ASSERT_TRUE(pInfo);
    pInfo->get_Text(bstrText.asOutParam());
    EXPECT_EQ("The fake machine did not start", std::string(com::Utf8Str(bstrText).c_str()));
    EXPECT_TRUE(waitFor([&] { return sessionState() == SessionState_Unlocked; })) << log();
    EXPECT_EQ(MachineState_PoweredOff, machineState());
}

TEST_F(SessionProcessTest, AnEmergencyStopKillsTheVMProcess)
{
    ComPtr<FakeSession> pSession;
    ComPtr<IProgress> pProgress = launch("run", pSession);
    ASSERT_TRUE(pProgress);
    ASSERT_EQ(S_OK, pProgress->WaitForCompletion(30000));
    ASSERT_EQ(MachineState_Running, machineState()) << log();
    pid_t const child = childPid();
    ComPtr<IProgress> pNone;
    EXPECT_EQ(S_OK, m_pMachine->LaunchVMProcess(nullptr, com::Bstr("emergencystop").raw(), nullptr,
                                                pNone.asOutParam()))
        << lastErrorText();
    EXPECT_FALSE(pNone);
    EXPECT_TRUE(waitFor([&] { return sessionState() == SessionState_Unlocked; }));
    EXPECT_EQ(MachineState_Aborted, machineState());
    EXPECT_TRUE(waitFor([&] { return kill(child, 0) != 0; }));
}

TEST_F(SessionProcessTest, SavingTheState)
{
    ComPtr<FakeSession> pSession;
    ComPtr<IProgress> pProgress = launch("save", pSession);
    ASSERT_TRUE(pProgress);
    EXPECT_TRUE(waitFor([&] { return log().find("closing") != std::string::npos; })) << log();
    EXPECT_NE(std::string::npos, log().find("save 0x00000000")) << log();
    EXPECT_EQ(MachineState_Saved, machineState());
    std::string const strFile = readFile(m_settings);
    size_t const pos = strFile.find("stateFile=\"Snapshots/");
    ASSERT_NE(std::string::npos, pos) << strFile;
    EXPECT_EQ(".sav\"", strFile.substr(strFile.find('"', pos + 11) - 4, 5));
}

// A VM process that locks a Saved machine and dies before it restores it ran nothing: the
// machine stays Saved with its file, whatever the process asked for its file.
TEST_F(SessionProcessTest, ACrashWhileSavedKeepsTheSavedState)
{
    for (bool fKeep : {true, false})
    {
        SCOPED_TRACE(fKeep ? "asked to keep it" : "not asked");
        ComPtr<FakeSession> pSession;
        launch("save", pSession);
        ASSERT_TRUE(waitFor([&] { return log().find("closing") != std::string::npos; })) << log();
        ASSERT_TRUE(waitFor([&] { return sessionState() == SessionState_Unlocked; }));
        ASSERT_EQ(MachineState_Saved, machineState());
        std::string strFile = readFile(m_settings);
        size_t const pos = strFile.find("stateFile=\"") + 11;
        fs::path const sav = m_settings.parent_path() / strFile.substr(pos, strFile.find('"', pos) - pos);
        ASSERT_TRUE(fs::exists(sav));

        launch("crash", pSession, fKeep ? "\nQUIL_FAKE_KEEP_SAV=1" : "");
        EXPECT_TRUE(waitFor([&] { return log().find("crashing") != std::string::npos; })) << log();
        EXPECT_TRUE(waitFor([&] { return sessionState() == SessionState_Unlocked; }));
        EXPECT_EQ(MachineState_Saved, machineState());
        EXPECT_TRUE(fs::exists(sav));
        EXPECT_EQ(strFile, readFile(m_settings));
    }
}

} // namespace
