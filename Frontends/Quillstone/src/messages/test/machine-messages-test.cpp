// The running machine's failures and the manager's machine questions whose texts, details,
// parents or answers depend on their arguments.
#include "running-test.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using R = QuilProblemReporter;

// Adds nothing to its base; the derived name gives these tests a suite of their own, and each test
// runs on a fresh fixture object.
class MachineMessagesTest : public RunningMachineTest
{
};

TEST_F(MachineMessagesTest, ConsoleFormsShowTheCallsResultProgressFormsTheOperationsError)
{
    /* The console's call failed with another code than its record's: the callee's row tells it. */
    const fakeapi::Script script{E_UNEXPECTED, {{E_ACCESSDENIED, u"", u"Console", u"The machine is not running"}}};
    // Two codes are in play: the call returns E_UNEXPECTED while the error record holds
    // E_ACCESSDENIED. The record supplies the message, and the differing result of the call gets a
    // row of its own.
    R::instance().cannotPauseMachine(failing(console(u"vm"), script));
    EXPECT_EQ(only().strText, "Failed to pause the execution of the virtual machine <b>vm</b>.");
    // The report adds the full stop that the record's text lacks. The EOM mark ends the part a
    // message box shows with its message; what follows goes to the details pane.
    EXPECT_TRUE(only().strDetails.startsWith("<qt><p>The machine is not running.</p><!--EOM-->"));
    EXPECT_TRUE(only().strDetails.contains("<tr><td>Callee&nbsp;RC: </td><td><tt>E_UNEXPECTED (0x8000FFFF)</tt>"))
        << only().strDetails.toStdString();
    // Empties the record of shown boxes, so that the next only() sees just the box of the next
    // call.
    takeShown();

    /* The operation's own error, named by the machine of the console that started it. */
    const CConsole starter = console(u"vm");
    R::instance().cannotSaveMachineState(progressStartedBy(starter));
    EXPECT_EQ(only().strText, "Failed to save the state of the virtual machine <b>vm</b>.");
    EXPECT_TRUE(only().strDetails.startsWith("<qt><p>The operation <b><nobr>'copy'</nobr></b> failed.</p>"));
    EXPECT_FALSE(only().strDetails.contains("Callee&nbsp;RC: "));
    takeShown();

    /* Values are filled in one pass: a snapshot named like a placeholder stays as it is. */
    R::instance().cannotRestoreSnapshot(progressStartedBy(starter), "%2 & %1");
    // Filling the values one after the other would go wrong here: after the name is in, the text
    // holds %2, %1 and %2 again, and the next arg() would replace the lowest number, the %1 inside
    // the name, with "vm". The ampersand is also expected in escaped form, since the text is HTML.
    EXPECT_EQ(only().strText, "Failed to restore the snapshot <b>%2 &amp; %1</b> of the virtual machine <b>vm</b>.");
    takeShown();

    /* Started by the machine itself (what its session machine runs for the console: a state save,
       a power-down): named by it. */
    const CMachine machineInitiator = machine(u"vm");
    R::instance().cannotSaveMachineState(progressStartedBy(machineInitiator.rawPtr()));
    R::instance().cannotStopMachine(progressStartedBy(machineInitiator.rawPtr()));
    // Both calls are checked in one go by the common end of their texts; the list returned by
    // takeShown() lives until the loop ends.
    for (const Shown &shown : takeShown())
        EXPECT_TRUE(shown.strText.endsWith(" the virtual machine <b>vm</b>.")) << shown.strText.toStdString();

    /* Started by nothing: the name is empty. */
    R::instance().cannotStartMachine(progressStartedBy(nullptr));
    EXPECT_EQ(only().strText, "Failed to start the virtual machine <b></b>.");
    takeShown();
}

