// DHCP servers through the server program: a client creates, configures, starts and removes
// them; a copy of the server runs beside a fake DHCP program that logs how it was started.
#include "server-process.h"

#include <server/hardware/mac-address.h>

#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

extern char **environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/** One start of the fake program: its process id and its argument vector. */
struct Start
{
    pid_t pid = -1;
    std::vector<std::string> args;
};

bool isGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH; // a zombie still counts as there
}

class DHCPProcessTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerQuilAPIProxies(); }
    void SetUp() override
    {
        m_home = m_folder.path() / "home";
        m_bin = m_folder.path() / "bin";
        m_log = m_folder.path() / "dhcp.log";
        fs::create_directories(m_bin);
        fs::copy_file(QUIL_SVC_PATH, m_bin / "QuilSVC");
        fs::copy_file(QUIL_FAKE_DHCP_PATH, m_bin / "QuilNetDHCP");
        setenv("QUIL_USER_HOME", m_home.c_str(), 1);
        setenv("QUIL_COM_REGISTRY", (m_folder.path() / "registry").c_str(), 1);
        setenv("QUIL_TEST_DHCP_LOG", m_log.c_str(), 1);
        setenv("QUIL_TEST_SVC_QUIET_MS", QUIL_TEST_SVC_QUIET_MS, 1);
        ASSERT_EQ(0, run({(m_bin / "QuilSVC").string(), "--regserver"}));
    }
    void TearDown() override
    {
        if (m_pRoot)
            m_pRoot->Release();
        EXPECT_TRUE(waitForServerEnd());
        for (Start const &rStart : starts())
            if (!isGone(rStart.pid))
                ::kill(rStart.pid, SIGKILL);
        unsetenv("QUIL_USER_HOME");
        unsetenv("QUIL_COM_REGISTRY");
        unsetenv("QUIL_TEST_DHCP_LOG");
        unsetenv("QUIL_TEST_SVC_QUIET_MS");
    }

    static int run(std::vector<std::string> args)
    {
        std::vector<char *> argv;
        for (std::string &rArg : args)
            argv.push_back(rArg.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        int iStatus = 0;
        waitpid(pid, &iStatus, 0);
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    }
    void activate()
    {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                         reinterpret_cast<void **>(&m_pRoot)));
    }
    void release()
    {
        m_pRoot->Release();
        m_pRoot = nullptr;
    }
    bool waitForServerEnd(std::chrono::milliseconds wait = kTestWaitGuard)
    {
        return waitFor(
            [&] {
                int fd = ::open((m_home / "QuilSVC.lock").c_str(), O_RDWR | O_CLOEXEC);
                if (fd < 0)
                    return true;
                bool const fFree = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
                ::close(fd);
                return fFree;
            },
            wait);
    }
    std::vector<Start> starts() const
    {
        std::vector<Start> list;
        std::istringstream in(readFile(m_log));
        std::string strLine;
        while (std::getline(in, strLine))
        {
            Start start;
            std::string strField;
            std::istringstream fields(strLine);
            std::getline(fields, strField, '\t');
            start.pid = std::stoi(strField);
            while (std::getline(fields, strField, '\t'))
                start.args.push_back(strField);
            if (!strLine.empty() && strLine.back() == '\t')
                start.args.emplace_back(); // an empty last argument
            list.push_back(start);
        }
        return list;
    }
    bool waitForStarts(size_t c)
    {
        return waitFor([&] { return starts().size() >= c; });
    }
    ComPtr<IDHCPServer> create(const char *pszName, bool fEnabled)
    {
        ComPtr<IDHCPServer> pServer;
        EXPECT_EQ(S_OK, m_pRoot->CreateDHCPServer(com::Bstr(pszName).raw(), pServer.asOutParam()));
        if (pServer && fEnabled)
        {
            EXPECT_EQ(S_OK, pServer->SetConfiguration(com::Bstr("10.0.0.1").raw(), com::Bstr("255.0.0.0").raw(),
                                                      com::Bstr("10.0.0.2").raw(), com::Bstr("10.0.0.9").raw()));
            EXPECT_EQ(S_OK, pServer->put_Enabled(TRUE));
        }
        return pServer;
    }
    static HRESULT start(IDHCPServer *pServer, const char *pszNetwork, const char *pszTrunk, const char *pszType)
    {
        return pServer->Start(com::Bstr(pszNetwork).raw(), com::Bstr(pszTrunk).raw(), com::Bstr(pszType).raw());
    }
    /** The argument vector expected for the test's configuration; aArgs[8] is the MAC address. */
    std::vector<std::string> expected(std::vector<std::string> head, const std::string &strMac) const
    {
        std::vector<std::string> args{(m_bin / "QuilNetDHCP").string()};
        args.insert(args.end(), head.begin(), head.end());
        std::vector<std::string> const tail{"--mac-address", strMac,       "--ip-address", "10.0.0.1",
                                            "--lower-ip",    "10.0.0.2",   "--upper-ip",   "10.0.0.9",
                                            "--netmask",     "255.0.0.0",  "--begin-config"};
        args.insert(args.end(), tail.begin(), tail.end());
        return args;
    }
    /** The value after "--mac-address", checked for the vendor prefix and the form. */
    static std::string macOf(const Start &rStart)
    {
        for (size_t i = 0; i + 1 < rStart.args.size(); i++)
            if (rStart.args[i] == "--mac-address")
            {
                std::string const strMac = rStart.args[i + 1];
                // The prefix of the adapters' generated addresses.
                std::string const strDigits = hardware::generateMACAddress().c_str();
                std::string const strPrefix = strDigits.substr(0, 2) + ":" + strDigits.substr(2, 2) + ":"
                                              + strDigits.substr(4, 2) + ":";
                EXPECT_EQ(strMac.size(), 17u);
                EXPECT_EQ(strMac.rfind(strPrefix, 0), 0u) << strMac;
                for (size_t off = 9; off < strMac.size(); off++)
                    EXPECT_TRUE(off % 3 == 2 ? strMac[off] == ':' : isxdigit(strMac[off]) && !islower(strMac[off]))
                        << strMac;
                return strMac;
            }
        ADD_FAILURE() << "no MAC address";
        return "";
    }

    TestFolder m_folder;
    fs::path m_home, m_bin, m_log;
    IQuillstone *m_pRoot = nullptr;
};

