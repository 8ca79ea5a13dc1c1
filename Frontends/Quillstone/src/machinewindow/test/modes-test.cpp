// The fullscreen, seamless and scale modes on the real console: entering and leaving with the
// mode toggles, their refusals, the windows' places on the (stood-in) host screens, the seamless
// shape from the guest's visible region, the scaled picture and its repaint rectangles, and what
// closing in a mode writes. The sizing rules are tested alone first.
#include <gtest/gtest.h>

#include "machine-window-fixture.h"

#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineViewScale.h>
#include <machinewindow/UIMachineViewSeamless.h>
#include <machinewindow/UIMachineWindow.h>
#include <machinewindow/UIMachineWindowScale.h>
#include <machinewindow/UIMachineWindowSeamless.h>
#include <machinewindow/UIVisualState.h>

#include <globals/host-screens.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UIFrameBuffer.h>
#include <vmwindow/UIFrameBufferEvents.h>
#include <vmwindow/UIMachineView.h>
#include <vmwindow/UISession.h>
#include <widgets/QIMessageBox.h>
#include <widgets/QuilMiniToolBar.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPaintEvent>
#include <QScreen>
#include <QStatusBar>

namespace machinewindowtest {

namespace {

/** Stands in host screens of the given geometries while it lives. */
class InjectedScreens
{
public:
    // The lambda holds its own copy of the list, so the caller's list may go away at once. The
    // setter hands back the source it replaces, which is why the call can stand in the initialiser
    // of m_previous.
    explicit InjectedScreens(QList<QRect> screens)
        : m_previous(quilgui::setHostScreensSource([screens] { return screens; }))
    {
    }
    // Puts back the source found at construction, so nested objects must end in reverse order. A
    // local in a test body lives through the window's start and its mode switches and ends before
    // the fixture's own clean-up.
    ~InjectedScreens() { quilgui::setHostScreensSource(m_previous); }

private:
    quilgui::HostScreensSource m_previous;
};

/** Takes the recorded boxes whose text holds the words (the fixture fails on any left). */
std::vector<::Shown> takeBoxes(Recorder *pBoxes, const char *pszWords)
{
    // Matching boxes leave the recorder, so a second call with the same words returns just those
    // shown since the first. The tests use this to count the boxes of a single switch.
    std::vector<::Shown> taken;
    for (auto it = pBoxes->shown.begin(); it != pBoxes->shown.end();)
        if (it->strText.contains(QString::fromUtf8(pszWords)))
        {
            taken.push_back(*it);
            // erase() gives the iterator of the element after the removed one, so this branch must
            // not advance it again.
            it = pBoxes->shown.erase(it);
        }
        else
            ++it;
    return taken;
}

// Words the confirmations of fullscreen, seamless and scale mode have in common. The tests tell
// the modes apart by the shortcut in the text. Going back to the normal mode shows no such box, so
// nothing is taken after that switch.
constexpr char kszConfirm[] = "will be now switched to";

/** Collects the rectangles the viewport paints. */
class PaintRecorder : public QObject
{
public:
    // Install it on the viewport, not on the view: a scroll area paints its content there.
    // Returning false lets the event go on, so the viewport still paints as usual.
    bool eventFilter(QObject *, QEvent *pEvent) override
    {
        if (pEvent->type() == QEvent::Paint)
            rects.append(static_cast<QPaintEvent *>(pEvent)->rect());
        return false;
    }
    // In order of arrival, one bounding rectangle for each paint event. It grows until the test
    // clears it.
    QList<QRect> rects;
};

} // namespace

/* The sizing rules alone. */

struct SizingRow
{
    // A UISizingEdge_ value, or 0 when no edge is being dragged.
    int iEdge;
    // Shift held: the proposed rectangle comes back as it is, whatever its aspect.
    bool fShift;
    UISizingRect expected;
};

class ScaleSizing : public ::testing::TestWithParam<SizingRow>
{
};

// Calls the static rule directly, so neither a console nor a window is needed.
TEST_P(ScaleSizing, TheDraggedEdgeKeepsTheAspectUnlessShiftIsHeld)
{
    /* A 4:3 guest; the user dragged the window to 500 by 500 (outer, right and bottom exclusive). */
    const SizingRow &row = GetParam();
    UISizingRect const proposed{100, 100, 600, 600};
    EXPECT_EQ(UIMachineWindowScale::keepAspectRatio(proposed, row.iEdge, 4.0 / 3.0, row.fShift), row.expected);
}

// Side edges and corners let the width lead: 500 / (4/3) = 375, so the bottom becomes 100 + 375 =
// 475. Dragging the top or bottom edge lets the height lead: 500 * 4/3 = 666.67, cut to 666, so
// the right side becomes 766. At the two top corners the bottom stays at 600 and the top moves to
// 600 - 375 = 225.
INSTANTIATE_TEST_SUITE_P(
    Edges, ScaleSizing,
    ::testing::Values(SizingRow{UISizingEdge_Right, false, {100, 100, 600, 475}},
                      SizingRow{UISizingEdge_Left, false, {100, 100, 600, 475}},
                      SizingRow{UISizingEdge_BottomRight, false, {100, 100, 600, 475}},
                      SizingRow{UISizingEdge_BottomLeft, false, {100, 100, 600, 475}},
                      SizingRow{UISizingEdge_Bottom, false, {100, 100, 766, 600}},
                      SizingRow{UISizingEdge_Top, false, {100, 100, 766, 600}},
                      SizingRow{UISizingEdge_TopLeft, false, {100, 225, 600, 600}},
                      SizingRow{UISizingEdge_TopRight, false, {100, 225, 600, 600}},
                      SizingRow{0, false, {100, 100, 600, 600}},
                      SizingRow{UISizingEdge_Right, true, {100, 100, 600, 600}}),
    [](const ::testing::TestParamInfo<SizingRow> &info) {
        // Test names must be unique within the suite. The right edge occurs twice, with and
        // without Shift, and the suffix keeps those two apart.
        return "Edge" + std::to_string(info.param.iEdge) + (info.param.fShift ? "Shift" : "");
    });

// A ratio of 0.0 means that there is no aspect to keep. The rule has to return early then, as it
// could not derive a height by dividing by it.
TEST(ScaleSizingRatio, NoRatioLeavesTheRectangleAlone)
{
    UISizingRect const proposed{0, 0, 300, 200};
    EXPECT_EQ(UIMachineWindowScale::keepAspectRatio(proposed, UISizingEdge_Right, 0.0, false), proposed);
}

TEST(ScaleRepaint, AChangedGuestRectangleRepaintsItsScaledPlaceWithAMargin)
{
    // Covers guest pixels 100 to 109 in both directions. The arguments after it are the guest's
    // size and the size it is drawn at.
    QRect const changed(100, 100, 10, 10);
    // At half size the ten pixels land on 50 to 54; the expected 49 to 57 adds one pixel before
    // and three after. QRect built from two points includes both corners.
    EXPECT_EQ(UIMachineViewScale::scaledRepaintRect(changed, QSize(1024, 768), QSize(512, 384)),
              QRect(QPoint(49, 49), QPoint(57, 57)));
    // Without scaling the margin is wider: 98 to 113 around 100 to 109, two pixels before and four
    // after. The live scale view is held to these same two results further down.
    EXPECT_EQ(UIMachineViewScale::scaledRepaintRect(changed, QSize(1024, 768), QSize(1024, 768)),
              QRect(QPoint(98, 98), QPoint(113, 113)));
    // A guest width of 0 has no scale factor, and the answer is a null rectangle instead of a
    // division by zero.
    EXPECT_EQ(UIMachineViewScale::scaledRepaintRect(changed, QSize(0, 768), QSize(512, 384)), QRect());
}

/* The modes on the console. */

class ModesProcess : public MachineWindowProcess
{
protected:
    // Needs a living m_pMachine, unlike mode(), which checks for it.
    UIAction *action(int iIndex) const { return m_pMachine->actionsPool()->action(iIndex); }
    UIVisualStateType mode() const
    {
        // While the machine or its visual state is absent this gives -1, which equals none of the
        // modes, so a polling test goes on waiting instead of following a null pointer.
        return m_pMachine && m_pMachine->visualState() ? m_pMachine->visualState()->visualStateType()
                                                        : UIVisualStateType(-1);
    }
    /** Triggers the toggle and waits for the mode and its windows. */
    bool switchTo(int iToggle, UIVisualStateType enmMode)
    {
        // The trigger may return before the change is complete, so the result is polled. The mode
        // alone is not enough: windows() and view() use the machine logic unchecked, and they are
        // safe to call once the logic and its main window exist. False means that the wait ran
        // out.
        action(iToggle)->trigger();
        return waitFor([this, enmMode] {
            return mode() == enmMode && m_pMachine->machineLogic() && m_pMachine->machineLogic()->mainMachineWindow();
        });
    }
    // Ask again after a mode switch: the new mode brings windows of its own, and pointers taken
    // before it must not be used.
    QList<UIMachineWindow *> windows() const { return m_pMachine->machineLogic()->machineWindows(); }
    // The index is a guest screen number and must be below windows().size(), because at() does not
    // accept an index outside the list.
    UIMachineView *view(int i = 0) const { return windows().at(i)->machineView(); }
};

TEST_F(ModesProcess, FullscreenCoversTheHostScreenAndTheToggleBringsTheNormalWindowBack)
{
    ASSERT_TRUE(startWindow(createMachine("Alpha")));
    ASSERT_TRUE(switchTo(UIActionIndex_ToggleFullscreenMode, UIVisualStateType_Fullscreen));
    // Taken straight after the switch, so that the count covers this one switch; exactly one box
    // is expected.
    std::vector<::Shown> const confirms = takeBoxes(m_pBoxes, kszConfirm);
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_TRUE(confirms[0].strText.contains("<b>fullscreen</b>")) << confirms[0].strText.toStdString();
    EXPECT_TRUE(confirms[0].strText.contains("<b>Host+F</b>")) << confirms[0].strText.toStdString();

    ASSERT_EQ(windows().size(), 1);
    auto *pWindow = qobject_cast<QMainWindow *>(windows().at(0)->machineWindow());
    ASSERT_NE(pWindow, nullptr);
    EXPECT_TRUE(pWindow->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(pWindow->isFullScreen());
    // value(0) yields a null rectangle if there were no screen, where at(0) would assert.
    QRect const screen = quilgui::hostScreenGeometries().value(0);
    EXPECT_TRUE(waitFor([pWindow, screen] { return pWindow->geometry() == screen; }))
        << pWindow->geometry().width() << "x" << pWindow->geometry().height();
    EXPECT_FALSE(pWindow->menuBar()->isVisible());
    EXPECT_NE(pWindow->findChild<QuilMiniToolBar *>(), nullptr);
    EXPECT_TRUE(action(UIActionIndex_ToggleFullscreenMode)->isChecked());
    // Adjusting the window to the guest makes no sense while it fills the screen, so the action is
    // hidden here and must be visible again in the normal mode.
    EXPECT_FALSE(action(UIActionIndex_PerformWindowAdjust)->isVisible());
    EXPECT_EQ(QuilGlobal::instance().vmWindow(), pWindow);

    /* Host+F again: the normal window with its menu bar. */
    ASSERT_TRUE(switchTo(UIActionIndex_ToggleFullscreenMode, UIVisualStateType_Normal));
    // Fetched anew, since pWindow belonged to the mode just left.
    auto *pNormal = qobject_cast<QMainWindow *>(m_pMachine->mainWindowWidget());
    ASSERT_NE(pNormal, nullptr);
    EXPECT_FALSE(pNormal->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(action(UIActionIndex_ToggleFullscreenMode)->isChecked());
    EXPECT_TRUE(action(UIActionIndex_PerformWindowAdjust)->isVisible());

    /* Closed while in fullscreen: the next start enters it again. */
    ASSERT_TRUE(switchTo(UIActionIndex_ToggleFullscreenMode, UIVisualStateType_Fullscreen));
    // Entering a second time asks a second time, and that box has to leave the recorder too.
    takeBoxes(m_pBoxes, kszConfirm);
    ASSERT_TRUE(stopWindow());
    // The mode in which the window closes is the one key set to "on"; the other two read as empty,
    // so the next start finds a single mode to enter.
    EXPECT_EQ(m_machine.GetExtraData("GUI/Fullscreen"), "on");
    EXPECT_EQ(m_machine.GetExtraData("GUI/Scale"), "");
    EXPECT_EQ(m_machine.GetExtraData("GUI/Seamless"), "");
}

TEST_F(ModesProcess, AStartInFullscreenAsksFirst)
{
    // The stored key alone brings up the mode: no toggle is triggered, yet the confirmation
    // appears once, as it does for a switch by hand.
    ASSERT_TRUE(startWindow(createMachine("Alpha", {{"GUI/Fullscreen", "on"}})));
    EXPECT_EQ(mode(), UIVisualStateType_Fullscreen);
    EXPECT_EQ(takeBoxes(m_pBoxes, kszConfirm).size(), 1u);
    EXPECT_TRUE(m_pMachine->mainWindowWidget()->windowFlags() & Qt::FramelessWindowHint);
}

TEST_F(ModesProcess, DecliningTheStartUpConfirmationEndsTheWindowWithTheKeysRemoved)
{
    CMachine machine = createMachine("Alpha", {{"GUI/Fullscreen", "on"}});
    // Queued before the machine window is created, because the question comes up during the start
    // itself.
    m_pBoxes->script = {{QIMessageBox::Cancel, false}};
    CSession session = QuilGlobal::instance().openSession(machine.GetId());
    ASSERT_TRUE(session.hasInterface());
    // Nothing here deletes the object. It receives the address of m_pMachine, and that pointer
    // turning null is the sign that the object is gone.
    new UIMachine(&m_pMachine, session);
    /* The root deletes itself later; this loop runs no event loop of its own to do that. */
    EXPECT_TRUE(waitFor([this] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return m_pMachine == nullptr;
    }));
    EXPECT_EQ(takeBoxes(m_pBoxes, kszConfirm).size(), 1u);
    // The session is released separately from the window, so its state gets a wait of its own.
    EXPECT_TRUE(waitFor([&machine] { return machine.GetSessionState() == KSessionState_Unlocked; }));
    // With the three keys gone, the next start does not run into the same question again.
    for (const char *pszKey : {"GUI/Scale", "GUI/Seamless", "GUI/Fullscreen"})
        EXPECT_EQ(machine.GetExtraData(pszKey), QString()) << pszKey;
    // Declining must not leave the machine running without a window.
    EXPECT_NE(machine.GetState(), KMachineState_Running);
}

TEST_F(ModesProcess, TwoGuestScreensGetAFullscreenWindowOnEachHostScreen)
{
    QList<QRect> const hostScreens{QRect(0, 0, 1024, 768), QRect(1024, 0, 1024, 768)};
    // In place before the start and alive to the end of the test, so the mode switch finds two
    // host screens to spread the windows over.
    InjectedScreens const injected(hostScreens);
    ASSERT_TRUE(startWindow(createMachine("Alpha", {}, [](CMachine &machine) { machine.SetMonitorCount(2); })));
    ASSERT_EQ(windows().size(), 2);
    /* The second screen is a solid colour of its own (the guest's second monitor). */
    UIFrameBuffer *pSecond = view(1)->frameBuffer();
    // The second screen must have reached 800x600 before the shot, which is taken at that size and
    // read at its middle.
    ASSERT_TRUE(waitFor([pSecond] { return pSecond->frameWidth() == 800 && pSecond->frameHeight() == 600; }));
    QImage shot(800, 600, QImage::Format_RGB32);
    // Screen 1 is written straight into the image's memory: 800 * 600 pixels of 4 bytes, which is
    // how Format_RGB32 lays out its rows, without padding.
    m_pMachine->uisession()->session().GetConsole().GetDisplay().TakeScreenShot(1, shot.bits(), 800, 600);
    // The mask drops the unused top byte; what remains is red, green and blue, here a red of 0xC0.
    EXPECT_EQ(shot.pixel(400, 300) & 0xFFFFFF, 0xC00000u);

    ASSERT_TRUE(switchTo(UIActionIndex_ToggleFullscreenMode, UIVisualStateType_Fullscreen));
    takeBoxes(m_pBoxes, kszConfirm);
    ASSERT_EQ(windows().size(), 2);
    for (int i = 0; i < 2; ++i)
    {
        /* The offscreen platform sizes a full-screen window after its one screen: the places are
           checked here, the sizes on the X server. */
        QWidget *pWindow = windows().at(i)->machineWindow();
        EXPECT_TRUE(waitFor([pWindow, &hostScreens, i] { return pWindow->pos() == hostScreens.at(i).topLeft(); }))
            << i << ": " << pWindow->geometry().x() << "," << pWindow->geometry().y();
        // Without stored places guest screen i goes to host screen i.
        EXPECT_EQ(m_pMachine->machineLogic()->hostScreenForGuest(ulong(i)), i);
    }
}

TEST_F(ModesProcess, StoredHostScreensSwapTheFullscreenWindows)
{
    QList<QRect> const hostScreens{QRect(0, 0, 1024, 768), QRect(1024, 0, 1024, 768)};
    InjectedScreens const injected(hostScreens);
    // The number in the key is the guest screen and the value is the host screen: guest 0 goes to
    // host 1, whose corner is at 1024,0, and guest 1 goes to host 0 at 0,0.
    ASSERT_TRUE(startWindow(createMachine("Alpha", {{"GUI/VirtualScreenToHostScreen1", "0"},
                                                    {"GUI/VirtualScreenToHostScreen0", "1"}},
                                          [](CMachine &machine) { machine.SetMonitorCount(2); })));
    ASSERT_TRUE(switchTo(UIActionIndex_ToggleFullscreenMode, UIVisualStateType_Fullscreen));
    takeBoxes(m_pBoxes, kszConfirm);
    ASSERT_EQ(windows().size(), 2);
    EXPECT_EQ(m_pMachine->machineLogic()->hostScreenForGuest(0), 1);
    EXPECT_EQ(m_pMachine->machineLogic()->hostScreenForGuest(1), 0);
    QWidget *pFirst = windows().at(0)->machineWindow(), *pSecond = windows().at(1)->machineWindow();
    EXPECT_TRUE(waitFor([pFirst] { return pFirst->pos() == QPoint(1024, 0); })) << pFirst->pos().x();
    EXPECT_TRUE(waitFor([pSecond] { return pSecond->pos() == QPoint(0, 0); })) << pSecond->pos().x();
}

TEST_F(ModesProcess, MoreGuestScreensThanHostScreensRefuseFullscreenAndSeamless)
{
    // One host screen against two guest screens, so one guest window would have no place.
    InjectedScreens const injected({QRect(0, 0, 1024, 768)});
    ASSERT_TRUE(startWindow(createMachine("Alpha", {}, [](CMachine &machine) { machine.SetMonitorCount(2); })));
    // Triggered directly, since switchTo() would wait for a mode that must not come.
    action(UIActionIndex_ToggleFullscreenMode)->trigger();
    std::vector<::Shown> refusals;
    ASSERT_TRUE(waitFor([this, &refusals] {
        // takeBoxes() removes what it returns, so each round of the poll has to add its finds to
        // the outer list or they would be lost.
        for (::Shown &shown : takeBoxes(m_pBoxes, "Can not switch the guest display to fullscreen"))
            refusals.push_back(shown);
        return !refusals.empty();
    }));
    EXPECT_EQ(mode(), UIVisualStateType_Normal);
    // The trigger itself checked the action; a refusal has to uncheck it, or the menu would show a
    // mode that is not active.
    EXPECT_FALSE(action(UIActionIndex_ToggleFullscreenMode)->isChecked());
    EXPECT_EQ(windows().size(), 2);
    // The refusal comes instead of the confirmation, not after it.
    EXPECT_TRUE(takeBoxes(m_pBoxes, kszConfirm).empty());
}

// The parameter is the button pressed in the shortage box. ModesProcess already is a test fixture,
// so just the parameter interface is added; TestWithParam would bring in a second Test base.
class VideoMemoryShortage : public ModesProcess, public ::testing::WithParamInterface<int>
{
};

TEST_P(VideoMemoryShortage, IgnoreEntersFullscreenAndCancelStays)
{
    int const iAnswer = GetParam();
    /* Two 1920x1080 screens at 32 bits need 18,874,368 bytes; the machine has 17 MB. */
    InjectedScreens const injected({QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)});
    ASSERT_TRUE(startWindow(createMachine("Alpha", {{"QuilInternal/FakeGuest/AdditionsLevel", "2"}},
                                          [](CMachine &machine) {
                                              machine.SetMonitorCount(2);
                                              // The pixels alone, 2 * 1920 * 1080 * 4 = 16,588,800
                                              // bytes, would fit into 17 MB (17,825,792 bytes).
                                              // The check counts more than the pixels and arrives
                                              // at 18 MB, so this size lies just below the limit.
                                              machine.SetVRAMSize(17);
                                          })));
    // The shortage check depends on active additions; with the toggle triggered too early the box
    // would not appear.
    ASSERT_TRUE(waitFor([this] { return m_pMachine->uisession()->isGuestAdditionsActive(); }));
    ASSERT_TRUE(waitFor([this] { return view(1)->frameBuffer()->frameWidth() == 800; }));
    /* The auto-capture notice can come at any moment: the answer is the shortage box's alone. */
    m_pBoxes->script = {{iAnswer, false}};
    m_pBoxes->strScriptFor = "insufficient guest video memory";
    // Not switchTo(): with Cancel the mode stays as it is, and the box is what has to be waited
    // for.
    action(UIActionIndex_ToggleFullscreenMode)->trigger();
    std::vector<::Shown> shortage;
    ASSERT_TRUE(waitFor([this, &shortage] {
        for (::Shown &shown : takeBoxes(m_pBoxes, "insufficient guest video memory"))
            shortage.push_back(shown);
        return !shortage.empty();
    }));
    // 18,874,368 / 1,048,576 = 18, written with two decimals.
    EXPECT_TRUE(shortage[0].strText.contains("<b>18.00 MB</b>")) << shortage[0].strText.toStdString();
    if (iAnswer == QIMessageBox::Ignore)
    {
        EXPECT_TRUE(waitFor([this] { return mode() == UIVisualStateType_Fullscreen; }));
        // Ignoring the shortage does not skip the usual confirmation.
        EXPECT_EQ(takeBoxes(m_pBoxes, kszConfirm).size(), 1u);
    }
    else
    {
        // The condition is never met, so this simply keeps events running for 500 ms. A switch
        // that came in spite of Cancel would have time to show.
        waitFor([] { return false; }, 500);
        EXPECT_EQ(mode(), UIVisualStateType_Normal);
        EXPECT_TRUE(takeBoxes(m_pBoxes, kszConfirm).empty());
        EXPECT_FALSE(action(UIActionIndex_ToggleFullscreenMode)->isChecked());
    }
    // The notice may or may not have come by now; an empty result is fine, but one left behind
    // would fail the fixture.
    takeBoxes(m_pBoxes, "<b>Auto capture keyboard</b>");
}

INSTANTIATE_TEST_SUITE_P(Answers, VideoMemoryShortage, ::testing::Values(int(QIMessageBox::Ignore), int(QIMessageBox::Cancel)),
                         [](const ::testing::TestParamInfo<int> &info) {
                             // Names the two cases by the button, as the bare number would say
                             // little in a test report.
                             return info.param == QIMessageBox::Ignore ? std::string("Ignore") : std::string("Cancel");
                         });

// The same screens and the same 17 MB as in the shortage test; the missing additions are the one
// difference, and they alone keep the box away.
TEST_F(ModesProcess, NoAdditionsNoVideoMemoryCheck)
{
    InjectedScreens const injected({QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)});
    ASSERT_TRUE(startWindow(createMachine("Alpha", {}, [](CMachine &machine) {
        machine.SetMonitorCount(2);
        machine.SetVRAMSize(17);
    })));
    ASSERT_TRUE(switchTo(UIActionIndex_ToggleFullscreenMode, UIVisualStateType_Fullscreen));
    EXPECT_TRUE(takeBoxes(m_pBoxes, "insufficient guest video memory").empty());
    EXPECT_EQ(takeBoxes(m_pBoxes, kszConfirm).size(), 1u);
}

