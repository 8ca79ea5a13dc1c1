// The Storage page on the fake machine: the pane and actions by selection and dialog type,
// controller names, adding and removing devices with their questions and menus, the medium
// menu of a drive, recent images, and the change signal.
#include "storage-test.h"

#include <settings/machine/UIMediumIDHolder.h>

#include <widgets/QIMessageBox.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace storagepagetest {

using namespace storagetest;

// Drives the Storage page on a fake machine and checks how the tree, right pane, actions, menus
// and questions react, without saving. Controllers and devices go onto the fake before a page run
// is created, because the run loads them at that point. A test then makes a tree row current,
// triggers an action and reads the result from the model or the widgets. Answers to message boxes
// are queued in m_pRecorder before the trigger, since the question is asked while the action runs.
class StoragePageTest : public StorageSettingsTest
{
protected:
    // Reads the top-level rows in tree order, so last() on the result is the bottom controller.
    static QStringList controllerNames(StorageRun &run)
    {
        QStringList names;
        StorageModel *pModel = storageModel(run);
        for (int i = 0; i < pModel->rowCount(pModel->rootIndex()); ++i)
            names << storageIndex(pModel, i).data(StorageModel::ControllerNameRole).toString();
        return names;
    }
    // The actions work on the current row, so this comes before a trigger. Without a, the
    // controller itself becomes current.
    static void select(StorageRun &run, int c, int a = -1)
    {
        storageTree(run)->setCurrentIndex(storageIndex(storageModel(run), c, a));
    }
    // An action that is not found counts as not enabled, so false covers both absence and a
    // disabled state.
    static bool enabled(StorageRun &run, const char *pszText)
    {
        QAction *pAction = storageAction(run, pszText);
        return pAction && pAction->isEnabled();
    }
};

TEST_F(StoragePageTest, NoControllersShowsTheEmptyPane)
{
    StorageRun run(storageCarrier(), SettingsDialogType_Offline);
    EXPECT_EQ(run.widget<QStackedWidget>("mSwRightPane")->currentIndex(), 0);
    EXPECT_EQ(run.widget<QLabel>("mLbInfo")->text(), "The Storage Tree can contain several controllers of different "
                                                     "types. This machine currently has no controllers.");
    EXPECT_TRUE(enabled(run, "Add Controller"));
    // With no controller in the tree there is nothing to remove or to attach to, which leaves
    // adding a controller as the only way on.
    for (const char *pszText : {"Remove Controller", "Add Attachment", "Remove Attachment"})
        EXPECT_FALSE(enabled(run, pszText)) << pszText;
    EXPECT_EQ(storageAction(run, "Add Attachment")->toolTip(), "<nobr>Add Attachment&nbsp;(+)");
}

TEST_F(StoragePageTest, NewControllerNamesAreUnique)
{
    {
        StorageRun run(storageCarrier(), SettingsDialogType_Offline);
        // The chipset decides how many controllers of a bus are supported, so it is chosen before
        // a second SATA controller is added.
        run.page().setChipsetType(KChipsetType_ICH9);
        // The spy starts after the chipset change, so the count below covers the two additions
        // alone: one signal for each.
        QSignalSpy changes(&run.page(), &UIMachineSettingsStorage::storageChanged);
        storageAction(run, "Add SATA Controller")->trigger();
        storageAction(run, "Add SATA Controller")->trigger();
        EXPECT_EQ(controllerNames(run), QStringList({"SATA Controller", "SATA Controller 2"}));
        EXPECT_EQ(changes.count(), 2);
        /* The new controller is current and its pane shows the port count. */
        EXPECT_EQ(storageTree(run)->currentIndex(), storageIndex(storageModel(run), 1));
        EXPECT_EQ(run.widget<QStackedWidget>("mSwRightPane")->currentIndex(), 1);
        EXPECT_FALSE(run.widget<QWidget>("mSbPortCount")->isHidden());
    }
    // The numbers are stored out of order and the plain name is free. The next name still ends in
    // 4, one above the highest number in use, so it follows neither the controller count (2) nor
    // the last row's number (2).
    m_pStorage->addController("SATA Controller 3", StorageBus_SATA, StorageControllerType_IntelAhci);
    m_pStorage->addController("SATA Controller 2", StorageBus_SATA, StorageControllerType_IntelAhci);
    StorageRun run(storageCarrier(), SettingsDialogType_Offline);
    run.page().setChipsetType(KChipsetType_ICH9);
    storageAction(run, "Add SATA Controller")->trigger();
    EXPECT_EQ(controllerNames(run).last(), "SATA Controller 4");
}

