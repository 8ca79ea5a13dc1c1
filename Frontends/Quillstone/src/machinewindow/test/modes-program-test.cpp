// The fullscreen, seamless and scale modes of the program with "--startvm" on an X server of two
// 1024x768 screens joined by Xinerama: the windows' places and shapes as the X server has them,
// entered and left with the host shortcuts, the popup menu of Host+Home, and a grab of the whole
// screen of each mode kept beside the test program.
#include "program-test-support.h"
#include "quilsvc-home.h"
#include "vhwa-script.h"
#include "x11-test-support.h"
#include "xvfb-display.h"

#include "QuilAPI.h"
#include "QuilGuiWrappers.h"

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>

#include <xcb/xcbext.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace modesx {

using namespace programtest;

/** The rectangles of the window's bounding shape (the X Shape extension, asked without its library). */
std::vector<QRect> shapeRects(xcb_connection_t *pConn, xcb_window_t window)
{
    static xcb_extension_t s_shape = {"SHAPE", 0};
    struct
    {
        uint8_t bMajor, bMinor;
        uint16_t cWords;
        uint32_t uWindow;
        uint8_t bKind, abPad[3];
    } request{0, 0, 0, window, 0 /* bounding */, {}};
    struct iovec aParts[4];
    aParts[2].iov_base = &request;
    aParts[2].iov_len = sizeof(request);
    aParts[3].iov_base = nullptr;
    aParts[3].iov_len = 0;
    xcb_protocol_request_t const protocol = {2, &s_shape, 8 /* GetRectangles */, 0};
    unsigned const uSequence = xcb_send_request(pConn, XCB_REQUEST_CHECKED, aParts + 2, &protocol);
    xcb_generic_error_t *pError = nullptr;
    auto *pReply = static_cast<uint8_t *>(xcb_wait_for_reply(pConn, uSequence, &pError));
    free(pError);
    std::vector<QRect> rects;
    if (!pReply)
        return rects;
    uint32_t cRects = 0;
    std::memcpy(&cRects, pReply + 8, sizeof(cRects));
    for (uint32_t i = 0; i < cRects; ++i)
    {
        xcb_rectangle_t rect;
        std::memcpy(&rect, pReply + 32 + i * sizeof(rect), sizeof(rect));
        rects.emplace_back(rect.x, rect.y, rect.width, rect.height);
    }
    free(pReply);
    return rects;
}

/** The viewable top-level windows whose title begins with the text (other screens add " : N"). */
std::vector<xcb_window_t> windowsTitled(xcb_connection_t *pConn, const std::string &strTitle)
{
    std::vector<xcb_window_t> found;
    xcb_atom_t const netWmName = x11test::atom(pConn, "_NET_WM_NAME");
    for (xcb_window_t window : x11test::topLevelWindows(pConn))
    {
        xcb_get_window_attributes_reply_t *pAttr =
            xcb_get_window_attributes_reply(pConn, xcb_get_window_attributes(pConn, window), nullptr);
        bool const fViewable = pAttr && pAttr->map_state == XCB_MAP_STATE_VIEWABLE;
        free(pAttr);
        if (fViewable && x11test::textProperty(pConn, window, netWmName).rfind(strTitle, 0) == 0)
            found.push_back(window);
    }
    return found;
}

/** A viewable override-redirect window (a popup menu), or 0. */
xcb_window_t popupWindow(xcb_connection_t *pConn)
{
    for (xcb_window_t window : x11test::topLevelWindows(pConn))
    {
        xcb_get_window_attributes_reply_t *pAttr =
            xcb_get_window_attributes_reply(pConn, xcb_get_window_attributes(pConn, window), nullptr);
        bool const fPopup = pAttr && pAttr->map_state == XCB_MAP_STATE_VIEWABLE && pAttr->override_redirect;
        free(pAttr);
        if (fPopup && rootRect(pConn, window).width() > 20)
            return window;
    }
    return 0;
}

/** Host (right Ctrl, key code 105) with the key. */
bool hostKey(const QString &strKey)
{
    return xdotool({"keydown", "105", "key", strKey, "keyup", "105"});
}

