// The keyboard handler's key step on the real console, driven with key triples as the X key
// path hands them over; what reached the guest is read from the fake guest's debugger info.
#include <gtest/gtest.h>

#include "input-support.h"
#include "machine-window-fixture.h"

#include <machinewindow/UIKeyboardHandler.h>
#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineWindow.h>
#include <machinewindow/UIMachineWindowNormal.h>
#include <machinewindow/UIMouseHandler.h>

#include <globals/QuilGlobal.h>
#include <hostinput/virtual-keys.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UIIndicatorsPool.h>
#include <vmwindow/UIMachineView.h>
#include <vmwindow/UISession.h>

#include <QApplication>
#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QSignalSpy>
#include <widgets/QIStateIndicator.h>

#include <vector>

namespace machinewindowtest {

namespace {

// Short names keep the rows of g_aRows readable. They are or-ed together; a step without D is a
// release.
constexpr int D = UIKeyboardHandler::KeyFlagDown;
constexpr int X = UIKeyboardHandler::KeyFlagExtended;
constexpr int P = UIKeyboardHandler::KeyFlagPause;
constexpr int S = UIKeyboardHandler::KeyFlagPrintScreen;

// One call of handleKey and its expected result. The steps are written as plain brace lists, so
// the order of the fields matters. runStep does not look at pszCodes: KeyStepTable compares it,
// while the other tests leave it empty and compare the returned string themselves.
struct KeyStep
{
    int iVKey;
    int bScanCode;
    int fFlags;
    const char *pszCodes;   ///< what the guest receives for this step
    int iQtKey = 0;         ///< delivered to the view as Qt's key event when the step is not consumed
};

// A sequence of steps under one host key combination, run from a state with nothing captured and
// no key down.
struct KeyRow
{
    const char *pszName;
    const char *pszCombo;
    std::vector<KeyStep> steps;
    int iCapturedAfter = -1;   ///< 0 or 1: the keyboard's capture after the row; -1: not checked
};

// The combinations are virtual key codes in decimal: 163 is VK_RCONTROL, 162 VK_LCONTROL and 164
// VK_LMENU. The rows share one running machine, so what a row changes in the guest lasts into the
// next ones and their order matters. In the F3 and F11 rows the codes are Ctrl and Alt down, the
// key down and up, then Alt and Ctrl up, all on the press; the key's own release adds nothing.
const KeyRow g_aRows[] = {
    {"host key alone toggles and sends nothing", "163",
     {{VK_RCONTROL, 0x1D, X | D, ""}, {VK_RCONTROL, 0x1D, X, ""}}, 1},
    {"host key alone again releases", "163",
     {{VK_RCONTROL, 0x1D, X | D, ""}, {VK_RCONTROL, 0x1D, X, ""}, {VK_RCONTROL, 0x1D, X | D, ""},
      {VK_RCONTROL, 0x1D, X, ""}}, 0},
    {"host key + F3", "163",
     {{VK_RCONTROL, 0x1D, X | D, ""}, {VK_F1 + 2, 0x3D, D, "1d 38 3d bd b8 9d", Qt::Key_F3},
      {VK_F1 + 2, 0x3D, 0, ""}, {VK_RCONTROL, 0x1D, X, ""}}, 0},
    {"host key + F11", "163",
     {{VK_RCONTROL, 0x1D, X | D, ""}, {VK_F1 + 10, 0x57, D, "1d 38 57 d7 b8 9d", Qt::Key_F11},
      {VK_F1 + 10, 0x57, 0, ""}, {VK_RCONTROL, 0x1D, X, ""}}, 0},
    {"host key held + a sends nothing and does not toggle", "163",
     {{VK_RCONTROL, 0x1D, X | D, ""}, {'A', 0x1E, D, ""}, {'A', 0x1E, 0, ""}, {VK_RCONTROL, 0x1D, X, ""}}, 0},
    {"two-key combination: Ctrl goes in, Alt completes and Ctrl is taken back", "162,164",
     {{VK_LCONTROL, 0x1D, D, "1d"}, {VK_LMENU, 0x38, D, "9d"}, {VK_LMENU, 0x38, 0, "9d"},
      {VK_LCONTROL, 0x1D, 0, ""}}, 1},
    {"auto-repeat of a held combination key is swallowed", "163",
     {{VK_RCONTROL, 0x1D, X | D, ""}, {VK_RCONTROL, 0x1D, X | D, ""}, {VK_RCONTROL, 0x1D, X | D, ""},
      {VK_RCONTROL, 0x1D, X, ""}}, 1},
    {"combination \"0\" never completes", "0",
     {{VK_RCONTROL, 0x1D, X | D, "e0 1d"}, {VK_RCONTROL, 0x1D, X, "e0 9d"}}, 0},
    {"a release never pressed sends nothing", "163", {{'A', 0x1E, 0, ""}, {VK_LSHIFT, 0x2A, 0, ""}}, 0},
    {"ordinary keys", "163",
     {{'A', 0x1E, D, "1e"}, {'A', 0x1E, D, "1e"}, {'A', 0x1E, 0, "9e"}, {VK_RMENU, 0x38, X | D, "e0 38"},
      {VK_RMENU, 0x38, X, "e0 b8"}}, 0},
    {"Ctrl+Alt+Del stays on the host", "163",
     {{VK_LCONTROL, 0x1D, D, "1d"}, {VK_LMENU, 0x38, D, "38"}, {VK_DELETE, 0x53, X | D, ""},
      {VK_DELETE, 0x53, X, ""}, {VK_LMENU, 0x38, 0, "b8"}, {VK_LCONTROL, 0x1D, 0, "9d"}}, 0},
    /* Last: the guest takes the Pause sequence's 45 for Num Lock, which later keys would correct. */
    {"Print Screen and Pause", "163",
     {{VK_SNAPSHOT, 0x37, X | S | D, "e0 2a e0 37"}, {VK_SNAPSHOT, 0x37, X | S, "e0 b7 e0 aa"},
      {VK_PAUSE, 0x45, P | D, "e1 1d 45 e1 9d c5"}, {VK_PAUSE, 0x45, P, ""}}, 0},
};

// Starts a machine in this process and calls its keyboard handler directly, without X events. The
// host's real key and lock state therefore does not change with the steps; only the handler, the
// view and the guest see them.
class KeyboardHandlerProcess : public MachineWindowProcess
{
protected:
    void startMachine(const QList<QPair<QString, QString>> &extraData = {})
    {
        QuilGlobalSettings &settings = QuilGlobal::instance().guiSettings();
        // Saved before the first assertion, so that TearDown can restore the combination even when
        // the machine fails to start.
        m_strOldCombo = settings.hostCombo();
        // Must be off before the window opens: the tests expect the keyboard to be captured by
        // their own host key steps and not by the window getting the focus.
        settings.setAutoCapture(false);
        ASSERT_TRUE(startWindow(createMachine("Kappa", extraData)));
        m_pWindow = m_pMachine->machineLogic()->mainMachineWindow();
        ASSERT_NE(m_pWindow, nullptr);
        m_pKeyboard = m_pMachine->machineLogic()->keyboardHandler();
        ASSERT_NE(m_pKeyboard, nullptr);
        // The handler's results are checked on the guest's side through this console, not through
        // the handler's own account of what it sent.
        m_console = m_pMachine->uisession()->session().GetConsole();
        /* The guest takes keys once it has booted. */
        ASSERT_TRUE(waitFor([this] { return guestInput(m_console).text.isEmpty() && guestFrames() > 0; }));
    }