TEST_F(DHCPProcessTest, StartStopAndTheProgramsCommandLine)
{
    activate();
    ComPtr<IDHCPServer> pServer = create("hostonly-net0", false);
    ASSERT_TRUE(pServer);
    EXPECT_EQ(S_OK, start(pServer, "hostonly-net0", "trunk0", "netflt")); // disabled: nothing runs
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(starts().empty());
    ASSERT_EQ(S_OK, pServer->Stop()); // nothing to stop

    pServer = create("hostonly-net1", true);
    ASSERT_TRUE(pServer);
    ASSERT_EQ(S_OK, start(pServer, "hostonly-net1", "trunk0", "netflt"));
    ASSERT_TRUE(waitForStarts(1));
    Start const first = starts()[0];
    std::string const strMac1 = macOf(first);
    EXPECT_EQ(first.args, expected({"--network", "hostonly-net1", "--trunk-type", "netflt", "--trunk-name", "trunk0"},
                                   strMac1));

    // Running: a second start starts nothing.
    EXPECT_EQ(S_OK, start(pServer, "other", "", ""));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(starts().size(), 1u);

    // Stop ends the program, and nothing stays behind as a zombie.
    EXPECT_EQ(S_OK, pServer->Stop());
    EXPECT_TRUE(waitFor([&] { return isGone(first.pid); }));
    EXPECT_EQ(S_OK, pServer->Stop());

    // Started again with an empty trunk: no trunk name, an empty trunk type of its own.
    ComPtr<IDHCPServer> pOther = create("intnet-b", true);
    ASSERT_TRUE(pOther);
    ASSERT_EQ(S_OK, start(pOther, "intnet-b", "", ""));
    ASSERT_TRUE(waitForStarts(2));
    Start const second = starts()[1];
    EXPECT_EQ(second.args, expected({"--network", "intnet-b", "--trunk-type", ""}, macOf(second)));

    // The program ends by itself: the next start runs it again with a new address.
    ASSERT_EQ(0, ::kill(second.pid, SIGKILL));
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(S_OK, start(pOther, "intnet-b", "", ""));
    ASSERT_TRUE(waitForStarts(3));
    Start const third = starts()[2];
    EXPECT_NE(third.pid, second.pid);
    EXPECT_NE(macOf(third), macOf(second));

    // Removed, its program ends with the last reference.
    ASSERT_EQ(S_OK, m_pRoot->RemoveDHCPServer(pOther));
    EXPECT_FALSE(isGone(third.pid));
    pOther.setNull();
    EXPECT_TRUE(waitFor([&] { return isGone(third.pid); }));
}

