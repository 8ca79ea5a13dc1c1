// Activation of a local server: starting it, reusing it, one server per home folder,
// failures, a killed client, and peers of another user.
#include "rpc-fixture.h"

#include <com/activation.h>
#include <com/registry.h>
#include <com/rpc/endpoint.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

using namespace rpctest;
namespace fs = std::filesystem;

namespace {

// Checks how activation finds, starts and shares a local server process. The suite setup points
// the registry, the runtime folder and the idle time at values of its own through environment
// variables; a test then picks a home folder with useHome, and activate() returns the root object
// of the server for that home. Servers are told apart by process id, and what their clients hold
// is read from their node and lock counts. The environment must be set before the activation that
// should see it, and the tests use different home names so that none meets a server still idling
// from another.
constexpr CLSID CLSID_ExitsAtOnce = {0x5b0c6e1a, 0x2f43, 0x4d8e, {0x91, 0x07, 0x3c, 0x55, 0xa2, 0x10, 0xee, 0x01}};
constexpr CLSID CLSID_NoProgram = {0x5b0c6e1a, 0x2f43, 0x4d8e, {0x91, 0x07, 0x3c, 0x55, 0xa2, 0x10, 0xee, 0x02}};
constexpr CLSID CLSID_Unregistered = {0x5b0c6e1a, 0x2f43, 0x4d8e, {0x91, 0x07, 0x3c, 0x55, 0xa2, 0x10, 0xee, 0x03}};

// The first two bytes of Data4 form the fourth group and the other six the last one:
// CLSID_NoProgram gives CLSID\{5b0c6e1a-2f43-4d8e-9107-3c55a210ee02}. That is 44 characters, well
// within the buffer.
std::string clsidKey(const CLSID &clsid)
{
    char sz[80];
    std::snprintf(sz, sizeof(sz), "CLSID\\{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", clsid.Data1, clsid.Data2,
                  clsid.Data3, clsid.Data4[0], clsid.Data4[1], clsid.Data4[2], clsid.Data4[3], clsid.Data4[4],
                  clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
    return sz;
}

/** A registry and home folders of the test's own; the servers go idle quickly. */
class RpcActivation : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array, and s_dir
        // can be set only after the call.
        char szTemplate[] = "/tmp/quilrpc-act-XXXXXX";
        ASSERT_NE(::mkdtemp(szTemplate), nullptr);
        s_dir = szTemplate;
        ::setenv("QUIL_COM_REGISTRY", (s_dir / "registry").c_str(), 1);
        // Endpoints of our own, so that tests running at the same time never meet.
        fs::create_directory(s_dir / "run");
        ::setenv("XDG_RUNTIME_DIR", (s_dir / "run").c_str(), 1);
        ::setenv("QUIL_RPC_TEST_IDLE_MS", "1000", 1);
        // One class that works and two that fail differently: /bin/true starts but exits without
        // serving, and the other path cannot be executed at all. CLSID_Unregistered must stay out
        // of this table, since a test expects it to be unknown.
        struct
        {
            const CLSID *pClsid;
            const char *pszServer;
        } const aClasses[] = {
            {&CLSID_TestRoot, QUIL_RPC_TEST_SERVER},
            {&CLSID_ExitsAtOnce, "/bin/true"},
            {&CLSID_NoProgram, "/nonexistent/server"},
        };
        for (const auto &c : aClasses)
        {
            std::string const strKey = clsidKey(*c.pClsid) + "\\LocalServer32";
            ASSERT_EQ(com::RegCreateKey(strKey), S_OK);
            ASSERT_EQ(com::RegSetValue(strKey, "", c.pszServer), S_OK);
        }
    }
    static void TearDownTestSuite()
    {
        // The overload with an error code does not throw, so a file that cannot be removed does
        // not fail the suite.
        std::error_code ec;
        fs::remove_all(s_dir, ec);
    }

    static void useHome(const char *pszName)
    {
        ::setenv("QUIL_USER_HOME", (s_dir / pszName).c_str(), 1);
    }

