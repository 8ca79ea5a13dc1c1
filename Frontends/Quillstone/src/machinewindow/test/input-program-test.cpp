// The keyboard and mouse of "Quillstone --startvm" end to end, on an X server of the test's own:
// keys and pointer moves through the server's input (xdotool), what the guest received read by
// this process, a second client, through the machine debugger's "fakeguest" info.
#include "artwork-match.h"
#include "input-support.h"
#include "program-test-support.h"
#include "vhwa-script.h"
#include "quilsvc-home.h"
#include "x11-test-support.h"
#include "xvfb-display.h"

#include <hostinput/UIHostKeyboard.h>

#include "QuilAPI.h"
#include "QuilGuiWrappers.h"

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace machinewindowtest {

namespace {

using namespace programtest;

/** Where the test card's first (white) bar begins in the grab: the guest's origin; (-1, -1) if not shown. */
QPoint cardOrigin(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x + 200 < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) == 0xffffff && (image.pixel(x + 99, y) & 0xffffff) == 0xffffff &&
                (image.pixel(x + 100, y) & 0xffffff) == 0xffff00 && (image.pixel(x + 199, y) & 0xffffff) == 0xffff00)
                return QPoint(x, y);
    return QPoint(-1, -1);
}

/** Whether the grab shows the whole 800x600 card from its origin: the bars' 400 rows, then the
 *  text area (a window still growing to the guest's size shows the card scrolled or cut). */
bool wholeCardAt(const QImage &image, QPoint origin)
{
    QRect const card(origin, QSize(800, 600));
    return origin.x() >= 0 && image.rect().contains(card)
        && (image.pixel(origin.x() + 99, origin.y() + 399) & 0xffffff) == 0xffffff
        && (image.pixel(origin.x() + 99, origin.y() + 400) & 0xffffff) == 0x202020
        && (image.pixel(origin.x() + 799, origin.y()) & 0xffffff) == 0x000000;
}

/** Pixels of the card's text area (below the frame counter) that differ from its background. */
int textPixels(const QImage &image, QPoint origin)
{
    QRgb const background = image.pixel(origin.x() + 2, origin.y() + 401) & 0xffffff;
    int c = 0;
    for (int y = origin.y() + 440; y < qMin(image.height(), origin.y() + 600); ++y)
        for (int x = origin.x(); x < qMin(image.width(), origin.x() + 800); ++x)
            c += (image.pixel(x, y) & 0xffffff) != background;
    return c;
}

QPoint pointerPosition(xcb_connection_t *pConn)
{
    xcb_query_pointer_reply_t *pReply =
        xcb_query_pointer_reply(pConn, xcb_query_pointer(pConn, x11test::root(pConn)), nullptr);
    QPoint const pos = pReply ? QPoint(pReply->root_x, pReply->root_y) : QPoint(-1, -1);
    free(pReply);
    return pos;
}

/**
 * Whether another client holds the pointer (or keyboard) grab: ours is refused then. A refused
 * pointer grab ends the confinement of the grab that holds the pointer (so the X server does),
 * so the pointer is probed only where it is not expected to be held.
 */
bool pointerGrabbedElsewhere(xcb_connection_t *pConn)
{
    xcb_grab_pointer_reply_t *pReply = xcb_grab_pointer_reply(
        pConn,
        xcb_grab_pointer(pConn, 0, x11test::root(pConn), 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                         XCB_NONE, XCB_CURRENT_TIME),
        nullptr);
    bool const fElsewhere = pReply && pReply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    if (pReply && pReply->status == XCB_GRAB_STATUS_SUCCESS)
        xcb_ungrab_pointer(pConn, XCB_CURRENT_TIME);
    free(pReply);
    xcb_flush(pConn);
    return fElsewhere;
}

