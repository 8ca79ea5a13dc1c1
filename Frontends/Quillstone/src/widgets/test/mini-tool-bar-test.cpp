// The mini tool bar over a frameless window on injected host screens: where it hides and shows
// (whole screen or available area, top or bottom edge), the parent's resizes it takes, titles,
// the pin and the auto-hide checks, a window on no screen, and the machine settings its owners
// read and write. The timers run for real; every wait polls with a generous limit.
#include <widgets/QuilMiniToolBar.h>

#include <globals/host-screens.h>

#include "fake-api.h"

#include "QuilGuiWrappers.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

/** Screen 0 with a panel above and one below; screen 1 to its right without panels. */
const QList<QRect> g_screens{QRect(0, 0, 1024, 768), QRect(1024, 0, 1280, 1024)};
// What the panels leave free, which is where a seamless bar belongs. On screen 0 they take 24 rows
// at the top and 768 - 24 - 716 = 28 at the bottom, leaving rows 24 to 739. Both edges therefore
// differ from the whole screen, and a mix-up of the two lists shows.
const QList<QRect> g_available{QRect(0, 24, 1024, 716), QRect(1024, 0, 1280, 1024)};

// Checks about every 10 ms while events run, so the default limit is 3000 rounds. The condition is
// evaluated once more at the end, after it may already have been true, so it must have no side
// effects.
bool waitFor(const std::function<bool()> &done, int cMs = 30000)
{
    for (int i = 0; i < cMs / 10 && !done(); ++i)
        QTest::qWait(10);
    return done();
}

/** The widget the tool bar floats over; counts the resizes that reach it. */
class CentralWidget : public QWidget
{
public:
    using QWidget::QWidget;
    int cResizes = 0;

protected:
    void resizeEvent(QResizeEvent *pEvent) override
    {
        ++cResizes;
        QWidget::resizeEvent(pEvent);
    }
};

class MiniToolBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The setters return the source they replace; it is kept so that TearDown can put it back.
        // Both are set before any window exists, so the bar never sees the real screens.
        m_previousScreens = quilgui::setHostScreensSource([] { return g_screens; });
        m_previousAvailable = quilgui::setHostScreensAvailableSource([] { return g_available; });
        /* The pointer rests in the middle of screen 0, away from both edges. */
        QCursor::setPos(512, 384);
        // Without a frame, the window's geometry and its contents coincide, so the central widget
        // covers screen 0 exactly.
        m_pWindow = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        m_pWindow->setGeometry(g_screens.at(0));
        m_pCentral = new CentralWidget(m_pWindow.get());
        m_pCentral->setGeometry(0, 0, 1024, 768);
    }
    void TearDown() override
    {
        // The window goes first, taking the central widget with it, while the injected screens are
        // still in place.
        m_pWindow.reset();
        quilgui::setHostScreensAvailableSource(m_previousAvailable);
        quilgui::setHostScreensSource(m_previousScreens);
    }

    // The bar is created and titled before the window is shown, so the tests start from an exposed
    // window with the title "Alpha".
    QuilMiniToolBar *makeBar(QuilMiniToolBar::Edge enmEdge, bool fAutoHide)
    {
        m_pBar = new QuilMiniToolBar(m_pCentral, enmEdge, true, fAutoHide);
        m_pBar->setTitle("Alpha");
        m_pWindow->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_pWindow.get()));
        return m_pBar;
    }
    /** The global top-left corner of the tool bar. */
    QPoint globalPos() const { return m_pCentral->mapToGlobal(m_pBar->pos()); }
    // Where the top of a fully shown bar lies. QRect::bottom() is the last row inside the
    // rectangle, hence the + 1: on screen 0 a bar 20 high at the bottom edge starts at 767 - 20 +
    // 1 = 748 and ends on row 767.
    int shownY(bool fSeamless = false) const
    {
        QRect const screen = fSeamless ? g_available.at(0) : g_screens.at(0);
        return m_pBar->edge() == QuilMiniToolBar::EdgeTop ? screen.top() : screen.bottom() - m_pBar->height() + 1;
    }
    // Where a bar that has slid out lies: one row stays on the screen. With a height of 20, a top
    // bar sits at 0 - 20 + 1 = -19 and shows its last row; a bottom bar sits at 767 and shows its
    // first.
    int hiddenY(bool fSeamless = false) const
    {
        QRect const screen = fSeamless ? g_available.at(0) : g_screens.at(0);
        return m_pBar->edge() == QuilMiniToolBar::EdgeTop ? screen.top() - m_pBar->height() + 1 : screen.bottom();
    }
    /** Shows the tool bar and waits until it has slid in completely. */
    bool showCompletely(bool fSeamless = false)
    {
        m_pBar->updateVisibility(true, true);
        return waitFor([&] { return globalPos().y() == shownY(fSeamless); });
    }
    // Finds the pin by its tool tip; null if no action carries that text.
    QAction *pinAction() const
    {
        for (QAction *pAction : m_pBar->actions())
            if (pAction->toolTip() == QLatin1String("Always show the toolbar"))
                return pAction;
        return nullptr;
    }

    // Owns the central widget as its parent. The two raw pointers below dangle once TearDown has
    // reset the window.
    std::unique_ptr<QWidget> m_pWindow;
    CentralWidget *m_pCentral = nullptr;
    QuilMiniToolBar *m_pBar = nullptr;