    // Returns a reference that the caller must release, normally through Ref. EXPECT_EQ does not
    // stop the test, so after a failure the pointer may be null and callers check it before use.
    static ITestRoot *activate()
    {
        ITestRoot *pRoot = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_TestRoot, nullptr, CLSCTX_ALL, IID_ITestRoot, reinterpret_cast<void **>(&pRoot)), S_OK);
        return pRoot;
    }

    // The id comes from the server itself through a call, so equal ids mean that the same process
    // answered. A failed call is reported and leaves 0.
    static LONG pidOf(ITestRoot *pRoot)
    {
        LONG lPid = 0;
        EXPECT_EQ(pRoot->get_Pid(&lPid), S_OK);
        return lPid;
    }

    // Polls because the server learns of another process's references, or of its death, at a time
    // this test does not control. Up to 500 rounds with 10 ms pauses give it about 5 seconds. The
    // values of the last round are then compared, so a timeout shows the counts actually seen.
    static void expectCounts(ITestRoot *pRoot, LONG cNodes, LONG cLocks)
    {
        LONG lNodes = -1, lLocks = -1;
        for (int i = 0; i < 500 && (lNodes != cNodes || lLocks != cLocks); ++i)
        {
            // The first round asks at once; only repeats wait.
            if (i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(pRoot->Counts(&lNodes, &lLocks), S_OK);
        }
        EXPECT_EQ(lNodes, cNodes);
        EXPECT_EQ(lLocks, cLocks);
    }

    static fs::path s_dir;
};

fs::path RpcActivation::s_dir;

