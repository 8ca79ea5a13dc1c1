// The Machine and View menu commands on the real console: the snapshot command with its pause,
// name proposal and progress, the settings pages the commands open, reset, ACPI shutdown and
// Ctrl-Alt-Del as the fake guest sees them.
#include <gtest/gtest.h>

#include "commands-fixture.h"

#include <machinewindow/UIMachineDialogs.h>
#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineWindow.h>
#include <vmwindow/UIMachineView.h>

#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UISession.h>

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPixmap>
#include <QWidget>

namespace machinewindowtest {

namespace {

/** What the snapshot factory was shown, and how it answers. */
struct SnapshotAnswer
{
    // Becomes the factory's return value: false stands for a cancelled dialog, even though the
    // name and description are filled in as well.
    bool fAccept = true;
    QString strName;        ///< typed; empty: the proposal
    QString strDescription;
    // Grows by one entry per opened dialog, in step with statesSeen, so index 1 in both lists
    // belongs to the second snapshot command of a test.
    QStringList proposals;
    QList<KMachineState> statesSeen;
};

// The factory keeps a reference to the answer, so a test can change its fields between two
// commands without installing it again. Both the answer and the session must outlive the last
// command that opens the dialog.
void installSnapshotFactory(SnapshotAnswer &answer, UISession *pSession)
{
    machineDialogs().takeSnapshot = [&answer, pSession](QWidget *, const CMachine &, const QPixmap &,
                                                        const QString &strProposed, QString &strName,
                                                        QString &strDescription) {
        answer.proposals << strProposed;
        // Asks the console itself, because the session's own copy of the state comes through the
        // event queue and could still be an earlier one.
        answer.statesSeen << pSession->session().GetConsole().GetState();
        strName = answer.strName.isEmpty() ? strProposed : answer.strName;
        strDescription = answer.strDescription;
        return answer.fAccept;
    };
}

// Walks the tree depth first, parent before children. A null snapshot gives an empty list, so a
// machine without snapshots counts as 0.
QStringList snapshotNames(const CSnapshot &snapshot)
{
    QStringList names;
    if (!snapshot.hasInterface())
        return names;
    names << snapshot.GetName();
    for (const CSnapshot &child : snapshot.GetChildren())
        names << snapshotNames(child);
    return names;
}

} // namespace

TEST_F(CommandsProcess, TakeSnapshotPausesProposesTheNextNumberAndResumes)
{
    CMachine machine = createMachine("Alpha");
    // The proposal has to come from the highest number, 12 + 1 = 13. Counting the three snapshots
    // would give 4, and "Base" carries no number at all.
    ASSERT_TRUE(takeOfflineSnapshots(machine, {"Snapshot 3", "Base", "Snapshot 12"}));
    ASSERT_TRUE(startWindow(machine));
    SnapshotAnswer answer;
    answer.strName = QStringLiteral("  Snapshot 13 ");
    answer.strDescription = QStringLiteral("before the update");
    installSnapshotFactory(answer, m_pMachine->uisession());

    /* Running: paused during the dialog and the snapshot, resumed after. */
    trigger(UIActionIndex_PerformTakeSnapshot);
    // Comparing the whole list also shows that one command opened the dialog exactly once.
    EXPECT_EQ(answer.proposals, QStringList({"Snapshot 13"}));
    EXPECT_EQ(answer.statesSeen, QList<KMachineState>({KMachineState_Paused}));
    EXPECT_TRUE(waitFor([this] { return console().GetState() == KMachineState_Running; }));
    CSnapshot taken = m_machine.FindSnapshot("Snapshot 13");
    ASSERT_TRUE(taken.hasInterface()) << "the name is trimmed";
    EXPECT_EQ(taken.GetDescription(), "before the update");
    EXPECT_TRUE(taken.GetOnline());

    /* Cancelled: nothing taken, resumed too. */
    answer.fAccept = false;
    // With no typed name the factory hands back the proposal, so this cancelled dialog returns a
    // usable name and only the false result keeps the snapshot from being taken.
    answer.strName.clear();
    trigger(UIActionIndex_PerformTakeSnapshot);
    EXPECT_EQ(answer.proposals.value(1), "Snapshot 14");
    EXPECT_EQ(answer.statesSeen.value(1), KMachineState_Paused);
    EXPECT_TRUE(waitFor([this] { return console().GetState() == KMachineState_Running; }));
    // The empty name yields the root of the tree: three offline snapshots and "Snapshot 13" make
    // 4, and the cancelled one would have made it 5.
    EXPECT_EQ(snapshotNames(m_machine.FindSnapshot(QString())).size(), 4);

    /* Paused before: it stays paused, whatever the answer. The toggle follows the states first. */
    UIAction *pPause = m_pMachine->actionsPool()->action(UIActionIndex_TogglePause);
    // Both conditions matter: setChecked(true) on an action that is still checked changes nothing
    // and emits no toggled signal, so the machine would not be paused.
    ASSERT_TRUE(waitFor([this, pPause] {
        return m_pMachine->uisession()->machineState() == KMachineState_Running && !pPause->isChecked();
    }));
    pPause->setChecked(true);
    ASSERT_TRUE(waitFor([this] { return m_pMachine->uisession()->machineState() == KMachineState_Paused; }));
    answer.fAccept = true;
    answer.strName = QStringLiteral("Paused one");
    trigger(UIActionIndex_PerformTakeSnapshot);
    EXPECT_EQ(answer.statesSeen.value(2), KMachineState_Paused);
    EXPECT_TRUE(m_machine.FindSnapshot("Paused one").hasInterface());
    // The condition never holds, so this just runs the event loop for half a second. A wrong
    // resume would arrive in that time and show in the next check.
    waitFor([] { return false; }, 500);
    EXPECT_EQ(console().GetState(), KMachineState_Paused);
    EXPECT_TRUE(takeBoxes().isEmpty());
}

TEST_F(CommandsProcess, TheKeyThatAcceptsTheSnapshotDialogNeverKeepsTheMachinePaused)
{
    CMachine machine = createMachine("Alpha");
    ASSERT_TRUE(startWindow(machine));
    QWidget *pView = m_pMachine->machineLogic()->mainMachineWindow()->machineView();
    ASSERT_NE(pView, nullptr);
    /* The dialog takes Enter's press; its release goes to the view under it, still paused. */
    machineDialogs().takeSnapshot = [pView](QWidget *, const CMachine &, const QPixmap &, const QString &strProposed,
                                            QString &strName, QString &) {
        strName = strProposed;
        // The event queue takes ownership of the event and delivers it from a later round of the
        // event loop, so it arrives after this factory has returned and not during it.
        QCoreApplication::postEvent(pView, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
        return true;
    };
    // The key release and the state changes can meet in a different order each time, so a single
    // round could pass by luck.
    for (int i = 0; i < 50; ++i)
    {
        trigger(UIActionIndex_PerformTakeSnapshot);
        // The next round must start from a running machine: one that is paused beforehand stays
        // paused after the command, and the wait would then fail for the wrong reason.
        ASSERT_TRUE(waitFor([this] { return console().GetState() == KMachineState_Running; })) << "round " << i;
        ASSERT_EQ(takeBoxes(), QStringList()) << "round " << i;
    }
    EXPECT_EQ(snapshotNames(m_machine.FindSnapshot(QString())).size(), 50);
}

TEST_F(CommandsProcess, SnapshotNumbersStartAtOneSkipZeroAndAllowLeadingZeros)
{
    ASSERT_TRUE(startWindow(createMachine("Beta")));
    SnapshotAnswer answer;
    installSnapshotFactory(answer, m_pMachine->uisession());
    /* No snapshots: 1. Then "Snapshot 007" counts 7, and "Snapshot 0" does not count. */
    answer.strName = QStringLiteral("Snapshot 007");
    trigger(UIActionIndex_PerformTakeSnapshot);
    ASSERT_TRUE(waitFor([this] { return console().GetState() == KMachineState_Running; }));
    answer.strName = QStringLiteral("Snapshot 0");
    trigger(UIActionIndex_PerformTakeSnapshot);
    ASSERT_TRUE(waitFor([this] { return console().GetState() == KMachineState_Running; }));
    // The third dialog is opened just to read its proposal. Two snapshots exist by now, yet it is
    // 7 + 1 = 8 again and not 3.
    answer.fAccept = false;
    trigger(UIActionIndex_PerformTakeSnapshot);
    EXPECT_EQ(answer.proposals, QStringList({"Snapshot 1", "Snapshot 8", "Snapshot 8"}));
    EXPECT_TRUE(waitFor([this] { return console().GetState() == KMachineState_Running; }));
}

TEST_F(CommandsProcess, SettingsCommandsOpenTheirPagesAndSharedFoldersRemindsFirst)
{
    ASSERT_TRUE(startWindow(createMachine("Gamma")));
    QStringList pages;
    QList<QWidget *> parents;
    machineDialogs().machineSettings = [&](QWidget *pParent, const QString &strId, const QString &strCategory,
                                           const QString &strControl) {
        EXPECT_EQ(strId, m_machine.GetId());
        EXPECT_TRUE(strControl.isNull());
        // QString compares a null string equal to an empty one, so the null category gets a
        // visible marker to tell the two apart.
        pages << (strCategory.isNull() ? QStringLiteral("<null>") : strCategory);
        parents << pParent;
    };
    trigger(UIActionIndex_ShowSettingsDialog);
    trigger(UIActionIndex_ShowNetworkAdaptersDialog);
    // Checked before the shared folders command, so that the single box expected below can only
    // come from that command.
    EXPECT_TRUE(takeBoxes().isEmpty());
    /* The additions do not run in this guest. */
    trigger(UIActionIndex_ShowSharedFoldersDialog);
    EXPECT_EQ(pages, QStringList({"<null>", "#network", "#sfolders"}));
    for (QWidget *pParent : parents)
        EXPECT_EQ(pParent, m_pMachine->mainWindowWidget());
    QStringList const boxes = takeBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains("shared folders cannot be used without it")) << boxes[0].toStdString();
    /* Without factories the commands answer as cancelled. */
    machineDialogs() = UIMachineDialogs();
    trigger(UIActionIndex_ShowSettingsDialog);
    trigger(UIActionIndex_PerformTakeSnapshot);
    trigger(UIActionIndex_ShowInformationDialog);
    EXPECT_TRUE(waitFor([this] { return console().GetState() == KMachineState_Running; }));
}

TEST_F(CommandsProcess, ResetAsksAndRepaintsTheOtherScreensEitherWay)
{
    CMachine machine = createMachine("Delta");
    // The second monitor has to be set before the start, as it gives the machine window list its
    // second entry, whose repaints are counted below.
    ASSERT_TRUE(editMachine(machine, [](CMachine &m) { m.SetMonitorCount(2); }));
    ASSERT_TRUE(startWindow(machine));
    const QList<UIMachineWindow *> &windows = m_pMachine->machineLogic()->machineWindows();
    ASSERT_EQ(windows.size(), 2);
    // The reset is judged by the guest's boot counter, so the first boot must be in before the
    // command; otherwise "boots: 1" could not prove that nothing was reset.
    ASSERT_TRUE(waitFor([this] { return guestInfo().contains("boots: 1"); })) << guestInfo().toStdString();

    /* Counts the repaint requests of the second screen's window. */
    struct Counter : QObject
    {
        int cRepaints = 0;
        bool eventFilter(QObject *, QEvent *pEvent) override
        {
            if (pEvent->type() == QEvent::UpdateRequest || pEvent->type() == QEvent::Paint)
                ++cRepaints;
            // Returning false lets each event go on to the window, so counting does not change how
            // it paints.
            return false;
        }
    } counter;
    QWidget *pSecond = windows[1]->machineWindow();
    pSecond->installEventFilter(&counter);
    // Lets repaints left from the start-up run out before the counter is cleared, so that later
    // ones can be put down to the reset command.
    waitFor([] { return false; }, 200);
    counter.cRepaints = 0;

    // Scripts Cancel for the confirmation. The second reset has no script entry and gets the box's
    // first button, which confirms it.
    m_pBoxes->script.push_back({QIMessageBox::Cancel, false});
    trigger(UIActionIndex_PerformReset);
    EXPECT_TRUE(takeBoxes().value(0).contains("Do you really want to reset the virtual machine?"));
    EXPECT_TRUE(waitFor([&counter] { return counter.cRepaints > 0; }));
    // Gives an unwanted reset time to reach the guest, since the boot counter would not change at
    // once.
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(guestInfo().contains("boots: 1")) << "not reset: " << guestInfo().toStdString();

    counter.cRepaints = 0;
    trigger(UIActionIndex_PerformReset);
    takeBoxes();
    EXPECT_TRUE(waitFor([&counter] { return counter.cRepaints > 0; }));
    EXPECT_TRUE(waitFor([this] { return guestInfo().contains("boots: 2"); })) << guestInfo().toStdString();
    pSecond->removeEventFilter(&counter);
}

TEST_F(CommandsProcess, AcpiShutdownOfAGuestWithoutAcpiModeWarnsAndSendsNothing)
{
    /* A guest that never ticks never enters ACPI mode. */
    ASSERT_TRUE(startWindow(createMachine("Epsilon", {{"QuilInternal/FakeGuest/TickMs", "0"}})));
    trigger(UIActionIndex_PerformShutdown);
    QStringList const boxes = takeBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains("the guest does not support software shutdown"));
    // A power button press would take effect with a delay, so the state and the button flag are
    // read only after the guest had time to react.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(console().GetState(), KMachineState_Running);
    EXPECT_FALSE(console().GetPowerButtonHandled());
}

