// The mouse handler on the real console: wheel steps and their remainder, the button map, the
// capture question, a paused machine, absolute positions bounded to the guest's screen, and a
// move that reaches the view of another guest screen.
#include <gtest/gtest.h>

#include "input-support.h"
#include "machine-window-fixture.h"

#include <machinewindow/UIKeyboardHandler.h>
#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineWindow.h>
#include <machinewindow/UIMouseHandler.h>

#include <globals/QuilGlobal.h>
#include <vmwindow/UIMachineView.h>
#include <vmwindow/UISession.h>

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QMouseEvent>
#include <QWheelEvent>

#include <vector>

namespace machinewindowtest {

namespace {

class MouseHandlerProcess : public MachineWindowProcess
{
protected:
    void startMachine(const QList<QPair<QString, QString>> &extraData = {},
                      const std::function<void(CMachine &)> &configure = {})
    {
        QuilGlobal::instance().guiSettings().setAutoCapture(false);
        ASSERT_TRUE(startWindow(createMachine("Mu", extraData, configure)));
        m_pWindow = m_pMachine->machineLogic()->mainMachineWindow();
        ASSERT_NE(m_pWindow, nullptr);
        m_pMouse = m_pMachine->machineLogic()->mouseHandler();
        ASSERT_NE(m_pMouse, nullptr);
        m_console = m_pMachine->uisession()->session().GetConsole();
        m_pViewport = m_pWindow->machineView()->viewport();
        UIMachineView *pView = m_pWindow->machineView();
        ASSERT_TRUE(waitFor([pView] { return pView->contentsWidth() > 0; }));
    }

    void TearDown() override
    {
        QuilGlobal::instance().guiSettings().setAutoCapture(true);
        if (m_pBoxes)
            m_pBoxes->shown.erase(std::remove_if(m_pBoxes->shown.begin(), m_pBoxes->shown.end(),
                                                 [](const auto &shown) {
                                                     return shown.strText.contains("<b>capture</b> the host mouse");
                                                 }),
                                  m_pBoxes->shown.end());
        MachineWindowProcess::TearDown();
    }

    /** Sends the event to the viewport; the mouse events the guest received for it. */
    QStringList send(QEvent *pEvent)
    {
        GuestInput const before = guestInput(m_console);
        QApplication::sendEvent(m_pViewport, pEvent);
        return miceSince(before, guestInput(m_console));
    }