TEST_F(MachineMessagesTest, AFailedProgressWithoutErrorInfoShowsNoDetailsPane)
{
    const CConsole starter = console(u"vm");
    for (const bool fWithErrorInfo : {false, true})
    {
        bool fPaneHidden = false;
        // Whether the pane is hidden can be seen only on a real box, so the recorder is told to
        // run one for this call and is switched back right after it.
        m_pRecorder->fRunRealBox = true;
        // Has to exist before the call below, which returns only once the box is closed; the key
        // press at the end of the lambda closes it.
        ModalResponder responder([&](QWidget *pModal) {
            auto *pBox = qobject_cast<QIMessageBox *>(pModal);
            // isHidden() tells whether the pane itself was hidden, whatever the state of its
            // parents. If the modal widget were no message box, the flag would stay false and the
            // run without error info would fail.
            fPaneHidden = pBox && pBox->detailsPane()->isHidden();
            QTest::keyClick(pModal, Qt::Key_Return);
        });
        R::instance().cannotTakeSnapshot(progressStartedBy(starter.rawPtr(), fWithErrorInfo));
        m_pRecorder->fRunRealBox = false;
        EXPECT_TRUE(responder.acted());
        EXPECT_EQ(fPaneHidden, !fWithErrorInfo);
        if (!fWithErrorInfo)
        {
            // The details string is not empty even without error info: it holds an empty message
            // part and a table without rows. The pane has to be hidden in spite of that.
            EXPECT_EQ(only().strDetails, "<qt><!--EOM--><table bgcolor=#EEEEEE border=0 cellspacing=0 cellpadding=0 "
                                         "width=100%></table></qt>");
        }
        takeShown();
    }
}

