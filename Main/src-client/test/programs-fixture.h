// The programs-folder tests' fixture: each test has its own home folder and registry store,
// registers the server and the console module from the programs folder, and starts QuilSVC and
// QuilHeadless in processes of their own.
#pragma once

#include "bstr-text.h"
#include "error-text.h"
#include "event-test-support.h"
#include "state-log.h"
#include "wait-guard.h"

#include <com/activation.h>
#include <com/rpc/endpoint.h>
#include <glue/bstr.h>
#include <glue/utf8str.h>
#include <glue/com-ptr.h>
#include <glue/safearray.h>

#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {
namespace fs = std::filesystem;

/** The programs folder: this build's, or QUIL_TEST_PROGRAMS_DIR's (the programs of another build, say an older commit's). */
inline fs::path programsFolder()
{
    const char *pszOther = std::getenv("QUIL_TEST_PROGRAMS_DIR");
    return pszOther && *pszOther ? fs::path(pszOther) : fs::path(QUIL_PROGRAMS_DIR);
}
const fs::path g_programs = programsFolder();

/** Starts a program of the folder with the test's environment (in folder cwd if given); its pid. */
pid_t startProgram(const char *pszName, std::vector<std::string> args, const fs::path &out, const fs::path &cwd = {})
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
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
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

/** The pid of the server listening for this test's home folder (its socket's peer), or -1. */
inline pid_t serverPid()
{
    std::string strPath;
    if (FAILED(com::rpc::endpointPath(std::getenv("QUIL_USER_HOME"), strPath)))
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strPath.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
    pid_t pid = -1;
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ucred cred{};
    socklen_t cbCred = sizeof(cred);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0
        && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cbCred) == 0)
        pid = cred.pid;
    ::close(fd);
    return pid;
}

