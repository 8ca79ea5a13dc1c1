// The manager window: its geometry, splitter and bars from the stored settings, the actions'
// states for the selected machine, machine events, and the list order across windows.
#include "manager-test.h"

#include <widgets/QIArrowSplitter.h>
#include <widgets/UIBar.h>

#include <manager/UIVMDesktop.h>

#include <globals/QuilMediaList.h>
#include <globals/QuilMedium.h>

#include <QDialog>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

namespace selectorwindowtest {

using namespace mgrfakes;

// Each case stores a position, builds a window from it, checks the geometry and closes the window,
// which writes the position back. A value that is malformed or off the screen must lead to the
// default geometry.
TEST_F(ManagerTest, StoredWindowPositionIsCheckedAgainstTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint centre((area.left() + area.right()) / 2, (area.top() + area.bottom()) / 2);
    struct Case
    {
        // The stored form is x, y, width and height, with an optional "max" at the end. For
        // "-500,100,300,300" the right edge is at -500 + 300 = -200, so nothing of the window
        // would be seen on a screen that starts at 0.
        const char16_t *pszStored;
        QRect expected; ///< null: 770 x 550 centred
        bool fMaximised;
    } const aCases[] = {
        {u"10,0,800,600", QRect(), false},            // y must be above 0
        {u"", QRect(), false},
        {u"100,100,abc,600", QRect(), false},
        {u"5000,100,300,300", QRect(), false},        // right of the area
        {u"-500,100,300,300", QRect(), false},        // x + w does not reach the area
        {u"100,100,5000,5000", QRect(QPoint(100, 100), area.size()), false},
        {u"20,30,500,400,max", QRect(20, 30, 500, 400), true},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(QString::fromStdU16String(c.pszStored).toStdString());
        // The position has to be stored before window() is called, because the window takes its
        // geometry while it is being built.
        setExtra(u"GUI/LastWindowPosition", c.pszStored);
        QuilSelectorWnd &wnd = window();
        // The default size grows to the window's minimum and is then cut to the screen, in this
        // order, so on a small screen the screen wins.
        if (c.expected.isNull())
        {
            /* centred */
            EXPECT_EQ(wnd.geometry().size(), QSize(770, 550).expandedTo(wnd.minimumSizeHint()).boundedTo(area.size()));
            // One pixel of tolerance takes up the integer rounding when an even size is centred.
            EXPECT_LE(std::abs(wnd.geometry().center().x() - centre.x()), 1);
            EXPECT_LE(std::abs(wnd.geometry().center().y() - centre.y()), 1);
        }
        else
        {
            EXPECT_EQ(wnd.isMaximized(), c.fMaximised);
            // A maximised window has the geometry of the screen, so its normal geometry is checked
            // through the text written on closing. For "100,100,5000,5000" the position stays and
            // only the size is cut to the area.
            if (!c.fMaximised)
            {
                EXPECT_EQ(wnd.geometry(), c.expected);
            }
        }
        closeWindow();
        /* The normal geometry goes back, with ",max" behind it when the window was maximised. */
        if (c.fMaximised)
        {
            EXPECT_EQ(extra(u"GUI/LastWindowPosition"), "20,30,500,400,max");
        }
    }
}

TEST_F(ManagerTest, SplitterSizesNeedExactlyTwoNumbersAndBarsExactlyTrue)
{
    struct Case
    {
        const char16_t *pszSizes;
        bool fStoredUsed;
    } const aCases[] = {{u"300", false}, {u"100,200,300", false}, {u"a,b", false}, {u"250,400", true}};
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(QString::fromStdU16String(c.pszSizes).toStdString());
        // A fixed window size gives the splitter the same width to share out in every case.
        setExtra(u"GUI/LastWindowPosition", u"10,10,800,500");
        setExtra(u"GUI/SplitterSizes", c.pszSizes);
        QuilSelectorWnd &wnd = window();
        // The splitter gives its panes their real sizes when it is laid out, so the window is
        // shown and its events are handled before the sizes are read.
        wnd.show();
        QCoreApplication::processEvents();
        const QList<int> sizes = wnd.splitter()->sizes();
        ASSERT_EQ(sizes.size(), 2);
        if (c.fStoredUsed)
        {
            // The splitter scales the stored numbers to its real width, so the ratio is compared
            // and not the pixels. 250 / 400 is 0.625 and the default is about 0.667; the tolerance
            // of 0.01 keeps the two apart.
            EXPECT_NEAR(double(sizes.at(0)) / sizes.at(1), 250.0 / 400.0, 0.01) << sizes.at(0) << " " << sizes.at(1);
        }
        else /* the stretch factors: 2 : 3 */
        {
            // Had "100,200,300" been used for its first two numbers, the ratio would be 0.5, well
            // outside the tolerance around 0.667.
            EXPECT_NEAR(double(sizes.at(0)) / sizes.at(1), 2.0 / 3.0, 0.05) << sizes.at(0) << " " << sizes.at(1);
        }
        closeWindow();
    }

