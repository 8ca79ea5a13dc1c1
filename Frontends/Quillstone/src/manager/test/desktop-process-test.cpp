// The snapshot tree of the manager window against the server program in a private home:
// taking, restoring and deleting snapshots of a machine with a disk through the tree's
// buttons, checked through a second client. Leaves a picture of the tree with two snapshots
// (desktop-snapshots.png, with what it must show in desktop-snapshots.txt) in the build folder.
#include "desktop-wait.h"
#include "quilsvc-home.h"
#include "reporter-test.h"

#include "QuilAPI.h"

#include <manager/QuilSelectorWnd.h>
#include <manager/UISelectorShortcuts.h>
#include <manager/UIVMDesktop.h>
#include <manager/desktop/QuilSnapshotsWgt.h>
#include <manager/desktop/QuilTakeSnapshotDlg.h>

#include <globals/QuilGlobal.h>
#include <widgets/QIDialogButtonBox.h>
#include <widgets/UIRoundRectSegmentedButton.h>
#include <widgets/UIToolBar.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <functional>

namespace desktopprocesstest {

/** The tree as lines: depth dots, the name, "*" for bold. */
QStringList treeOf(const QuilSnapshotsWgt &wgt)
{
    // The iterator visits an item before its children and a whole subtree before the next sibling,
    // so the list keeps the order shown on screen and the dots alone are enough to tell the
    // nesting.
    QStringList items;
    for (QTreeWidgetItemIterator it(wgt.mTreeWidget); *it; ++it)
    {
        // The cast needs each item in the tree to be a SnapshotWgtItem. Its text() gives the bare
        // name without the age that the display role adds, so the lines stay the same while time
        // passes.
        auto *pItem = static_cast<SnapshotWgtItem *>(*it);
        int cDepth = 0;
        for (QTreeWidgetItem *p = pItem->parent(); p; p = p->parent())
            ++cDepth;
        // 75 is QFont::Bold on Qt 5's weight scale. A bold item below two snapshots gives
        // "..Current State*".
        items << QString(cDepth, '.') + pItem->text() + (pItem->font(0).weight() == 75 ? "*" : "");
    }
    return items;
}

/** Answers the next take dialog: notes the proposed name, then accepts or cancels it. */
void answerTakeDialog(QString *pProposed, bool fAccept)
{
    // The dialog blocks its caller in an event loop of its own, so the answer has to be scheduled
    // before the click that opens it; the timer then fires inside that loop. pProposed must stay
    // valid until then.
    QTimer::singleShot(20, [pProposed, fAccept] {
        auto *pDlg = qobject_cast<QuilTakeSnapshotDlg *>(QApplication::activeModalWidget());
        // The dialog may not be up after 20 ms, so the function arms itself again. It has no
        // limit: without a dialog it keeps polling, and it would answer a later one.
        if (!pDlg)
            return answerTakeDialog(pProposed, fAccept);
        *pProposed = pDlg->mLeName->text();
        if (fAccept)
            pDlg->mButtonBox->button(QDialogButtonBox::Ok)->click();
        else
            pDlg->reject();
    });
}

// Each step starts from the tree the step before has left: none, one, then two snapshots, a
// restore to the first, both deleted, and last a cancelled take. A step can't be moved or dropped
// without changing the names and trees expected after it.
TEST(DesktopProcess, SnapshotsTakenRestoredAndDeletedFromTheTree)
{
    QuilSvcHome svc;
    ASSERT_TRUE(svc.ok());
    // QProcess::execute waits for the tool and gives its exit code, or a negative number when it
    // can't start or crashes, so 0 means that it ran and succeeded.
    ASSERT_EQ(QProcess::execute(QUIL_REGSVR, {QUIL_CONSOLE_MODULE}), 0);
    QuilGlobal &global = QuilGlobal::instance();
    auto pRecorder = std::make_unique<Recorder>();
    // The plain pointer is taken before the recorder is moved into the reporter. It is used up to
    // the last check on the boxes and not after the presenter is replaced at the end.
    Recorder *pShown = pRecorder.get();
    QuilProblemReporter::instance().setPresenter(std::move(pRecorder));
    {
        CQuillstone client = svc.activate();
        ASSERT_TRUE(client.succeeded()) << std::hex << client.lastResult();
        const QString strHome = QString::fromStdString(svc.home().string());
        CMedium disk = client.CreateHardDisk("QDI", strHome + "/disk.qdi");
        CProgress progress = disk.CreateBaseStorage(4 * 1024 * 1024, 0);
        progress.WaitForCompletion(-1);
        ASSERT_EQ(progress.GetResultCode(), 0);
        // Until it is registered, the machine object takes changes directly, here the controller.
        // Afterwards the disk has to be attached through the machine of a write-locked session.
        CMachine created = client.CreateMachine(strHome + "/vms/Alpha/Alpha.quil", "Alpha", "Other", QString(), FALSE);
        created.AddStorageController("SATA", KStorageBus_SATA);
        created.SaveSettings();
        client.RegisterMachine(created);
        ASSERT_TRUE(client.succeeded()) << client.errorInfo().text().toStdString();
        {
            CSession session;
            session.instantiate(CLSID_Session);
            created.LockMachine(session, KLockType_Write);
            ASSERT_TRUE(created.succeeded()) << created.errorInfo().text().toStdString();
            CMachine mutableMachine = session.GetMachine();
            mutableMachine.AttachDevice("SATA", 0, 0, KDeviceType_HardDisk, disk);
            mutableMachine.SaveSettings();
            EXPECT_TRUE(mutableMachine.succeeded()) << mutableMachine.errorInfo().text().toStdString();
            // The lock is given back before the window appears, because the tree's actions open
            // sessions on the same machine.
            session.UnlockMachine();
        }
        // This object belongs to the first client, while the window gets a client of its own
        // below. What it reports therefore comes from the server and not from anything the widgets
        // remember.
        const CMachine seen = client.FindMachine("Alpha");

        global.setQuillstone(svc.activate());
        UISelectorShortcuts::reload();
        QuilSelectorWnd *pWnd = &global.selectorWnd();
        pWnd->resize(900, 600);
        pWnd->show();
        UIVMDesktop *pDesktop = pWnd->desktop();
        QToolButton *pSnapshotsSegment = nullptr;
        // The segment is looked up once, while it has its plain label. The label later becomes
        // "&Snapshots (1)", so the same search would then find nothing.
        for (QToolButton *pButton : pDesktop->switchButton()->findChildren<QToolButton *>())
            if (pButton->text() == "&Snapshots")
                pSnapshotsSegment = pButton;
        ASSERT_NE(pSnapshotsSegment, nullptr);
        QTest::mouseClick(pSnapshotsSegment, Qt::LeftButton);
        EXPECT_EQ(pDesktop->currentPage(), 1);
        QuilSnapshotsWgt *pTree = pDesktop->snapshots();
        EXPECT_EQ(treeOf(*pTree), QStringList{"Current State*"});
        // Clicking the button that the tool bar made for the action also covers the way from the
        // button to the action, which trigger() would skip.
        QWidget *pTakeButton = pTree->findChild<UIToolBar *>()->widgetForAction(pTree->takeAction());
        ASSERT_NE(pTakeButton, nullptr);
        // Names are compared without their age. The loop doesn't stop at a match, so the last of
        // several equal names would win, and an unknown name leaves the selection as it was.
        auto select = [pTree](const QString &strName) {
            for (QTreeWidgetItemIterator it(pTree->mTreeWidget); *it; ++it)
                if (static_cast<SnapshotWgtItem *>(*it)->text() == strName)
                    pTree->mTreeWidget->setCurrentItem(*it);
        };

        QString strProposed;
        // Armed first, because the click returns only after the dialog has closed. That is also
        // why strProposed can be checked right after it.
        answerTakeDialog(&strProposed, true);
        QTest::mouseClick(pTakeButton, Qt::LeftButton);
        EXPECT_EQ(strProposed, "Snapshot 1");
        // No box is expected yet. Reporting what was shown puts the server's error into the log
        // before the wait below could run out without a reason.
        for (const Shown &shown : pShown->shown)
            ADD_FAILURE() << shown.strText.toStdString() << "\n" << shown.strDetails.toStdString();
        ASSERT_TRUE(desktopWaitFor([&] { return treeOf(*pTree) == QStringList{"Snapshot 1*", ".Current State*"}; }))
            << treeOf(*pTree).join(" | ").toStdString();
        EXPECT_EQ(seen.GetSnapshotCount(), 1u);
        EXPECT_TRUE(pSnapshotsSegment->text() == "&Snapshots (1)" ||
                    desktopWaitFor([&] { return pSnapshotsSegment->text() == "&Snapshots (1)"; }));

        answerTakeDialog(&strProposed, true);
        QTest::mouseClick(pTakeButton, Qt::LeftButton);
        EXPECT_EQ(strProposed, "Snapshot 2");
        // The second snapshot hangs below the first and takes over the bold type, and the current
        // state moves down with it.
        EXPECT_TRUE(desktopWaitFor([&] {
            return treeOf(*pTree) == QStringList{"Snapshot 1", ".Snapshot 2*", "..Current State*"};
        })) << treeOf(*pTree).join(" | ").toStdString();
        const QString strDisplayed = pTree->mTreeWidget->topLevelItem(0)->data(0, Qt::DisplayRole).toString();
        EXPECT_TRUE(strDisplayed.startsWith("Snapshot 1 (") && strDisplayed.endsWith(" ago)")) << strDisplayed.toStdString();
        {
            // Lets pending layout and paint events run, so that the picture shows the finished
            // tree.
            QCoreApplication::processEvents();
            EXPECT_TRUE(pTree->grab().save(QUIL_ARTEFACT_DIR "/desktop-snapshots.png"));
            QFile expectations(QUIL_ARTEFACT_DIR "/desktop-snapshots.txt");
            if (expectations.open(QIODevice::WriteOnly))
                expectations.write("The manager's snapshot tree of Alpha: the tool bar (take, restore, delete, clone, "
                                   "details), then Snapshot 1 and under it Snapshot 2 in bold, each with its snapshot "
                                   "icon and an age text \" (... ago)\" behind the name, and last the bold current-state "
                                   "item \"Current State\" under Snapshot 2.\n");
        }

        /* Restore the first: the question is answered with Restore. */
        /* Restore needs the session of the last take to be gone. */
        ASSERT_TRUE(desktopWaitFor([&] {
            // Selecting again in each poll makes sure that the state read belongs to this
            // snapshot, even if the tree was rebuilt between two polls.
            select("Snapshot 1");
            return pTree->restoreAction()->isEnabled();
        }));
        const size_t cShownBefore = pShown->shown.size();
        pTree->restoreAction()->trigger();
        // The question is shown and answered inside trigger(), so exactly one more box must be
        // there already; the restore itself is waited for below.
        ASSERT_EQ(pShown->shown.size(), cShownBefore + 1);
        EXPECT_TRUE(pShown->shown.back().strText.contains("Snapshot 1"));
        EXPECT_TRUE(desktopWaitFor([&] { return seen.GetCurrentSnapshot().GetName() == "Snapshot 1"; }));
        // Snapshot 2 survives the restore as a child of Snapshot 1, and the current state becomes
        // its sibling, placed behind it.
        EXPECT_TRUE(desktopWaitFor([&] {
            return treeOf(*pTree) == QStringList{"Snapshot 1*", ".Snapshot 2", ".Current State*"};
        })) << treeOf(*pTree).join(" | ").toStdString();

        /* Delete both; the questions are answered with Delete. */
        for (const char *pszName : {"Snapshot 2", "Snapshot 1"})
        {
            // The child goes first and then its parent. Waiting for the action in each round also
            // gives the previous deletion time to finish.
            EXPECT_TRUE(desktopWaitFor([&] {
                select(pszName);
                return pTree->deleteAction()->isEnabled();
            })) << pszName;
            pTree->deleteAction()->trigger();
        }
        EXPECT_TRUE(desktopWaitFor([&] { return seen.GetSnapshotCount() == 0; })) << seen.GetSnapshotCount();
        EXPECT_TRUE(desktopWaitFor([&] { return treeOf(*pTree) == QStringList{"Current State*"}; }))
            << treeOf(*pTree).join(" | ").toStdString();

        // With all snapshots gone the numbering starts again at 1, and cancelling the dialog must
        // leave the server's count at 0.
        answerTakeDialog(&strProposed, false);
        QTest::mouseClick(pTakeButton, Qt::LeftButton);
        EXPECT_EQ(strProposed, "Snapshot 1");
        EXPECT_EQ(seen.GetSnapshotCount(), 0u);

        // Restore and delete ask questions, so boxes are expected, but one with another icon means
        // that some step reported a problem; its text goes to the log.
        for (const Shown &shown : pShown->shown)
            EXPECT_EQ(shown.enmIcon, QIMessageBox::Question) << shown.strText.toStdString() << "\n"
                                                             << shown.strDetails.toStdString();
        // The window goes while its client is still set, and only then is the global's reference
        // to the server dropped.
        delete pWnd;
        global.setQuillstone(CQuillstone());
    }
    QuilProblemReporter::instance().setPresenter(nullptr);
}

} // namespace desktopprocesstest