/** The descriptors a process has open (0 once it is gone). */
inline size_t openDescriptors(pid_t pid)
{
    std::error_code ec;
    size_t c = 0;
    for (auto it = fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        c++;
    return c;
}

/** Whether a process has ended (a zombie counts as ended). */
inline bool processGone(pid_t pid)
{
    std::string const strStat = readText("/proc/" + std::to_string(pid) + "/stat");
    size_t const off = strStat.rfind(") ");
    return off == std::string::npos || strStat.compare(off + 2, 1, "Z") == 0;
}

/**
 * A process remembered across a long run: held as a pidfd, opened while the process is known to
 * run, so that its end is told and a signal reaches it whatever process the host gives its id to
 * later (pids are reused on a busy host). One whose pidfd could not be opened had ended already.
 */
class RememberedProcess
{
public:
    explicit RememberedProcess(pid_t pid) : m_pid(pid), m_fd(pid > 0 ? int(::syscall(SYS_pidfd_open, pid, 0)) : -1) {}
    RememberedProcess(RememberedProcess &&rOther) noexcept : m_pid(rOther.m_pid), m_fd(std::exchange(rOther.m_fd, -1)) {}
    RememberedProcess &operator=(RememberedProcess &&rOther) noexcept
    {
        std::swap(m_pid, rOther.m_pid);
        std::swap(m_fd, rOther.m_fd);
        return *this;
    }
    RememberedProcess(const RememberedProcess &) = delete;
    RememberedProcess &operator=(const RememberedProcess &) = delete;
    ~RememberedProcess()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    pid_t pid() const { return m_pid; }
    /** Whether it has ended (a zombie has). */
    bool gone() const
    {
        pollfd pfd = {m_fd, POLLIN, 0};
        return m_fd < 0 || ::poll(&pfd, 1, 0) == 1;
    }
    /** Sends it the signal, and never another process. */
    void signal(int iSignal) const
    {
        if (m_fd >= 0)
            ::syscall(SYS_pidfd_send_signal, m_fd, iSignal, nullptr, 0);
    }

private:
    pid_t m_pid;
    int m_fd;
};

/** The bytes of a file, as the disk image library left them. */
inline std::string fileBytes(const fs::path &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

template <class Fn>
bool waitUntil(Fn fnDone, std::chrono::milliseconds wait = kTestWaitGuard)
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
    static void SetUpTestSuite()
    {
        registerQuilAPIProxies();
        // The client's server watcher checks every 200 ms instead of every 30 s; the module
        // reads this when this process first loads it.
        ::setenv("QUIL_CONSOLE_TEST_WAIT_MS", "200", 0);
    }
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
    SessionState sessionState() { return sessionOf(m_pMachine); }
    static MachineState stateOf(IMachine *pMachine)
    {
        MachineState enmState = MachineState_Null;
        pMachine->get_State(&enmState);
        return enmState;
    }
    static SessionState sessionOf(IMachine *pMachine)
    {
        SessionState enmState = SessionState_Null;
        pMachine->get_SessionState(&enmState);
        return enmState;
    }
    /** Hears the machine's states on the root's source, launches QuilHeadless and waits for Running. */
    void launchRunning(StateLog &rMachineStates, ComPtr<ISession> &rpSession, const std::string &strEnv = "")
    {
        ComPtr<IEventSource> pRootSource;
        ASSERT_EQ(S_OK, m_pRoot->get_EventSource(pRootSource.asOutParam()));
        rMachineStates.attach(pRootSource, QuilEventType_OnMachineStateChanged);
        launchHeadless(rpSession, strEnv);
        EXPECT_TRUE(rMachineStates.waitFor(MachineState_Running));
    }
    /** A shared lock on Alpha (or pMachine) and the console of its running machine. */
    void lockShared(ComPtr<ISession> &rpSession, ComPtr<IConsole> &rpConsole, IMachine *pMachine = nullptr)
    {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                         reinterpret_cast<void **>(rpSession.asOutParam())));
        ASSERT_EQ(S_OK, (pMachine ? pMachine : static_cast<IMachine *>(m_pMachine))->LockMachine(rpSession, LockType_Shared));
        ASSERT_EQ(S_OK, rpSession->get_Console(rpConsole.asOutParam()));
    }
    /** Launches QuilHeadless for Alpha (or pMachine) through the server and waits for its power-up. */
    void launchHeadless(ComPtr<ISession> &rpSession, const std::string &strEnv = "", IMachine *pMachine = nullptr)
    {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                         reinterpret_cast<void **>(rpSession.asOutParam())));
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, (pMachine ? pMachine : static_cast<IMachine *>(m_pMachine))
                            ->LaunchVMProcess(rpSession, com::Bstr("headless").raw(), com::Bstr(strEnv.c_str()).raw(),
                                              pProgress.asOutParam()));
        ASSERT_EQ(S_OK, pProgress->WaitForCompletion(-1));
        LONG lResult = E_FAIL;
        pProgress->get_ResultCode(&lResult);
        ASSERT_EQ(S_OK, lResult);
    }
    /**
     * Changes Alpha's settings through a write lock: hardware virtualization off, as on this
     * machine, then fnChange (gtest assertions inside end it early), then saved.
     */
    void changeAlpha(const std::function<void(IMachine *)> &fnChange = nullptr)
    {
        ComPtr<ISession> pWriter;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                         reinterpret_cast<void **>(pWriter.asOutParam())));
        ASSERT_EQ(S_OK, m_pMachine->LockMachine(pWriter, LockType_Write));
        ComPtr<IMachine> pSettings;
        ASSERT_EQ(S_OK, pWriter->get_Machine(pSettings.asOutParam()));
        EXPECT_EQ(S_OK, pSettings->SetHWVirtExProperty(HWVirtExPropertyType_Enabled, FALSE));
        if (fnChange)
            fnChange(pSettings);
        EXPECT_EQ(S_OK, pSettings->SaveSettings());
        EXPECT_EQ(S_OK, pWriter->UnlockMachine());
    }
    /**
     * Reaches the server that answers now, once the one of pidOld has ended (the first calls may
     * still reach the one that ends), and finds Alpha there.
     */
    void reachNextServer(pid_t pidOld)
    {
        m_pMachine.setNull();
        m_pRoot.setNull();
        ASSERT_TRUE(waitUntil([&] { return processGone(pidOld); }, std::chrono::seconds(60)));
        ASSERT_TRUE(waitUntil([&] {
            m_pRoot.setNull();
            return SUCCEEDED(CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                              reinterpret_cast<void **>(m_pRoot.asOutParam())))
                && SUCCEEDED(m_pRoot->FindMachine(com::Bstr("Alpha").raw(), m_pMachine.asOutParam()));
        }));
    }
    /** Lets the test's objects of the server go, ends it with a stop signal and waits until it is gone. */
    void stopServer()
    {
        pid_t const pidServer = serverPid();
        ASSERT_GT(pidServer, 0);
        m_pMachine.setNull();
        m_pRoot.setNull();
        ASSERT_EQ(0, ::kill(pidServer, SIGTERM));
        ASSERT_TRUE(waitUntil([&] { return processGone(pidServer); }, std::chrono::seconds(60)));
    }
    /** Powers the running Alpha (or pMachine) down from a shared session and waits until it is unlocked. */
    void powerDownShared(IMachine *pMachine = nullptr);
    /** The settings file's text. */
    std::string settingsText() { return readText(m_settings); }

    fs::path m_folder, m_settings;
    ComPtr<IQuillstone> m_pRoot;
    ComPtr<IMachine> m_pMachine;
};

