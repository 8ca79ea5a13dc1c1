// Through the programs folder: the module registered with quil-regsvr, its classes made by
// CoCreateInstance, and QuilHeadless locking a machine of a running QuilSVC. Each test has its
// own home folder and registry store.
#include "event-test-support.h"

#include <com/activation.h>
#include <com/registry.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/guid.h>
#include <win/named-mutex.h>

#include <QuilAPI.h>
#include <QuilAPIProxies.h>
#include <rt/err.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

namespace fs = std::filesystem;

const fs::path g_programs = QUIL_PROGRAMS_DIR;

/** Starts a program of the folder with the test's environment; its pid. */
pid_t startProgram(const char *pszName, std::vector<std::string> args, const fs::path &out)
{
    std::string const strPath = (g_programs / pszName).string();
    args.insert(args.begin(), strPath);
    std::vector<char *> argv;
    for (std::string &rArg : args)
        argv.push_back(rArg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (out.string() + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (out.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    posix_spawn(&pid, strPath.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int waitExit(pid_t pid)
{
    int iStatus = 0;
    waitpid(pid, &iStatus, 0);
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
}

std::string readText(const fs::path &path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

template <class Fn>
bool waitUntil(Fn fnDone, std::chrono::milliseconds wait = std::chrono::seconds(20))
{
    auto const tsEnd = std::chrono::steady_clock::now() + wait;
    while (!fnDone())
    {
        if (std::chrono::steady_clock::now() > tsEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class ProgramsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerQuilAPIProxies(); }
    void SetUp() override
    {
        char szTemplate[] = "/tmp/quilc-programs-XXXXXX";
        m_folder = ::mkdtemp(szTemplate);
        ::setenv("QUIL_USER_HOME", (m_folder / "home").c_str(), 1);
        ::setenv("QUIL_COM_REGISTRY", (m_folder / "registry").c_str(), 1);
        ASSERT_EQ(0, waitExit(startProgram("QuilSVC", {"--regserver"}, m_folder / "regserver")));
        ASSERT_EQ(0, waitExit(startProgram("quil-regsvr", {(g_programs / "QuilC.so").string()}, m_folder / "regsvr")));
    }
    void TearDown() override
    {
        m_pRoot.setNull();
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    /** Creates and registers the machine "Alpha" in the test's folder. */
    void createAlpha()
    {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                         reinterpret_cast<void **>(m_pRoot.asOutParam())));
        m_settings = m_folder / "vms" / "Alpha" / "Alpha.quil";
        ASSERT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr(m_settings.c_str()).raw(), com::Bstr("Alpha").raw(), nullptr,
                                               nullptr, FALSE, m_pMachine.asOutParam()));
        ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(m_pMachine));
    }
    SessionState sessionState()
    {
        SessionState enmState = SessionState_Null;
        m_pMachine->get_SessionState(&enmState);
        return enmState;
    }

    fs::path m_folder, m_settings;
    ComPtr<IQuillstone> m_pRoot;
    ComPtr<IMachine> m_pMachine;
};

} // namespace

TEST_F(ProgramsTest, RegistrationAndActivation)
{
    com::RegistryTree first, again, removed;
    ASSERT_EQ(S_OK, com::registryRead(com::registryPath(), first));
    std::string const strClientKey = "CLSID\\" + std::string(com::Guid(CLSID_QuillstoneClient).toStringCurly().c_str());
    const std::string *pstrPath = first.value(strClientKey + "\\InprocServer32", "");
    ASSERT_TRUE(pstrPath);
    EXPECT_EQ(fs::canonical(g_programs / "QuilC.so").string(), *pstrPath);
    EXPECT_EQ("Free", *first.value(strClientKey + "\\InprocServer32", "ThreadingModel"));
    EXPECT_EQ("Quillstone.Session.1", *first.value("Quillstone.Session\\CurVer", ""));
    EXPECT_EQ("Quillstone Application",
              *first.value("AppID\\" + std::string(com::Guid(APPID_QuilSVC).toStringCurly().c_str()), ""));

    ASSERT_EQ(0, waitExit(startProgram("quil-regsvr", {(g_programs / "QuilC.so").string()}, m_folder / "again")));
    ASSERT_EQ(S_OK, com::registryRead(com::registryPath(), again));
    EXPECT_EQ(first.serialize(), again.serialize());
    EXPECT_NE(std::string::npos, readText(m_folder / "again.out").find("returned 0x00000000"));

    // Both classes come from the registered module.
    ComPtr<ISession> pSession;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                     reinterpret_cast<void **>(pSession.asOutParam())));
    ComPtr<IClassFactory> pFactory;
    EXPECT_EQ(S_OK, CoGetClassObject(CLSID_QuillstoneClient, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                     reinterpret_cast<void **>(pFactory.asOutParam())));
    pSession.setNull();

    ASSERT_EQ(0, waitExit(startProgram("quil-regsvr", {(g_programs / "QuilC.so").string(), "--unregister"},
                                       m_folder / "unregister")));
    ASSERT_EQ(S_OK, com::registryRead(com::registryPath(), removed));
    EXPECT_FALSE(removed.keyExists(strClientKey));
    EXPECT_FALSE(removed.keyExists("Quillstone.Session"));
    EXPECT_FALSE(removed.keyExists("Quillstone.QuillstoneClient.1"));
    EXPECT_TRUE(removed.keyExists("AppID"));
    EXPECT_TRUE(removed.keyExists("CLSID"));
}

