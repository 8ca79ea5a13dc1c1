// The teleporter: the block stream over a socket pair, the target against a scripted source,
// the source against a scripted target, and the argument and state checks of Teleport.
#include "wait-guard.h"
#include "power-fixture.h"

#include "teleporter-state.h"

#include <main/progress.h>

#include <vmm/ssm.h>

#include <rt/socket.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

namespace teleportertest {

/** One end of a raw connection with bounded reads, for scripting the other side. */
class ScriptedPeer
{
public:
    explicit ScriptedPeer(int fd) : m_fd(fd)
    {
        timeval tv = {20, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    static ScriptedPeer connectTo(uint16_t uPort)
    {
        int const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in Sin = {};
        Sin.sin_family = AF_INET;
        Sin.sin_port = htons(uPort);
        Sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&Sin), sizeof(Sin))) << "port " << uPort << ": " << std::strerror(errno);
        return ScriptedPeer(fd);
    }
    ScriptedPeer(ScriptedPeer &&rThat) noexcept : m_fd(std::exchange(rThat.m_fd, -1)) {}
    ~ScriptedPeer()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    void send(const std::string &str) { EXPECT_EQ(ssize_t(str.size()), ::send(m_fd, str.data(), str.size(), MSG_NOSIGNAL)); }
    /** Exactly cb bytes, or fewer when the peer closed. */
    std::string read(size_t cb)
    {
        std::string str(cb, '\0');
        size_t off = 0;
        while (off < cb)
        {
            ssize_t const cbRead = receive(&str[off], cb - off);
            if (cbRead <= 0)
                break;
            off += size_t(cbRead);
        }
        str.resize(off);
        return str;
    }
    /** One line without its newline; "<closed>" when the peer closed first. */
    std::string readLine()
    {
        std::string str;
        char ch;
        while (receive(&ch, 1) == 1)
        {
            if (ch == '\n')
                return str;
            str += ch;
        }
        return "<closed>";
    }
    int fd() const { return m_fd; }

private:
    /** recv, again after an interruption: with a receive time-out set, a process that was
     *  stopped and continued sees one even without a signal handler. */
    ssize_t receive(void *pv, size_t cb)
    {
        ssize_t cbRead;
        do
            cbRead = ::recv(m_fd, pv, cb, 0);
        while (cbRead < 0 && errno == EINTR);
        return cbRead;
    }

    int m_fd;
};

// ---------------------------------------------------------------------------------------------
// The block stream
// ---------------------------------------------------------------------------------------------

/** A source and a target state over the two ends of a socket pair. */
struct StreamPair
{
    TeleportState source{nullptr, nullptr, nullptr, true};
    TeleportState target{nullptr, nullptr, nullptr, false};
    int fdRaw = -1; ///< a raw second handle on the target's far end (the source's socket)
    StreamPair()
    {
        int afd[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, afd));
        EXPECT_EQ(VINF_SUCCESS, RTSocketFromNative(&source.mhSocket, afd[0]));
        EXPECT_EQ(VINF_SUCCESS, RTSocketFromNative(&target.mhSocket, afd[1]));
        fdRaw = afd[0];
    }
    ~StreamPair()
    {
        RTSocketClose(source.mhSocket);
        RTSocketClose(target.mhSocket);
    }
    void sendHeader(uint32_t u32Magic, uint32_t cb)
    {
        TeleporterBlockHeader const Hdr = {u32Magic, cb};
        ASSERT_EQ(ssize_t(sizeof(Hdr)), ::send(fdRaw, &Hdr, sizeof(Hdr), MSG_NOSIGNAL));
    }
};