    for (const char16_t *pszToolbar : {u"", u"true", u"yes", u"false"})
    {
        setExtra(u"GUI/Toolbar", pszToolbar);
        setExtra(u"GUI/Statusbar", pszToolbar);
        // Nothing stored means shown; otherwise just the exact word "true" shows the bars, so
        // "yes" hides them like "false".
        const bool fShown = std::u16string(pszToolbar).empty() || std::u16string(pszToolbar) == u"true";
        // The window is not shown in this loop, and isVisible() would be false for every child of
        // it; isHidden() tells whether the bar itself was hidden.
        EXPECT_EQ(!window().mainBar()->isHidden(), fShown) << QString::fromStdU16String(pszToolbar).toStdString();
        EXPECT_EQ(!window().statusBar()->isHidden(), fShown);
        closeWindow();
    }
}

// Each row sets up one machine in a given state, opens a window with it selected and reads eight
// actions as a string of digits.
TEST_F(ManagerTest, ActionsFollowTheSelectedMachine)
{
    struct Case
    {
        const char *pszWhat;
        MachineState enmState;
        SessionState enmSession;
        BOOL fAccessible;
        // This decides whether "S&how" can be used: the two running rows differ in the fourth
        // digit alone, "10010101" with a window to show and "10000101" without.
        BOOL fCanShow;
        const char *pszStart;
        // settings, clone, remove, start, discard, pause, refresh, logs
        const char *pszEnabled;
        bool fPauseChecked;
    } const aCases[] = {
        {"powered off", MachineState_PoweredOff, SessionState_Unlocked, TRUE, FALSE, "S&tart", "11110001", false},
        {"saved", MachineState_Saved, SessionState_Unlocked, TRUE, FALSE, "S&tart", "01111001", false},
        {"running, window shown", MachineState_Running, SessionState_Locked, TRUE, TRUE, "S&how", "10010101", false},
        {"running, no window", MachineState_Running, SessionState_Locked, TRUE, FALSE, "S&how", "10000101", false},
        {"paused", MachineState_Paused, SessionState_Locked, TRUE, FALSE, "S&how", "10000101", true},
        {"stuck", MachineState_Stuck, SessionState_Locked, TRUE, FALSE, "S&how", "00000001", false},
        {"inaccessible", MachineState_PoweredOff, SessionState_Unlocked, FALSE, FALSE, "S&tart", "00100010", false},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        // The state is set completely before window() is called, since the window reads the
        // machine and sets its actions as it is built.
        ListMachine *pMachine = m_pRoot->addListMachine(u"vm", u"{00000000-0000-0000-0000-000000000001}", c.enmState);
        pMachine->enmSessionState = c.enmSession;
        pMachine->fAccessible = c.fAccessible;
        pMachine->fCanShowConsoleWindow = c.fCanShow;
        QuilSelectorWnd &wnd = window();
        QSignalSpy pauses(wnd.vmPauseAction(), &QAction::toggled);
        // The order must match the digits of pszEnabled. For the powered-off row "11110001" means
        // settings, clone, remove, start and logs enabled, and discard, pause and refresh
        // disabled.
        const QAction *aActions[] = {wnd.vmConfigAction(), wnd.vmCloneAction(), wnd.vmDeleteAction(),
                                     wnd.vmStartAction(), wnd.vmDiscardAction(), wnd.vmPauseAction(),
                                     wnd.vmRefreshAction(), wnd.vmShowLogsAction()};
        QString strEnabled;
        for (const QAction *pAction : aActions)
            strEnabled += pAction->isEnabled() ? '1' : '0';
        EXPECT_EQ(strEnabled, c.pszEnabled);
        EXPECT_EQ(wnd.vmStartAction()->text(), c.pszStart);
        EXPECT_EQ(wnd.vmPauseAction()->isChecked(), c.fPauseChecked);
        EXPECT_EQ(pauses.count(), 0) << "the check state never runs the pause command";
        // New and Add need no selected machine, so they stay enabled in every row of the table.
        EXPECT_EQ(wnd.vmNewAction()->isEnabled() && wnd.vmAddAction()->isEnabled(), true);
        // The details pane offers its refresh for an inaccessible machine alone, in step with the
        // refresh action.
        EXPECT_EQ(wnd.desktop()->isRefreshShown(), !c.fAccessible);
        closeWindow();
        // The window is closed first, then the fake's reference is released and the entry removed,
        // so the next row again starts with a single machine and can use the same id.
        m_pRoot->machines.back()->Release();
        m_pRoot->machines.pop_back();
    }
}

