// The snapshot tree on the fake API: the items and their order, the default name of the next
// snapshot, the age texts and the timer, the action rules, renaming and the selection after a
// rebuild.
#include "desktop-fakes.h"

#include <manager/desktop/QuilSnapshotsWgt.h>

#include <globals/UIQuillstoneEventHandler.h>
#include <widgets/QIDialogButtonBox.h>

#include <manager/desktop/QuilTakeSnapshotDlg.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <QDateTime>
#include <QRegularExpression>

namespace {

using namespace desktopfakes;

// The helpers build the fake objects by hand. Snapshots are owned by the machine's list, while a
// parent's list of children only borrows them, and a current snapshot holds one more reference.
// Tests that take snapshots out again have to give back these references themselves.
class DesktopSnapshotsTest : public desktopfakes::DesktopTest
{
protected:
    SnapMachine *addMachine()
    {
        auto *p = fakeapi::make<SnapMachine>();
        p->strName = u"Alpha";
        // Every machine made here has the same name and id. Tests that add several therefore hand
        // the object itself to the widget instead of looking it up.
        p->strId = u"{00000000-0000-0000-0000-0000000000aa}";
        p->fAccessible = TRUE;
        p->enmState = MachineState_PoweredOff;
        // The age of the state also counts for the age timer. At 45 days it asks for no refresh,
        // so a younger snapshot alone decides the period.
        p->llLastStateChange = ms(-45 * 86400);
        m_pRoot->machines.push_back(p);
        return p;
    }
    /** A snapshot of the machine under the parent (none: the root), made current when asked. */
    TreeSnapshot *addSnapshot(SnapMachine *pMachine, const std::u16string &strName, TreeSnapshot *pParent,
                              qint64 cSecondsAgo = 45 * 86400)
    {
        // This doesn't touch the current snapshot; a test that needs one calls makeCurrent
        // afterwards.
        auto *p = fakeapi::make<TreeSnapshot>();
        p->strName = strName;
        // The id is made from the name, "{snap-Snapshot 1}" for "Snapshot 1", and the console's
        // journal is checked against it.
        p->strId = u"{snap-" + strName + u"}";
        p->pMachine = pMachine;
        p->llTimeStamp = ms(-cSecondsAgo);
        // The list takes the reference that came with the new object. The root has to be added
        // first, because SnapMachine::FindSnapshot answers an empty name with the front of this
        // list.
        pMachine->snapshots.push_back(p);
        // No reference is added for the parent's list; get_Children adds one for its caller when
        // it hands the children out.
        if (pParent)
            pParent->children.push_back(p);
        // The count is a field of its own, so it doesn't follow when a test later edits the list
        // directly.
        pMachine->cSnapshotCount = ULONG(pMachine->snapshots.size());
        return p;
    }
    static void makeCurrent(SnapMachine *pMachine, TreeSnapshot *pSnapshot)
    {
        // The machine holds a reference of its own to the current snapshot, besides the one in its
        // list. The old one is given back here and the new one is taken below.
        if (pMachine->pCurrentSnapshot)
            pMachine->pCurrentSnapshot->Release();
        pMachine->pCurrentSnapshot = pSnapshot;
        pSnapshot->AddRef();
    }
    // Gives a time stamp in milliseconds since the epoch; negative arguments lie in the past, so
    // ms(-30) is 30 seconds ago. The clock is read in whole seconds, which makes the age up to a
    // second greater.
    static LONG64 ms(qint64 cSecondsFromNow) { return (QDateTime::currentSecsSinceEpoch() + cSecondsFromNow) * 1000; }
    static QStringList tree(const QuilSnapshotsWgt &wgt)
    {
        // One line for each item, parents before their children, with one dot for each ancestor
        // and "*" for bold: ".Snapshot 7*" is a current snapshot directly below the root.
        QStringList items;
        for (QTreeWidgetItemIterator it(wgt.mTreeWidget); *it; ++it)
        {
            auto *pItem = static_cast<SnapshotWgtItem *>(*it);
            int cDepth = 0;
            for (QTreeWidgetItem *p = pItem->parent(); p; p = p->parent())
                ++cDepth;
            items << QString(cDepth, '.') + pItem->text() + (pItem->font(0).weight() == 75 ? "*" : "");
        }
        return items;
    }
    static QString enabled(const QuilSnapshotsWgt &wgt)
    {
        // Lists the enabled actions by the first two letters of their text, without the mnemonic
        // mark, in a fixed order: "Ta Re De Cl Sh" if all five are on, with "Sh" for the details.
        // Nothing enabled gives an empty string.
        QString str;
        for (QAction *pAction : {wgt.takeAction(), wgt.restoreAction(), wgt.deleteAction(), wgt.cloneAction(), wgt.detailsAction()})
            str += pAction->isEnabled() ? pAction->text().remove('&').left(2) + " " : QString();
        return str.trimmed();
    }
};

TEST_F(DesktopSnapshotsTest, MachineWithoutSnapshotsHasOnlyTheBoldCurrentState)
{
    SnapMachine *pMachine = addMachine();
    // A session elsewhere blocks cloning but not taking a snapshot, so "Cl" goes while "Ta" stays.
    for (SessionState enmSession : {SessionState_Unlocked, SessionState_Locked})
    {
        pMachine->enmSessionState = enmSession;
        QuilSnapshotsWgt wgt;
        wgt.setMachine(CMachine(static_cast<IMachine *>(pMachine)));
        EXPECT_EQ(tree(wgt), QStringList{"Current State*"});
        EXPECT_EQ(enabled(wgt), enmSession == SessionState_Unlocked ? "Ta Cl" : "Ta") << enmSession;
        // The current state is no snapshot and has no name to change.
        EXPECT_FALSE(wgt.mTreeWidget->topLevelItem(0)->flags() & Qt::ItemIsEditable);
        EXPECT_EQ(wgt.defaultSnapshotName(), "Snapshot 1");
    }
    // A null machine is valid input: the widget accepts it and turns every action off.
    QuilSnapshotsWgt wgt;
    wgt.setMachine(CMachine());
    EXPECT_EQ(enabled(wgt), "");
}

TEST_F(DesktopSnapshotsTest, TreeOrderDefaultNameAndToolTips)
{
    SnapMachine *pMachine = addMachine();
    TreeSnapshot *pFirst = addSnapshot(pMachine, u"Snapshot 1", nullptr);
    TreeSnapshot *pSeventh = addSnapshot(pMachine, u"Snapshot 7", pFirst);
    TreeSnapshot *pBackup = addSnapshot(pMachine, u"Backup", pFirst);
    pSeventh->fOnline = TRUE;
    pBackup->strDescription = u"<b>kept</b>";
    makeCurrent(pMachine, pSeventh);
    pMachine->fModified = TRUE;
    QuilSnapshotsWgt wgt;
    wgt.setMachine(CMachine(static_cast<IMachine *>(pMachine)));
    // The current state sits below the current snapshot, hence between Snapshot 7 and its sibling
    // Backup. "(changed)" comes from the machine's modified flag.
    EXPECT_EQ(tree(wgt), (QStringList{"Snapshot 1", ".Snapshot 7*", "..Current State (changed)*", ".Backup"}));
    // The proposal is one above the highest number in use, 7 + 1 = 8, and not the count of three
    // plus one. "Backup" has no number and plays no part.
    EXPECT_EQ(wgt.defaultSnapshotName(), "Snapshot 8");
    EXPECT_EQ(wgt.currentStateItem(), wgt.mTreeWidget->currentItem());
    // A fresh tree has the current state selected, so the actions that need a snapshot are off
    // although there are three of them.
    EXPECT_EQ(enabled(wgt), "Ta Cl");

    QTreeWidgetItem *pSeventhItem = wgt.mTreeWidget->topLevelItem(0)->child(0);
    // Only the start is compared, because the date that follows changes with each run.
    EXPECT_TRUE(pSeventhItem->toolTip(0).startsWith("<nobr><b>Snapshot 7</b> (current, online)</nobr><br><nobr>Taken on "))
        << pSeventhItem->toolTip(0).toStdString();
    const QString strBackupTip = wgt.mTreeWidget->topLevelItem(0)->child(1)->toolTip(0);
    EXPECT_TRUE(strBackupTip.startsWith("<nobr><b>Backup</b> (offline)</nobr>")) << strBackupTip.toStdString();
    // The description is plain text from the user and must be escaped, or its tags would format
    // the tool tip.
    EXPECT_TRUE(strBackupTip.endsWith("<hr>&lt;b&gt;kept&lt;/b&gt;")) << strBackupTip.toStdString();
    EXPECT_TRUE(wgt.currentStateItem()->toolTip(0).contains("<nobr>Powered Off since "));
}

TEST_F(DesktopSnapshotsTest, AgeTextsAndTimerFollowTheYoungestItem)
{
    struct Case
    {
        qint64 cSecondsAgo;
        const char *pszSuffix; // a pattern; nullptr: the date
        int cPeriod;           // 0: timer stopped
    };
    // The period follows the unit that is shown, as a minute text can't change more often than
    // once a minute. Units are rounded down: 90 seconds give 1 minute, and 2 * 3600 + 5 = 7205
    // seconds give 2 hours. The five extra seconds keep the case off the boundary. At 45 days a
    // date is shown, which needs no timer.
    const Case cases[] = {
        {30, "^ \\(3\\d second\\(s\\) ago\\)$", 5000},
        {90, "^ \\(1 minute\\(s\\) ago\\)$", 60000},
        {2 * 3600 + 5, "^ \\(2 hour\\(s\\) ago\\)$", 3600000},
        {3 * 86400 + 5, "^ \\(3 day\\(s\\) ago\\)$", 86400000},
        {45 * 86400, nullptr, 0},
    };
    for (const Case &c : cases)
    {
        SnapMachine *pMachine = addMachine();
        TreeSnapshot *pSnapshot = addSnapshot(pMachine, u"Old", nullptr, c.cSecondsAgo);
        makeCurrent(pMachine, pSnapshot);
        QuilSnapshotsWgt wgt;
        wgt.setMachine(CMachine(static_cast<IMachine *>(pMachine)));
        QTreeWidgetItem *pItem = wgt.mTreeWidget->topLevelItem(0);
        // The suffix is kept under Qt::UserRole, apart from the name; the display role joins the
        // two, as checked below.
        const QString strSuffix = pItem->data(0, Qt::UserRole).toString();
        /* A busy machine may take seconds between making the snapshot and reading its age. */
        if (c.pszSuffix)
        {
            EXPECT_TRUE(QRegularExpression(c.pszSuffix).match(strSuffix).hasMatch()) << strSuffix.toStdString();
        }
        else
        {
            // The date's format isn't fixed here, only that it stands in brackets and is no "ago"
            // text.
            EXPECT_TRUE(strSuffix.startsWith(" (") && !strSuffix.contains("ago")) << strSuffix.toStdString();
        }
        EXPECT_EQ(pItem->data(0, Qt::DisplayRole).toString(), "Old" + strSuffix);
        EXPECT_EQ(wgt.ageTimer()->isActive(), c.cPeriod > 0) << c.cSecondsAgo;
        if (c.cPeriod)
        {
            EXPECT_EQ(wgt.ageTimer()->interval(), c.cPeriod);
        }
    }
    /* The current state's own age counts although it shows none. */
    SnapMachine *pMachine = addMachine();
    // There is no snapshot here, so the 5000 ms can only come from the 10 seconds since the state
    // changed.
    pMachine->llLastStateChange = ms(-10);
    QuilSnapshotsWgt wgt;
    wgt.setMachine(CMachine(static_cast<IMachine *>(pMachine)));
    EXPECT_EQ(wgt.ageTimer()->interval(), 5000);
    EXPECT_EQ(wgt.mTreeWidget->topLevelItem(0)->data(0, Qt::DisplayRole).toString(), "Current State");
}

TEST_F(DesktopSnapshotsTest, AnotherSessionsRunningMachineAllowsOnlyDeleteDetailsAndTake)
{
    SnapMachine *pMachine = addMachine();
    TreeSnapshot *pSnapshot = addSnapshot(pMachine, u"Snapshot 1", nullptr);
    makeCurrent(pMachine, pSnapshot);
    pMachine->enmSessionState = SessionState_Locked;
    pMachine->enmState = MachineState_Running;
    QuilSnapshotsWgt wgt;
    wgt.setMachine(CMachine(static_cast<IMachine *>(pMachine)));
    ASSERT_NE(wgt.currentStateItem(), nullptr);
    EXPECT_EQ(wgt.currentStateItem()->machineState(), KMachineState_Running);
    // With the current state selected only Take is left. Selecting the snapshot below swaps it for
    // Delete and Show Details, since the rules depend on the item as well as on the session.
    EXPECT_EQ(enabled(wgt), "Ta");
    wgt.mTreeWidget->setCurrentItem(wgt.mTreeWidget->topLevelItem(0));
    EXPECT_EQ(enabled(wgt), "De Sh");

    /* The session ends: the rules follow the event. */
    emit UIQuillstoneEventHandler::instance()->sigSessionStateChange(
        QString::fromStdU16String(pMachine->strId), KSessionState_Unlocked);
    // The fake machine still says Locked and Running, so the new session state must have come from
    // the signal's argument. The id in the signal is that of the machine shown, and the snapshot
    // is still selected, as Restore needs it.
    EXPECT_EQ(enabled(wgt), "Re De Cl Sh");
}

TEST_F(DesktopSnapshotsTest, RenamingWritesOnlyChangedNames)
{
    SnapMachine *pMachine = addMachine();
    TreeSnapshot *pSnapshot = addSnapshot(pMachine, u"Snapshot 1", nullptr);
    makeCurrent(pMachine, pSnapshot);
    QuilSnapshotsWgt wgt;
    wgt.setMachine(CMachine(static_cast<IMachine *>(pMachine)));
    QTreeWidgetItem *pItem = wgt.mTreeWidget->topLevelItem(0);
    EXPECT_TRUE(pItem->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(wgt.currentStateItem()->flags() & Qt::ItemIsEditable);
    // Setting the same name, or only the age suffix, changes item data without renaming anything.
    // Writing through on each such change would call the server whenever the ages are refreshed.
    pItem->setText(0, "Snapshot 1");
    pItem->setData(0, Qt::UserRole, " (later)");
    EXPECT_TRUE(pSnapshot->renames.empty());
    pItem->setText(0, "Before the update");
    EXPECT_EQ(pSnapshot->renames, std::vector<std::u16string>{u"Before the update"});
}

TEST_F(DesktopSnapshotsTest, RebuildKeepsTheSelectionOrFallsBackToItsChildThenTheCurrentState)
{
    // The tree starts as the chain A, B, C with the current state below C. The fake's lists are
    // then edited by hand, and each setMachine call rebuilds the tree from them.
    SnapMachine *pMachine = addMachine();
    TreeSnapshot *pFirst = addSnapshot(pMachine, u"A", nullptr);
    TreeSnapshot *pSecond = addSnapshot(pMachine, u"B", pFirst);
    TreeSnapshot *pThird = addSnapshot(pMachine, u"C", pSecond);
    makeCurrent(pMachine, pThird);
    const CMachine machine(static_cast<IMachine *>(pMachine));
    QuilSnapshotsWgt wgt;
    wgt.setMachine(machine);
    auto select = [&wgt](const QString &strName) {
        for (QTreeWidgetItemIterator it(wgt.mTreeWidget); *it; ++it)
            if (static_cast<SnapshotWgtItem *>(*it)->text() == strName)
                wgt.mTreeWidget->setCurrentItem(*it);
    };
    // The current item is asked for anew on each call, because a rebuild may replace the items and
    // leave an old pointer dangling.
    auto selected = [&wgt] { return static_cast<SnapshotWgtItem *>(wgt.mTreeWidget->currentItem())->text(); };

    select("B");
    wgt.setMachine(machine);
    EXPECT_EQ(selected(), "B");

    /* B goes: its first child C is chosen. */
    pFirst->children = {pThird};
    // Index 1 is B, in the order of the addSnapshot calls. Erasing drops only the pointer; the
    // list's reference is given back below, after the rebuild.
    pMachine->snapshots.erase(pMachine->snapshots.begin() + 1);
    wgt.setMachine(machine);
    EXPECT_EQ(selected(), "C");
    pSecond->Release();

    /* C goes too, with nothing else remembered: the current state. */
    select("A");
    pFirst->children.clear();
    pMachine->snapshots.resize(1);
    // This drops the reference that C had as the current snapshot. The Release below then gives
    // back the one from the machine's list, so C must not be touched after it.
    makeCurrent(pMachine, pFirst);
    pThird->Release();
    // The tree still shows the old items here. Choosing the current state in it leaves no snapshot
    // to be remembered when the rebuild comes.
    select("Current State");
    wgt.setMachine(machine);
    EXPECT_EQ(selected(), "Current State");
    EXPECT_EQ(tree(wgt), (QStringList{"A*", ".Current State*"}));
}

/** Accepts or cancels the next take dialog as soon as it runs. */
void answerTakeDialog(bool fAccept = true)
{
    // Must be called before the dialog is opened, because the dialog runs its own event loop and
    // blocks the caller; the timer fires inside that loop.
    QTimer::singleShot(10, [fAccept] {
        auto *pDlg = qobject_cast<QuilTakeSnapshotDlg *>(QApplication::activeModalWidget());
        // Tries again every 10 ms until a take dialog is the active modal widget. A call that no
        // dialog follows would go on and answer the next one that appears.
        if (!pDlg)
            return answerTakeDialog(fAccept);
        if (fAccept)
            pDlg->mButtonBox->button(QDialogButtonBox::Ok)->click();
        else
            pDlg->reject();
    });
}

TEST_F(DesktopSnapshotsTest, FailedTakeRestoreAndDeleteReportTheirErrorAndLeaveTheTree)
{
    enum Op { Take, Restore, Delete };
    struct Case
    {
        Op enmOp;
        bool fCallFails; // else the progress fails
        const char *pszText;
        const char *pszImage; // the progress dialog's image; none when the call failed
    };
    // Each operation fails in two ways: the call is refused at once, or it succeeds and its
    // progress ends with an error. In the first case there is no progress to show, hence no image.
    const Case cases[] = {
        {Take, true, "Failed to create a snapshot of the virtual machine <b>Alpha</b>.", nullptr},
        {Take, false, "Failed to create a snapshot of the virtual machine <b>Alpha</b>.",
         ":/progress_snapshot_create_90px.png"},
        {Restore, true, "Failed to restore the snapshot <b>Snapshot 1</b> of the virtual machine <b>Alpha</b>.", nullptr},
        {Restore, false, "Failed to restore the snapshot <b>Snapshot 1</b> of the virtual machine <b>Alpha</b>.",
         ":/progress_snapshot_restore_90px.png"},
        {Delete, true, "Failed to delete the snapshot <b>Snapshot 1</b> of the virtual machine <b>Alpha</b>.", nullptr},
        {Delete, false, "Failed to delete the snapshot <b>Snapshot 1</b> of the virtual machine <b>Alpha</b>.",
         ":/progress_snapshot_discard_90px.png"},
    };
    // Indexed by Op, so the order here must match the enumerators. The take proposes "Snapshot 2"
    // because "Snapshot 1" exists already.
    const char *const apszJournal[] = {"Take Snapshot 2", "Restore {snap-Snapshot 1}", "Delete {snap-Snapshot 1}"};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.pszImage ? c.pszImage : "call fails");
        // The recorder keeps its boxes over all rounds, so each round compares with the count at
        // its start.
        const size_t cShownBefore = m_pRecorder->shown.size();
        SnapMachine *pMachine = addMachine();
        TreeSnapshot *pSnapshot = addSnapshot(pMachine, u"Snapshot 1", nullptr);
        makeCurrent(pMachine, pSnapshot);
        auto *pConsole = fakeapi::make<SnapConsole>();
        pMachine->AddRef();
        pConsole->pMachine = pMachine;
        // A failing script makes SnapConsole::answer return before it creates a progress.
        // Otherwise it returns S_OK with a completed progress that carries progressError.
        if (c.fCallFails)
            pConsole->callScript = {E_FAIL, {{E_FAIL, u"IConsole", u"Console", u"The console refused."}}};
        else
        {
            pConsole->fProgressFails = true;
            pConsole->progressError = {E_FAIL, u"IProgress", u"SnapshotTask", u"The task broke down."};
        }
        auto *pSessions = fakeapi::make<fakeapi::SessionFactory>();
        // The factory gets a reference of its own, so the test can still read the journal and
        // releases the first one at the end of the round.
        pConsole->AddRef();
        pSessions->pConsole = pConsole;
        fakeapi::setClassObject(CLSID_Session, pSessions);
        QStringList images;
        // The hook writes to this round's local list and must be taken out again before that list
        // goes out of scope.
        QuilProblemReporter::instance().setProgressDialogHook(
            [&images](const QString &, const QString &strImage, int) { images << strImage; });

        QuilSnapshotsWgt wgt;
        wgt.setMachine(CMachine(static_cast<IMachine *>(pMachine)));
        const QStringList before = tree(wgt);
        switch (c.enmOp)
        {
            case Take:
                answerTakeDialog();
                // The result is true although the take fails, so it must not be read as "a
                // snapshot was taken".
                EXPECT_TRUE(wgt.takeSnapshotInteractively());
                break;
            case Restore:
            case Delete:
                // setMachine leaves the current state selected, for which restore and delete are
                // disabled; triggering a disabled action would do nothing.
                wgt.mTreeWidget->setCurrentItem(wgt.mTreeWidget->topLevelItem(0));
                (c.enmOp == Restore ? wgt.restoreAction() : wgt.deleteAction())->trigger();
                break;
        }
        EXPECT_EQ(pConsole->journal, std::vector<std::string>{apszJournal[c.enmOp]});
        /* Restore and delete ask first; the failure is the last box. */
        ASSERT_EQ(m_pRecorder->shown.size(), cShownBefore + (c.enmOp == Take ? 1 : 2));
        const Shown &shown = m_pRecorder->shown.back();
        EXPECT_EQ(shown.enmType, QuilProblemReporter::Error);
        EXPECT_EQ(shown.strText, c.pszText);
        /* The details come from the failed call's console or from the progress, never both. */
        EXPECT_EQ(shown.strDetails.contains("The console refused."), c.fCallFails) << shown.strDetails.toStdString();
        EXPECT_EQ(shown.strDetails.contains("The task broke down."), !c.fCallFails) << shown.strDetails.toStdString();
        EXPECT_EQ(images, c.pszImage ? QStringList{c.pszImage} : QStringList());
        // Even a failed operation must give its session back exactly once, or the machine would
        // stay locked.
        ASSERT_EQ(pSessions->sessions.size(), 1u);
        EXPECT_EQ(pSessions->sessions.front()->cUnlocks, 1);
        // A rebuild from the fake must show the same tree as before the failure.
        wgt.setMachine(CMachine(static_cast<IMachine *>(pMachine)));
        EXPECT_EQ(tree(wgt), before);

        QuilProblemReporter::instance().setProgressDialogHook(nullptr);
        fakeapi::setClassObject(CLSID_Session, nullptr);
        pSessions->Release();
        pConsole->Release();
    }
}

