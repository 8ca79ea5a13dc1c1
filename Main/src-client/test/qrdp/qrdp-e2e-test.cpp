// The remote display end to end on a running machine: the test client logs on over the
// stand-in module's protocol with external authentication (PAM with a table of salted hashes,
// or the test entry variants), sees the fake guest's screen, types and points; the clipboard,
// audio input and 3D output channels reach it.
#include "qrdp-fixture.h"

#include "../display-test-access.h"
#include "../hardware-doubles.h"
#include "qrdp/qrdp-internal.h"

#include <client/display.h>

#include <hgsvc/probe.h>
#include <hgsvc/shared-cr-opengl-svc.h>

#include <vmm/pdmvmmdev.h>
#include <vmm/vmm-testhooks.h>

#include <rt/err.h>
#include <rt/sha256.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Used for the user table, whose hash covers the salt directly followed by the password: the salt
// "NaCl" and the password "s3cret-word" are hashed as the one string "NaCls3cret-word".
std::string sha256Hex(const std::string &str)
{
    RTSHA256CONTEXT ctx;
    uint8_t abHash[RTSHA256_HASH_SIZE];
    RTSha256Init(&ctx);
    RTSha256Update(&ctx, str.data(), str.size());
    RTSha256Final(&ctx, abHash);
    // One character more than the hex digits, for the terminator that the return as std::string
    // relies on.
    char szHex[RTSHA256_DIGEST_LEN + 1];
    RTSha256ToString(abHash, szHex, sizeof(szHex));
    return szHex;
}

// 64-bit FNV-1a: each byte is xored in before the multiplication, which wraps modulo 2^64. The
// screen test compares the result with the fake guest's uVramHash, so seed, prime and order must
// agree with the guest's. Empty input gives the seed.
uint64_t fnv1a(const std::vector<uint8_t> &bytes)
{
    uint64_t h = UINT64_C(0xcbf29ce484222325);
    for (uint8_t b : bytes)
        h = (h ^ b) * UINT64_C(0x100000001b3);
    return h;
}

/** Polls until fnCheck holds, up to 20 s. */
template <class Fn>
bool eventually(Fn fnCheck)
{
    // A steady clock, so that a change of the system time neither shortens nor stretches the wait.
    auto const deadline = std::chrono::steady_clock::now() + 20s;
    while (!fnCheck())
    {
        // The deadline is looked at after a failed check, so the check runs at least once and one
        // that holds late still counts as success.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

/** What the clipboard service's callback was handed: function, format, data. */
std::mutex g_clipboardLock;
// Guarded by g_clipboardLock, since the test polls it while a client's message may still be on its
// way to the callback.
std::vector<std::string> g_clipboardCalls;

// Writes function and format in decimal, then the data, parted by blanks. Function 1 with format 1
// and no data becomes "1 1 ", with the blank at its end. The length comes from cbData, so the data
// needs no terminator.
int recordClipboardCallback(uint32_t u32Function, uint32_t u32Format, void *pvData, uint32_t cbData)
{
    std::lock_guard<std::mutex> guard(g_clipboardLock);
    g_clipboardCalls.push_back(std::to_string(u32Function) + " " + std::to_string(u32Format) + " "
                               + std::string(static_cast<const char *>(pvData), cbData));
    return VINF_SUCCESS;
}

/**
 * A front end's framebuffer whose lock may be taken again by its holder: the glue reads the
 * attributes between Lock and Unlock, as the server module's callbacks ask.
 */
class QrdpFramebuffer final : public SimpleDouble<quilapifake::IFramebufferNotImpl, IFramebuffer>
{
public:
    // The address holds until the next RequestResize, which may reallocate the pixels; a reader
    // keeps Lock from here until it is done with them.
    HRESULT get_Address(BYTE **aAddress) override { return answer(aAddress, [this] { return m_pixels.data(); }); }
    HRESULT get_Width(ULONG *aWidth) override { return answer(aWidth, [this] { return m_cx; }); }
    HRESULT get_Height(ULONG *aHeight) override { return answer(aHeight, [this] { return m_cy; }); }
    // 0 bits until the first resize has given the framebuffer a size, 32 from then on.
    HRESULT get_BitsPerPixel(ULONG *aBits) override { return answer(aBits, [this] { return m_cx ? 32u : 0u; }); }
    // Rows lie back to back without padding, which must match the size RequestResize allocates.
    HRESULT get_BytesPerLine(ULONG *aLine) override { return answer(aLine, [this] { return m_cx * 4; }); }
    HRESULT get_UsesGuestVRAM(BOOL *aUses) override { return answer(aUses, [] { return BOOL(FALSE); }); }
    HRESULT get_HeightReduction(ULONG *aReduction) override { return answer(aReduction, [] { return 0u; }); }
    HRESULT Lock() override
    {
        m_lock.lock();
        return S_OK;
    }
    HRESULT Unlock() override
    {
        m_lock.unlock();
        return S_OK;
    }
    HRESULT NotifyUpdate(ULONG, ULONG, ULONG, ULONG) override { return S_OK; }
    // Size and pixels change together under the lock, so no getter sees a new width with the old
    // buffer. The work is complete on return, which aFinished reports. The picture starts out
    // zeroed: 640 by 480 would give 1228800 zero bytes.
    HRESULT RequestResize(ULONG, ULONG, BYTE *, ULONG, ULONG, ULONG aWidth, ULONG aHeight, BOOL *aFinished) override
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_cx = aWidth, m_cy = aHeight;
        m_pixels.assign(size_t(aWidth) * aHeight * 4, 0);
        *aFinished = TRUE;
        return S_OK;
    }
    HRESULT VideoModeSupported(ULONG, ULONG, ULONG, BOOL *aSupported) override
    {
        *aSupported = TRUE;
        return S_OK;
    }
    HRESULT SetVisibleRegion(BYTE *, ULONG) override { return S_OK; }

private:
    // Evaluates fn under the lock, which is why the getters pass a lambda and not a value: a value
    // would be read before the lock is taken.
    template <class T, class Fn>
    HRESULT answer(T *pOut, Fn fn)
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        *pOut = fn();
        return S_OK;
    }

    // Recursive for the getters, which lock again on a thread that already holds Lock. Each Lock
    // needs its Unlock on the same thread.
    std::recursive_mutex m_lock;
    std::vector<uint8_t> m_pixels;
    ULONG m_cx = 0, m_cy = 0;
};

} // namespace

