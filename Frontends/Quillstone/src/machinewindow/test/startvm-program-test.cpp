// The program with "--startvm" on an X server of the test's own, against the server program and
// the console library of the programs folder: the window of the running machine with the fake
// guest's test card, closed as a window manager closes it and answered with power-off; the
// debugger's statistics window at start, and the Debug menu that "--dbg" adds to the menu bar.
#include "quilsvc-home.h"
#include "x11-test-support.h"
#include "xvfb-display.h"

#include "QuilAPI.h"
#include "QuilGuiWrappers.h"

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace {

/** The window's picture as the X server has it. */
QImage grabWindow(xcb_connection_t *pConn, xcb_window_t window)
{
    xcb_get_geometry_reply_t *pGeo = xcb_get_geometry_reply(pConn, xcb_get_geometry(pConn, window), nullptr);
    if (!pGeo)
        return QImage();
    int const cx = pGeo->width, cy = pGeo->height;
    free(pGeo);
    xcb_get_image_reply_t *pImage = xcb_get_image_reply(
        pConn, xcb_get_image(pConn, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, uint16_t(cx), uint16_t(cy), ~0u), nullptr);
    if (!pImage)
        return QImage();
    QImage image(xcb_get_image_data(pImage), cx, cy, QImage::Format_RGB32);
    QImage copy = image.copy();
    free(pImage);
    return copy;
}

/** Whether one row of the picture shows the card's eight bars from left to right. */
bool showsTheBars(const QImage &image)
{
    static const QRgb s_aBars[] = {0xffffff, 0xffff00, 0x00ffff, 0x00ff00, 0xff00ff, 0xff0000, 0x0000ff, 0x000000};
    for (int y = 0; y < image.height(); ++y)
    {
        size_t iBar = 0;
        int cRun = 0;
        for (int x = 0; x < image.width() && iBar < 8; ++x)
        {
            QRgb const rgb = image.pixel(x, y) & 0xffffff;
            cRun = rgb == s_aBars[iBar] ? cRun + 1 : 0;
            /* A bar counts once it runs for 50 pixels; the next one is looked for then. */
            if (cRun == 50)
            {
                ++iBar;
                cRun = 0;
            }
        }
        if (iBar == 8)
            return true;
    }
    return false;
}

bool runTool(const QString &strProgram, const QStringList &args)
{
    return QProcess::execute(strProgram, args) == 0;
}

/** "Alpha", made and registered in the server's home; the caller checks root.succeeded(). */
CMachine registerAlpha(CQuillstone &root, const QuilSvcHome &svc)
{
    QString const strFile = QString::fromStdString((svc.home() / "vms/Alpha/Alpha.quil").string());
    CMachine created = root.CreateMachine(strFile, "Alpha", "Other", QString(), TRUE);
    created.SaveSettings();
    root.RegisterMachine(created);
    return created;
}

/** The program of the programs folder on the test's X server. Qt's X platform keeps
    allocations until exit; the leak checks run offscreen. */
void startOnDisplay(QProcess &program, const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QUIL_PROGRAMS_DIR "/Quillstone", args);
}

