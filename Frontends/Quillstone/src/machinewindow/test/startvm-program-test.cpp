// The program with "--startvm" on an X server of the test's own, against the server program and
// the console library of the programs folder: the window of the running machine with the fake
// guest's test card, closed as a window manager closes it and answered with power-off; the
// debugger's statistics window at start, and the Debug menu that "--dbg" adds to the menu bar;
// the window launched by a client through the server, and a failed start with and without its box.
#include "program-test-support.h"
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

#include <dirent.h>

#include <fstream>
#include <functional>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace programtest;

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

/** "Alpha", made and registered in the server's home; the caller checks root.succeeded(). */
CMachine registerAlpha(CQuillstone &root, const QuilSvcHome &svc)
{
    QString const strFile = QString::fromStdString((svc.home() / "vms/Alpha/Alpha.quil").string());
    CMachine created = root.CreateMachine(strFile, "Alpha", "Other", QString(), TRUE);
    created.SaveSettings();
    root.RegisterMachine(created);
    return created;
}

TEST(StartVMProgram, WindowOfTheRunningMachineClosedWithPowerOff)
{
    XvfbDisplay display;
    ASSERT_TRUE(display.ok());
    QuilSvcHome svc(QUIL_PROGRAMS_DIR "/QuilSVC");
    /* No reminder box before the window: keyboard capture off, the mouse reminders suppressed. */
    CQuillstone root;
    ASSERT_TRUE(activateServer(svc, root, kszMouseReminders));
    CMachine created = registerAlpha(root, svc);
    ASSERT_TRUE(root.succeeded()) << root.errorInfo().text().toStdString();

    QProcess program;
    startOnDisplay(program, {"--startvm", "Alpha"});
    ASSERT_TRUE(program.waitForStarted());

    xcb_connection_t *pConn = xcb_connect(nullptr, nullptr);
    xcb_window_t const window = x11test::waitForWindow(pConn, "Alpha [Running] - Zelt");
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
            xdotool({"windowfocus", "--sync", QString::fromStdString(strId)});
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            xdotool({"key", "alt+p"});
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            xdotool({"key", "Return"});
        }
        EXPECT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_EQ(machine.GetState(), KMachineState_PoweredOff);
        EXPECT_EQ(machine.GetExtraData("GUI/LastCloseAction"), "powerOff");
    }
    stopProgram(program);
    xcb_disconnect(pConn);
    created.Unregister(KCleanupMode_DetachAllReturnHardDisksOnly);
    root = CQuillstone();
}