private:
    quilgui::HostScreensSource m_previousScreens;
    quilgui::HostScreensSource m_previousAvailable;
};

struct PositionCase
{
    QuilMiniToolBar::Edge enmEdge;
    bool fSeamless;
};

class MiniToolBarPositionTest : public MiniToolBarTest, public ::testing::WithParamInterface<PositionCase>
{
};

TEST_P(MiniToolBarPositionTest, SlidesFromItsHiddenRowToTheScreenEdgeOrTheAvailableArea)
{
    makeBar(GetParam().enmEdge, false);
    // Set before the slide starts, because it decides which rectangle the bar slides along.
    m_pBar->setSeamless(GetParam().fSeamless);
    QList<int> steps;
    // Records the row of the bar at each reported step; the checks on start and step size below
    // rest on this list.
    QObject::connect(m_pBar, &QuilMiniToolBar::geometryUpdated, [&] { steps << globalPos().y(); });
    ASSERT_TRUE(showCompletely(GetParam().fSeamless)) << globalPos().y();

    // A top bar comes in downwards, a bottom bar upwards.
    int const iStepIn = GetParam().enmEdge == QuilMiniToolBar::EdgeTop ? 1 : -1;
    ASSERT_FALSE(steps.isEmpty());
    EXPECT_EQ(steps.first(), hiddenY(GetParam().fSeamless) + iStepIn) << "the first step leaves the hidden row";
    // The hidden and shown rows are height - 1 apart, so a bar 20 high reports 19 steps, the last
    // of them on the shown row.
    EXPECT_EQ(steps.size(), m_pBar->height() - 1) << "one pixel per step";
    QRect const screen = GetParam().fSeamless ? g_available.at(0) : g_screens.at(0);
    // Centred on the screen: at a width of 300 the bar starts at 512 - 150 = 362.
    EXPECT_EQ(globalPos().x(), screen.left() + screen.width() / 2 - m_pBar->width() / 2);

    /* The trapezoid's long side lies on the screen edge; the edge spacers cover its slanted sides. */
    int const h = m_pBar->height();
    // Mask points are in the bar's own coordinates, where row 0 is the top whichever edge the bar
    // is on.
    int const yEdge = GetParam().enmEdge == QuilMiniToolBar::EdgeTop ? 0 : h - 1;
    int const yInner = GetParam().enmEdge == QuilMiniToolBar::EdgeTop ? h - 1 : 0;
    // Two pixels from the left corner, the mask covers the row on the screen edge but not the
    // inner row, where the slant has cut the corner off.
    EXPECT_TRUE(m_pBar->mask().contains(QPoint(2, yEdge)));
    EXPECT_FALSE(m_pBar->mask().contains(QPoint(2, yInner)));
    EXPECT_TRUE(m_pBar->mask().contains(QPoint(m_pBar->width() / 2, yInner)));
    for (QAction *pEdge : {m_pBar->actions().first(), m_pBar->actions().last()})
        EXPECT_GE(m_pBar->widgetForAction(pEdge)->minimumWidth(), h) << "the edge spacers cover the slants";
}

// Both edges in both modes, as the expected rows differ each time: the screen ends at rows 0 and
// 767, the available area at 24 and 739.
INSTANTIATE_TEST_SUITE_P(EdgesAndModes, MiniToolBarPositionTest,
                         ::testing::Values(PositionCase{QuilMiniToolBar::EdgeTop, false},
                                           PositionCase{QuilMiniToolBar::EdgeTop, true},
                                           PositionCase{QuilMiniToolBar::EdgeBottom, false},
                                           PositionCase{QuilMiniToolBar::EdgeBottom, true}));

