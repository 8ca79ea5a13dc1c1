// Closing a running machine's window: the close dialog's rows, preselection and restore box from
// the restrictions, the last choice and the guest's ACPI mode; what each answer does to the
// machine and to the stored choice.
#include <gtest/gtest.h>

#include "commands-fixture.h"
#include "machine-window-fixture.h"
#include "modal-responder.h"

#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineWindow.h>
#include <machinewindow/UIVMCloseDialog.h>

#include <vmwindow/UISession.h>
#include <widgets/QIDialogButtonBox.h>

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <sys/resource.h>

#include <filesystem>

namespace machinewindowtest {

namespace {

/** What the dialog showed: visible rows, the enabled shutdown row, the checked choice. */
struct Shown
{
    bool fSave = false, fShutdown = false, fShutdownEnabled = false, fPowerOff = false, fRestoreBox = false;
    QString strChecked;
    bool fBoxEnabled = false;
};

// isVisibleTo() tells whether a row would show once the dialog itself does, so the answer does not
// depend on the dialog being on screen already. strChecked stays empty when none of the three
// buttons is checked.
Shown readDialog(UIVMCloseDialog *pDialog)
{
    Shown shown;
    shown.fSave = pDialog->mRbSave->isVisibleTo(pDialog);
    shown.fShutdown = pDialog->mRbShutdown->isVisibleTo(pDialog);
    shown.fShutdownEnabled = pDialog->mRbShutdown->isEnabled();
    shown.fPowerOff = pDialog->mRbPowerOff->isVisibleTo(pDialog);
    shown.fRestoreBox = pDialog->mCbDiscardCurState->isVisibleTo(pDialog);
    shown.fBoxEnabled = pDialog->mCbDiscardCurState->isEnabled();
    for (QRadioButton *pButton : {pDialog->mRbSave, pDialog->mRbShutdown, pDialog->mRbPowerOff})
        if (pButton->isChecked())
            shown.strChecked = pButton->objectName();
    return shown;
}

} // namespace

// One row holds the stored settings, what the dialog is expected to show, the answer given and the
// state afterwards. With fDialog false, pszChecked and the three row flags are not compared.
struct CloseRow
{
    const char *pszRestricted, *pszLast;
    // Decides whether the guest ticks and is also the expected enabled state of the shutdown row.
    bool fAcpi;
    bool fDialog;
    const char *pszChecked;
    bool fSave, fShutdown, fPowerOff;
    // Accepting carries out the preselected choice, since the test touches no radio button before
    // it answers.
    bool fAccept; ///< else cancel
    // KMachineState_PoweredOff also means that the window has to go; any other state means that it
    // stays visible.
    KMachineState enmAfter;
    const char *pszStoredAfter;
};

/* One machine per process: each row is a test of its own. */
class CloseDialog : public MachineWindowProcess, public ::testing::WithParamInterface<CloseRow>
{
};

TEST_P(CloseDialog, FromRestrictionsLastChoiceAndAcpiMode)
{
    const CloseRow &row = GetParam();
    // Both keys are written when the machine is created, so they are in place before the window
    // starts and the dialog reads them.
    QList<QPair<QString, QString>> extraData = {{"GUI/RestrictedCloseActions", row.pszRestricted},
                                                 {"GUI/LastCloseAction", row.pszLast}};
    if (!row.fAcpi)
        /* A guest that never ticks never enters ACPI mode. */
        extraData.append(qMakePair(QString("QuilInternal/FakeGuest/TickMs"), QString("0")));
    CMachine machine = createMachine("Delta", extraData);
    ASSERT_TRUE(startWindow(machine));
    CConsole console = m_pMachine->uisession()->session().GetConsole();
    if (row.fAcpi)
    {
        // The close waits for ACPI mode, because a dialog opened earlier could still find the
        // shutdown row disabled.
        ASSERT_TRUE(waitFor([&console] { return console.GetGuestEnteredACPIMode() != FALSE; }));
    }
    // Both pointers are taken while the window exists. After a power-off m_pMachine becomes null,
    // so they are used again only in the branch where the window stays.
    UIMachineLogic *pLogic = m_pMachine->machineLogic();
    QWidget *pWindow = m_pMachine->mainWindowWidget();

    Shown shown;
    // The responder is set up before close(), because the dialog is answered while close() is
    // still running. An ASSERT that fails in the callback leaves the callback alone, not the test.
    ModalResponder responder(
        [&](QWidget *pModal) {
            auto *pDialog = qobject_cast<UIVMCloseDialog *>(pModal);
            ASSERT_NE(pDialog, nullptr);
            // The flag has to be set while the dialog is open and, where the window stays, cleared
            // again afterwards.
            EXPECT_TRUE(pLogic->isPreventAutoClose());
            shown = readDialog(pDialog);
            if (row.fAccept)
                pDialog->accept();
            else
                pDialog->reject();
        },
        row.fDialog ? 10000 : 500);
    pWindow->close();
    // Without an expected dialog the responder gives up after 500 ms. Waiting for that moment lets
    // a dialog that opens late still count as acted().
    if (!row.fDialog)
        waitFor([&responder] { return responder.timedOut(); }, 2000);
    EXPECT_EQ(responder.acted(), row.fDialog);
    if (row.fDialog)
    {
        EXPECT_EQ(shown.strChecked, row.pszChecked);
        EXPECT_EQ(shown.fSave, row.fSave);
        EXPECT_EQ(shown.fShutdown, row.fShutdown);
        EXPECT_EQ(shown.fShutdownEnabled, row.fAcpi);
        EXPECT_EQ(shown.fPowerOff, row.fPowerOff);
        /* No snapshots: no restore box. */
        EXPECT_FALSE(shown.fRestoreBox);
        // The box is hidden here, yet its enabled state still follows the preselected choice:
        // enabled with mRbPowerOff, disabled with the other two.
        EXPECT_EQ(shown.fBoxEnabled, QString(row.pszChecked) == "mRbPowerOff");
    }
    if (row.enmAfter == KMachineState_PoweredOff)
        EXPECT_TRUE(waitFor([this] { return m_pMachine == nullptr; })) << "the window stays";
    else
    {
        // A cancelled close passes through the pause and the resume, so the session's state is
        // waited for rather than read once.
        EXPECT_TRUE(waitFor([&] { return m_pMachine->uisession()->machineState() == row.enmAfter; }));
        EXPECT_FALSE(pLogic->isPreventAutoClose());
        EXPECT_TRUE(pWindow->isVisible());
    }
    EXPECT_EQ(machine.GetState(), row.enmAfter);
    // Compared in its exact spelling: a cancelled dialog must leave even a value that matched no
    // choice, such as "Save", as it was.
    EXPECT_EQ(machine.GetExtraData("GUI/LastCloseAction"), row.pszStoredAfter);
}

// The last row traced: "Restore" hides none of the three choices, "powerOff" preselects
// mRbPowerOff, accepting it ends the machine, m_pMachine becomes null and the stored value is
// still "powerOff".
INSTANTIATE_TEST_SUITE_P(
    Rows, CloseDialog,
    ::testing::Values(
        /* Everything restricted: no dialog, the window stays. */
        CloseRow{"SaveState,Shutdown,PowerOff", "", true, false, "", false, false, false, false,
                 KMachineState_Running, ""},
        /* Default order with ACPI: shutdown; cancelling resumes the machine the flow paused. */
        CloseRow{"", "", true, true, "mRbShutdown", true, true, true, false, KMachineState_Running, ""},
        /* Lower-case restrictions restrict; a stored choice in another case matches nothing. */
        CloseRow{"savestate,poweroff", "Save", true, true, "mRbShutdown", false, true, false, false,
                 KMachineState_Running, "Save"},
        /* Without ACPI: shutdown disabled, the stored shutdown preselects power-off and stays. */
        CloseRow{"", "shutdown", false, true, "mRbPowerOff", true, true, true, true, KMachineState_PoweredOff,
                 "shutdown"},
        CloseRow{"", "save", true, true, "mRbSave", true, true, true, false, KMachineState_Running, "save"},
        CloseRow{"Restore", "powerOff", true, true, "mRbPowerOff", true, true, true, true, KMachineState_PoweredOff,
                 "powerOff"}));

// The counterpart of the cancelled rows above: a pause that was there before the close must
// survive the cancel, while a pause made by the close flow is undone.
TEST_F(MachineWindowProcess, CancelKeepsAMachinePausedBeforeAndTheBoxFollowsPowerOff)
{
    CMachine machine = createMachine("Epsilon");
    ASSERT_TRUE(startWindow(machine));
    // The pause comes from a second session on the same machine, so the window's own session has
    // to learn of it first. Closing before that would test a machine the window still takes for
    // running.
    CSession other = sharedSession(machine);
    other.GetConsole().Pause();
    ASSERT_TRUE(waitFor([this] { return m_pMachine->uisession()->machineState() == KMachineState_Paused; }));
    bool fBoxFollows = false;
    ModalResponder responder([&](QWidget *pModal) {
        auto *pDialog = qobject_cast<UIVMCloseDialog *>(pModal);
        ASSERT_NE(pDialog, nullptr);
        // Power-off comes first because the box is enabled with that choice alone. Its enabled
        // state is read before the switch to save, which is expected to disable it.
        pDialog->mRbPowerOff->setChecked(true);
        pDialog->mCbDiscardCurState->setChecked(true);
        bool const fEnabledWithPowerOff = pDialog->mCbDiscardCurState->isEnabled();
        pDialog->mRbSave->setChecked(true);
        /* Another choice disables the box and leaves it checked. */
        fBoxFollows = fEnabledWithPowerOff && !pDialog->mCbDiscardCurState->isEnabled() &&
                      pDialog->mCbDiscardCurState->isChecked();
        pDialog->reject();
    });
    m_pMachine->mainWindowWidget()->close();
    EXPECT_TRUE(responder.acted());
    EXPECT_TRUE(fBoxFollows);
    // The condition never holds, so this simply lets 300 ms pass. A wrong resume gets time to
    // arrive; without the wait the state could be read as Paused just before it.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(machine.GetState(), KMachineState_Paused);
    other.UnlockMachine();
}

/* A save chosen in the close dialog that fails leaves the machine running (the flow had paused
   it) and names the machine and the cause: refused at its start (the folder of the settings file
   takes no new one there) and failed at its end (the server cannot write the settings that would
   name the state file: its writes end at 1 KiB, as on a full disk). */
TEST_F(MachineWindowProcess, AFailedSaveLeavesTheMachineRunningAndNamesIt)
{
    // The stored "save" preselects that choice, so accept() alone starts a save; fSaveChosen
    // confirms it for each case.
    CMachine machine = createMachine("Kappa", {{"GUI/LastCloseAction", "save"}});
    ASSERT_TRUE(startWindow(machine));
    // A directory of this name stands where the server wants to create its temporary settings
    // file, hence VERR_IS_A_DIRECTORY as the cause in the first case.
    std::filesystem::path const blocker = machine.GetSettingsFilePath().toStdString() + "-tmp";
    int const pidServer = s_pSvc->serverPid();
    ASSERT_GT(pidServer, 0);
    rlimit unlimited = {};
    // With null as the new limit prlimit() just reads the current one. It addresses the server's
    // process, so the test's own writes are never limited.
    ASSERT_EQ(0, ::prlimit(pidServer, RLIMIT_FSIZE, nullptr, &unlimited));
    rlimit limited = unlimited;
    // Only the soft limit drops to 1024 bytes. The hard limit stays as it was, which lets fnMend
    // raise the soft one again without privileges.
    limited.rlim_cur = 1024;
    struct Case
    {
        const char *pszWhen;
        std::function<void()> fnBreak, fnMend;
        const char *pszCause;
    } const aCases[] = {
        {"at its start", [&] { std::filesystem::create_directory(blocker); }, [&] { std::filesystem::remove(blocker); },
         "cannot be written (VERR_IS_A_DIRECTORY)"},
        {"at its end", [&] { ::prlimit(pidServer, RLIMIT_FSIZE, &limited, nullptr); },
         [&] { ::prlimit(pidServer, RLIMIT_FSIZE, &unlimited, nullptr); }, "could not be written (VERR_FILE_TOO_BIG)"},
    };
    // Both cases use the same running machine, so the second one also needs the first to have left
    // it running and unlocked for another save.
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhen);
        c.fnBreak();
        // Boxes from the start may already be recorded, so the case counts from here: exactly one
        // more has to appear.
        size_t const cBoxesBefore = m_pBoxes->shown.size();
        bool fSaveChosen = false;
        ModalResponder responder(
            [&](QWidget *pModal) {
                auto *pDialog = qobject_cast<UIVMCloseDialog *>(pModal);
                ASSERT_NE(pDialog, nullptr);
                fSaveChosen = pDialog->mRbSave->isChecked();
                pDialog->accept();
            },
            30000);
        m_pMachine->mainWindowWidget()->close();
        // Mended as soon as close() returns and before the first ASSERT that could end the test,
        // so that neither the directory nor the limit outlasts a failure.
        c.fnMend();
        EXPECT_TRUE(responder.acted());
        EXPECT_TRUE(fSaveChosen);
        ASSERT_EQ(cBoxesBefore + 1, m_pBoxes->shown.size());
        ::Shown const shown = m_pBoxes->shown.back();
        // The expected box is taken out, which leaves in the recorder just those that the test did
        // not ask for.
        m_pBoxes->shown.pop_back();
        EXPECT_EQ("Failed to save the state of the virtual machine <b>Kappa</b>.", shown.strText.toStdString());
        EXPECT_TRUE(shown.strDetails.contains("Kappa")) << shown.strDetails.toStdString();
        EXPECT_TRUE(shown.strDetails.contains(c.pszCause)) << shown.strDetails.toStdString();
        // The window may be gone when this fails, so both the condition and the message check
        // m_pMachine first; -1 in the message stands for no window.
        ASSERT_TRUE(waitFor([this] {
            return m_pMachine && m_pMachine->uisession()->machineState() == KMachineState_Running;
        })) << (m_pMachine ? int(m_pMachine->uisession()->machineState()) : -1);
        EXPECT_EQ(machine.GetState(), KMachineState_Running);
        // An empty path shows that the failed save left no state file named in the machine's
        // settings.
        EXPECT_EQ(machine.GetStateFilePath(), QString());
        EXPECT_TRUE(m_pMachine->mainWindowWidget()->isVisible());
    }
    /* Nothing that failed was stored as the last choice, which stays what it was. */
    EXPECT_EQ(machine.GetExtraData("GUI/LastCloseAction"), "save");
}

