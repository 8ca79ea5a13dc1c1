// The media manager window on the fake media list: empty lists, differencing disks under their
// parents, the detail panes, sorting by size, rows that follow the global list, the warning tab
// icon, the size columns during a check, drops, the single window and a language change.
#include "media-item.h"
#include "media-manager-test.h"

#include <globals/QuilMedium.h>
#include <widgets/QILabel.h>

#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QSignalSpy>
#include <QTranslator>

namespace mediatest {

// Checks what the media manager shows for a given set of fake media. A test registers its media
// first, then calls open(), which installs the root, shows the window and waits until the media
// are checked; after that the widgets are read by object name. Action states are compared as six
// digits in the order New, Add, Copy, Modify, Remove, Release, so "110000" means that just New and
// Add are enabled. Changes made later through the global object must show up in the open window,
// which the fixture closes after each test.
TEST_F(MediaManagerTest, WithoutMediaOnlyNewAndAddAreEnabledAndNothingIsChecked)
{
    // The root is installed by hand instead of through open(), so that the spy can be placed
    // before the window is shown; without a refresh no enumeration may start.
    m_root.install();
    QSignalSpy started(&QuilGlobal::instance(), &QuilGlobal::mediumEnumStarted);
    QuilMediaManagerDlg::showModeless(nullptr, false);
    QuilMediaManagerDlg &dlg = *QuilMediaManagerDlg::modelessInstance();
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(list(dlg, "mTwHD")->topLevelItemCount(), 0);
    EXPECT_EQ(actionStates(dlg), "110000");
    for (const char *pszName : {"mHDContainer", "mCDContainer", "mFDContainer"})
        EXPECT_FALSE(dlg.findChild<QFrame *>(pszName)->isEnabled()) << pszName;
    EXPECT_EQ(dlg.windowTitle(), "Virtual Media Manager");

    /* New belongs to the hard disk tab: elsewhere it is disabled and does nothing. */
    tabs(dlg)->setCurrentIndex(1);
    EXPECT_EQ(actionStates(dlg), "010000");
    dlg.doNewMedium(); /* a wizard would block here */

    /* One window: a second call raises it, also when minimised. */
    dlg.showMinimized();
    QuilMediaManagerDlg::showModeless(nullptr, true);
    EXPECT_EQ(QuilMediaManagerDlg::modelessInstance(), &dlg);
    // The second call has to clear the minimised state as well as keep the same window.
    EXPECT_FALSE(dlg.windowState() & Qt::WindowMinimized);
}

// Four disks are registered but three rows are expected at the top level, as diff.qdi belongs
// under base.qdi. The rows differ in what they allow: the child offers neither Copy nor Modify,
// while the base offers both, and none can be released because no machine uses them.
TEST_F(MediaManagerTest, RowsShowDifferencingDisksUnderTheirParentsWithDetailsAndSizeOrder)
{
    diskfakes::Disk *pBase = disk(u"base.qdi", u"a0000000-0000-0000-0000-000000000001", 2147483648LL);
    pBase->addChild(u"diff.qdi", u"a0000000-0000-0000-0000-000000000002");
    disk(u"small.qdi", u"a0000000-0000-0000-0000-000000000003", 536870912LL);
    // An empty location makes the location pane fall back to the "--" placeholder checked below.
    disk(u"noloc", u"a0000000-0000-0000-0000-000000000004")->strLocation.clear();
    QuilMediaManagerDlg &dlg = open();
    QTreeWidget *pHD = list(dlg, "mTwHD");
    ASSERT_EQ(pHD->topLevelItemCount(), 3);
    QTreeWidgetItem *pBaseRow = row(pHD, "base.qdi");
    ASSERT_TRUE(pBaseRow);
    ASSERT_EQ(pBaseRow->childCount(), 1);
    EXPECT_EQ(pBaseRow->child(0)->text(0), "diff.qdi");
    EXPECT_EQ(pBaseRow->text(1), "2.00 GB");

    pHD->setCurrentItem(pBaseRow->child(0));
    EXPECT_EQ(actionStates(dlg), "110010");
    pHD->setCurrentItem(pBaseRow);
    EXPECT_EQ(actionStates(dlg), "111110");
    EXPECT_TRUE(dlg.findChild<QILabel *>("m_pUsagePane")->text().contains("<i>Not&nbsp;Attached</i>"));
    EXPECT_TRUE(dlg.findChild<QILabel *>("m_pLocationPane")->text().contains("/media/base.qdi"));
    pHD->setCurrentItem(row(pHD, "noloc"));
    EXPECT_EQ(dlg.findChild<QILabel *>("m_pLocationPane")->text(), "<nobr><compact elipsis=\"end\">--</compact></nobr>");

    pHD->sortItems(1, Qt::AscendingOrder);
    // The order must follow the byte counts: 536870912 (512 MB) comes before 2147483648 (2.00 GB).
    // Sorted as text, a size starting with 2 would come before one starting with 5.
    EXPECT_LT(pHD->indexOfTopLevelItem(row(pHD, "small.qdi")), pHD->indexOfTopLevelItem(pBaseRow));
    pHD->sortItems(1, Qt::DescendingOrder);
    EXPECT_GT(pHD->indexOfTopLevelItem(row(pHD, "small.qdi")), pHD->indexOfTopLevelItem(pBaseRow));
}

// The disk is used by a snapshot of the machine but not by its current state, so there is no slot
// to release. It still counts as used: the usage pane names the snapshot in brackets, and Remove
// is disabled too, giving "111100".
TEST_F(MediaManagerTest, UseOnlyThroughSnapshotsKeepsReleaseDisabled)
{
    fakeapi::Machine *pMachine = m_root.root().addMachine(u"vm");
    pMachine->strId = u"b0000000-0000-0000-0000-000000000001";
    fakeapi::Object<fakeapi::Snapshot> *pSnapshot = fakeapi::make<fakeapi::Snapshot>();
    pSnapshot->strId = u"b0000000-0000-0000-0000-000000000002";
    pSnapshot->strName = u"before";
    pMachine->snapshots.push_back(pSnapshot);
    diskfakes::Disk *pDisk = disk(u"snap.qdi", u"a0000000-0000-0000-0000-000000000001");
    pDisk->machineIds = {pMachine->strId};
    // Only the snapshot's id is listed; a medium in current use would have the machine's own id in
    // this list.
    pDisk->snapshotIds[pMachine->strId] = {pSnapshot->strId};
    QuilMediaManagerDlg &dlg = open();
    list(dlg, "mTwHD")->setCurrentItem(row(list(dlg, "mTwHD"), "snap.qdi"));
    EXPECT_EQ(dlg.findChild<QILabel *>("m_pUsagePane")->text(),
              "<nobr><compact elipsis=\"middle\">vm (before)</compact></nobr>");
    EXPECT_EQ(actionStates(dlg), "111100");
}

// Two inaccessible disks are removed one at a time to show that the tab icon depends on the rows
// that remain, not on the last change.
TEST_F(MediaManagerTest, RowsFollowTheGlobalListAndTheWarningIconTheInaccessibleRows)
{
    disk(u"gone1.qdi", u"a0000000-0000-0000-0000-000000000001")->enmState = MediumState_Inaccessible;
    disk(u"gone2.qdi", u"a0000000-0000-0000-0000-000000000002")->enmState = MediumState_Inaccessible;
    disk(u"fine.qdi", u"a0000000-0000-0000-0000-000000000003");
    disk(u"cd.iso", u"a0000000-0000-0000-0000-000000000004", 1048576, DeviceType_DVD);
    QuilMediaManagerDlg &dlg = open();
    QTreeWidget *pHD = list(dlg, "mTwHD");
    // QIcon has no comparison operator, so the icons are rendered at 16x16 and compared as images.
    const auto tabImage = [&dlg](int iTab) { return tabs(dlg)->tabIcon(iTab).pixmap(16, 16).toImage(); };
    const QImage warning = QIcon(QuilGlobal::instance().warningIcon()).pixmap(16, 16).toImage();
    const QImage normal = QIcon(":/hd_16px.png").pixmap(16, 16).toImage();
    EXPECT_EQ(tabImage(0), warning);
    EXPECT_NE(tabImage(1), warning);

    /* Removed by another window while the CD/DVD tab is current. */
    tabs(dlg)->setCurrentIndex(1);
    QuilGlobal::instance().removeMedium(QuilDefs::MediumType_HardDisk, "a0000000-0000-0000-0000-000000000001");
    EXPECT_FALSE(row(pHD, "gone1.qdi"));
    // gone2.qdi is still inaccessible, so the warning has to stay until it goes as well.
    EXPECT_EQ(tabImage(0), warning);
    QuilGlobal::instance().removeMedium(QuilDefs::MediumType_HardDisk, "a0000000-0000-0000-0000-000000000002");
    EXPECT_EQ(pHD->topLevelItemCount(), 1);
    EXPECT_EQ(tabImage(0), normal);
}

TEST_F(MediaManagerTest, SizeColumnsKeepTheirWidthsWhileTheMediaAreCheckedAndFitOnceAtTheEnd)
{
    disk(u"base.qdi", u"a0000000-0000-0000-0000-000000000001", 2147483648LL);
    disk(u"cd.iso", u"a0000000-0000-0000-0000-000000000002", 1048576, DeviceType_DVD);
    QuilMediaManagerDlg &dlg = open();
    // Gives one letter per column after the name column, C for fitted to contents and F for any
    // other mode. The hard disk list adds two letters and the other two lists one each, hence
    // four.
    const auto modes = [&dlg] {
        QString str;
        for (const char *pszName : {"mTwHD", "mTwCD", "mTwFD"})
            for (int i = 1; i < list(dlg, pszName)->columnCount(); ++i)
                str += list(dlg, pszName)->header()->sectionResizeMode(i) == QHeaderView::ResizeToContents ? 'C' : 'F';
        return str;
    };
    EXPECT_EQ(modes(), "CCCC");
    QuilGlobal::instance().startEnumeratingMedia();
    // The enumeration has to be still running here, otherwise the next check would not see the
    // state during it.
    ASSERT_TRUE(QuilGlobal::instance().isMediaEnumerationStarted());
    EXPECT_EQ(modes(), "FFFF");
    diskfakes::waitForEnumerationEnd();
    EXPECT_EQ(modes(), "CCCC");
    QTreeWidget *pHD = list(dlg, "mTwHD");
    // The cast is needed because QTreeView makes sizeHintForColumn() protected, while the base
    // class has it public.
    EXPECT_GE(pHD->header()->sectionSize(1), static_cast<QAbstractItemView *>(pHD)->sizeHintForColumn(1));
}

TEST_F(MediaManagerTest, DropsAreAcceptedOnlyWhenEveryFileFitsTheTab)
{
    QuilMediaManagerDlg &dlg = open();
    // The cases follow the fixture's formats: iso belongs to CD/DVD and img to floppies, so a.iso
    // with b.img is refused as a whole on tab 1. The upper-case ISO shows that case does not
    // matter.
    const struct
    {
        int iTab;
        QStringList files;
        bool fAccepted;
    } drops[] = {
        {1, {"/x/a.ISO"}, true},
        {1, {"/x/a.iso", "/x/b.img"}, false},
        {2, {"/x/f.img"}, true},
        {0, {"/x/d.qdi"}, true},
        {0, {"/x/d.vmdk"}, false}, /* the format lists two extensions: its pattern matches no single file */
    };
    for (const auto &drop : drops)
    {
        tabs(dlg)->setCurrentIndex(drop.iTab);
        QWidget *pList = tabs(dlg)->currentWidget()->findChild<QTreeWidget *>();
        QMimeData data;
        QList<QUrl> urls;
        for (const QString &strFile : drop.files)
            urls << QUrl::fromLocalFile(strFile);
        data.setUrls(urls);
        // The event is sent straight to the list of the current tab, and its accepted flag is the
        // list's answer.
        QDragEnterEvent event(QPoint(5, 5), Qt::LinkAction | Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pList, &event);
        EXPECT_EQ(event.isAccepted(), drop.fAccepted) << drop.files.join(",").toStdString();
    }
}

TEST_F(MediaManagerTest, ThreeDroppedFilesOfWhichTheSecondFailsGiveOneErrorAndTwoRows)
{
    // Only these two paths can be opened, so two.iso fails in the middle and the third file shows
    // that the loop goes on after an error.
    m_root.root().openable = {u"/x/one.iso", u"/x/three.iso"};
    QuilMediaManagerDlg &dlg = open();
    tabs(dlg)->setCurrentIndex(1);
    QTreeWidget *pCD = list(dlg, "mTwCD");
    /* Qt delivers a drop only to the target of a running drag: the test hands the files over as
       the drop does, in the event posted to the list. */
    QCoreApplication::postEvent(pCD, new AddVDMUrlsEvent({QUrl::fromLocalFile("/x/one.iso"),
                                                          QUrl::fromLocalFile("/x/two.iso"),
                                                          QUrl::fromLocalFile("/x/three.iso")}));
    // Delivers the posted event at once, so the rows and messages can be checked without an event
    // loop.
    QCoreApplication::sendPostedEvents(pCD);
    EXPECT_EQ(pCD->topLevelItemCount(), 2);
    // Must stop the test on a mismatch, because the next line reads the first message.
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_TRUE(m_pRecorder->shown[0].strText.contains("/x/two.iso"));
}

TEST_F(MediaManagerTest, ALanguageChangeRetranslatesTextsAndToolTipsAndRereadsTheMedia)
{
    disk(u"base.qdi", u"a0000000-0000-0000-0000-000000000001");
    QuilMediaManagerDlg &dlg = open();
    EXPECT_EQ(action(dlg, "copyAction")->toolTip(), "Copy... (Ctrl+C)");
    QTranslator translator;
    ASSERT_TRUE(translator.load(QUIL_MEDIUM_QM));
    QSignalSpy started(&QuilGlobal::instance(), &QuilGlobal::mediumEnumStarted);
    QCoreApplication::installTranslator(&translator);
    // The language change reaches the widgets through events, so the new texts appear only after
    // these are processed.
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("Manager für virtuelle Medien"));
    EXPECT_EQ(action(dlg, "copyAction")->toolTip(), "Kopieren... (Ctrl+C)");
    EXPECT_EQ(action(dlg, "copyAction")->statusTip(), "Ein vorhandenes Medium kopieren");
    EXPECT_GE(started.count(), 1);
    diskfakes::waitForEnumerationEnd();
    // Removing the translator is a second language change, which must bring the English title
    // back. Its enumeration is also waited for, so none is running when the fixture closes the
    // window.
    QCoreApplication::removeTranslator(&translator);
    QCoreApplication::processEvents();
    diskfakes::waitForEnumerationEnd();
    EXPECT_EQ(dlg.windowTitle(), "Virtual Media Manager");
}

} // namespace mediatest