TEST(TeleporterStream, AWriteIsFramedInBlocksAndReadBack)
{
    StreamPair pair;
    std::vector<uint8_t> abData(0x01000000);
    for (size_t i = 0; i < abData.size(); i++)
        abData[i] = uint8_t(i * 7);
    // The write blocks until the reader drains the socket.
    std::vector<uint32_t> blockSizes;
    std::vector<uint8_t> abBack;
    std::thread reader([&] {
        int const fd = int(RTSocketToNative(pair.target.mhSocket));
        for (;;)
        {
            TeleporterBlockHeader Hdr;
            if (::recv(fd, &Hdr, sizeof(Hdr), MSG_WAITALL) != ssize_t(sizeof(Hdr)))
                return;
            EXPECT_EQ(TELEPORTER_MAGIC, Hdr.u32Magic);
            blockSizes.push_back(Hdr.cb);
            if (Hdr.cb == 0)
                return;
            size_t const off = abBack.size();
            abBack.resize(off + Hdr.cb);
            ASSERT_EQ(ssize_t(Hdr.cb), ::recv(fd, &abBack[off], Hdr.cb, MSG_WAITALL));
        }
    });
    EXPECT_EQ(VINF_SUCCESS, teleportStreamOps.pfnWrite(&pair.source, 0, abData.data(), abData.size()));
    EXPECT_EQ(VINF_SUCCESS, teleportStreamOps.pfnClose(&pair.source, false));
    reader.join();
    EXPECT_EQ((std::vector<uint32_t>{0x00fffff8, 8, 0}), blockSizes);
    EXPECT_TRUE(abBack == abData);
    EXPECT_EQ(UINT64_C(0x7fffffffffffffff) + 0x01000000, teleportStreamOps.pfnTell(&pair.source));

    // The operations the wrong end must not use, and the ones a connection lacks.
    uint8_t b = 0;
    EXPECT_EQ(VINF_SUCCESS, teleportStreamOps.pfnWrite(&pair.source, 0, &b, 0));
    EXPECT_EQ(VERR_OUT_OF_RANGE, teleportStreamOps.pfnWrite(&pair.source, 0, &b, size_t(UINT32_MAX)));
    EXPECT_EQ(VERR_INVALID_HANDLE, teleportStreamOps.pfnWrite(&pair.target, 0, &b, 1));
    EXPECT_EQ(VERR_INVALID_HANDLE, teleportStreamOps.pfnRead(&pair.source, 0, &b, 1, nullptr));
    uint64_t u64;
    EXPECT_EQ(VERR_NOT_SUPPORTED, teleportStreamOps.pfnSeek(&pair.source, 0, 0, &u64));
    EXPECT_EQ(VERR_NOT_SUPPORTED, teleportStreamOps.pfnSize(&pair.source, &u64));
    EXPECT_EQ(SSMSTRMOPS_VERSION, teleportStreamOps.u32Version);
    EXPECT_EQ(SSMSTRMOPS_VERSION, teleportStreamOps.u32EndVersion);
}

TEST(TeleporterStream, ReadsEndsAndInvalidHeaders)
{
    struct Case
    {
        uint32_t u32Magic;
        uint32_t cb;
        int rcFirst;
        int rcLater; ///< every later read
    };
    for (Case const &c : {Case{TELEPORTER_MAGIC, 0, VERR_EOF, VERR_EOF},
                          Case{TELEPORTER_MAGIC, 0xffffffff, VERR_SSM_CANCELLED, VERR_EOF},
                          Case{TELEPORTER_MAGIC, 0x00fffff9, VERR_IO_GEN_FAILURE, VERR_IO_GEN_FAILURE},
                          Case{0x19471206, 4, VERR_IO_GEN_FAILURE, VERR_IO_GEN_FAILURE}})
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.u32Magic << " " << c.cb);
        StreamPair pair;
        // A block of 3 bytes read in two parts first, then the header under test.
        pair.sendHeader(TELEPORTER_MAGIC, 3);
        ASSERT_EQ(3, ::send(pair.fdRaw, "abc", 3, MSG_NOSIGNAL));
        pair.sendHeader(c.u32Magic, c.cb);
        pair.sendHeader(TELEPORTER_MAGIC, 1); // never reached
        char ach[8] = {};
        size_t cbRead = 0;
        EXPECT_EQ(VINF_SUCCESS, teleportStreamOps.pfnRead(&pair.target, 0, ach, 2, &cbRead));
        EXPECT_EQ(2u, cbRead);
        EXPECT_EQ(VINF_SUCCESS, teleportStreamOps.pfnRead(&pair.target, 0, ach + 2, 5, &cbRead));
        EXPECT_EQ(1u, cbRead);
        EXPECT_STREQ("abc", ach);
        EXPECT_EQ(c.rcFirst, teleportStreamOps.pfnRead(&pair.target, 0, ach, 1, nullptr));
        EXPECT_EQ(c.rcLater, teleportStreamOps.pfnRead(&pair.target, 0, ach, 1, nullptr));
        EXPECT_EQ(c.rcLater, teleportStreamOps.pfnRead(&pair.target, 0, ach, 1, nullptr));
    }
}