TEST_F(ModesProcess, LeavingFullscreenWaitsForAGuestThatDoesNotAnswerAndThenGoesOn)
{
    // The guest reports additions but does not follow a requested display size, so the resize
    // awaited on leaving gets no answer.
    ASSERT_TRUE(startWindow(createMachine("Alpha", {{"QuilInternal/FakeGuest/AdditionsLevel", "2"},
                                                    {"QuilInternal/FakeGuest/FollowDisplayChange", "0"}})));
    ASSERT_TRUE(waitFor([this] { return m_pMachine->uisession()->isGuestSupportsGraphics(); }));
    // Turned on before the switch, so that the modes run with automatic resizing of the guest.
    action(UIActionIndex_ToggleGuestAutoresize)->setChecked(true);
    ASSERT_TRUE(switchTo(UIActionIndex_ToggleFullscreenMode, UIVisualStateType_Fullscreen));
    takeBoxes(m_pBoxes, kszConfirm);
    QElapsedTimer timer;
    // Started after fullscreen is reached, so that the time measured is that of leaving alone.
    timer.start();
    ASSERT_TRUE(switchTo(UIActionIndex_ToggleFullscreenMode, UIVisualStateType_Normal));
    /* The wait ran (its bound is the blocker's 3000 ms timer) and the normal window came. */
    EXPECT_GE(timer.elapsed(), 2500);
    EXPECT_NE(m_pMachine->mainWindowWidget(), nullptr);
}

