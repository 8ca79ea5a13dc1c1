// Launching a VM process: the fake front ends beside the test program stand in for the real ones
// (fake-frontend.cpp), started by the server as it runs in this process.
#include "registered-machine-fixture.h"
#include "wait-until.h"

#include <server/machine/machine.h>

#include <glue/result-codes.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vm_launch_test {

/** What a fake front end recorded: its arguments and its environment. */
struct Record
{
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
};

bool readRecord(const fs::path &path, Record &rRecord)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    char chKind;
    size_t cch;
    while (in >> chKind >> cch)
    {
        in.get();
        std::string strItem(cch, '\0');
        in.read(strItem.data(), static_cast<std::streamsize>(cch));
        in.get();
        if (chKind == 'A')
            rRecord.args.push_back(strItem);
        else
        {
            size_t const off = strItem.find('=');
            rRecord.env[strItem.substr(0, off)] = strItem.substr(off + 1);
        }
    }
    return true;
}

std::string progressError(IProgress *pProgress)
{
    ComPtr<IQuillstoneErrorInfo> pInfo;
    com::Bstr bstrText;
    if (SUCCEEDED(pProgress->get_ErrorInfo(pInfo.asOutParam())) && pInfo)
        pInfo->get_Text(bstrText.asOutParam());
    return str(bstrText);
}

class LaunchTest : public RegisteredMachineTest
{
protected:
    void SetUp() override
    {
        RegisteredMachineTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(registerNewMachine("Alpha"));
        m_record = m_base / "record";

        m_pListener = TestListener::create();
        m_pListener->m_fnOnEvent = [this](IEvent *pEvent) {
            ComPtr<ISessionStateChangedEvent> pSession;
            if (SUCCEEDED(pEvent->QueryInterface(IID_ISessionStateChangedEvent, (void **)pSession.asOutParam())))
            {
                SessionState enmState = SessionState_Null;
                pSession->get_State(&enmState);
                std::lock_guard guard(m_eventLock);
                m_sessionEvents.push_back(enmState);
            }
        };
        ComPtr<IEventSource> pSource;
        ASSERT_EQ(m_pRoot->get_EventSource(pSource.asOutParam()), S_OK);
        ASSERT_EQ(pSource->RegisterListener(m_pListener, TestArray({QuilEventType_OnSessionStateChanged}), TRUE), S_OK);
    }

    HRESULT launch(FakeSession *pSession, const char *pszType, const std::string &strEnv, ComPtr<IProgress> &rpProgress)
    {
        return m_pMachine->LaunchVMProcess(static_cast<ISession *>(pSession), com::Bstr(pszType).raw(),
                                           com::Bstr(strEnv.c_str()).raw(), rpProgress.asOutParam());
    }
    std::string recordEnv(const char *pszMode) const
    {
        return std::string("QUIL_FAKE_MODE=") + pszMode + "\nQUIL_FAKE_RECORD=" + m_record.string();
    }
    std::vector<SessionState> sessionEvents()
    {
        std::lock_guard guard(m_eventLock);
        return m_sessionEvents;
    }
    static std::string programDir()
    {
        char szExe[4096];
        ssize_t const cch = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
        return fs::path(std::string(szExe, cch > 0 ? static_cast<size_t>(cch) : 0)).parent_path().string();
    }

    fs::path m_record;
    ComPtr<TestListener> m_pListener;
    std::mutex m_eventLock;
    std::vector<SessionState> m_sessionEvents;
};