TEST(StartVMProgram, DebugStatisticsShowsTheDebuggerWindowBesideAPausedMachine)
{
    XvfbDisplay display;
    ASSERT_TRUE(display.ok());
    QuilSvcHome svc(QUIL_PROGRAMS_DIR "/QuilSVC");
    CQuillstone root;
    ASSERT_TRUE(activateServer(svc, root, QString()));
    CMachine created = registerAlpha(root, svc);
    ASSERT_TRUE(root.succeeded()) << root.errorInfo().text().toStdString();

    QProcess program;
    /* The module "QuilDbg" comes from the programs folder. */
    startOnDisplay(program, {"--startvm", "Alpha", "--debug-statistics"});
    ASSERT_TRUE(program.waitForStarted());

    xcb_connection_t *pConn = xcb_connect(nullptr, nullptr);
    xcb_window_t const window = x11test::waitForWindow(pConn, "Alpha [Paused] - Zelt");
    EXPECT_NE(window, 0u) << "no window of the paused machine";
    xcb_window_t const statistics = x11test::waitForWindow(pConn, "Statistics");
    EXPECT_NE(statistics, 0u) << "no statistics window";
    CMachine machine = root.FindMachine("Alpha");
    if (window && statistics)
    {
        /* It stays paused: the debugger's windows came with a start-paused option. */
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(machine.GetState(), KMachineState_Paused);
        QRect const vm = rootRect(pConn, window), stats = rootRect(pConn, statistics);
        EXPECT_GE(stats.left(), vm.right()) << "statistics at " << stats.x() << ", VM window to " << vm.right();
    }
    /* Ended by another client. */
    powerDownFromAnotherClient(machine);
    EXPECT_TRUE(program.waitForFinished(60000));
    stopProgram(program);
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
            popups.emplace_back(window, rootRect(pConn, window).height());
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
    CQuillstone root;
    ASSERT_TRUE(activateServer(svc, root, kszMouseReminders));
    CMachine created = registerAlpha(root, svc);
    ASSERT_TRUE(root.succeeded()) << root.errorInfo().text().toStdString();

    QProcess program;
    startOnDisplay(program, {"--startvm", "Alpha", "--dbg"});
    ASSERT_TRUE(program.waitForStarted());

    xcb_connection_t *pConn = xcb_connect(nullptr, nullptr);
    xcb_window_t const window = x11test::waitForWindow(pConn, "Alpha [Running] - Zelt");
    EXPECT_NE(window, 0u) << "no window of the running machine";
    if (window)
    {
        /* The menu bar's first menu opened with a click, then the menus to its left one by one
           with the arrow key, from the last one on (the first items of Help and Debug open no
           sub-menu, which the arrow would enter); a popup's height tells how many entries it has. */
        std::vector<std::pair<xcb_window_t, int>> seen{popupAfter(pConn, 0, [&] {
            QRect const frame = rootRect(pConn, window);
            xdotool({"mousemove", QString::number(frame.x() + 12), QString::number(frame.y() + 10),
                                "click", "1"});
        })};
        for (int i = 0; i < 3 && seen.back().first; ++i)
            seen.push_back(popupAfter(pConn, seen.back().first, [] { xdotool({"key", "Left"}); }));
        std::string strHeights;
        for (const auto &popup : seen)
            strHeights += " " + std::to_string(popup.second);
        ASSERT_EQ(seen.size(), 4u) << strHeights;
        ASSERT_NE(seen[3].first, 0u) << strHeights;
        /* Machine, then Help (one entry), Debug (three), Devices. */
        EXPECT_GT(seen[2].second, seen[1].second) << strHeights;
        EXPECT_LT(seen[2].second, seen[3].second) << strHeights;
        EXPECT_LT(seen[2].second, seen[0].second) << strHeights;
        xdotool({"key", "Escape"});
    }
    /* Ended by another client. */
    CMachine machine = root.FindMachine("Alpha");
    powerDownFromAnotherClient(machine);
    EXPECT_TRUE(program.waitForFinished(60000));
    stopProgram(program);
    xcb_disconnect(pConn);
    created.Unregister(KCleanupMode_DetachAllReturnHardDisksOnly);
    root = CQuillstone();
}

/** Whether a process that has not ended has the argument on its command line. */
bool runsWithArgument(const std::string &strArg)
{
    DIR *pDir = opendir("/proc");
    bool fFound = false;
    for (dirent *pEntry; pDir && !fFound && (pEntry = readdir(pDir)) != nullptr;)
    {
        char *pszEnd = nullptr;
        unsigned long const pid = std::strtoul(pEntry->d_name, &pszEnd, 10);
        if (pid == 0 || *pszEnd || processEnded(ULONG(pid)))
            continue;
        std::ifstream cmdline(std::string("/proc/") + pEntry->d_name + "/cmdline");
        for (std::string strItem; !fFound && std::getline(cmdline, strItem, '\0');)
            fFound = strItem == strArg;
    }
    if (pDir)
        closedir(pDir);
    return fFound;
}

/** The arguments after the program's name of a running process. */
std::vector<std::string> argumentsOf(ULONG pid)
{
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    for (std::string strArg; std::getline(cmdline, strArg, '\0');)
        args.push_back(strArg);
    if (!args.empty())
        args.erase(args.begin());
    return args;
}

