// The remote display through the programs folder: QuilSVC launches QuilHeadless for a machine
// with the remote display on; the test client of the stand-in server module logs on (external
// authentication through PAM with a table of salted hashes), sees the guest's screen, types and
// points, and offers a USB device that the machine's filter takes for the guest. This process
// watches through a shared session.
#include "programs-fixture.h"
#include "error-text.h"

#include <glue/error-info.h>
#include <glue/guid.h>
#include <glue/safearray.h>

#include <qrdp/qrde-interface.h>
#include <qrdp-client.h>
#include <qrdp-usb-script.h>

#include <rt/err.h>
#include <rt/sha256.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string qrdpSha256Hex(const std::string &str)
{
    RTSHA256CONTEXT ctx;
    uint8_t abHash[RTSHA256_HASH_SIZE];
    RTSha256Init(&ctx);
    RTSha256Update(&ctx, str.data(), str.size());
    RTSha256Final(&ctx, abHash);
    char szHex[RTSHA256_DIGEST_LEN + 1];
    RTSha256ToString(abHash, szHex, sizeof(szHex));
    return szHex;
}

class QrdpProgramsTest : public ProgramsTest
{
protected:
    /**
     * Alpha with the built-in remote display on a port range of the test's own and the guest's
     * additions; fnMore changes more (gtest assertions inside end it early).
     */
    void remoteDisplayAlpha(AuthType enmAuth, const std::function<void(IMachine *)> &fnMore = nullptr)
    {
        createAlpha();
        unsigned const uBase = 24000 + unsigned(::getpid() % 300) * 100;
        changeAlpha([&](IMachine *pSettings) {
            ComPtr<IQRDEServer> pServer;
            ASSERT_EQ(S_OK, pSettings->get_QRDEServer(pServer.asOutParam()));
            ASSERT_EQ(S_OK, pServer->put_Enabled(TRUE));
            ASSERT_EQ(S_OK, pServer->put_QRDEExtPack(com::Bstr("Built-in-QuilQRDP").raw()));
            std::string const strPorts = std::to_string(uBase) + "-" + std::to_string(uBase + 99);
            ASSERT_EQ(S_OK, pServer->SetQRDEProperty(com::Bstr("TCP/Ports").raw(), com::Bstr(strPorts.c_str()).raw()));
            ASSERT_EQ(S_OK, pServer->put_AuthType(enmAuth));
            ASSERT_EQ(S_OK, pServer->put_AuthLibrary(com::Bstr("QuilAuth").raw()));
            ASSERT_EQ(S_OK, pSettings->SetExtraData(com::Bstr("QuilInternal/FakeGuest/AdditionsLevel").raw(),
                                                    com::Bstr("2").raw()));
            if (fnMore)
                fnMore(pSettings);
        });
    }
    /** Launches QuilHeadless (with the environment lines) and takes a shared lock on the machine. */
    void launchShared(const std::string &strEnv = "")
    {
        launchRunning(m_machineStates, m_pLaunch, strEnv);
        lockShared(m_pShared, m_pConsole);
    }
    /** The port the machine's server bound, once it reported one (-1 until then). */
    LONG boundPort()
    {
        LONG lPort = -1;
        waitUntil([&] {
            ComPtr<IQRDEServerInfo> pInfo;
            return SUCCEEDED(m_pConsole->get_QRDEServerInfo(pInfo.asOutParam())) && pInfo
                && SUCCEEDED(pInfo->get_Port(&lPort)) && lPort > 0;
        });
        return lPort;
    }
    /** A connected test client (kept until the test ends). */
    qrdp::TestClient &client(LONG lPort)
    {
        m_clients.push_back(std::make_unique<qrdp::TestClient>());
        EXPECT_TRUE(m_clients.back()->connect(uint16_t(lPort)));
        return *m_clients.back();
    }
    /** The machine's release log. */
    std::string machineLog()
    {
        com::SafeArray<BYTE> aLog;
        EXPECT_EQ(S_OK, m_pMachine->ReadLog(0, 0, 4 * 1024 * 1024, aLog.outParam()));
        return std::string(reinterpret_cast<const char *>(aLog.raw()), aLog.size());
    }
    /** Powers the machine down from the shared session and waits for QuilHeadless to let go. */
    void powerDown()
    {
        m_clients.clear();
        ComPtr<IProgress> pPowerDown;
        ASSERT_EQ(S_OK, m_pConsole->PowerDown(pPowerDown.asOutParam()));
        ASSERT_EQ(S_OK, pPowerDown->WaitForCompletion(-1));
        m_pConsole.setNull();
        m_pShared->UnlockMachine();
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        m_machineStates.detach();
    }