// Fixture for a powered-up machine with real test clients. SetUp prepares external authentication
// with good credentials for "alice"; a test changes m_record.settings as it needs and then calls
// start(), which launches the server with them. client() works after start(), because it needs the
// bound port.
class QrdpEndToEndTest : public QrdpTest
{
protected:
    void SetUp() override
    {
        QrdpTest::SetUp();
        // The PAM service of the test: its module beside the program, the user table and session log here.
        char szPath[4096];
        ASSERT_EQ(VINF_SUCCESS, RTPathAppPrivateArch(szPath, sizeof(szPath)));
        // Made first, because opening an ofstream does not create missing directories.
        std::filesystem::create_directories(m_dir / "pam");
        std::string const strModule = std::string(szPath) + "/pam_quiltest.so";
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before any logon reads it. The auth line names the user table and the session line the
        // log that the first test reads back.
        std::ofstream(m_dir / "pam" / "quillstone-qrde")
            << "auth required " << strModule << " table=" << (m_dir / "users").string() << "\n"
            << "account required " << strModule << "\n"
            << "session required " << strModule << " log=" << (m_dir / "sessions").string() << "\n";
        // One user per line: name, salt, hex hash. The password itself is not in the table;
        // logon() passes the matching one by default.
        std::ofstream(m_dir / "users") << "alice NaCl " << sha256Hex("NaCls3cret-word") << "\n";
        ::setenv("QUIL_AUTH_PAM_CONFDIR", (m_dir / "pam").c_str(), 1);
        ::setenv("QUIL_AUTH_RECORD", (m_dir / "auth.record").c_str(), 1);
        // Defaults for the tests about authentication; the channel tests replace the type with
        // AuthType_Null before start().
        m_record.settings.enmAuthType = AuthType_External;
        m_record.settings.strAuthLibrary = "QuilAuth";
        // The server's default: a guest asked to judge has five seconds to answer.
        m_record.settings.cMsAuthTimeout = 5000;
    }
    void TearDown() override
    {
        // Clients go first, while the server they are connected to still runs; then the glue
        // stops, and the display is released before the base class takes the machine down. The
        // framebuffer reference is dropped last, so the object outlives everything that may still
        // draw to it.
        m_clients.clear();
        if (m_pConsole)
            glue()->Stop();
        m_pDisplay.setNull();
        QrdpTest::TearDown();
        m_pFb.setNull();
    }

