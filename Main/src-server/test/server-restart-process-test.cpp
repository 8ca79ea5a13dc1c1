// The server program's start and end as its clients meet them: clients that come while the
// server is killed, stopped by a signal or ends when idle, a start and an end slowed where the
// server names or withdraws its endpoint (as a busy disk slows them), a home copied while its
// server runs, a client stopped while it holds the start lock, and a lock file that is not a
// regular file. Every client is served, by the server it met or by the next one, and by a
// server of its own home.
#include "raw-connection.h"
#include "scoped-env.h"
#include "server-fixture.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/** An environment entry's number, or the default when it is not set. */
int envNumber(const char *pszName, int iDefault)
{
    const char *psz = std::getenv(pszName);
    return psz && *psz ? std::atoi(psz) : iDefault;
}

/** Busy loops on the processors for the test's span (QUIL_TEST_BUSY_LOOPS, by hand: none in CI). */
class BusyLoops
{
public:
    explicit BusyLoops(int cLoops)
    {
        for (int i = 0; i < cLoops; i++)
            m_threads.emplace_back([this] {
                while (!m_fStop.load(std::memory_order_relaxed))
                {
                }
            });
    }
    ~BusyLoops()
    {
        m_fStop = true;
        for (std::thread &thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_fStop{false};
    std::vector<std::thread> m_threads;
};

class ServerRestartTest : public ServerTest<>
{
protected:
    /** The pid of the server listening for the home (-1 when none). */
    static pid_t serverPid(const fs::path &home)
    {
        RawConnection connection(home);
        return connection.isOpen() ? connection.peerPid() : -1;
    }
    /** Starts cClients client processes at once, each setting a value (QUIL_TEST_CLIENT_PATH). */
    std::vector<std::unique_ptr<ChildProcess>> startClients(int cClients, int iRound, const std::vector<std::string> &env = {})
    {
        std::vector<std::unique_ptr<ChildProcess>> clients;
        for (int i = 0; i < cClients; i++)
            clients.push_back(std::make_unique<ChildProcess>(
                QUIL_TEST_CLIENT_PATH,
                std::vector<std::string>{"set", "GUI/client" + std::to_string(i), std::to_string(iRound)}, env,
                outputOf(i)));
        return clients;
    }
    /** What each of the clients printed once it ended. */
    std::vector<std::string> outputsOf(std::vector<std::unique_ptr<ChildProcess>> &clients)
    {
        std::vector<std::string> outputs;
        for (size_t i = 0; i < clients.size(); i++)
        {
            int const rcExit = clients[i]->waitExit();
            outputs.push_back(rcExit == 0 ? readFile(outputOf(static_cast<int>(i))) : "exit " + std::to_string(rcExit));
        }
        return outputs;
    }
    fs::path outputOf(int iClient) const { return m_folder.path() / ("client" + std::to_string(iClient)); }
    /** The environment that preloads the slow calls into a client and the server it starts. */
    std::vector<std::string> slowCalls(const std::string &strCalls) const
    {
        return {std::string("LD_PRELOAD=") + QUIL_SLOW_CALLS_LIBRARY, "QUIL_TEST_SLOW_CALLS=" + strCalls,
                "QUIL_TEST_SLOW_CALLS_MARK=" + mark().string()};
    }
    fs::path mark() const { return m_folder.path() / "slow-calls"; }
};

enum class End
{
    Kill,
    StopSignal,
    Idle
};

TEST_F(ServerRestartTest, ClientsComingAsTheServerEndsAreAllServedByItOrTheNextServer)
{
    // The rounds of each kind of end ("kills,stop signals,idle ends"; by hand: "200,50,50" with
    // QUIL_TEST_BUSY_LOOPS=13), odd rounds with three clients at once.
    int aRounds[3] = {8, 4, 4};
    if (const char *psz = std::getenv("QUIL_TEST_SERVER_ENDS"))
        std::sscanf(psz, "%d,%d,%d", &aRounds[0], &aRounds[1], &aRounds[2]);
    BusyLoops const busy(envNumber("QUIL_TEST_BUSY_LOOPS", 0));
    std::mt19937 random(20270102);
    struct
    {
        End enmEnd;
        const char *pszName;
    } const aEnds[] = {{End::Kill, "killed"}, {End::StopSignal, "stop signal"}, {End::Idle, "idle end"}};
    int cRefused = 0, cClients = 0, cCut = 0;
    std::string strRefusals;
    for (size_t iEnd = 0; iEnd < 3; iEnd++)
        for (int iRound = 0; iRound < aRounds[iEnd]; iRound++)
        {
            // A server that served a client just now.
            ProgramResult const first = runProgram(QUIL_TEST_CLIENT_PATH, {"set", "GUI/first", "x"}, {});
            ASSERT_EQ("0x00000000 \n", first.strStdout) << aEnds[iEnd].pszName << " round " << iRound;
            pid_t const pid = serverPid(m_home);
            ASSERT_GT(pid, 0);
            // Odd rounds bring three clients at once. Every other kill and stop signal comes
            // while the clients start, so that some connect while the server's process ends
            // (and a call of theirs may be cut by its end); the others come just after it.
            int const cAtOnce = iRound % 2 ? 3 : 1;
            bool const fClientsFirst = aEnds[iEnd].enmEnd != End::Idle && iRound % 4 >= 2;
            std::vector<std::unique_ptr<ChildProcess>> clients;
            if (fClientsFirst)
            {
                clients = startClients(cAtOnce, iRound);
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
            }
            switch (aEnds[iEnd].enmEnd)
            {
                case End::Kill:
                    ASSERT_EQ(0, ::kill(pid, SIGKILL));
                    break;
                case End::StopSignal:
                    ASSERT_EQ(0, ::kill(pid, SIGTERM));
                    break;
                case End::Idle:
                    // About when the quiet period runs out, before or after.
                    std::this_thread::sleep_for(std::chrono::milliseconds(450 + random() % 650));
                    break;
            }
            if (!fClientsFirst)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
                clients = startClients(cAtOnce, iRound);
            }
            for (const std::string &strOutput : outputsOf(clients))
            {
                // A call that the server's end cut (or came just after) is no refusal: the
                // client had been served its root object. A failed activation is one.
                bool const fCut = fClientsFirst && strOutput.find("(IQuillstone::SetExtraData)") != std::string::npos
                               && (strOutput.find("0x800706BE ") == 0 || strOutput.find("0x800706BA ") == 0
                                   || strOutput.find("0x800706BF ") == 0);
                cCut += fCut;
                if (strOutput != "0x00000000 \n" && !fCut)
                {
                    cRefused++;
                    strRefusals += std::string(aEnds[iEnd].pszName) + " round " + std::to_string(iRound) + ": "
                                 + strOutput + "\n";
                }
            }
            cClients += cAtOnce;
        }
    std::printf("%d clients, %d refused, %d calls cut by the server's end\n", cClients, cRefused, cCut);
    EXPECT_EQ(0, cRefused) << "of " << cClients << " clients:\n" << strRefusals;
}

TEST_F(ServerRestartTest, AStartSlowedWhereTheServerNamesItsEndpointServesTheClientThatStartedIt)
{
    // The link beside the socket that names the server's home comes 0.4 s after the socket.
    for (int iRun = 0; iRun < 3; iRun++)
    {
        ProgramResult const client = runProgram(QUIL_TEST_CLIENT_PATH, {"set", "GUI/x", "slow start"},
                                                slowCalls("symlink:.home:400"));
        EXPECT_EQ("0x00000000 \n", client.strStdout) << "run " << iRun << ": " << client.strStderr;
        EXPECT_NE(std::string::npos, readFile(mark()).find(" symlink ")) << "the start was slowed";
        ASSERT_TRUE(waitForServerEnd(m_home));
        fs::remove(mark());
    }
}

TEST_F(ServerRestartTest, AClientComingWhileASlowedEndWithdrawsTheEndpointIsServedByTheNextServer)
{
    // The socket's removal at the server's end takes 0.6 s; a client comes during it, after a
    // stop signal and at the idle end.
    for (bool const fStopSignal : {true, false})
    {
        SCOPED_TRACE(fStopSignal ? "stop signal" : "idle end");
        ProgramResult const first =
            runProgram(QUIL_TEST_CLIENT_PATH, {"set", "GUI/x", "before"}, slowCalls("unlink:.sock:600"));
        ASSERT_EQ("0x00000000 \n", first.strStdout) << first.strStderr;
        pid_t const pid = serverPid(m_home);
        ASSERT_GT(pid, 0);
        if (fStopSignal)
            ASSERT_EQ(0, ::kill(pid, SIGTERM));
        ASSERT_TRUE(waitFor([&] { return readFile(mark()).find(std::to_string(pid) + " unlink ") != std::string::npos; }));
        ProgramResult const client = runProgram(QUIL_TEST_CLIENT_PATH, {"set", "GUI/x", "after"}, {});
        EXPECT_EQ("0x00000000 \n", client.strStdout) << client.strStderr;
        ASSERT_TRUE(waitForServerEnd(m_home));
        EXPECT_NE(std::string::npos, readFile(m_home / "Quillstone.xml").find("name=\"GUI/x\" value=\"after\""));
        fs::remove(mark());
    }
}

TEST_F(ServerRestartTest, AHomeCopiedWhileItsServerRunsIsServedByAServerOfItsOwn)
{
    // Two ways to copy: the user's whole home (HOME and the user home inside it, the endpoint
    // folder following HOME), and the user home alone beside the original (one HOME, one
    // runtime folder).
    for (bool const fWholeHome : {true, false})
    {
        SCOPED_TRACE(fWholeHome ? "the whole home" : "the user home alone");
        fs::path const top = m_folder.path() / (fWholeHome ? "whole" : "alone");
        fs::path const userA = top / "A", userB = top / "B";
        fs::create_directories(userA);
        fs::permissions(top, fs::perms::owner_all);
        fs::permissions(userA, fs::perms::owner_all);
        fs::path const homeA = fWholeHome ? userA / ".Quillstone" : m_home;
        fs::path const homeB = fWholeHome ? userB / ".Quillstone" : top / "home-copy";
        std::vector<std::string> envA = {"QUIL_USER_HOME=" + homeA.string()},
                                 envB = {"QUIL_USER_HOME=" + homeB.string()};
        ScopedEnv home, runtime;
        if (fWholeHome)
        {
            // Without a runtime folder, the endpoints lie in HOME/.quil-run.
            home.set("HOME", userA.string());
            runtime.set("XDG_RUNTIME_DIR", "");
            unsetenv("XDG_RUNTIME_DIR");
            envA.push_back("HOME=" + userA.string());
            envB.push_back("HOME=" + userB.string());
        }
        // A's server, kept up by a client, with a value of its own.
        ProgramResult const setA = runProgram(QUIL_TEST_CLIENT_PATH, {"set", "GUI/who", "original"}, envA);
        ASSERT_EQ("0x00000000 \n", setA.strStdout) << setA.strStderr;
        ChildProcess keeper(QUIL_TEST_CLIENT_PATH, {"getloop", "GUI/who"}, envA, m_folder.path() / "keeper");
        ASSERT_TRUE(waitFor([&] { return readFile(m_folder.path() / "keeper") == "0x00000000 8\n"; }));
        pid_t const pidA = serverPid(homeA);
        ASSERT_GT(pidA, 0);
        // The copy, as "cp -a" makes it: the lock file comes along with the socket it names.
        std::string const strCopy = "cp -a '" + (fWholeHome ? userA : homeA).string() + "' '"
                                  + (fWholeHome ? userB : homeB).string() + "'";
        ASSERT_EQ(0, std::system(strCopy.c_str()));
        ASSERT_NE(std::string::npos, readFile(homeB / "QuilSVC.lock").find(".sock"));

        ProgramResult const setB = runProgram(QUIL_TEST_CLIENT_PATH, {"set", "GUI/who", "copy"}, envB);
        EXPECT_EQ("0x00000000 \n", setB.strStdout) << setB.strStderr;
        EXPECT_EQ(pidA, serverPid(homeA)) << "the original's server runs on";
        EXPECT_NE(std::string::npos, readFile(homeA / "Quillstone.xml").find("name=\"GUI/who\" value=\"original\""))
            << "the original is unchanged";
        EXPECT_TRUE(waitForServerEnd(homeB)) << "the copy had a server of its own";
        EXPECT_NE(std::string::npos, readFile(homeB / "Quillstone.xml").find("name=\"GUI/who\" value=\"copy\""));
        keeper.terminate();
        ASSERT_TRUE(waitForServerEnd(homeA));
    }
}

TEST_F(ServerRestartTest, AClientStoppedWhileItHoldsTheStartLockKeepsNoOtherFromAServer)
{
    // The start lock held as by a client stopped while it starts the server (SIGSTOP).
    fs::create_directories(m_home);
    int const fdLock = ::open((m_home / "QuilSVC.start.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fdLock, 0);
    ASSERT_EQ(0, ::flock(fdLock, LOCK_EX));

    // A server that begins listening meanwhile (started by someone else) serves the waiting client.
    {
        ChildProcess client(QUIL_TEST_CLIENT_PATH, {"set", "GUI/x", "meanwhile"}, {}, outputOf(0));
        ServerProcess server({"--embedding"}, {});
        EXPECT_EQ(0, client.waitExit());
        EXPECT_EQ("0x00000000 \n", readFile(outputOf(0)));
        EXPECT_TRUE(waitForServerEnd(m_home));
        server.waitExit();
    }
    // With none, the client starts one without the lock once it has waited long enough.
    ProgramResult const client = runProgram(QUIL_TEST_CLIENT_PATH, {"set", "GUI/x", "without the lock"}, {});
    EXPECT_EQ("0x00000000 \n", client.strStdout) << client.strStderr;
    ::close(fdLock);
    EXPECT_TRUE(waitForServerEnd(m_home));
    EXPECT_NE(std::string::npos, readFile(m_home / "Quillstone.xml").find("value=\"without the lock\""));
}

TEST_F(ServerRestartTest, ALockFileThatIsAFifoIsRefusedWithItsReasonAndHangsNoClientOrServer)
{
    ScopedEnv runtime;
    fs::path const run = m_folder.path() / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    runtime.set("XDG_RUNTIME_DIR", run.string());

    // The home's own lock file a FIFO: the client says why, at once.
    fs::create_directories(m_home);
    fs::path const lock = m_home / "QuilSVC.lock";
    ASSERT_EQ(0, ::mkfifo(lock.c_str(), 0600));
    {
        ChildProcess client(QUIL_TEST_CLIENT_PATH, {"set", "GUI/x", "y"}, {}, outputOf(0));
        EXPECT_EQ(0, client.waitExit(60s));
    }
    std::string const strOutput = readFile(outputOf(0));
    EXPECT_EQ(0u, strOutput.find("0x80080005 ")) << strOutput;
    EXPECT_NE(std::string::npos, strOutput.find("is a FIFO, not a regular file")) << strOutput;
    fs::remove(lock);

    // Another home's server killed, its socket and link left, and its lock file then a FIFO: a
    // server of this home that looks at the leavings as it starts waits on nothing and ends.
    fs::path const homeX = m_folder.path() / "homeX";
    fs::create_directories(homeX);
    ProgramResult const setX = runProgram(QUIL_TEST_CLIENT_PATH, {"set", "GUI/x", "x"}, {"QUIL_USER_HOME=" + homeX.string()});
    ASSERT_EQ("0x00000000 \n", setX.strStdout) << setX.strStderr;
    pid_t const pidX = serverPid(homeX);
    ASSERT_GT(pidX, 0);
    ASSERT_EQ(0, ::kill(pidX, SIGKILL));
    ASSERT_TRUE(waitForServerEnd(homeX));
    fs::remove(homeX / "QuilSVC.lock");
    ASSERT_EQ(0, ::mkfifo((homeX / "QuilSVC.lock").c_str(), 0600));
    ProgramResult const client = runProgram(QUIL_TEST_CLIENT_PATH, {"set", "GUI/x", "served"}, {});
    EXPECT_EQ("0x00000000 \n", client.strStdout) << client.strStderr;
    EXPECT_TRUE(waitForServerEnd(m_home)) << "the server ended when idle";
    fs::remove(homeX / "QuilSVC.lock");
}

} // namespace