    void TearDown() override
    {
        QuilGlobalSettings &settings = QuilGlobal::instance().guiSettings();
        // Empty means that startMachine never got as far as saving it, so there is nothing to put
        // back.
        if (!m_strOldCombo.isEmpty())
            settings.setHostCombo(m_strOldCombo);
        settings.setAutoCapture(true);
        /* The capture question of the host key, answered with its first button. */
        if (m_pBoxes)
            m_pBoxes->shown.erase(std::remove_if(m_pBoxes->shown.begin(), m_pBoxes->shown.end(),
                                                 [](const auto &shown) {
                                                     // Matched by its text, so that other boxes stay in
                                                     // the record. This has to happen before the base
                                                     // class's TearDown, which then finds the record
                                                     // without the expected question.
                                                     return shown.strText.contains("<b>capture</b> the host mouse");
                                                 }),
                                  m_pBoxes->shown.end());
        MachineWindowProcess::TearDown();
    }

    // Reads the number after "frames " in the info text. Without such a line the result is 0,
    // which startMachine takes as a guest that has not booted yet.
    quint64 guestFrames()
    {
        QString const strInfo = m_console.GetDebugger().Info("fakeguest", "input");
        for (const QString &strLine : strInfo.split('\n'))
            if (strLine.startsWith("frames "))
                return strLine.mid(7).toULongLong();
        return 0;
    }