    /** A running machine whose screen 0 has the test framebuffer; the guest ticks on its own. */
    void start(const std::function<void(FakeGuestScript &)> &fnScript = {})
    {
        lockConsole();
        ASSERT_EQ(S_OK, ConsoleTestAccess::openReleaseLog(consoleObj()));
        ASSERT_EQ(S_OK, m_pConsole->get_Display(m_pDisplay.asOutParam()));
        m_pFb = makeDouble<QrdpFramebuffer>();
        // Attached before the power-up, so that the guest's first resize already finds this
        // framebuffer.
        ASSERT_EQ(S_OK, m_pDisplay->SetFramebuffer(0, m_pFb));
        ASSERT_EQ(S_OK, powerUp());
        m_ptrVM = std::make_unique<SafeVMPointer>(consoleObj());
        ASSERT_TRUE(m_ptrVM->isOk());
        FakeGuestScript script;
        ASSERT_EQ(VINF_SUCCESS, FakeGuestGetScript(vm(), &script));
        // A tick interval of 0 keeps the guest from running on its own, so that the two ticks
        // below are exactly the ones that boot it.
        script.cMsTick = 0;
        script.uAdditionsLevel = 1;
        // Runs after the defaults and can override them, except for the tick interval, which is
        // set to 5 below in any case.
        if (fnScript)
            fnScript(script);
        ASSERT_EQ(VINF_SUCCESS, FakeGuestSetScript(vm(), script));
        ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 2)); // booted, its additions running
        script.cMsTick = 5; // from now on on its own
        ASSERT_EQ(VINF_SUCCESS, FakeGuestSetScript(vm(), script));
        // client() narrows this value to 16 bits, where 0xFFFFFFFF would pass for port 65535; so
        // it is checked here first.
        ASSERT_NE(0xFFFFFFFFu, glue()->boundPort()) << "the power-up launched the server";
    }
    /** A connected test client (kept until the test ends). */
    qrdp::TestClient &client()
    {
        // Held by pointer, so that a reference returned earlier stays valid when a later call
        // makes the vector grow.
        m_clients.push_back(std::make_unique<qrdp::TestClient>());
        // EXPECT and not ASSERT, as a fatal assertion can't be used in a function that returns a
        // value.
        EXPECT_TRUE(m_clients.back()->connect(uint16_t(glue()->boundPort())));
        return *m_clients.back();
    }
    // Gives an empty string when the file does not exist, which the library cases rely on: they
    // remove it before each logon and expect "" where nothing was recorded.
    std::string authRecord()
    {
        std::ifstream file(m_dir / "auth.record");
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
    /** Logs a client on through the console, as the module would. */
    int logon(uint32_t idClient, const char *pszPassword = "s3cret-word")
    {
        return consoleObj()->remoteClientLogon(idClient, "alice", pszPassword, "dom");
    }

    ComPtr<IDisplay> m_pDisplay;
    ComPtr<QrdpFramebuffer> m_pFb;
    std::vector<std::unique_ptr<qrdp::TestClient>> m_clients;
};