/** Whether the display shows a window with the title. */
bool showsWindow(xcb_connection_t *pConn, const std::string &strTitle)
{
    return x11test::waitForWindow(pConn, strTitle, std::chrono::seconds(0)) != 0;
}

/**
 * A client starts the machine's window through the server: LaunchVMProcess runs the program
 * of the server's folder with "--no-startvm-errormsgbox". Nothing else is connected to the
 * test's X server while the program starts (the test connects later), as on a fresh display.
 */
struct LaunchFixture
{
    XvfbDisplay display;
    QuilSvcHome svc{QUIL_PROGRAMS_DIR "/QuilSVC"};
    CQuillstone root;
    CMachine machine;

    /** The server, its settings and "Alpha" with the extra data given; false on a failure. */
    bool setUp(const std::vector<std::pair<QString, QString>> &machineData = {})
    {
        if (!display.ok() || !svc.ok() || !registerConsoleLibrary())
            return false;
        /* The server, started now, hands its environment to what it launches: X, no leak checks. */
        QByteArray const strPlatform = qgetenv("QT_QPA_PLATFORM");
        QByteArray const strAsan = qgetenv("ASAN_OPTIONS");
        qunsetenv("QT_QPA_PLATFORM");
        qputenv("ASAN_OPTIONS", strAsan + ":detect_leaks=0");
        root = svc.activate();
        qputenv("QT_QPA_PLATFORM", strPlatform);
        qputenv("ASAN_OPTIONS", strAsan);
        if (!root.succeeded())
            return false;
        root.SetExtraData("GUI/Input/AutoCapture", "false");
        root.SetExtraData("GUI/SuppressMessages", "remindAboutMouseIntegrationOn,remindAboutMouseIntegrationOff");
        machine = registerAlpha(root, svc);
        for (const auto &data : machineData)
            machine.SetExtraData(data.first, data.second);
        return root.succeeded() && machine.succeeded();
    }

    ~LaunchFixture()
    {
        if (machine.hasInterface())
            machine.Unregister(KCleanupMode_DetachAllReturnHardDisksOnly);
        root = CQuillstone();
    }
};

TEST(StartVMProgram, LaunchedByAClientOpensTheSameWindow)
{
    LaunchFixture fx;
    ASSERT_TRUE(fx.setUp()) << fx.root.errorInfo().text().toStdString();

    CSession session;
    session.instantiate(CLSID_Session);
    ASSERT_TRUE(session.hasInterface());
    CProgress progress = fx.machine.LaunchVMProcess(session, "GUI/Qt", "");
    ASSERT_TRUE(fx.machine.succeeded()) << fx.machine.errorInfo().text().toStdString();
    progress.WaitForCompletion(60000);
    ASSERT_EQ(progress.GetResultCode(), 0) << progress.GetErrorInfo().GetText().toStdString();
    ULONG const pid = fx.machine.GetSessionPid();
    std::vector<std::string> const expected{"--comment", "Alpha", "--startvm",
                                            fx.machine.GetId().toStdString(), "--no-startvm-errormsgbox"};
    EXPECT_EQ(argumentsOf(pid), expected);

    xcb_connection_t *pConn = xcb_connect(nullptr, nullptr);
    EXPECT_NE(x11test::waitForWindow(pConn, "Alpha [Running] - Zelt"), 0u);
    EXPECT_EQ(fx.machine.GetState(), KMachineState_Running);
    /* Powered off by the client: the window closes itself and the process ends. */
    CProgress powerDown = session.GetConsole().PowerDown();
    if (powerDown.hasInterface())
        powerDown.WaitForCompletion(60000);
    session.UnlockMachine();
    EXPECT_TRUE(poll([pid] { return processEnded(pid); }))
        << "the window's process still runs; shown:" << shownTitles(pConn);
    EXPECT_FALSE(showsWindow(pConn, "Alpha [Running] - Zelt"));
    EXPECT_EQ(fx.machine.GetState(), KMachineState_PoweredOff);
    xcb_disconnect(pConn);
}