TEST_F(StoragePageTest, RuntimeAllowsOnlyDriveMedia)
{
    addIdeWithDiskAndDrive();
    StorageRun run(storageCarrier(), SettingsDialogType_Runtime);
    // One button serves both attachments; its state is read again after each selection.
    auto *pOpen = run.widget<QToolButton>("mTbOpen");
    select(run, 0, 0);
    // Pane 2 belongs to attachments, as pane 0 does to an empty tree and pane 1 to a controller.
    EXPECT_EQ(run.widget<QStackedWidget>("mSwRightPane")->currentIndex(), 2);
    EXPECT_FALSE(pOpen->isEnabled());
    select(run, 0, 1);
    EXPECT_TRUE(pOpen->isEnabled());
    // Even for the drive only the medium may change at run time; its slot stays fixed.
    EXPECT_FALSE(run.widget<QWidget>("mCbSlot")->isEnabled());
    for (const char *pszText : {"Add Controller", "Remove Controller", "Add Attachment", "Remove Attachment"})
        EXPECT_FALSE(enabled(run, pszText)) << pszText;
    select(run, 0);
    for (const char *pszText : {"Add Controller", "Remove Controller", "Add Attachment"})
        EXPECT_FALSE(enabled(run, pszText)) << pszText;
}

TEST_F(StoragePageTest, RemovingTheOnlyDvdDriveAsks)
{
    addIdeWithDiskAndDrive();
    StorageRun run(storageCarrier(), SettingsDialogType_Offline);
    StorageModel *pModel = storageModel(run);
    /* Declined: nothing goes. */
    m_pRecorder->script.push_back({QIMessageBox::Cancel, false});
    select(run, 0, 1);
    storageAction(run, "Remove Attachment")->trigger();
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_TRUE(m_pRecorder->shown.back().strText.contains("delete the CD/DVD-ROM device"));
    EXPECT_EQ(pModel->rowCount(storageIndex(pModel, 0)), 2);
    /* With a second drive the first goes without a question. */
    m_pRecorder->script.push_back({QIMessageBox::No, false}); // "Leave empty"
    // The controller is made current again so that the new drive is added to it.
    select(run, 0);
    storageAction(run, "Add CD/DVD Device")->trigger();
    ASSERT_EQ(pModel->rowCount(storageIndex(pModel, 0)), 3);
    // Adding the drive asked a question of its own, so the count is taken after it. An unchanged
    // count then shows that the removal asked nothing.
    const size_t cShown = m_pRecorder->shown.size();
    select(run, 0, 1);
    storageAction(run, "Remove Attachment")->trigger();
    EXPECT_EQ(m_pRecorder->shown.size(), cShown);
    EXPECT_EQ(pModel->rowCount(storageIndex(pModel, 0)), 2);
}