TEST_F(QrdpEndToEndTest, ClientLogsOnSeesTheScreenTypesAndPoints)
{
    start();
    // The refused client stays connected beside the good one. The client count of 1 and the
    // session log further down also prove that the refusal left no trace there.
    qrdp::TestClient &wrong = client();
    EXPECT_EQ(VERR_ACCESS_DENIED, wrong.logon("alice", "wrong-word", "dom"));
    qrdp::TestClient &right = client();
    ASSERT_EQ(VINF_SUCCESS, right.logon("alice", "s3cret-word", "dom"));

    // The screen: the guest's picture, through the display's framebuffer (the guest holds still).
    FakeGuestScript script;
    // The script is read, changed and written back, so that its other settings survive. With a
    // running guest the picture could change between the client's copy and the hash.
    ASSERT_EQ(VINF_SUCCESS, FakeGuestGetScript(vm(), &script));
    script.cMsTick = 0;
    ASSERT_EQ(VINF_SUCCESS, FakeGuestSetScript(vm(), script));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 1));
    Display *pDisplay = static_cast<Display *>(static_cast<IDisplay *>(m_pDisplay));
    PDMIDISPLAYCONNECTOR *pConn = DisplayTestAccess::connector(pDisplay);
    // Called by hand to bring the frame of the single tick to the framebuffer now, without waiting
    // for a timer.
    pConn->pfnRefresh(pConn);
    FakeGuestInfo info;
    ASSERT_EQ(VINF_SUCCESS, FakeGuestQuery(vm(), &info));
    std::vector<uint8_t> pixels;
    uint32_t cx = 0, cy = 0;
    ASSERT_TRUE(right.screen(0, cx, cy, pixels));
    EXPECT_EQ(info.cx, cx);
    EXPECT_EQ(info.cy, cy);
    EXPECT_EQ(size_t(cx) * cy * 4, pixels.size());
    // Holds only if the client has the same bytes in the same order as the guest's video memory,
    // with no padding between rows.
    EXPECT_EQ(info.uVramHash, fnv1a(pixels));
    script.cMsTick = 5;
    ASSERT_EQ(VINF_SUCCESS, FakeGuestSetScript(vm(), script));

    // Typing and pointing reach the guest.
    for (uint32_t u32 : {0x1Eu, 0x9Eu, 0x30u, 0xB0u})
        right.key(u32);
    // The codes sent are press and release pairs, a release being the press code plus 0x80: 0x1E
    // and 0x9E for "a", 0x30 and 0xB0 for "b". Keys arrive asynchronously, hence the polling.
    EXPECT_TRUE(eventually([&] {
        FakeGuestQuery(vm(), &info);
        return info.text.find("ab") != std::string::npos;
    })) << info.text;
    // The count from the last query serves as the baseline; the test asks for more events than
    // that, not for an exact number.
    uint32_t const cMouseEvents = info.cMouseEvents;
    right.point(100, 60, 0);
    EXPECT_TRUE(eventually([&] {
        FakeGuestQuery(vm(), &info);
        return info.cMouseEvents > cMouseEvents;
    }));

    // The statistics: one client, its user; the session opened by PAM closes at logoff.
    ComPtr<IQRDEServerInfo> pInfo;
    ASSERT_EQ(S_OK, m_pConsole->get_QRDEServerInfo(pInfo.asOutParam()));
    ULONG cClients = 0;
    EXPECT_EQ(S_OK, pInfo->get_NumberOfClients(&cClients));
    EXPECT_EQ(1u, cClients);
    com::Bstr bstrUser;
    EXPECT_EQ(S_OK, pInfo->get_User(bstrUser.asOutParam()));
    EXPECT_EQ("alice", com::Utf8Str(bstrUser));
    right.close();
    // The file is opened anew on each poll, since the closing line appears some time after the
    // disconnect. The exact comparison also rules out a session for the wrong password.
    EXPECT_TRUE(eventually([&] {
        std::ifstream file(m_dir / "sessions");
        std::string strText((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return strText == "open alice\nclose alice\n";
    }));
    std::string const strLog = releaseLog();
    // Neither password may show up in the log, whether the logon was granted or refused.
    EXPECT_EQ(std::string::npos, strLog.find("s3cret-word"));
    EXPECT_EQ(std::string::npos, strLog.find("wrong-word"));
    EXPECT_NE(std::string::npos, strLog.find("AUTH: Using entry point 'AuthEntry'."));
}

TEST_F(QrdpEndToEndTest, AuthenticationLibrariesAndTheirAnswers)
{
    // The guest's verdict is set for all cases, but matters just to the one whose library
    // delegates the decision.
    start([](FakeGuestScript &script) { script.fCredentialsJudgement = VMMDEV_CREDENTIALS_JUDGE_OK; });
    // A copy of a good library that its group may change.
    char szPath[4096];
    ASSERT_EQ(VINF_SUCCESS, RTPathAppPrivateArch(szPath, sizeof(szPath)));
    std::filesystem::path const writable = m_dir / "QuilAuthWritable.so";
    // Copied so that the loosened mode does not touch the library the other cases load. Mode 0664
    // lets the group write, and that alone makes the loader refuse it.
    std::filesystem::copy_file(std::string(szPath) + "/QuilAuthTestAnswer.so", writable);
    ::chmod(writable.c_str(), 0664);
    // One logon per case: pszAnswer is what the test library returns, rc the result of the logon.
    // Every entry of logLines must occur in the log, strRecord must match exactly, and strError is
    // looked for as a part of the error text unless it is empty.
    struct Case
    {
        const char *pszWhat;
        std::string strLibrary;
        const char *pszAnswer;
        int rc;
        std::vector<std::string> logLines;
        // One line per call of the library: entry point, "logon", judgement, user, client. On
        // delegation there are two, the first with judgement 0 and the second with the guest's 3.
        // The oldest entry point records client 0, not 7.
        std::string strRecord;
        std::string strError;
    } const aCases[] = {
        {"delegated to the guest, which grants", "QuilAuthTestAnswer", "2", VINF_SUCCESS,
         {"AUTH: Using entry point 'AuthEntry'.",
          "AUTH: external authentication module returned 'delegate request to guest'", "AUTH: Guest judgement 3."},
         "AuthEntry logon 0 alice 7\nAuthEntry logon 3 alice 7\n", ""},
        {"an incorrect answer", "QuilAuthTestAnswer", "3", VERR_ACCESS_DENIED,
         {"AUTH: external authentication module returned incorrect return code 3", "AUTH: Access denied."},
         "AuthEntry logon 0 alice 7\n", ""},
        {"second entry", "QuilAuthTestEntry2", "1", VINF_SUCCESS, {"AUTH: Using entry point 'QRDPAuth2'."},
         "QRDPAuth2 logon 0 alice 7\n", ""},
        {"first entry", "QuilAuthTestEntry1", "1", VINF_SUCCESS, {"AUTH: Using entry point 'QRDPAuth'."},
         "QRDPAuth logon 0 alice 0\n", ""},
        {"the old name falls back", "QRDPAuth", "1", VINF_SUCCESS,
         {"AUTH: ConsoleQRDPServer::Authenticate: loading external authentication library QuilAuth",
          "AUTH: Using entry point 'AuthEntry'.", "AUTH: Access granted."},
         "", ""},
        {"no entries", "QuilAuthTestNone", "1", VERR_ACCESS_DENIED, {"AUTH: Access denied."}, "",
         "Could not load the external authentication library 'QuilAuthTestNone' (VERR_SYMBOL_NOT_FOUND)"},
        {"writable by its group", writable.string(), "1", VERR_ACCESS_DENIED,
         {"AUTH: Failed to load external authentication library. Error code: "}, "",
         "Could not load the external authentication library '" + writable.string() + "'"},
    };
    // Marks how much of the log earlier cases have used up. Each case searches the text behind it,
    // so a line such as "AUTH: Access denied." from a former case can't satisfy a later one.
    size_t offLog = releaseLog().size();
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        std::filesystem::remove(m_dir / "auth.record");
        m_record.settings.strAuthLibrary = c.strLibrary;
        ::setenv("QUIL_AUTH_ANSWER", c.pszAnswer, 1);
        // Cleared so that the text read after the logon stems from this case.
        Console::clearError();
        EXPECT_EQ(c.rc, logon(7));
        std::string const strError = lastErrorText();
        std::string const strLog = releaseLog().substr(offLog);
        offLog += strLog.size();
        for (std::string const &strLine : c.logLines)
            EXPECT_NE(std::string::npos, strLog.find(strLine)) << strLine << "\n" << strLog;
        EXPECT_EQ(std::string::npos, strLog.find("s3cret-word"));
        EXPECT_EQ(c.strRecord, authRecord());
        if (!c.strError.empty())
        {
            EXPECT_NE(std::string::npos, strError.find(c.strError)) << strError;
        }
        // A granted client is logged off again, so that id 7 is free for the next case; a refused
        // one has nothing to undo.
        if (c.rc == VINF_SUCCESS)
            consoleObj()->remoteClientDisconnect(7, 0);
        // The next case loads its own library.
        glue()->Stop();
    }
}