    /**
     * Machines of one test running in QuilHeadless, each watched through a shared session;
     * those still running at the end of the scope are powered down.
     */
    struct Running
    {
        ~Running() { powerDownAll(*this); }
        std::vector<std::string> names;
        std::vector<ComPtr<IMachine>> machines;
        std::vector<pid_t> pids;
        std::vector<ComPtr<ISession>> sessions;
        std::vector<ComPtr<IConsole>> consoles;
    };
    /**
     * Alpha and the other machines named, with the built-in remote display on strPorts, started
     * one after the other, so that each takes the first port still free.
     */
    void startOnPorts(const std::vector<std::string> &others, const std::string &strPorts, Running &r)
    {
        createAlpha();
        ASSERT_FALSE(HasFatalFailure());
        r.names = {"Alpha"};
        r.names.insert(r.names.end(), others.begin(), others.end());
        r.machines = {m_pMachine};
        for (const std::string &strName : others)
        {
            ComPtr<IMachine> pMachine;
            fs::path const settings = m_folder / "vms" / strName / (strName + ".quil");
            ASSERT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr(settings.c_str()).raw(), com::Bstr(strName.c_str()).raw(),
                                                   nullptr, nullptr, FALSE, pMachine.asOutParam()));
            ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(pMachine));
            r.machines.push_back(pMachine);
        }
        r.sessions.resize(r.machines.size());
        r.consoles.resize(r.machines.size());
        for (size_t i = 0; i < r.machines.size(); i++)
        {
            ComPtr<ISession> pWriter;
            ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                             reinterpret_cast<void **>(pWriter.asOutParam())));
            ASSERT_EQ(S_OK, r.machines[i]->LockMachine(pWriter, LockType_Write));
            ComPtr<IMachine> pSettings;
            ComPtr<IQRDEServer> pServer;
            ASSERT_EQ(S_OK, pWriter->get_Machine(pSettings.asOutParam()));
            EXPECT_EQ(S_OK, pSettings->SetHWVirtExProperty(HWVirtExPropertyType_Enabled, FALSE));
            ASSERT_EQ(S_OK, pSettings->get_QRDEServer(pServer.asOutParam()));
            EXPECT_EQ(S_OK, pServer->put_Enabled(TRUE));
            EXPECT_EQ(S_OK, pServer->put_QRDEExtPack(com::Bstr("Built-in-QuilQRDP").raw()));
            EXPECT_EQ(S_OK, pServer->SetQRDEProperty(com::Bstr("TCP/Ports").raw(), com::Bstr(strPorts.c_str()).raw()));
            EXPECT_EQ(S_OK, pSettings->SaveSettings());
            EXPECT_EQ(S_OK, pWriter->UnlockMachine());

            const std::string &strName = r.names[i];
            r.pids.push_back(startProgram("QuilHeadless", {"--startvm", strName}, m_folder / strName));
            ASSERT_TRUE(waitUntil([&] {
                MachineState enmState = MachineState_Null;
                return SUCCEEDED(r.machines[i]->get_State(&enmState)) && enmState == MachineState_Running;
            })) << strName << ": " << readText(m_folder / (strName + ".err"));
            lockShared(r.sessions[i], r.consoles[i], r.machines[i]);
            ASSERT_FALSE(HasFatalFailure());
        }
    }
    /** The port machine i's server reported (-1: none, 0: no answer). */
    static LONG portOf(Running &r, size_t i)
    {
        ComPtr<IQRDEServerInfo> pInfo;
        LONG lPort = 0;
        if (FAILED(r.consoles[i]->get_QRDEServerInfo(pInfo.asOutParam())) || !pInfo || FAILED(pInfo->get_Port(&lPort)))
            return LONG(0);
        return lPort;
    }
    /** Powers every machine down from its shared session and waits for its QuilHeadless. */
    static void powerDownAll(Running &r)
    {
        for (size_t i = 0; i < r.pids.size(); i++)
        {
            if (r.pids[i] < 0)
                continue;
            if (i < r.consoles.size() && r.consoles[i])
            {
                ComPtr<IProgress> pPowerDown;
                EXPECT_EQ(S_OK, r.consoles[i]->PowerDown(pPowerDown.asOutParam()));
                if (pPowerDown)
                    EXPECT_EQ(S_OK, progressEnd(pPowerDown));
                r.consoles[i].setNull();
                r.sessions[i]->UnlockMachine();
            }
            else
                ::kill(r.pids[i], SIGKILL); // it never got as far as running
            EXPECT_EQ(0, waitExit(r.pids[i])) << r.names[i];
            r.pids[i] = -1;
        }
    }

    StateLog m_machineStates;
    ComPtr<ISession> m_pLaunch, m_pShared;
    ComPtr<IConsole> m_pConsole;
    std::vector<std::unique_ptr<qrdp::TestClient>> m_clients;
};