TEST_F(MachineMessagesTest, USBFailuresBelongToTheVMWindowOnlyWhileItIsShown)
{
    fakeapi::Object<fakeapi::ErrorInfo> *pRawError = fakeapi::make<fakeapi::ErrorInfo>();
    pRawError->entry = {E_FAIL, u"", u"HostUSBDevice", u"Busy"};
    const CQuillstoneErrorInfo error = wrap<CQuillstoneErrorInfo>(pRawError);
    // Each USB failure comes in two forms, one reading the error from the console and one given it
    // separately. The order matters: the checks below take boxes 0 to 3 as the USB ones and box 4
    // as the comparison.
    auto showAll = [&] {
        R &r = R::instance();
        r.cannotAttachUSBDevice(failing(console()), "Stick");
        r.cannotAttachUSBDevice(console(), "Stick", error);
        r.cannotDetachUSBDevice(failing(console()), "Stick");
        r.cannotDetachUSBDevice(console(), "Stick", error);
        r.cannotStartMachine(failing(console())); // the main window's, for comparison
        return takeShown();
    };

    std::vector<Shown> shown = showAll();
    // An assertion that stops the test, because the lines below index into the vector.
    ASSERT_EQ(shown.size(), 5u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(shown[i].pParent, &m_machineWindow) << i;
    EXPECT_EQ(shown[4].pParent, &m_main);
    EXPECT_TRUE(shown[1].strDetails.startsWith("<qt><p>Busy.</p>"));

    // The window object lives on and is merely hidden. The USB boxes then get no parent at all;
    // they do not fall back to the main window.
    m_machineWindow.hide();
    shown = showAll();
    ASSERT_EQ(shown.size(), 5u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(shown[i].pParent, nullptr) << i;
    EXPECT_EQ(shown[4].pParent, &m_main);
}

TEST_F(MachineMessagesTest, DeletionTextsCountTheHardDisksNoOtherMachineUses)
{
    const QString strLong = "Doing this will also remove the files containing the machine's virtual hard disks";
    struct Case
    {
        // An initializer_list does not own its elements. The arrays behind it live as long as
        // cases because they are written in its own braces; a list built elsewhere and copied in
        // would dangle.
        std::initializer_list<Slot> deviceSlots;
        bool fLong;
    };
    // The number beside the device type decides for a hard disk: with 1 the machine is the sole
    // user and the long text appears, with 2 the disk is shared, with 0 nobody names it. In the
    // fifth row the shared disk is passed over and the other one still counts, so one such disk is
    // enough. DVD and floppy media do not count even with 1.
    const Case cases[] = {
        {{{DeviceType_HardDisk, 1}}, true},
        {{{DeviceType_HardDisk, 2}}, false},
        {{}, false},
        {{{DeviceType_DVD, 1}, {DeviceType_Floppy, 1}}, false},
        {{{DeviceType_HardDisk, 2}, {DeviceType_HardDisk, 1}}, true},
        {{{DeviceType_HardDisk, 0}}, false},
        /* A medium that cannot be read names no machine: not counted, the question is asked all the same. */
        {{{DeviceType_HardDisk, 1, true}}, false},
    };
    for (const Case &c : cases)
    {
        R::instance().confirmMachineDeletion(machineWithSlots(c.deviceSlots));
        // The loop variable is a reference into the array, so the difference of the pointers is
        // the index of the failing row.
        EXPECT_EQ(only().strText.contains(strLong), c.fLong) << &c - cases;
        EXPECT_EQ(only().buttonTexts, QStringList({"Delete all files", "Remove only", "Cancel"}));
        takeShown();
    }
}

TEST_F(MachineMessagesTest, AnInaccessibleMachineIsNamedByItsSettingsFile)
{
    // The folder is dropped, then one known suffix, .quil or .xml in either case. Thus a.v2.quil
    // loses just its last part, a.cfg keeps its foreign suffix, and aquil stays whole because it
    // has no dot.
    const std::pair<const char16_t *, const char *> cases[] = {
        {u"/vms/a/a.quil", "a"},
        {u"/vms/a/a.xml", "a"},
        {u"/vms/a/a.XML", "a"},
        {u"/vms/a/a.v2.quil", "a.v2"},
        {u"/vms/a/a.cfg", "a.cfg"},
        {u"/vms/a/aquil", "aquil"},
    };
    for (const auto &[pszPath, pszName] : cases)
    {
        R::instance().confirmMachineDeletion(inaccessibleMachine(pszPath));
        EXPECT_EQ(only().strText, QString("You are about to remove the inaccessible virtual machine <b>%1</b> from the "
                                          "machine list. Do you wish to proceed?")
                                      .arg(pszName));
        EXPECT_EQ(only().buttons, QList<int>({QIMessageBox::Ok, 0x302, 0}));
        takeShown();
    }
}

TEST_F(MachineMessagesTest, QuestionsAnsweredWithKeysAndButtons)
{
    R &r = R::instance();
    /* Cancel is the default and the escape of the deletion question. */
    EXPECT_EQ(answerWithKey(Qt::Key_Return, [&] { return r.confirmMachineDeletion(machineWithSlots({})); }),
              QIMessageBox::Cancel);
    EXPECT_EQ(answerWithKey(Qt::Key_Escape, [&] { return r.confirmMachineDeletion(machineWithSlots({})); }),
              QIMessageBox::Cancel);
    EXPECT_EQ(answerWithKey(Qt::Key_Escape, [&] { return r.confirmMachineDeletion(inaccessibleMachine(u"/a.quil")); }),
              QIMessageBox::Cancel);
    EXPECT_FALSE(answerWithKey(Qt::Key_Escape, [&] { return r.askAboutReloadingChangedSettings(&m_given); }));
    // Return picks the default button, and for this question that is the one that declines; for
    // the saved state in the next check it is the one that agrees.
    EXPECT_FALSE(answerWithKey(Qt::Key_Return, [&] { return r.confirmHardDisklessMachine(&m_given); }));
    EXPECT_TRUE(answerWithKey(Qt::Key_Return, [&] { return r.confirmDiscardSavedState(machine()); }));
    // Drops the boxes of the six questions above, so that only() further down finds a single one.
    takeShown();

    /* "Restore" with the offered snapshot left ticked; without the offer no flag. */
    auto clickRestore = [&](bool fOffer) {
        m_pRecorder->fRunRealBox = true;
        ModalResponder responder([](QWidget *pModal) { qobject_cast<QIMessageBox *>(pModal)->button(0)->click(); });
        const int iResult = r.askAboutSnapshotRestoring("s1", fOffer);
        m_pRecorder->fRunRealBox = false;
        EXPECT_TRUE(responder.acted());
        return iResult;
    };
    m_pRecorder->script.push_back({0, true});
    // The answer packs the button and the tick into one int. Code that compares it with Ok alone
    // would miss a ticked "Restore", so the flag has to be masked out or tested separately.
    EXPECT_EQ(clickRestore(true), QIMessageBox::Ok | QIMessageBox::FlagChecked);
    EXPECT_EQ(only().strFlagText, "Create a snapshot of the current machine state");
    takeShown();
    EXPECT_EQ(clickRestore(false), QIMessageBox::Ok);
}

} // namespace