/* A machine with the snapshot "Clean" and a memory size changed after it, closed with power-off. */
struct RestoreRow
{
    // Becomes part of the test's name, so it has to be unique among the rows and made of letters
    // and digits.
    const char *pszName;
    const char *pszRestricted, *pszLast;
    // The two are separate because the check mark is read from a hidden box as well.
    bool fBoxShown, fBoxChecked;
    bool fAccept; ///< else cancel
    KMachineState enmAfter;
    const char *pszStoredAfter;
    // Compared only when the machine has ended; a row that stays running ignores it.
    bool fRestored;
};

class CloseDialogSnapshot : public CommandsProcess, public ::testing::WithParamInterface<RestoreRow>
{
};

TEST_P(CloseDialogSnapshot, RestoreBoxFromRestrictionsAndLastChoice)
{
    const RestoreRow &row = GetParam();
    CMachine machine = createMachine("Theta", {{"GUI/RestrictedCloseActions", row.pszRestricted},
                                               {"GUI/LastCloseAction", row.pszLast}});
    // Read before the snapshot, so it is the size that a restore brings back. The edit after the
    // snapshot adds 16 and thereby makes the two states distinguishable.
    ULONG const cMbSnapshot = machine.GetMemorySize();
    ASSERT_TRUE(takeOfflineSnapshots(machine, {"Clean"}));
    ASSERT_TRUE(editMachine(machine, [cMbSnapshot](CMachine &editable) { editable.SetMemorySize(cMbSnapshot + 16); }));
    ASSERT_TRUE(startWindow(machine));
    QWidget *pWindow = m_pMachine->mainWindowWidget();
    /* One monitor: no screen number; the current snapshot in brackets. */
    EXPECT_TRUE(waitFor([pWindow] { return pWindow->windowTitle() == "Theta (Clean) [Running] - Zelt"; }))
        << pWindow->windowTitle().toStdString();

    bool fShown = false, fChecked = false, fStaysAfterHelp = false;
    QString strBoxText;
    size_t const cBoxesBefore = m_pBoxes->shown.size();
    size_t cBoxesAfterHelp = 0;
    ModalResponder responder([&](QWidget *pModal) {
        auto *pDialog = qobject_cast<UIVMCloseDialog *>(pModal);
        ASSERT_NE(pDialog, nullptr);
        fShown = pDialog->mCbDiscardCurState->isVisibleTo(pDialog);
        fChecked = pDialog->mCbDiscardCurState->isChecked();
        strBoxText = pDialog->mCbDiscardCurState->text();
        /* Help answers (here: the manual is missing) and leaves the dialog open. */
        pDialog->mButtonBox->button(QDialogButtonBox::Help)->click();
        // Counted inside the callback, so that a box shown later by the closing itself cannot pass
        // for the answer to Help.
        cBoxesAfterHelp = m_pBoxes->shown.size();
        // result() is 0 for a dialog not yet answered and for a rejected one, so visibility is
        // checked along with it.
        fStaysAfterHelp = pDialog->isVisible() && pDialog->result() == 0;
        if (row.fAccept)
            pDialog->accept();
        else
            pDialog->reject();
    });
    pWindow->close();
    ASSERT_TRUE(responder.acted());
    EXPECT_EQ(fShown, row.fBoxShown);
    EXPECT_EQ(fChecked, row.fBoxChecked);
    if (row.fBoxShown)
    {
        EXPECT_TRUE(strBoxText.contains("Clean")) << strBoxText.toStdString();
    }
    EXPECT_TRUE(fStaysAfterHelp);
    /* The missing manual's question was the box Help showed; it is no stray message. */
    ASSERT_GT(cBoxesAfterHelp, cBoxesBefore) << "Help showed nothing";
    EXPECT_TRUE(m_pBoxes->shown[cBoxesBefore].strText.contains("User Manual"))
        << m_pBoxes->shown[cBoxesBefore].strText.toStdString();
    // Erased by index, since boxes that came after it must stay in the recorder.
    m_pBoxes->shown.erase(m_pBoxes->shown.begin() + std::ptrdiff_t(cBoxesBefore));

    if (row.enmAfter == KMachineState_Running)
    {
        EXPECT_TRUE(waitFor([this] { return m_pMachine->uisession()->machineState() == KMachineState_Running; }));
    }
    else
    {
        EXPECT_TRUE(waitFor([this] { return m_pMachine == nullptr; })) << "the window stays";
    }
    EXPECT_TRUE(waitFor([&] { return machine.GetState() == row.enmAfter; }));
    EXPECT_EQ(machine.GetExtraData("GUI/LastCloseAction"), row.pszStoredAfter);
    if (row.enmAfter != KMachineState_Running)
    {
        // The memory size is compared once the session is unlocked, when the closing has let go of
        // the machine. From 128 MB, for example, the edit makes 144; a restore gives 128 again, a
        // plain power-off keeps 144.
        EXPECT_TRUE(waitFor([&] { return machine.GetSessionState() == KSessionState_Unlocked; }));
        EXPECT_EQ(machine.GetMemorySize(), row.fRestored ? cMbSnapshot : cMbSnapshot + 16);
    }
}