TEST_F(ManagerTest, EmptyListShowsTheWelcomeTextAndToolTipsCarryTheKeys)
{
    QuilSelectorWnd &wnd = window();
    EXPECT_TRUE(wnd.desktop()->shownText().startsWith("Welcome to Quillstone!")) << wnd.desktop()->shownText().toStdString();
    // These eight actions work on the selected machine, so with an empty list all of them are off.
    for (const QAction *pAction : {wnd.vmConfigAction(), wnd.vmCloneAction(), wnd.vmDeleteAction(),
                                   wnd.vmStartAction(), wnd.vmDiscardAction(), wnd.vmPauseAction(),
                                   wnd.vmRefreshAction(), wnd.vmShowLogsAction()})
        EXPECT_FALSE(pAction->isEnabled()) << pAction->text().toStdString();
    EXPECT_TRUE(wnd.vmNewAction()->isEnabled());
    // The tool tip is the action's name without the mnemonic mark, followed by its shortcut in
    // brackets.
    EXPECT_EQ(wnd.vmNewAction()->toolTip(), "New (Ctrl+N)");
    EXPECT_EQ(wnd.vmDiscardAction()->toolTip(), "Discard Saved State (Ctrl+J)");
    EXPECT_EQ(wnd.windowTitle(), "Zelt Manager");
}

TEST_F(ManagerTest, TheHelpKeySaysThatThereIsNoManual)
{
    QuilSelectorWnd &wnd = window();
    QAction *pHelp = wnd.helpKeyAction();
    // An ASSERT, because the lines below use the pointer.
    ASSERT_TRUE(pHelp);
    EXPECT_EQ(pHelp->shortcut(), QKeySequence(QKeySequence::HelpContents));
    // A shortcut works only while its action belongs to a widget, so the window itself has to hold
    // the action.
    EXPECT_TRUE(wnd.actions().contains(pHelp));
    /* Neither an installed manual nor a download site of the user's own: told why, nothing offered. */
    qunsetenv("QUIL_DOWNLOAD_URL");
    pHelp->trigger();
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_TRUE(m_pRecorder->shown[0].strText.startsWith("<p>There is no Quillstone User Manual to show"))
        << m_pRecorder->shown[0].strText.toStdString();
    // OK as the single button shows that no download was offered.
    EXPECT_EQ(m_pRecorder->shown[0].buttonTexts, QStringList({"OK"}));
}

TEST_F(ManagerTest, RegistrationEventsAddAndRemoveRowsKeepingASelection)
{
    m_pRoot->addListMachine(u"beta", u"{00000000-0000-0000-0000-00000000000b}");
    m_pRoot->addListMachine(u"Alpha", u"{00000000-0000-0000-0000-00000000000a}");
    // The machines were added the other way round, so the first list is sorted by name and does
    // not follow the server's order.
    EXPECT_EQ(listedNames(), (QStringList{"Alpha", "beta"}));
    EXPECT_EQ(window().model()->index(0).data(UIVMItemModel::MachineStateTextRole).toString(), "Powered Off");

    m_pRoot->addListMachine(u"gamma", u"{00000000-0000-0000-0000-00000000000c}");
    // The machine is put on the fake server before its event, because the window looks it up by
    // the id in the event; the row appears once the events have been handled.
    m_pRoot->announce(u"{00000000-0000-0000-0000-00000000000c}", true);
    processEvents();
    EXPECT_EQ(listedNames(), (QStringList{"Alpha", "beta", "gamma"}));

    /* Unregistering the selected last machine selects the new last row. */
    window().listView()->selectRow(2);
    m_pRoot->announce(u"{00000000-0000-0000-0000-00000000000c}", false);
    processEvents();
    EXPECT_EQ(listedNames(), (QStringList{"Alpha", "beta"}));
    EXPECT_EQ(selectedName(), "beta");
    /* An id the list does not know changes nothing. */
    m_pRoot->announce(u"{00000000-0000-0000-0000-0000000000ff}", false);
    processEvents();
    EXPECT_EQ(listedNames(), (QStringList{"Alpha", "beta"}));
}