constexpr char kszTitle[] = "Alpha [Running] - Zelt";

/** Two 1024x768 screens joined by Xinerama. The server puts both at the origin and its RandR
    describes only the first, so Qt sees one host screen; without RandR Qt takes Xinerama's two. */
const std::vector<std::string> g_twoScreens = {"+xinerama", "-screen", "0", "1024x768x24", "-screen", "1", "1024x768x24"};

/** The VM window of "Alpha" on two screens, the mode confirmations suppressed. */
class ModesProgram : public ProgramFixture
{
protected:
    explicit ModesProgram(const std::vector<std::string> &screenArgs = g_twoScreens) : ProgramFixture(screenArgs) {}

    /** configure changes the machine further before its settings are saved. */
    void start(const QList<QPair<QString, QString>> &machineData, ULONG cMonitors = 1,
               const std::function<void(CMachine &)> &configure = {})
    {
        createAlpha("confirmInputCapture,remindAboutMouseIntegrationOn,remindAboutMouseIntegrationOff,"
                    "confirmGoingFullscreen,confirmGoingSeamless,confirmGoingScale",
                    machineData, [&](CMachine &machine) {
                        machine.SetMonitorCount(cMonitors);
                        /* Room for 1024x768 guest screens. */
                        machine.SetVRAMSize(32);
                        if (configure)
                            configure(machine);
                    });
        if (HasFatalFailure())
            return;
        startProgram();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(poll([this, cMonitors] { return windowsTitled(m_pConn, kszTitle).size() == cMonitors; }))
            << "no windows of the running machine";
        lockShared();
    }

    /** Host with the key on the focused window of screen 0; true once other windows replaced these. */
    bool switchWith(const QString &strKey, size_t cWindows)
    {
        std::vector<xcb_window_t> const before = windowsTitled(m_pConn, kszTitle);
        xcb_window_t const target = firstWindow();
        if (!target || !xdotool({"windowfocus", "--sync", QString::number(target)}))
            return false;
        /* The window takes the focus from the server: press until the old windows went. */
        return poll([&] {
            std::vector<xcb_window_t> const now = windowsTitled(m_pConn, kszTitle);
            bool fReplaced = now.size() == cWindows;
            for (xcb_window_t window : now)
                fReplaced = fReplaced && std::find(before.begin(), before.end(), window) == before.end();
            if (fReplaced)
                return true;
            if (now == before)
            {
                xdotool({"windowfocus", QString::number(target)});
                hostKey(strKey);
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            }
            return false;
        });
    }

    /** The window of guest screen 0 (alone, it has no screen number in its title). */
    xcb_window_t firstWindow()
    {
        xcb_atom_t const netWmName = x11test::atom(m_pConn, "_NET_WM_NAME");
        for (xcb_window_t window : windowsTitled(m_pConn, kszTitle))
        {
            std::string const strTitle = x11test::textProperty(m_pConn, window, netWmName);
            if (strTitle == kszTitle || strTitle == std::string(kszTitle) + " : 1")
                return window;
        }
        return 0;
    }

    /** Keeps a grab of the whole screen beside the test program. */
    void keepRootGrab(const char *pszName)
    {
        grabWindow(m_pConn, x11test::root(m_pConn)).save(QStringLiteral(QUIL_ARTEFACT_DIR "/%1").arg(pszName), "PNG");
    }

    /** Host+Home: the popup menu's top-left corner at the window's middle. */
    void expectPopupInTheMiddle(xcb_window_t window)
    {
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", QString::number(window)}));
        QRect const rect = rootRect(m_pConn, window);
        xcb_window_t popup = 0;
        EXPECT_TRUE(poll([&] {
            /* Held as a user holds it: Qt sees the Home key while the host key is still down. */
            xdotool({"keydown", "105"});
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            xdotool({"key", "Home"});
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            xdotool({"keyup", "105"});
            return poll([&] { return (popup = popupWindow(m_pConn)) != 0; }, std::chrono::seconds(3));
        }));
        if (!popup)
            return;
        QPoint const offset = rootRect(m_pConn, popup).topLeft() -
                              QPoint((rect.left() + rect.right()) / 2, (rect.top() + rect.bottom()) / 2);
        EXPECT_LE(offset.manhattanLength(), 6) << offset.x() << "," << offset.y();
        xdotool({"key", "Escape"});
        poll([this] { return popupWindow(m_pConn) == 0; });
    }
};