TEST(TeleporterStream, IsOkAndCloseOnEachEnd)
{
    StreamPair pair;
    EXPECT_EQ(VINF_SUCCESS, teleportStreamOps.pfnIsOk(&pair.source));
    // The target only talks during the stream to refuse it.
    ASSERT_EQ(4, ::send(int(RTSocketToNative(pair.target.mhSocket)), "NACK", 4, MSG_NOSIGNAL));
    EXPECT_EQ(VERR_SSM_CANCELLED, teleportStreamOps.pfnIsOk(&pair.source));
    EXPECT_EQ(VINF_SUCCESS, teleportStreamOps.pfnIsOk(&pair.target));

    // A cancelled source ends with the all-ones header; a closed target reads the end.
    EXPECT_EQ(VINF_SUCCESS, teleportStreamOps.pfnClose(&pair.source, true));
    TeleporterBlockHeader Hdr = {};
    ASSERT_EQ(ssize_t(sizeof(Hdr)), ::recv(int(RTSocketToNative(pair.target.mhSocket)), &Hdr, sizeof(Hdr), 0));
    EXPECT_EQ(TELEPORTER_MAGIC, Hdr.u32Magic);
    EXPECT_EQ(0xffffffffu, Hdr.cb);
    EXPECT_EQ(VINF_SUCCESS, teleportStreamOps.pfnClose(&pair.target, false));
    char ch;
    EXPECT_EQ(VERR_EOF, teleportStreamOps.pfnRead(&pair.target, 0, &ch, 1, nullptr));
}

TEST(TeleporterStream, LineLimits)
{
    StreamPair pair;
    std::string const str127(127, 'x');
    std::string const strIn = str127 + "\n" + "ok" + std::string(1, '\0') + str127 + "y\n";
    ASSERT_EQ(ssize_t(strIn.size()), ::send(pair.fdRaw, strIn.data(), strIn.size(), MSG_NOSIGNAL));
    char szLine[128];
    EXPECT_EQ(VINF_SUCCESS, teleporterReadLine(&pair.target, szLine, sizeof(szLine)));
    EXPECT_EQ(str127, szLine);
    EXPECT_EQ(VINF_SUCCESS, teleporterReadLine(&pair.target, szLine, sizeof(szLine)));
    EXPECT_STREQ("ok", szLine);
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, teleporterReadLine(&pair.target, szLine, sizeof(szLine)));
}

// ---------------------------------------------------------------------------------------------
// The target against a scripted source
// ---------------------------------------------------------------------------------------------

class TeleporterTest : public PowerTest
{
protected:
    static constexpr const char *kPassword = "s3cret";

    /** Starts the target's power-up and waits for the port it drew. */
    uint16_t startTarget()
    {
        m_record.settings.fTeleporterEnabled = TRUE;
        m_record.settings.strTeleporterPassword = kPassword;
        lockConsole();
        int const cWrites = m_record.count("put_TeleporterPort");
        {
            std::lock_guard<std::mutex> guard(m_record.lock);
            m_record.settings.teleporterPortsWritten.clear();
        }
        EXPECT_EQ(S_OK, m_pConsole->PowerUp(m_pTargetProgress.asOutParam()));
        if (!m_record.waitCount("put_TeleporterPort", cWrites + 1))
        {
            std::string strError;
            progressResult(m_pTargetProgress, &strError);
            ADD_FAILURE() << "the target did not listen: " << strError;
        }
        // The drawn port, not a write-back of an earlier target.
        std::unique_lock<std::mutex> guard(m_record.lock);
        m_record.changed.wait_for(guard, kTestWaitGuard, [&] { return m_record.settings.uTeleporterPort != 0; });
        return uint16_t(m_record.settings.uTeleporterPort);
    }
    /** A connection past the welcome and the password. */
    ScriptedPeer authenticated(uint16_t uPort)
    {
        ScriptedPeer peer = ScriptedPeer::connectTo(uPort);
        EXPECT_EQ("Quillstone-Teleporter-1.0\n", peer.read(26));
        peer.send(std::string(kPassword) + "\n");
        EXPECT_EQ("ACK", peer.readLine());
        return peer;
    }
    /** The target's power-up result, its port written back to 0, and no password in the log. */
    HRESULT targetEnd(std::string *pstrError)
    {
        HRESULT const hrc = progressResult(m_pTargetProgress, pstrError);
        EXPECT_TRUE(m_record.waitCount("EndPowerUp", 1));
        EXPECT_TRUE(m_record.waitCount("put_TeleporterPort", 2));
        std::lock_guard<std::mutex> guard(m_record.lock);
        EXPECT_EQ(2u, m_record.settings.teleporterPortsWritten.size());
        EXPECT_EQ(0u, m_record.settings.uTeleporterPort);
        EXPECT_EQ(std::string::npos, releaseLog().find(kPassword));
        return hrc;
    }

