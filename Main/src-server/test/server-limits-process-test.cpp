// The server program against a hostile client of the same user: descriptors and connections
// used up, connections that never ask anything, huge frames sent slowly, server locks undone
// by someone who never took them, FIFOs where settings files belong, an endpoint folder that
// another user made, a home link changed beside a live server's socket, and a lock file that
// names a socket outside the user's folders.
#include "address-sanitizer.h"
#include "raw-connection.h"
#include "scoped-env.h"
#include "server-fixture.h"

#include <com/rpc/endpoint.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>


namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/** The endpoint of the home folder's server in this process's environment. */
std::string endpointOf(const fs::path &home)
{
    std::string strPath;
    EXPECT_EQ(S_OK, com::rpc::endpointPath(home.c_str(), strPath));
    return strPath;
}

size_t countOf(const std::string &strText, const std::string &strPart)
{
    size_t c = 0;
    for (size_t off = strText.find(strPart); off != std::string::npos; off = strText.find(strPart, off + 1))
        c++;
    return c;
}

/** A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); 0 when it cannot be read. */
size_t statusKb(pid_t pid, const char *pszField)
{
    std::string const strStatus = readFile("/proc/" + std::to_string(pid) + "/status");
    size_t const off = strStatus.find(std::string(pszField) + ":");
    return off == std::string::npos ? 0 : std::strtoull(strStatus.c_str() + off + std::strlen(pszField) + 1, nullptr, 10);
}

/** The state letter of /proc/<pid>/stat ('T' stopped); 0 when it cannot be read. */
char processState(pid_t pid)
{
    std::string const strStat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t const off = strStat.rfind(')');
    return off != std::string::npos && off + 2 < strStat.size() ? strStat[off + 2] : 0;
}

/**
 * A socket listening at path, bound and made to listen by a process of user uid (another
 * user's when the test runs as root), so that its peers see that user; -1 when it cannot be
 * made. Whoever connects waits in its queue: nothing accepts.
 */
int listenerOfUser(const fs::path &path, uid_t uid)
{
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    path.string().copy(addr.sun_path, sizeof(addr.sun_path) - 1);
    pid_t const pid = ::fork();
    if (pid == 0)
    {
        // Only system calls here: the other threads of the test did not come along.
        bool const fOk = (uid == ::geteuid() || (::syscall(SYS_setgid, uid) == 0 && ::syscall(SYS_setuid, uid) == 0))
                      && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 && ::listen(fd, 16) == 0;
        ::_exit(fOk ? 0 : 1);
    }
    int iStatus = -1;
    if (pid < 0 || ::waitpid(pid, &iStatus, 0) != pid || !WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

/** Whether a connection waits at the listening socket. */
bool connectionWaits(int fdListener)
{
    pollfd pfd = {fdListener, POLLIN, 0};
    return ::poll(&pfd, 1, 0) == 1;
}

class ServerLimitsTest : public ServerTest<>
{
protected:
    /** Points XDG_RUNTIME_DIR at a private folder of the test's own, for the test's span. */
    void usePrivateRuntimeFolder()
    {
        fs::path const run = m_folder.path() / "run";
        fs::create_directories(run);
        fs::permissions(run, fs::perms::owner_all);
        m_runtime.set("XDG_RUNTIME_DIR", run.string());
    }
    std::string releaseLog() const { return readFile(m_home / "QuilSVC.log"); }
    /** One call from a client process of its own: "0x%08X text". */
    static std::string otherClient(const std::vector<std::string> &args)
    {
        std::string strLine = runProgram(QUIL_TEST_CLIENT_PATH, args, {}).strStdout;
        if (!strLine.empty() && strLine.back() == '\n')
            strLine.pop_back();
        return strLine;
    }

    ScopedEnv m_runtime;
};

TEST_F(ServerLimitsTest, OutOfDescriptorsTheListenerWaitsAndServesOnceTheyAreFree)
{
#if QUIL_TEST_ADDRESS_SANITIZER
    GTEST_SKIP() << "the sanitizers' own checks open descriptors: at the limit they fail, not the server";
#endif
    connectRoot();
    RawConnection silent(m_home); // greets nothing: the server closes it after its time-out
    ASSERT_EQ(S_OK, silent.greeting());
    auto const tsSilent = std::chrono::steady_clock::now();
    pid_t const pidServer = silent.peerPid();
    ASSERT_GT(pidServer, 0);

    // Room for a few more descriptors only.
    int fdHighest = 0;
    for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(pidServer) + "/fd"))
        fdHighest = std::max(fdHighest, std::stoi(entry.path().filename().string()));
    struct rlimit const limit = {static_cast<rlim_t>(fdHighest + 4), static_cast<rlim_t>(fdHighest + 4)};
    ASSERT_EQ(0, ::prlimit(pidServer, RLIMIT_NOFILE, &limit, nullptr)) << std::strerror(errno);

    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 24; ++i)
        idle.push_back(std::make_unique<RawConnection>(m_home));
    ASSERT_TRUE(waitFor([&] { return releaseLog().find("cannot accept clients for now") != std::string::npos; }))
        << releaseLog();
    idle.clear();

    auto const tsAsk = std::chrono::steady_clock::now();
    EXPECT_EQ("0x00000000 ", otherClient({"get", "GUI/x"}));
    EXPECT_LT(std::chrono::steady_clock::now() - tsAsk, 10s); // not the client's 30 s wait for a greeting
    std::string const strLog = releaseLog();
    EXPECT_EQ(1u, countOf(strLog, "cannot accept clients for now (Too many open files); retrying")) << strLog;

    EXPECT_TRUE(silent.endedWithin(20s));
    EXPECT_GE(std::chrono::steady_clock::now() - tsSilent, 9s);
    EXPECT_EQ(S_OK, m_pRoot->GetExtraData(com::Bstr("GUI/x").raw(), com::Bstr().asOutParam()));
}