TEST_F(DHCPProcessTest, SavedAcrossServersAndRefusedWhenTheFileCannotBeWritten)
{
    activate();
    ComPtr<IDHCPServer> pServer = create("hostonly-net0", true);
    ASSERT_TRUE(pServer);
    ComPtr<IDHCPServer> pSame;
    EXPECT_EQ(E_INVALIDARG, m_pRoot->CreateDHCPServer(com::Bstr("hostonly-net0").raw(), pSame.asOutParam()));
    EXPECT_EQ(E_INVALIDARG, m_pRoot->FindDHCPServerByNetworkName(com::Bstr("nowhere").raw(), pSame.asOutParam()));
    pServer.setNull();

    // With DHCP servers registered the server still ends after its last client.
    release();
    auto const tsReleased = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitForServerEnd());
    EXPECT_LT(std::chrono::steady_clock::now() - tsReleased, 12s);

    activate(); // a new server reads the records
    ASSERT_EQ(S_OK, m_pRoot->FindDHCPServerByNetworkName(com::Bstr("hostonly-net0").raw(), pServer.asOutParam()));
    com::Bstr bstr;
    BOOL fEnabled = FALSE;
    EXPECT_EQ(S_OK, pServer->get_UpperIP(bstr.asOutParam()));
    EXPECT_EQ("10.0.0.9", std::string(com::Utf8Str(bstr).c_str()));
    EXPECT_EQ(S_OK, pServer->get_Enabled(&fEnabled));
    EXPECT_EQ(TRUE, fEnabled);

    // The settings file cannot be written: nothing is created or removed.
    fs::remove(m_home / "Quillstone.xml");
    fs::create_directory(m_home / "Quillstone.xml");
    ComPtr<IDHCPServer> pNew;
    EXPECT_TRUE(FAILED(m_pRoot->CreateDHCPServer(com::Bstr("net-c").raw(), pNew.asOutParam())));
    com::ErrorInfo info;
    info.initFromCurrentThread();
    EXPECT_NE(std::string(com::Utf8Str(info.getText()).c_str()), "") << info.isBasicAvailable();
    EXPECT_EQ(E_INVALIDARG, m_pRoot->FindDHCPServerByNetworkName(com::Bstr("net-c").raw(), pNew.asOutParam()));
    EXPECT_TRUE(FAILED(m_pRoot->RemoveDHCPServer(pServer)));
    EXPECT_EQ(S_OK, m_pRoot->FindDHCPServerByNetworkName(com::Bstr("hostonly-net0").raw(), pSame.asOutParam()));
}

TEST_F(DHCPProcessTest, AnAddressTheFileCannotHoldIsRefusedAndLaterSavesWork)
{
    activate();
    ComPtr<IDHCPServer> pServer = create("t808net", false);
    ASSERT_TRUE(pServer);
    std::string const strGood[4] = {"10.9.0.1", "255.255.255.0", "10.9.0.2", "10.9.0.9"};
    const char *const apszArg[4] = {"aIPAddress", "aNetworkMask", "aFromIPAddress", "aToIPAddress"};
    for (const char *pszControl : {"\x1b[2J", "\x01"})
        for (int iBad = 0; iBad < 4; iBad++)
        {
            com::Bstr aBstr[4];
            for (int i = 0; i < 4; i++)
                aBstr[i] = (strGood[i] + (i == iBad ? pszControl : "")).c_str();
            EXPECT_EQ(E_INVALIDARG, pServer->SetConfiguration(aBstr[0].raw(), aBstr[1].raw(), aBstr[2].raw(), aBstr[3].raw()));
            com::ErrorInfo info;
            info.initFromCurrentThread();
            EXPECT_EQ(std::string("Argument ") + apszArg[iBad] + " is invalid (must be text a settings file can hold)",
                      std::string(com::Utf8Str(info.getText()).c_str()));
            com::Bstr bstr;
            EXPECT_EQ(S_OK, pServer->get_IPAddress(bstr.asOutParam()));
            EXPECT_EQ("0.0.0.0", std::string(com::Utf8Str(bstr).c_str()));
        }
    // The global file is still saved, and read back by the next server.
    EXPECT_EQ(S_OK, m_pRoot->SetExtraData(com::Bstr("T808/after").raw(), com::Bstr("saved").raw()));
    pServer.setNull();
    release();
    ASSERT_TRUE(waitForServerEnd());
    activate();
    com::Bstr bstr;
    EXPECT_EQ(S_OK, m_pRoot->GetExtraData(com::Bstr("T808/after").raw(), bstr.asOutParam()));
    EXPECT_EQ("saved", std::string(com::Utf8Str(bstr).c_str()));
    ASSERT_EQ(S_OK, m_pRoot->FindDHCPServerByNetworkName(com::Bstr("t808net").raw(), pServer.asOutParam()));
}

} // namespace
