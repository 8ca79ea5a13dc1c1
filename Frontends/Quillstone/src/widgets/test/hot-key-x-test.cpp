// The host-key editor under real key events: xdotool types on the test's X server, and the
// editor tells the left and right modifiers apart by their keysyms.
#include <widgets/UIHotKeyEditor.h>

#include <xcb/xcb.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>

#include <X11/keysym.h>

#include "qstring-print.h"
#include "../../globals/support/event-wait.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

/**
 * The key that gives the keysym without modifiers, as a number for xdotool. Typed by its name,
 * a modifier key is typed with the first key of its modifier (left Control for "Control_R").
 */
QString keycodeOf(xcb_keysym_t keysym)
{
    xcb_connection_t *pConn = xcb_connect(nullptr, nullptr);
    const xcb_setup_t *pSetup = xcb_get_setup(pConn);
    uint8_t const cKeys = uint8_t(pSetup->max_keycode - pSetup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t *pMap =
        xcb_get_keyboard_mapping_reply(pConn, xcb_get_keyboard_mapping(pConn, pSetup->min_keycode, cKeys), nullptr);
    QString strKeycode;
    if (pMap)
    {
        const xcb_keysym_t *pKeysyms = xcb_get_keyboard_mapping_keysyms(pMap);
        for (int i = 0; i < cKeys && strKeycode.isEmpty(); ++i)
            if (pKeysyms[i * pMap->keysyms_per_keycode] == keysym)
                strKeycode = QString::number(pSetup->min_keycode + i);
        free(pMap);
    }
    xcb_disconnect(pConn);
    return strKeycode;
}

class HotKeyXTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto *pLayout = new QVBoxLayout(&m_window);
        m_pEditor = new UIHotKeyEditor;
        m_pNext = new QLineEdit;
        pLayout->addWidget(m_pEditor);
        pLayout->addWidget(m_pNext);
        /* A window shortcut on a key the editor takes: the editor must get the key first. */
        m_pAction = new QAction(&m_window);
        m_pAction->setShortcut(Qt::Key_F5);
        m_window.addAction(m_pAction);
        m_window.show();
        m_window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
        m_pEditor->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([this] { return m_pEditor->hasFocus(); }));
    }

    /** Runs xdotool with the arguments while the events it makes are handled, then lets them settle. */
    static void type(const QStringList &args)
    {
        QProcess xdotool;
        xdotool.start(QUIL_XDOTOOL, args);
        ASSERT_TRUE(xdotool.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 10000));
        ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
        quilguitest::runEventsFor(400);
    }

    QWidget m_window;
    UIHotKeyEditor *m_pEditor = nullptr;
    QLineEdit *m_pNext = nullptr;
    QAction *m_pAction = nullptr;
};

TEST_F(HotKeyXTest, RightModifiersTypedTogetherAreTheCombination)
{
    const QString strControlR = keycodeOf(XK_Control_R);
    const QString strAltR = keycodeOf(XK_Alt_R);
    const QString strControlL = keycodeOf(XK_Control_L);
    ASSERT_FALSE(strControlR.isEmpty() || strAltR.isEmpty() || strControlL.isEmpty());
    type({"keydown", strControlR, "keydown", strAltR, "keyup", strAltR, "keyup", strControlR});
    EXPECT_EQ(m_pEditor->combo(), "163,165");
    EXPECT_EQ(m_pEditor->text(), "Right Ctrl + Right Alt");

    type({"key", strControlL});
    EXPECT_EQ(m_pEditor->combo(), "162");
}

TEST_F(HotKeyXTest, TheEditorTakesItsKeysBeforeShortcutsAndLeavesTheOthers)
{
    int cTriggered = 0;
    QObject::connect(m_pAction, &QAction::triggered, &m_window, [&] { ++cTriggered; });
    type({"key", "F5"});
    EXPECT_EQ(m_pEditor->combo(), "116");
    EXPECT_EQ(cTriggered, 0);

    type({"key", "a"});
    EXPECT_EQ(m_pEditor->combo(), "116");
    type({"key", "Tab"});
    EXPECT_TRUE(m_pNext->hasFocus());
    /* Away from the editor the shortcut works. */
    type({"key", "F5"});
    EXPECT_EQ(cTriggered, 1);
}

} // namespace
