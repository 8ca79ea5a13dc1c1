// The guest-property cache against a guest machine's property service (this process acts as
// one of the machine's programs), with the host's view read through the machine's verbs.
#include <QuilService/QuilService.h>
#include <QuilService/QuilServicePropCache.h>

#include "guest-machine-run.h"

#include <QuilGuestR3Lib/QuglR3GuestProp.h>
#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <rt/err.h>
#include <rt/string.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class QuilServicePropCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_machine.Up());
        setenv("QUIL_GUEST_MACHINE", m_machine.Socket().c_str(), 1);
        ASSERT_EQ(QuglR3Init(), VINF_SUCCESS);
        ASSERT_EQ(QuglR3GuestPropConnect(&m_idClient), VINF_SUCCESS);
        ASSERT_EQ(QuilServicePropCacheCreate(&m_cache, m_idClient), VINF_SUCCESS);
        m_fCreated = true;
    }
    void TearDown() override
    {
        // A set-up that failed early left no cache to destroy.
        if (m_fCreated && !m_fDestroyed)
            QuilServicePropCacheDestroy(&m_cache);
        QuglR3GuestPropDisconnect(m_idClient);
        QuglR3Term();
        unsetenv("QUIL_GUEST_MACHINE");
    }
    /** The host's value, or "<none>". */
    std::string HostValue(const std::string &name)
    {
        guestprog::RunResult const r = m_machine.Host({"prop-get", name});
        return r.iExit ? "<none>" : r.out.substr(0, r.out.size() - 1);
    }

    guestprog::GuestMachineProcess m_machine{QUIL_GUEST_MACHINE_PROGRAM};
    uint32_t m_idClient = 0;
    QuilServicePropCache m_cache;
    bool m_fCreated = false;
    bool m_fDestroyed = false;
};

TEST_F(QuilServicePropCacheTest, UnchangedValuesAreSentOnceUnlessAlwaysUpdate)
{
    // Between two updates the host changes the value: only a value that is sent shows.
    struct
    {
        const char *pszName;
        uint32_t fFlags;
        int rcSecond;
        const char *pszHostAfter;
    } const aCases[] = {
        {"/Cache/Plain", 0, VINF_NO_CHANGE, "host"},
        {"/Cache/Always", PROPCACHE_ALWAYS_UPDATE, VINF_SUCCESS, "v1"},
        {"/Cache/Transient", PROPCACHE_TRANSIENT, VINF_NO_CHANGE, "host"},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        ASSERT_EQ(QuilServicePropCacheUpdateEntry(&m_cache, c.pszName, c.fFlags, nullptr), VINF_SUCCESS);
        EXPECT_EQ(QuilServicePropCacheUpdate(&m_cache, c.pszName, "v%d", 1), VINF_SUCCESS);
        EXPECT_EQ(HostValue(c.pszName), "v1");
        ASSERT_EQ(m_machine.Host({"prop-set", c.pszName, "host"}).iExit, 0);
        EXPECT_EQ(QuilServicePropCacheUpdate(&m_cache, c.pszName, "v%d", 1), c.rcSecond);
        EXPECT_EQ(HostValue(c.pszName), c.pszHostAfter);
    }

    // A value with a percent sign goes as it is; deleting twice sends the second time nothing.
    EXPECT_EQ(QuilServicePropCacheUpdate(&m_cache, "/Cache/Pct", "%s", "100% %d"), VINF_SUCCESS);
    EXPECT_EQ(HostValue("/Cache/Pct"), "100% %d");
    EXPECT_EQ(QuilServicePropCacheUpdate(&m_cache, "/Cache/Pct", nullptr), VINF_SUCCESS);
    EXPECT_EQ(HostValue("/Cache/Pct"), "<none>");
    EXPECT_EQ(QuilServicePropCacheUpdate(&m_cache, "/Cache/Pct", nullptr), VINF_NO_CHANGE);
    EXPECT_EQ(QuilServicePropCacheUpdate(&m_cache, "/Cache/Never", nullptr), VINF_NO_CHANGE);
}