TEST_F(ManagerTest, ClearedConnectionLetsGoOfEveryServerObjectAndANewOneIsReadAgain)
{
    ListMachine *pAlpha = m_pRoot->addListMachine(u"Alpha", u"{00000000-0000-0000-0000-00000000000a}");
    ListMachine *pBeta = m_pRoot->addListMachine(u"beta", u"{00000000-0000-0000-0000-00000000000b}");
    // The counts are taken before a window exists, so they are the baseline to which the
    // references must return. The casts pick one interface for the count.
    const long cAlphaRefs = fakeapi::refCount(static_cast<IMachine *>(pAlpha)), cBetaRefs = fakeapi::refCount(static_cast<IMachine *>(pBeta));
    QuilSelectorWnd &wnd = window();
    ASSERT_EQ(selectedName(), "Alpha"); /* the details, the preview and the snapshots follow it */
    // Without this check the test could pass with a window that had never held the machine at all.
    EXPECT_GT(fakeapi::refCount(static_cast<IMachine *>(pAlpha)), cAlphaRefs);

    // An empty root stands for a lost connection; the window stays open and has to drop its server
    // objects by itself.
    QuilGlobal::instance().setQuillstone(CQuillstone());
    // Objects given to deleteLater() keep their references until this event is delivered, and
    // ordinary event handling may leave it waiting, so it is sent explicitly before counting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(fakeapi::refCount(static_cast<IQuillstone *>(m_pRoot)), 1) << "only the test's own reference";
    EXPECT_EQ(fakeapi::refCount(static_cast<IMachine *>(pAlpha)), cAlphaRefs);
    EXPECT_EQ(fakeapi::refCount(static_cast<IMachine *>(pBeta)), cBetaRefs);
    EXPECT_EQ(wnd.model()->rowCount(), 0);
    EXPECT_TRUE(wnd.desktop()->shownText().startsWith("Welcome to Quillstone!"));
    EXPECT_FALSE(wnd.vmStartAction()->isEnabled());

    /* A new root: the list is read again and registrations are heard again. */
    QuilGlobal::instance().setQuillstone(CQuillstone(static_cast<IQuillstone *>(m_pRoot)));
    // This is still the same window, so the rows come from reading the new root and not from
    // building the window again.
    EXPECT_EQ(listedNames(), (QStringList{"Alpha", "beta"}));
    EXPECT_EQ(selectedName(), "Alpha");
    m_pRoot->addListMachine(u"gamma", u"{00000000-0000-0000-0000-00000000000c}");
    // The row for "gamma" can appear only if the window listens to the events of the new root as
    // well.
    m_pRoot->announce(u"{00000000-0000-0000-0000-00000000000c}", true);
    processEvents();
    EXPECT_EQ(listedNames(), (QStringList{"Alpha", "beta", "gamma"}));
}

TEST_F(ManagerTest, StateEventsReloadTheRowAndTheActions)
{
    ListMachine *pMachine = m_pRoot->addListMachine(u"vm", u"m1"); /* the id the fake state event names */
    QuilSelectorWnd &wnd = window();
    EXPECT_EQ(wnd.vmStartAction()->text(), "S&tart");
    // The fields change before the event is fired, because the event merely names the machine and
    // the window then reads the state from it.
    pMachine->enmState = MachineState_Paused;
    pMachine->enmSessionState = SessionState_Locked;
    pMachine->fCanShowConsoleWindow = TRUE;
    auto *pEvent = fakeevents::make<fakeevents::MachineStateChanged>(QuilEventType_OnMachineStateChanged);
    m_pRoot->eventSource()->fire(pEvent);
    // The test gives back the reference it got from make() once the event has been fired.
    pEvent->Release();
    processEvents();
    EXPECT_EQ(wnd.vmStartAction()->text(), "S&how");
    EXPECT_TRUE(wnd.vmStartAction()->isEnabled());
    EXPECT_TRUE(wnd.vmPauseAction()->isChecked());
    // Removing is off because the session is locked, as in the "paused" row of the table above.
    EXPECT_FALSE(wnd.vmDeleteAction()->isEnabled());
    EXPECT_EQ(wnd.model()->index(0).data(UIVMItemModel::MachineStateTextRole).toString(), "Paused");
    EXPECT_TRUE(wnd.model()->index(0).data(UIVMItemModel::MachineStateFontRole).value<QFont>().italic());
}

