// The machine settings dialog on the fake API: opening on a page and control, sessions for
// load and save, OK while loading, a machine in a transient state, state and data changes made
// elsewhere, the corrections after the pages are saved, the first-run mark and a failed save.
// Pictures of the three pages of "Alpha" stay in the build folder.
#include "machine-test.h"
#include "modal-responder.h"

#include <settings/machine/UIMachineSettingsGeneral.h>
#include <settings/machine/UIMachineSettingsSystem.h>
#include <settings/machine/UIMachineSettingsUSB.h>
#include <settings/machine/UIMachineSettingsParallel.h>
#include <settings/machine/UIMachineSettingsSerial.h>
#include <settings/machine/UISettingsDialogMachine.h>

#include <settings/QuilSettingsSelector.h>
#include <settings/UISettingsSerializer.h>

#include <widgets/QIDialogButtonBox.h>
#include <widgets/QITabWidget.h>
#include <widgets/QuilOSTypeSelectorWidget.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include <atomic>
#include <chrono>
#include <thread>

#include <functional>

namespace machinedialogtest {

using namespace machinetest;

// The tests share these helpers to find the widgets they drive and to run the dialog modally. The
// fake machine, the message recorder and the unlock count come from the base fixture, so a test
// can compare what the dialog did to the machine with what it told the user.
class MachineDialogTest : public MachineSettingsTest
{
protected:
    QString alphaId() const { return QString::fromStdU16String(g_szAlphaId); }
    static QuilSettingsSelector *selectorOf(UISettingsDialogMachine &dialog)
    {
        return dialog.findChild<QuilSettingsSelector *>();
    }
    // The button box is found by its object name and used without a null check, so the dialog must
    // keep the name m_pButtonBox.
    static QPushButton *buttonOf(UISettingsDialogMachine &dialog, QDialogButtonBox::StandardButton which)
    {
        return dialog.findChild<QIDialogButtonBox *>("m_pButtonBox")->button(which);
    }
    /** Runs the dialog; once it shows and its pages are loaded, the edits run and OK (or Cancel) is clicked. */
    static bool run(UISettingsDialogMachine &dialog, const std::function<void()> &edits, bool fAccept = true)
    {
        // The responder has to exist before execute(), because execute() returns only once the
        // dialog is closed and nothing after it could click a button.
        ModalResponder responder(
            [&](QWidget *) {
                (void)QTest::qWaitFor([] { return !UISettingsSerializer::activeInstance(); }, 10000);
                // An empty function is allowed and means that the dialog is only loaded and
                // closed. The result of the wait above is dropped, so after 10 seconds the edits
                // run even if the load has not ended.
                if (edits)
                    edits();
                // Qt ignores a click on a disabled button. Edits that leave a page invalid would
                // therefore keep OK from closing the dialog, and the run would end by the
                // responder's time limit.
                QTest::mouseClick(buttonOf(dialog, fAccept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                                  Qt::LeftButton);
            },
            20000);
        dialog.execute();
        // True only says that the dialog was shown and driven in time. What was saved or reported
        // is for the caller to check in the call list and the recorder.
        return responder.acted() && !responder.timedOut();
    }
    // The texts come in the order the messages were shown, so comparing the list checks their
    // number as well as their wording.
    QStringList shownTexts() const
    {
        QStringList texts;
        for (const Shown &shown : m_pRecorder->shown)
            texts << shown.strText;
        return texts;
    }
};

// Two dialogs run one after the other on the same machine: the first ends with OK after one edit,
// the second with Cancel after a like edit. The counts of locks and unlocks run on over both.
TEST_F(MachineDialogTest, OpensOnGeneralAndSavesTheSystemPageWithAWriteSessionThatEndsUnlocked)
{
    {
        UISettingsDialogMachine dialog(nullptr, alphaId(), QString(), QString());
        EXPECT_EQ(dialog.windowTitle(), "Alpha - Settings");
        EXPECT_EQ(selectorOf(dialog)->currentCategoryId(), 0);
        QString strExpectations;
        ASSERT_TRUE(run(dialog, [&] {
            EXPECT_EQ(m_pMachine->locks, (std::vector<LockType>{LockType_Shared}));
            EXPECT_EQ(unlocks(), 1) << "the load's session ends with the load";
            /* For people to look at, page by page. */
            const char *const apszNames[] = {"general", "system", "display"};
            // The loop index serves both as page id and as index into the names, so the names must
            // stand in the order of the page ids.
            for (int iId = 0; iId < 3; ++iId)
            {
                selectorOf(dialog)->selectCategoryById(iId);
                EXPECT_TRUE(dialog.grab().save(
                    QDir(QUIL_ARTEFACT_DIR).filePath(QString("machine-settings-%1.png").arg(apszNames[iId]))));
            }
            // The loop leaves the third page selected, so the System page is brought back before
            // its field is edited.
            selectorOf(dialog)->selectCategoryById(MachineSettingsPageId_System);
            dialog.findChild<UIMachineSettingsSystem *>()->findChild<QLineEdit *>("mLeMemory")->setText("1024");
        }));
        QFile notes(QDir(QUIL_ARTEFACT_DIR).filePath("machine-settings-pages.txt"));
        // Truncate replaces the notes of an earlier run. A folder that can't be written ends the
        // test here.
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly | QIODevice::Truncate));
        notes.write("machine-settings-general.png: \"Alpha - Settings\", General selected, name Alpha, type Linux 2.6.\n"
                    "machine-settings-system.png: the memory slider at 512 MB with its green and orange bands (red at "
                    "the right end); the boot list with DVD and Hard Disk checked, Floppy and Network unchecked.\n"
                    "machine-settings-display.png: the video memory slider at 12 MB; the tabs \"Video\" and "
                    "\"Remote Display\".\n");
    }
    EXPECT_TRUE(m_pRecorder->shown.empty()) << shownTexts().join("\n").toStdString();
    /* The System page writes all it holds once something on it changed; the other pages nothing. */
    const QStringList calls = m_pMachine->calls();
    // first() and last() need a list that isn't empty, so this check must be fatal.
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.first(), "SetMemorySize(1024)");
    EXPECT_EQ(calls.last(), "SaveSettings()");
    // The pattern is tied to the start of each entry. Calls on the remote display server are
    // logged with the prefix "QRDE.", so one alternative covers all of them.
    EXPECT_TRUE(calls.filter(QRegExp("^(SetVRAMSize|SetName|SetClipboardMode|QRDE\\.)")).isEmpty()) << calls.join(" ").toStdString();
    EXPECT_EQ(m_pMachine->locks, (std::vector<LockType>{LockType_Shared, LockType_Write}));
    EXPECT_EQ(unlocks(), 2);

    // Only the call log is emptied. The stored values stay, so the second dialog loads the 1024
    // saved above, and the unlock count goes on from 2.
    m_pMachine->clearCalls();
    {
        UISettingsDialogMachine dialog(nullptr, alphaId(), QString(), QString());
        ASSERT_TRUE(run(dialog, [&] { dialog.findChild<UIMachineSettingsSystem *>()->findChild<QLineEdit *>("mLeMemory")->setText("2048"); }, false));
    }
    EXPECT_TRUE(m_pMachine->calls().isEmpty()) << "Cancel saves nothing";
    // Two unlocks belong to the load and save of the first dialog and one to the load of the
    // second. Cancel adds none.
    EXPECT_EQ(unlocks(), 3);
}