TEST_F(DesktopSnapshotsTest, RestoringAChangedStateOffersToTakeASnapshotFirst)
{
    struct Case
    {
        Answer answer;   // to the question
        bool fTakeAnswer; // the take dialog is run and accepted (true) or cancelled (false)
        std::vector<std::string> journal;
    };
    const std::string strRestore = "Restore {snap-Snapshot 1}";
    // The tick asks for a snapshot before the restore. Without it, only the restore runs; with it,
    // the take comes first. Cancelling the take dialog gives up the restore too, and cancelling
    // the question does nothing, whatever the tick says.
    const Case cases[] = {
        {{QIMessageBox::Ok, false}, false, {strRestore}},
        {{QIMessageBox::Ok, true}, true, {"Take Snapshot 2", strRestore}},
        {{QIMessageBox::Ok, true}, false, {}},
        {{QIMessageBox::Cancel, true}, false, {}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.answer.iResult << " " << c.answer.fTick << " " << c.fTakeAnswer);
        SnapMachine *pMachine = addMachine();
        // The changed state is what makes the question offer its tick box, whose text is checked
        // below.
        pMachine->fModified = TRUE;
        makeCurrent(pMachine, addSnapshot(pMachine, u"Snapshot 1", nullptr));
        auto *pConsole = fakeapi::make<SnapConsole>();
        pMachine->AddRef();
        pConsole->pMachine = pMachine;
        auto *pSessions = fakeapi::make<fakeapi::SessionFactory>();
        pSessions->pConsole = pConsole; // the factory's reference
        fakeapi::setClassObject(CLSID_Session, pSessions);
        // The recorder's reply to the next box: which button is pressed and whether the box is
        // ticked.
        m_pRecorder->script = {c.answer};
        const size_t cShownBefore = m_pRecorder->shown.size();

        QuilSnapshotsWgt wgt;
        wgt.setMachine(CMachine(static_cast<IMachine *>(pMachine)));
        wgt.mTreeWidget->setCurrentItem(wgt.mTreeWidget->topLevelItem(0));
        // Armed only when the dialog will really appear. Otherwise the timer would keep polling
        // and could answer the dialog of a later round with the wrong choice.
        if (c.answer.iResult == QIMessageBox::Ok && c.answer.fTick)
            answerTakeDialog(c.fTakeAnswer);
        wgt.restoreAction()->trigger();

        EXPECT_EQ(pConsole->journal, c.journal);
        /* Only the question, with its box: no failure was reported. */
        ASSERT_EQ(m_pRecorder->shown.size(), cShownBefore + 1);
        EXPECT_FALSE(m_pRecorder->shown.back().strFlagText.isEmpty());
        for (fakeapi::Session *pSession : pSessions->sessions)
            EXPECT_EQ(pSession->cUnlocks, 1);
        // Each call in the journal has used one session of its own, two for a take followed by a
        // restore. After a cancel none may have been opened.
        EXPECT_EQ(pSessions->sessions.size(), c.journal.size());

        fakeapi::setClassObject(CLSID_Session, nullptr);
        pSessions->Release();
    }
}