TEST_F(QrdpEndToEndTest, ClipboardAndAudioInputChannels)
{
    m_record.settings.enmAuthType = AuthType_Null;
    start();
    recordServiceCalls();
    // Loads the probe under the clipboard service's name, so that the console's calls for that
    // service land in the probe's record. It has to be there before the first client asks for the
    // clipboard.
    ASSERT_EQ(VINF_SUCCESS, vmmDev()->hgcmHostLoad("QuilProbe", "QuilSharedClipboard"));
    // Takes what was recorded so far, so that the next query shows just the clients' effect.
    serviceCalls({"extension"});
    qrdp::TestClient &first = client();
    qrdp::TestClient &second = client();
    ASSERT_EQ(VINF_SUCCESS, first.logon("u1", "", ""));
    ASSERT_EQ(VINF_SUCCESS, second.logon("u2", "", ""));
    EXPECT_EQ(VINF_SUCCESS, first.intercept(QRDE_CLIENT_INTERCEPT_CLIPBOARD));
    EXPECT_EQ(VINF_SUCCESS, second.intercept(QRDE_CLIENT_INTERCEPT_CLIPBOARD));
    EXPECT_EQ(std::vector<std::string>{"extension set"}, serviceCalls({"extension"})) << "registered once";

    // The service's side: its callback, then announce, write and read for the clients.
    auto const extension = [&](uint32_t u32Function, QRDPClipboardExtParms *pParms) {
        HGCMServiceParameter aParms[2]{};
        aParms[0].type = QUIL_HGCM_SVC_PARM_32BIT;
        aParms[0].u.uint32 = u32Function;
        aParms[1].type = QUIL_HGCM_SVC_PARM_PTR;
        aParms[1].u.pointer.addr = pParms;
        aParms[1].u.pointer.size = sizeof(*pParms);
        return vmmDev()->hgcmHostCall("QuilSharedClipboard", QUIL_PROBE_HOST_FN_EXTENSION, 2, aParms);
    };
    {
        std::lock_guard<std::mutex> guard(g_clipboardLock);
        g_clipboardCalls.clear();
    }
    QRDPClipboardExtParms parms{};
    parms.u.pfnCallback = recordClipboardCallback;
    EXPECT_EQ(VINF_SUCCESS, extension(0, &parms));
    // Reset so that the announce does not carry the callback of the previous call along.
    parms = {};
    parms.u32Format = 1;
    EXPECT_EQ(VINF_SUCCESS, extension(1, &parms));
    qrdp::Message message;
    ASSERT_TRUE(second.waitFor(qrdp::kClipboardRequest, message));
    // Two little-endian 32-bit words, function 0 and format 1, with no data behind them.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0}), message.payload) << "announce of format 1";
    char szWrite[] = "hello";
    parms.u.pvData = szWrite;
    parms.cbData = 5;
    EXPECT_EQ(VINF_SUCCESS, extension(3, &parms));
    ASSERT_TRUE(second.waitFor(qrdp::kClipboardRequest, message));
    // Eight bytes of header, function 2 and format 1, plus five of text make 13. The length is
    // given explicitly because the literal contains zero bytes. The write is function 3 on the
    // service's side but 2 in the message.
    EXPECT_EQ(std::string("\x02\0\0\0\x01\0\0\0hello", 13), std::string(message.payload.begin(), message.payload.end()));
    // Set up before the read, because the read returns the data itself and this thread can't
    // answer while it is in the call.
    second.answerClipboardReads({'w', 'o', 'r', 'l', 'd'});
    char szRead[16] = {};
    parms.u.pvData = szRead;
    // On entry the capacity of 16, on return the 5 bytes received. The buffer starts zeroed, so
    // the text ends in a terminator that the client did not send.
    parms.cbData = sizeof(szRead);
    EXPECT_EQ(VINF_SUCCESS, extension(2, &parms));
    EXPECT_EQ(5u, parms.cbData);
    EXPECT_STREQ("world", szRead);
    // The client's announce reaches the service's callback as its function 1.
    qrdp::Writer writer;
    writer.u32(QRDE_CLIPBOARD_FUNCTION_FORMAT_ANNOUNCE).u32(1);
    second.send(qrdp::kClipboard, writer.data());
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> guard(g_clipboardLock);
        return g_clipboardCalls == std::vector<std::string>{"1 1 "};
    }));

    // Audio input: one owner; the second client is ignored.
    EXPECT_EQ(VERR_NOT_SUPPORTED, first.intercept(QRDE_CLIENT_INTERCEPT_AUDIO_INPUT));
    // Both requests give the same status, so ownership can't be told from it; it shows below,
    // where the start opens client 1.
    EXPECT_EQ(VERR_NOT_SUPPORTED, second.intercept(QRDE_CLIENT_INTERCEPT_AUDIO_INPUT));
    moduleLog();
    // Preset to something other than null, to prove that the start overwrites it.
    void *pvUser = &parms;
    EXPECT_EQ(VINF_SUCCESS, glue()->AudioInputStart(&pvUser, &parms, 512, 44100, 2, 16));
    EXPECT_EQ(nullptr, pvUser);
    std::vector<std::string> const log = moduleLog();
    ASSERT_EQ(1u, log.size());
    // The format word is made of 16 bits << 20, 2 channels << 16 and 44100 (0xAC44): 0x1000000 +
    // 0x20000 + 0xAC44 = 0x102AC44.
    EXPECT_EQ("AudioInOpen 1 0x102ac44 512", log[0]) << "the first client, signed 16-bit stereo 44100 Hz";
    ASSERT_TRUE(first.waitFor(qrdp::kAudioInOpen, message));

    // The extension goes with the second disconnect.
    first.close();
    // The start fails once the owner is gone, although the second client is still connected: its
    // earlier request does not make it the successor.
    EXPECT_TRUE(eventually([&] { return glue()->AudioInputStart(&pvUser, &parms, 512, 44100, 2, 16) != VINF_SUCCESS; }))
        << "the owner's disconnect releases audio input";
    // Nothing may be cleared yet, as the second client still uses the clipboard.
    EXPECT_TRUE(serviceCalls({"extension"}).empty());
    second.close();
    EXPECT_TRUE(eventually([&] { return serviceCalls({"extension"}) == std::vector<std::string>{"extension cleared"}; }));
}