// The third row traced: the restriction hides and unchecks the box although discardCurState is
// stored, accepting powers off without a restore, and the stored choice is rewritten to
// "powerOff". The fourth row cancels, so its stored value keeps both words.
INSTANTIATE_TEST_SUITE_P(
    Rows, CloseDialogSnapshot,
    ::testing::Values(
        RestoreRow{"DiscardStoredStartsCheckedAndRestores", "", "powerOff,discardCurState", true, true, true,
                   KMachineState_PoweredOff, "powerOff,discardCurState", true},
        RestoreRow{"PowerOffAloneLeavesItUnchecked", "", "powerOff", true, false, true, KMachineState_PoweredOff,
                   "powerOff", false},
        RestoreRow{"RestoreRestrictedHidesIt", "Restore", "powerOff,discardCurState", false, false, true,
                   KMachineState_PoweredOff, "powerOff", false},
        RestoreRow{"PowerOffRestrictedHidesIt", "PowerOff", "powerOff,discardCurState", false, false, false,
                   KMachineState_Running, "powerOff,discardCurState", false}),
    [](const ::testing::TestParamInfo<RestoreRow> &info) { return std::string(info.param.pszName); });

TEST_F(CommandsProcess, TwoMonitorsNumberTheTitlesAndKeepAGeometryKeyEach)
{
    CMachine machine = createMachine("WinXP");
    ASSERT_TRUE(takeOfflineSnapshots(machine, {"Clean"}));
    // Set while the machine is stopped, because editMachine needs a write session and the windows
    // are counted right after the start.
    ASSERT_TRUE(editMachine(machine, [](CMachine &editable) { editable.SetMonitorCount(2); }));
    ASSERT_TRUE(startWindow(machine));
    const QList<UIMachineWindow *> &windows = m_pMachine->machineLogic()->machineWindows();
    ASSERT_EQ(windows.size(), 2);
    QWidget *pFirst = windows[0]->machineWindow();
    QWidget *pSecond = windows[1]->machineWindow();
    EXPECT_TRUE(waitFor([pFirst] { return pFirst->windowTitle() == "WinXP (Clean) [Running] - Zelt : 1"; }))
        << pFirst->windowTitle().toStdString();
    EXPECT_TRUE(waitFor([pSecond] { return pSecond->windowTitle() == "WinXP (Clean) [Running] - Zelt : 2"; }))
        << pSecond->windowTitle().toStdString();
    // The windows are not touched after this; what follows reads the machine's extra data alone.
    ASSERT_TRUE(stopWindow());
    /* Each screen's window stored its geometry under its own key. */
    for (const char *pszKey : {"GUI/LastNormalWindowPosition", "GUI/LastNormalWindowPosition1"})
        EXPECT_EQ(machine.GetExtraDataStringList(pszKey, QStringList()).size(), 4) << pszKey;
    // The first screen's key has no number and the second ends in 1, so a key ending in 2 would
    // belong to a third screen.
    EXPECT_EQ(machine.GetExtraData("GUI/LastNormalWindowPosition2"), QString());
}

} // namespace machinewindowtest