/**
 * Right-clicks the tree's viewport at the point as a user does (the press, then the context
 * menu event) and gives the entries of the menu that runs, closed at once: "-" for a
 * separator, an action's text with "+" or "-" behind it for enabled or not.
 */
QStringList contextMenu(QuilSnapshotsWgt &wgt, const QPoint &point)
{
    // The menu runs its own event loop inside sendEvent, so its entries have to be read by a timer
    // that was started earlier. Without a menu sendEvent returns directly and the list stays
    // empty.
    QStringList entries;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&entries, &poll] {
        auto *pMenu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!pMenu)
            return;
        // Stopped before the entries are read, so that a further tick can't add them a second
        // time.
        poll.stop();
        for (QAction *pAction : pMenu->actions())
            entries << (pAction->isSeparator() ? QString("-")
                                               : pAction->text().remove('&') + (pAction->isEnabled() ? "+" : "-"));
        // Closing ends the menu's loop without choosing an entry, which lets sendEvent return.
        pMenu->close();
    });
    poll.start(10);
    QWidget *pViewport = wgt.mTreeWidget->viewport();
    // The click moves the selection to the item, as the callers check. QTest sends mouse events
    // only, so the context menu event has to follow by hand.
    QTest::mouseClick(pViewport, Qt::RightButton, Qt::NoModifier, point);
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, pViewport->mapToGlobal(point));
    QCoreApplication::sendEvent(pViewport, &event);
    // If no menu came up, the timer is still running here.
    poll.stop();
    return entries;
}