// None of these dialogs is executed: the constructor alone has to choose the page, the tab and the
// focus.
TEST_F(MachineDialogTest, ACategoryAndControlOpenTheTabOfTheControlWithItFocused)
{
    {
        UISettingsDialogMachine dialog(nullptr, alphaId(), "#system", "mLeCPUExecCap");
        EXPECT_EQ(selectorOf(dialog)->currentCategoryId(), int(MachineSettingsPageId_System));
        EXPECT_EQ(dialog.findChild<QITabWidget *>("mTwSystem")->currentIndex(), 1);
        // QWidget::focusWidget() names the child that last asked for the focus even while the
        // window isn't shown, so this works without running the dialog.
        EXPECT_EQ(dialog.focusWidget(), dialog.findChild<QLineEdit *>("mLeCPUExecCap"));
    }
    {
        UISettingsDialogMachine dialog(nullptr, alphaId(), "#system", "mNoSuchControl");
        // An unknown control name still opens the page, but leaves it on its first tab.
        EXPECT_EQ(dialog.findChild<QITabWidget *>("mTwSystem")->currentIndex(), 0);
        EXPECT_NE(dialog.focusWidget(), dialog.findChild<QLineEdit *>("mLeCPUExecCap"));
    }
    {
        /* The Serial Ports page is offered (the tree lists the ports group's pages at the top); the
           Parallel Ports page never is. */
        UISettingsDialogMachine dialog(nullptr, alphaId(), "#serialPorts", QString());
        EXPECT_EQ(selectorOf(dialog)->currentCategoryId(), int(MachineSettingsPageId_Serial));
        EXPECT_EQ(selectorOf(dialog)->categoryText(MachineSettingsPageId_Serial), "Serial Ports");
        EXPECT_NE(dialog.findChild<UIMachineSettingsSerialPage *>(), nullptr);
        EXPECT_EQ(dialog.findChild<UIMachineSettingsParallelPage *>(), nullptr);
    }
    {
        UISettingsDialogMachine dialog(nullptr, alphaId(), "#parallelPorts", QString());
        // The selector gives -1 when the wanted category isn't in its list, so no other page is
        // chosen in its place.
        EXPECT_EQ(selectorOf(dialog)->currentCategoryId(), -1);
    }
    {
        /* The USB page, offered while the controller's proxy is available. */
        UISettingsDialogMachine dialog(nullptr, alphaId(), "#usb", QString());
        EXPECT_EQ(selectorOf(dialog)->currentCategoryId(), int(MachineSettingsPageId_USB));
        EXPECT_NE(dialog.findChild<UIMachineSettingsUSB *>(), nullptr);
    }
    {
        // The value must be set before the dialog is constructed, since the constructor decides
        // which pages are offered. It stays in the store, so this case comes last.
        m_pMachine->set("USB.ProxyAvailable", 0);
        UISettingsDialogMachine dialog(nullptr, alphaId(), "#usb", QString());
        EXPECT_EQ(selectorOf(dialog)->currentCategoryId(), -1);
        EXPECT_EQ(dialog.findChild<UIMachineSettingsUSB *>(), nullptr);
        EXPECT_TRUE(dialog.findChild<QLabel *>("m_pLbTitle")->text().isEmpty());
    }
}