TEST_F(ServerLimitsTest, ConnectionsBeyondTheCapAreRefusedAsTooBusy)
{
    connectRoot();
    std::vector<std::unique_ptr<RawConnection>> open;
    HRESULT hrcLast = S_OK;
    while (open.size() < 300 && hrcLast == S_OK)
    {
        open.push_back(std::make_unique<RawConnection>(m_home));
        hrcLast = open.back()->greeting();
    }
    EXPECT_EQ(HRESULT_RPC_S_SERVER_TOO_BUSY, hrcLast);
    EXPECT_EQ(256u, open.size()); // the root's connection and 255 of ours, then the refusal
    EXPECT_EQ(1u, countOf(releaseLog(), "refusing clients while 256 connections are open"));
    open.clear();
    EXPECT_TRUE(waitFor([&] { return otherClient({"get", "GUI/x"}) == "0x00000000 "; }));
}

TEST_F(ServerLimitsTest, IncompleteHugeFramesAreDroppedBeyondTheBudget)
{
    connectRoot();
    RawConnection probe(m_home);
    ASSERT_EQ(S_OK, probe.greeting());
    pid_t const pidServer = probe.peerPid();
    size_t const cKbBefore = statusKb(pidServer, "VmRSS");

    // Four peers each send all but the last byte of a frame of the largest size.
    static constexpr uint32_t kcbFrame = 256u << 20;
    std::atomic<int> cDropped{0};
    std::vector<std::thread> senders;
    std::vector<std::unique_ptr<RawConnection>> peers;
    for (int i = 0; i < 4; ++i)
    {
        peers.push_back(std::make_unique<RawConnection>(m_home));
        ASSERT_EQ(S_OK, peers.back()->greeting());
    }
    for (auto &pPeer : peers)
        senders.emplace_back([&cDropped, fd = pPeer->fd()] {
            std::vector<uint8_t> const abZeros(1u << 20, 0);
            bool fSent = ::send(fd, &kcbFrame, sizeof(kcbFrame), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(kcbFrame));
            for (size_t cbLeft = kcbFrame - 1; fSent && cbLeft;)
            {
                ssize_t const cb = ::send(fd, abZeros.data(), std::min(cbLeft, abZeros.size()), MSG_NOSIGNAL);
                fSent = cb > 0;
                if (fSent)
                    cbLeft -= static_cast<size_t>(cb);
            }
            if (!fSent)
                cDropped++;
        });
    // Another client is served all the while.
    auto const tsStart = std::chrono::steady_clock::now();
    while (cDropped < 3 && std::chrono::steady_clock::now() - tsStart < 60s)
    {
        HRESULT const hrc = m_pRoot->GetExtraData(com::Bstr("GUI/x").raw(), com::Bstr().asOutParam());
        EXPECT_EQ(S_OK, hrc);
        if (FAILED(hrc))
            break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(cDropped.load(), 3);
    for (auto &pPeer : peers)
        ::shutdown(pPeer->fd(), SHUT_RDWR);
    for (auto &t : senders)
        t.join();
    // With the peers gone the server gives their frames back...
    size_t const cKbPeak = statusKb(pidServer, "VmHWM");
    size_t cKbNow = 0;
    EXPECT_TRUE(waitFor([&] { return (cKbNow = statusKb(pidServer, "VmRSS")) + 128 * 1024 < cKbPeak; }))
        << "peak " << cKbPeak << " kB, now " << cKbNow << " kB";
    // ...and while they arrived it never held more than the budget (256 MiB) on top of what it
    // holds now. The peak is taken against the memory at the end, so that what the server's
    // other work kept meanwhile (the calls above, and a sanitizer's quarantine of what they
    // freed, which grows with the time the frames took) counts on both sides.
    EXPECT_LT(cKbPeak, cKbNow + (256 + 32) * 1024) << "before " << cKbBefore << " kB, now " << cKbNow << " kB";
    EXPECT_LE(1u, countOf(releaseLog(), "would take incomplete frames past 256 MiB"));
    EXPECT_EQ(S_OK, m_pRoot->GetExtraData(com::Bstr("GUI/x").raw(), com::Bstr().asOutParam()));
}

TEST_F(ServerLimitsTest, ALockServerUndoneByAClientThatNeverTookItIsRefused)
{
    connectRoot();
    ComPtr<IClassFactory> pFactory;
    ASSERT_EQ(S_OK, CoGetClassObject(CLSID_Quillstone, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                     reinterpret_cast<void **>(pFactory.asOutParam())));
    EXPECT_EQ(E_UNEXPECTED, pFactory->LockServer(FALSE));
    EXPECT_EQ(E_UNEXPECTED, pFactory->LockServer(FALSE));
    EXPECT_EQ(S_OK, pFactory->LockServer(TRUE));
    EXPECT_EQ(S_OK, pFactory->LockServer(FALSE));
    EXPECT_EQ(E_UNEXPECTED, pFactory->LockServer(FALSE));
    // Past the server's idle time (the tests' QUIL_TEST_SVC_QUIET_MS and the pause of a second
    // after it) it still serves the client that holds the root...
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(S_OK, m_pRoot->GetExtraData(com::Bstr("GUI/x").raw(), com::Bstr().asOutParam()));
    // ...and once that client lets go, it ends within that time.
    pFactory.setNull();
    m_pRoot.setNull();
    auto const tsLetGo = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitForServerEnd(m_home));
    EXPECT_LT(std::chrono::steady_clock::now() - tsLetGo, 15s);
}