TEST_F(StoragePageTest, AddAttachmentOffersTheBusDeviceKinds)
{
    addIdeWithDiskAndDrive();
    m_pStorage->addController("Floppy Controller", StorageBus_Floppy, StorageControllerType_I82078, 1);
    StorageRun run(storageCarrier(), SettingsDialogType_Offline);
    StorageModel *pModel = storageModel(run);
    select(run, 0);
    QStringList entries;
    // The menu runs its own event loop inside trigger(), so the timer of answerPopup has to read
    // and close it. Returning an empty string picks no entry, which is why the controller still
    // has two rows afterwards.
    EXPECT_TRUE(answerPopup([&] { storageAction(run, "Add Attachment")->trigger(); },
                            [&](const QStringList &texts) {
                                entries = texts;
                                return QString();
                            }));
    EXPECT_EQ(entries, QStringList({"Add CD/DVD Device", "Add Hard Disk"}));
    EXPECT_EQ(pModel->rowCount(storageIndex(pModel, 0)), 2);

    /* A floppy controller takes one kind: the question comes at once; "Leave empty" adds an empty drive. */
    m_pRecorder->script.push_back({QIMessageBox::No, false});
    select(run, 1);
    storageAction(run, "Add Attachment")->trigger();
    ASSERT_FALSE(m_pRecorder->shown.empty());
    EXPECT_TRUE(m_pRecorder->shown.back().strText.contains("add a new floppy drive to controller <b>Floppy Controller</b>"));
    const QModelIndex drive = storageIndex(pModel, 1, 0);
    // The attribute checks below need a real row; an invalid index would only yield empty data.
    ASSERT_TRUE(drive.isValid());
    // An empty drive carries the id of a default-constructed QuilMedium, not a missing value.
    EXPECT_EQ(drive.data(StorageModel::AttachmentMediumIdRole).toString(), QuilMedium().id());
    // The controller is expanded so that its new child row can be seen.
    EXPECT_TRUE(storageTree(run)->isExpanded(storageIndex(pModel, 1)));
    /* Cancel adds nothing. */
    m_pRecorder->script.push_back({QIMessageBox::Cancel, false});
    select(run, 1);
    // This uses the direct action instead of "Add Attachment". The one row left is the drive added
    // above.
    storageAction(run, "Add Floppy Device")->trigger();
    EXPECT_EQ(pModel->rowCount(storageIndex(pModel, 1)), 1);
}

TEST_F(StoragePageTest, MediumMenuOfADrive)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The comma is deliberate: the recent list is separated by semicolons, so a comma must stay
    // part of the path.
    const QString strIso = tmp.filePath("one,two.iso");
    QFile file(strIso);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    m_pRoot->openable.push_back(strIso.toStdU16String());
    // gone.iso is listed first but never created. The menu below leaves it out and offers only the
    // file that exists.
    m_pRoot->extraData[u"GUI/RecentListCD"] = (tmp.filePath("gone.iso") + ";" + strIso).toStdU16String();

    addIdeWithDiskAndDrive();
    StorageRun run(storageCarrier(), SettingsDialogType_Offline);
    select(run, 0, 1);
    auto *pOpen = run.widget<QToolButton>("mTbOpen");
    QStringList entries;
    // Starts as true so that the check below fails if the entry is never found.
    bool fUnmountEnabled = true;
    EXPECT_TRUE(answerPopup([&] { pOpen->click(); },
                            [&](const QStringList &texts) {
                                entries = texts;
                                // The callback receives only texts, so the enabled state is read
                                // from the button's menu while it is still open.
                                for (QAction *pAction : pOpen->menu()->actions())
                                    if (pAction->text() == "Remove disk from virtual drive")
                                        fUnmountEnabled = pAction->isEnabled();
                                return QString("one,two.iso");
                            }));
    // The host drive's entry is compared with the name from the media list, so the test does not
    // depend on how that name is put together.
    const QString strHost = QuilGlobal::instance().findMedium(g_strHostDvd).name();
    EXPECT_EQ(entries, QStringList({"Choose a virtual CD/DVD disk file...", strHost, "one,two.iso", "-",
                                    "Remove disk from virtual drive"}));
    // The drive is still empty when the menu opens, so there is nothing to remove.
    EXPECT_FALSE(fUnmountEnabled);
    /* The recent entry opened the whole path, comma included, and the drive holds it now. */
    spinUntil([&] { return m_pRoot->cOpenCalls > 0; });
    // The wait ends at the first open call or when its time runs out. Comparing with exactly 1
    // catches both a missing call and a repeated one.
    EXPECT_EQ(m_pRoot->cOpenCalls, 1);
    const QModelIndex drive = storageIndex(storageModel(run), 0, 1);
    EXPECT_EQ(drive.data(StorageModel::AttachmentLocationRole).toString(), strIso);
}

} // namespace storagepagetest