TEST_F(QuilServicePropCacheTest, UpdateByPathFlushAndDestroy)
{
    ASSERT_EQ(QuilServicePropCacheUpdateEntry(&m_cache, "/Net/0/Name", PROPCACHE_RESET_ON_EXIT, "0"), VINF_SUCCESS);
    ASSERT_EQ(QuilServicePropCacheUpdateEntry(&m_cache, "/Net/1/Name", PROPCACHE_RESET_ON_EXIT, nullptr), VINF_SUCCESS);
    EXPECT_EQ(QuilServicePropCacheUpdate(&m_cache, "/Other", "%s", "stays"), VINF_SUCCESS);
    EXPECT_EQ(QuilServicePropCacheUpdateByPath(&m_cache, "up", "/Net/%d", 1), VINF_SUCCESS);
    EXPECT_EQ(HostValue("/Net/1/Name"), "up");
    EXPECT_EQ(HostValue("/Net/0/Name"), "<none>");
    // The walk's result is its last update's: /Net/1/Name had "up" already.
    EXPECT_EQ(QuilServicePropCacheUpdateByPath(&m_cache, "up", "/Net/"), VINF_NO_CHANGE);
    EXPECT_EQ(HostValue("/Net/0/Name"), "up");
    EXPECT_EQ(QuilServicePropCacheUpdateByPath(&m_cache, "x", "/Nothing/%s", "here"), VERR_NOT_FOUND);

    // A flush writes every cached value again (the host's own changes are overwritten).
    ASSERT_EQ(m_machine.Host({"prop-set", "/Other", "host"}).iExit, 0);
    EXPECT_EQ(QuilServicePropCacheFlush(&m_cache), VINF_SUCCESS);
    EXPECT_EQ(HostValue("/Other"), "stays");

    // Destruction: the reset value "0" is written, an entry without one is deleted, an entry
    // without the flag is left alone.
    EXPECT_EQ(QuilServicePropCacheDestroy(&m_cache), VINF_SUCCESS);
    m_fDestroyed = true;
    EXPECT_EQ(HostValue("/Net/0/Name"), "0");
    EXPECT_EQ(HostValue("/Net/1/Name"), "<none>");
    EXPECT_EQ(HostValue("/Other"), "stays");
}

TEST_F(QuilServicePropCacheTest, FrameReadsAndWritesProperties)
{
    EXPECT_EQ(QuilServiceWritePropF(m_idClient, "/Frame/N", "%u", 42u), VINF_SUCCESS);
    char *pszValue = nullptr, *pszFlags = nullptr;
    uint64_t uTimestamp = 0;
    EXPECT_EQ(QuilServiceReadProp(m_idClient, "/Frame/N", &pszValue, &pszFlags, &uTimestamp), VINF_SUCCESS);
    EXPECT_STREQ(pszValue, "42");
    EXPECT_NE(uTimestamp, 0u);
    RTStrFree(pszValue);
    RTStrFree(pszFlags);

    // A value longer than the first buffer is read after the buffer grew.
    std::string const big(5000, 'b');
    EXPECT_EQ(QuilServiceWritePropF(m_idClient, "/Frame/Big", "%s", big.c_str()), VINF_SUCCESS);
    EXPECT_EQ(QuilServiceReadProp(m_idClient, "/Frame/Big", &pszValue, nullptr, nullptr), VINF_SUCCESS);
    EXPECT_EQ(pszValue, big);
    RTStrFree(pszValue);

    uint32_t u = 7;
    EXPECT_EQ(QuilServiceReadPropUInt32(m_idClient, "/Frame/N", &u, 1, 100), VINF_SUCCESS);
    EXPECT_EQ(u, 42u);
    // Out of range: the message's 1, and the earlier setting kept.
    EXPECT_EQ(QuilServiceReadPropUInt32(m_idClient, "/Frame/N", &u, 50, 100), 1);
    EXPECT_EQ(u, 42u);
    EXPECT_EQ(QuilServiceReadPropUInt32(m_idClient, "/Frame/Missing", &u, 0, 1), VERR_NOT_FOUND);

    EXPECT_EQ(QuilServiceWritePropF(m_idClient, "/Frame/N", nullptr), VINF_SUCCESS);
    EXPECT_EQ(QuilServiceReadProp(m_idClient, "/Frame/N", &pszValue, nullptr, nullptr), VERR_NOT_FOUND);
    EXPECT_EQ(pszValue, nullptr);
}


