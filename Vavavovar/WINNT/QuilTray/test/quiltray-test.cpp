// The tray in the test's process: the frame's life (statuses, icon, single instance, shell
// restart), the IPC server and its hostile clients, the host version check and the
// remote-session effects, against the join and the window-system and shell stand-ins.
#include "QuilTray.h"
#include "quiltray-wait.h"

#include <hgcm-join.h>

#include <guestdev/integration-device.h>
#include <winshell/notify-icon.h>

#include <QuilDev/R3Requests.h>
#include <QuilDev/Requests.h>
#include <QuilGuestR3Lib/QuglR3Clipboard.h>

#include <hgsvc/guest-prop-svc.h>
#include <hgsvc/shared-clipboard-svc.h>
#include <hgsvc/svc-parm.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quiltray_test {

using quiltray_wait::waitFor;

/** The tray running in a thread against the join, in a private runtime folder. */
class QuilTrayRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szDir[] = "/tmp/quiltray-XXXXXX";
        ASSERT_TRUE(mkdtemp(szDir));
        m_dir = szDir;
        chmod(szDir, 0700);
        setenv("XDG_RUNTIME_DIR", szDir, 1);
        m_pJoin = std::make_unique<hgcmjoin::GuestJoin>();
        ASSERT_EQ(m_pJoin->InitStatus(), VINF_SUCCESS);
        ASSERT_EQ(m_pJoin->Host().Load("QuilGuestPropSvc"), VINF_SUCCESS);
        // The start maps the host's shared folders: without their service it fails.
        if (m_fSharedFolders)
        {
            ASSERT_EQ(m_pJoin->Host().Load("QuilSharedFolders"), VINF_SUCCESS);
        }
        winshell::TestSetShellRunning(true);
        guestgl::TestSetThemeLibrary(true);
        guestgl::TestResetEffects("C:\\Users\\me\\Pictures\\lake.bmp");
    }
    void TearDown() override
    {
        Stop();
        if (m_pJoin)
            for (const std::string &s : m_pJoin->TakeKernelFailures())
                ADD_FAILURE() << "kernel check: " << s;
        m_pJoin.reset();
        // The tray's socket and the lock file of its single-instance mutex, which outlives it.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        EXPECT_FALSE(std::filesystem::exists(m_dir)) << m_dir;
    }

    void Start(const QuilTrayOptions &options = QuilTrayOptions())
    {
        m_options = options;
        m_tray = std::thread([this] { m_iExit = quilTrayRun(m_options); });
        ASSERT_TRUE(waitFor([this] { return Statuses().size() >= 2; })) << "no active status";
    }
    void Stop()
    {
        if (!m_tray.joinable())
            return;
        quilTrayRequestQuit();
        m_tray.join();
    }
    /** Facility statuses the tray reported so far. */
    std::vector<uint32_t> Statuses()
    {
        Collect();
        std::vector<uint32_t> a;
        for (const guestdev::Submission &s : m_requests)
            if (s.abRequest.size() >= sizeof(VMMDevReqGuestStatus)
                && s.As<VMMDevReqHeader>().requestType == VMMREQ_GUEST_STATUS_REPORT
                && s.As<VMMDevReqGuestStatus>().uFacility == QUILTRAY_FACILITY)
                a.push_back(s.As<VMMDevReqGuestStatus>().uStatus);
        return a;
    }
    size_t RequestCount(uint32_t uType)
    {
        Collect();
        size_t c = 0;
        for (const guestdev::Submission &s : m_requests)
            c += s.abRequest.size() >= sizeof(VMMDevReqHeader) && s.As<VMMDevReqHeader>().requestType == uType;
        return c;
    }
    void Collect()
    {
        for (guestdev::Submission &s : m_pJoin->Device().TakeRequests())
            m_requests.push_back(std::move(s));
    }
    static std::vector<winshell::NotifyIcon> Icons() { return winshell::TestNotifyIcons(); }
    static uint32_t Balloons()
    {
        auto const icons = Icons();
        return icons.empty() ? 0 : icons[0].cBalloons;
    }

    int HostSetProp(const char *pszName, const char *pszValue)
    {
        QUILHGCMSVCPARM a[3];
        auto const str = [](QUILHGCMSVCPARM &p, const char *psz) {
            p.type = QUIL_HGCM_SVC_PARM_PTR;
            p.u.pointer.size = static_cast<uint32_t>(std::strlen(psz) + 1);
            p.u.pointer.addr = const_cast<char *>(psz);
        };
        str(a[0], pszName);
        str(a[1], pszValue);
        str(a[2], "");
        return m_pJoin->Host().HostCall("QuilGuestPropSvc", QUIL_GP_HOST_FN_WRITE, 3, a);
    }

    bool m_fSharedFolders = true;
    std::string m_dir;
    std::unique_ptr<hgcmjoin::GuestJoin> m_pJoin;
    std::vector<guestdev::Submission> m_requests;
    QuilTrayOptions m_options;
    std::thread m_tray;
    int m_iExit = -1;
};