TEST_F(ServerLimitsTest, FifosWhereSettingsFilesBelongFailAtOnce)
{
    auto const elapsedOf = [](const std::function<void()> &fn) {
        auto const ts = std::chrono::steady_clock::now();
        fn();
        return std::chrono::steady_clock::now() - ts;
    };
    // As the global settings file: the activation fails, naming the file.
    fs::create_directories(m_home);
    ASSERT_EQ(0, ::mkfifo((m_home / "Quillstone.xml").c_str(), 0600));
    IQuillstone *pRoot = nullptr;
    EXPECT_LT(elapsedOf([&] {
                  EXPECT_EQ(E_FAIL, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                                     reinterpret_cast<void **>(&pRoot)));
              }),
              10s);
    std::string const strText = lastErrorText();
    EXPECT_NE(strText.find("'" + (m_home / "Quillstone.xml").string() + "'"), std::string::npos) << strText;
    EXPECT_NE(strText.find("VERR_NOT_A_FILE"), std::string::npos) << strText;
    ASSERT_TRUE(waitForServerEnd(m_home)); // and nothing keeps the server
    fs::remove(m_home / "Quillstone.xml");

    // As a registered machine's file: the machine is inaccessible, saying why.
    connectRoot();
    registerNewMachine("Piped");
    m_pMachine.setNull();
    m_pRoot.setNull();
    ASSERT_TRUE(waitForServerEnd(m_home));
    fs::remove(m_settings);
    ASSERT_EQ(0, ::mkfifo(m_settings.c_str(), 0600));
    EXPECT_LT(elapsedOf([&] { connectRoot(); }), 10s);
    com::SafeIfaceArray<IMachine> aMachines;
    ASSERT_EQ(S_OK, m_pRoot->get_Machines(aMachines.outParam()));
    ASSERT_EQ(1u, aMachines.size());
    m_pMachine = aMachines[0];
    std::string const strAccessError = accessErrorText(m_pMachine);
    EXPECT_NE(strAccessError.find("'" + m_settings.string() + "'"), std::string::npos) << strAccessError;
    EXPECT_NE(strAccessError.find("VERR_NOT_A_FILE"), std::string::npos) << strAccessError;

    // Opened or created by path.
    ComPtr<IMachine> pOther;
    EXPECT_LT(elapsedOf([&] {
                  EXPECT_TRUE(FAILED(m_pRoot->OpenMachine(com::Bstr(m_settings.c_str()).raw(), pOther.asOutParam())));
              }),
              10s);
    EXPECT_NE(lastErrorText().find(m_settings.string()), std::string::npos);
    EXPECT_LT(elapsedOf([&] {
                  EXPECT_EQ(QUIL_E_FILE_ERROR, m_pRoot->CreateMachine(com::Bstr(m_settings.c_str()).raw(),
                                                                      com::Bstr("Piped").raw(), nullptr, nullptr,
                                                                      FALSE, pOther.asOutParam()));
              }),
              10s);
    EXPECT_EQ("Machine settings file '" + m_settings.string() + "' already exists", lastErrorText());
}

