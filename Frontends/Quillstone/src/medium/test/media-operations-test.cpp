// The media manager's operations on the fake API: New through the wizard, removal with and
// without the storage, and release from the machines that use a medium (never from one that is
// saved or running).
#include "media-manager-test.h"
#include "modal-responder.h"

#include <globals/QuilMedium.h>
#include <wizards/UINewHDWizard.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

namespace mediatest {

// Runs the media manager's operations and checks both sides of each: what the user is shown and
// what the fakes were asked to do. A test builds disks and machines, opens the window, selects a
// row and starts the operation, while scripted answers in the recorder stand in for the message
// boxes. The fakes count deletions, closes, detached slots, saves and unlocks, so a step done
// twice or skipped is noticed. Tests that loop over cases close the window, deliver its deferred
// deletion and clear the media at the end of each pass, so that the next open() starts afresh.
TEST_F(MediaManagerTest, NewRunsTheWizardInTheCurrentFolderAndSelectsTheNewRow)
{
    // A disk that already exists makes sure that the selection really has to move to the new row.
    disk(u"other.qdi", u"a0000000-0000-0000-0000-000000000001");
    QuilMediaManagerDlg &dlg = open();
    QTemporaryDir dir;
    const QString strOldCurrent = QDir::currentPath();
    QDir::setCurrent(dir.path());
    ModalResponder responder([](QWidget *pWidget) {
        auto *pWizard = qobject_cast<UINewHDWizard *>(pWidget);
        ASSERT_TRUE(pWizard);
        pWizard->next();
        pWizard->next();
        pWizard->findChild<QLineEdit *>("m_pLocationEditor")->setText("disk");
        pWizard->next();
        pWizard->button(QWizard::FinishButton)->click();
    });
    action(dlg, "newAction")->trigger();
    // The folder is restored before the assertions, since a failing ASSERT returns at once and
    // would leave the process in a deleted folder.
    QDir::setCurrent(strOldCurrent);
    ASSERT_TRUE(responder.acted());
    ASSERT_EQ(m_root.root().created.size(), 1u);
    // Only "disk" was typed: the folder and the .qdi suffix must have been added on the way.
    EXPECT_EQ(QString::fromStdU16String(m_root.root().createdDisk(0)->strLocation), dir.filePath("disk.qdi"));
    QTreeWidgetItem *pCurrent = list(dlg, "mTwHD")->currentItem();
    ASSERT_TRUE(pCurrent);
    EXPECT_EQ(pCurrent->text(0), QString::fromStdU16String(m_root.root().createdDisk(0)->strName));
}

// One pass per answer or failure. A disk leaves the list after Delete, Keep and when it is
// inaccessible; after a failed deletion or Cancel it stays both in the list and in the global
// object.
TEST_F(MediaManagerTest, RemoveDeletesOrKeepsTheStorageAsAnswered)
{
    enum Case { Delete, Keep, DeletionFails, Inaccessible, Cancel };
    for (Case enmCase : {Delete, Keep, DeletionFails, Inaccessible, Cancel})
    {
        SCOPED_TRACE(int(enmCase));
        // The last digit of the id follows the case, from 1 for Delete to 5 for Cancel, so no pass
        // can find the medium of an earlier one.
        diskfakes::Disk *pDisk = disk(u"d.qdi", u"a0000000-0000-0000-0000-00000000000" + std::u16string(1, char16_t(u'1' + enmCase)));
        if (enmCase == DeletionFails)
            pDisk->lOperationResult = LONG(0x80BB0005);
        if (enmCase == Inaccessible)
            pDisk->enmState = MediumState_Inaccessible;
        QuilMediaManagerDlg &dlg = open();
        m_pRecorder->shown.clear();
        // Yes deletes the storage and No keeps it. The inaccessible case also gets Yes here, but
        // it is never asked this question.
        const int iAnswer = enmCase == Keep ? QIMessageBox::No : enmCase == Cancel ? QIMessageBox::Cancel : QIMessageBox::Yes;
        m_pRecorder->script = {{QIMessageBox::Ok, false}, {iAnswer, false}};
        QTreeWidget *pHD = list(dlg, "mTwHD");
        pHD->setCurrentItem(row(pHD, "d.qdi"));
        dlg.doRemoveMedium();

        const bool fAsked = enmCase != Inaccessible;
        // Delete, Keep and Cancel show two questions, a failed deletion adds its error for 2 + 1 =
        // 3, and an inaccessible disk gets just the first question.
        ASSERT_EQ(m_pRecorder->shown.size(), size_t(fAsked ? 2 : 1) + (enmCase == DeletionFails ? 1 : 0));
        if (fAsked)
        {
            EXPECT_TRUE(m_pRecorder->shown[1].buttonTexts.contains("Keep"));
        }
        // A failed deletion counts as well, because the storage was asked to go and only the
        // result was bad.
        EXPECT_EQ(pDisk->cDeletes, enmCase == Delete || enmCase == DeletionFails ? 1 : 0);
        const bool fGone = enmCase == Delete || enmCase == Keep || enmCase == Inaccessible;
        // Closing must follow a successful deletion only; after a failed one the medium stays
        // registered.
        EXPECT_EQ(pDisk->cCloses, fGone ? 1 : 0);
        EXPECT_EQ(row(pHD, "d.qdi") == nullptr, fGone);
        EXPECT_EQ(QuilGlobal::instance().findMedium(QString::fromStdU16String(pDisk->strId)).isNull(), fGone);
        if (enmCase == DeletionFails)
        {
            EXPECT_EQ(m_pRecorder->shown[2].strText, "Failed to delete the storage unit of the hard disk <b>/media/d.qdi</b>.");
        }
        dlg.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_root.root().clearMedia();
    }
}

// The same disk sits in two slots of one machine. Both must be detached within one session,
// followed by one save and one unlock, and the medium is reread once rather than once per slot.
TEST_F(MediaManagerTest, ReleaseDetachesEverySlotOfAMachineAndSavesOnce)
{
    diskfakes::Disk *pDisk = disk(u"shared.qdi", u"a0000000-0000-0000-0000-000000000001");
    fakeapi::Object<SlotMachine> *pMachine = fakeapi::make<SlotMachine>();
    pMachine->strName = u"vm";
    pMachine->strId = u"b0000000-0000-0000-0000-000000000001";
    pMachine->attach(pDisk, DeviceType_HardDisk, 0, 0);
    pMachine->attach(pDisk, DeviceType_HardDisk, 1, 0);
    m_root.root().machines.push_back(pMachine);
    pDisk->machineIds = {pMachine->strId};
    // The machine's own id in this list stands for use by its current state, which is what enables
    // Release.
    pDisk->snapshotIds[pMachine->strId] = {pMachine->strId};
    QuilMediaManagerDlg &dlg = open();
    QTreeWidget *pHD = list(dlg, "mTwHD");
    pHD->setCurrentItem(row(pHD, "shared.qdi"));
    EXPECT_EQ(actionStates(dlg), "111101");

    int cUpdated = 0;
    const QMetaObject::Connection counter =
        QObject::connect(&QuilGlobal::instance(), &QuilGlobal::mediumUpdated, [&cUpdated] { ++cUpdated; });
    m_pRecorder->script = {{QIMessageBox::Ok, false}};
    dlg.doReleaseMedium();
    EXPECT_EQ(pMachine->detached, (std::vector<std::pair<LONG, LONG>>{{0, 0}, {1, 0}}));
    EXPECT_EQ(pMachine->cSaves, 1);
    ASSERT_EQ(m_pFactory->sessions.size(), 1u);
    EXPECT_EQ(m_pFactory->sessions[0]->cUnlocks, 1);
    // The lambda holds a reference to the local counter, so it is disconnected before that
    // variable goes away.
    QObject::disconnect(counter);
    EXPECT_EQ(cUpdated, 1);
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_TRUE(m_pRecorder->shown[0].strText.contains("vm"));
}

// For each of the three states the disk is in use, yet Release stays disabled. The method is also
// called directly, past the disabled action, and must return without a question, a session or a
// detach.
TEST_F(MediaManagerTest, AMachineThatCannotChangeNowKeepsReleaseDisabledAndIsNeverAsked)
{
    char16_t cId = u'1';
    for (MachineState enmState : {MachineState_Saved, MachineState_Running, MachineState_Paused})
    {
        SCOPED_TRACE(int(enmState));
        diskfakes::Disk *pDisk = disk(u"held.qdi", u"a0000000-0000-0000-0000-000000000001");
        fakeapi::Object<SlotMachine> *pMachine = fakeapi::make<SlotMachine>();
        pMachine->strName = u"vm";
        // The machine's id ends in 1, 2 and 3 over the passes, so that each pass has a machine of
        // its own.
        pMachine->strId = u"b0000000-0000-0000-0000-00000000000" + std::u16string(1, cId++);
        pMachine->enmState = enmState;
        pMachine->attach(pDisk, DeviceType_HardDisk, 0, 0);
        m_root.root().machines.push_back(pMachine);
        pDisk->machineIds = {pMachine->strId};
        pDisk->snapshotIds[pMachine->strId] = {pMachine->strId};
        QuilMediaManagerDlg &dlg = open();
        QTreeWidget *pHD = list(dlg, "mTwHD");
        pHD->setCurrentItem(row(pHD, "held.qdi"));
        EXPECT_EQ(actionStates(dlg), "111100");
        m_pRecorder->shown.clear();
        dlg.doReleaseMedium();
        EXPECT_TRUE(m_pRecorder->shown.empty());
        EXPECT_TRUE(pMachine->detached.empty());
        EXPECT_TRUE(m_pFactory->sessions.empty());
        dlg.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_root.root().clearMedia();
    }
}

// Two machines hold the same CD/DVD image and the first refuses its lock. The release must end
// there: nothing is unmounted or saved on the first, and the second is not even locked. The medium
// is still reread once, so the row shows the real state after a partial release.
TEST_F(MediaManagerTest, AFailingSessionStopsTheReleaseBeforeTheNextMachineAndTheRowIsStillReread)
{
    diskfakes::Disk *pDisk = disk(u"cd.iso", u"a0000000-0000-0000-0000-000000000001", 1048576, DeviceType_DVD);
    std::vector<SlotMachine *> machines;
    for (int i = 0; i < 2; ++i)
    {
        fakeapi::Object<SlotMachine> *pMachine = fakeapi::make<SlotMachine>();
        pMachine->strName = i ? u"second" : u"first";
        pMachine->strId = u"b0000000-0000-0000-0000-00000000000" + std::u16string(1, char16_t(u'1' + i));
        // A CD/DVD image is released by mounting nothing in its slot, so the fake notes it under
        // unmounted rather than detached.
        pMachine->attach(pDisk, DeviceType_DVD, 0, 1);
        m_root.root().machines.push_back(pMachine);
        pDisk->machineIds.push_back(pMachine->strId);
        pDisk->snapshotIds[pMachine->strId] = {pMachine->strId};
        machines.push_back(pMachine);
    }
    // The script makes the lock fail with error information, which accounts for the second message
    // counted below.
    machines[0]->lockScript = {E_ACCESSDENIED, {{LONG(E_ACCESSDENIED), u"", u"Machine", u"locked"}}};
    QuilMediaManagerDlg &dlg = open();
    tabs(dlg)->setCurrentIndex(1);
    QTreeWidget *pCD = list(dlg, "mTwCD");
    pCD->setCurrentItem(row(pCD, "cd.iso"));
    int cUpdated = 0;
    const QMetaObject::Connection counter =
        QObject::connect(&QuilGlobal::instance(), &QuilGlobal::mediumUpdated, [&cUpdated] { ++cUpdated; });
    m_pRecorder->script = {{QIMessageBox::Ok, false}};
    dlg.doReleaseMedium();
    EXPECT_TRUE(machines[0]->unmounted.empty());
    EXPECT_EQ(machines[0]->cSaves, 0);
    EXPECT_TRUE(machines[1]->locks.empty());
    QObject::disconnect(counter);
    EXPECT_EQ(cUpdated, 1);
    EXPECT_EQ(m_pRecorder->shown.size(), 2u); /* the question, then the session's failure */
}

TEST_F(MediaManagerTest, AFailedDetachOrUnmountIsReportedAndNothingIsSaved)
{
    /* Two slots each: the first failure stops the release of that machine before its second
       slot, and the machine's settings stay unsaved. */
    const struct
    {
        DeviceType enmKind;
        const char *pszName;
        const char *pszList;
        int iTab;
    } aCases[] = {
        {DeviceType_HardDisk, "disk.qdi", "mTwHD", 0},
        {DeviceType_DVD, "cd.iso", "mTwCD", 1},
        {DeviceType_Floppy, "fd.img", "mTwFD", 2},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        const std::u16string strName = QString(c.pszName).toStdU16String();
        diskfakes::Disk *pDisk = disk(strName, u"a0000000-0000-0000-0000-000000000001", 1048576, c.enmKind);
        fakeapi::Object<SlotMachine> *pMachine = fakeapi::make<SlotMachine>();
        pMachine->strName = u"vm";
        pMachine->strId = u"b0000000-0000-0000-0000-00000000000" + std::u16string(1, char16_t(u'1' + c.iTab));
        pMachine->attach(pDisk, c.enmKind, 0, 0);
        pMachine->attach(pDisk, c.enmKind, 1, 0);
        // Both calls get the same failure, so one setup serves hard disks, which are detached, and
        // the other kinds, which are unmounted.
        const fakeapi::Script failure{E_FAIL, {{LONG(E_FAIL), u"", u"Machine", u"slot is busy"}}};
        pMachine->detachScript = pMachine->mountScript = failure;
        m_root.root().machines.push_back(pMachine);
        pDisk->machineIds = {pMachine->strId};
        pDisk->snapshotIds[pMachine->strId] = {pMachine->strId};
        QuilMediaManagerDlg &dlg = open();
        tabs(dlg)->setCurrentIndex(c.iTab);
        QTreeWidget *pList = list(dlg, c.pszList);
        pList->setCurrentItem(row(pList, c.pszName));

        // The factory keeps the sessions of earlier passes, so the new one is counted from here.
        const size_t cSessions = m_pFactory->sessions.size();
        m_pRecorder->shown.clear();
        m_pRecorder->script = {{QIMessageBox::Ok, false}};
        dlg.doReleaseMedium();
        const std::vector<std::pair<LONG, LONG>> firstSlot{{0, 0}};
        // The fake notes a slot before it returns the failure, so the first slot appears; a second
        // entry would mean that the release went on.
        EXPECT_EQ(c.enmKind == DeviceType_HardDisk ? pMachine->detached : pMachine->unmounted, firstSlot);
        EXPECT_EQ(pMachine->cSaves, 0);
        ASSERT_EQ(m_pFactory->sessions.size(), cSessions + 1);
        // The session must be unlocked even though the release failed, or the machine would stay
        // locked.
        EXPECT_EQ(m_pFactory->sessions.back()->cUnlocks, 1);
        ASSERT_EQ(m_pRecorder->shown.size(), 2u); /* the question, then the failure */
        EXPECT_TRUE(m_pRecorder->shown[1].strText.contains(c.pszName)) << m_pRecorder->shown[1].strText.toStdString();
        EXPECT_TRUE(m_pRecorder->shown[1].strDetails.contains("slot is busy"))
            << m_pRecorder->shown[1].strDetails.toStdString();

        dlg.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_root.root().clearMedia();
    }
}

TEST_F(MediaManagerTest, AddOpensTheChooserInTheHomeOrTheMediumsFolderWithTheKindsFilters)
{
    // Two different folders, so the chooser's start folder shows whether the home or the medium's
    // own folder was used.
    QTemporaryDir home, disks;
    m_root.root().strHomeFolder = home.path().toStdU16String();
    diskfakes::Disk *pDisk = disk(u"in.qdi", u"a0000000-0000-0000-0000-000000000001");
    pDisk->strLocation = (disks.path() + "/in.qdi").toStdU16String();
    QuilMediaManagerDlg &dlg = open();
    QTreeWidget *pHD = list(dlg, "mTwHD");

    // Opens the chooser, copies its folder and filters out through the references and rejects it,
    // so no medium is added.
    const auto chooserFolderAndFilters = [&](QString &strDir, QStringList &filters) {
        ModalResponder responder([&](QWidget *pModal) {
            auto *pDialog = qobject_cast<QFileDialog *>(pModal);
            ASSERT_TRUE(pDialog);
            strDir = pDialog->directory().absolutePath();
            filters = pDialog->nameFilters();
            pDialog->reject();
        });
        action(dlg, "addAction")->trigger();
        EXPECT_TRUE(responder.acted());
    };
    QString strDir;
    QStringList filters;
    {
        // Signals are blocked while the current row is cleared, so handlers connected to the
        // list's signals do not react to it.
        const QSignalBlocker blocker(pHD);
        pHD->setCurrentItem(nullptr);
    }
    chooserFolderAndFilters(strDir, filters);
    EXPECT_EQ(strDir, home.path());
    ASSERT_GE(filters.size(), 3);
    // The pattern joins the extensions of both hard disk formats; iso and img are left out because
    // they belong to other kinds.
    EXPECT_EQ(filters.first(), "All hard disk images (*.qdi *.vmdk *.vmdk2)");
    EXPECT_EQ(filters.last(), "All files (*)");

    pHD->setCurrentItem(row(pHD, "in.qdi"));
    chooserFolderAndFilters(strDir, filters);
    EXPECT_EQ(strDir, disks.path());
    EXPECT_EQ(m_root.root().hardDisks.size(), 1u); /* a cancelled chooser opens nothing */
    EXPECT_TRUE(m_pRecorder->shown.empty());
}

} // namespace mediatest