    /** The next case of a table on a fresh session: the record's counts and ports start over. */
    void nextCase()
    {
        m_states.detach();
        m_pSession->UnlockMachine();
        {
            std::lock_guard<std::mutex> guard(m_record.lock);
            m_record.calls.clear();
            m_record.settings.teleporterPortsWritten.clear();
            m_record.endPowerUpResults.clear();
            m_record.endPoweringDownResults.clear();
            m_record.enmState = MachineState_PoweredOff;
        }
        m_pSession = newSession();
    }

    ComPtr<IProgress> m_pTargetProgress;
};

TEST_F(TeleporterTest, PasswordRetriesThenAnUnknownCommand)
{
    uint16_t const uPort = startTarget();
    ASSERT_NE(0, uPort);
    {
        // A wrong password is refused, and the target waits for another source.
        ScriptedPeer peer = ScriptedPeer::connectTo(uPort);
        EXPECT_EQ("Quillstone-Teleporter-1.0\n", peer.read(26));
        peer.send("s3cretX\n");
        EXPECT_EQ("NACK=-89", peer.readLine());
    }
    {
        // The password may come in pieces; a 127-character command is read whole.
        ScriptedPeer peer = ScriptedPeer::connectTo(uPort);
        EXPECT_EQ("Quillstone-Teleporter-1.0\n", peer.read(26));
        peer.send("s3");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        peer.send("cr");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        peer.send("et\n");
        EXPECT_EQ("ACK", peer.readLine());
        peer.send(std::string(127, 'q') + "\n");
        EXPECT_EQ("NACK=-12", peer.readLine());
        EXPECT_EQ("<closed>", peer.readLine());
    }
    std::string strError;
    EXPECT_EQ(E_FAIL, targetEnd(&strError));
    EXPECT_EQ("Teleporation failed (VERR_NOT_IMPLEMENTED)", strError);
    std::string const strLog = releaseLog();
    EXPECT_NE(std::string::npos, strLog.find("Teleporter: Invalid password (off=8)"));
    EXPECT_NE(std::string::npos, strLog.find("Teleporter: Unknown command 'qqqq"));
    EXPECT_EQ(std::string::npos, strLog.find("s3cretX"));
    EXPECT_TRUE(m_states.waitFor(MachineState_PoweredOff));
}

TEST_F(TeleporterTest, SilentPeerIsDroppedForTheNextConnection)
{
    uint16_t const uPort = startTarget();
    ASSERT_NE(0, uPort);
    // A peer that takes the welcome and stays silent, half a password included, is closed after
    // its few seconds; the source queued behind it then gets its welcome and is let in.
    for (const char *pszSent : {"", "s3c"})
    {
        SCOPED_TRACE(pszSent);
        ScriptedPeer silent = ScriptedPeer::connectTo(uPort);
        EXPECT_EQ("Quillstone-Teleporter-1.0\n", silent.read(26));
        silent.send(pszSent);
        ScriptedPeer next = ScriptedPeer::connectTo(uPort);
        EXPECT_EQ("NACK=-89", silent.readLine());
        EXPECT_EQ("<closed>", silent.readLine());
        EXPECT_EQ("Quillstone-Teleporter-1.0\n", next.read(26));
        next.send("wrong\n");
        EXPECT_EQ("NACK=-89", next.readLine());
    }
    std::string const strLog = releaseLog();
    EXPECT_NE(std::string::npos, strLog.find("Teleporter: No password within 5000 ms (off=0), dropping the connection"));
    EXPECT_NE(std::string::npos, strLog.find("Teleporter: No password within 5000 ms (off=3), dropping the connection"));
    EXPECT_EQ(S_OK, m_pTargetProgress->Cancel());
    EXPECT_EQ(E_FAIL, targetEnd(nullptr));
}