TEST_F(MiniToolBarTest, AParentResizeHidesTheBarAndNeverReachesTheParent)
{
    makeBar(QuilMiniToolBar::EdgeTop, false);
    ASSERT_TRUE(showCompletely());
    // Showing the window may already have caused resizes, so only the difference from here on
    // counts.
    int const cResizes = m_pCentral->cResizes;
    // The widget has its new size, yet its resizeEvent() does not run: the event is stopped before
    // it gets there.
    m_pCentral->resize(1000, 700);
    EXPECT_EQ(m_pCentral->size(), QSize(1000, 700));
    EXPECT_EQ(m_pCentral->cResizes, cResizes) << "the tool bar took the resize";
    EXPECT_EQ(globalPos().y(), hiddenY()) << "even a fully shown bar goes back to its hidden row";
}

TEST_F(MiniToolBarTest, TheSameTitleChangesNothingAndANewOneSlidesInAgain)
{
    makeBar(QuilMiniToolBar::EdgeBottom, false);
    ASSERT_TRUE(showCompletely());
    // Starts after the slide in, so a single step caused by the repeated title would show.
    QSignalSpy steps(m_pBar, &QuilMiniToolBar::geometryUpdated);
    QSize const size = m_pBar->size();
    m_pBar->setTitle("Alpha");
    // Gives a slide that was wrongly started again time to report a step.
    QTest::qWait(100);
    EXPECT_EQ(globalPos().y(), shownY());
    EXPECT_EQ(m_pBar->size(), size);
    EXPECT_EQ(steps.count(), 0);

    m_pBar->setTitle("Alpha with a much longer title [Running]");
    EXPECT_GT(m_pBar->width(), size.width());
    // Checked without waiting: the new title puts the bar on its hidden row within setTitle()
    // itself, and only the way back is animated.
    EXPECT_EQ(globalPos().y(), hiddenY());
    EXPECT_TRUE(waitFor([&] { return globalPos().y() == shownY(); })) << "a pinned bar comes back";
}

TEST_F(MiniToolBarTest, UnpinningLeavesTheBarShownUntilTheChecksSendItOut)
{
    makeBar(QuilMiniToolBar::EdgeTop, false);
    ASSERT_TRUE(showCompletely());
    QAction *pPin = pinAction();
    // The bar was made without auto-hide, which the pin shows as checked. Triggering it unchecks
    // it and turns auto-hide on.
    ASSERT_TRUE(pPin && pPin->isChecked());
    pPin->trigger();
    EXPECT_TRUE(m_pBar->autoHides());
    /* Ten checks 100 ms apart come first: nothing moves for a good while. */
    QTest::qWait(300);
    EXPECT_EQ(globalPos().y(), shownY()) << "unpinning does not hide the bar at once";
    EXPECT_TRUE(waitFor([&] { return globalPos().y() == hiddenY(); })) << globalPos().y();
    EXPECT_TRUE(m_pBar->isVisible()) << "only its last row shows";
}