TEST_F(QuilTrayRun, LivesWithItsIconAndEndsWithTheStatusesInOrder)
{
    Start();
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{ 30, 50 }));
    auto icons = Icons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].uId, QUILTRAY_ICON_ID);
    EXPECT_EQ(icons[0].uCallbackMessage, 0x8028u);
    EXPECT_EQ(icons[0].tip, "Zelt Duver Edorazuvi 4.1.0r38065");
    EXPECT_EQ(icons[0].cxIcon, 16u);
    EXPECT_EQ(winshell::TestLoadedIconCount(), 0u) << "the loaded icon is destroyed after the add";

    // A second tray in the session changes nothing and ends at once with 0.
    EXPECT_EQ(quilTrayRun(QuilTrayOptions()), 0);
    EXPECT_EQ(Statuses().size(), 2u);
    EXPECT_EQ(Icons().size(), 1u);

    // The shell restarts: its broadcast makes the tray add its icon again.
    winshell::TestSetShellRunning(false);
    EXPECT_TRUE(Icons().empty());
    winshell::TestSetShellRunning(true);
    PostMessageA(HWND_BROADCAST, RegisterWindowMessageA("TaskbarCreated"), 0, 0);
    ASSERT_TRUE(waitFor([] { return Icons().size() == 1; }));

    HWND const hToolWnd = FindWindowA("QuilTrayToolWndClass", "QuilTrayToolWnd");
    EXPECT_NE(hToolWnd, nullptr);
    Stop();
    EXPECT_EQ(m_iExit, 0);
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{ 30, 50, 100, 101 }));
    EXPECT_TRUE(Icons().empty());
    EXPECT_EQ(FindWindowA("QuilTrayToolWndClass", nullptr), nullptr);
}

TEST_F(QuilTrayRun, WithoutAShellTheStartFails)
{
    winshell::TestSetShellRunning(false);
    m_iExit = quilTrayRun(QuilTrayOptions());
    EXPECT_EQ(m_iExit, 1);
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{ 30, 800 }));
    // The components started and were stopped again: the IPC socket is gone.
    struct stat st;
    EXPECT_NE(lstat((m_dir + "/QuilTrayIPC").c_str(), &st), 0);
}

class QuilTrayRunNoSharedFolders : public QuilTrayRun
{
protected:
    QuilTrayRunNoSharedFolders() { m_fSharedFolders = false; }
};

TEST_F(QuilTrayRunNoSharedFolders, WithoutTheSharedFoldersServiceTheStartFails)
{
    m_iExit = quilTrayRun(QuilTrayOptions());
    EXPECT_EQ(m_iExit, 1);
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{ 30, 800 }));
    EXPECT_TRUE(Icons().empty());
}