TEST_F(TeleporterTest, CommandsThatEndTheConnection)
{
    struct Case
    {
        const char *pszScript;
        const char *pszReply;
        const char *pszLog;
    };
    for (Case const &c : {Case{"hand-over-resume\n", "NACK=-22", nullptr},
                          Case{"cancel\n", "<closed>", "Teleporter: Received cancel command."},
                          Case{nullptr, "<closed>", "Teleporter: String buffer overflow: 'qqq"}})
    {
        SCOPED_TRACE(c.pszReply);
        uint16_t const uPort = startTarget();
        {
            ScriptedPeer peer = authenticated(uPort);
            peer.send(c.pszScript ? std::string(c.pszScript) : std::string(128, 'q') + "\n");
            EXPECT_EQ(c.pszReply, peer.readLine());
            EXPECT_EQ("<closed>", peer.readLine());
        }
        EXPECT_EQ(E_FAIL, targetEnd(nullptr));
        if (c.pszLog)
        {
            EXPECT_NE(std::string::npos, releaseLog().find(c.pszLog));
        }
        EXPECT_EQ(0, m_record.count("UnlockMedia"));
        nextCase();
    }
}

TEST_F(TeleporterTest, LockMediaAndCancelWhileTheSourceIsSilent)
{
    uint16_t const uPort = startTarget();
    ASSERT_NE(0, uPort) << m_record.count("put_TeleporterPort");
    ScriptedPeer peer = authenticated(uPort);
    peer.send("lock-media\n");
    EXPECT_EQ("ACK", peer.readLine());
    EXPECT_EQ(1, m_record.count("LockMedia")); // a target takes the locks only when asked
    // The source says nothing more; canceling the target's progress ends the wait.
    EXPECT_EQ(S_OK, m_pTargetProgress->Cancel());
    std::string strError;
    EXPECT_EQ(E_FAIL, targetEnd(&strError));
    EXPECT_EQ("<closed>", peer.readLine());
    EXPECT_EQ(1, m_record.count("UnlockMedia"));
}

TEST_F(TeleporterTest, NoSourceTimesOutAndNoPasswordDoesNotListen)
{
    setenv("QUIL_TELEPORTER_WAIT_MS", "300", 1);
    startTarget();
    std::string strError;
    EXPECT_EQ(E_FAIL, targetEnd(&strError));
    unsetenv("QUIL_TELEPORTER_WAIT_MS");
    EXPECT_EQ("Teleporter timed out waiting for incoming connection", strError);

    nextCase();
    m_record.settings.strTeleporterPassword.clear();
    lockConsole();
    EXPECT_EQ(E_FAIL, powerUp(false, &strError));
    EXPECT_EQ("Teleporting requires a password", strError);
    EXPECT_EQ(0, m_record.count("put_TeleporterPort"));
}

// ---------------------------------------------------------------------------------------------
// The source
// ---------------------------------------------------------------------------------------------

TEST_F(TeleporterTest, TeleportArgumentAndStateChecks)
{
    m_record.enmState = MachineState_Saved;
    lockConsole();
    com::Bstr const bstrHost("127.0.0.1"), bstrEmpty(""), bstrPassword(kPassword);
    ComPtr<IProgress> pProgress;
    EXPECT_EQ(E_POINTER, m_pConsole->Teleport(bstrHost.raw(), 1, bstrPassword.raw(), 250, nullptr));
    struct Case
    {
        BSTR bstrHost;
        ULONG uPort;
        ULONG cMsDowntime;
        HRESULT hrc;
        const char *pszText;
    };
    for (Case const &c : {Case{bstrEmpty.raw(), 1, 250, E_INVALIDARG, "Argument aHostname is empty or NULL"},
                          Case{bstrHost.raw(), 0, 250, E_INVALIDARG, "Argument aPort is 0"},
                          Case{bstrHost.raw(), 65536, 250, E_INVALIDARG, "Argument aPort is 65536"},
                          Case{bstrHost.raw(), 1, 0, E_INVALIDARG, "Argument aMaxDowntime is 0"},
                          Case{bstrHost.raw(), 1, 250, HRESULT(0x80BB0002),
                               "Invalid machine state: Saved (must be Running or Paused)"}})
    {
        SCOPED_TRACE(c.pszText);
        EXPECT_EQ(c.hrc, m_pConsole->Teleport(c.bstrHost, c.uPort, bstrPassword.raw(), c.cMsDowntime,
                                              pProgress.asOutParam()));
        EXPECT_EQ(c.pszText, lastErrorText());
        EXPECT_FALSE(pProgress);
    }
}