TEST_F(ModesProgram, HostFPutsAFramelessWindowOverScreenZeroAndBack)
{
    start({});
    /* The size to come back to is the window's around the guest's first mode, which the guest
       sets after the window first showed the machine running. */
    ULONG cx = 0, cy = 0;
    QRect const normal = windowAroundTheGuestsMode(firstWindow(), cx, cy);
    ASSERT_FALSE(normal.isEmpty());
    ASSERT_TRUE(switchWith("f", 1));
    xcb_window_t const window = firstWindow();
    EXPECT_TRUE(poll([&] { return rootRect(m_pConn, window) == QRect(0, 0, 1024, 768); }))
        << rootRect(m_pConn, window).width() << "x" << rootRect(m_pConn, window).height();
    keepRootGrab("modes-fullscreen.png");
    expectPopupInTheMiddle(window);

    ASSERT_TRUE(switchWith("f", 1));
    EXPECT_TRUE(poll([&] { return rootRect(m_pConn, firstWindow()).size() == normal.size(); }))
        << rootRect(m_pConn, firstWindow()).width() << "x" << rootRect(m_pConn, firstWindow()).height();
    EXPECT_EQ(m_machine.GetExtraData("GUI/Fullscreen"), "");
}

TEST_F(ModesProgram, HostLShapesASeamlessWindowAfterTheGuestsStrip)
{
    /* Without the mini tool bar, whose own shape would join the strip. */
    start({{"QuilInternal/FakeGuest/AdditionsLevel", "2"}, {"GUI/ShowMiniToolBar", "no"}});
    ASSERT_TRUE(switchWith("l", 1));
    xcb_window_t const window = firstWindow();
    EXPECT_TRUE(poll([&] { return rootRect(m_pConn, window) == QRect(0, 0, 1024, 768); }))
        << rootRect(m_pConn, window).width() << "x" << rootRect(m_pConn, window).height();
    /* The guest's strip: one rectangle of 32 rows, as wide as the guest's screen (800, or 1024 once
       it followed the window), inside the window. */
    std::vector<QRect> rects;
    EXPECT_TRUE(poll([&] {
        rects = shapeRects(m_pConn, window);
        return rects.size() == 1 && rects.front().height() == 32 &&
               (rects.front().width() == 800 || rects.front().width() == 1024) &&
               QRect(0, 0, 1024, 768).contains(rects.front());
    })) << rects.size() << ": " << (rects.empty() ? QRect() : rects.front()).width() << "x"
        << (rects.empty() ? QRect() : rects.front()).height();
    keepRootGrab("modes-seamless.png");
    expectPopupInTheMiddle(window);
    EXPECT_TRUE(switchWith("l", 1));
}

/** The same two screens, with Qt reading them from Xinerama. */
class ModesProgramTwoHostScreens : public ModesProgram
{
protected:
    ModesProgramTwoHostScreens() : ModesProgram(withoutRandR()) {}

    static std::vector<std::string> withoutRandR()
    {
        std::vector<std::string> args = g_twoScreens;
        args.insert(args.begin() + 1, {"-extension", "RANDR"});
        return args;
    }
};

TEST_F(ModesProgramTwoHostScreens, HostFPutsOneFramelessWindowOnEachHostScreen)
{
    start({}, 2);
    ASSERT_TRUE(switchWith("f", 2));
    /* The server has both screens at its origin: each window covers one of them whole. */
    std::vector<xcb_window_t> windows;
    EXPECT_TRUE(poll([&] {
        windows = windowsTitled(m_pConn, kszTitle);
        bool fAll = windows.size() == 2;
        for (xcb_window_t window : windows)
            fAll = fAll && rootRect(m_pConn, window) == QRect(0, 0, 1024, 768);
        return fAll;
    })) << windows.size() << " windows";
    keepRootGrab("modes-fullscreen-two-screens.png");
    ASSERT_TRUE(switchWith("f", 2));
    EXPECT_EQ(m_machine.GetExtraData("GUI/Fullscreen"), "");
}