TEST(QuilServiceGuestMachine, ItsSocketTakesConnectionsAsSoonAsItIsThere)
{
    // The test programs connect once the socket is there: a machine that is found before it
    // listens refuses them (which failed a test's set-up now and then under load). Watched
    // without a pause, a bind that the listen follows only later is seen every few starts.
    for (int iRound = 0; iRound < 8; iRound++)
    {
        SCOPED_TRACE(iRound);
        char szDir[] = "/tmp/quilsvc-machine-XXXXXX";
        ASSERT_TRUE(mkdtemp(szDir));
        std::string const socketPath = std::string(szDir) + "/machine", hostSocketPath = std::string(szDir) + "/host";
        pid_t const pid = fork();
        if (pid == 0)
        {
            execl(QUIL_GUEST_MACHINE_PROGRAM, QUIL_GUEST_MACHINE_PROGRAM, "serve", "--socket", socketPath.c_str(),
                  "--host-socket", hostSocketPath.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        auto const giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        struct stat st;
        while (!(stat(socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        int const fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, socketPath.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0) << std::strerror(errno);
        close(fd);

        // A second machine on the same name is refused and leaves the first one's socket.
        guestprog::RunResult const second = guestprog::RunProgram(QUIL_GUEST_MACHINE_PROGRAM, {"serve", "--socket", socketPath});
        EXPECT_EQ(second.iExit, 1);
        EXPECT_NE(second.err.find("cannot listen on"), std::string::npos) << second.err;
        // Its stop may end it before the verb hears the answer: the machine's end is what counts.
        guestprog::RunProgram(QUIL_GUEST_MACHINE_PROGRAM, {"host", "--socket", hostSocketPath, "stop"});
        int iStatus = 0;
        for (int i = 0; i < 3000 && waitpid(pid, &iStatus, WNOHANG) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(pid, &iStatus, WNOHANG) == 0)
        {
            ADD_FAILURE() << "the machine did not stop";
            kill(pid, SIGKILL);
            waitpid(pid, &iStatus, 0);
        }
        unlink(socketPath.c_str());
        EXPECT_EQ(rmdir(szDir), 0);   // nothing else was left in the folder
    }
}

TEST(QuilServiceGuestMachine, ASocketLeftByAKilledMachineIsReplacedAndOtherFilesAreNot)
{
    char szDir[] = "/tmp/quilsvc-machine-XXXXXX";
    ASSERT_TRUE(mkdtemp(szDir));
    std::string const socketPath = std::string(szDir) + "/machine", hostSocketPath = std::string(szDir) + "/host";
    auto const serve = [&] {
        pid_t const pid = fork();
        if (pid == 0)
        {
            execl(QUIL_GUEST_MACHINE_PROGRAM, QUIL_GUEST_MACHINE_PROGRAM, "serve", "--socket", socketPath.c_str(),
                  "--host-socket", hostSocketPath.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        return pid;
    };
    auto const answers = [&] {
        int const fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, socketPath.c_str());
        bool const fOk = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
        close(fd);
        return fOk;
    };
    auto const waitAnswers = [&](pid_t pid) {
        auto const giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!answers() && std::chrono::steady_clock::now() < giveUp && waitpid(pid, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return answers();
    };

    pid_t const first = serve();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitAnswers(first));
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    struct stat st;
    ASSERT_EQ(lstat(socketPath.c_str(), &st), 0);
    ASSERT_TRUE(S_ISSOCK(st.st_mode)) << "the killed machine's socket stays";
    EXPECT_FALSE(answers());

    // Nobody listens there: the next machine takes the name.
    pid_t const second = serve();
    ASSERT_GT(second, 0);
    EXPECT_TRUE(waitAnswers(second));
    guestprog::RunProgram(QUIL_GUEST_MACHINE_PROGRAM, {"host", "--socket", hostSocketPath, "stop"});
    int iStatus = 0;
    for (int i = 0; i < 3000 && waitpid(second, &iStatus, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(second, &iStatus, WNOHANG) == 0)
    {
        ADD_FAILURE() << "the machine did not stop";
        kill(second, SIGKILL);
        waitpid(second, &iStatus, 0);
    }

    // A file that is no socket is nobody's machine and not ours to remove.
    unlink(socketPath.c_str());
    std::ofstream(socketPath) << "notes";
    guestprog::RunResult const onFile = guestprog::RunProgram(QUIL_GUEST_MACHINE_PROGRAM, {"serve", "--socket", socketPath});
    EXPECT_EQ(onFile.iExit, 1);
    EXPECT_NE(onFile.err.find("File exists"), std::string::npos) << onFile.err;
    EXPECT_EQ(lstat(socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    unlink(socketPath.c_str());
    EXPECT_EQ(rmdir(szDir), 0);
}

} // namespace
