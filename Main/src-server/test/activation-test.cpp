// Clients activating the server: start on demand, one server and one root object per home
// folder, the idle exit and what keeps the server alive.
#include "server-process.h"
#include "socket-listening.h"

#include <com/activation.h>
#include <com/classfactory.h>
#include <com/rpc/endpoint.h>
#include <glue/bstr.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>
#include <rt/buildconfig.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

size_t count(const std::string &strText, const std::string &strPart)
{
    size_t c = 0;
    for (size_t off = strText.find(strPart); off != std::string::npos; off = strText.find(strPart, off + 1))
        c++;
    return c;
}

/** A home folder that does not exist yet and a registry store with the server registered. */
class ActivationTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerQuilAPIProxies(); }
    void SetUp() override
    {
        m_home = m_folder.path() / "home" / "of" / "test";
        std::string const strRegistry = (m_folder.path() / "registry").string();
        setenv("QUIL_USER_HOME", m_home.c_str(), 1);
        setenv("QUIL_COM_REGISTRY", strRegistry.c_str(), 1);
        ASSERT_EQ(0, runServer({"--regserver"}, {}).rcExit);
        ASSERT_FALSE(fs::exists(m_home));
    }
    void TearDown() override
    {
        // Whatever still runs ends with its client gone; wait so that the folder can go.
        waitFor([&] { return count(log(), "Log opened") == count(log(), "End of log file"); });
        unsetenv("QUIL_USER_HOME");
        unsetenv("QUIL_COM_REGISTRY");
        unsetenv("QUIL_TEST_SVC_QUIET_MS");
    }

    /** The quiet period of the servers started from now on, for tests that do not measure the
     *  normal one: what they show holds for any length, and a shorter one is waited out sooner. */
    static constexpr auto kTestQuiet = 1000ms;
    static void shortenQuietPeriod() { setenv("QUIL_TEST_SVC_QUIET_MS", "1000", 1); }

    IQuillstone *activate()
    {
        IQuillstone *pRoot = nullptr;
        HRESULT const hrc = CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                             reinterpret_cast<void **>(&pRoot));
        EXPECT_EQ(S_OK, hrc);
        return pRoot;
    }
    std::string log() const { return readFile(m_home / "QuilSVC.log"); }
    bool ended() const { return count(log(), "End of log file - Log started ") > 0; }
    /** True once a server of the home folder listens on its endpoint. A server takes the home
     *  folder before it binds its endpoint, and binds before it listens: an activation in
     *  between starts a server of its own, which then waits for the home folder. */
    bool serverListening() const
    {
        std::string strPath;
        return SUCCEEDED(com::rpc::endpointPath(m_home.c_str(), strPath)) && socketListening(strPath);
    }

    TestFolder m_folder;
    fs::path m_home;
};

TEST_F(ActivationTest, StartedOnDemandServesAgainWithinTheQuietPeriodThenEnds)
{
    IQuillstone *pRoot = activate();
    ASSERT_NE(nullptr, pRoot);
    com::Bstr bstrVersion;
    EXPECT_EQ(S_OK, pRoot->get_Version(bstrVersion.asOutParam()));
    EXPECT_EQ(com::Bstr(RTBldCfgVersion()), bstrVersion);
    // The client's transport made the folder; the server logs into it.
    EXPECT_TRUE(fs::is_directory(m_home));
    std::string const strLog = log();
    EXPECT_EQ(1u, count(strLog, "Quillstone (XP)COM Server ")) << strLog;
    EXPECT_EQ(1u, count(strLog, "Package type: ")) << strLog;

    pRoot->Release();
    std::this_thread::sleep_for(2s);
    pRoot = activate(); // the same process and root object
    ASSERT_NE(nullptr, pRoot);
    EXPECT_EQ(1u, count(log(), "Log opened"));
    EXPECT_EQ(1u, count(log(), "Quillstone: root object created"));

    pRoot->Release();
    auto const tsReleased = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return ended(); })) << log();
    auto const elapsed = std::chrono::steady_clock::now() - tsReleased;
    EXPECT_GE(elapsed, 5500ms); // five quiet seconds, then the pause of a second
    EXPECT_LT(elapsed, 15s);
    EXPECT_EQ(1u, count(log(), "Quillstone: root object uninitialised"));
}

TEST_F(ActivationTest, LockServerKeepsTheServerUntilUnlocked)
{
    shortenQuietPeriod();
    IQuillstone *pRoot = activate();
    ASSERT_NE(nullptr, pRoot);
    IClassFactory *pFactory = nullptr;
    ASSERT_EQ(S_OK, CoGetClassObject(CLSID_Quillstone, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                     reinterpret_cast<void **>(&pFactory)));
    EXPECT_EQ(S_OK, pFactory->LockServer(TRUE));
    pRoot->Release();
    std::this_thread::sleep_for(kTestQuiet * 3); // past the quiet period and the pause after it
    EXPECT_FALSE(ended()) << log();

    EXPECT_EQ(S_OK, pFactory->LockServer(FALSE));
    pFactory->Release();
    EXPECT_TRUE(waitFor([&] { return ended(); })) << log();
    EXPECT_EQ(1u, count(log(), "Log opened"));
}

