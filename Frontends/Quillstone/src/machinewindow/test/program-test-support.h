// What the program tests of this folder share: "Quillstone" of the programs folder started on the
// test's X server and stopped, the console library registered, polling for a condition, a
// window's place and picture as the X server has them, xdotool, a machine powered down from
// another client, and the fixture of a window test on "Alpha".
#pragma once

#include "quilsvc-home.h"
#include "x11-test-support.h"
#include "xvfb-display.h"

#include "QuilAPI.h"
#include "QuilGuiWrappers.h"

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace programtest {

/** Polls the condition until it holds (true) or the time is up (false, after a last look). */
inline bool poll(const std::function<bool()> &done, std::chrono::milliseconds wait = kTestWaitGuard,
                 std::chrono::milliseconds interval = std::chrono::milliseconds(50))
{
    auto const deadline = std::chrono::steady_clock::now() + wait;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        std::this_thread::sleep_for(interval);
    }
    return true;
}

/** The window's place and size on the root window; null when the server does not answer. */
inline QRect rootRect(xcb_connection_t *pConn, xcb_window_t window)
{
    xcb_get_geometry_reply_t *pGeo = xcb_get_geometry_reply(pConn, xcb_get_geometry(pConn, window), nullptr);
    if (!pGeo)
        return QRect();
    QSize const size(pGeo->width, pGeo->height);
    free(pGeo);
    xcb_translate_coordinates_reply_t *pPos = xcb_translate_coordinates_reply(
        pConn, xcb_translate_coordinates(pConn, window, x11test::root(pConn), 0, 0), nullptr);
    if (!pPos)
        return QRect();
    QRect const rect(QPoint(pPos->dst_x, pPos->dst_y), size);
    free(pPos);
    return rect;
}

/** The window's picture as the X server has it (the root window's: the whole screen). */
inline QImage grabWindow(xcb_connection_t *pConn, xcb_window_t window)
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
    QImage copy = QImage(xcb_get_image_data(pImage), cx, cy, QImage::Format_RGB32).copy();
    free(pImage);
    return copy;
}

/** Whether the process has ended (gone, or a zombie its parent has not reaped yet). */
inline bool processEnded(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string strStat;
    if (!std::getline(stat, strStat))
        return true;
    size_t const offState = strStat.rfind(')');
    return offState == std::string::npos || strStat.compare(offState, 3, ") Z") == 0;
}

inline bool runTool(const QString &strProgram, const QStringList &args)
{
    return QProcess::execute(strProgram, args) == 0;
}

/** Input through the X server's own (XTEST), window focus and pointer moves. */
inline bool xdotool(const QStringList &args)
{
    return runTool("xdotool", args);
}

/** The titles of the shown top-level windows, for failure messages. */
inline std::string shownTitles(xcb_connection_t *pConn)
{
    std::string strTitles;
    for (xcb_window_t window : x11test::topLevelWindows(pConn))
    {
        xcb_get_window_attributes_reply_t *pAttr =
            xcb_get_window_attributes_reply(pConn, xcb_get_window_attributes(pConn, window), nullptr);
        if (pAttr && pAttr->map_state == XCB_MAP_STATE_VIEWABLE)
            strTitles += " \"" + x11test::textProperty(pConn, window, XCB_ATOM_WM_NAME) + "\"";
        free(pAttr);
    }
    return strTitles;
}

/** The shown top-level windows that no window manager would frame: popup menus, tool tips. */
inline std::vector<xcb_window_t> shownPopups(xcb_connection_t *pConn)
{
    std::vector<xcb_window_t> popups;
    for (xcb_window_t window : x11test::topLevelWindows(pConn))
    {
        xcb_get_window_attributes_reply_t *pAttr =
            xcb_get_window_attributes_reply(pConn, xcb_get_window_attributes(pConn, window), nullptr);
        if (pAttr && pAttr->map_state == XCB_MAP_STATE_VIEWABLE && pAttr->override_redirect)
            popups.push_back(window);
        free(pAttr);
    }
    return popups;
}

/**
 * The message box's text as its user copies it: the text's context menu's "Select All" (its last
 * entry), then its "Copy" (its first), read back from the clipboard; empty when that fails. The
 * text sits at the top of the box, right of its icon.
 */
