// USB devices through the server program: the simulated monitor's devices are plugged over its
// command socket, a second client lists them, and the fake front end's machine takes, keeps and
// loses them.
#include "front-end-fixture.h"
#include "scoped-env.h"

#include <glue/safearray.h>

#include <csignal>
#include <sstream>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace usbproxyprocesstest {

using namespace std::chrono_literals;

/** A connection to the monitor's command socket. */
class UsbSimSocketClient
{
public:
    explicit UsbSimSocketClient(const std::string &strPath) : m_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strPath.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        m_fConnected = connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    }
    ~UsbSimSocketClient() { close(m_fd); }
    UsbSimSocketClient(const UsbSimSocketClient &) = delete;
    UsbSimSocketClient &operator=(const UsbSimSocketClient &) = delete;

    bool isConnected() const { return m_fConnected; }
    std::string ask(const std::string &strLine)
    {
        std::string const strOut = strLine + "\n";
        if (write(m_fd, strOut.data(), strOut.size()) != static_cast<ssize_t>(strOut.size()))
            return "";
        std::string strAnswer;
        char ch;
        while (read(m_fd, &ch, 1) == 1 && ch != '\n')
            strAnswer += ch;
        return strAnswer;
    }

private:
    int m_fd;
    bool m_fConnected = false;
};

class UsbProxyProcessTest : public FrontEndProcessTest
{
protected:
    void SetUp() override
    {
        m_socket = m_folder.path() / "usbsim.sock";
        m_socketEnv.set("QUIL_USBSIM_SOCKET", m_socket.string());
        ASSERT_NO_FATAL_FAILURE(FrontEndProcessTest::SetUp());
    }
    /** The host's devices as a second client process reads them: "<vendor>:<state>,...". */
    static std::string devicesOfSecondClient()
    {
        std::string const strLine = runProgram(QUIL_TEST_CLIENT_PATH, {"usbdevices"}, {}).strStdout;
        return strLine.rfind("0x00000000 ", 0) == 0 ? strLine.substr(11, strLine.find_last_not_of('\n') - 10) : strLine;
    }
    size_t logged(const std::string &strLine)
    {
        std::istringstream in(log());
        size_t c = 0;
        for (std::string str; std::getline(in, str);)
            c += str == strLine;
        return c;
    }
    pid_t childPid()
    {
        std::istringstream in(log());
        std::string strWord;
        pid_t pid = -1;
        in >> strWord >> pid;
        return strWord == "pid" ? pid : -1;
    }

    std::filesystem::path m_socket;
    ScopedEnv m_socketEnv;
};

TEST_F(UsbProxyProcessTest, PluggedDevicesReachTheRunningMachine)
{
    UsbSimSocketClient sim(m_socket.string());
    ASSERT_TRUE(sim.isConnected());
    std::string const strPlugged = sim.ask("plug vendor=80EE product=0030 manufacturer=Maker name=Stick serial=S1");
    ASSERT_EQ("ok ", strPlugged.substr(0, 3)) << strPlugged;
    EXPECT_TRUE(waitFor([] { return devicesOfSecondClient() == "80EE:3"; })) << devicesOfSecondClient();

    // The machine's filter, saved while it is off.
    {
        ComPtr<FakeSession> pWriter = FakeSession::create();
        ASSERT_EQ(S_OK, m_pMachine->LockMachine(static_cast<ISession *>(pWriter), LockType_Write));
        ComPtr<IMachine> pSM;
        pWriter->get_Machine(pSM.asOutParam());
        ComPtr<IUSBController> pController;
        ASSERT_EQ(S_OK, pSM->get_USBController(pController.asOutParam()));
        ASSERT_EQ(S_OK, pController->put_Enabled(TRUE));
        ComPtr<IUSBDeviceFilter> pFilter;
        ASSERT_EQ(S_OK, pController->CreateDeviceFilter(com::Bstr("stick").raw(), pFilter.asOutParam()));
        ASSERT_EQ(S_OK, pFilter->put_VendorId(com::Bstr("80EE").raw()));
        ASSERT_EQ(S_OK, pFilter->put_Active(TRUE));
        ASSERT_EQ(S_OK, pController->InsertDeviceFilter(0, pFilter));
        ASSERT_EQ(S_OK, pSM->SaveSettings()) << lastErrorText();
        pSM.setNull();
        ASSERT_EQ(S_OK, pWriter->UnlockMachine());
    }

    ComPtr<FakeSession> pSession;
    ComPtr<IProgress> pProgress = launch("run", pSession, "\nQUIL_FAKE_USB=1");
    ASSERT_TRUE(pProgress);
    ASSERT_EQ(S_OK, pProgress->WaitForCompletion(30000));
    EXPECT_TRUE(waitFor([&] { return logged("call OnUSBDeviceAttach") == 1; })) << log();
    EXPECT_EQ(1u, logged("autocapture 0x00000000")) << log();
    EXPECT_TRUE(waitFor([] { return devicesOfSecondClient() == "80EE:5"; })) << devicesOfSecondClient();

    // Unplugged while the machine uses it: one notice.
    EXPECT_EQ("ok", sim.ask("unplug " + strPlugged.substr(3)));
    EXPECT_TRUE(waitFor([&] { return logged("call OnUSBDeviceDetach") == 1; })) << log();
    EXPECT_TRUE(waitFor([] { return devicesOfSecondClient().empty(); })) << devicesOfSecondClient();

    // Plugged again and taken again; the VM process dies: the device goes back to the host.
    ASSERT_EQ("ok ", sim.ask("plug vendor=80EE product=0030 manufacturer=Maker name=Stick serial=S1").substr(0, 3));
    EXPECT_TRUE(waitFor([&] { return logged("call OnUSBDeviceAttach") == 2; })) << log();
    pid_t const child = childPid();
    ASSERT_GT(child, 0);
    kill(child, SIGKILL);
    EXPECT_TRUE(waitFor([&] { return sessionState() == SessionState_Unlocked; }));
    EXPECT_TRUE(waitFor([] { return devicesOfSecondClient() == "80EE:3"; })) << devicesOfSecondClient();
}

} // namespace usbproxyprocesstest