TEST_F(DesktopSnapshotsTest, ContextMenusOfferTheItemsActionsEnabledByTheMachinesState)
{
    struct Case
    {
        bool fSnapshot;
        SessionState enmSession;
        MachineState enmState;
        QStringList snapshotMenu; // empty: the machine has no snapshot
        QStringList stateMenu;
    };
    // A machine running in another session can still take and delete snapshots, but not restore or
    // clone. A stuck one loses taking and deleting as well, and only the details, which change
    // nothing, stay on.
    const Case cases[] = {
        {false, SessionState_Unlocked, MachineState_PoweredOff, {}, {"Take Snapshot+", "-", "Clone...+"}},
        {true, SessionState_Unlocked, MachineState_PoweredOff,
         {"Restore Snapshot+", "Delete Snapshot+", "-", "Clone...+", "-", "Show Details+"},
         {"Take Snapshot+", "-", "Clone...+"}},
        {true, SessionState_Locked, MachineState_Running,
         {"Restore Snapshot-", "Delete Snapshot+", "-", "Clone...-", "-", "Show Details+"},
         {"Take Snapshot+", "-", "Clone...-"}},
        {true, SessionState_Locked, MachineState_Stuck,
         {"Restore Snapshot-", "Delete Snapshot-", "-", "Clone...-", "-", "Show Details+"},
         {"Take Snapshot-", "-", "Clone...-"}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.fSnapshot << " " << c.enmSession << " " << c.enmState);
        SnapMachine *pMachine = addMachine();
        pMachine->enmSessionState = c.enmSession;
        pMachine->enmState = c.enmState;
        if (c.fSnapshot)
            makeCurrent(pMachine, addSnapshot(pMachine, u"Snapshot 1", nullptr));
        QuilSnapshotsWgt wgt;
        wgt.setMachine(CMachine(static_cast<IMachine *>(pMachine)));
        wgt.show();
        // The items need their final layout before their rectangles can be used as places to
        // click.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&wgt, 60000));
        // visualItemRect gives viewport coordinates, which is what contextMenu expects for its
        // point.
        auto centre = [&wgt](QTreeWidgetItem *pItem) { return wgt.mTreeWidget->visualItemRect(pItem).center(); };

        if (c.fSnapshot)
        {
            EXPECT_EQ(contextMenu(wgt, centre(wgt.mTreeWidget->topLevelItem(0))), c.snapshotMenu);
            // The right click must also have selected the item, since the actions in the menu work
            // on the current one.
            EXPECT_EQ(wgt.mTreeWidget->currentItem(), wgt.mTreeWidget->topLevelItem(0));
        }
        EXPECT_EQ(contextMenu(wgt, centre(wgt.currentStateItem())), c.stateMenu);
        EXPECT_EQ(wgt.mTreeWidget->currentItem(), wgt.currentStateItem());
        /* Below the items: no menu. */
        EXPECT_EQ(contextMenu(wgt, QPoint(5, wgt.mTreeWidget->viewport()->height() - 2)), QStringList());
    }
}

} // namespace