TEST_F(ModesProcess, SeamlessShapesTheWindowAfterTheGuestsRegion)
{
    /* Without the mini tool bar the shape is the guest's region alone. */
    ASSERT_TRUE(startWindow(createMachine("Alpha", {{"QuilInternal/FakeGuest/AdditionsLevel", "2"},
                                                    {"GUI/ShowMiniToolBar", "no"},
                                                    {"GUI/MiniToolBarAutoHide", "kept"}})));
    // The toggle is enabled by what the guest's additions report, so this has to come before the
    // action is looked at.
    ASSERT_TRUE(waitFor([this] { return m_pMachine->uisession()->isGuestSupportsSeamless(); }));
    ASSERT_TRUE(action(UIActionIndex_ToggleSeamlessMode)->isEnabled());
    ASSERT_TRUE(switchTo(UIActionIndex_ToggleSeamlessMode, UIVisualStateType_Seamless));
    std::vector<::Shown> const confirms = takeBoxes(m_pBoxes, kszConfirm);
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_TRUE(confirms[0].strText.contains("<b>Host+L</b>")) << confirms[0].strText.toStdString();
    EXPECT_FALSE(action(UIActionIndex_ToggleGuestAutoresize)->isVisible());
    EXPECT_FALSE(action(UIActionIndex_ToggleMouseIntegration)->isVisible());

    // An unchecked cast, valid because switchTo() has just confirmed the seamless mode.
    auto *pWindow = static_cast<UIMachineWindowSeamless *>(windows().at(0));
    QWidget *pWidget = pWindow->machineWindow();
    EXPECT_TRUE(pWidget->windowFlags() & Qt::FramelessWindowHint);
    // Frameless like the fullscreen window, but an ordinary window laid over the available area of
    // the screen, which leaves room for the host's panels.
    EXPECT_FALSE(pWidget->isFullScreen());
    QRect const area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(waitFor([pWidget, area] { return pWidget->geometry() == area; }));
    /* The guest's strip: its screen's width by 32 rows. */
    UIFrameBuffer *pFrameBuffer = view()->frameBuffer();
    EXPECT_TRUE(waitFor([pWidget, pFrameBuffer] {
        // The width is read again in each round: the guest may still be following the window's
        // size, and the strip grows with it.
        return pWidget->mask() == QRegion(0, 0, int(pFrameBuffer->frameWidth()), 32);
    })) << pWidget->mask().boundingRect().width() << "x" << pWidget->mask().boundingRect().height();

    /* The same region twice changes the shape once. */
    int const cChanges = pWindow->maskChanges();
    // Left, top, right and bottom, the last two exclusive: 110 - 10 = 100 wide and 70 - 20 = 50
    // high, hence QRegion(10, 20, 100, 50) below.
    int32_t aRect[4] = {10, 20, 110, 70};
    pFrameBuffer->SetVisibleRegion(reinterpret_cast<BYTE *>(aRect), 1);
    pFrameBuffer->SetVisibleRegion(reinterpret_cast<BYTE *>(aRect), 1);
    EXPECT_TRUE(waitFor([pWidget] { return pWidget->mask() == QRegion(10, 20, 100, 50); }));
    // Gives the second, equal region time to arrive. Without this pause the count could be read
    // before a needless change was made.
    waitFor([] { return false; }, 200);
    // Compared with the count taken once the first strip was in place, so the changes during the
    // start do not matter.
    EXPECT_EQ(pWindow->maskChanges(), cChanges + 1);
    EXPECT_EQ(static_cast<UIMachineViewSeamless *>(view())->lastVisibleRegion(), QRegion(10, 20, 100, 50));

    /* A smaller guest screen sits in the window's middle: its new strip is moved there. */
    m_pMachine->uisession()->session().GetConsole().GetDisplay().SetVideoModeHint(640, 480, 32, 0);
    // In a window of 800x600 the 640x480 guest starts at (800 - 640) / 2 = 80 and (600 - 480) / 2
    // = 60. The guest reports its strip from its own corner, and the mask has to add this offset.
    EXPECT_TRUE(waitFor([pWidget] { return pWidget->mask() == QRegion(80, 60, 640, 32); }))
        << pWidget->mask().boundingRect().x() << "," << pWidget->mask().boundingRect().y() << " "
        << pWidget->mask().boundingRect().width() << "x" << pWidget->mask().boundingRect().height();

    EXPECT_EQ(pWidget->findChild<QuilMiniToolBar *>(), nullptr);
    ASSERT_TRUE(stopWindow());
    EXPECT_EQ(m_machine.GetExtraData("GUI/Seamless"), "on");
    // "kept" is a marker: with no tool bar there is no auto-hide state to store, and closing must
    // leave the key untouched.
    EXPECT_EQ(m_machine.GetExtraData("GUI/MiniToolBarAutoHide"), "kept");
}