/** The scancodes of every guest keyboard event heard until the wanted run shows up (or the wait ends). */
bool heardScancodes(PassiveEvents<IGuestKeyboardEvent> &keys, const std::vector<LONG> &wanted)
{
    std::vector<LONG> heard;
    auto const deadline = std::chrono::steady_clock::now() + kTestWaitGuard;
    while (std::chrono::steady_clock::now() < deadline)
    {
        std::vector<LONG> const codes = scancodesOf(keys.next(1000));
        heard.insert(heard.end(), codes.begin(), codes.end());
        if (std::search(heard.begin(), heard.end(), wanted.begin(), wanted.end()) != heard.end())
            return true;
    }
    return false;
}

/** Whether a TCP socket of this machine listens on 127.0.0.1 at the port (the kernel's socket table). */
bool listensOn(LONG lPort)
{
    char szLocal[32];
    std::snprintf(szLocal, sizeof(szLocal), "0100007F:%04X", static_cast<unsigned>(lPort));
    std::istringstream table(readText("/proc/net/tcp"));
    std::string strLine;
    std::getline(table, strLine); // the heading
    while (std::getline(table, strLine))
    {
        std::istringstream fields(strLine);
        std::string strSlot, strLocal, strRemote, strState;
        if (fields >> strSlot >> strLocal >> strRemote >> strState && strLocal == szLocal && strState == "0A")
            return true;
    }
    return false;
}

/**
 * The first port from uFrom on that a listening socket of this machine could bind on the
 * loopback address a moment ago (as the server does, reusing the address).
 */
unsigned bindablePortFrom(unsigned uFrom)
{
    for (unsigned uPort = uFrom; uPort < 65536; uPort++)
    {
        int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int const fOne = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &fOne, sizeof(fOne));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(uPort));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool const fFree = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
        ::close(fd);
        if (fFree)
            return uPort;
    }
    return 0;
}

} // namespace