TEST_F(QrdpEndToEndTest, PlayedAudioAndVolumeReachTheServerWhileAClientListens)
{
    // The guest's played samples and volume go through the "MainAudioSniffer" driver to the
    // server module, with the format word of played audio (bit 28 for signed samples), only
    // while a client intercepts audio.
    m_record.settings.enmAuthType = AuthType_Null;
    start();
    // Large enough for both plays: 512 mono frames of 16 bits need 1024 bytes, 256 stereo frames
    // of 8 bits need 512, and there are 2048.
    std::vector<int16_t> aSamples(2 * 512);
    auto const fnPlay = [&] {
        EXPECT_EQ(VINF_SUCCESS, VMMTestAudioGuestPlay(vm(), aSamples.data(), 512, 44100, 1, 16, false));
        EXPECT_EQ(VINF_SUCCESS, VMMTestAudioGuestPlay(vm(), aSamples.data(), 256, 22050, 2, 8, true));
        EXPECT_EQ(VINF_SUCCESS, VMMTestAudioGuestVolume(vm(), 100, 200));
    };
    // Takes the module's log and keeps its audio lines, so that each call shows what was added
    // since the one before, without the messages of connecting and logging on.
    auto const fnAudioLog = [&] {
        std::vector<std::string> lines;
        for (std::string const &rLine : moduleLog())
            if (rLine.find("Audio") != std::string::npos)
                lines.push_back(rLine);
        return lines;
    };
    fnPlay();
    qrdp::TestClient &listener = client();
    ASSERT_EQ(VINF_SUCCESS, listener.logon("u1", "", ""));
    fnPlay(); // a client, not yet listening: the host plays it
    // Covers both plays so far, the one without a client and the one before the client asked for
    // audio.
    EXPECT_EQ(std::vector<std::string>{}, fnAudioLog());

    ASSERT_EQ(VINF_SUCCESS, listener.intercept(QRDE_CLIENT_INTERCEPT_AUDIO));
    fnPlay();
    // Format words: signed 1 << 28, 16 << 20, 1 << 16 and 44100 (0xAC44) give 0x1101AC44; unsigned
    // 8 << 20, 2 << 16 and 22050 (0x5622) give 0x825622.
    EXPECT_EQ((std::vector<std::string>{"SendAudioSamples 512 0x1101ac44", "SendAudioSamples 256 0x825622",
                                        "SetAudioVolume 100 200"}),
              fnAudioLog());

    // The last listener gone, sniffing ends.
    listener.close();
    // The disconnect takes effect later, so each round plays again and takes the log; the first
    // round that leaves no audio line ends the wait.
    EXPECT_TRUE(eventually([&] {
        fnPlay();
        return fnAudioLog().empty();
    }));
}