TEST_F(CommandsProcess, AcpiShutdownPressesThePowerButtonAndTheGuestPowersOff)
{
    ASSERT_TRUE(startWindow(createMachine("Zeta")));
    CConsole guestConsole = console();
    // Without this wait the command could come before the guest is in ACPI mode and end in the
    // warning of the test above instead of pressing the button.
    ASSERT_TRUE(waitFor([&guestConsole] { return guestConsole.GetGuestEnteredACPIMode() != FALSE; }));
    trigger(UIActionIndex_PerformShutdown);
    /* The guest takes the button and powers off; the window goes with the machine. */
    EXPECT_TRUE(waitFor([this] { return m_pMachine == nullptr; }));
    EXPECT_EQ(m_machine.GetState(), KMachineState_PoweredOff);
}

TEST_F(CommandsProcess, TypeCtrlAltDelSendsTheSequence)
{
    /* The host key's Del reaches this command through the action. */
    ASSERT_TRUE(startWindow(createMachine("Eta")));
    /* Its keyboard takes bytes once it has booted. */
    ASSERT_TRUE(waitFor([this] { return guestInfo().contains("boots: 1"); })) << guestInfo().toStdString();
    trigger(UIActionIndex_PerformTypeCAD);
    // The eight bytes must arrive unbroken and in this order. The releases are the presses with
    // 80h added, last key first: 53 gives d3, 38 gives b8 and 1d gives 9d.
    EXPECT_TRUE(waitFor([this] { return guestInfo().contains("scancodes: 1d 38 e0 53 e0 d3 b8 9d"); }))
        << guestInfo().toStdString();
}

} // namespace machinewindowtest