    /** One step; the codes the guest received for it. */
    QString runStep(const KeyStep &step, bool *pfConsumed = nullptr)
    {
        // The reading before the step marks where its codes begin. Codes sent earlier, such as the
        // breaks from releasePressedKeys, are thus not counted for it.
        GuestInput const before = guestInput(m_console);
        bool const fConsumed = m_pKeyboard->handleKey(step.iVKey, uint8_t(step.bScanCode), step.fFlags, 0);
        // A key that the handler leaves alone goes on to the view as a Qt event, and this is where
        // the host key with F3 gets its codes. sendEvent returns after the view has handled the
        // event, so the reading below includes what it sent.
        if (!fConsumed && step.iQtKey)
        {
            QKeyEvent event(step.fFlags & D ? QEvent::KeyPress : QEvent::KeyRelease, step.iQtKey, Qt::NoModifier);
            QApplication::sendEvent(m_pWindow->machineView(), &event);
        }
        if (pfConsumed)
            *pfConsumed = fConsumed;
        // Read at once, without waiting: the codes must have reached the guest by the time the
        // calls above return.
        return hexCodes(keysSince(before, guestInput(m_console)));
    }

    // Empty until startMachine has saved the user's combination.
    QString m_strOldCombo;
    // This pointer and the next are taken from the machine's logic and are not deleted here.
    UIMachineWindow *m_pWindow = nullptr;
    UIKeyboardHandler *m_pKeyboard = nullptr;
    CConsole m_console;
};

} // namespace

TEST_F(KeyboardHandlerProcess, KeyStepTable)
{
    startMachine();
    QuilGlobalSettings &settings = QuilGlobal::instance().guiSettings();
    for (const KeyRow &row : g_aRows)
    {
        SCOPED_TRACE(row.pszName);
        settings.setHostCombo(row.pszCombo);
        // Brings back the same start for the row, before its first reading. The row "host key
        // alone toggles" ends captured; if that lasted, the next row's two toggles would release
        // and capture again, and end with 1 instead of the expected 0.
        m_pKeyboard->ungrabKeyboard();
        m_pMachine->machineLogic()->mouseHandler()->uncapturePointer();
        m_pKeyboard->releasePressedKeys(true);
        for (size_t i = 0; i < row.steps.size(); ++i)
            EXPECT_EQ(runStep(row.steps[i]), row.steps[i].pszCodes) << "step " << i;
        if (row.iCapturedAfter >= 0)
        {
            EXPECT_EQ(m_pKeyboard->isKeyboardCaptured(), row.iCapturedAfter == 1);
        }
    }
}

TEST_F(KeyboardHandlerProcess, StateSignalRepeatAndFocusLoss)
{
    startMachine();
    QSignalSpy states(m_pKeyboard, &UIKeyboardHandler::keyboardStateChanged);
    runStep({VK_RCONTROL, 0x1D, X | D, ""});
    // takeFirst below also empties the spy, so the count of 0 after the repeat means that the
    // repeat itself signalled nothing.
    ASSERT_EQ(states.count(), 1);
    EXPECT_EQ(states.takeFirst().at(0).toInt(), UIKeyboardHandler::UIViewStateType_HostKeyPressed);
    /* The repeat of the held host key: no signal, no codes. */
    runStep({VK_RCONTROL, 0x1D, X | D, ""});
    EXPECT_EQ(states.count(), 0);
    runStep({VK_RCONTROL, 0x1D, X, ""});
    // The release may signal more than once on its way to the captured state, so just the last
    // value is compared.
    ASSERT_GE(states.count(), 1);
    EXPECT_EQ(states.last().at(0).toInt(), UIKeyboardHandler::UIViewStateType_KeyboardCaptured);
    /* The host key also took the mouse (no absolute pointing here). */
    EXPECT_TRUE(m_pMachine->uisession()->isMouseCaptured());

    /* Focus leaving the view with keys down: FE once, then the breaks in scan-code order. */
    EXPECT_EQ(runStep({VK_LSHIFT, 0x2A, D, ""}), "2a");
    EXPECT_EQ(runStep({'A', 0x1E, D, ""}), "1e");
    EXPECT_EQ(runStep({VK_RMENU, 0x38, X | D, ""}), "e0 38");
    // PressedUnderCapture is set because the host key captured the keyboard before A went down.
    // The same key pressed without a capture has PressedPlain alone, as the paused machine's test
    // shows.
    EXPECT_EQ(m_pKeyboard->pressedKey(0x1E), UIKeyboardHandler::PressedPlain | UIKeyboardHandler::PressedUnderCapture);
    GuestInput before = guestInput(m_console);
    QFocusEvent focusOut(QEvent::FocusOut);
    QApplication::sendEvent(m_pWindow->machineView(), &focusOut);
    // The keys went down as Shift, A, right Alt, but the breaks are sorted by scan code: 1E, 2A,
    // 38 become 9e, aa and, being extended, e0 b8. A break code is the make code with 0x80 added.
    EXPECT_EQ(hexCodes(keysSince(before, guestInput(m_console))), "fe 9e aa e0 b8");
    EXPECT_FALSE(m_pKeyboard->isKeyboardCaptured());
    EXPECT_FALSE(m_pMachine->uisession()->isMouseCaptured());
    /* Nothing down: nothing sent. */
    before = guestInput(m_console);
    // Without a pressed key even the leading FE is left out.
    QApplication::sendEvent(m_pWindow->machineView(), &focusOut);
    EXPECT_EQ(hexCodes(keysSince(before, guestInput(m_console))), "");
}

TEST_F(KeyboardHandlerProcess, HostKeyIndicatorShowsTheCapturedPixmapWhileCaptured)
{
    startMachine();
    auto *pNormal = dynamic_cast<UIMachineWindowNormal *>(m_pWindow);
    ASSERT_NE(pNormal, nullptr);
    QIStateIndicator *pHostkey = pNormal->indicator(UIIndicatorSlot_Hostkey);
    QIStateIndicator *pMouse = pNormal->indicator(UIIndicatorSlot_Mouse);
    QImage const released = QPixmap(":/hostkey_16px.png").toImage();
    QImage const captured = QPixmap(":/hostkey_captured_16px.png").toImage();
    // Two null images compare equal, so a missing resource would let the comparison with the
    // indicator's icon pass without showing anything.
    ASSERT_FALSE(captured.isNull());
    EXPECT_EQ(pHostkey->state(), 0);
    EXPECT_EQ(pHostkey->stateIcon(pHostkey->state()).toImage(), released);
    // Kept as a reference instead of a fixed number: the capture must change the mouse indicator's
    // state, and the release must bring back exactly this one.
    int const iMouseBefore = pMouse->state();

    /* The host key alone: captured, with the mouse (no absolute pointing here). */
    runStep({VK_RCONTROL, 0x1D, X | D, ""});
    // While the host key is held the indicator has a state of its own; the capture comes with the
    // release.
    EXPECT_EQ(pHostkey->state(), UIKeyboardHandler::UIViewStateType_HostKeyPressed);
    runStep({VK_RCONTROL, 0x1D, X, ""});
    ASSERT_TRUE(m_pKeyboard->isKeyboardCaptured());
    EXPECT_EQ(pHostkey->state(), UIKeyboardHandler::UIViewStateType_KeyboardCaptured);
    EXPECT_EQ(pHostkey->stateIcon(pHostkey->state()).toImage(), captured);
    EXPECT_EQ(pMouse->state(), m_pMachine->machineLogic()->mouseHandler()->mouseState());
    EXPECT_NE(pMouse->state(), iMouseBefore);

    /* Again: released, the plain pixmap back. */
    runStep({VK_RCONTROL, 0x1D, X | D, ""});
    runStep({VK_RCONTROL, 0x1D, X, ""});
    EXPECT_FALSE(m_pKeyboard->isKeyboardCaptured());
    EXPECT_EQ(pHostkey->state(), 0);
    EXPECT_EQ(pHostkey->stateIcon(pHostkey->state()).toImage(), released);
    EXPECT_EQ(pMouse->state(), iMouseBefore);
}

TEST_F(KeyboardHandlerProcess, HostShortcutTriggersTheActionByItsCharacter)
{
    startMachine();
    UIAction *pPause = m_pMachine->actionsPool()->action(UIActionIndex_TogglePause);
    runStep({VK_RCONTROL, 0x1D, X | D, ""});
    bool fConsumed = false;
    // The step has no Qt key, so the empty result and fConsumed come from handleKey alone.
    EXPECT_EQ(runStep({'P', 0x19, D, ""}, &fConsumed), "");
    EXPECT_TRUE(fConsumed);
    runStep({'P', 0x19, 0, ""});
    // The host key was used for a shortcut, so letting it go must not toggle the capture as it
    // does when pressed alone.
    runStep({VK_RCONTROL, 0x1D, X, ""});
    EXPECT_FALSE(m_pKeyboard->isKeyboardCaptured());
    // The action and then the machine change after the key step has returned, hence the waits
    // instead of direct checks.
    EXPECT_TRUE(waitFor([pPause] { return pPause->isChecked(); }));
    EXPECT_TRUE(waitFor([this] { return m_pMachine->uisession()->machineState() == KMachineState_Paused; }));
}

TEST_F(KeyboardHandlerProcess, PausedMachineConsumesKeysAndRemindsOnRelease)
{
    startMachine();
    m_console.Pause();
    // The session learns of the pause later than the console call returns. A key sent before that
    // would still be handled as for a running machine.
    ASSERT_TRUE(waitFor([this] { return m_pMachine->uisession()->isPaused(); }));
    bool fConsumed = false;
    EXPECT_EQ(runStep({'A', 0x1E, D, ""}, &fConsumed), "");
    EXPECT_TRUE(fConsumed);
    /* Not sent, yet counted as down: the release still reaches the guest after the pause. */
    EXPECT_EQ(m_pKeyboard->pressedKey(0x1E), UIKeyboardHandler::PressedPlain);
    size_t const cShown = m_pBoxes->shown.size();
    // Sent straight to the view, past handleKey, because the reminder belongs to the view's
    // handling of Qt's release events.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    QApplication::sendEvent(m_pWindow->machineView(), &release);
    ASSERT_EQ(m_pBoxes->shown.size(), cShown + 1);
    EXPECT_TRUE(m_pBoxes->shown.back().strText.contains("<b>Paused</b>"));
    // The expected reminder is taken out of the record again, as TearDown filters out just the
    // capture question.
    m_pBoxes->shown.pop_back();
    m_console.Resume();
    ASSERT_TRUE(waitFor([this] { return m_pMachine->uisession()->isRunning(); }));
}

TEST_F(KeyboardHandlerProcess, CapsLockFollowsTheHostAtMostTwicePerReportedChange)
{
    startMachine();
    UISession *pSession = m_pMachine->uisession();
    /* The guest's Caps Lock goes on; the host's (none here) stays off. */
    EXPECT_EQ(runStep({VK_CAPITAL, 0x3A, D, ""}), "3a");
    EXPECT_EQ(runStep({VK_CAPITAL, 0x3A, 0, ""}), "ba");
    ASSERT_TRUE(waitFor([pSession] { return pSession->isCapsLock(); }));
    // The guest's reported change allows two corrections. A's press below uses the first and
    // Shift's press the second, so the count goes from 2 to 0 and A's second press goes out as a
    // bare 1e.
    EXPECT_EQ(pSession->capsLockSyncTries(), 2u);
    /* Without the LED report of the corrections in between: two corrections, then none. */
    EXPECT_EQ(runStep({'A', 0x1E, D, ""}), "3a ba 2a aa 1e");
    EXPECT_EQ(runStep({'A', 0x1E, 0, ""}), "9e");
    /* The second correction comes before the Shift is down, so it still adds 2A AA. */
    EXPECT_EQ(runStep({VK_LSHIFT, 0x2A, D, ""}), "3a ba 2a aa 2a");
    EXPECT_EQ(runStep({'A', 0x1E, D, ""}), "1e");
    EXPECT_EQ(runStep({'A', 0x1E, 0, ""}), "9e");
    EXPECT_EQ(runStep({VK_LSHIFT, 0x2A, 0, ""}), "aa");
    EXPECT_EQ(pSession->capsLockSyncTries(), 0u);
}

/* "GUI/PassCAD": one machine per process, so each value is a test of its own. */
struct PassCadRow
{
    // An empty string stands for the setting being absent: the test then adds no extra data.
    const char *pszValue;
    bool fPasses;
};

// Has the fixture's machine and helpers, with one value of the setting per test.
class PassCad : public KeyboardHandlerProcess, public ::testing::WithParamInterface<PassCadRow>
{
};

TEST_P(PassCad, CtrlAltDelReachesTheGuestOnlyWhenPassed)
{
    QList<QPair<QString, QString>> extraData;
    if (*GetParam().pszValue)
        extraData.append(qMakePair(QString("GUI/PassCAD"), QString(GetParam().pszValue)));
    startMachine(extraData);
    EXPECT_EQ(runStep({VK_LCONTROL, 0x1D, D, ""}), "1d");
    EXPECT_EQ(runStep({VK_LMENU, 0x38, D, ""}), "38");
    // Just Delete depends on the setting; Ctrl and Alt have already gone to the guest. When
    // passed, the press is e0 53 and the release e0 d3, which is 53 with 0x80 added.
    EXPECT_EQ(runStep({VK_DELETE, 0x53, X | D, ""}), GetParam().fPasses ? "e0 53" : "");
    EXPECT_EQ(runStep({VK_DELETE, 0x53, X, ""}), GetParam().fPasses ? "e0 d3" : "");
}

// The comparison is case-sensitive: "false" and "no" keep the keys on the host, while "False"
// passes them like "yes". Without the setting they stay on the host.
INSTANTIATE_TEST_SUITE_P(Values, PassCad,
                         ::testing::Values(PassCadRow{"yes", true}, PassCadRow{"1", true}, PassCadRow{"False", true},
                                           PassCadRow{"false", false}, PassCadRow{"no", false},
                                           PassCadRow{"", false}));

} // namespace machinewindowtest