TEST_F(QrdpEndToEndTest, ThreeDFramesReachTheClientBottomRowFirst)
{
    m_record.settings.enmAuthType = AuthType_Null;
    m_record.settings.fAccelerate3D = TRUE;
    m_record.settings.qrdeProperties["H3DRedirect/Enabled"] = "1";
    ::setenv("QUIL_QRDP_VERSION", "3", 1);
    start();
    // The service fills the caller's structure through the pointer, so each call returns a fresh
    // snapshot.
    auto const serviceState = [&] {
        QUILCRGLTESTSTATE state{};
        HGCMServiceParameter parm{};
        parm.type = QUIL_HGCM_SVC_PARM_PTR;
        parm.u.pointer.addr = &state;
        parm.u.pointer.size = sizeof(state);
        EXPECT_EQ(VINF_SUCCESS, vmmDev()->hgcmHostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_STATE, 1, &parm));
        return state;
    };
    EXPECT_EQ(0u, serviceState().cOutputRedirect) << "a version 3 module has no image interface";

    // Version 4: the table reaches the service at EnableConnections.
    glue()->Stop();
    ::setenv("QUIL_QRDP_VERSION", "4", 1);
    // The version variable is changed between Stop and Launch, so that the newly launched module
    // starts with it.
    ASSERT_EQ(VINF_SUCCESS, glue()->Launch());
    glue()->EnableConnections();
    QUILCRGLTESTSTATE const state = serviceState();
    ASSERT_EQ(1u, state.cOutputRedirect);
    H3DOutputRedirect redirect;
    // Copied out of the byte array into a properly typed and aligned table, whose function
    // pointers the test then calls as the service would.
    std::memcpy(&redirect, state.abOutputRedirect, sizeof(redirect));
    EXPECT_EQ(glue(), redirect.pvContext);

    qrdp::TestClient &viewer = client();
    ASSERT_EQ(VINF_SUCCESS, viewer.logon("u", "", ""));
    char szFormat[64] = {};
    uint32_t cbFormat = 0;
    // A buffer of 4 bytes is too small: the call fails but still reports the size needed,
    // terminator included, and the second call succeeds with the full buffer.
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, redirect.H3DORContextProperty(redirect.pvContext, 0, szFormat, 4, &cbFormat));
    EXPECT_EQ(sizeof(H3DOR_FMT_RGBA_TOPDOWN), cbFormat);
    EXPECT_EQ(VINF_SUCCESS, redirect.H3DORContextProperty(redirect.pvContext, 0, szFormat, sizeof(szFormat), &cbFormat));
    void *pvInstance = nullptr;
    EXPECT_EQ(VINF_SUCCESS, redirect.H3DORBegin(redirect.pvContext, &pvInstance, szFormat));
    ASSERT_NE(nullptr, pvInstance);
    moduleLog();
    redirect.H3DORGeometry(pvInstance, 10, 20, 4, 3);
    redirect.H3DORGeometry(pvInstance, 10, 20, 0, 3);
    EXPECT_EQ(std::vector<std::string>{"ImageCreate 10 20 4 3 screen 0 flags 5"}, moduleLog())
        << "a width of 0 changes nothing";
    // Ends the instance; pvInstance must not be used after this.
    redirect.H3DOREnd(pvInstance);

    // The 3D service plays a window's frame through the table it keeps. Row r of the frame
    // holds r in every byte: the client sees row 2 first.
    std::vector<uint8_t> frame(4 * 3 * 4);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i / 16);
    HGCMServiceParameter aPlay[2]{};
    aPlay[0].type = QUIL_HGCM_SVC_PARM_PTR;
    aPlay[0].u.pointer.addr = frame.data();
    aPlay[0].u.pointer.size = uint32_t(frame.size());
    aPlay[1].type = QUIL_HGCM_SVC_PARM_32BIT;
    // Width in the upper 16 bits, height in the lower: 4 and 3 give 0x40003.
    aPlay[1].u.uint32 = 4u << 16 | 3u;
    moduleLog();
    ASSERT_EQ(VINF_SUCCESS, vmmDev()->hgcmHostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_PLAY_REDIRECT, 2, aPlay));
    qrdp::Message message;
    ASSERT_TRUE(viewer.waitFor(qrdp::kImageUpdate, message));
    // A header of 24 bytes stands before the pixels, which makes 72 in all.
    ASSERT_EQ(24u + frame.size(), message.payload.size());
    std::vector<uint8_t> const rows(message.payload.begin() + 24, message.payload.end());
    // Bytes 0 to 15 must hold 2, 16 to 31 must hold 1 and the rest 0: the rows arrive in reverse
    // order, each still whole.
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(uint8_t(2 - i / 16), rows[i]) << i;
    std::vector<std::string> const played = moduleLog();
    ASSERT_FALSE(played.empty());
    EXPECT_EQ("ImageCreate 0 0 4 3 screen 0 flags 5", played.front());
    // Starts out non-null, so the null afterwards was written by the call. An unknown format is
    // thus answered with success and no instance, and a caller has to check the instance as well
    // as the status.
    void *pvNone = &frame;
    EXPECT_EQ(VINF_SUCCESS, redirect.H3DORBegin(redirect.pvContext, &pvNone, "OTHER_FORMAT"));
    EXPECT_EQ(nullptr, pvNone);
}
