// The Storage page against the server program in a private home, from the manager window: a
// new SATA controller with a disk made by the nested new-disk wizard and an image chosen from
// the CD/DVD drive's medium menu reach the machine's file; the first-run mark goes. The page is
// left as a picture in the build folder.
#include "process-support.h"
#include "storage-test.h"

#include <settings/machine/UIMachineSettingsStorage.h>

#include <settings/QuilSettingsSelector.h>

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QWizard>

namespace storagedialogprocesstest {

using namespace machineprocess;

// The editor may already hold a proposed text, so that is selected and deleted first. The new text
// is sent as key presses, which go through the editor's input handling as a user's typing does.
void typeIntoWizard(QWizard *pWizard, const char *pszName, const QString &strText)
{
    auto *pEditor = pWizard->findChild<QLineEdit *>(pszName);
    ASSERT_NE(pEditor, nullptr) << pszName;
    pEditor->selectAll();
    QTest::keyClick(pEditor, Qt::Key_Delete);
    QTest::keyClicks(pEditor, strText);
}

class StorageDialogProcess : public MachineProcessTest
{
protected:
    // A media enumeration may still be running when the test ends, so up to 20 seconds are allowed
    // for it to finish before the base class tears down. The result is dropped on purpose: running
    // out of time is no failure of the test.
    void TearDown() override
    {
        (void)QTest::qWaitFor([] { return !QuilGlobal::instance().isMediaEnumerationStarted(); }, 20000);
        MachineProcessTest::TearDown();
    }
};

TEST_F(StorageDialogProcess, ANewControllerDiskAndImageReachTheMachinesFile)
{
    const QString strHome = QString::fromStdString(m_svc.home().string());
    const QString strIso = strHome + "/image.iso";
    ASSERT_TRUE(QDir().mkpath(strHome));
    {
        QFile iso(strIso);
        ASSERT_TRUE(iso.open(QIODevice::WriteOnly));
        // The smallest content that passes for a CD image: 64 sectors of 2048 bytes, 131072 in
        // all. ISO 9660 keeps its first volume descriptor in sector 16, at byte 32768, starting
        // with the type byte 1 and "CD001".
        QByteArray image(64 * 2048, '\0');
        // The literal is in two parts because the hex escape would otherwise run on into "CD001",
        // whose characters are all hex digits. Six bytes replace six, so the size of the image
        // stays the same.
        image.replace(16 * 2048, 6, QByteArray("\x01" "CD001", 6));
        iso.write(image);
    }
    QString strIsoId, strDiskId;
    {
        CQuillstone client = m_svc.activate();
        CMedium disk = client.CreateHardDisk("QDI", strHome + "/disk.qdi");
        CProgress progress = disk.CreateBaseStorage(4 * 1024 * 1024, 0);
        // The disk is attached further down, so its creation has to be complete first; -1 waits
        // without a time limit.
        progress.WaitForCompletion(-1);
        ASSERT_EQ(progress.GetResultCode(), 0);
        strDiskId = disk.GetId();
        // Opening the image makes it known to the server and gives it the id that the checks on
        // the drive compare with.
        strIsoId = client.OpenMedium(strIso, KDeviceType_DVD, KAccessMode_ReadOnly, FALSE).GetId();
        ASSERT_TRUE(client.succeeded()) << client.errorInfo().text().toStdString();
        /* The drive's medium menu offers the image as a recent one. */
        client.SetExtraData("GUI/RecentListCD", strIso);
    }
    const QString strId = createAlpha([](CMachine &machine) {
        machine.AddStorageController("IDE Controller", KStorageBus_IDE);
        // The mark is set so that its removal by the save can be seen at the end.
        machine.SetExtraData("GUI/FirstRun", "yes");
    });
    {
        CQuillstone client = m_svc.activate();
        CMachine machine = client.FindMachine(strId);
        CSession session;
        session.instantiate(CLSID_Session);
        machine.LockMachine(session, KLockType_Write);
        // The devices are attached through the session's machine object, not through the one that
        // was locked.
        CMachine mutableMachine = session.GetMachine();
        mutableMachine.AttachDevice("IDE Controller", 0, 0, KDeviceType_HardDisk,
                                    client.FindMedium(strHome + "/disk.qdi", KDeviceType_HardDisk));
        // The null medium makes this an empty drive, to be filled from the dialog later.
        mutableMachine.AttachDevice("IDE Controller", 1, 0, KDeviceType_DVD, CMedium());
        mutableMachine.SaveSettings();
        ASSERT_TRUE(mutableMachine.succeeded()) << mutableMachine.errorInfo().text().toStdString();
        // The lock is given back after the settings are saved and before the manager window opens
        // the settings of the same machine.
        session.UnlockMachine();
    }

    QuilSelectorWnd *pWnd = &openManager();
    clickSettings(*pWnd, [&](QWidget *pDialog) {
        pDialog->findChild<QuilSettingsSelector *>()->selectCategoryById(MachineSettingsPageId_Storage);
        auto *pPage = pDialog->findChild<UIMachineSettingsStorage *>();
        ASSERT_NE(pPage, nullptr);
        StorageModel *pModel = pPage->storageModel();
        auto *pTree = pPage->findChild<QTreeView *>("mTwStorageTree");
        // text() returns a copy, so taking out the ampersand leaves the action's own text alone.
        const auto action = [&](const QString &strText) {
            for (QAction *pAction : pPage->findChildren<QAction *>())
                if (pAction->text().remove('&') == strText)
                    return pAction;
            return static_cast<QAction *>(nullptr);
        };
        ASSERT_EQ(pModel->rowCount(pModel->rootIndex()), 1);

        /* A SATA controller, then a new 8 MB disk on it through the add question's "Create new disk". */
        action("Add SATA Controller")->trigger();
        ASSERT_EQ(pModel->rowCount(pModel->rootIndex()), 2);
        // The new controller becomes the current row, which is why "Add Hard Disk" below applies
        // to it and not to the IDE controller.
        EXPECT_EQ(pTree->currentIndex(), storagetest::storageIndex(pModel, 1));
        // The answer to the add question is queued before the action is triggered, as the question
        // comes up inside that call. Yes stands for creating a new disk, which opens the wizard.
        m_pRecorder->script.push_back({QIMessageBox::Yes, false});
        ModalResponder wizard(
            [&](QWidget *pModal) {
                auto *pWizard = qobject_cast<QWizard *>(pModal);
                ASSERT_NE(pWizard, nullptr);
                // The first two pages are taken as they are; the third holds location and size,
                // and the last is finished.
                pWizard->next();
                pWizard->next();
                typeIntoWizard(pWizard, "m_pLocationEditor", "newdisk");
                typeIntoWizard(pWizard, "m_pSizeEditor", "8 MB");
                pWizard->next();
                pWizard->button(QWizard::FinishButton)->click();
            },
            60000);
        // This returns only after the question and the wizard are done, so the new disk's row can
        // be checked straight away.
        action("Add Hard Disk")->trigger();
        EXPECT_TRUE(wizard.acted() && !wizard.timedOut());
        ASSERT_EQ(pModel->rowCount(storagetest::storageIndex(pModel, 1)), 1);

        /* The image for the IDE drive from its medium menu. */
        pTree->setCurrentIndex(storagetest::storageIndex(pModel, 0, 1));
        // The first function opens the menu and the second names the entry to choose. The entry is
        // there because the image was put into the recent list before.
        EXPECT_TRUE(storagetest::answerPopup([&] { pPage->findChild<QToolButton *>("mTbOpen")->click(); },
                                             [](const QStringList &) { return QString("image.iso"); }));
        EXPECT_EQ(storagetest::storageIndex(pModel, 0, 1).data(StorageModel::AttachmentMediumIdRole).toString(),
                  strIsoId);

        pTree->setCurrentIndex(storagetest::storageIndex(pModel, 1));
        // Lets the page take up the new selection before it is painted into the picture.
        QCoreApplication::processEvents();
        EXPECT_TRUE(pPage->grab().save(QDir(QUIL_ARTEFACT_DIR).filePath("storage-page.png")));
        QFile notes(QDir(QUIL_ARTEFACT_DIR).filePath("storage-page.txt"));
        EXPECT_TRUE(notes.open(QIODevice::WriteOnly | QIODevice::Truncate));
        notes.write("storage-page.png: the Storage Tree with \"IDE Controller\" (disk.qdi, image.iso) and \"SATA "
                    "Controller\" (newdisk.qdi); the SATA controller row selected, with the CD/DVD and hard disk add "
                    "buttons at its right edge; beside the tree the controller's attributes (name, type AHCI, port "
                    "count, host I/O cache).\n");
        QTest::mouseClick(standardButton(pDialog, QDialogButtonBox::Ok), Qt::LeftButton);
    });
    /* The add question was the only message. */
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_TRUE(m_pRecorder->shown.front().strText.contains("add a virtual hard disk to controller <b>SATA Controller</b>"));

    const QString saved = QString::fromUtf8(fileBytes(m_strFile));
    EXPECT_TRUE(saved.contains("name=\"SATA Controller\"")) << saved.toStdString();
    // The key itself must be gone from the file, not merely hold another value.
    EXPECT_FALSE(saved.contains("GUI/FirstRun")) << saved.toStdString();
    // Only "newdisk" was typed: the wizard adds the extension and places the disk in the folder of
    // the machine's file.
    const QString strNewDisk = QFileInfo(m_strFile).absolutePath() + "/newdisk.qdi";
    EXPECT_TRUE(QFileInfo::exists(strNewDisk));

    // The saved state is read back through a fresh client object, independent of the dialog's own
    // model.
    CQuillstone second = m_svc.activate();
    CMachine machine = second.FindMachine(strId);
    const CMedium newDisk = machine.GetMediumAttachment("SATA Controller", 0, 0).GetMedium();
    EXPECT_EQ(newDisk.GetLocation(), strNewDisk);
    EXPECT_EQ(machine.GetMediumAttachment("IDE Controller", 1, 0).GetMedium().GetId(), strIsoId);
    // The disk attached before the dialog opened must have come through the save unchanged.
    EXPECT_EQ(machine.GetMediumAttachment("IDE Controller", 0, 0).GetMedium().GetId(), strDiskId);
    EXPECT_EQ(machine.GetExtraData("GUI/FirstRun"), "");
}

} // namespace storagedialogprocesstest