TEST_F(QrdpProgramsTest, HeadlessServesARemoteClientThatLogsOnSeesTypesAndPoints)
{
    // The PAM service of the test: its module from the build, the user table and session log here.
    fs::path const pam = m_folder / "pam";
    fs::create_directories(pam);
    std::ofstream(pam / "quillstone-qrde") << "auth required " << QUIL_PAM_QUILTEST_MODULE
                                           << " table=" << (m_folder / "users").string() << "\n"
                                           << "account required " << QUIL_PAM_QUILTEST_MODULE << "\n"
                                           << "session required " << QUIL_PAM_QUILTEST_MODULE
                                           << " log=" << (m_folder / "sessions").string() << "\n";
    std::ofstream(m_folder / "users") << "alice NaCl " << qrdpSha256Hex("NaCls3cret-word") << "\n";
    remoteDisplayAlpha(AuthType_External);
    ASSERT_FALSE(HasFatalFailure());
    launchShared("QUIL_AUTH_PAM_CONFDIR=" + pam.string() + "\n");
    ASSERT_FALSE(HasFatalFailure());
    LONG const lPort = boundPort();
    ASSERT_GT(lPort, 0) << "the power-up launched the server";

    // Until the guest has booted (its first mode set) no keyboard is active and codes are dropped.
    ComPtr<IDisplay> pDisplay;
    ASSERT_EQ(S_OK, m_pConsole->get_Display(pDisplay.asOutParam()));
    ULONG cx = 0, cy = 0, cBits = 0;
    EXPECT_TRUE(waitUntil([&] { return SUCCEEDED(pDisplay->GetScreenResolution(0, &cx, &cy, &cBits)) && cx > 0; }))
        << "QuilHeadless gave the screen a framebuffer of the guest's size";

    qrdp::TestClient &wrong = client(lPort);
    EXPECT_EQ(VERR_ACCESS_DENIED, wrong.logon("alice", "wrong-word", "dom"));
    qrdp::TestClient &right = client(lPort);
    ASSERT_EQ(VINF_SUCCESS, right.logon("alice", "s3cret-word", "dom"));

    // Typing and pointing reach the guest.
    ComPtr<IKeyboard> pKeyboard;
    ComPtr<IMouse> pMouse;
    ComPtr<IEventSource> pKeyboardSource, pMouseSource;
    ASSERT_EQ(S_OK, m_pConsole->get_Keyboard(pKeyboard.asOutParam()));
    ASSERT_EQ(S_OK, m_pConsole->get_Mouse(pMouse.asOutParam()));
    ASSERT_EQ(S_OK, pKeyboard->get_EventSource(pKeyboardSource.asOutParam()));
    ASSERT_EQ(S_OK, pMouse->get_EventSource(pMouseSource.asOutParam()));
    {
        PassiveEvents<IGuestKeyboardEvent> keys(pKeyboardSource, QuilEventType_OnGuestKeyboard);
        PassiveEvents<IGuestMouseEvent> mice(pMouseSource, QuilEventType_OnGuestMouse);
        for (uint32_t u32 : {0x1Eu, 0x9Eu, 0x30u, 0xB0u})
            right.key(u32);
        EXPECT_TRUE(heardScancodes(keys, {0x1E, 0x9E, 0x30, 0xB0})) << "\"ab\" typed";
        right.point(100, 60, 0);
        EXPECT_TRUE(mice.next(30000)) << "the pointer moved";
    }

    // The screen: paused, the picture stands still; what the client receives is the guest's picture.
    ASSERT_EQ(S_OK, m_pConsole->Pause());
    EXPECT_TRUE(m_machineStates.waitFor(MachineState_Paused));
    ASSERT_EQ(S_OK, pDisplay->GetScreenResolution(0, &cx, &cy, &cBits));
    com::SafeArray<BYTE> rgba;
    ASSERT_EQ(S_OK, pDisplay->TakeScreenShotToArray(0, cx, cy, rgba.outParam()));
    ASSERT_EQ(size_t(cx) * cy * 4, rgba.size());
    size_t cDifferent = SIZE_MAX;
    uint32_t cxSeen = 0, cySeen = 0;
    EXPECT_TRUE(waitUntil([&] {
        // The framebuffer takes the whole picture again; the client's copy follows.
        pDisplay->InvalidateAndUpdate();
        std::vector<uint8_t> pixels;
        if (!right.screen(0, cxSeen, cySeen, pixels) || cxSeen != cx || cySeen != cy || pixels.size() != rgba.size())
            return false;
        cDifferent = 0;
        for (size_t i = 0; i < size_t(cx) * cy; i++)
            cDifferent += pixels[i * 4] != rgba.raw()[i * 4 + 2] || pixels[i * 4 + 1] != rgba.raw()[i * 4 + 1]
                       || pixels[i * 4 + 2] != rgba.raw()[i * 4];
        return cDifferent == 0;
    }))
        << cxSeen << "x" << cySeen << " against " << cx << "x" << cy << ", " << cDifferent << " pixels differ";
    ASSERT_EQ(S_OK, m_pConsole->Resume());

    // The statistics: one client, its user; PAM's session ends with the client.
    ComPtr<IQRDEServerInfo> pInfo;
    ASSERT_EQ(S_OK, m_pConsole->get_QRDEServerInfo(pInfo.asOutParam()));
    ULONG cClients = 0;
    EXPECT_TRUE(waitUntil([&] { return SUCCEEDED(pInfo->get_NumberOfClients(&cClients)) && cClients == 1; }));
    com::Bstr bstrUser;
    EXPECT_EQ(S_OK, pInfo->get_User(bstrUser.asOutParam()));
    EXPECT_EQ("alice", str(bstrUser));
    right.close();
    EXPECT_TRUE(waitUntil([&] { return readText(m_folder / "sessions") == "open alice\nclose alice\n"; }))
        << readText(m_folder / "sessions");

    pInfo.setNull();
    pDisplay.setNull();
    pKeyboardSource.setNull();
    pMouseSource.setNull();
    pKeyboard.setNull();
    pMouse.setNull();
    powerDown();
    std::string const strLog = machineLog();
    EXPECT_NE(std::string::npos, strLog.find("QRDE: loaded version 4 of the server.")) << strLog;
    EXPECT_NE(std::string::npos, strLog.find("AUTH: Using entry point 'AuthEntry'.")) << strLog;
    EXPECT_EQ(std::string::npos, strLog.find("s3cret-word"));
    EXPECT_EQ(std::string::npos, strLog.find("wrong-word"));
}