/** Waits for a progress; its result code. */
inline LONG progressEnd(IProgress *pProgress)
{
    EXPECT_EQ(S_OK, pProgress->WaitForCompletion(-1));
    LONG lResult = E_FAIL;
    pProgress->get_ResultCode(&lResult);
    return lResult;
}

/** The error text of a completed progress (empty when it has none). */
inline std::string progressErrorText(IProgress *pProgress)
{
    ComPtr<IQuillstoneErrorInfo> pInfo;
    com::Bstr bstrText;
    if (SUCCEEDED(pProgress->get_ErrorInfo(pInfo.asOutParam())) && pInfo)
        pInfo->get_Text(bstrText.asOutParam());
    return com::Utf8Str(bstrText).c_str();
}

/**
 * The result and text of a progress, waited for on a thread of its own from now on: the process
 * that completes it may end soon after, and they are read before that.
 */
inline std::future<std::pair<LONG, std::string>> progressOutcomeOf(IProgress *pProgress)
{
    return std::async(std::launch::async, [pHeld = ComPtr<IProgress>(pProgress)] {
        LONG lResult = pHeld->WaitForCompletion(-1);
        if (SUCCEEDED(lResult))
            pHeld->get_ResultCode(&lResult);
        return std::make_pair(lResult, progressErrorText(pHeld));
    });
}

/** Starts a full clone of the machine's state into a new machine of that settings file, named after it; its progress. */
inline ComPtr<IProgress> startFullClone(IQuillstone *pRoot, IMachine *pSource, const fs::path &settings)
{
    ComPtr<IMachine> pTarget;
    ComPtr<IProgress> pProgress;
    EXPECT_EQ(S_OK, pRoot->CreateMachine(com::Bstr(settings.c_str()).raw(), com::Bstr(settings.stem().c_str()).raw(),
                                         nullptr, nullptr, FALSE, pTarget.asOutParam()));
    com::SafeArray<CloneOptions> none;
    if (pTarget)
        EXPECT_EQ(S_OK, pSource->CloneTo(pTarget, CloneMode_MachineState, none.array(), pProgress.asOutParam()))
            << lastErrorText();
    return pProgress;
}

/** Whether a call failed because its peer process ended or could not be reached. */
inline bool isTransportFailure(HRESULT hrc)
{
    return hrc == static_cast<HRESULT>(0x800706BA) || hrc == static_cast<HRESULT>(0x800706BE)
        || hrc == static_cast<HRESULT>(0x800706BF);
}

inline void ProgramsTest::powerDownShared(IMachine *pMachine)
{
    IMachine *const pTarget = pMachine ? pMachine : static_cast<IMachine *>(m_pMachine);
    ComPtr<ISession> pShared;
    ComPtr<IConsole> pConsole;
    lockShared(pShared, pConsole, pTarget);
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pConsole->PowerDown(pProgress.asOutParam())) << lastErrorText();
    EXPECT_EQ(S_OK, progressEnd(pProgress));
    pConsole.setNull();
    pShared->UnlockMachine();
    EXPECT_TRUE(waitUntil([&] { return sessionOf(pTarget) == SessionState_Unlocked; }));
}

/** A passive listener for one event type on a remote source; next() hands out the next event. */
template <class I>
class PassiveEvents
{
public:
    PassiveEvents(IEventSource *pSource, QuilEventType enmType) : m_pSource(pSource)
    {
        EXPECT_EQ(S_OK, m_pSource->CreateListener(m_pListener.asOutParam()));
        EXPECT_EQ(S_OK, m_pSource->RegisterListener(m_pListener, TestArray({enmType}), FALSE));
    }
    ~PassiveEvents() { m_pSource->UnregisterListener(m_pListener); }
    ComPtr<I> next(LONG cMs = 20000)
    {
        ComPtr<IEvent> pEvent;
        ComPtr<I> pSpecific;
        if (SUCCEEDED(m_pSource->GetEvent(m_pListener, cMs, pEvent.asOutParam())) && pEvent)
        {
            pEvent->QueryInterface(comIIDOf<I>(), reinterpret_cast<void **>(pSpecific.asOutParam()));
            m_pSource->EventProcessed(m_pListener, pEvent);
        }
        return pSpecific;
    }

private:
    ComPtr<IEventSource> m_pSource;
    ComPtr<IEventListener> m_pListener;
};

inline std::vector<LONG> scancodesOf(IGuestKeyboardEvent *pEvent)
{
    com::SafeArray<LONG> codes;
    if (pEvent)
        pEvent->get_Scancodes(codes.outParam());
    return std::vector<LONG>(codes.raw(), codes.raw() + codes.size());
}

} // namespace