TEST_F(MachineDialogTest, AMachineInATransientStateOpensNoSessionAndOKClosesWithoutSaving)
{
    // The state is set before the constructor runs, because the dialog type checked below is
    // already fixed when the constructor returns.
    m_pMachine->enmState = MachineState_Starting;
    UISettingsDialogMachine dialog(nullptr, alphaId(), QString(), QString());
    EXPECT_EQ(dialog.dialogType(), SettingsDialogType_Wrong);
    ModalResponder responder(
        [&](QWidget *) {
            // Escape is tried before OK, which is why this test has a responder of its own: run()
            // would go straight to the button.
            QTest::keyClick(&dialog, Qt::Key_Escape);
            EXPECT_TRUE(dialog.isVisible()) << "Escape does nothing: no load ever ends";
            QTest::mouseClick(buttonOf(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        },
        20000);
    dialog.execute();
    EXPECT_TRUE(responder.acted() && !responder.timedOut());
    EXPECT_FALSE(dialog.isVisible());
    // No entry at all means that neither the load nor OK asked for a session.
    EXPECT_TRUE(m_pMachine->locks.empty());
    EXPECT_TRUE(m_pMachine->calls().isEmpty());
}

TEST_F(MachineDialogTest, OKWhileThePagesLoadSavesNothingAndTheLoadSessionStillEnds)
{
    // The semaphores set the order of the two threads. The loader releases "entered" and then
    // waits on "open"; the test waits on "entered", edits, accepts and only then releases "open".
    // Both waits end after 10 seconds, so a failure can't hang the run.
    QSemaphore entered, open;
    // The hook runs on each read of the video memory size. As "open" is released once, a second
    // read would sit out its whole 10 seconds.
    m_pMachine->onVRAMRead = [&] {
        entered.release();
        (void)open.tryAcquire(1, 10000);
    };
    {
        UISettingsDialogMachine dialog(nullptr, alphaId(), QString(), QString());
        ModalResponder responder(
            [&](QWidget *) {
                // ASSERT returns from this lambda only. The load then goes on by itself when its
                // own wait runs out.
                ASSERT_TRUE(entered.tryAcquire(1, 10000)) << "the display page's load is under way";
                // The edit gives OK something it could save. Without it, the empty call list
                // checked at the end would prove little.
                dialog.findChild<UIMachineSettingsGeneral *>()->findChild<QLineEdit *>("mLeName")->setText("Beta");
                /* The button itself is disabled while pages not yet loaded show invalid defaults. */
                EXPECT_TRUE(QMetaObject::invokeMethod(&dialog, "accept"));
                // The load may go on only after accept() has returned, so that OK surely falls
                // into the middle of it.
                open.release();
            },
            20000);
        dialog.execute();
        EXPECT_TRUE(responder.acted() && !responder.timedOut());
    }
    // The hook refers to the two local semaphores, so it has to be taken off before they go out of
    // scope.
    m_pMachine->onVRAMRead = nullptr;
    EXPECT_TRUE(m_pMachine->calls().isEmpty()) << m_pMachine->calls().join(" ").toStdString();
    // The list holds the load's shared lock alone: OK asked for no write session.
    EXPECT_EQ(m_pMachine->locks, (std::vector<LockType>{LockType_Shared}));
    EXPECT_EQ(unlocks(), 1);
}

TEST_F(MachineDialogTest, StateChangesSwitchTheDialogTypeAndWarnOnlyAboutLostEdits)
{
    const QString strWarning = "The state of the virtual machine you currently edit has changed. Only settings which "
                               "are editable at runtime are saved when you press OK. All changes to other settings "
                               "will be lost.";
    UIQuillstoneEventHandler *pHandler = UIQuillstoneEventHandler::instance();
    {
        UISettingsDialogMachine dialog(nullptr, alphaId(), QString(), QString());
        ASSERT_TRUE(run(
            dialog,
            [&] {
                // The signal repeats the state the dialog already has, and the next one names
                // another machine. Neither may change the type.
                emit pHandler->sigMachineStateChange(alphaId(), KMachineState_PoweredOff);
                emit pHandler->sigMachineStateChange("{another}", KMachineState_Running);
                EXPECT_EQ(dialog.dialogType(), SettingsDialogType_Offline);
                // The fake machine's own state is left as it is, so the new type has to come from
                // the state that the signal carries.
                emit pHandler->sigMachineStateChange(alphaId(), KMachineState_Running);
                EXPECT_EQ(dialog.dialogType(), SettingsDialogType_Runtime);
                EXPECT_FALSE(dialog.findChild<UIMachineSettingsGeneral *>()->findChild<QLineEdit *>("mLeName")->isEnabled()) << "the pages follow";
                EXPECT_TRUE(m_pRecorder->shown.empty()) << "nothing was edited";
                // Running and Paused both map to the runtime type, so this is a change of state
                // without a change of type.
                emit pHandler->sigMachineStateChange(alphaId(), KMachineState_Paused);
                EXPECT_EQ(dialog.dialogType(), SettingsDialogType_Runtime);
            },
            false));
    }
    EXPECT_TRUE(m_pRecorder->shown.empty());
    {
        UISettingsDialogMachine dialog(nullptr, alphaId(), QString(), QString());
        ASSERT_TRUE(run(
            dialog,
            [&] {
                // The edit is the one difference from the first dialog, and it makes the same
                // state change raise the warning.
                dialog.findChild<UIMachineSettingsGeneral *>()->findChild<QLineEdit *>("mLeName")->setText("Beta");
                emit pHandler->sigMachineStateChange(alphaId(), KMachineState_Running);
            },
            false));
    }
    EXPECT_EQ(shownTexts(), QStringList{strWarning});
}

// The number of locks tells the reloads apart: 1 after the first load, 2 after the silent reload,
// still 2 when the user keeps the edits, and 3 after the last reload.
TEST_F(MachineDialogTest, DataChangedElsewhereReloadsSilentlyOrAsksWhenSomethingWasEdited)
{
    UIQuillstoneEventHandler *pHandler = UIQuillstoneEventHandler::instance();
    UISettingsDialogMachine dialog(nullptr, alphaId(), QString(), QString());
    ASSERT_TRUE(run(
        dialog,
        [&] {
            // The pointer is used across the reloads, which relies on the pages being filled again
            // and not built anew.
            QLineEdit *pName = dialog.findChild<UIMachineSettingsGeneral *>()->findChild<QLineEdit *>("mLeName");
            m_pMachine->set("Description", "changed elsewhere");
            emit pHandler->sigMachineDataChange(alphaId());
            EXPECT_TRUE(QTest::qWaitFor([] { return !UISettingsSerializer::activeInstance(); }, 10000));
            EXPECT_EQ(m_pMachine->locks.size(), 2u) << "loaded again";
            EXPECT_TRUE(m_pRecorder->shown.empty());

            pName->setText("Beta");
            // The scripted answer must be queued before the signal, because the question is asked
            // while the signal is being emitted. No stands for "Keep changes", the second button.
            m_pRecorder->script.push_back(Answer{QIMessageBox::No, false});
            emit pHandler->sigMachineDataChange(alphaId());
            // A failed ASSERT leaves only the lambda. run() still clicks Cancel, so the dialog
            // closes in any case.
            ASSERT_EQ(m_pRecorder->shown.size(), 1u);
            EXPECT_EQ(m_pRecorder->shown.back().buttonTexts, (QStringList{"Reload settings", "Keep changes"}));
            EXPECT_EQ(m_pMachine->locks.size(), 2u) << "the user's changes were kept";
            EXPECT_EQ(pName->text(), "Beta");

            // The scripted answer is used up. This time the dialog loads again, which opens a
            // third session and puts the name back to "Alpha".
            emit pHandler->sigMachineDataChange(alphaId());
            EXPECT_TRUE(QTest::qWaitFor([] { return !UISettingsSerializer::activeInstance(); }, 10000));
            EXPECT_EQ(m_pMachine->locks.size(), 3u);
            EXPECT_EQ(pName->text(), "Alpha");
        },
        false));
    EXPECT_EQ(unlocks(), 3);
}

TEST_F(MachineDialogTest, SavingAppliesTheCorrectionsTheOtherPagesAnnounced)
{
    // The value is on before the dialog loads, so that the correction has something to switch off.
    m_pMachine->set("Accelerate2DVideoEnabled", 1);
    UISettingsDialogMachine dialog(nullptr, alphaId(), QString(), QString());
    ASSERT_TRUE(run(dialog, [&] {
        // The edits contradict each other on purpose: a 64-bit guest type with hardware
        // virtualization off, and an absolute pointing device while the USB controller isn't
        // enabled by hand.
        dialog.findChild<QuilOSTypeSelectorWidget *>("mOSTypeSelector")
            ->setType(QuilGlobal::instance().vmGuestOSType("Linux26_64"));
        dialog.findChild<QCheckBox *>("mCbVirt")->setChecked(false);
        dialog.findChild<QCheckBox *>("mCbUseAbsHID")->setChecked(true);
    }));
    const QStringList calls = m_pMachine->calls();
    ASSERT_GE(calls.size(), 4);
    // The corrections have to come after the pages' own calls and before the single
    // SaveSettings(). In "SetHWVirtExProperty(1,1)" the first number is the property and the
    // second its new value.
    EXPECT_EQ(calls.mid(calls.size() - 4), (QStringList{"SetHWVirtExProperty(1,1)", "SetAccelerate2DVideoEnabled(0)",
                                                         "USB.SetEnabled(1)", "SaveSettings()"}));
    EXPECT_TRUE(calls.contains("SetHWVirtExProperty(1,0)")) << "the page saved the box first";
}

TEST_F(MachineDialogTest, TheFirstRunMarkGoesOnlyForChangesAfterTheMediaEnumeration)
{
    for (bool fEnumerated : {false, true})
    {
        SCOPED_TRACE(fEnumerated ? "enumerated" : "not enumerated");
        // Each round starts from a fresh machine, so a call logged in the first can't satisfy the
        // check of the second.
        resetMachine();
        /* The storage page starts an enumeration; a disk whose check waits keeps it from finishing. */
        std::atomic<bool> fRelease{fEnumerated};
        m_pRoot->addMedium(DeviceType_HardDisk, u"slow.qdi", u"{10000000-0000-4000-8000-0000000005a0}")->onRefresh =
            [&fRelease](fakeapi::Medium &) {
                // The flag is atomic because the check of the disk waits on another thread than
                // the test's. In the round with "enumerated" it is true from the start, and the
                // check ends at once.
                while (!fRelease)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            };
        {
            UISettingsDialogMachine dialog(nullptr, alphaId(), QString(), QString());
            if (fEnumerated)
            {
                EXPECT_TRUE(QTest::qWaitFor([] { return !QuilGlobal::instance().isMediaEnumerationStarted(); }, 10000));
            }
            // The signal is emitted by hand to mark the page as changed without touching a value.
            ASSERT_TRUE(run(dialog, [&] { emit dialog.findChild<UIMachineSettingsSystem *>()->tableChanged(); }));
        }
        // The entry has the form "key,value", so nothing after the comma means that the mark is
        // set to an empty text.
        EXPECT_EQ(m_pMachine->calls().contains("SetExtraData(GUI/FirstRun,)"), fEnumerated);
        // The held disk must be let go before the wait below, or the enumeration could not finish.
        // It also has to be over before the local flag goes out of scope.
        fRelease = true;
        EXPECT_TRUE(QTest::qWaitFor([] { return !QuilGlobal::instance().isMediaEnumerationStarted(); }, 10000));
        /* The list lets the disk go. */
        m_pRoot->clearMedia();
        QuilGlobal::instance().startEnumeratingMedia();
        EXPECT_TRUE(QTest::qWaitFor([] { return !QuilGlobal::instance().isMediaEnumerationStarted(); }, 10000));
    }
}

TEST_F(MachineDialogTest, AFailedSetterIsReportedAndTheSessionsChangesAreDiscarded)
{
    // The refusal lasts for the rest of the test, so each attempt to save the memory size fails.
    m_pMachine->failCall("SetMemorySize");
    UISettingsDialogMachine dialog(nullptr, alphaId(), QString(), QString());
    const auto memoryField = [&] {
        return dialog.findChild<UIMachineSettingsSystem *>()->findChild<QLineEdit *>("mLeMemory");
    };
    /* The refused save shows the dialog again with the edits, which Cancel then drops. */
    std::unique_ptr<ModalResponder> pAgain;
    ASSERT_TRUE(run(dialog, [&] {
        memoryField()->setText("1024");
        // This second edit leads to a setter other than the refused one, which shows whether the
        // save goes on after a failure.
        dialog.findChild<UIMachineSettingsSystem *>()->findChild<QLineEdit *>("mLeCPUExecCap")->setText("50");
        // The second responder is made while the dialog is still open, because the refused save
        // shows it again inside the same execute(). One made after run() would come too late.
        pAgain = std::make_unique<ModalResponder>(
            [&](QWidget *) {
                EXPECT_EQ(memoryField()->text(), "1024");
                QTest::mouseClick(buttonOf(dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
            },
            20000);
    }));
    ASSERT_TRUE(pAgain && pAgain->acted() && !pAgain->timedOut()) << "the dialog was not shown again";
    // The calls after the failed one are made, but none of them is saved.
    EXPECT_TRUE(m_pMachine->calls().contains("SetCPUExecutionCap(50)"));
    EXPECT_FALSE(m_pMachine->calls().contains("SaveSettings()")) << m_pMachine->calls().join(' ').toStdString();
    // The log ends with the discard, so no setter follows it within the session.
    EXPECT_EQ(m_pMachine->calls().last(), "DiscardSettings()");
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_EQ(m_pRecorder->shown.front().strText, "Failed to save the settings of the virtual machine <b>Alpha</b> to "
                                                  "<b><nobr>/machines/Alpha/Alpha.quil</nobr></b>.");
    // The details carry the error text that the fake machine builds for a refused call, so the
    // error has come through the API wrapper to the message.
    EXPECT_TRUE(m_pRecorder->shown.front().strDetails.contains("The fake refuses SetMemorySize"))
        << m_pRecorder->shown.front().strDetails.toStdString();
    // One unlock ends the load and one the refused save: a failure must not leave the machine
    // locked.
    EXPECT_EQ(unlocks(), 2);
}

TEST(MachineDialogTypes, FollowTheMachineState)
{
    const std::pair<KMachineState, SettingsDialogType> aCases[] = {
        {KMachineState_PoweredOff, SettingsDialogType_Offline}, {KMachineState_Teleported, SettingsDialogType_Offline},
        {KMachineState_Aborted, SettingsDialogType_Offline},    {KMachineState_Saved, SettingsDialogType_Saved},
        {KMachineState_Running, SettingsDialogType_Runtime},    {KMachineState_Paused, SettingsDialogType_Runtime},
        {KMachineState_Starting, SettingsDialogType_Wrong},     {KMachineState_Null, SettingsDialogType_Wrong},
    };
    // Null stands for a state that isn't known and is treated like a transient one. The state's
    // number is printed, since the loop alone would not tell which pair failed.
    for (const auto &[state, type] : aCases)
        EXPECT_EQ(settingsDialogTypeForState(state), type) << int(state);
}

} // namespace machinedialogtest
