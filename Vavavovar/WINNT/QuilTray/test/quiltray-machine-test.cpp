// The tray program in a process of its own, in a session of a guest machine in another: its
// statuses, a second tray in the session, the end on SIGTERM, and a remote session's effects.
#include <guest-machine-run.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quiltray_machine_test {

/** The tray's status report in the machine's request list (facility 101, flags 0). */
std::string statusLine(uint32_t uStatus)
{
    char sz[64];
    std::snprintf(sz, sizeof(sz), "59 65000000%02x%02x000000000000\n", uStatus & 0xff, (uStatus >> 8) & 0xff);
    return sz;
}

class QuilTrayProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_machine.Up());
        char szDir[] = "/tmp/quiltray-session-XXXXXX";
        ASSERT_TRUE(mkdtemp(szDir));
        m_session = szDir;
        chmod(szDir, 0700);
    }
    void TearDown() override
    {
        for (pid_t pid : { m_pid })
            if (pid > 0)
            {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        std::string const cmd = "rm -rf '" + m_session + "'";
        if (std::system(cmd.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << m_session;
    }
    pid_t Spawn()
    {
        pid_t const pid = fork();
        if (pid == 0)
        {
            setenv("QUIL_GUEST_MACHINE", m_machine.Socket().c_str(), 1);
            setenv("XDG_RUNTIME_DIR", m_session.c_str(), 1);
            execl(QUIL_QUILTRAY_PROGRAM, QUIL_QUILTRAY_PROGRAM, static_cast<char *>(nullptr));
            _exit(127);
        }
        return pid;
    }
    /** Waits until the machine saw the line among the requests since the last call. */
    bool WaitForRequest(const std::string &line)
    {
        for (int i = 0; i < 1000; i++)
        {
            m_seen += m_machine.Host({ "requests" }).out;
            if (m_seen.find(line) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static int WaitExit(pid_t pid)
    {
        int iStatus = 0;
        for (int i = 0; i < 3000; i++)
        {
            if (waitpid(pid, &iStatus, WNOHANG) == pid)
                return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -2;
    }

    guestprog::GuestMachineProcess m_machine{ QUIL_GUEST_MACHINE_PROGRAM, { "--service", "QuilSharedClipboard" } };
    std::string m_session;
    std::string m_seen;
    pid_t m_pid = -1;
};

TEST_F(QuilTrayProcess, RunsOncePerSessionAndEndsOnSigterm)
{
    m_pid = Spawn();
    ASSERT_TRUE(WaitForRequest(statusLine(30)));
    ASSERT_TRUE(WaitForRequest(statusLine(50)));

    // A second tray in the session ends at once with 0 and reports nothing.
    pid_t const second = Spawn();
    EXPECT_EQ(WaitExit(second), 0);

    // A remote session comes and goes; the tray asks the machine for it each time.
    for (const char *pszState : { "on", "off" })
    {
        SCOPED_TRACE(pszState);
        m_seen += m_machine.Host({ "requests" }).out;
        std::string const before = m_seen;
        m_seen = "\n";   // every request starts a line
        EXPECT_EQ(m_machine.Host({ "remote-session", pszState, "0" }).iExit, 0);
        EXPECT_TRUE(WaitForRequest("\n150 "));
        m_seen = before + m_seen;
    }

    ASSERT_EQ(kill(m_pid, SIGTERM), 0);
    EXPECT_EQ(WaitExit(m_pid), 0);
    m_pid = -1;
    EXPECT_TRUE(WaitForRequest(statusLine(100)));
    EXPECT_TRUE(WaitForRequest(statusLine(101)));
    EXPECT_EQ(m_seen.find(statusLine(30), m_seen.find(statusLine(50))), std::string::npos)
        << "the second tray reported nothing";
    EXPECT_EQ(m_machine.Host({ "remote-session", "on", "5" }).iExit, 1);
}

} // namespace quiltray_machine_test
