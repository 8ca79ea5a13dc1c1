// The VM window's root, logic and normal window on the real console: the start-up presentation,
// the title, the pause toggle following another client, the closing keys, and the view factory.
#include <gtest/gtest.h>

#include "machine-window-fixture.h"

#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineWindow.h>
#include <machinewindow/UIMachineWindowNormal.h>
#include <machinewindow/UIVisualState.h>

#include <globals/QuilGlobal.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UIFrameBuffer.h>
#include <vmwindow/UIIndicatorsPool.h>
#include <vmwindow/UIMachineView.h>
#include <vmwindow/UISession.h>

#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>
#include <QStatusBar>
#include <QWidget>
#include <QWindow>
#include <widgets/QIStateIndicator.h>

#include <chrono>

namespace machinewindowtest {

TEST_F(MachineWindowProcess, StartsInNormalModeWithTheTitleAndFollowsPauseFromAnotherClient)
{
    CMachine machine = createMachine("Alpha");
    ASSERT_TRUE(startWindow(machine));
    QWidget *pWindow = m_pMachine->mainWindowWidget();
    ASSERT_NE(pWindow, nullptr);
    EXPECT_EQ(QuilGlobal::instance().vmWindow(), pWindow);
    EXPECT_EQ(m_pMachine->visualState()->visualStateType(), UIVisualStateType_Normal);
    EXPECT_TRUE(waitFor([pWindow] { return pWindow->windowTitle() == "Alpha [Running] - Zelt"; }))
        << pWindow->windowTitle().toStdString();
    EXPECT_EQ(m_pMachine->machineLogic()->machineWindows().size(), 1);

    /* Paused and resumed by another client: the toggle follows without being toggled. */
    UIAction *pPause = m_pMachine->actionsPool()->action(UIActionIndex_TogglePause);
    QSignalSpy toggled(pPause, &QAction::toggled);
    CSession other = sharedSession(machine);
    ASSERT_TRUE(other.hasInterface());
    other.GetConsole().Pause();
    EXPECT_TRUE(waitFor([pPause] { return pPause->isChecked(); }));
    EXPECT_TRUE(waitFor([pWindow] { return pWindow->windowTitle() == "Alpha [Paused] - Zelt"; }));
    other.GetConsole().Resume();
    EXPECT_TRUE(waitFor([pPause] { return !pPause->isChecked(); }));
    EXPECT_EQ(toggled.count(), 0);
    other.UnlockMachine();
}

TEST_F(MachineWindowProcess, StatusBarHoldsTheIndicatorsInOrderAndHidesAnUnusableUSB)
{
    CMachine machine = createMachine("Sigma");
    ASSERT_TRUE(startWindow(machine));
    auto *pWindow = qobject_cast<UIMachineWindowNormal *>(m_pMachine->mainWindowWidget());
    ASSERT_NE(pWindow, nullptr);
    QWidget *pStrip = pWindow->indicator(UIIndicatorSlot_HardDisks)->parentWidget();
    ASSERT_NE(pStrip, nullptr);
    EXPECT_EQ(pStrip->parentWidget(), pWindow->statusBar());
    QLayout *pLayout = pStrip->layout();
    ASSERT_EQ(pLayout->count(), 10);
    int const aOrder[] = {UIIndicatorSlot_HardDisks,     UIIndicatorSlot_OpticalDisks,    UIIndicatorSlot_FloppyDisks,
                          UIIndicatorSlot_USBDevices,    UIIndicatorSlot_NetworkAdapters, UIIndicatorSlot_SharedFolders,
                          UIIndicatorSlot_Virtualization};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(pLayout->itemAt(i)->widget(), pWindow->indicator(aOrder[i])) << "position " << i;
    auto *pSeparator = qobject_cast<QFrame *>(pLayout->itemAt(7)->widget());
    ASSERT_NE(pSeparator, nullptr);
    EXPECT_EQ(pSeparator->frameStyle(), 0x35);
    EXPECT_EQ(pLayout->itemAt(8)->widget(), pWindow->indicator(UIIndicatorSlot_Mouse));
    QWidget *pHostkeyContainer = pLayout->itemAt(9)->widget();
    ASSERT_NE(pHostkeyContainer, nullptr);
    ASSERT_EQ(pHostkeyContainer->layout()->count(), 2);
    EXPECT_EQ(pHostkeyContainer->layout()->itemAt(0)->widget(), pWindow->indicator(UIIndicatorSlot_Hostkey));
    EXPECT_EQ(pHostkeyContainer->layout()->itemAt(1)->widget(), pWindow->hostkeyLabel());

    /* A machine's USB controller that is off: the indicator is hidden and stays unpolled. */
    CUSBController const usb = machine.GetUSBController();
    ASSERT_TRUE(usb.hasInterface());
    ASSERT_FALSE(usb.GetEnabled());
    QIStateIndicator *pUsb = pWindow->indicator(UIIndicatorSlot_USBDevices);
    EXPECT_TRUE(pUsb->isHidden());
    waitFor([] { return false; }, 300); // several 50 ms polls
    EXPECT_EQ(pUsb->state(), 0);
    /* The other devices without anything to watch stay at rest as well. */
    EXPECT_EQ(pWindow->indicator(UIIndicatorSlot_HardDisks)->state(), 0);
    EXPECT_EQ(pWindow->indicator(UIIndicatorSlot_FloppyDisks)->state(), 0);
}

TEST_F(MachineWindowProcess, ViewFactoryAndRatio)
{
    ASSERT_TRUE(startWindow(createMachine("Beta")));
    UIMachineWindow *pWindow = m_pMachine->machineLogic()->mainMachineWindow();
    ASSERT_NE(pWindow, nullptr);
    EXPECT_EQ(UIMachineView::create(pWindow, 0, UIVisualStateType(4), false), nullptr);
    UIMachineView::destroy(nullptr);
    UIMachineView *pView = pWindow->machineView();
    ASSERT_NE(pView, nullptr);
    UIFrameBuffer *pFrameBuffer = pView->frameBuffer();
    ASSERT_NE(pFrameBuffer, nullptr);
    ASSERT_TRUE(waitFor([pFrameBuffer] { return pFrameBuffer->frameHeight() > 0; }));
    EXPECT_DOUBLE_EQ(pView->aspectRatio(), double(pFrameBuffer->frameWidth()) / double(pFrameBuffer->frameHeight()));
}

TEST_F(MachineWindowProcess, AViewportSizeTheWindowSystemReportsLateIsLaidOutAgain)
{
    ASSERT_TRUE(startWindow(createMachine("Gamma", {{"QuilInternal/FakeGuest/AdditionsLevel", "2"}})));
    UIMachineView *pView = m_pMachine->machineLogic()->mainMachineWindow()->machineView();
    ASSERT_NE(pView, nullptr);
    ASSERT_TRUE(waitFor([this] { return m_pMachine->uisession()->isGuestSupportsGraphics(); }));
    /* A guest screen the window can fit on the screen: the viewport has the whole area, no scroll
       bars, and the window system's notice of that size is in. */
    m_pMachine->uisession()->session().GetConsole().GetDisplay().SetVideoModeHint(640, 400, 32, 0);
    QWidget *pViewport = pView->viewport();
    QWindow *pNative = pViewport->windowHandle();
    ASSERT_NE(pNative, nullptr) << "the viewport is a native window";
    ASSERT_TRUE(waitFor([&] {
        return pViewport->size() == QSize(640, 400) && pView->maximumViewportSize() == pViewport->size() &&
               pNative->size() == pViewport->size();
    })) << pViewport->width() << "x" << pViewport->height();
    /* A notice of a size the area had left (its viewport beside scroll bars) comes late: the
       viewport goes back to the size the area gives it. */
    pNative->resize(QSize(626, 386));
    ASSERT_TRUE(waitFor([&] { return pViewport->size() != QSize(640, 400); })) << "the late size reached the viewport";
    EXPECT_TRUE(waitFor([&] { return pViewport->size() == QSize(640, 400) && pNative->size() == QSize(640, 400); }))
        << "the viewport stays at " << pViewport->width() << "x" << pViewport->height() << " in a view of "
        << pView->width() << "x" << pView->height();
}

/* One machine per process: each row is a test of its own. */
struct PresentationRow
{
    const char *pszScale, *pszSeamless, *pszFullscreen;
    UIVisualStateType enmInitial;
    bool fSeamlessRequested;
};

class PresentationKeys : public MachineWindowProcess, public ::testing::WithParamInterface<PresentationRow>
{
};

TEST_P(PresentationKeys, StartUpChoiceAndWhatClosingWrites)
{
    const PresentationRow &row = GetParam();
    CMachine machine = createMachine("Gamma", {{"GUI/Scale", row.pszScale},
                                               {"GUI/Seamless", row.pszSeamless},
                                               {"GUI/Fullscreen", row.pszFullscreen}});
    ASSERT_TRUE(startWindow(machine));
    EXPECT_EQ(m_pMachine->initialStateType(), row.enmInitial);
    EXPECT_EQ(m_pMachine->isSeamlessModeRequested(), row.fSeamlessRequested);
    /* Scale and fullscreen start in their mode after the confirmation; a seamless request waits
       for additions, which do not run here. */
    EXPECT_EQ(m_pMachine->visualState()->visualStateType(), row.enmInitial);
    EXPECT_NE(m_pMachine->mainWindowWidget(), nullptr);
    for (auto it = m_pBoxes->shown.begin(); it != m_pBoxes->shown.end();)
        it = it->strText.contains("will be now switched to") ? m_pBoxes->shown.erase(it) : it + 1;
    ASSERT_TRUE(stopWindow());
    /* The mode in force at the end keeps its key "on"; the others go. */
    for (auto [pszKey, enmMode] : {std::pair{"GUI/Scale", UIVisualStateType_Scale},
                                   std::pair{"GUI/Seamless", UIVisualStateType_Seamless},
                                   std::pair{"GUI/Fullscreen", UIVisualStateType_Fullscreen}})
        EXPECT_EQ(machine.GetExtraData(pszKey), enmMode == row.enmInitial ? QString("on") : QString()) << pszKey;
}

INSTANTIATE_TEST_SUITE_P(Rows, PresentationKeys,
                         ::testing::Values(PresentationRow{"on", "", "on", UIVisualStateType_Scale, false},
                                           PresentationRow{"", "on", "on", UIVisualStateType_Normal, true},
                                           PresentationRow{"On", "ON", "on", UIVisualStateType_Fullscreen, false},
                                           PresentationRow{"", "yes", "", UIVisualStateType_Normal, false}));

/* The stored geometry of the normal window: read when it opens, written when it goes. */
struct GeometryRow
{
    const char *pszName;
    const char *pszStored;
    bool fMaximised;
};

class NormalGeometry : public MachineWindowProcess, public ::testing::WithParamInterface<GeometryRow>
{
};

TEST_P(NormalGeometry, MaximisedStateIsRestoredAndClosingWritesTheNormalGeometry)
{
    const GeometryRow &row = GetParam();
    CMachine machine = createMachine("Eta", {{"GUI/LastNormalWindowPosition", row.pszStored}});
    ASSERT_TRUE(startWindow(machine));
    auto *pWindow = qobject_cast<UIMachineWindowNormal *>(m_pMachine->mainWindowWidget());
    ASSERT_NE(pWindow, nullptr);
    /* The offscreen screen is only as large as the guest's 800x600: every window is fitted to
       it, so where a stored value puts the window cannot show here; its maximised state does.
       Started from powered off, the size is the guest's, not the stored one. */
    EXPECT_NE(pWindow->normalGeometry().size(), QSize(500, 400));
    if (row.fMaximised)
    {
        EXPECT_TRUE(waitFor([pWindow] { return pWindow->isMaximized(); }));
    }
    else
    {
        EXPECT_FALSE(pWindow->isMaximized());
    }

    /* The window follows the guest's mode changes: what closing writes is the geometry once the
       guest shows its card (800 wide) and the window has stayed where it is for a second. */
    UIMachineView *pView = pWindow->machineView();
    ASSERT_NE(pView, nullptr);
    EXPECT_TRUE(waitFor([pView] { return pView->frameBuffer() && pView->frameBuffer()->frameWidth() == 800; }));
    QRect before = pWindow->normalGeometry();
    auto stableSince = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitFor(
        [&] {
            if (pWindow->normalGeometry() != before)
            {
                before = pWindow->normalGeometry();
                stableSince = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - stableSince > std::chrono::seconds(1);
        }));
    ASSERT_TRUE(stopWindow());
    QString const strExpected = QStringLiteral("%1,%2,%3,%4%5")
                                    .arg(before.x())
                                    .arg(before.y())
                                    .arg(before.width())
                                    .arg(before.height())
                                    .arg(row.fMaximised ? ",max" : "");
    EXPECT_EQ(machine.GetExtraData("GUI/LastNormalWindowPosition"), strExpected);
    /* Screen 1's key is not screen 0's. */
    EXPECT_EQ(machine.GetExtraData("GUI/LastNormalWindowPosition1"), QString());
}

INSTANTIATE_TEST_SUITE_P(Rows, NormalGeometry,
                         ::testing::Values(GeometryRow{"Stored", "30,40,500,400", false},
                                           GeometryRow{"Maximised", "30,40,500,400,max", true},
                                           GeometryRow{"MaxInOtherCase", "30,40,500,400,Max", false},
                                           GeometryRow{"MaxOfThreeItems", "30,40,500,max", false},
                                           GeometryRow{"MaxOfANonNumber", "x,40,500,400,max", false},
                                           GeometryRow{"Absent", "", false}),
                         [](const ::testing::TestParamInfo<GeometryRow> &info) { return std::string(info.param.pszName); });

} // namespace machinewindowtest