/** A listening socket on a loopback port the system draws. */
int listenOnLoopback(uint16_t *puPort)
{
    int const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Sin = {};
    Sin.sin_family = AF_INET;
    Sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&Sin), sizeof(Sin));
    listen(fd, 1);
    socklen_t cb = sizeof(Sin);
    getsockname(fd, reinterpret_cast<sockaddr *>(&Sin), &cb);
    *puPort = ntohs(Sin.sin_port);
    return fd;
}

/** A scripted target: the welcome, then one reply per line the source sends. */
class ScriptedTarget
{
public:
    ScriptedTarget(std::string strWelcome, std::vector<std::string> replies)
    {
        m_fdListen = listenOnLoopback(&m_uPort);
        m_thread = std::thread([this, strWelcome, replies] {
            ScriptedPeer peer(accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC));
            peer.send(strWelcome);
            for (size_t i = 0; i < replies.size(); i++)
            {
                // The stream follows the answer to "load"; the next answer comes after its end.
                if (!m_lines.empty() && m_lines.back() == "load")
                {
                    readStream(peer);
                    m_lines.push_back("<stream>");
                }
                else
                {
                    std::string const strLine = peer.readLine();
                    if (strLine == "<closed>")
                        break;
                    m_lines.push_back(strLine);
                }
                peer.send(replies[i]);
            }
            peer.read(1);
        });
    }
    ~ScriptedTarget()
    {
        m_thread.join();
        close(m_fdListen);
    }
    uint16_t port() const { return m_uPort; }
    std::vector<std::string> lines()
    {
        m_thread.join();
        m_thread = std::thread([] {});
        return m_lines;
    }

private:
    static void readStream(ScriptedPeer &rPeer)
    {
        for (;;)
        {
            std::string const strHdr = rPeer.read(8);
            if (strHdr.size() != 8)
                return;
            uint32_t au32[2];
            std::memcpy(au32, strHdr.data(), 8);
            if (au32[1] == 0 || au32[1] == 0xffffffff)
                return;
            rPeer.read(au32[1]);
        }
    }

    int m_fdListen = -1;
    uint16_t m_uPort = 0;
    std::thread m_thread;
    std::vector<std::string> m_lines;
};

class TeleporterSourceTest : public TeleporterTest
{
protected:
    /** Powers the console up and teleports it to the scripted target; the progress's error. */
    std::string teleportTo(ScriptedTarget &rTarget)
    {
        lockConsole();
        EXPECT_EQ(S_OK, powerUp());
        EXPECT_TRUE(m_states.waitFor(MachineState_Running));
        ComPtr<IProgress> pProgress;
        EXPECT_EQ(S_OK, m_pConsole->Teleport(com::Bstr("127.0.0.1").raw(), rTarget.port(),
                                             com::Bstr(kPassword).raw(), 250, pProgress.asOutParam()));
        std::string strError;
        EXPECT_EQ(E_FAIL, progressResult(pProgress, &strError));
        // The source keeps running.
        EXPECT_TRUE(m_states.waitFor(MachineState_Running));
        MachineState enmState = MachineState_Null;
        m_pConsole->get_State(&enmState);
        EXPECT_EQ(MachineState_Running, enmState);
        EXPECT_EQ(std::string::npos, releaseLog().find(kPassword));
        return strError;
    }
};