inline std::string copiedBoxText(xcb_connection_t *pConn, xcb_window_t box)
{
    QRect const rect = rootRect(pConn, box);
    if (rect.isNull())
        return std::string();
    QString const strX = QString::number(rect.left() + rect.width() / 2);
    QString const strY = QString::number(rect.top() + 16);
    for (bool fLast : {true, false})
    {
        std::vector<xcb_window_t> const before = shownPopups(pConn);
        xcb_window_t menu = 0;
        if (!xdotool({"mousemove", "--sync", strX, strY}) || !xdotool({"click", "3"}) ||
            !poll([&] {
                for (xcb_window_t popup : shownPopups(pConn))
                    if (std::find(before.begin(), before.end(), popup) == before.end())
                        menu = popup;
                return menu != 0;
            }))
            return std::string();
        /* The menu's entries by the pointer: the keyboard reaches it only once it has taken it. */
        QRect const entries = rootRect(pConn, menu);
        int const yEntry = fLast ? entries.bottom() - 8 : entries.top() + 8;
        if (!xdotool({"mousemove", "--sync", QString::number(entries.center().x()), QString::number(yEntry)}) ||
            !xdotool({"click", "1"}) || !poll([&] { return shownPopups(pConn) == before; }))
            return std::string();
    }
    return x11test::selectionText(pConn, "CLIPBOARD");
}

/** The programs folder's console library in the test's registry (the program loads that copy). */
inline bool registerConsoleLibrary()
{
    return runTool(QUIL_PROGRAMS_DIR "/quil-regsvr", {QUIL_PROGRAMS_DIR "/QuilC.so"});
}

/** The mouse reminders, which every start shows otherwise. */
inline constexpr char kszMouseReminders[] = "remindAboutMouseIntegrationOn,remindAboutMouseIntegrationOff";

/**
 * The console library registered and the home's server activated into root, with keyboard capture
 * off (no capture question before the window) and the messages named suppressed (none when
 * empty); whether all of it worked.
 */
inline bool activateServer(QuilSvcHome &svc, CQuillstone &root, const QString &strSuppressed)
{
    if (!svc.ok() || !registerConsoleLibrary())
        return false;
    root = svc.activate();
    if (!root.succeeded())
        return false;
    root.SetExtraData("GUI/Input/AutoCapture", "false");
    if (!strSuppressed.isEmpty())
        root.SetExtraData("GUI/SuppressMessages", strSuppressed);
    return true;
}

/** The program of the programs folder on the test's X server. Qt's X platform keeps
    allocations until exit; the leak checks run offscreen. */
inline void startOnDisplay(QProcess &program, const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    /* The 2D overlay's trace (the GUI group's level 2) in the machine's log, for a failure's message. */
    if (!env.contains("QUIL_RELEASE_LOG"))
        env.insert("QUIL_RELEASE_LOG", "gui.e.l2");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QUIL_PROGRAMS_DIR "/Quillstone", args);
}

/** Ends a program that still runs. */
inline void stopProgram(QProcess &program)
{
    if (program.state() != QProcess::NotRunning)
    {
        program.kill();
        program.waitForFinished();
    }
}

/** Powers the running machine down from a shared session of this client (waits 60 s at most). */
inline void powerDownFromAnotherClient(CMachine &machine)
{
    CSession other;
    other.instantiate(CLSID_Session);
    machine.LockMachine(other, KLockType_Shared);
    if (!machine.succeeded())
        return;
    CProgress progress = other.GetConsole().PowerDown();
    if (progress.hasInterface())
        progress.WaitForCompletion(60000);
    other.UnlockMachine();
}

/**
 * "Quillstone --startvm Alpha" on an X server of the test's own, in a server home of its own:
 * the test makes the machine and starts the program, TearDown powers the machine down from the
 * shared session, waits for the program and unregisters the machine.
 */
class ProgramFixture : public ::testing::Test
{
protected:
    explicit ProgramFixture(const std::vector<std::string> &screenArgs = {"-screen", "0", "1024x768x24"})
        : m_display(screenArgs)
    {
    }