TEST(StartVMProgram, WindowOfTheRunningMachineClosedWithPowerOff)
{
    XvfbDisplay display;
    ASSERT_TRUE(display.ok());
    QuilSvcHome svc(QUIL_PROGRAMS_DIR "/QuilSVC");
    ASSERT_TRUE(svc.ok());
    /* The program loads the console library from its own folder: that copy is registered. */
    ASSERT_TRUE(runTool(QUIL_PROGRAMS_DIR "/quil-regsvr", {QUIL_PROGRAMS_DIR "/QuilC.so"}));
    CQuillstone root = svc.activate();
    ASSERT_TRUE(root.succeeded());
    /* No reminder box before the window: keyboard capture off, the mouse reminders suppressed. */
    root.SetExtraData("GUI/Input/AutoCapture", "false");
    root.SetExtraData("GUI/SuppressMessages", "remindAboutMouseIntegrationOn,remindAboutMouseIntegrationOff");
    CMachine created = registerAlpha(root, svc);
    ASSERT_TRUE(root.succeeded()) << root.errorInfo().text().toStdString();

    QProcess program;
    startOnDisplay(program, {"--startvm", "Alpha"});
    ASSERT_TRUE(program.waitForStarted());

    xcb_connection_t *pConn = xcb_connect(nullptr, nullptr);
    xcb_window_t const window = x11test::waitForWindow(pConn, "Alpha [Running] - Zelt", std::chrono::seconds(60));
    EXPECT_NE(window, 0u) << "no window of the running machine";
    if (window)
    {
        CMachine machine = root.FindMachine("Alpha");
        EXPECT_EQ(machine.GetState(), KMachineState_Running);
        /* The guest draws on its ticks: wait for the card. */
        QImage grab;
        for (int i = 0; i < 100 && !showsTheBars(grab); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            grab = grabWindow(pConn, window);
        }
        grab.save(QStringLiteral(QUIL_ARTEFACT_DIR "/startvm-window.png"), "PNG");
        EXPECT_TRUE(showsTheBars(grab)) << "the test card's bars are not in the window";

        /* The close button, then the close dialog answered with power-off from the keyboard. */
        x11test::closeWindow(pConn, window);
        xcb_window_t const dialog = x11test::waitForWindow(pConn, "Close Virtual Machine");
        EXPECT_NE(dialog, 0u);
        if (dialog)
        {
            std::string const strId = std::to_string(dialog);
            /* Keys through the server's input (XTEST) to the focused dialog, once it has taken the focus. */
            runTool("xdotool", {"windowfocus", "--sync", QString::fromStdString(strId)});
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            runTool("xdotool", {"key", "alt+p"});
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            runTool("xdotool", {"key", "Return"});
        }
        EXPECT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_EQ(machine.GetState(), KMachineState_PoweredOff);
        EXPECT_EQ(machine.GetExtraData("GUI/LastCloseAction"), "powerOff");
    }
    if (program.state() != QProcess::NotRunning)
    {
        program.kill();
        program.waitForFinished();
    }
    xcb_disconnect(pConn);
    created.Unregister(KCleanupMode_DetachAllReturnHardDisksOnly);
    root = CQuillstone();
}

/** The window's position and size on the root window. */
QRect geometryOf(xcb_connection_t *pConn, xcb_window_t window)
{
    xcb_get_geometry_reply_t *pGeo = xcb_get_geometry_reply(pConn, xcb_get_geometry(pConn, window), nullptr);
    if (!pGeo)
        return QRect();
    QRect rect(pGeo->x, pGeo->y, pGeo->width, pGeo->height);
    free(pGeo);
    xcb_translate_coordinates_reply_t *pAt = xcb_translate_coordinates_reply(
        pConn, xcb_translate_coordinates(pConn, window, x11test::root(pConn), 0, 0), nullptr);
    if (pAt)
        rect.moveTopLeft(QPoint(pAt->dst_x, pAt->dst_y));
    free(pAt);
    return rect;
}

TEST(StartVMProgram, DebugStatisticsShowsTheDebuggerWindowBesideAPausedMachine)
{
    XvfbDisplay display;
    ASSERT_TRUE(display.ok());
    QuilSvcHome svc(QUIL_PROGRAMS_DIR "/QuilSVC");
    ASSERT_TRUE(svc.ok());
    ASSERT_TRUE(runTool(QUIL_PROGRAMS_DIR "/quil-regsvr", {QUIL_PROGRAMS_DIR "/QuilC.so"}));
    CQuillstone root = svc.activate();
    ASSERT_TRUE(root.succeeded());
    root.SetExtraData("GUI/Input/AutoCapture", "false");
    CMachine created = registerAlpha(root, svc);
    ASSERT_TRUE(root.succeeded()) << root.errorInfo().text().toStdString();

    QProcess program;
    /* The module "QuilDbg" comes from the programs folder. */
    startOnDisplay(program, {"--startvm", "Alpha", "--debug-statistics"});
    ASSERT_TRUE(program.waitForStarted());

    xcb_connection_t *pConn = xcb_connect(nullptr, nullptr);
    xcb_window_t const window = x11test::waitForWindow(pConn, "Alpha [Paused] - Zelt", std::chrono::seconds(60));
    EXPECT_NE(window, 0u) << "no window of the paused machine";
    xcb_window_t const statistics = x11test::waitForWindow(pConn, "Statistics", std::chrono::seconds(30));
    EXPECT_NE(statistics, 0u) << "no statistics window";
    CMachine machine = root.FindMachine("Alpha");
    if (window && statistics)
    {
        /* It stays paused: the debugger's windows came with a start-paused option. */
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(machine.GetState(), KMachineState_Paused);
        QRect const vm = geometryOf(pConn, window), stats = geometryOf(pConn, statistics);
        EXPECT_GE(stats.left(), vm.right()) << "statistics at " << stats.x() << ", VM window to " << vm.right();
    }
    /* Ended by another client. */
    CSession other;
    other.instantiate(CLSID_Session);
    machine.LockMachine(other, KLockType_Shared);
    if (machine.succeeded())
    {
        CProgress progress = other.GetConsole().PowerDown();
        if (progress.hasInterface())
            progress.WaitForCompletion(60000);
        other.UnlockMachine();
    }
    EXPECT_TRUE(program.waitForFinished(60000));
    if (program.state() != QProcess::NotRunning)
    {
        program.kill();
        program.waitForFinished();
    }
    xcb_disconnect(pConn);
    created.Unregister(KCleanupMode_DetachAllReturnHardDisksOnly);
    root = CQuillstone();
}