    QStringList wheel(int iDelta)
    {
        QPoint const global = QCursor::pos();
        QWheelEvent event(m_pViewport->mapFromGlobal(global), global, QPoint(), QPoint(0, iDelta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        return send(&event);
    }

    QStringList mouse(QEvent::Type enmType, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QPoint const global = QCursor::pos();
        QMouseEvent event(enmType, m_pViewport->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
        return send(&event);
    }

    UIMachineWindow *m_pWindow = nullptr;
    UIMouseHandler *m_pMouse = nullptr;
    QWidget *m_pViewport = nullptr;
    CConsole m_console;
};

} // namespace

TEST_F(MouseHandlerProcess, WheelStepsButtonsAndTheCaptureQuestion)
{
    startMachine();
    UISession *pSession = m_pMachine->uisession();
    ASSERT_FALSE(pSession->isMouseSupportsAbsolute());
    m_pMouse->capturePointer(0);
    ASSERT_TRUE(pSession->isMouseCaptured());
    EXPECT_EQ(m_pMouse->mouseState() & UIMouseHandler::UIMouseStateType_MouseCaptured,
              UIMouseHandler::UIMouseStateType_MouseCaptured);

    /* Relative events at the capture's own position: only wheel steps and buttons make events. */
    struct WheelRow
    {
        const char *pszName;
        std::vector<int> deltas;
        QStringList events;   ///< what the guest receives for the last delta
    };
    const WheelRow aRows[] = {
        {"40, 40", {40, 40}, {}},
        {"the third 40 makes one step up", {40}, {"rel 0 0 -1 0 0"}},
        {"250: two steps, 10 kept", {250}, {"rel 0 0 -2 0 0"}},
        {"the 10 kept and 110 make one step", {110}, {"rel 0 0 -1 0 0"}},
        {"-130: one step down, -10 kept", {-130}, {"rel 0 0 1 0 0"}},
        {"the -10 kept and -110 make one step", {-110}, {"rel 0 0 1 0 0"}},
    };
    for (const WheelRow &row : aRows)
    {
        SCOPED_TRACE(row.pszName);
        QStringList events;
        for (int iDelta : row.deltas)
            events = wheel(iDelta);
        EXPECT_EQ(events, row.events);
    }
    /* A press or a move resets the remainder. */
    EXPECT_EQ(wheel(-60), QStringList());
    mouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(wheel(-60), QStringList()) << "the move dropped the first -60";
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(wheel(-60), QStringList()) << "the press dropped the -60 before";

    /* The button map: left 1, right 2, middle 4, extra 32 and 64, which the console hands the
       device as its bits 8 and 16. */
    struct ButtonRow
    {
        Qt::MouseButton button;
        const char *pszPressed;
    };
    for (const ButtonRow &row : {ButtonRow{Qt::LeftButton, "rel 0 0 0 0 1"}, ButtonRow{Qt::RightButton, "rel 0 0 0 0 2"},
                                 ButtonRow{Qt::MiddleButton, "rel 0 0 0 0 4"}, ButtonRow{Qt::XButton1, "rel 0 0 0 0 8"},
                                 ButtonRow{Qt::XButton2, "rel 0 0 0 0 10"}})
    {
        EXPECT_EQ(mouse(QEvent::MouseButtonPress, row.button, row.button), QStringList{row.pszPressed});
        EXPECT_EQ(mouse(QEvent::MouseButtonRelease, row.button, Qt::NoButton), QStringList{"rel 0 0 0 0 0"});
    }

    /* Released, a click on the focused view asks the question, and the answer captures both. */
    m_pMouse->uncapturePointer();
    m_pMachine->machineLogic()->keyboardHandler()->ungrabKeyboard();
    EXPECT_FALSE(pSession->isMouseCaptured());
    m_pWindow->machineView()->setFocus();
    ASSERT_TRUE(waitFor([this] { return m_pWindow->machineView()->hasFocus(); }));
    size_t const cShown = m_pBoxes->shown.size();
    EXPECT_EQ(mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton), QStringList());
    EXPECT_EQ(m_pBoxes->shown.size(), cShown) << "asked on the release only";
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(m_pBoxes->shown.size(), cShown + 1);
    EXPECT_TRUE(m_pBoxes->shown.back().strText.contains("<b>capture</b> the host mouse"));
    EXPECT_TRUE(pSession->isMouseCaptured());
    EXPECT_TRUE(m_pMachine->machineLogic()->keyboardHandler()->isKeyboardCaptured());
    /* Answered by hand: the next automatic capture stays skipped. */
    EXPECT_TRUE(pSession->isAutoCaptureDisabled());
    pSession->setAutoCaptureDisabled(false);

    /* Paused: clicks are swallowed without the question, and the pointer is let go. */
    m_console.Pause();
    ASSERT_TRUE(waitFor([pSession] { return pSession->isPaused(); }));
    EXPECT_FALSE(pSession->isMouseCaptured());
    size_t const cBeforePause = m_pBoxes->shown.size();
    QPoint const global = QCursor::pos();
    QMouseEvent press(QEvent::MouseButtonPress, m_pViewport->mapFromGlobal(global), global, Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(QApplication::sendEvent(m_pViewport, &press));
    QMouseEvent release(QEvent::MouseButtonRelease, m_pViewport->mapFromGlobal(global), global, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    EXPECT_TRUE(QApplication::sendEvent(m_pViewport, &release));
    EXPECT_EQ(m_pBoxes->shown.size(), cBeforePause);
    m_console.Resume();
    ASSERT_TRUE(waitFor([pSession] { return pSession->isRunning(); }));
}

TEST_F(MouseHandlerProcess, AbsolutePositionsAreBoundedToTheGuestScreen)
{
    startMachine({{"QuilInternal/FakeGuest/AdditionsLevel", "2"}});
    UISession *pSession = m_pMachine->uisession();
    ASSERT_TRUE(waitFor([pSession] { return pSession->isMouseSupportsAbsolute(); }));
    EXPECT_EQ(m_pMouse->mouseState(), int(UIMouseHandler::UIMouseStateType_MouseAbsolute));
    /* A later handler's first capability call shows no reminder. */
    size_t const cShown = m_pBoxes->shown.size();
    delete new UIMouseHandler(m_pMachine->machineLogic());
    EXPECT_EQ(m_pBoxes->shown.size(), cShown);

    UIMachineView *pView = m_pWindow->machineView();
    int const cxGuest = pView->contentsWidth();
    struct PointRow
    {
        QPoint local;
        QPoint guest;   ///< where the guest's pointer ends, within a pixel
    };
    /* The last row lies beyond the right margin: the view scrolls and the guest gets its last column. */
    for (const PointRow &row : {PointRow{QPoint(100, 50), QPoint(100, 50)}, PointRow{QPoint(0, 0), QPoint(0, 0)},
                                PointRow{QPoint(cxGuest + 40, 10), QPoint(cxGuest - 1, 10)}})
    {
        QPoint const global = m_pViewport->mapToGlobal(row.local);
        QMouseEvent move(QEvent::MouseMove, row.local, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(m_pViewport, &move);
        GuestInput input;
        EXPECT_TRUE(waitFor([&] {
            input = guestInput(m_console);
            return qAbs(input.xPointer - row.guest.x()) <= 1 && qAbs(input.yPointer - row.guest.y()) <= 1;
        })) << row.local.x() << "," << row.local.y() << " -> " << input.xPointer << "," << input.yPointer;
        ASSERT_FALSE(input.mice.isEmpty());
        EXPECT_TRUE(input.mice.last().startsWith("abs ") || input.mice.last().startsWith("rel 1 0 0 0 0"))
            << input.mice.last().toStdString();
    }
}

namespace {

/** Records the mouse moves a widget receives (installed after the handler, it sees them first). */
class MoveRecorder : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *pEvent) override
    {
        if (pEvent->type() == QEvent::MouseMove)
            moves.append(static_cast<QMouseEvent *>(pEvent)->pos());
        return false;
    }
    QList<QPoint> moves;
};

} // namespace

TEST_F(MouseHandlerProcess, AMoveOverTheViewOfAnotherGuestScreenIsPostedThere)
{
    /* Two guest screens, two windows side by side on the host's screen; absolute pointing. */
    startMachine({{"QuilInternal/FakeGuest/AdditionsLevel", "2"}, {"GUI/AutoresizeGuest", "off"}},
                 [](CMachine &machine) { machine.SetMonitorCount(2); });
    UISession *pSession = m_pMachine->uisession();
    ASSERT_TRUE(waitFor([pSession] { return pSession->isMouseSupportsAbsolute(); }));
    QList<UIMachineWindow *> const windows = m_pMachine->machineLogic()->machineWindows();
    ASSERT_EQ(windows.size(), 2);
    UIMachineView *pSecondView = windows.at(1)->machineView();
    ASSERT_TRUE(waitFor([pSecondView] { return pSecondView->contentsWidth() == 800; }));
    QRect const host = QGuiApplication::primaryScreen()->geometry();
    QSize const half(host.width() / 2 - 30, host.height() - 60);
    windows.at(0)->machineWindow()->setGeometry(QRect(host.topLeft() + QPoint(10, 30), half));
    windows.at(1)->machineWindow()->setGeometry(QRect(host.topLeft() + QPoint(host.width() / 2 + 10, 30), half));
    QWidget *pSecond = pSecondView->viewport();
    ASSERT_TRUE(waitFor([this, pSecond] {
        QPoint const first = m_pViewport->mapToGlobal(QPoint(5, 5)), second = pSecond->mapToGlobal(QPoint(5, 5));
        QWidget *pUnderFirst = QApplication::widgetAt(first), *pUnderSecond = QApplication::widgetAt(second);
        return pUnderFirst && (pUnderFirst == m_pViewport || m_pViewport->isAncestorOf(pUnderFirst)) && pUnderSecond &&
               (pUnderSecond == pSecond || pSecond->isAncestorOf(pUnderSecond));
    })) << "the two views side by side";

    auto moveTo = [](QWidget *pTarget, QPoint local, QPoint global) {
        QMouseEvent move(QEvent::MouseMove, local, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        return QApplication::sendEvent(pTarget, &move);
    };
    auto pointer = [this] {
        GuestInput const input = guestInput(m_console);
        return QPoint(input.xPointer, input.yPointer);
    };
    auto near = [](QPoint a, QPoint b) { return qAbs(a.x() - b.x()) <= 1 && qAbs(a.y() - b.y()) <= 1; };
    /* Where the guest's pointer goes for a point of the second screen's view when the move is its own. */
    QPoint const point(30, 20);
    QPoint const start = pointer();
    moveTo(pSecond, point, pSecond->mapToGlobal(point));
    QPoint direct;
    ASSERT_TRUE(waitFor([&] { return (direct = pointer()) != start; }));
    /* Elsewhere on the first screen, so that the posted move is a change. */
    moveTo(m_pViewport, QPoint(40, 40), m_pViewport->mapToGlobal(QPoint(40, 40)));
    QPoint first;
    ASSERT_TRUE(waitFor([&] { return !near(first = pointer(), direct); })) << "the screens' positions differ";

    /* The first view gets a move whose pointer is over the second view: it goes there. */
    MoveRecorder recorder;
    pSecond->installEventFilter(&recorder);
    QPoint const global = pSecond->mapToGlobal(point);
    EXPECT_TRUE(moveTo(m_pViewport, m_pViewport->mapFromGlobal(global), global)) << "the first view consumes it";
    EXPECT_TRUE(waitFor([&recorder] { return !recorder.moves.isEmpty(); }));
    EXPECT_EQ(recorder.moves, QList<QPoint>{point});
    QPoint posted;
    EXPECT_TRUE(waitFor([&] { return near(posted = pointer(), direct); }))
        << posted.x() << "," << posted.y() << " for " << direct.x() << "," << direct.y();
    pSecond->removeEventFilter(&recorder);
}

} // namespace machinewindowtest