/* A power-up the monitor refuses (a fake guest script it cannot read). */
std::vector<std::pair<QString, QString>> const g_refusedPowerUp{{"QuilInternal/FakeGuest/RuntimeError", "severe"}};

TEST(StartVMProgram, AFailedStartOfALaunchedWindowShowsNoBoxAndEnds)
{
    LaunchFixture fx;
    ASSERT_TRUE(fx.setUp(g_refusedPowerUp)) << fx.root.errorInfo().text().toStdString();

    CSession session;
    session.instantiate(CLSID_Session);
    ASSERT_TRUE(session.hasInterface());
    CProgress progress = fx.machine.LaunchVMProcess(session, "GUI/Qt", "");
    ASSERT_TRUE(fx.machine.succeeded()) << fx.machine.errorInfo().text().toStdString();
    /* The launch's progress ends with the launched window's power-up, which the monitor refused. */
    progress.WaitForCompletion(60000);
    EXPECT_TRUE(progress.GetCompleted());
    EXPECT_NE(progress.GetResultCode(), 0);
    EXPECT_TRUE(progress.GetErrorInfo().GetText().contains("is not of the form"))
        << progress.GetErrorInfo().GetText().toStdString();

    /* A box would wait for its answer: the process ends without one. */
    std::string const strId = fx.machine.GetId().toStdString();
    xcb_connection_t *pConn = xcb_connect(nullptr, nullptr);
    bool fBoxShown = false;
    EXPECT_TRUE(poll(
        [&] {
            fBoxShown = fBoxShown || showsWindow(pConn, "Quillstone - Error");
            return !runsWithArgument(strId);
        }))
        << "the window's process still runs; shown:" << shownTitles(pConn);
    EXPECT_FALSE(fBoxShown);
    EXPECT_TRUE(poll([&] { return fx.machine.GetSessionState() == KSessionState_Unlocked; }));
    EXPECT_NE(fx.machine.GetState(), KMachineState_Running);
    xcb_disconnect(pConn);
}

TEST(StartVMProgram, AFailedStartByHandShowsTheStartFailureFirst)
{
    LaunchFixture fx;
    ASSERT_TRUE(fx.setUp(g_refusedPowerUp)) << fx.root.errorInfo().text().toStdString();
    xcb_connection_t *pConn = xcb_connect(nullptr, nullptr);

    QProcess program;
    startOnDisplay(program, {"--startvm", "Alpha"});
    ASSERT_TRUE(program.waitForStarted());
    /* The error box ("Failed to start the virtual machine <b>Alpha</b>." on the in-process tests'
       recorder) waits for its answer; answered, the program ends. */
    xcb_window_t const box = x11test::waitForWindow(pConn, "Quillstone - Error");
    EXPECT_NE(box, 0u) << "no error box";
    if (box)
    {
        EXPECT_EQ(program.state(), QProcess::Running);
        /* Answered from the keyboard once it has the focus; again while it stays. */
        std::string const strBox = std::to_string(box);
        for (int i = 0; i < 4 && showsWindow(pConn, "Quillstone - Error"); ++i)
        {
            xdotool({"windowfocus", "--sync", QString::fromStdString(strBox)});
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            xdotool({"key", "Return"});
            poll([&] { return !showsWindow(pConn, "Quillstone - Error"); });
        }
    }
    EXPECT_TRUE(program.waitForFinished(60000)) << "shown:" << shownTitles(pConn);
    stopProgram(program);
    EXPECT_TRUE(poll([&] { return fx.machine.GetSessionState() == KSessionState_Unlocked; }));
    EXPECT_NE(fx.machine.GetState(), KMachineState_Running);
    xcb_disconnect(pConn);
}

} // namespace