TEST_F(ProgramsTest, HeadlessLocksTheMachineUntilTerminated)
{
    createAlpha();
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(S_OK, m_pRoot->get_EventSource(pSource.asOutParam()));
    ComPtr<TestListener> pListener = TestListener::create();
    ASSERT_EQ(S_OK, pSource->RegisterListener(pListener, TestArray({QuilEventType_OnSessionStateChanged}), TRUE));

    pid_t const pid = startProgram("QuilHeadless", {"--startvm", "Alpha"}, m_folder / "headless");
    ASSERT_TRUE(waitUntil([&] { return sessionState() == SessionState_Locked; }))
        << readText(m_folder / "headless.err");
    EXPECT_TRUE(waitUntil([&] { return pListener->count(QuilEventType_OnSessionStateChanged) > 0; }));

    // A shared lock of this process reaches the headless process's console.
    ComPtr<ISession> pSession;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                     reinterpret_cast<void **>(pSession.asOutParam())));
    ASSERT_EQ(S_OK, m_pMachine->LockMachine(pSession, LockType_Shared));
    ComPtr<IConsole> pConsole;
    ASSERT_EQ(S_OK, pSession->get_Console(pConsole.asOutParam()));
    MachineState enmState = MachineState_Null;
    EXPECT_EQ(S_OK, pConsole->get_State(&enmState));
    EXPECT_EQ(MachineState_PoweredOff, enmState);
    pConsole.setNull();
    EXPECT_EQ(S_OK, pSession->UnlockMachine());

    // The session's mutex (named after the settings file) is held by the headless process.
    std::unique_ptr<win::NamedMutex> pMutex;
    ASSERT_EQ(VINF_SUCCESS, win::NamedMutex::create(m_settings.c_str(), pMutex));
    EXPECT_EQ(VERR_SEM_BUSY, pMutex->tryAcquire());

    ::kill(pid, SIGTERM);
    EXPECT_EQ(0, waitExit(pid)) << readText(m_folder / "headless.err");
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    pSource->UnregisterListener(pListener);
}

TEST_F(ProgramsTest, KilledHeadlessLeavesTheMachineUnlocked)
{
    createAlpha();
    pid_t const pid = startProgram("QuilHeadless", {"--startvm", "Alpha"}, m_folder / "headless");
    ASSERT_TRUE(waitUntil([&] { return sessionState() == SessionState_Locked; }));
    ::kill(pid, SIGKILL);
    waitExit(pid);
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
}

TEST_F(ProgramsTest, LaunchedHeadlessAndMissingMachine)
{
    createAlpha();
    ComPtr<ISession> pSession;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                     reinterpret_cast<void **>(pSession.asOutParam())));
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, m_pMachine->LaunchVMProcess(pSession, com::Bstr("headless").raw(), com::Bstr("").raw(),
                                                pProgress.asOutParam()));
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Locked; }));
    EXPECT_EQ(S_OK, pSession->UnlockMachine());

    pid_t const pid = startProgram("QuilHeadless", {"--startvm", "Nowhere"}, m_folder / "missing");
    EXPECT_EQ(1, waitExit(pid));
    EXPECT_EQ("QuilHeadless: error: Could not find a registered machine named 'Nowhere'\n",
              readText(m_folder / "missing.err"));
    EXPECT_EQ(2, waitExit(startProgram("QuilHeadless", {"--qrde", "other", "--startvm", "Alpha"}, m_folder / "usage")));
}