TEST_F(ModesProgram, HostCScalesTheGuestIntoASmallerWindow)
{
    start({});
    ASSERT_TRUE(switchWith("c", 1));
    xcb_window_t const window = firstWindow();
    /* No window manager: the window is where it asked to be, 640x480 in the middle of screen 0. */
    EXPECT_TRUE(poll([&] { return rootRect(m_pConn, window) == QRect(192, 144, 640, 480); }))
        << rootRect(m_pConn, window).x() << "," << rootRect(m_pConn, window).y() << " "
        << rootRect(m_pConn, window).width() << "x" << rootRect(m_pConn, window).height();
    /* The card's bars, scaled by 0.8: bar k of 100 pixels is at 80 k to 80 k + 79. */
    static const QRgb s_aBars[] = {0xffffff, 0xffff00, 0x00ffff, 0x00ff00, 0xff00ff, 0xff0000, 0x0000ff, 0x000000};
    auto barsScaled = [](const QImage &image) {
        for (int y = 0; y < image.height(); ++y)
        {
            bool fAll = true;
            for (int k = 0; k < 8 && fAll; ++k)
                fAll = (image.pixel(192 + 80 * k + 40, y) & 0xffffff) == s_aBars[k] &&
                       (image.pixel(192 + 80 * k + 5, y) & 0xffffff) == s_aBars[k] &&
                       (image.pixel(192 + 80 * k + 74, y) & 0xffffff) == s_aBars[k];
            if (fAll)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(poll([&] { return barsScaled(grabWindow(m_pConn, x11test::root(m_pConn))); }));
    keepRootGrab("modes-scale.png");
    expectPopupInTheMiddle(window);
    ASSERT_TRUE(switchWith("c", 1));
    EXPECT_EQ(m_machine.GetExtraData("GUI/LastScaleWindowPosition"), "192,144,640,480");
}

TEST_F(ModesProgram, HostCTwiceShowsTheGuestsOverlayAgainFromTheFrameBufferKept)
{
    /* The fake guest shows its keyed YUY2 overlay once, at boot; the scale window in between
     * draws without the overlay, and the normal window after it takes the session's frame
     * buffer with the guest's surfaces again. */
    start({}, 1, [this](CMachine &machine) {
        std::string const strScript = vhwascript::writeCommandFile((m_pSvc->home() / "vhwa-commands.bin").string());
        ASSERT_FALSE(strScript.empty());
        machine.SetAccelerate2DVideoEnabled(TRUE);
        machine.SetExtraData("QuilInternal/FakeGuest/VhwaCommands", QString::fromStdString(strScript));
    });
    QImage picture;
    std::string strWhy;
    ASSERT_TRUE(vhwascript::waitForOverlay(m_pConn, &picture, &strWhy)) << strWhy << vhwascript::logLines(*m_pSvc);
    ASSERT_TRUE(switchWith("c", 1));
    ASSERT_TRUE(switchWith("c", 1));
    bool const fShown = vhwascript::waitForOverlay(m_pConn, &picture, &strWhy);
    picture.save(QStringLiteral(QUIL_ARTEFACT_DIR "/modes-overlay-after-scale.png"), "PNG");
    EXPECT_TRUE(fShown) << strWhy << vhwascript::logLines(*m_pSvc);
    std::string const strLog = vhwascript::logLines(*m_pSvc);
    EXPECT_EQ(strLog.find("VERR_SSM_UNIT_EXISTS"), std::string::npos) << strLog;
    /* The display started the overlay again for the frame buffer set back, and it took that. */
    size_t const offFirst = strLog.find("2D overlay of screen 0 started: VINF_SUCCESS");
    EXPECT_NE(offFirst, std::string::npos) << strLog;
    EXPECT_NE(strLog.find("2D overlay of screen 0 started: VINF_SUCCESS", offFirst + 1), std::string::npos) << strLog;
}

} // namespace modesx