TEST_F(ManagerTest, OrderMovedByKeyboardIsWrittenAndRestored)
{
    m_pRoot->addListMachine(u"beta", u"{00000000-0000-0000-0000-00000000000b}");
    m_pRoot->addListMachine(u"Alpha", u"{00000000-0000-0000-0000-00000000000a}");
    m_pRoot->addListMachine(u"gamma", u"{00000000-0000-0000-0000-00000000000c}");
    window().show();
    UIVMListView *pView = window().listView();
    pView->selectRow(0);
    QTest::keyClick(pView, Qt::Key_Up, Qt::ControlModifier); /* first row: nothing moves */
    EXPECT_EQ(listedNames(), (QStringList{"Alpha", "beta", "gamma"}));
    QTest::keyClick(pView, Qt::Key_Down, Qt::ControlModifier);
    // Ctrl+Down swaps the row with the next one and the selection moves with the machine, so the
    // following key acts on "Alpha" again.
    EXPECT_EQ(listedNames(), (QStringList{"beta", "Alpha", "gamma"}));
    EXPECT_EQ(selectedName(), "Alpha");
    // Ctrl+End takes the selected machine to the bottom in one step, here from the second row to
    // the third.
    QTest::keyClick(pView, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(listedNames(), (QStringList{"beta", "gamma", "Alpha"}));
    QTest::keyClick(pView, Qt::Key_Down, Qt::ControlModifier); /* last row: nothing moves */
    EXPECT_EQ(listedNames(), (QStringList{"beta", "gamma", "Alpha"}));
    EXPECT_EQ(selectedName(), "Alpha");
    // The window is closed before the stored values are read, so that the order has been written
    // by then.
    closeWindow();
    EXPECT_EQ(extra(u"GUI/SelectorVMPositions"), "{00000000-0000-0000-0000-00000000000b},"
                                                 "{00000000-0000-0000-0000-00000000000c},"
                                                 "{00000000-0000-0000-0000-00000000000a}");
    EXPECT_EQ(extra(u"GUI/LastVMSelected"), "{00000000-0000-0000-0000-00000000000a}");
    // listedNames() opens a new window here, and the order differs from the one by name, so it
    // must come from the stored ids.
    EXPECT_EQ(listedNames(), (QStringList{"beta", "gamma", "Alpha"}));
    EXPECT_EQ(selectedName(), "Alpha");
}

TEST_F(ManagerTest, InaccessibleMediaReminderAtMostOnceAndNeverAfterSettings)
{
    fakeapi::Medium *pDisk = m_pRoot->addMedium(DeviceType_HardDisk, u"lost.qdi", u"{00000000-0000-0000-0000-0000000000d1}");
    pDisk->enmState = MediumState_Inaccessible;
    QuilMediaList list;
    // The list passed with the signal holds one inaccessible disk, which gives the window a reason
    // for the reminder.
    list.push_back(QuilMedium(CMedium(static_cast<IMedium *>(pDisk)), QuilDefs::MediumType_HardDisk, KMediumState_Inaccessible));
    int cOpened = 0;
    managerDialogs().mediaManager = [&](QWidget *, bool fRefresh) {
        EXPECT_FALSE(fRefresh);
        ++cOpened;
    };
    QuilGlobal &global = QuilGlobal::instance();
    // One Ok is enough for the whole test: it answers the single reminder and leads to the media
    // manager.
    m_pRecorder->script = {{QIMessageBox::Ok, false}};
    // The call is made for its effect alone: a window must exist to hear the signal.
    window();
    emit global.mediumEnumFinished(list);
    // The same result arrives a second time, yet both the message and the media manager stay at
    // one.
    emit global.mediumEnumFinished(list);
    EXPECT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_EQ(cOpened, 1);
    closeWindow();

    /* After the machine settings were opened: never. */
    m_pRoot->addListMachine(u"vm", u"{00000000-0000-0000-0000-000000000001}");
    window().vmSettings();
    // The same list that raised the reminder above now raises none, and the count stays at 1.
    emit global.mediumEnumFinished(list);
    EXPECT_EQ(m_pRecorder->shown.size(), 1u);
    closeWindow();

    /* Not while a modal dialog is open, and not later either. */
    QDialog modal;
    window();
    // The timer fires inside the event loop of exec(), so the signal comes while the dialog is
    // open; reject() then ends that loop and lets the test go on.
    QTimer::singleShot(0, [&] {
        emit global.mediumEnumFinished(list);
        modal.reject();
    });
    modal.exec();
    // The dialog is closed by now, so a reminder that had only been put off would show up here.
    emit global.mediumEnumFinished(list);
    EXPECT_EQ(m_pRecorder->shown.size(), 1u);
}

} // namespace selectorwindowtest