/** One client connection to the tray's IPC server. */
class IpcClient
{
public:
    explicit IpcClient(const std::string &path)
    {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
        if (connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
        {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~IpcClient()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    void Send(const void *pv, size_t cb) { ASSERT_EQ(send(m_fd, pv, cb, MSG_NOSIGNAL), static_cast<ssize_t>(cb)); }
    void Header(uint32_t uType, uint32_t cbPayload)
    {
        uint32_t const a[4] = { uType, cbPayload, 0, 0 };
        Send(a, sizeof(a));
    }
    /** True when the server ended the connection (closed, or reset with data unread). */
    bool Ended()
    {
        char ch;
        return recv(m_fd, &ch, 1, 0) <= 0;
    }
    /** The same, without waiting: false while the server still keeps it. */
    bool EndedNow()
    {
        char ch;
        ssize_t const cb = recv(m_fd, &ch, 1, MSG_DONTWAIT);
        return !(cb < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }

private:
    int m_fd = -1;
};

struct BalloonMsg
{
    char szContent[256];
    char szTitle[64];
    uint32_t fInfoFlags;
    uint32_t uReserved;
    uint32_t cMsTimeout;
};
static_assert(sizeof(BalloonMsg) == 332);

BalloonMsg balloon(const char *pszContent, const char *pszTitle, uint32_t cMs)
{
    BalloonMsg m{};
    std::snprintf(m.szContent, sizeof(m.szContent), "%s", pszContent);
    std::snprintf(m.szTitle, sizeof(m.szTitle), "%s", pszTitle);
    m.cMsTimeout = cMs;
    return m;
}

class QuilTrayIpc : public QuilTrayRun
{
protected:
    std::string Socket() const { return m_dir + "/QuilTrayIPC"; }
    /** Sends a balloon request and waits until it shows. */
    void ShowBalloon(const BalloonMsg &m)
    {
        uint32_t const cBefore = Balloons();
        IpcClient c(Socket());
        ASSERT_TRUE(c.ok());
        c.Header(100, sizeof(m));
        c.Send(&m, sizeof(m));
        EXPECT_TRUE(c.Ended());
        ASSERT_TRUE(waitFor([&] { return Balloons() == cBefore + 1; }));
    }
};

TEST_F(QuilTrayIpc, ShowsBalloonsAndSurvivesBadClients)
{
    Start();
    struct stat st;
    ASSERT_EQ(lstat(Socket().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    ShowBalloon(balloon("Disk almost full", "Storage", 7000));
    auto icon = Icons().at(0);
    EXPECT_EQ(icon.info, "Disk almost full");
    EXPECT_EQ(icon.infoTitle, "Storage");
    EXPECT_EQ(icon.uTimeout, 7000u);
    EXPECT_EQ(icon.fInfoFlags, NIIF_USER | NIIF_LARGE_ICON) << "information shows the tray's own icon";

    // Display time 0 is 5000 ms; an empty title stays empty.
    ShowBalloon(balloon("Second", "", 0));
    icon = Icons().at(0);
    EXPECT_EQ(icon.uTimeout, 5000u);
    EXPECT_EQ(icon.infoTitle, "");

    // Each of these ends only its own connection; the server then shows the next balloon.
    struct Hostile
    {
        const char *pszWhat;
        std::function<void(IpcClient &)> send;
        bool fEndedAtOnce;   ///< the server ends it without waiting for more bytes
    };
    BalloonMsg unterminated = balloon("", "", 0);
    std::memset(unterminated.szContent, 'x', sizeof(unterminated.szContent));
    std::memset(unterminated.szTitle, 'y', sizeof(unterminated.szTitle));
    Hostile const aHostile[] = {
        { "unknown type with a 12-byte payload", [](IpcClient &c) { c.Header(7, 12); c.Send("0123456789ab", 12); }, true },
        { "balloon with a 4 GiB payload size", [](IpcClient &c) { c.Header(100, 0xFFFFFFFF); }, true },
        { "skipped type above 64 KiB", [](IpcClient &c) { c.Header(7, 64 * 1024 + 1); }, true },
        { "5-byte header", [](IpcClient &c) { c.Send("\x64\0\0\0\x4c", 5); }, false },
        { "balloon cut short", [](IpcClient &c) { c.Header(100, 332); c.Send("short", 5); }, false },
    };
    for (const Hostile &h : aHostile)
    {
        SCOPED_TRACE(h.pszWhat);
        uint32_t const cBefore = Balloons();
        {
            IpcClient c(Socket());
            ASSERT_TRUE(c.ok());
            h.send(c);
            if (h.fEndedAtOnce)
            {
                EXPECT_TRUE(c.Ended());
            }
        }
        EXPECT_EQ(Balloons(), cBefore);
        ShowBalloon(balloon(h.pszWhat, "next", 1000));
        EXPECT_EQ(Icons().at(0).info, h.pszWhat);
    }

    // Texts without terminators are cut at their fields.
    {
        IpcClient c(Socket());
        c.Header(100, sizeof(unterminated));
        c.Send(&unterminated, sizeof(unterminated));
        EXPECT_TRUE(c.Ended());
    }
    ASSERT_TRUE(waitFor([] { return Icons().at(0).info.size() == 255; }));
    EXPECT_EQ(Icons().at(0).info, std::string(255, 'x'));
    EXPECT_EQ(Icons().at(0).infoTitle, std::string(63, 'y'));

    // Type 50 ends the server: no further balloons, and the tray stops cleanly.
    {
        IpcClient c(Socket());
        c.Header(50, 0);
        EXPECT_TRUE(c.Ended());
    }
    uint32_t const cAfter = Balloons();
    {
        IpcClient c(Socket());
        if (c.ok())
        {
            BalloonMsg const m = balloon("late", "late", 0);
            c.Header(100, sizeof(m));
            c.Send(&m, sizeof(m));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Balloons(), cAfter);
    Stop();
    EXPECT_EQ(m_iExit, 0);
}

TEST_F(QuilTrayIpc, ASilentClientHoldsNoOneOut)
{
    Start();
    // Four bytes of a header, then nothing: the server ends it once its time is up, and the
    // client after it is served.
    IpcClient silent(Socket());
    ASSERT_TRUE(silent.ok());
    silent.Send("\x64\0\0\0", 4);
    ShowBalloon(balloon("after the silent one", "t", 0));
    EXPECT_EQ(Icons().at(0).info, "after the silent one");
    EXPECT_TRUE(silent.Ended());
}

// Silent clients, a few or more than the server serves at once (a program that connects again and
// again): a good client after them is served while they still wait for their time to be up.
TEST_F(QuilTrayIpc, SilentClientsAreServedBesideTheOthers)
{
    Start();
    for (size_t cSilent : {4, 200})
    {
        SCOPED_TRACE(cSilent);
        std::vector<std::unique_ptr<IpcClient>> silent;
        for (size_t i = 0; i < cSilent; i++)
        {
            silent.push_back(std::make_unique<IpcClient>(Socket()));
            ASSERT_TRUE(silent.back()->ok());
            silent.back()->Send("\x64\0\0\0", 4);
        }
        auto const tsStart = std::chrono::steady_clock::now();
        ShowBalloon(balloon("beside the silent ones", "t", 0));
        auto const cMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tsStart).count();
        std::cout << "served after " << cSilent << " silent clients in " << cMs << " ms\n";
        EXPECT_EQ(Icons().at(0).info, "beside the silent ones");
        // Served before the silent ones' time was up: the last four are still kept.
        for (size_t i = cSilent - 4; i < cSilent; i++)
            EXPECT_FALSE(silent[i]->EndedNow()) << "silent client " << i << " ended before the good one was served";
    }
}

// A program keeps 100 silent clients, connecting a new one as it closes the oldest, while good
// clients pause between their message's header and its body: a client whose message is under way
// is not ended for a silent one, so every good client is shown.
TEST_F(QuilTrayIpc, AClientWithAMessageUnderWayIsNotEndedForSilentOnes)
{
    Start();
    std::atomic<bool> fStop{false};
    std::atomic<unsigned> cSilent{0};
    std::thread silent([&] {
        std::deque<std::unique_ptr<IpcClient>> clients;
        while (!fStop)
        {
            clients.push_back(std::make_unique<IpcClient>(Socket()));
            if (clients.size() > 100)
                clients.pop_front();
            cSilent++;
        }
    });
    while (cSilent < 200)
        std::this_thread::yield();
    uint32_t const cBefore = Balloons();
    unsigned cEnded = 0;
    for (int i = 0; i < 20; i++)
    {
        IpcClient c(Socket());
        ASSERT_TRUE(c.ok());
        BalloonMsg const m = balloon(("good " + std::to_string(i)).c_str(), "t", 0);
        c.Header(100, sizeof(m));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        c.Send(&m, sizeof(m));
        cEnded += c.Ended();
    }
    bool const fAll = waitFor([&] { return Balloons() == cBefore + 20; });
    fStop = true;
    silent.join();
    std::cout << cSilent << " silent clients meanwhile\n";
    EXPECT_TRUE(fAll) << Balloons() - cBefore << " of 20 good clients shown";
    EXPECT_EQ(20u, cEnded);

    // As many as the server serves at once, each with its header whole and its body yet to
    // come: the next client waits to be taken, and none of them is ended for it; each is shown
    // once its body comes, and the next one once there is room.
    uint32_t const cBeforeUnderWay = Balloons();
    std::vector<std::unique_ptr<IpcClient>> underWay;
    for (int i = 0; i < 64; i++)
    {
        underWay.push_back(std::make_unique<IpcClient>(Socket()));
        ASSERT_TRUE(underWay.back()->ok());
        underWay.back()->Header(100, sizeof(BalloonMsg));
    }
    IpcClient next(Socket());
    ASSERT_TRUE(next.ok());
    BalloonMsg const m = balloon("after those under way", "t", 0);
    next.Header(100, sizeof(m));
    next.Send(&m, sizeof(m));
    unsigned cServed = 0;
    for (size_t i = 0; i < underWay.size(); i++)
    {
        BalloonMsg const body = balloon(("under way " + std::to_string(i)).c_str(), "t", 0);
        underWay[i]->Send(&body, sizeof(body));
        cServed += underWay[i]->Ended();
    }
    EXPECT_TRUE(next.Ended());
    EXPECT_TRUE(waitFor([&] { return Balloons() == cBeforeUnderWay + 65; }))
        << Balloons() - cBeforeUnderWay << " of 65 shown";
    EXPECT_EQ(64u, cServed);
}

TEST_F(QuilTrayRun, WithoutAPrivateRuntimeFolderTheIpcSocketIsInAFolderOnlyTheUserCanHaveMade)
{
    // The session's runtime folder is open to others: not used.
    chmod(m_dir.c_str(), 0755);
    std::string const home = m_dir + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    char const *pszHomeBefore = getenv("HOME");
    std::string const homeBefore = pszHomeBefore ? pszHomeBefore : "";
    setenv("HOME", home.c_str(), 1);
    struct HomeBack
    {
        std::string before;
        ~HomeBack() { setenv("HOME", before.c_str(), 1); }
    } const homeBack{homeBefore};
    std::string const folder = home + "/.quil-session", sock = folder + "/QuilTrayIPC";

    struct Case
    {
        const char *pszWhat;
        mode_t fHomeMode;
        bool fServed;
    } const aCases[] = {
        { "a home only the user writes in", 0700, true },
        { "a home others may write in", 0777, false },
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        chmod(home.c_str(), c.fHomeMode);
        Start();
        struct stat st;
        if (c.fServed)
        {
            ASSERT_TRUE(waitFor([&] { return lstat(sock.c_str(), &st) == 0; }));
            EXPECT_TRUE(S_ISSOCK(st.st_mode));
            ASSERT_EQ(lstat(folder.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_NE(lstat((m_dir + "/QuilTrayIPC").c_str(), &st), 0);
        }
        else
        {
            // The tray runs on without its IPC.
            EXPECT_NE(lstat(sock.c_str(), &st), 0);
        }
        Stop();
        EXPECT_EQ(m_iExit, 0);
        unlink(sock.c_str());
        rmdir(folder.c_str());
    }
    chmod(m_dir.c_str(), 0700);
    rmdir(home.c_str());
}

TEST_F(QuilTrayIpc, RefusesAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "switching to another user needs root";
    Start();
    // Let the other user reach the socket; the server must still refuse the peer.
    chmod(m_dir.c_str(), 0711);
    chmod(Socket().c_str(), 0666);
    pid_t const pid = fork();
    if (pid == 0)
    {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        IpcClient c(Socket());
        if (!c.ok())
            _exit(3);
        c.Header(10, 0);
        _exit(c.Ended() ? 0 : 4);
    }
    int iStatus = 0;
    ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(iStatus));
    EXPECT_EQ(WEXITSTATUS(iStatus), 0) << "the other user's connection is ended";
    chmod(m_dir.c_str(), 0700);
    // The server did not end: it still shows our balloon.
    ShowBalloon(balloon("still here", "t", 0));
}

TEST_F(QuilTrayRun, VersionCheckOffersTheUpdateOnceAndStops)
{
    ASSERT_EQ(HostSetProp("/Quillstone/HostInfo/QuilVer", "9.0.0"), VINF_SUCCESS);
    QuilTrayOptions options;
    options.cMsVersionCheck = 50;
    Start(options);
    HWND const hToolWnd = FindWindowA("QuilTrayToolWndClass", nullptr);
    ASSERT_NE(hToolWnd, nullptr);
    ASSERT_TRUE(waitFor([&] { return guestgl::TestTimerCount(hToolWnd) == 0; })) << "the timer stops after a success";
    auto icon = Icons().at(0);
    EXPECT_EQ(icon.cBalloons, 1u);
    EXPECT_EQ(icon.infoTitle, "Quillstone Duver Edorazuvi update available!");
    EXPECT_NE(icon.info.find("version 4.1.0."), std::string::npos) << icon.info;
    EXPECT_NE(icon.info.find("(9.0.0)"), std::string::npos) << icon.info;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Balloons(), 1u);
}

TEST_F(QuilTrayRun, VersionCheckDisabledShowsNothing)
{
    ASSERT_EQ(HostSetProp("/Quillstone/HostInfo/QuilVer", "9.0.0"), VINF_SUCCESS);
    ASSERT_EQ(HostSetProp("/Quillstone/GuestAdd/CheckHostVersion", "0"), VINF_SUCCESS);
    QuilTrayOptions options;
    options.cMsVersionCheck = 50;
    Start(options);
    HWND const hToolWnd = FindWindowA("QuilTrayToolWndClass", nullptr);
    ASSERT_TRUE(waitFor([&] { return guestgl::TestTimerCount(hToolWnd) == 0; }));
    EXPECT_EQ(Balloons(), 0u);
}

/** The 13 effects as the desktop has them: the wallpaper path, then each truth value. */
struct Effects
{
    std::string wallpaper;
    std::vector<int> values;
};

Effects effects()
{
    static uint32_t const s_auGet[] = { 0x1024, 0x4A, 0x1012, 0x1004, 0x101A, 0x1008, 0x1006, 0x1002, 0x1014, 0x1016, 0x48, 0x26 };
    Effects e;
    char sz[260] = {};
    SystemParametersInfoA(SPI_GETDESKWALLPAPER, sizeof(sz), sz, 0);
    e.wallpaper = sz;
    for (uint32_t uGet : s_auGet)
    {
        if (uGet == SPI_GETANIMATION)
        {
            ANIMATIONINFO ai{ sizeof(ai), -1 };
            SystemParametersInfoA(uGet, sizeof(ai), &ai, 0);
            e.values.push_back(ai.iMinAnimate);
        }
        else
        {
            BOOL f = -1;
            SystemParametersInfoA(uGet, 0, &f, 0);
            e.values.push_back(f);
        }
    }
    return e;
}

TEST_F(QuilTrayRun, RemoteSessionTurnsEffectsOffByLevelAndRestoresThem)
{
    // Rows, after the wallpaper: drop shadow, font smoothing, menu fade, combo box, cursor
    // shadow, gradient captions, list box, menu animation, selection fade, tooltip,
    // animation, drag full windows.
    struct Case
    {
        uint32_t uLevel;
        bool fWallpaperOff;
        std::vector<int> values;
        bool fThemeOff;
    };
    Case const aCases[] = {
        { 0, true, std::vector<int>(12, 0), true },
        { 3, false, { 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1 }, false },
        { 4, false, std::vector<int>(12, 1), false },
    };
    std::string const wallpaper = "C:\\Users\\me\\Pictures\\lake.bmp";
    Start();
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.uLevel);
        size_t const cQueries = RequestCount(VMMREQ_REMOTE_SESSION_QUERY);
        m_pJoin->Device().SetRemoteSession(true, c.uLevel);
        ASSERT_TRUE(waitFor([&] { return RequestCount(VMMREQ_REMOTE_SESSION_QUERY) > cQueries; }));
        ASSERT_TRUE(waitFor([&] { return effects().values == c.values; })) << "level " << c.uLevel;
        EXPECT_EQ(effects().wallpaper, c.fWallpaperOff ? "" : wallpaper);
        EXPECT_EQ(guestgl::TestThemeActive(), !c.fThemeOff);

        size_t const cQueries2 = RequestCount(VMMREQ_REMOTE_SESSION_QUERY);
        m_pJoin->Device().SetRemoteSession(false, 0);
        ASSERT_TRUE(waitFor([&] { return RequestCount(VMMREQ_REMOTE_SESSION_QUERY) > cQueries2; }));
        ASSERT_TRUE(waitFor([&] { return effects().values == std::vector<int>(12, 1); }));
        EXPECT_EQ(effects().wallpaper, wallpaper) << "the wallpaper path comes back exactly";
        EXPECT_TRUE(guestgl::TestThemeActive());
    }
}

TEST_F(QuilTrayRun, RepeatedSessionReportsKeepTheUsersSettingsForTheEnd)
{
    // Reports while the session is active: the same level again, a lower and a higher one.
    std::string const wallpaper = "C:\\Users\\me\\Pictures\\lake.bmp";
    Start();
    auto const report = [&](bool fActive, uint32_t uLevel) {
        size_t const cQueries = RequestCount(VMMREQ_REMOTE_SESSION_QUERY);
        m_pJoin->Device().SetRemoteSession(fActive, uLevel);
        return waitFor([&] { return RequestCount(VMMREQ_REMOTE_SESSION_QUERY) > cQueries; });
    };
    for (const std::vector<uint32_t> &levels : { std::vector<uint32_t>{ 0, 0 }, { 3, 0 }, { 0, 3 } })
    {
        SCOPED_TRACE(::testing::PrintToString(levels));
        for (uint32_t uLevel : levels)
            ASSERT_TRUE(report(true, uLevel));
        ASSERT_TRUE(waitFor([&] { return effects().values[0] == 0; }));
        ASSERT_TRUE(report(false, 0));
        ASSERT_TRUE(waitFor([&] { return effects().values == std::vector<int>(12, 1); }))
            << ::testing::PrintToString(effects().values);
        EXPECT_EQ(effects().wallpaper, wallpaper);
        EXPECT_TRUE(guestgl::TestThemeActive());
    }
}

TEST_F(QuilTrayRun, WithoutTheThemeLibraryOnlyTheEffectsChange)
{
    guestgl::TestSetThemeLibrary(false);
    Start();
    m_pJoin->Device().SetRemoteSession(true, 0);
    ASSERT_TRUE(waitFor([&] { return effects().values == std::vector<int>(12, 0); }));
    EXPECT_TRUE(guestgl::TestThemeActive());
    // The tray ends while the session is active: its stop restores the effects.
    Stop();
    EXPECT_EQ(effects().values, std::vector<int>(12, 1));
}

/** The host side of the clipboard: the service's extension, recording what the guest sent and
 *  answering its reads with the host's data. */
struct HostClipboard
{
    std::mutex lock;
    PFNQUILCLIPBOARDEXTCALLBACK pfnCallback = nullptr;
    std::vector<uint32_t> announced;
    struct Written
    {
        uint32_t fFormat;
        std::vector<uint8_t> data;
    };
    std::vector<Written> written;
    std::vector<uint8_t> hostData;
    std::vector<uint32_t> readBuffers;

    static int Extension(void *pv, uint32_t uFunction, void *pvParm, uint32_t)
    {
        auto &self = *static_cast<HostClipboard *>(pv);
        auto &parms = *static_cast<ClipboardExtParms *>(pvParm);
        std::lock_guard<std::mutex> guard(self.lock);
        switch (uFunction)
        {
            case QUIL_CLIPBOARD_EXT_FN_SET_CALLBACK:
                self.pfnCallback = parms.u.pfnCallback;
                break;
            case QUIL_CLIPBOARD_EXT_FN_FORMAT_ANNOUNCE:
                self.announced.push_back(parms.u32Format);
                break;
            case QUIL_CLIPBOARD_EXT_FN_DATA_READ:
                self.readBuffers.push_back(parms.cbData);
                std::memcpy(parms.u.pvData, self.hostData.data(), std::min<size_t>(parms.cbData, self.hostData.size()));
                parms.cbData = static_cast<uint32_t>(self.hostData.size());
                break;
            case QUIL_CLIPBOARD_EXT_FN_DATA_WRITE:
            {
                auto const *pb = static_cast<const uint8_t *>(parms.u.pvData);
                self.written.push_back(Written{ parms.u32Format, std::vector<uint8_t>(pb, pb + parms.cbData) });
                break;
            }
        }
        return VINF_SUCCESS;
    }
    template <typename T>
    T Get(T HostClipboard::*pMember)
    {
        std::lock_guard<std::mutex> guard(lock);
        return this->*pMember;
    }
};

std::vector<uint8_t> utf16Bytes(const std::u16string &s, bool fTerminator = true)
{
    auto const *pb = reinterpret_cast<const uint8_t *>(s.c_str());
    return std::vector<uint8_t>(pb, pb + (s.size() + (fTerminator ? 1 : 0)) * sizeof(char16_t));
}

class QuilTrayClipboard : public QuilTrayRun
{
protected:
    void SetUp() override
    {
        QuilTrayRun::SetUp();
        ASSERT_EQ(m_pJoin->Host().Load("QuilSharedClipboard"), VINF_SUCCESS);
        QUILHGCMSVCPARM mode;
        mode.type = QUIL_HGCM_SVC_PARM_32BIT;
        mode.u.uint32 = QUIL_SHARED_CLIPBOARD_MODE_BIDIRECTIONAL;
        ASSERT_EQ(m_pJoin->Host().HostCall("QuilSharedClipboard", QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, 1, &mode),
                  VINF_SUCCESS);
        ASSERT_EQ(m_pJoin->Host().RegisterExtension("QuilSharedClipboard", HostClipboard::Extension, &m_host), VINF_SUCCESS);
        Start();
        ASSERT_TRUE(waitFor([this] { return m_host.Get(&HostClipboard::pfnCallback) != nullptr; }));
        ASSERT_TRUE(waitFor([] { return FindWindowA("QuilSharedClipboardClass", nullptr) != nullptr; }));
    }
    void TearDown() override
    {
        Stop();
        if (m_pJoin)
            m_pJoin->Host().RegisterExtension("QuilSharedClipboard", nullptr, nullptr);
        QuilTrayRun::TearDown();
    }
    void HostCallback(uint32_t uFunction, uint32_t fFormats)
    {
        m_host.Get(&HostClipboard::pfnCallback)(uFunction, fFormats, nullptr, 0);
    }
    /** The host announces text: the tray puts it on the guest clipboard, delayed. */
    void HostAnnouncesText(const std::vector<uint8_t> &data)
    {
        {
            std::lock_guard<std::mutex> guard(m_host.lock);
            m_host.hostData = data;
            m_host.readBuffers.clear();
        }
        guestgl::TestClipboardPutText(u"guest's old text");
        ASSERT_TRUE(waitFor([this] { return !m_host.Get(&HostClipboard::announced).empty(); }));
        HostCallback(QUIL_CLIPBOARD_EXT_FN_FORMAT_ANNOUNCE, 1);
        ASSERT_TRUE(waitFor([] { return guestgl::TestClipboardDelayedCount() == 1; }));
        EXPECT_EQ(guestgl::TestClipboardFormats(), std::vector<uint32_t>{ CF_UNICODETEXT });
    }
    HostClipboard m_host;
};

TEST_F(QuilTrayClipboard, GuestTextReachesTheHost)
{
    guestgl::TestClipboardPutText(u"hello host");
    ASSERT_TRUE(waitFor([this] { return m_host.Get(&HostClipboard::announced) == std::vector<uint32_t>{ 1 }; }));
    HostCallback(QUIL_CLIPBOARD_EXT_FN_DATA_READ, 1);
    ASSERT_TRUE(waitFor([this] { return m_host.Get(&HostClipboard::written).size() == 1; }));
    auto const w = m_host.Get(&HostClipboard::written)[0];
    EXPECT_EQ(w.fFormat, 1u);
    EXPECT_EQ(w.data, utf16Bytes(u"hello host"));

    // Bitmap and text asked while the guest has only text: the bitmap comes first, so the
    // reply is empty.
    HostCallback(QUIL_CLIPBOARD_EXT_FN_DATA_READ, 3);
    ASSERT_TRUE(waitFor([this] { return m_host.Get(&HostClipboard::written).size() == 2; }));
    auto const empty = m_host.Get(&HostClipboard::written)[1];
    EXPECT_EQ(empty.fFormat, 0u);
    EXPECT_TRUE(empty.data.empty());

    // Only the exact name counts as HTML.
    guestgl::TestClipboardPutFormat("HTML Format X", { 1, 2, 3 });
    ASSERT_TRUE(waitFor([this] { return m_host.Get(&HostClipboard::announced).size() == 2; }));
    EXPECT_EQ(m_host.Get(&HostClipboard::announced)[1], 0u);
    guestgl::TestClipboardPutFormat("HTML Format", { 1, 2, 3 });
    ASSERT_TRUE(waitFor([this] { return m_host.Get(&HostClipboard::announced).size() == 3; }));
    EXPECT_EQ(m_host.Get(&HostClipboard::announced)[2], 4u);
}

TEST_F(QuilTrayClipboard, HostTextIsFetchedOnlyWhenAsked)
{
    struct Case
    {
        const char *pszWhat;
        std::vector<uint8_t> data;
        std::vector<uint32_t> reads;   ///< the buffer sizes of the tray's reads
        bool fDelivered;
        std::u16string text;
    };
    std::u16string const s2047(2047, u'a');
    std::vector<uint8_t> v4097 = utf16Bytes(s2047);
    v4097.push_back(0x55);
    Case const aCases[] = {
        { "short text", utf16Bytes(u"from the host"), { 4096 }, true, u"from the host" },
        { "exactly 4096 bytes", utf16Bytes(s2047), { 4096 }, true, s2047 },
        { "4097 bytes", v4097, { 4096, 4097 }, true, s2047 },
        { "no terminator", utf16Bytes(u"unterminated", false), { 4096 }, false, u"" },
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        size_t const cAnnounced = m_host.Get(&HostClipboard::announced).size();
        HostAnnouncesText(c.data);
        EXPECT_TRUE(m_host.Get(&HostClipboard::readBuffers).empty()) << "nothing is read before a program asks";
        EXPECT_EQ(m_host.Get(&HostClipboard::announced).size(), cAnnounced + 1) << "the tray's own change announces nothing";
        std::u16string text;
        EXPECT_EQ(guestgl::TestClipboardGetText(text), c.fDelivered);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(m_host.Get(&HostClipboard::readBuffers), c.reads);
        if (!c.fDelivered)
        {
            EXPECT_TRUE(guestgl::TestClipboardFormats().empty()) << "a refused fetch empties the clipboard";
        }
    }
}

TEST_F(QuilTrayClipboard, ATrayDisplacedByAnotherClientConnectsAgain)
{
    // Another guest program connects (the service serves one guest client and lets the tray's
    // go), then leaves: the tray is the session's client again and takes the host's formats.
    uint32_t idOther = 0;
    ASSERT_EQ(QuglR3ClipboardConnect(&idOther), VINF_SUCCESS);
    ASSERT_EQ(QuglR3ClipboardDisconnect(idOther), VINF_SUCCESS);
    {
        std::lock_guard<std::mutex> guard(m_host.lock);
        m_host.hostData = utf16Bytes(u"after the other program");
    }
    // The host announces until the tray, connected again, puts the text on the clipboard.
    EXPECT_TRUE(waitFor([this] {
        HostCallback(QUIL_CLIPBOARD_EXT_FN_FORMAT_ANNOUNCE, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return guestgl::TestClipboardDelayedCount() == 1;
    }));
    std::u16string text;
    EXPECT_TRUE(guestgl::TestClipboardGetText(text));
    EXPECT_EQ(text, u"after the other program");
}

TEST_F(QuilTrayClipboard, EndingTheTrayDropsItsDelayedFormats)
{
    HostAnnouncesText(utf16Bytes(u"never fetched"));
    Stop();
    EXPECT_EQ(m_iExit, 0);
    EXPECT_EQ(guestgl::TestClipboardDelayedCount(), 0u);
    EXPECT_TRUE(m_host.Get(&HostClipboard::readBuffers).empty());
    EXPECT_EQ(FindWindowA("QuilSharedClipboardClass", nullptr), nullptr);
    EXPECT_EQ(GetClipboardViewer(), nullptr) << "the tray left the viewer chain";
}

} // namespace quiltray_test