TEST_F(LaunchTest, AProcessThatEndsBeforeLockingFailsTheLaunch)
{
    auto pSession = FakeSession::create();
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(launch(pSession, "headless", recordEnv("exit"), pProgress), S_OK) << lastErrorText();
    ASSERT_TRUE(pProgress);
    ULONG cOperations = 0;
    EXPECT_EQ(pProgress->get_OperationCount(&cOperations), S_OK);
    EXPECT_EQ(cOperations, 2u);
    com::Bstr bstrOperation;
    EXPECT_EQ(pProgress->get_OperationDescription(bstrOperation.asOutParam()), S_OK);
    EXPECT_EQ(str(bstrOperation), "Creating process for virtual machine \"Alpha\" (headless)");

    EXPECT_EQ(pProgress->WaitForCompletion(30000), S_OK);
    LONG lResult = 0;
    EXPECT_EQ(pProgress->get_ResultCode(&lResult), S_OK);
    EXPECT_EQ(lResult, E_FAIL);
    EXPECT_EQ(progressError(pProgress), "The virtual machine 'Alpha' has terminated unexpectedly during startup");
    EXPECT_EQ(sessionState(), SessionState_Unlocked);
    EXPECT_TRUE(waitUntil([&] { return sessionEvents().size() >= 2; }));
    EXPECT_EQ(sessionEvents(), (std::vector<SessionState>{SessionState_Spawning, SessionState_Unlocked}));
    EXPECT_EQ(pSession->calls(), (std::vector<std::string>{"AssignMachine", "Uninitialize"}));

    Record record;
    ASSERT_TRUE(readRecord(m_record, record));
    EXPECT_EQ(record.args, (std::vector<std::string>{programDir() + "/QuilHeadless", "--comment", "Alpha", "--startvm",
                                                     idOf(m_pMachine), "--qrde", "config"}));
    // Reaped by the client watcher: no zombie child is left.
    EXPECT_TRUE(waitUntil([] { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }));
}