bool keyboardGrabbedElsewhere(xcb_connection_t *pConn)
{
    xcb_grab_keyboard_reply_t *pReply = xcb_grab_keyboard_reply(
        pConn,
        xcb_grab_keyboard(pConn, 0, x11test::root(pConn), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    bool const fElsewhere = pReply && pReply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    if (pReply && pReply->status == XCB_GRAB_STATUS_SUCCESS)
        xcb_ungrab_keyboard(pConn, XCB_CURRENT_TIME);
    free(pReply);
    xcb_flush(pConn);
    return fElsewhere;
}

xcb_window_t inputFocus(xcb_connection_t *pConn)
{
    xcb_get_input_focus_reply_t *pReply = xcb_get_input_focus_reply(pConn, xcb_get_input_focus(pConn), nullptr);
    xcb_window_t const window = pReply ? pReply->focus : 0;
    free(pReply);
    return window;
}

/** The VM window of a machine of the fake guest, started as a user starts it. */
class InputProgram : public ProgramFixture
{
protected:
    void start(const QList<QPair<QString, QString>> &machineData, const QString &strHostCombo = QString())
    {
        createAlpha("confirmInputCapture,remindAboutMouseIntegrationOn,remindAboutMouseIntegrationOff", machineData);
        if (HasFatalFailure())
            return;
        if (!strHostCombo.isEmpty())
            m_root.SetExtraData("GUI/Input/HostKeyCombination", strHostCombo);
        startProgram();
        if (HasFatalFailure())
            return;
        m_window = x11test::waitForWindow(m_pConn, "Alpha [Running] - Zelt", std::chrono::seconds(60));
        ASSERT_NE(m_window, 0u) << "no window of the running machine";
        lockShared();
        if (HasFatalFailure())
            return;
        /* The card on the screen and the guest booted. */
        ASSERT_TRUE(poll([this] {
            QImage const grab = grabWindow(m_pConn, m_window);
            m_origin = cardOrigin(grab);
            return wholeCardAt(grab, m_origin);
        }));
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", QString::number(m_window)}));
        /* The window takes the focus from the server: wait until a key reaches the guest, its
           press and its release (a key sent before the focus came is lost, not late), so that
           no code of it arrives after this. */
        ASSERT_TRUE(poll([this] {
            GuestInput const before = input();
            xdotool({"key", "Shift_L"});
            QVector<int> codes;
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while ((codes = keysSince(before, input())).size() < 2 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return codes == QVector<int>{0x2a, 0xaa};
        }));
    }

    GuestInput input() { return guestInput(m_console); }

    /** The centre of the view, where a capture puts the pointer. */
    QPoint viewCentre() { return rootRect(m_pConn, m_window).topLeft() + m_origin + QPoint(399, 299); }

    /**
     * Waits for a capture: the pointer put at the view's centre. (Probing a grab takes it for a
     * moment, so the keyboard grab is only probed after a key has reached the captured window.)
     */
    bool waitForCapture()
    {
        /* The view can still be laid out anew after the card first showed whole (a bar of the
           window shown late under load): the centre is taken from where the card is now. */
        QPoint centre;
        bool const fCaptured = poll([&] {
            QImage const grab = grabWindow(m_pConn, m_window);
            QPoint const origin = cardOrigin(grab);
            if (wholeCardAt(grab, origin))
                m_origin = origin;
            centre = viewCentre();
            return (pointerPosition(m_pConn) - centre).manhattanLength() <= 2;
        });
        if (!fCaptured)
        {
            QPoint const pointer = pointerPosition(m_pConn);
            ADD_FAILURE() << "no capture: pointer at " << pointer.x() << "," << pointer.y() << ", view centre "
                          << centre.x() << "," << centre.y() << ", focus window " << inputFocus(m_pConn)
                          << " (the machine's " << m_window << ")";
        }
        return fCaptured;
    }

    /** Runs xdotool, then waits until the guest has received at least cCodes more scan codes. */
    QString keys(const QStringList &args, int cCodes)
    {
        GuestInput const before = input();
        EXPECT_TRUE(xdotool(args));
        GuestInput after;
        poll([&] {
            after = input();
            return after.cKeys >= before.cKeys + quint64(cCodes);
        });
        /* Anything more that this input caused arrives at once, with the last code. */
        std::this_thread::sleep_for(std::chrono::milliseconds(cCodes ? 100 : 500));
        return hexCodes(keysSince(before, input()));
    }

    xcb_window_t m_window = 0;
    QPoint m_origin;
};

} // namespace

TEST_F(InputProgram, TypedTextHostKeyAndCapturedSystemKeys)
{
    start({});
    QImage const before = grabWindow(m_pConn, m_window);
    EXPECT_EQ(keys({"type", "abc"}, 6), "1e 9e 30 b0 2e ae");
    EXPECT_TRUE(poll([this] { return input().text.endsWith("abc"); })) << input().text.toStdString();
    QImage after;
    bool const fTextShown = poll([&] {
        after = grabWindow(m_pConn, m_window);
        return textPixels(after, m_origin) > textPixels(before, m_origin);
    });
    EXPECT_TRUE(fTextShown) << "the typed text is not on the card (origin " << m_origin.x() << "," << m_origin.y()
                            << "; the window before and after: input-text-before.png, input-text-after.png)"
                            << vhwascript::logLines(*m_pSvc);
    if (!fTextShown)
    {
        before.save(QStringLiteral(QUIL_ARTEFACT_DIR "/input-text-before.png"), "PNG");
        after.save(QStringLiteral(QUIL_ARTEFACT_DIR "/input-text-after.png"), "PNG");
    }

    /* The host key alone: nothing for the guest, the keyboard and the pointer captured. Keys by
       their key codes (105 right Ctrl, 64 left Alt, 23 Tab, 108 right Alt): by keysym, xdotool
       would add the left-hand modifier of the same name. */
    EXPECT_FALSE(keyboardGrabbedElsewhere(m_pConn));
    EXPECT_EQ(keys({"key", "105"}, 0), "");
    EXPECT_TRUE(waitForCapture());
    /* Captured: Alt+Tab goes to the guest, and the focus stays where it was. */
    xcb_window_t const focus = inputFocus(m_pConn);
    EXPECT_EQ(keys({"keydown", "64", "key", "23", "keyup", "64"}, 4), "38 0f 8f b8");
    EXPECT_EQ(inputFocus(m_pConn), focus);
    EXPECT_TRUE(keyboardGrabbedElsewhere(m_pConn));
    /* Again: released. */
    EXPECT_EQ(keys({"key", "105"}, 0), "");
    EXPECT_TRUE(poll([this] { return !keyboardGrabbedElsewhere(m_pConn) && !pointerGrabbedElsewhere(m_pConn); }));

    /* The host key with F3, and the keys with sequences of their own. */
    EXPECT_EQ(keys({"keydown", "105", "key", "F3", "keyup", "105"}, 6), "1d 38 3d bd b8 9d");
    EXPECT_FALSE(keyboardGrabbedElsewhere(m_pConn)) << "a host shortcut does not toggle the capture";
    EXPECT_EQ(keys({"key", "108"}, 4), "e0 38 e0 b8");
    EXPECT_EQ(keys({"key", "Print"}, 8), "e0 2a e0 37 e0 b7 e0 aa");
    /* Pause: its sequence on the press, nothing on the release. */
    EXPECT_EQ(keys({"key", "Pause"}, 6), "e1 1d 45 e1 9d c5");
}

TEST_F(InputProgram, KeysReachTheGuestAgainOnceTheTakeSnapshotDialogHasClosed)
{
    start({});
    /* Host+T, the dialog's OK by the keyboard; nothing but the program is on the display (no
       window manager hands the focus back). */
    EXPECT_EQ(keys({"keydown", "105", "key", "t", "keyup", "105"}, 0), "");
    xcb_window_t const dialog = x11test::waitForWindow(m_pConn, "Take Snapshot of Virtual Machine");
    ASSERT_NE(dialog, 0u) << shownTitles(m_pConn);
    xdotool({"windowfocus", "--sync", QString::number(dialog)});
    xdotool({"key", "Return"});
    ASSERT_TRUE(poll([&] {
        return m_machine.GetSnapshotCount() == 1 && m_console.GetState() == KMachineState_Running &&
               !x11test::waitForWindow(m_pConn, "Take Snapshot of Virtual Machine", std::chrono::seconds(0));
    })) << shownTitles(m_pConn);
    EXPECT_EQ(keys({"type", "abc"}, 6), "1e 9e 30 b0 2e ae")
        << "focus window " << inputFocus(m_pConn) << " (the machine's " << m_window << ")";
}

TEST_F(InputProgram, EveryKeyOfTheLayoutGivesItsMakeAndBreakCodes)
{
    /* No host key: right Ctrl and the lock keys are ordinary keys here. */
    start({}, "0");
    /* The keys the server's layout maps. */
    struct Key
    {
        uint8_t bKeycode;
        QString strCodes;
    };
    std::vector<Key> aKeys, aLockKeys;
    for (uint8_t bKeycode : UIHostKeyboard::knownKeycodes())
    {
        xcb_get_keyboard_mapping_reply_t *pMap =
            xcb_get_keyboard_mapping_reply(m_pConn, xcb_get_keyboard_mapping(m_pConn, bKeycode, 1), nullptr);
        bool const fMapped = pMap && xcb_get_keyboard_mapping_keysyms_length(pMap) > 0 &&
                             xcb_get_keyboard_mapping_keysyms(pMap)[0] != 0;
        free(pMap);
        uint8_t bScanCode = 0;
        bool fExtended = false;
        UIHostKeyboard::scanCodeOfKeycode(bKeycode, &bScanCode, &fExtended);
        if (!fMapped || bKeycode > 135)
            continue;
        QString strCodes;
        if (bKeycode == 127) /* Pause */
            strCodes = "e1 1d 45 e1 9d c5";
        else if (bScanCode == 0x37 && fExtended) /* Print Screen */
            strCodes = "e0 2a e0 37 e0 b7 e0 aa";
        else
            strCodes = fExtended ? QString("e0 %1 e0 %2").arg(bScanCode, 2, 16, QChar('0')).arg(bScanCode | 0x80, 2, 16, QChar('0'))
                                 : QString("%1 %2").arg(bScanCode, 2, 16, QChar('0')).arg(bScanCode | 0x80, 2, 16, QChar('0'));
        bool const fLock = bKeycode != 127 && (bScanCode == 0x3A || bScanCode == 0x45 || bScanCode == 0x46) && !fExtended;
        (fLock ? aLockKeys : aKeys).push_back({bKeycode, strCodes});
    }
    EXPECT_GE(aKeys.size(), 100u) << "the layout's keys";
    EXPECT_EQ(aLockKeys.size(), 3u) << "Caps Lock, Num Lock and Scroll Lock";
    /* In groups, so that the guest's record of the last 64 codes holds each group whole. */
    QStringList expected, received;
    for (size_t i = 0; i < aKeys.size(); i += 8)
    {
        QStringList args{"key", "--delay", "20"};
        QStringList groupCodes;
        for (size_t j = i; j < qMin(aKeys.size(), i + 8); ++j)
        {
            /* "9" would be the digit's keysym: Escape by name. */
            args << (aKeys[j].bKeycode == 9 ? QString("Escape") : QString::number(aKeys[j].bKeycode));
            groupCodes << aKeys[j].strCodes;
        }
        QString const strGroup = groupCodes.join(' ');
        expected << strGroup;
        received << keys(args, int(strGroup.split(' ').size()));
    }
    /* The lock keys last, one at a time. The guest switches its LED on the make code, as the
       host's lock has switched, and reports its LEDs; the window takes the report a moment
       later, and a key pressed before then carries the window's correction of that lock (which
       the guest reports in turn). So after each lock key, left Shift until two presses in a row
       come through alone: host, guest and window agree again, and the next lock key's press
       carries no correction. */
    for (const Key &key : aLockKeys)
    {
        expected << key.strCodes;
        received << keys({"key", QString::number(key.bKeycode)}, 2);
        int cAlone = 0;
        EXPECT_TRUE(poll([&] {
            cAlone = keys({"key", "50"}, 2) == "2a aa" ? cAlone + 1 : 0;
            return cAlone >= 2;
        })) << "the locks never agreed after key " << int(key.bKeycode);
    }
    EXPECT_EQ(received.join('\n').toStdString(), expected.join('\n').toStdString());
    /* The guest's locks are the host's: all three on. */
    EXPECT_TRUE(poll([this] {
        return m_console.GetDebugger().Info("fakeguest", "input").contains("leds 0x7\n");
    })) << m_console.GetDebugger().Info("fakeguest", "input").toStdString();
}

TEST_F(InputProgram, AbsolutePointingWithTheIntegrationSoftware)
{
    start({{"QuilInternal/FakeGuest/AdditionsLevel", "2"}});
    QRect const window = rootRect(m_pConn, m_window);
    QPoint const view = window.topLeft() + m_origin;
    ASSERT_TRUE(poll([this] { return input().text.isEmpty(); }));
    /* View point (100, 50): the guest's pointer goes there (positions are sent 1-based). */
    ASSERT_TRUE(xdotool({"mousemove", QString::number(view.x() + 100), QString::number(view.y() + 50)}));
    GuestInput in;
    EXPECT_TRUE(poll([&] {
        in = input();
        return qAbs(in.xPointer - 100) <= 1 && qAbs(in.yPointer - 50) <= 1;
    })) << in.xPointer << "," << in.yPointer;
    EXPECT_FALSE(pointerGrabbedElsewhere(m_pConn)) << "absolute pointing captures nothing";
    /* One wheel step down. */
    GuestInput const before = input();
    ASSERT_TRUE(xdotool({"click", "5"}));
    QStringList events;
    EXPECT_TRUE(poll([&] {
        events = miceSince(before, input());
        for (const QString &strEvent : events)
            if (strEvent.startsWith("rel ") && strEvent.split(' ').value(3) == "1")
                return true;
        return false;
    })) << events.join(" | ").toStdString();
}

TEST_F(InputProgram, AClickLandsAtTheGuestMachinesAbsolutePointer)
{
    /* The guest is the guest machine: the mouse filter it loads from the programs folder makes the
       pointer absolute, so a click reaches the guest's mouse stack where it was made. */
    QTemporaryDir folder; /* only this user's (0700), as the machine's socket needs */
    ASSERT_TRUE(folder.isValid());
    QString const socket = folder.filePath("machine"), hostSocket = folder.filePath("host");
    start({{"QuilInternal/FakeGuest/Kind", "machine"},
           {"QuilInternal/FakeGuest/MachineSocket", socket},
           {"QuilInternal/FakeGuest/MachineHostSocket", hostSocket},
           {"QuilInternal/FakeGuest/MachineStart", "none"}});
    auto const machineInput = [&] {
        QProcess machine;
        machine.start(QUIL_PROGRAMS_DIR "/QuilGuestMachine", {"host", "--socket", hostSocket, "input"});
        machine.waitForFinished(30000);
        return QString::fromUtf8(machine.readAllStandardOutput());
    };
    /* The filter's report reached the console: the window sends positions and captures nothing. */
    ASSERT_TRUE(poll([this] { return m_console.GetMouse().GetAbsoluteSupported(); }));
    QPoint const click = rootRect(m_pConn, m_window).topLeft() + m_origin + QPoint(200, 150);
    ASSERT_TRUE(xdotool({"mousemove", QString::number(click.x()), QString::number(click.y())}));
    ASSERT_TRUE(xdotool({"click", "1"}));
    /* The press the guest's class driver got is at the click's place on the 800x600 screen
       (positions span 0..65535 across it). */
    QString text;
    EXPECT_TRUE(poll([&] {
        text = machineInput();
        QRegularExpressionMatch const m =
            QRegularExpression("press absolute (\\d+) (\\d+) buttons 0x1\n").match(text);
        return m.hasMatch() && qAbs(m.captured(1).toInt() * 800 / 65536 - 200) <= 1 &&
               qAbs(m.captured(2).toInt() * 600 / 65536 - 150) <= 1;
    })) << text.toStdString();
    EXPECT_FALSE(pointerGrabbedElsewhere(m_pConn)) << "absolute pointing captures nothing";
}

TEST_F(InputProgram, ClickCapturesAndHoldsThePointerUntilTheHostKey)
{
    start({});
    QRect const window = rootRect(m_pConn, m_window);
    /* The status bar's host key indicator, drawn from the icon theme: free, then captured. */
    auto const showsInStatusBar = [this](const char *pszImage) {
        QImage const grab = grabWindow(m_pConn, m_window);
        QRect const bar(qMax(0, grab.width() - 400), qMax(0, grab.height() - 32), 400, 32);
        return artworktest::bestMatchPercent(grab, bar, QImage(pszImage)) >= 90;
    };
    EXPECT_TRUE(showsInStatusBar(":/hostkey_16px.png"));
    EXPECT_FALSE(showsInStatusBar(":/hostkey_captured_16px.png"));
    QPoint const click = window.topLeft() + m_origin + QPoint(200, 150);
    ASSERT_TRUE(xdotool({"mousemove", QString::number(click.x()), QString::number(click.y())}));
    ASSERT_TRUE(xdotool({"click", "1"}));
    ASSERT_TRUE(waitForCapture());
    EXPECT_TRUE(poll([&] { return showsInStatusBar(":/hostkey_captured_16px.png"); }));

    /* Relative moves carry their deltas. */
    GuestInput const before = input();
    ASSERT_TRUE(xdotool({"mousemove_relative", "--", "7", "-5"}));
    QStringList events;
    EXPECT_TRUE(poll([&] {
        events = miceSince(before, input());
        return events.contains("rel 7 -5 0 0 0");
    })) << events.join(" | ").toStdString();


    /* Beyond the window's edge: the pointer stays inside. */
    ASSERT_TRUE(xdotool({"mousemove", QString::number(window.right() + 300), QString::number(window.bottom() + 300)}));
    QPoint held;
    EXPECT_TRUE(poll([&] { return window.contains(held = pointerPosition(m_pConn)); })) << held.x() << "," << held.y();

    /* The host key lets go and puts the pointer back where the capture began. */
    ASSERT_TRUE(xdotool({"key", "105"}));
    EXPECT_TRUE(poll([&] { return (pointerPosition(m_pConn) - click).manhattanLength() <= 2; }))
        << pointerPosition(m_pConn).x() << "," << pointerPosition(m_pConn).y();
    EXPECT_FALSE(keyboardGrabbedElsewhere(m_pConn));
    EXPECT_FALSE(pointerGrabbedElsewhere(m_pConn));
}

} // namespace machinewindowtest