TEST_F(ActivationTest, SimultaneousFirstActivationsMeetOneServerAndOneRoot)
{
    shortenQuietPeriod();
    IQuillstone *apRoots[4] = {};
    std::vector<std::thread> threads;
    for (IQuillstone *&rpRoot : apRoots)
        threads.emplace_back([&] { rpRoot = activate(); });
    for (std::thread &rThread : threads)
        rThread.join();
    for (IQuillstone *pRoot : apRoots)
        ASSERT_NE(nullptr, pRoot);
    // Each activation may come over a connection of its own, so the proxies may differ: the
    // server's log tells that one process made one root object.
    EXPECT_EQ(1u, count(log(), "Log opened"));
    EXPECT_EQ(1u, count(log(), "Quillstone: root object created"));
    for (IQuillstone *pRoot : apRoots)
        pRoot->Release();
}

TEST_F(ActivationTest, ActivationInTheShutdownWindowIsServedByOneServerAtATime)
{
    shortenQuietPeriod();
    IQuillstone *pRoot = activate();
    ASSERT_NE(nullptr, pRoot);
    pRoot->Release();
    // Into the window in which the first server has withdrawn its class object but not ended
    // (the pause of a second after its quiet period).
    std::this_thread::sleep_for(kTestQuiet + 200ms);
    pRoot = activate();
    ASSERT_NE(nullptr, pRoot);
    com::Bstr bstrVersion;
    EXPECT_EQ(S_OK, pRoot->get_Version(bstrVersion.asOutParam()));
    // A second server made its root object only after taking the home folder over, so the
    // first one's log (rotated away by the second's) has ended by then.
    fs::path const oldLog = m_home / "QuilSVC.log.1";
    if (fs::exists(oldLog))
    {
        EXPECT_EQ(1u, count(readFile(oldLog), "End of log file")) << readFile(oldLog);
    }
    EXPECT_EQ(1u, count(log(), "Quillstone: root object created")) << log();
    pRoot->Release();
}

TEST_F(ActivationTest, SecondServerWaitsForTheHomeFolderAndSigtermEndsCleanly)
{
    // Started by hand, each with a log of its own: a server that an activation starts while
    // they wait logs into "QuilSVC.log". The normal quiet period: the second server must
    // still be there for the activation after its take-over, however loaded the machine.
    fs::path const firstLog = m_home / "first.log";
    fs::path const secondLog = m_home / "second.log";
    fs::create_directories(m_home);
    ServerProcess first({"--logfile", firstLog.string()}, {});
    ASSERT_TRUE(waitFor([&] { return serverListening(); }));
    IQuillstone *pRoot = activate();
    ASSERT_NE(nullptr, pRoot);
    pRoot->Release();
    // The log is written behind the reply: wait for the line rather than read it at once.
    EXPECT_TRUE(waitFor([&] { return count(readFile(firstLog), "Quillstone: root object created") == 1; }));

    // Started for an activation, it waits for the home folder; the wait is no idle time.
    ServerProcess second({"-Embedding", "--logfile", secondLog.string()}, {});
    ASSERT_TRUE(waitFor([&] { return count(readFile(secondLog), "Package type: ") == 1; }));
    std::this_thread::sleep_for(6500ms); // more than the quiet period and the pause
    EXPECT_EQ(-1, second.waitExit(0ms));

    first.terminate();
    EXPECT_EQ(0, first.waitExit());
    std::string const strFirst = readFile(firstLog);
    EXPECT_EQ(1u, count(strFirst, "Quillstone: root object uninitialised")) << strFirst;
    EXPECT_EQ(1u, count(strFirst, "End of log file - Log started ")) << strFirst;

    // The second server has taken the home folder over and serves the next request.
    ASSERT_TRUE(waitFor([&] { return serverListening(); }));
    pRoot = activate();
    ASSERT_NE(nullptr, pRoot);
    EXPECT_TRUE(waitFor([&] { return count(readFile(secondLog), "Quillstone: root object created") == 1; }))
        << readFile(secondLog) << "--- the log of a server an activation started, if any:\n" << log();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(-1, second.waitExit(0ms)); // its client keeps it
    com::Bstr bstrVersion;
    EXPECT_EQ(S_OK, pRoot->get_Version(bstrVersion.asOutParam()));
    pRoot->Release();
    EXPECT_EQ(0, second.waitExit()); // idle again: it ends by itself
}

TEST_F(ActivationTest, UnregisteredClassIsNotActivated)
{
    ASSERT_EQ(0, runServer({"--unregserver"}, {}).rcExit);
    IQuillstone *pRoot = nullptr;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                                    reinterpret_cast<void **>(&pRoot)));
    EXPECT_EQ(nullptr, pRoot);
}

} // namespace