    /** The server with keyboard capture off and the messages named suppressed, and "Alpha" with
     *  the extra data, configured further before its settings are saved. */
    void createAlpha(const QString &strSuppressed, const QList<QPair<QString, QString>> &machineData,
                     const std::function<void(CMachine &)> &configure = {})
    {
        ASSERT_TRUE(m_display.ok());
        m_pSvc = std::make_unique<QuilSvcHome>(QUIL_PROGRAMS_DIR "/QuilSVC");
        ASSERT_TRUE(activateServer(*m_pSvc, m_root, strSuppressed));
        QString const strFile = QString::fromStdString((m_pSvc->home() / "vms/Alpha/Alpha.quil").string());
        m_machine = m_root.CreateMachine(strFile, "Alpha", "Other", QString(), TRUE);
        for (const auto &[strKey, strValue] : machineData)
            m_machine.SetExtraData(strKey, strValue);
        if (configure)
            configure(m_machine);
        m_machine.SaveSettings();
        m_root.RegisterMachine(m_machine);
        ASSERT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
    }

    /** The program started, and this test's connection to the X server, without key repeat (a
     *  loaded machine may hold a key past the repeat delay). */
    void startProgram()
    {
        startOnDisplay(m_program, {"--startvm", "Alpha"});
        ASSERT_TRUE(m_program.waitForStarted());
        m_pConn = xcb_connect(nullptr, nullptr);
        uint32_t const aRepeatOff[] = {XCB_AUTO_REPEAT_MODE_OFF};
        xcb_change_keyboard_control(m_pConn, XCB_KB_AUTO_REPEAT_MODE, aRepeatOff);
        xcb_flush(m_pConn);
    }

    /** A shared session of this client on the running machine, with its console. */
    void lockShared()
    {
        m_session.instantiate(CLSID_Session);
        ASSERT_TRUE(m_session.hasInterface());
        m_machine.LockMachine(m_session, KLockType_Shared);
        ASSERT_TRUE(m_machine.succeeded()) << m_machine.errorInfo().text().toStdString();
        m_console = m_session.GetConsole();
    }

    /**
     * The window's place once it shows the guest's mode on screen 0: the guest's mode and the
     * window's place the same over half a second, the window around the mode (the first mode a
     * guest sets comes after the window showed the machine running). Sets the mode's size; an
     * empty rectangle when that did not come within the wait. Needs the shared session.
     */
    QRect windowAroundTheGuestsMode(xcb_window_t window, ULONG &cx, ULONG &cy)
    {
        CDisplay display = m_console.GetDisplay();
        QRect rcWindow;
        bool const fSettled = poll([&] {
            ULONG cBits = 0, cx2 = 0, cy2 = 0, cBits2 = 0;
            QRect const before = rootRect(m_pConn, window);
            display.GetScreenResolution(0, cx, cy, cBits);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            rcWindow = rootRect(m_pConn, window);
            display.GetScreenResolution(0, cx2, cy2, cBits2);
            return cx && cx == cx2 && cy == cy2 && rcWindow == before && rcWindow.width() >= int(cx)
                   && rcWindow.height() > int(cy);
        });
        if (!fSettled)
            ADD_FAILURE() << "the guest at " << cx << "x" << cy << ", the window at " << rcWindow.width() << "x"
                          << rcWindow.height();
        return fSettled ? rcWindow : QRect();
    }

    void TearDown() override
    {
        if (m_session.hasInterface() && m_console.hasInterface())
        {
            CProgress progress = m_console.PowerDown();
            if (progress.hasInterface())
                progress.WaitForCompletion(60000);
            m_session.UnlockMachine();
        }
        else if (m_program.state() != QProcess::NotRunning && m_machine.hasInterface())
        {
            /* A test that failed before it took its session leaves a running machine that
               nothing else powers down. */
            powerDownFromAnotherClient(m_machine);
        }
        if (m_program.state() != QProcess::NotRunning && !m_program.waitForFinished(60000))
            stopProgram(m_program);
        if (m_pConn)
            xcb_disconnect(m_pConn);
        if (m_machine.hasInterface())
            m_machine.Unregister(KCleanupMode_DetachAllReturnHardDisksOnly);
        m_console = CConsole();
        m_session = CSession();
        m_machine = CMachine();
        m_root = CQuillstone();
    }

    XvfbDisplay m_display;
    std::unique_ptr<QuilSvcHome> m_pSvc;
    CQuillstone m_root;
    CMachine m_machine;
    CSession m_session;
    CConsole m_console;
    QProcess m_program;
    xcb_connection_t *m_pConn = nullptr;
};

} // namespace programtest