TEST_F(QrdpProgramsTest, HeadlessGivesTheGuestARemoteClientsUsbDevice)
{
    // The machine's filter takes the client's pen (vendor 0781) for the guest.
    remoteDisplayAlpha(AuthType_Null, [](IMachine *pSettings) {
        ComPtr<IUSBController> pController;
        ASSERT_EQ(S_OK, pSettings->get_USBController(pController.asOutParam()));
        ASSERT_EQ(S_OK, pController->put_Enabled(TRUE));
        ComPtr<IUSBDeviceFilter> pFilter;
        ASSERT_EQ(S_OK, pController->CreateDeviceFilter(com::Bstr("Pen").raw(), pFilter.asOutParam()));
        ASSERT_EQ(S_OK, pFilter->put_VendorId(com::Bstr("0781").raw()));
        ASSERT_EQ(S_OK, pFilter->put_Remote(com::Bstr("yes").raw()));
        ASSERT_EQ(S_OK, pFilter->put_Active(TRUE));
        ASSERT_EQ(S_OK, pController->InsertDeviceFilter(0, pFilter));
    });
    ASSERT_FALSE(HasFatalFailure());
    launchShared();
    ASSERT_FALSE(HasFatalFailure());
    LONG const lPort = boundPort();
    ASSERT_GT(lPort, 0);

    // The client takes the USB channel; the backend negotiates and asks for the device list.
    qrdp::TestClient &usb = client(lPort);
    ASSERT_EQ(VINF_SUCCESS, usb.logon("user", "", ""));
    ASSERT_EQ(VINF_SUCCESS, usb.intercept(QRDE_CLIENT_INTERCEPT_USB));
    qrdp::Message m;
    ASSERT_TRUE(usb.waitForUsb(12, m));
    ASSERT_TRUE(usb.usbReply(12, qrdp::usbNegotiate(0x02, 3)));
    ASSERT_TRUE(usb.waitForUsb(11, m));
    qrdp::UsbDevice pen;
    pen.id = 0x31;
    pen.idVendor = 0x0781;
    pen.idProduct = 0x5567;
    pen.manufacturer = "Maker";
    pen.product = "Pen";
    pen.serial = "P1";
    ASSERT_TRUE(usb.usbReply(11, qrdp::usbDeviceList({pen})));

    // It shows in the console's remote devices here; the filter took it: the proxy opened it at the client.
    com::SafeIfaceArray<IHostUSBDevice> remote;
    EXPECT_TRUE(waitUntil([&] {
        remote.setNull();
        return SUCCEEDED(m_pConsole->get_RemoteUSBDevices(remote.outParam())) && remote.size() == 1;
    }));
    ASSERT_EQ(1u, remote.size());
    com::Bstr bstrId, bstrAddress, bstrProduct;
    BOOL fRemote = FALSE;
    ASSERT_EQ(S_OK, remote[0]->get_Id(bstrId.asOutParam()));
    EXPECT_EQ(S_OK, remote[0]->get_Address(bstrAddress.asOutParam()));
    EXPECT_EQ(S_OK, remote[0]->get_Product(bstrProduct.asOutParam()));
    EXPECT_EQ(S_OK, remote[0]->get_Remote(&fRemote));
    EXPECT_EQ("REMOTEUSB0x00000031&0x00000001", str(bstrAddress));
    EXPECT_EQ("Pen", str(bstrProduct));
    EXPECT_TRUE(fRemote);
    ASSERT_TRUE(usb.waitForUsb(0, m));
    EXPECT_EQ((std::vector<uint8_t>{0, 0x31, 0, 0, 0}), m.payload) << "opened at the client";
    com::SafeIfaceArray<IUSBDevice> attached;
    EXPECT_TRUE(waitUntil([&] {
        attached.setNull();
        return SUCCEEDED(m_pConsole->get_USBDevices(attached.outParam())) && attached.size() == 1;
    }));
    // A remote device is not the host's: the server has nothing to capture for this id.
    HRESULT const hrcAttach = m_pConsole->AttachUSBDevice(bstrId.raw());
    std::string const strAttach = lastErrorText();
    EXPECT_EQ(E_INVALIDARG, hrcAttach) << strAttach;
    EXPECT_NE(std::string::npos, strAttach.find("is not currently attached to the host")) << strAttach;

    // The guest's bulk-in transfer returns the client's bytes.
    std::vector<uint8_t> bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(0xA0 + i);
    std::thread clientMachine([&] {
        qrdp::Message queued;
        qrdp::UsbQueuedUrb urb;
        if (usb.waitForUsb(7, queued) && qrdp::usbParseQueueUrb(queued.payload, urb))
            usb.usbReply(8, qrdp::usbReapRecord(0x31, qrdp::kUsbReapLast, 0, urb.uHandle, bytes));
    });
    ComPtr<IMachineDebugger> pDebugger;
    ASSERT_EQ(S_OK, m_pConsole->get_Debugger(pDebugger.asOutParam()));
    com::Bstr bstrResult;
    std::string const strArgs = "{" + str(bstrId) + "} 2 0x81 64";
    EXPECT_EQ(S_OK, pDebugger->Info(com::Bstr("usbremote").raw(), com::Bstr(strArgs.c_str()).raw(),
                                    bstrResult.asOutParam()));
    clientMachine.join();
    std::string strHex;
    for (uint8_t b : bytes)
    {
        char sz[3];
        std::snprintf(sz, sizeof(sz), "%02x", b);
        strHex += sz;
    }
    EXPECT_EQ("status 0 bytes 40 data " + strHex + "\n", str(bstrResult));
    pDebugger.setNull();

    // The client no longer offers it: it leaves the guest and is closed at the client.
    ASSERT_TRUE(usb.waitForUsb(11, m));
    ASSERT_TRUE(usb.usbReply(11, qrdp::usbDeviceList({})));
    ASSERT_TRUE(usb.waitForUsb(1, m));
    EXPECT_EQ((std::vector<uint8_t>{1, 0x31, 0, 0, 0}), m.payload) << "closed at the client";
    EXPECT_TRUE(waitUntil([&] {
        attached.setNull();
        remote.setNull();
        return SUCCEEDED(m_pConsole->get_USBDevices(attached.outParam())) && attached.size() == 0
            && SUCCEEDED(m_pConsole->get_RemoteUSBDevices(remote.outParam())) && remote.size() == 0;
    }));
    attached.setNull();
    remote.setNull();
    powerDown();
    std::string const strLog = machineLog();
    EXPECT_NE(std::string::npos, strLog.find("Remote USB: ++++ Vendor 0781. Product 5567. Name = [Pen].")) << strLog;
    EXPECT_NE(std::string::npos, strLog.find("Remote USB: ---- Vendor 0781. Product 5567. Name = [Pen].")) << strLog;
}