TEST_F(ModesProcess, SeamlessTakesTheRegionTheGuestsScriptGives)
{
    ASSERT_TRUE(startWindow(createMachine("Alpha", {{"QuilInternal/FakeGuest/AdditionsLevel", "2"},
                                                    {"QuilInternal/FakeGuest/SeamlessRegion", "10,20,100,50 300,200,40,40"}})));
    ASSERT_TRUE(waitFor([this] { return m_pMachine->uisession()->isGuestSupportsSeamless(); }));
    ASSERT_TRUE(switchTo(UIActionIndex_ToggleSeamlessMode, UIVisualStateType_Seamless));
    takeBoxes(m_pBoxes, kszConfirm);
    QWidget *pWidget = m_pMachine->mainWindowWidget();
    // The script gives x, y, width and height for each rectangle, separated by a blank, not two
    // corners as SetVisibleRegion() takes them.
    QRegion const expected = QRegion(10, 20, 100, 50) + QRegion(300, 200, 40, 40);
    /* With the mini tool bar (the default) its own shape at its place joins the guest's region. */
    auto *pBar = pWidget->findChild<QuilMiniToolBar *>();
    ASSERT_NE(pBar, nullptr);
    EXPECT_TRUE(waitFor([pWidget, pBar, &expected] {
        // The bar's mask is in the bar's own coordinates, so it is moved to the bar's place in the
        // window. Both are read in each round, which allows for a bar that is still moving.
        return pWidget->mask() == expected + pBar->mask().translated(pBar->mapTo(pWidget, QPoint(0, 0)));
    })) << pWidget->mask().rectCount();
    /* Leaving hands the guest its former size back and the normal window returns. */
    ASSERT_TRUE(switchTo(UIActionIndex_ToggleSeamlessMode, UIVisualStateType_Normal));
    // A mask left on the normal window would cut away parts of it.
    EXPECT_TRUE(m_pMachine->mainWindowWidget()->mask().isEmpty());
}