TEST_F(MiniToolBarTest, TheChecksOutsideStartTheSlideOutOnlyOnce)
{
    makeBar(QuilMiniToolBar::EdgeTop, true);
    // The bar begins on its hidden row, so that position alone would not prove that it ever came
    // in. The wait below therefore asks for at least one recorded step too.
    QSignalSpy steps(m_pBar, &QuilMiniToolBar::geometryUpdated);
    m_pBar->updateVisibility(true, true);
    /* In, then out after ten checks (on a slow machine perhaps before it was all in). */
    ASSERT_TRUE(waitFor([&] { return steps.count() > 0 && globalPos().y() == hiddenY(); })) << globalPos().y();

    /* The pointer moves over the visible row and away again: the bar comes back and stays,
       however many further checks find the pointer outside. */
    QMouseEvent move(QEvent::MouseMove, QPointF(m_pBar->width() / 2, m_pBar->height() - 1), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    // Sent straight to the bar while the real pointer stays in the middle of the screen. The bar
    // comes back for the event, but the following checks still find the pointer outside.
    QApplication::sendEvent(m_pBar, &move);
    ASSERT_TRUE(waitFor([&] { return globalPos().y() == shownY(); }));
    // Longer than ten checks at 100 ms, which take about one second, so a second slide out would
    // have begun by the end.
    QTest::qWait(1500);
    EXPECT_EQ(globalPos().y(), shownY());
}

TEST_F(MiniToolBarTest, AWindowOnNoScreenDoesNotMoveTheBarButItsSlideGoesOn)
{
    makeBar(QuilMiniToolBar::EdgeBottom, false);
    ASSERT_TRUE(showCompletely());
    /* Out to the hidden row; the slide is over once the bar hides itself. */
    m_pBar->updateVisibility(false, true);
    // Unlike the auto-hide case, this slide out ends with the widget hidden.
    ASSERT_TRUE(waitFor([&] { return m_pBar->isHidden(); }));
    // Makes the bar visible again without a slide, which leaves it on its hidden row as a known
    // start.
    m_pBar->show();
    ASSERT_EQ(globalPos().y(), hiddenY());

    // Beyond both screens, which end at x = 1024 + 1280 = 2304 and y = 1024.
    m_pWindow->move(5000, 5000);
    ASSERT_TRUE(waitFor([&] { return m_pWindow->geometry().topLeft() == QPoint(5000, 5000); }));
    // Relative to the central widget, so moving the window does not change it; only a step of the
    // bar would.
    QPoint const before = m_pBar->pos();
    QSignalSpy steps(m_pBar, &QuilMiniToolBar::geometryUpdated);
    m_pBar->updateVisibility(true, true);
    QTest::qWait(300);
    EXPECT_EQ(m_pBar->pos(), before);
    EXPECT_EQ(steps.count(), 0);

    /* Back on a screen, the slide that kept running brings the bar in. */
    m_pWindow->move(0, 0);
    EXPECT_TRUE(waitFor([&] { return globalPos().y() == shownY(); })) << globalPos().y();
    // The spy counted nothing while the window was off the screens, so these steps were made after
    // its return.
    EXPECT_GT(steps.count(), 0);
}

TEST_F(MiniToolBarTest, PointerMovementDoesNotReverseASlideOutThatHides)
{
    makeBar(QuilMiniToolBar::EdgeBottom, true);
    ASSERT_TRUE(showCompletely());
    m_pBar->updateVisibility(false, true);
    // Row 1 lies near the inner side of a bottom bar. The event follows directly on the start of
    // the slide, before any timer can run, so the bar gets it while it is on its way out.
    QMouseEvent move(QEvent::MouseMove, QPointF(m_pBar->width() / 2, 1), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(m_pBar, &move);
    // Being hidden at the end proves that the slide ran through. In the auto-hide test above, the
    // same kind of event brings the bar back.
    EXPECT_TRUE(waitFor([&] { return m_pBar->isHidden(); })) << globalPos().y();
    EXPECT_EQ(globalPos().y(), hiddenY());
}

TEST_F(MiniToolBarTest, MenusGoBeforeTheTitleAsInstantButtonsAndTheButtonsSignal)
{
    makeBar(QuilMiniToolBar::EdgeTop, false);
    QMenu machine("Machine"), view("View");
    m_pBar->addMenus({&machine, &view});
    QList<QAction *> const actions = m_pBar->actions();
    int const iMachine = actions.indexOf(machine.menuAction());
    int const iView = actions.indexOf(view.menuAction());
    ASSERT_GE(iMachine, 0);
    // With the pin at index 3, the gap is 4, the first menu 5, the next gap 6 and the second menu
    // 7.
    EXPECT_EQ(iMachine, actions.indexOf(pinAction()) + 2) << "after the pin and a gap";
    EXPECT_EQ(iView, iMachine + 2) << "a gap between the menus";
    for (QMenu *pMenu : {&machine, &view})
    {
        auto *pButton = qobject_cast<QToolButton *>(m_pBar->widgetForAction(pMenu->menuAction()));
        ASSERT_TRUE(pButton);
        EXPECT_EQ(pButton->popupMode(), QToolButton::InstantPopup);
        EXPECT_TRUE(pButton->autoRaise());
    }

    QSignalSpy minimize(m_pBar, &QuilMiniToolBar::minimizeAction);
    QSignalSpy exit(m_pBar, &QuilMiniToolBar::exitAction);
    QSignalSpy close(m_pBar, &QuilMiniToolBar::closeAction);
    // The last action is the edge spacer and the three before it are the buttons: with 20 actions
    // these are 16, 17 and 18.
    QList<QAction *> const buttons = actions.mid(actions.size() - 4, 3);
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons.at(0)->toolTip(), "Minimize Window");
    EXPECT_EQ(buttons.at(1)->toolTip(), "Exit Full Screen or Seamless Mode");
    EXPECT_EQ(buttons.at(2)->toolTip(), "Close VM");
    for (QAction *pButton : buttons)
        pButton->trigger();
    // A total of three, with one each for minimize and exit, leaves exactly one for close.
    EXPECT_EQ(minimize.count() + exit.count() + close.count(), 3);
    EXPECT_EQ(minimize.count(), 1);
    EXPECT_EQ(exit.count(), 1);
}

/** The owners' side: the machine's keys decide on the bar and keep its pin. */
class MiniToolBarSettingsTest : public MiniToolBarTest
{
protected:
    void SetUp() override
    {
        MiniToolBarTest::SetUp();
        // The test holds a reference of its own, released in TearDown, so the fake outlives the
        // wrapper and can be inspected directly.
        m_pMachine = fakeapi::make<fakeapi::Machine>();
        m_machine = CMachine(static_cast<IMachine *>(m_pMachine));
    }
    void TearDown() override
    {
        // The wrapper lets go of the machine before the test gives up its own reference.
        m_machine = CMachine();
        m_pMachine->Release();
        MiniToolBarTest::TearDown();
    }
    fakeapi::Object<fakeapi::Machine> *m_pMachine = nullptr;
    CMachine m_machine;
};

TEST_F(MiniToolBarSettingsTest, NoToolBarWhenHiddenAndItsAutoHideKeyStays)
{
    m_pMachine->extraData[u"GUI/ShowMiniToolBar"] = u"no";
    m_pMachine->extraData[u"GUI/MiniToolBarAutoHide"] = u"off";
    QuilMiniToolBar *pBar = QuilMiniToolBar::createForMachine(m_pCentral, m_machine);
    EXPECT_EQ(pBar, nullptr);
    // The test reads extraData as a plain member, so the counter moves only if saveSettings()
    // calls the machine.
    long const cCalls = m_pMachine->cCalls;
    // pBar is null here, which saveSettings() accepts, leaving the stored pin as it is.
    QuilMiniToolBar::saveSettings(pBar, m_machine);
    EXPECT_EQ(m_pMachine->cCalls, cCalls) << "nothing written";
    EXPECT_EQ(m_pMachine->extraData[u"GUI/MiniToolBarAutoHide"], u"off");
}

TEST_F(MiniToolBarSettingsTest, TheKeysGiveEdgeAndPinAndThePinIsStored)
{
    // No key is set yet, so this bar shows the defaults: bottom edge, auto-hide on.
    std::unique_ptr<QuilMiniToolBar> pDefault(QuilMiniToolBar::createForMachine(m_pCentral, m_machine));
    ASSERT_TRUE(pDefault);
    EXPECT_EQ(pDefault->edge(), QuilMiniToolBar::EdgeBottom);
    EXPECT_TRUE(pDefault->autoHides());
    // Deleted before the next bar is made, so there is one bar at a time on the central widget.
    pDefault.reset();

    m_pMachine->extraData[u"GUI/MiniToolBarAlignment"] = u"top";
    m_pMachine->extraData[u"GUI/MiniToolBarAutoHide"] = u"off";
    std::unique_ptr<QuilMiniToolBar> pPinned(QuilMiniToolBar::createForMachine(m_pCentral, m_machine));
    ASSERT_TRUE(pPinned);
    EXPECT_EQ(pPinned->edge(), QuilMiniToolBar::EdgeTop);
    EXPECT_FALSE(pPinned->autoHides());
    pPinned.reset();

    m_pMachine->extraData.clear();
    // Stored in the fixture's member because pinAction() looks there.
    m_pBar = QuilMiniToolBar::createForMachine(m_pCentral, m_machine);
    ASSERT_TRUE(m_pBar && m_pBar->autoHides());
    pinAction()->trigger();
    QuilMiniToolBar::saveSettings(m_pBar, m_machine);
    EXPECT_EQ(m_pMachine->extraData[u"GUI/MiniToolBarAutoHide"], u"off");
    // Unpins again; saving must then replace the "off" stored a moment ago.
    pinAction()->trigger();
    QuilMiniToolBar::saveSettings(m_pBar, m_machine);
    EXPECT_EQ(m_pMachine->extraData[u"GUI/MiniToolBarAutoHide"], u"");
}

} // namespace