TEST_F(QrdpProgramsTest, PortChangesWhileRunningAnswerWithWhatListens)
{
    // Three machines share two ports: the third starts without its remote display and says so.
    unsigned const uBase = 24050 + unsigned(::getpid() % 300) * 100;
    std::string const strPair = std::to_string(uBase) + "-" + std::to_string(uBase + 1);
    Running running;
    startOnPorts({"Beta", "Gamma"}, strPair, running);
    ASSERT_FALSE(HasFatalFailure());
    auto &sessions = running.sessions;
    auto const fnPort = [&](size_t i) { return portOf(running, i); };
    EXPECT_EQ(LONG(uBase), fnPort(0));
    EXPECT_EQ(LONG(uBase + 1), fnPort(1));
    EXPECT_EQ(-1, fnPort(2)) << "the third got no port";
    EXPECT_TRUE(listensOn(uBase) && listensOn(uBase + 1));
    std::string const strWarning =
        "QuilHeadless: warning: Quillstone Remote Desktop Extension server can't bind to the port: " + strPair + "\n";
    EXPECT_TRUE(waitUntil([&] { return readText(m_folder / "Gamma.err").find(strWarning) != std::string::npos; }))
        << readText(m_folder / "Gamma.err");
    EXPECT_EQ(std::string::npos, readText(m_folder / "Alpha.err").find("warning")) << readText(m_folder / "Alpha.err");

    // Alpha's changes through its running session: each answer matches what listens.
    ComPtr<IMachine> pAlphaSM;
    ComPtr<IQRDEServer> pAlphaServer;
    ASSERT_EQ(S_OK, sessions[0]->get_Machine(pAlphaSM.asOutParam()));
    ASSERT_EQ(S_OK, pAlphaSM->get_QRDEServer(pAlphaServer.asOutParam()));
    std::string const strFree = std::to_string(uBase + 2);
    struct
    {
        std::string strValue;
        HRESULT hrc;
        std::string strText; // a part of the refusal's text
        std::string strStored;
        LONG lPort;
    } const aCases[] = {
        {std::to_string(uBase + 1), E_FAIL, "can't bind to the port: " + std::to_string(uBase + 1), strPair, LONG(uBase)},
        {std::to_string(uBase + 10) + "-" + std::to_string(uBase), E_INVALIDARG,
         "'" + std::to_string(uBase + 10) + "-" + std::to_string(uBase) + "'", strPair, LONG(uBase)},
        {"abc", E_INVALIDARG, "'abc'", strPair, LONG(uBase)},
        {"70000", E_INVALIDARG, "'70000'", strPair, LONG(uBase)},
        {std::to_string(uBase) + "-abc", E_INVALIDARG, "'" + std::to_string(uBase) + "-abc'", strPair, LONG(uBase)},
        {"1,x", E_INVALIDARG, "'1,x'", strPair, LONG(uBase)},
        {strFree, S_OK, "", strFree, LONG(uBase + 2)},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.strValue);
        EXPECT_EQ(c.hrc, pAlphaServer->SetQRDEProperty(com::Bstr("TCP/Ports").raw(), com::Bstr(c.strValue.c_str()).raw()));
        std::string const strText = FAILED(c.hrc) ? lastErrorText() : std::string();
        EXPECT_NE(std::string::npos, strText.find(c.strText)) << strText;
        com::Bstr bstrStored;
        EXPECT_EQ(S_OK, pAlphaServer->GetQRDEProperty(com::Bstr("TCP/Ports").raw(), bstrStored.asOutParam()));
        EXPECT_EQ(c.strStored, str(bstrStored));
        EXPECT_EQ(c.lPort, fnPort(0));
        EXPECT_TRUE(listensOn(c.lPort));
        EXPECT_TRUE(listensOn(uBase + 1)) << "Beta's port is Beta's";
    }
    EXPECT_FALSE(listensOn(uBase)) << "Alpha moved away from its first port";
    EXPECT_EQ(S_OK, pAlphaSM->SaveSettings()) << lastErrorText();
    EXPECT_NE(std::string::npos, readText(m_settings).find("value=\"" + strFree + "\"")) << readText(m_settings);

    // Gamma gets the port Alpha left.
    ComPtr<IMachine> pGammaSM;
    ComPtr<IQRDEServer> pGammaServer;
    ASSERT_EQ(S_OK, sessions[2]->get_Machine(pGammaSM.asOutParam()));
    ASSERT_EQ(S_OK, pGammaSM->get_QRDEServer(pGammaServer.asOutParam()));
    std::string const strLeft = std::to_string(uBase);
    EXPECT_EQ(S_OK, pGammaServer->SetQRDEProperty(com::Bstr("TCP/Ports").raw(), com::Bstr(strLeft.c_str()).raw()))
        << lastErrorText();
    EXPECT_EQ(LONG(uBase), fnPort(2));
    EXPECT_TRUE(listensOn(uBase));

    pAlphaServer.setNull();
    pGammaServer.setNull();
    pAlphaSM.setNull();
    pGammaSM.setNull();
    powerDownAll(running);
}