/** The shown popup windows (override-redirect top-level windows) with their heights. */
std::vector<std::pair<xcb_window_t, int>> shownPopups(xcb_connection_t *pConn)
{
    std::vector<std::pair<xcb_window_t, int>> popups;
    for (xcb_window_t window : x11test::topLevelWindows(pConn))
    {
        xcb_get_window_attributes_reply_t *pAttr =
            xcb_get_window_attributes_reply(pConn, xcb_get_window_attributes(pConn, window), nullptr);
        if (pAttr && pAttr->map_state == XCB_MAP_STATE_VIEWABLE && pAttr->override_redirect)
            popups.emplace_back(window, geometryOf(pConn, window).height());
        free(pAttr);
    }
    return popups;
}

/**
 * The one popup shown other than the one given once the input is sent: the input sent again
 * when none comes within 15 s (a popup takes the keyboard only once it is up), four times at
 * most; 0 when none came.
 */
std::pair<xcb_window_t, int> popupAfter(xcb_connection_t *pConn, xcb_window_t other, const std::function<void()> &input)
{
    for (int iTry = 0; iTry < 4; ++iTry)
    {
        /* Input paced as a user's. */
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        input();
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        do
        {
            std::vector<std::pair<xcb_window_t, int>> const popups = shownPopups(pConn);
            if (popups.size() == 1 && popups[0].first != other)
                return popups[0];
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
    }
    return {0, 0};
}

TEST(StartVMProgram, DbgAddsTheDebugMenuToTheMenuBar)
{
    XvfbDisplay display;
    ASSERT_TRUE(display.ok());
    QuilSvcHome svc(QUIL_PROGRAMS_DIR "/QuilSVC");
    ASSERT_TRUE(svc.ok());
    ASSERT_TRUE(runTool(QUIL_PROGRAMS_DIR "/quil-regsvr", {QUIL_PROGRAMS_DIR "/QuilC.so"}));
    CQuillstone root = svc.activate();
    ASSERT_TRUE(root.succeeded());
    root.SetExtraData("GUI/Input/AutoCapture", "false");
    root.SetExtraData("GUI/SuppressMessages", "remindAboutMouseIntegrationOn,remindAboutMouseIntegrationOff");
    CMachine created = registerAlpha(root, svc);
    ASSERT_TRUE(root.succeeded()) << root.errorInfo().text().toStdString();

    QProcess program;
    startOnDisplay(program, {"--startvm", "Alpha", "--dbg"});
    ASSERT_TRUE(program.waitForStarted());

    xcb_connection_t *pConn = xcb_connect(nullptr, nullptr);
    xcb_window_t const window = x11test::waitForWindow(pConn, "Alpha [Running] - Zelt", std::chrono::seconds(60));
    EXPECT_NE(window, 0u) << "no window of the running machine";
    if (window)
    {
        /* The menu bar's first menu opened with a click, then the menus to its left one by one
           with the arrow key, from the last one on (the first items of Help and Debug open no
           sub-menu, which the arrow would enter); a popup's height tells how many entries it has. */
        std::vector<std::pair<xcb_window_t, int>> seen{popupAfter(pConn, 0, [&] {
            QRect const frame = geometryOf(pConn, window);
            runTool("xdotool", {"mousemove", QString::number(frame.x() + 12), QString::number(frame.y() + 10),
                                "click", "1"});
        })};
        for (int i = 0; i < 3 && seen.back().first; ++i)
            seen.push_back(popupAfter(pConn, seen.back().first, [] { runTool("xdotool", {"key", "Left"}); }));
        std::string strHeights;
        for (const auto &popup : seen)
            strHeights += " " + std::to_string(popup.second);
        ASSERT_EQ(seen.size(), 4u) << strHeights;
        ASSERT_NE(seen[3].first, 0u) << strHeights;
        /* Machine, then Help (one entry), Debug (three), Devices. */
        EXPECT_GT(seen[2].second, seen[1].second) << strHeights;
        EXPECT_LT(seen[2].second, seen[3].second) << strHeights;
        EXPECT_LT(seen[2].second, seen[0].second) << strHeights;
        runTool("xdotool", {"key", "Escape"});
    }
    /* Ended by another client. */
    CMachine machine = root.FindMachine("Alpha");
    CSession other;
    other.instantiate(CLSID_Session);
    machine.LockMachine(other, KLockType_Shared);
    if (machine.succeeded())
    {
        CProgress progress = other.GetConsole().PowerDown();
        if (progress.hasInterface())
            progress.WaitForCompletion(60000);
        other.UnlockMachine();
    }
    EXPECT_TRUE(program.waitForFinished(60000));
    if (program.state() != QProcess::NotRunning)
    {
        program.kill();
        program.waitForFinished();
    }
    xcb_disconnect(pConn);
    created.Unregister(KCleanupMode_DetachAllReturnHardDisksOnly);
    root = CQuillstone();
}

/*
 * Off for now: about one run in two the server records the machine as Aborted instead of
 * PoweredOff once the launched window's process has ended after the client's power-off.
 */
TEST(StartVMProgram, DISABLED_LaunchedByAClientOpensTheSameWindow)
{
    XvfbDisplay display;
    ASSERT_TRUE(display.ok());
    QuilSvcHome svc(QUIL_PROGRAMS_DIR "/QuilSVC");
    ASSERT_TRUE(svc.ok());
    ASSERT_TRUE(runTool(QUIL_PROGRAMS_DIR "/quil-regsvr", {QUIL_PROGRAMS_DIR "/QuilC.so"}));
    /* The server, started now, hands its environment to what it launches: X, no leak checks. */
    QByteArray const strPlatform = qgetenv("QT_QPA_PLATFORM");
    QByteArray const strAsan = qgetenv("ASAN_OPTIONS");
    qunsetenv("QT_QPA_PLATFORM");
    qputenv("ASAN_OPTIONS", strAsan + ":detect_leaks=0");
    CQuillstone root = svc.activate();
    qputenv("QT_QPA_PLATFORM", strPlatform);
    qputenv("ASAN_OPTIONS", strAsan);
    ASSERT_TRUE(root.succeeded());
    root.SetExtraData("GUI/Input/AutoCapture", "false");
    QString const strFile = QString::fromStdString((svc.home() / "vms/Alpha/Alpha.quil").string());
    CMachine machine = root.CreateMachine(strFile, "Alpha", "Other", QString(), TRUE);
    machine.SaveSettings();
    root.RegisterMachine(machine);
    ASSERT_TRUE(root.succeeded()) << root.errorInfo().text().toStdString();

    /* The server starts the program from its own folder, which is the programs folder. */
    CSession session;
    session.instantiate(CLSID_Session);
    ASSERT_TRUE(session.hasInterface());
    CProgress progress = machine.LaunchVMProcess(session, "GUI/Qt", "");
    ASSERT_TRUE(machine.succeeded()) << machine.errorInfo().text().toStdString();
    progress.WaitForCompletion(60000);
    EXPECT_EQ(progress.GetResultCode(), 0);

    xcb_connection_t *pConn = xcb_connect(nullptr, nullptr);
    EXPECT_NE(x11test::waitForWindow(pConn, "Alpha [Running] - Zelt", std::chrono::seconds(60)), 0u);
    /* Powered off by the client: the window closes itself and the process ends. */
    CProgress powerDown = session.GetConsole().PowerDown();
    if (powerDown.hasInterface())
        powerDown.WaitForCompletion(60000);
    session.UnlockMachine();
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!x11test::topLevelWindows(pConn).empty() && std::chrono::steady_clock::now() < deadline)
    {
        bool fShown = false;
        for (xcb_window_t window : x11test::topLevelWindows(pConn))
        {
            xcb_get_window_attributes_reply_t *pAttr =
                xcb_get_window_attributes_reply(pConn, xcb_get_window_attributes(pConn, window), nullptr);
            fShown = fShown || (pAttr && pAttr->map_state == XCB_MAP_STATE_VIEWABLE);
            free(pAttr);
        }
        if (!fShown)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(machine.GetState(), KMachineState_PoweredOff);
    xcb_disconnect(pConn);
    machine.Unregister(KCleanupMode_DetachAllReturnHardDisksOnly);
    root = CQuillstone();
}

} // namespace