TEST_F(ModesProcess, SeamlessLeavesWhenTheAdditionsStopAndReturnsWithThem)
{
    /* The guest's additions stop half a second into seamless mode and come back seconds later. */
    ASSERT_TRUE(startWindow(createMachine("Alpha", {{"QuilInternal/FakeGuest/AdditionsLevel", "2"},
                                                    {"QuilInternal/FakeGuest/AdditionsStopAfter", "50"},
                                                    {"QuilInternal/FakeGuest/AdditionsReturnAfter", "500"},
                                                    {"GUI/ShowMiniToolBar", "no"}})));
    // The additions come up on their own time after the start; the toggle cannot work before that.
    ASSERT_TRUE(waitFor([this] { return m_pMachine->uisession()->isGuestSupportsSeamless(); }));
    ASSERT_TRUE(switchTo(UIActionIndex_ToggleSeamlessMode, UIVisualStateType_Seamless));
    EXPECT_EQ(takeBoxes(m_pBoxes, kszConfirm).size(), 1u);

    /* Gone: the normal window again, and no way into seamless mode while they are away. */
    ASSERT_TRUE(waitFor([this] { return !m_pMachine->uisession()->isGuestSupportsSeamless(); }));
    // No toggle is triggered here: the window leaves the mode by itself. The widget is checked
    // too, since it can be absent between two modes.
    ASSERT_TRUE(waitFor([this] { return mode() == UIVisualStateType_Normal && m_pMachine->mainWindowWidget(); }));
    EXPECT_FALSE(action(UIActionIndex_ToggleSeamlessMode)->isEnabled());
    EXPECT_TRUE(m_pMachine->mainWindowWidget()->mask().isEmpty());

    /* Back: seamless again, shaped after the guest's strip. */
    ASSERT_TRUE(waitFor([this] { return mode() == UIVisualStateType_Seamless && m_pMachine->mainWindowWidget(); }));
    EXPECT_TRUE(action(UIActionIndex_ToggleSeamlessMode)->isEnabled());
    QWidget *pWidget = m_pMachine->mainWindowWidget();
    EXPECT_TRUE(waitFor([pWidget] { return pWidget->mask().rectCount() == 1 && pWidget->mask().boundingRect().height() == 32; }))
        << pWidget->mask().boundingRect().width() << "x" << pWidget->mask().boundingRect().height();
    // The first box was taken above, so this one belongs to the automatic return, which asks
    // again.
    EXPECT_EQ(takeBoxes(m_pBoxes, kszConfirm).size(), 1u);
    ASSERT_TRUE(switchTo(UIActionIndex_ToggleSeamlessMode, UIVisualStateType_Normal));
}