TEST_F(LaunchTest, ProgramsAndEnvironment)
{
    struct Case
    {
        const char *pszType;
        std::vector<std::string> extra; // after the machine's id
        const char *pszProgram;
    };
    setenv("QUIL_TEST_REMOVED", "here", 1);
    for (Case const &c : {Case{"gui", {"--no-startvm-errormsgbox"}, "Quillstone"},
                          Case{"GUI/SDL", {}, "QuilSDL"},
                          Case{"capture", {"--qrde", "config", "--capture"}, "QuilHeadless"}})
    {
        SCOPED_TRACE(c.pszType);
        fs::remove(m_record);
        auto pSession = FakeSession::create();
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(launch(pSession, c.pszType, recordEnv("exit") + "\nA=1\nQUIL_TEST_REMOVED\nX=a\\\nb\n", pProgress),
                  S_OK)
            << lastErrorText();
        EXPECT_EQ(pProgress->WaitForCompletion(30000), S_OK);
        Record record;
        ASSERT_TRUE(readRecord(m_record, record));
        std::vector<std::string> args{programDir() + "/" + c.pszProgram, "--comment", "Alpha", "--startvm",
                                      idOf(m_pMachine)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(record.args, args);
        EXPECT_EQ(record.env["A"], "1");
        EXPECT_EQ(record.env.count("QUIL_TEST_REMOVED"), 0u);
        EXPECT_EQ(record.env["X"], "a\\\nb");
    }
    unsetenv("QUIL_TEST_REMOVED");
}

TEST_F(LaunchTest, Refusals)
{
    auto pSession = FakeSession::create();
    ComPtr<IProgress> pProgress;
    EXPECT_EQ(launch(pSession, "GUI/qt", recordEnv("exit"), pProgress), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Invalid session type: 'GUI/qt'");
    EXPECT_FALSE(fs::exists(m_record)); // nothing started
    EXPECT_EQ(sessionState(), SessionState_Unlocked);

    EXPECT_EQ(launch(pSession, "", "", pProgress), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aType is empty or NULL");
    EXPECT_EQ(m_pMachine->LaunchVMProcess(nullptr, com::Bstr("headless").raw(), nullptr, pProgress.asOutParam()),
              E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aSession is NULL");

    // An emergency stop needs a locked, running machine.
    EXPECT_EQ(m_pMachine->LaunchVMProcess(nullptr, com::Bstr("emergencystop").raw(), nullptr, pProgress.asOutParam()),
              QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(lastErrorText(), "The machine 'Alpha' is not locked by a session");
    EXPECT_EQ(m_pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write), S_OK);
    EXPECT_EQ(m_pMachine->LaunchVMProcess(nullptr, com::Bstr("emergencystop").raw(), nullptr, pProgress.asOutParam()),
              QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(lastErrorText(), "The machine 'Alpha' does not have a VM process");
    EXPECT_FALSE(pProgress);

    // The session is busy now; another session cannot launch for the locked machine.
    EXPECT_EQ(launch(pSession, "headless", "", pProgress), QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(lastErrorText(), "The given session is busy");
    auto pOther = FakeSession::create();
    EXPECT_EQ(launch(pOther, "headless", "", pProgress), QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(lastErrorText(), "The machine 'Alpha' is already locked by a session (or being locked or unlocked)");
    EXPECT_EQ(pSession->UnlockMachine(), S_OK);
}

TEST_F(LaunchTest, WhileSpawningOnlyTheStartedProcessMayLock)
{
    auto pLauncher = FakeSession::create();
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(launch(pLauncher, "headless", recordEnv("hold"), pProgress), S_OK) << lastErrorText();
    EXPECT_EQ(sessionState(), SessionState_Spawning);
    com::Bstr bstrType;
    EXPECT_EQ(m_pMachine->get_SessionType(bstrType.asOutParam()), S_OK);
    EXPECT_EQ(str(bstrType), "headless");
    ULONG uChild = 0;
    EXPECT_EQ(m_pMachine->get_SessionPid(&uChild), S_OK);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(m_record); }));

    auto pOther = FakeSession::create();
    ComPtr<IProgress> pSecond;
    EXPECT_EQ(launch(pOther, "headless", "", pSecond), QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(lastErrorText(), "The machine 'Alpha' is already locked by a session (or being locked or unlocked)");

    // This process is not the child, also when its session claims the child's id.
    char szExpected[256];
    std::snprintf(szExpected, sizeof(szExpected),
                  "An unexpected process (PID=0x%08X) has tried to lock the machine 'Alpha', while only the process "
                  "started by LaunchVMProcess (PID=0x%08X) is allowed",
                  static_cast<unsigned>(getpid()), static_cast<unsigned>(uChild));
    for (bool fClaim : {false, true})
    {
        auto pIntruder = FakeSession::create();
        if (fClaim)
            pIntruder->claimPid(uChild);
        EXPECT_EQ(m_pMachine->LockMachine(static_cast<ISession *>(pIntruder), LockType_Write), E_ACCESSDENIED);
        EXPECT_EQ(lastErrorText(), szExpected);
    }
    EXPECT_EQ(sessionState(), SessionState_Spawning);

    kill(static_cast<pid_t>(uChild), SIGKILL);
    EXPECT_EQ(pProgress->WaitForCompletion(30000), S_OK);
    EXPECT_EQ(progressError(pProgress), "The virtual machine 'Alpha' has terminated unexpectedly during startup");
    EXPECT_EQ(sessionState(), SessionState_Unlocked);
}

TEST_F(LaunchTest, TheTeleporterAddsTwoOperations)
{
    m_pMachine.setNull();
    fs::path const file = m_base / "Quillstone VMs/Tele/Tele.quil";
    fs::create_directories(file.parent_path());
    settings::MachineConfigFile config(nullptr);
    config.uuid = com::Guid("{0b5c9e3a-6d1f-4c1e-9a53-7e2f00000001}");
    config.userData.strName = "Tele";
    config.userData.strOsType = "Other";
    config.userData.fTeleporterEnabled = true;
    config.hardwareMachine.ulMemorySizeMB = 128;
    config.write(com::Utf8Str(file.c_str()));
    ASSERT_EQ(m_pRoot->OpenMachine(com::Bstr(file.c_str()).raw(), m_pMachine.asOutParam()), S_OK) << lastErrorText();
    ASSERT_EQ(m_pRoot->RegisterMachine(m_pMachine), S_OK) << lastErrorText();

    auto pSession = FakeSession::create();
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(launch(pSession, "headless", "QUIL_FAKE_MODE=exit", pProgress), S_OK) << lastErrorText();
    ULONG cOperations = 0;
    EXPECT_EQ(pProgress->get_OperationCount(&cOperations), S_OK);
    EXPECT_EQ(cOperations, 4u);
    EXPECT_EQ(pProgress->WaitForCompletion(30000), S_OK);
}

} // namespace vm_launch_test