TEST_F(TeleporterSourceTest, BadWelcome)
{
    ScriptedTarget target("Quillstone-Teleporter-9.9\n", {});
    EXPECT_EQ("Unexpected welcome 51 75 69 6c 6c 73 74 6f 6e 65 2d 54 65 6c 65 70 6f 72 74 65 72 2d 39 2e 39 0a", teleportTo(target));
}

TEST_F(TeleporterSourceTest, RefusedLoadReportsTheTargetsText)
{
    struct Case
    {
        const char *pszReply;
        const char *pszError;
    };
    for (Case const &c :
         {Case{"NACK=-1858;  first line\rsecond line \n", "first line\nsecond line"},
          Case{"NACK=-1858;oops\n", "NACK(load-complete) - VERR_SSM_CANCELLED (-1858) 'oops'"},
          Case{"NACK=abc\n", "load-complete: Expected ACK or NACK, got 'NACK=abc'"}})
    {
        SCOPED_TRACE(c.pszError);
        ScriptedTarget target("Quillstone-Teleporter-1.0\n", {"ACK\n", "ACK\n", c.pszReply});
        EXPECT_EQ(c.pszError, teleportTo(target));
        EXPECT_EQ((std::vector<std::string>{kPassword, "load", "<stream>"}), target.lines());
        EXPECT_EQ(0, m_record.count("UnlockMedia"));
        EXPECT_EQ(S_OK, powerDown());
        nextCase();
    }
}

TEST_F(TeleporterSourceTest, RefusedMediaLocksAreRetaken)
{
    ScriptedTarget target("Quillstone-Teleporter-1.0\n", {"ACK\n", "ACK\n", "ACK\n", "NACK=-115\n"});
    EXPECT_EQ("NACK(lock-media) - VERR_FILE_LOCK_FAILED (-115)", teleportTo(target));
    EXPECT_EQ((std::vector<std::string>{kPassword, "load", "<stream>", "lock-media"}), target.lines());
    EXPECT_EQ(1, m_record.count("UnlockMedia"));
    EXPECT_EQ(2, m_record.count("LockMedia")); // the power-up's, and the retake
    EXPECT_EQ(S_OK, powerDown());
}

TEST_F(TeleporterSourceTest, ClosingRightAfterAFailedTeleportWaitsForItsThread)
{
    // The target is played on this thread, so that the console's lock can be taken while the
    // teleport thread is inside the exchange: the thread's end then comes only after the
    // console's uninit has begun.
    uint16_t uPort = 0;
    int const fdListen = listenOnLoopback(&uPort);
    lockConsole();
    EXPECT_EQ(S_OK, powerUp());
    EXPECT_TRUE(m_states.waitFor(MachineState_Running));
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, m_pConsole->Teleport(com::Bstr("127.0.0.1").raw(), uPort, com::Bstr(kPassword).raw(), 250,
                                         pProgress.asOutParam()));
    ScriptedPeer peer(accept4(fdListen, nullptr, nullptr, SOCK_CLOEXEC));
    close(fdListen);
    peer.send("Quillstone-Teleporter-1.0\n");
    EXPECT_EQ(kPassword, peer.readLine());

    std::string strError;
    std::promise<void> closed;
    std::future<void> closedFuture = closed.get_future();
    std::thread closer;
    {
        util::AutoWriteLock alock(consoleObj());
        peer.send("NACK=-89\n");
        EXPECT_EQ(E_FAIL, progressResult(pProgress, &strError));
        m_states.detach();
        closer = std::thread([&] {
            EXPECT_EQ(S_OK, m_pSession->UnlockMachine());
            closed.set_value();
        });
        auto const tsEnd = std::chrono::steady_clock::now() + kTestWaitGuard;
        while (consoleObj()->getObjectState() != QuillstoneBase::InUninit && std::chrono::steady_clock::now() < tsEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(QuillstoneBase::InUninit, consoleObj()->getObjectState());
    }
    if (closedFuture.wait_for(kTestWaitGuard) != std::future_status::ready)
    {
        // A hung uninit cannot be undone: end the binary rather than hang the run.
        ADD_FAILURE() << "the console's uninit waits forever for the teleport thread's VM user";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    closer.join();
    EXPECT_EQ("Invalid password", strError);
    EXPECT_EQ(QuillstoneBase::NotReady, consoleObj()->getObjectState());
}

} // namespace teleportertest