TEST_F(ModesProcess, ScaleStretchesTheGuestIntoItsWindowAndRepaintsScaledRectangles)
{
    /* Guest modes beyond the offscreen screen's size are allowed. */
    m_root.SetExtraData("GUI/MaxGuestResolution", "any");
    ASSERT_TRUE(startWindow(createMachine("Alpha", {{"QuilInternal/FakeGuest/AdditionsLevel", "2"}})));
    ASSERT_TRUE(waitFor([this] { return m_pMachine->uisession()->isGuestSupportsGraphics(); }));
    ASSERT_TRUE(switchTo(UIActionIndex_ToggleScaleMode, UIVisualStateType_Scale));
    std::vector<::Shown> const confirms = takeBoxes(m_pBoxes, kszConfirm);
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_TRUE(confirms[0].strText.contains("<b>Host+C</b>")) << confirms[0].strText.toStdString();
    EXPECT_FALSE(action(UIActionIndex_ToggleGuestAutoresize)->isVisible());
    EXPECT_FALSE(action(UIActionIndex_PerformWindowAdjust)->isVisible());

    /* The first scale window: 640 by 480, centred, without bars. */
    auto *pWindow = qobject_cast<QMainWindow *>(m_pMachine->mainWindowWidget());
    ASSERT_NE(pWindow, nullptr);
    // Without a stored place the default applies. On an 800x600 area the centred rectangle starts
    // at 80,60.
    QRect expected(0, 0, 640, 480);
    expected.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    EXPECT_TRUE(waitFor([pWindow, expected] { return pWindow->geometry() == expected; }))
        << pWindow->geometry().x() << "," << pWindow->geometry().y() << " " << pWindow->width() << "x"
        << pWindow->height();
    EXPECT_FALSE(pWindow->menuBar()->isVisible());
    EXPECT_EQ(pWindow->findChild<QStatusBar *>(), nullptr);
    UIMachineView *pView = view();
    UIFrameBuffer *pFrameBuffer = pView->frameBuffer();
    // The frame buffer scales to the viewport, and this size decides where a changed guest
    // rectangle lands.
    EXPECT_TRUE(waitFor([pView, pFrameBuffer] { return pFrameBuffer->scaleTarget() == pView->viewport()->size(); }));
    // With no menu bar and no status bar the viewport takes up the whole window.
    EXPECT_EQ(pView->viewport()->size(), QSize(640, 480));

    /* A 1024x768 guest at 512x384 and at scale 1: the repaint rectangles of a changed 10x10. */
    CDisplay display = m_pMachine->uisession()->session().GetConsole().GetDisplay();
    display.SetVideoModeHint(1024, 768, 32, 0);
    ASSERT_TRUE(waitFor([pFrameBuffer] { return pFrameBuffer->frameWidth() == 1024 && pFrameBuffer->frameHeight() == 768; }));
    EXPECT_EQ(pWindow->size(), QSize(640, 480)); /* the mode change keeps the window's size */
    // A paused guest draws nothing new, so the paint events recorded below come from the event
    // posted by the test.
    m_pMachine->uisession()->session().GetConsole().Pause();
    ASSERT_TRUE(waitFor([this] { return m_pMachine->uisession()->machineState() == KMachineState_Paused; }));
    PaintRecorder paints;
    pView->viewport()->installEventFilter(&paints);
    // The same sizes and rectangles as in the ScaleRepaint test, here through the event, the view
    // and a real paint.
    for (auto [size, rect] : {std::pair{QSize(512, 384), QRect(QPoint(49, 49), QPoint(57, 57))},
                              std::pair{QSize(1024, 768), QRect(QPoint(98, 98), QPoint(113, 113))}})
    {
        pWindow->resize(size);
        // A structured binding cannot be captured by name before C++20, hence the capture with an
        // initialiser.
        ASSERT_TRUE(waitFor([pFrameBuffer, size = size] { return pFrameBuffer->scaleTarget() == size; }));
        // Lets the full repaints caused by the resize run out before the list is cleared; a late
        // one would otherwise stand first in it.
        waitFor([] { return false; }, 300);
        paints.rects.clear();
        // Position and size are in guest pixels. Qt takes ownership of a posted event, so it must
        // come from new.
        QCoreApplication::postEvent(pView, new UIRepaintEvent(100, 100, 10, 10));
        EXPECT_TRUE(waitFor([&paints] { return !paints.rects.isEmpty(); }));
        EXPECT_EQ(paints.rects.value(0), rect) << size.width();
    }
    pView->viewport()->removeEventFilter(&paints);
    m_pMachine->uisession()->session().GetConsole().Resume();

    /* Leaving: the geometry is kept under its own key, the actions come back. */
    ASSERT_TRUE(waitFor([this] { return m_pMachine->uisession()->machineState() == KMachineState_Running; }));
    // Read before the switch, as the scale window does not outlive it.
    QRect const last = pWindow->geometry();
    ASSERT_TRUE(switchTo(UIActionIndex_ToggleScaleMode, UIVisualStateType_Normal));
    EXPECT_EQ(m_machine.GetExtraData("GUI/LastScaleWindowPosition"),
              QString("%1,%2,%3,%4").arg(last.x()).arg(last.y()).arg(last.width()).arg(last.height()));
    EXPECT_TRUE(action(UIActionIndex_ToggleGuestAutoresize)->isVisible());
    EXPECT_TRUE(action(UIActionIndex_PerformWindowAdjust)->isVisible());
    // Set on m_root and not on the machine, so the test has to clear it itself for the tests after
    // it.
    m_root.SetExtraData("GUI/MaxGuestResolution", QString());
}