TEST_F(RpcActivation, FirstActivationStartsTheServerLaterOnesReuseItOnePerHomeFolder)
{
    registerTestApi();
    useHome("home1");
    // A descriptor without close-on-exec must not reach the server.
    int fdStray = ::open("/dev/null", O_RDONLY);
    // The report is expected to list just 0, 1 and 2, so the stray descriptor must have a higher
    // number to be noticed if it leaks.
    ASSERT_GE(fdStray, 3);
    ::setenv("QUIL_RPC_TEST_FD_REPORT", (s_dir / "fds").c_str(), 1);
    // The report variable is set only around this call, which starts the server, so the servers
    // started later do not inherit it and overwrite the file.
    Ref<ITestRoot> first(activate());
    ::unsetenv("QUIL_RPC_TEST_FD_REPORT");
    ::close(fdStray);
    ASSERT_NE(first.get(), nullptr);
    std::ifstream report(s_dir / "fds");
    std::stringstream fds;
    fds << report.rdbuf();
    EXPECT_EQ(fds.str(), "0\n1\n2\n");

    Ref<ITestRoot> again(activate());
    ASSERT_NE(again.get(), nullptr);
    EXPECT_EQ(pidOf(again.get()), pidOf(first.get()));
    EXPECT_EQ(again.get(), first.get()) << "the one root object, one proxy";

    useHome("home2");
    Ref<ITestRoot> other(activate());
    ASSERT_NE(other.get(), nullptr);
    EXPECT_NE(pidOf(other.get()), pidOf(first.get()));

    // Failures to start, where no server of the home folder runs yet.
    useHome("home-unused");
    void *pv = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_ALL, IID_IUnknown, &pv), REGDB_E_CLASSNOTREG);
    // A program that starts and exits without serving gives the same result as one that cannot be
    // executed, the next case.
    EXPECT_EQ(CoCreateInstance(CLSID_ExitsAtOnce, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &pv), CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(CoCreateInstance(CLSID_NoProgram, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &pv), CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(CoCreateInstance(CLSID_TestRoot, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &pv), REGDB_E_CLASSNOTREG)
        << "no in-process server registered";
}

// Starts a second server by hand for a home folder that already has one, and follows the handover
// by process id: the first answers while it is referenced, the second after the first has gone.
TEST_F(RpcActivation, ASecondServerWaitsForTheFirstThenTakesOver)
{
    registerTestApi();
    useHome("home5");
    LONG lFirst = 0;
    {
        Ref<ITestRoot> root(activate());
        ASSERT_NE(root.get(), nullptr);
        lFirst = pidOf(root.get());

        // The argument array is built before the fork, so the child has nothing to do but exec. It
        // needs writable strings, because execv takes char *const[].
        char szServer[] = QUIL_RPC_TEST_SERVER;
        char szEmbedding[] = "--embedding";
        char *apszArgs[] = {szServer, szEmbedding, nullptr};
        pid_t const pidSecond = ::fork();
        if (pidSecond == 0)
        {
            ::execv(szServer, apszArgs);
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // With WNOHANG, waitpid returns 0 while the child is still running. Had the second server
        // given up and exited within the 300 ms, its pid would come back instead.
        EXPECT_EQ(::waitpid(pidSecond, nullptr, WNOHANG), 0) << "the second server waits on the lock";
        Ref<ITestRoot> again(activate());
        ASSERT_NE(again.get(), nullptr);
        EXPECT_EQ(pidOf(again.get()), lFirst) << "the first keeps the endpoint";

        // Released, the first suspends (removing its endpoint) and ends; the second binds.
        again.out();
        // Calling out() and ignoring the result releases the held pointer. Both references must
        // go, or the first server stays in use and never becomes idle.
        root.out();
        std::string strPath;
        ASSERT_EQ(com::rpc::endpointPath((s_dir / "home5").c_str(), strPath), S_OK);
        struct stat st;
        // Waits up to about 10 seconds for two things together: the first process is gone (signal
        // 0 sends nothing, it only asks whether the pid exists) and the socket path is there.
        // Activating earlier could reach neither server and start a third one.
        for (int i = 0; i < 1000 && (::kill(static_cast<pid_t>(lFirst), 0) == 0 || ::stat(strPath.c_str(), &st) != 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Ref<ITestRoot> taken(activate());
        ASSERT_NE(taken.get(), nullptr);
        EXPECT_EQ(pidOf(taken.get()), static_cast<LONG>(pidSecond));
        taken.out();
        // The second server is a child of this test, so waitpid can collect its exit status. The
        // status is checked only after the last reference was released, since the server ends by
        // itself only when idle.
        int iStatus = -1;
        ::waitpid(pidSecond, &iStatus, 0);
        EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << "idle, it ends by itself";
    }
}

TEST_F(RpcActivation, AKilledClientLosesItsReferencesAndItsServerLock)
{
    registerTestApi();
    useHome("home3");
    Ref<ITestRoot> root(activate());
    ASSERT_NE(root.get(), nullptr);
    // The counts before the client starts are the baseline: the checks below ask for one more of
    // each, then for the same values again.
    LONG lNodes = 0, lLocks = 0;
    ASSERT_EQ(root->Counts(&lNodes, &lLocks), S_OK);

    int aPipe[2];
    ASSERT_EQ(::pipe2(aPipe, O_CLOEXEC), 0);
    char szServer[] = QUIL_RPC_TEST_SERVER;
    char szHold[] = "--hold";
    char *apszArgs[] = {szServer, szHold, nullptr};
    pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2(aPipe[1], 1);
        ::execv(szServer, apszArgs);
        ::_exit(127);
    }
    ::close(aPipe[1]);
    // Five bytes are read into six zeroed ones, so the text stays terminated. The read blocks
    // until the client reports, and as the parent has closed its own write end, a client that dies
    // early ends the read instead of hanging it.
    char szReady[6] = {};
    EXPECT_EQ(::read(aPipe[0], szReady, 5), 5);
    ::close(aPipe[0]);
    EXPECT_STREQ(szReady, "ready");
    expectCounts(root.get(), lNodes + 1, lLocks + 1);

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // SIGKILL leaves the client no chance to release anything, so the counts can fall back only if
    // the server itself drops what the lost connection held.
    expectCounts(root.get(), lNodes, lLocks);
}

TEST_F(RpcActivation, PeersOfAnotherUserAreRefusedBothWays)
{
    // Changing to another user id and binding a socket as that user both need root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    registerTestApi();
    constexpr uid_t kuidOther = 65534;
    useHome("home4");
    Ref<ITestRoot> root(activate());
    ASSERT_NE(root.get(), nullptr);

    // The server refuses a client of another user, even one that can reach the socket.
    std::string strPath, strFolder;
    // The modes set below let the other user pass through the folders and open the socket, so a
    // refusal has to come from the server and not from file permissions.
    ASSERT_EQ(com::rpc::endpointPath((s_dir / "home4").c_str(), strPath), S_OK);
    ASSERT_EQ(com::rpc::endpointFolder(strFolder), S_OK);
    ::chmod(s_dir.c_str(), 0711);
    ::chmod((s_dir / "run").c_str(), 0711);
    ::chmod(strFolder.c_str(), 0711);
    ::chmod(strPath.c_str(), 0777);
    std::string const strCommand = std::string(QUIL_RPC_TEST_SERVER) + " --greeting " + strPath + " --as " + std::to_string(kuidOther);
    // std::system returns a wait status, not an exit code, hence the macros in the check below.
    int const iStatus = std::system(strCommand.c_str());
    ::chmod(strFolder.c_str(), 0700);
    ::chmod(s_dir.c_str(), 0700);
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << iStatus;
    EXPECT_EQ(root->Null(), S_OK) << "the server goes on serving its own user";

    // A client refuses an endpoint that another user bound.
    fs::path const sockDir = s_dir / "foreign";
    fs::create_directory(sockDir);
    ::chmod(sockDir.c_str(), 0777);
    ::chmod(s_dir.c_str(), 0711);
    std::string const strForeign = (sockDir / "s.sock").string();
    int aPipe[2];
    ASSERT_EQ(::pipe2(aPipe, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    if (pid == 0)
    {
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        // At most one byte less than the field is copied into a zeroed structure, so the path
        // stays terminated.
        strForeign.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The group is changed first: once the user id is given up, the process may no longer
        // change its group.
        if (::setgid(kuidOther) != 0 || ::setuid(kuidOther) != 0
            || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || ::listen(fd, 4) != 0)
        {
            perror("bind");
            ::_exit(1);
        }
        (void)!::write(aPipe[1], "x", 1);
        // The byte is written only after listen succeeded, so the parent connects to a live
        // socket. The child then keeps that socket open until it is killed.
        for (;;)
            ::pause();
    }
    ::close(aPipe[1]);
    char ch = 0;
    EXPECT_EQ(::read(aPipe[0], &ch, 1), 1);
    ::close(aPipe[0]);
    ::chmod(s_dir.c_str(), 0700);
    std::shared_ptr<com::rpc::Connection> pChannel;
    EXPECT_EQ(com::rpc::connectEndpoint(strForeign, pChannel), E_ACCESSDENIED);
    EXPECT_EQ(pChannel, nullptr);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(RpcEndpoint, WithoutARuntimeFolderTheEndpointsLiveWhereNoOtherUserCanGetFirst)
{
    // The values are copied because the pointers from getenv may not survive the changes below.
    // pszSavedHome is later used only to tell an unset HOME from an empty one.
    std::string const strSaved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    const char *pszSavedHome = std::getenv("HOME");
    std::string const strSavedHome = pszSavedHome ? pszSavedHome : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    // HOME counts, as for every other path: a private one holds the folder.
    char szTemplate[] = "/tmp/quilrpc-home-XXXXXX";
    ASSERT_NE(::mkdtemp(szTemplate), nullptr);
    fs::path const home = szTemplate;
    ::setenv("HOME", (home.string() + "/").c_str(), 1);
    std::string strInHome;
    HRESULT const hrcInHome = com::rpc::endpointFolder(strInHome);
    // One that others may write into is passed over.
    fs::permissions(home, fs::perms::owner_all | fs::perms::group_write | fs::perms::others_write);
    std::string strOpenHome;
    HRESULT const hrcOpenHome = com::rpc::endpointFolder(strOpenHome);
    fs::permissions(home, fs::perms::owner_all);
    ::unsetenv("HOME");
    std::string strFolder;
    HRESULT const hrc = com::rpc::endpointFolder(strFolder);
    if (pszSavedHome)
        ::setenv("HOME", strSavedHome.c_str(), 1);
    if (!strSaved.empty())
        ::setenv("XDG_RUNTIME_DIR", strSaved.c_str(), 1);
    // The folder must be examined before remove_all deletes it. The checks on all three results
    // follow once the environment is restored, so a failing one cannot leave it changed.
    struct stat stInHome = {};
    int const rcStatInHome = ::lstat(strInHome.c_str(), &stInHome);
    std::error_code ec;
    fs::remove_all(home, ec);
    EXPECT_EQ(hrcInHome, S_OK);
    EXPECT_EQ(rcStatInHome, 0);
    EXPECT_EQ(stInHome.st_mode & 0777, 0700u);
    // HOME was set with a trailing slash, yet the path must hold a single one.
    EXPECT_EQ(strInHome, (home / ".quil-run").string());
    EXPECT_EQ(hrcOpenHome, S_OK);
    EXPECT_NE(strOpenHome, (home / ".quil-run").string());
    ASSERT_EQ(hrc, S_OK);
    // Without HOME, the home folder the user database names, when closed to others' writes;
    // /tmp (where anybody may make the folder first) only when it is not.
    struct passwd *pPwd = ::getpwuid(::geteuid());
    struct stat stHome = {};
    // The mask 022 covers writing by group and others: 0755 & 022 is 0 and counts as private, 0775
    // & 022 is 020 and does not.
    bool const fPrivateHome = pPwd && ::lstat(pPwd->pw_dir, &stHome) == 0 && stHome.st_uid == ::geteuid()
                           && !(stHome.st_mode & 022);
    if (fPrivateHome)
        EXPECT_EQ(strFolder, fs::path(pPwd->pw_dir).lexically_normal().string() + "/.quil-run");
    else
        EXPECT_EQ(strFolder, "/tmp/quil-" + std::to_string(::geteuid()));
    struct stat st = {};
    // lstat does not follow links, so a symbolic link in place of the folder fails the directory
    // check.
    ASSERT_EQ(::lstat(strFolder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

} // namespace