TEST_F(ServerLimitsTest, AnEndpointFolderThatIsNotPrivatelyOursIsExplained)
{
    fs::path const run = m_folder.path() / "run";
    fs::create_directories(run / "quil");
    fs::permissions(run, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    struct
    {
        const char *pszCase;
        std::function<bool()> fnMake;
        std::string strExpected;
    } const aCases[] = {
        {"open to others", [&] { return ::chmod((run / "quil").c_str(), 0777) == 0; }, "is open to other users (mode 777)"},
        {"another user's",
         [&] { return ::geteuid() == 0 && ::chmod((run / "quil").c_str(), 0700) == 0 && ::chown((run / "quil").c_str(), 65534, 65534) == 0; },
         "(uid 65534), not to you"},
    };
    for (const auto &c : aCases)
    {
        if (!c.fnMake())
            continue; // another user's folder needs root to make
        IQuillstone *pRoot = nullptr;
        EXPECT_EQ(E_ACCESSDENIED, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                                   reinterpret_cast<void **>(&pRoot)))
            << c.pszCase;
        std::string const strText = lastErrorText();
        EXPECT_NE(strText.find("'" + (run / "quil").string() + "'"), std::string::npos) << strText;
        EXPECT_NE(strText.find(c.strExpected), std::string::npos) << strText;
    }
    unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(ServerLimitsTest, WithoutARuntimeFolderTheSocketFollowsHomeAndAKilledServersSocketIsReplaced)
{
    fs::path const user = m_folder.path() / "user";
    fs::create_directories(user);
    fs::permissions(user, fs::perms::owner_all);
    const char *pszHome = getenv("HOME");
    const char *pszRuntime = getenv("XDG_RUNTIME_DIR");
    std::string const strSavedHome = pszHome ? pszHome : "", strSavedRuntime = pszRuntime ? pszRuntime : "";
    setenv("HOME", user.c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");

    connectRoot();
    std::string strPath;
    ASSERT_EQ(S_OK, com::rpc::endpointPath(m_home.c_str(), strPath));
    EXPECT_EQ(0u, strPath.rfind((user / ".quil-run").string() + "/", 0)) << strPath;
    struct stat st = {};
    EXPECT_EQ(0, ::lstat(strPath.c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    // Killed, the server leaves its socket behind; the next one of the home takes its place.
    pid_t pidFirst = -1;
    {
        RawConnection first(m_home);
        ASSERT_TRUE(first.isOpen());
        pidFirst = first.peerPid();
    }
    ASSERT_GT(pidFirst, 0);
    ASSERT_EQ(0, ::kill(pidFirst, SIGKILL));
    ASSERT_TRUE(waitForServerEnd(m_home));
    EXPECT_TRUE(fs::exists(strPath)) << "a killed server cannot remove its socket";
    m_pRoot.setNull();
    connectRoot();
    com::Bstr bstrVersion;
    EXPECT_EQ(S_OK, m_pRoot->get_Version(bstrVersion.asOutParam())) << lastErrorText();
    RawConnection second(m_home);
    ASSERT_TRUE(second.isOpen()) << "the stale socket was replaced by a live one";
    EXPECT_NE(pidFirst, second.peerPid());
    EXPECT_EQ(S_OK, second.greeting());

    setenv("HOME", strSavedHome.c_str(), 1);
    if (pszRuntime)
        setenv("XDG_RUNTIME_DIR", strSavedRuntime.c_str(), 1);
}

TEST_F(ServerLimitsTest, AnswersGoBackOnceSentAndPeersThatDoNotReadAreDropped)
{
    connectRoot();
    RawConnection probe(m_home);
    ASSERT_EQ(S_OK, probe.greeting());
    pid_t const pidServer = probe.peerPid();
    ASSERT_GT(pidServer, 0);
    // A value of 1 MiB is an answer of 2 MiB; the second of 8 MiB makes answers of 16 MiB.
    ASSERT_EQ(S_OK, m_pRoot->SetExtraData(com::Bstr("GUI/big").raw(), com::Bstr(std::string(1 << 20, 'v').c_str()).raw()));
    ASSERT_EQ(S_OK, m_pRoot->SetExtraData(com::Bstr("GUI/huge").raw(), com::Bstr(std::string(8 << 20, 'h').c_str()).raw()));
    size_t const cKbBefore = statusKb(pidServer, "VmRSS");

    // Eight readers of the large value, each on three threads in a loop: 24 reads at once,
    // and a stopped reader always has an answer on its way.
    constexpr size_t kcReaders = 8, kcThreads = 3;
    std::vector<std::unique_ptr<ChildProcess>> readers;
    for (size_t i = 0; i < kcReaders; i++)
        readers.push_back(std::make_unique<ChildProcess>(
            QUIL_TEST_CLIENT_PATH, std::vector<std::string>{"getloop", "GUI/big", std::to_string(kcThreads)},
            std::vector<std::string>{}, m_folder.path() / ("reader" + std::to_string(i))));
    for (size_t i = 0; i < kcReaders; i++)
        ASSERT_TRUE(waitFor([&] { return readFile(m_folder.path() / ("reader" + std::to_string(i))) == "0x00000000 1048576\n"; }))
            << i;
    // While they read, the server holds little more than the answers on their way.
    size_t const cKbReading = statusKb(pidServer, "VmRSS");
    if (!QUIL_TEST_ADDRESS_SANITIZER)
    {
        EXPECT_LT(cKbReading, cKbBefore + kcReaders * kcThreads * 6 * 1024) << "before " << cKbBefore << " kB";
    }

    // Half are killed; the other half stop, and with them the reading of their answers: each
    // stops itself while all its threads wait for answers, so that every one has some on its way.
    for (size_t i = 0; i < kcReaders; i++)
        ::kill(readers[i]->pid(), i % 2 ? SIGUSR1 : SIGKILL);
    for (size_t i = 1; i < kcReaders; i += 2)
        ASSERT_TRUE(waitFor([&] { return processState(readers[i]->pid()) == 'T'; })) << i;
    auto const tsStopped = std::chrono::steady_clock::now();
    // So does a reader of the larger value on twenty threads: its answers would hold more than
    // the server keeps for a peer, which is dropped without waiting. (Its first twenty calls
    // come at once: when the server makes their answers faster than it reads them, the drop
    // ends its first read already.)
    ChildProcess greedy(QUIL_TEST_CLIENT_PATH, {"getloop", "GUI/huge", "20"}, {}, m_folder.path() / "greedy");
    std::string strGreedyFirst;
    ASSERT_TRUE(waitFor([&] { return (strGreedyFirst = readFile(m_folder.path() / "greedy")).find('\n') != std::string::npos; }));
    ::kill(greedy.pid(), SIGSTOP);
    strGreedyFirst.erase(strGreedyFirst.find('\n') + 1); // a dropped reader's last line may follow
    EXPECT_TRUE(strGreedyFirst == "0x00000000 8388608\n" || strGreedyFirst.rfind("0x800706BE ", 0) == 0) << strGreedyFirst;
    // (A server much slower than this one, as under the address sanitizer, may take longer to
    // make those answers than the peer may leave one unread: then that drops it.)
    std::string const strGreedy = "dropping the connection to process " + std::to_string(greedy.pid()) + ": ";
    ASSERT_TRUE(waitFor([&] {
        std::string const strLog = releaseLog();
        return strLog.find(strGreedy + "it leaves more than 256 MiB of answers unread") != std::string::npos
            || (QUIL_TEST_ADDRESS_SANITIZER && strLog.find(strGreedy + "it read nothing for 10 s") != std::string::npos);
    })) << releaseLog();
    // Every stopped reader is dropped once an answer waited 10 s for it.
    auto const fnDropped = [&](size_t i) {
        return releaseLog().find("dropping the connection to process " + std::to_string(readers[i]->pid())
                                 + ": it read nothing for 10 s")
            != std::string::npos;
    };
    EXPECT_TRUE(waitFor([&] {
        for (size_t i = 1; i < kcReaders; i += 2)
            if (!fnDropped(i))
                return false;
        return true;
    })) << releaseLog();
    EXPECT_GE(std::chrono::steady_clock::now() - tsStopped, 9s);
    // Dropped, they find their connections ended once they go on.
    ::kill(greedy.pid(), SIGCONT);
    EXPECT_EQ(0, greedy.waitExit());
    for (size_t i = 1; i < kcReaders; i += 2)
    {
        ::kill(readers[i]->pid(), SIGCONT);
        EXPECT_EQ(0, readers[i]->waitExit()) << i;
    }
    readers.clear();

    // The memory of every answer is back with the system.
    if (!QUIL_TEST_ADDRESS_SANITIZER)
    {
        size_t cKbNow = 0;
        EXPECT_TRUE(waitFor([&] { return (cKbNow = statusKb(pidServer, "VmRSS")) < cKbBefore + 16 * 1024; }))
            << "before " << cKbBefore << " kB, while reading " << cKbReading << " kB, now " << cKbNow << " kB";
    }
    EXPECT_EQ(S_OK, m_pRoot->GetExtraData(com::Bstr("GUI/big").raw(), com::Bstr().asOutParam()));
}

TEST_F(ServerLimitsTest, ClientsWithOtherHomesReachTheServerOfTheirUserHomeAndDeadSocketsGo)
{
    // Two private home folders of the user; no runtime folder, so that the endpoint folder
    // follows HOME.
    fs::path const user1 = m_folder.path() / "user1", user2 = m_folder.path() / "user2";
    for (const fs::path &user : {user1, user2})
    {
        fs::create_directories(user);
        fs::permissions(user, fs::perms::owner_all);
    }
    const char *pszHome = getenv("HOME");
    const char *pszRuntime = getenv("XDG_RUNTIME_DIR");
    std::string const strSavedHome = pszHome ? pszHome : "", strSavedRuntime = pszRuntime ? pszRuntime : "";
    setenv("HOME", user1.c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    struct Restore
    {
        const std::string &strHome, &strRuntime;
        bool fRuntime;
        ~Restore()
        {
            setenv("HOME", strHome.c_str(), 1);
            if (fRuntime)
                setenv("XDG_RUNTIME_DIR", strRuntime.c_str(), 1);
        }
    } const restore{strSavedHome, strSavedRuntime, pszRuntime != nullptr};

    connectRoot();
    RawConnection first(m_home);
    ASSERT_TRUE(first.isOpen());
    pid_t const pidServer = first.peerPid();
    ASSERT_GT(pidServer, 0);
    ASSERT_EQ(S_OK, m_pRoot->SetExtraData(com::Bstr("GUI/x").raw(), com::Bstr("one server").raw()));

    // A client of the same user home whose HOME is another folder reaches that server at once.
    auto const tsAsk = std::chrono::steady_clock::now();
    ProgramResult const other = runProgram(QUIL_TEST_CLIENT_PATH, {"get", "GUI/x"}, {"HOME=" + user2.string()});
    EXPECT_EQ("0x00000000 one server\n", other.strStdout) << other.strStderr;
    EXPECT_LT(std::chrono::steady_clock::now() - tsAsk, 10s);
    EXPECT_EQ(pidServer, first.peerPid());
    EXPECT_FALSE(fs::exists(user2 / ".quil-run" / fs::path(endpointOf(m_home)).filename()))
        << "no second server made an endpoint";

    // The server of another user home, kept busy by a client, is killed: its socket stays
    // until a server starts.
    fs::path const home2 = m_folder.path() / "home2";
    fs::create_directories(home2);
    ChildProcess client2(QUIL_TEST_CLIENT_PATH, {"getloop", "GUI/x"}, {"QUIL_USER_HOME=" + home2.string()},
                         m_folder.path() / "client2");
    ASSERT_TRUE(waitFor([&] { return readFile(m_folder.path() / "client2") == "0x00000000 0\n"; }));
    std::string const strSocket2 = endpointOf(home2);
    pid_t pidServer2 = -1;
    {
        RawConnection second(home2);
        ASSERT_TRUE(second.isOpen());
        pidServer2 = second.peerPid();
    }
    ASSERT_GT(pidServer2, 0);
    ASSERT_EQ(0, ::kill(pidServer2, SIGKILL));
    ASSERT_TRUE(waitForServerEnd(home2));
    EXPECT_EQ(0, client2.waitExit());
    EXPECT_TRUE(fs::exists(strSocket2)) << "a killed server cannot remove its socket";

    // The next server start (here: of the first home, once its server is killed too) removes it.
    first.close();
    ASSERT_EQ(0, ::kill(pidServer, SIGKILL));
    ASSERT_TRUE(waitForServerEnd(m_home));
    m_pRoot.setNull();
    connectRoot();
    com::Bstr bstrValue;
    EXPECT_EQ(S_OK, m_pRoot->GetExtraData(com::Bstr("GUI/x").raw(), bstrValue.asOutParam()));
    // The look comes once the server listens: its first client may be answered before it.
    EXPECT_TRUE(waitFor([&] { return !fs::exists(strSocket2); }));
    EXPECT_TRUE(waitFor([&] { return !fs::exists(fs::path(strSocket2).replace_extension(".home")); }))
        << "the link to its home went with it";
    EXPECT_TRUE(fs::exists(endpointOf(m_home)));
    EXPECT_TRUE(fs::is_symlink(fs::path(endpointOf(m_home)).replace_extension(".home")));
}

TEST_F(ServerLimitsTest, AHomeLinkChangedInTheRuntimeFolderNeverCostsALiveServerItsSocket)
{
    // Two homes whose servers share one private runtime folder.
    usePrivateRuntimeFolder();

    // The server of the first home, kept up by this client.
    connectRoot();
    ASSERT_EQ(S_OK, m_pRoot->SetExtraData(com::Bstr("GUI/x").raw(), com::Bstr("first home").raw())) << lastErrorText();
    std::string const strSocket = endpointOf(m_home);
    pid_t pidServer = -1;
    {
        RawConnection first(m_home);
        ASSERT_TRUE(first.isOpen());
        pidServer = first.peerPid();
    }
    ASSERT_GT(pidServer, 0);
    // Its link now names a home that is not there (as one moved or deleted would).
    fs::path const link = fs::path(strSocket).replace_extension(".home");
    ASSERT_TRUE(fs::is_symlink(link));
    fs::remove(link);
    fs::create_symlink("/nonexistent/home", link);
    // The server of a third home, killed, and then its home deleted: its socket is a dead one.
    fs::path const home3 = m_folder.path() / "home3";
    fs::create_directories(home3);
    std::string const strSocket3 = endpointOf(home3);
    {
        ChildProcess client3(QUIL_TEST_CLIENT_PATH, {"getloop", "GUI/x"}, {"QUIL_USER_HOME=" + home3.string()},
                             m_folder.path() / "client3");
        ASSERT_TRUE(waitFor([&] { return readFile(m_folder.path() / "client3") == "0x00000000 0\n"; }));
        pid_t pidServer3 = -1;
        {
            RawConnection third(home3);
            ASSERT_TRUE(third.isOpen());
            pidServer3 = third.peerPid();
        }
        ASSERT_GT(pidServer3, 0);
        ASSERT_EQ(0, ::kill(pidServer3, SIGKILL));
        ASSERT_TRUE(waitForServerEnd(home3));
        EXPECT_EQ(0, client3.waitExit());
    }
    fs::remove_all(home3);
    ASSERT_TRUE(fs::exists(strSocket3));

    // A client of the second home starts its server, which looks at the sockets of the folder
    // as it starts (neither home of the two can tell whether its server runs); once it has
    // ended, that look is over.
    fs::path const home2 = m_folder.path() / "home2";
    fs::create_directories(home2);
    ProgramResult const second = runProgram(QUIL_TEST_CLIENT_PATH, {"get", "GUI/x"}, {"QUIL_USER_HOME=" + home2.string()});
    EXPECT_EQ("0x00000000 \n", second.strStdout) << second.strStderr;
    ASSERT_TRUE(waitForServerEnd(home2));
    EXPECT_TRUE(fs::exists(strSocket)) << "the first home's server runs on";
    EXPECT_FALSE(fs::exists(strSocket3)) << "nothing is bound at the third home's socket";
    EXPECT_FALSE(fs::is_symlink(fs::path(strSocket3).replace_extension(".home")));

    // A new client of the first home reaches its server, and no second server of it starts.
    auto const tsAsk = std::chrono::steady_clock::now();
    ProgramResult const again = runProgram(QUIL_TEST_CLIENT_PATH, {"get", "GUI/x"}, {});
    EXPECT_EQ("0x00000000 first home\n", again.strStdout) << again.strStderr;
    EXPECT_LT(std::chrono::steady_clock::now() - tsAsk, 10s);
    RawConnection first(m_home);
    ASSERT_TRUE(first.isOpen());
    EXPECT_EQ(pidServer, first.peerPid());
}

TEST_F(ServerLimitsTest, ALockFileNamingASocketOutsideOurFoldersIsNotUsedAndTheClientStartsItsServer)
{
    usePrivateRuntimeFolder();
    fs::create_directories(m_home);
    // Another user's folder must be reachable by that user: it lies in a folder open to
    // passers-by, not in the test's own.
    TestFolder outside;
    fs::permissions(outside.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // Where the other user binds its sockets (only root can make a folder of another user).
    uid_t const uidOther = 65534;
    fs::path const theirs = outside.path() / "theirs";
    fs::create_directories(theirs);
    bool const fTheirs = ::geteuid() == 0 && ::chown(theirs.c_str(), uidOther, uidOther) == 0;
    fs::permissions(theirs, fs::perms::owner_all);
    // The socket bears the name of this home's endpoint, as a live server's would.
    fs::path const name = fs::path(endpointOf(m_home)).filename();
    struct
    {
        const char *pszCase;
        std::function<fs::path()> fnMake; ///< makes the folder and gives the socket's path; empty: not here
        bool fMayConnect;                 ///< the folder is ours: only the peer tells
        uid_t uidListener;
    } const aCases[] = {
        {"a folder open to others",
         [&] {
             fs::path const dir = outside.path() / "open";
             fs::create_directories(dir);
             fs::permissions(dir, fs::perms::all);
             return dir / name;
         },
         false, ::geteuid()},
        {"another user's folder", [&] { return fTheirs ? theirs / name : fs::path(); }, false, uidOther},
        {"another user's socket in a private folder of ours",
         [&] {
             fs::path const dir = m_folder.path() / "ours";
             fs::create_directories(dir);
             fs::permissions(dir, fs::perms::owner_all);
             return fTheirs ? dir / name : fs::path();
         },
         true, uidOther},
    };
    for (const auto &rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszCase);
        fs::path const socket = rCase.fnMake();
        if (socket.empty())
            continue; // another user's needs root to make
        // The other user binds where it may, and the socket is then moved where the case wants it.
        fs::path const bound = rCase.uidListener == ::geteuid() ? socket : theirs / "bound.sock";
        int const fdListener = listenerOfUser(bound, rCase.uidListener);
        ASSERT_GE(fdListener, 0);
        if (bound != socket)
            fs::rename(bound, socket);
        // The home's lock file names that socket, and is held as a live server holds it (a
        // lock file nobody holds is never followed) until the client has had its chance to
        // connect there; its own server then takes the lock.
        fs::path const lock = m_home / "QuilSVC.lock";
        std::ofstream(lock, std::ios::trunc) << socket.string();
        int const fdLock = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fdLock, 0);
        ASSERT_EQ(0, ::flock(fdLock, LOCK_EX));

        auto const tsAsk = std::chrono::steady_clock::now();
        ChildProcess client(QUIL_TEST_CLIENT_PATH, {"set", "GUI/x", "served"}, {}, m_folder.path() / "client");
        waitFor([&] { return connectionWaits(fdListener); }, rCase.fMayConnect ? kTestWaitGuard : 1000ms);
        ::close(fdLock);
        EXPECT_EQ(0, client.waitExit());
        EXPECT_EQ("0x00000000 \n", readFile(m_folder.path() / "client"));
        EXPECT_LT(std::chrono::steady_clock::now() - tsAsk, 20s);
        // Outside our folders nothing is connected to; in one of ours the peer is asked, and refused.
        EXPECT_EQ(rCase.fMayConnect, connectionWaits(fdListener)) << socket;
        // The client's own server served it, at its own endpoint.
        ASSERT_TRUE(waitForServerEnd(m_home));
        EXPECT_NE(std::string::npos, readFile(m_home / "Quillstone.xml").find("name=\"GUI/x\" value=\"served\""));
        ::close(fdListener);
        fs::remove(socket);
    }
}

} // namespace