TEST_F(ModesProcess, ScaleWindowsRememberTheirPlacesPerScreen)
{
    // The first screen's key has no number, the second screen's ends in 1. The values are x, y,
    // width and height.
    ASSERT_TRUE(startWindow(createMachine("Alpha", {{"GUI/LastScaleWindowPosition", "10,20,300,200"},
                                                    {"GUI/LastScaleWindowPosition1", "400,50,320,240"}},
                                          [](CMachine &machine) { machine.SetMonitorCount(2); })));
    ASSERT_TRUE(switchTo(UIActionIndex_ToggleScaleMode, UIVisualStateType_Scale));
    takeBoxes(m_pBoxes, kszConfirm);
    ASSERT_EQ(windows().size(), 2);
    EXPECT_TRUE(waitFor([this] { return windows().at(0)->machineWindow()->geometry() == QRect(10, 20, 300, 200); }));
    EXPECT_TRUE(waitFor([this] { return windows().at(1)->machineWindow()->geometry() == QRect(400, 50, 320, 240); }));
    windows().at(1)->machineWindow()->setGeometry(QRect(420, 60, 330, 250));
    // The new geometry must have been applied before the window closes, since closing is what
    // stores it.
    ASSERT_TRUE(waitFor([this] { return windows().at(1)->machineWindow()->geometry() == QRect(420, 60, 330, 250); }));
    ASSERT_TRUE(stopWindow());
    // Here the place is written by closing within the mode; the test before this one covers
    // leaving through the toggle.
    EXPECT_EQ(m_machine.GetExtraData("GUI/LastScaleWindowPosition1"), "420,60,330,250");
    EXPECT_EQ(m_machine.GetExtraData("GUI/Scale"), "on");
}