TEST_F(QrdpProgramsTest, AnAddressThatIsNotALoopbackOneIsRefusedWithTheReason)
{
    remoteDisplayAlpha(AuthType_Null, [](IMachine *pSettings) {
        ComPtr<IQRDEServer> pServer;
        ASSERT_EQ(S_OK, pSettings->get_QRDEServer(pServer.asOutParam()));
        ASSERT_EQ(S_OK, pServer->SetQRDEProperty(com::Bstr("TCP/Address").raw(), com::Bstr("192.0.2.7").raw()));
    });
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<ISession> pSession;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                     reinterpret_cast<void **>(pSession.asOutParam())));
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, m_pMachine->LaunchVMProcess(pSession, com::Bstr("headless").raw(), com::Bstr("").raw(),
                                                pProgress.asOutParam()));
    EXPECT_EQ(E_FAIL, progressEnd(pProgress));
    std::string const strText = progressErrorText(pProgress);
    EXPECT_NE(std::string::npos, strText.find("does not listen on the address '192.0.2.7': it listens on loopback "
                                              "addresses only (VERR_ACCESS_DENIED)"))
        << strText;
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
}

TEST_F(QrdpProgramsTest, PortChangesFromTwoClientsAtOnceLeaveTheLastAcceptedValueListening)
{
    // Alpha listens on the first of two ports, Beta on the second; two clients change Alpha's
    // ports at once, 20 rounds: one to a free port, the other to Beta's (refused) or to another
    // free one. The ports lie below the range the system takes ports of outgoing connections
    // from, which could take one of them at any moment.
    unsigned const uBase = 20000 + unsigned(::getpid() % 120) * 100;
    std::string const strPair = std::to_string(uBase) + "-" + std::to_string(uBase + 1);
    Running running;
    startOnPorts({"Beta"}, strPair, running);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(LONG(uBase), portOf(running, 0));
    ASSERT_EQ(LONG(uBase + 1), portOf(running, 1));
    std::vector<ComPtr<IQRDEServer>> servers;
    std::vector<ComPtr<ISession>> clients;
    for (int i = 0; i < 2; i++)
    {
        ComPtr<ISession> pClient;
        ComPtr<IConsole> pConsole;
        lockShared(pClient, pConsole, running.machines[0]);
        ASSERT_FALSE(HasFatalFailure());
        ComPtr<IMachine> pSM;
        ComPtr<IQRDEServer> pServer;
        ASSERT_EQ(S_OK, pClient->get_Machine(pSM.asOutParam()));
        ASSERT_EQ(S_OK, pSM->get_QRDEServer(pServer.asOutParam()));
        servers.push_back(pServer);
        clients.push_back(pClient);
    }
    std::string strListening = strPair;
    LONG lListening = LONG(uBase);
    for (unsigned uRound = 0; uRound < 20; uRound++)
    {
        std::string const aValues[2] = {std::to_string(bindablePortFrom(uBase + 2 + uRound)),
                                        uRound % 2 ? std::to_string(uBase + 1)
                                                   : std::to_string(bindablePortFrom(uBase + 30 + uRound))};
        SCOPED_TRACE("round " + std::to_string(uRound) + ": " + aValues[0] + " and " + aValues[1]);
        HRESULT aResults[2] = {E_FAIL, E_FAIL};
        std::string aTexts[2];
        std::vector<std::thread> changes;
        for (int i = 0; i < 2; i++)
            changes.emplace_back([&, i] {
                aResults[i] = servers[i]->SetQRDEProperty(com::Bstr("TCP/Ports").raw(), com::Bstr(aValues[i].c_str()).raw());
                if (FAILED(aResults[i]))
                    aTexts[i] = lastErrorText();
            });
        for (std::thread &rChange : changes)
            rChange.join();
        com::Bstr bstrStored;
        ASSERT_EQ(S_OK, servers[0]->GetQRDEProperty(com::Bstr("TCP/Ports").raw(), bstrStored.asOutParam()));
        std::string const strStored = str(bstrStored);
        // The value set is one a client had accepted, or the one before when neither was.
        if (SUCCEEDED(aResults[0]) || SUCCEEDED(aResults[1]))
        {
            EXPECT_TRUE((SUCCEEDED(aResults[0]) && strStored == aValues[0]) || (SUCCEEDED(aResults[1]) && strStored == aValues[1]))
                << strStored;
        }
        else
        {
            EXPECT_EQ(strListening, strStored);
        }
        // A free port is accepted whatever the other client does; Beta's never is.
        EXPECT_EQ(S_OK, aResults[0]) << aTexts[0];
        EXPECT_EQ(uRound % 2 ? E_FAIL : S_OK, aResults[1]) << aTexts[1];
        // And it is the value that listens.
        strListening = strStored;
        LONG const lPort = portOf(running, 0);
        if (strStored != strPair)
        {
            EXPECT_EQ(LONG(std::stoul(strStored)), lPort);
        }
        EXPECT_TRUE(listensOn(lPort)) << lPort;
        if (lPort != lListening)
        {
            EXPECT_FALSE(listensOn(lListening)) << lListening;
        }
        lListening = lPort;
        EXPECT_TRUE(listensOn(uBase + 1)) << "Beta's port is Beta's";
        ASSERT_FALSE(HasFatalFailure());
    }
    servers.clear();
    for (ComPtr<ISession> &pClient : clients)
        pClient->UnlockMachine();
    powerDownAll(running);
}