TEST_F(ModesProcess, HostHomeMenuPopsUpInTheMiddleWithItsFirstEntrySelected)
{
    ASSERT_TRUE(startWindow(createMachine("Alpha")));
    ASSERT_TRUE(switchTo(UIActionIndex_ToggleScaleMode, UIVisualStateType_Scale));
    takeBoxes(m_pBoxes, kszConfirm);
    QWidget *pWindow = m_pMachine->mainWindowWidget();
    /* Where the whole menu fits on the screen, so that it stays where it was put. */
    pWindow->setGeometry(0, 0, 400, 300);
    ASSERT_TRUE(waitFor([pWindow] { return pWindow->geometry() == QRect(0, 0, 400, 300); }));
    // Called through the meta-object by name, which works on a plain QWidget pointer. A slot that
    // was renamed would make this return false and fail here.
    ASSERT_TRUE(QMetaObject::invokeMethod(pWindow, "sltPopupMainMenu"));
    QMenu *pMenu = nullptr;
    ASSERT_TRUE(waitFor([&pMenu] {
        pMenu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // The popup alone is not enough: the first entry may be selected a moment after the menu
        // is shown.
        return pMenu && pMenu->activeAction();
    }));
    EXPECT_EQ(pMenu->activeAction(), pMenu->actions().value(0));
    /* The menu's top-left corner at the window's middle (the style may shift it by a few pixels). */
    QRect const geo = pWindow->geometry();
    // right() and bottom() are the last pixels inside, so for 400x300 at the origin the middle is
    // 399 / 2 = 199 and 299 / 2 = 149.
    QPoint const offset = pMenu->pos() - QPoint((geo.left() + geo.right()) / 2, (geo.top() + geo.bottom()) / 2);
    // The sum of the shifts in both directions, so 3 pixels each way still pass.
    EXPECT_LE(offset.manhattanLength(), 6) << offset.x() << "," << offset.y();
    // An open popup holds the mouse and the keyboard and would stand in the way of the fixture's
    // clean-up.
    pMenu->close();
}

} // namespace machinewindowtest
