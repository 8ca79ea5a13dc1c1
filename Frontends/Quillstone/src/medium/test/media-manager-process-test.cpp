// The media manager against the server program in a private home: opened from the manager
// window's File menu, a disk made with New, copied with Copy and removed with Remove, each file
// read back with the disk library.
#include "quilsvc-home.h"
#include "reporter-test.h"
#include "modal-responder.h"
#include "../../globals/support/event-wait.h"

#include <medium/QuilMediaManagerDlg.h>
#include <wizards/UINewHDWizard.h>

#include <manager/QuilSelectorWnd.h>
#include <manager/UIManagerDialogs.h>
#include <manager/UISelectorShortcuts.h>

#include <globals/QuilGlobal.h>
#include <globals/QuilMediaList.h>
#include <globals/UIQuillstoneEventHandler.h>

#include <ddu/vd.h>

#include <QAction>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace mediaprocesstest {

// Drives the media manager end to end: the wizard makes and copies disks, and each result is
// checked by opening the image file itself, not by trusting the window. The one test swaps
// process-wide state (global object, message presenter, dialog hook, current folder) and resets it
// at the end. Its steps build on each other: Copy works on the row that New left current, and the
// removals expect exactly the rows made before. Asynchronous enumerations are waited for by
// running events until their flag drops.
bool waitUntil(const std::function<bool()> &done)
{
    return quilguitest::runEventsUntil(done);
}

/** The logical size and image flags of the file, read with the disk library; -1 when it cannot be opened. */
std::pair<int64_t, unsigned> readImage(const QString &strPath)
{
    PVDISK pDisk = nullptr;
    if (VDCreate(nullptr, VDTYPE_HDD, &pDisk) < 0)
        return {-1, 0};
    // The result starts as a failure, so a file that does not open as QDI yields -1 while the
    // container is still destroyed below.
    std::pair<int64_t, unsigned> result{-1, 0};
    if (VDOpen(pDisk, "QDI", strPath.toUtf8().constData(), VD_OPEN_FLAGS_READONLY, nullptr) >= 0)
    {
        result.first = int64_t(VDGetSize(pDisk, 0));
        VDGetImageFlags(pDisk, 0, &result.second);
        // False keeps the image file on closing; true would delete the very disk under test.
        VDClose(pDisk, false);
    }
    VDDestroy(pDisk);
    return result;
}

/** Runs the wizard that the action opens: the name typed on the location page, then Finish. */
void runWizard(QAction *pAction, const QString &strName, const QString &strSize, QString *pstrProposed = nullptr)
{
    // The responder must exist before the action is triggered, because the wizard is modal and
    // trigger() returns only after it closes.
    ModalResponder responder(
        [&](QWidget *pWidget) {
            auto *pWizard = qobject_cast<UINewHDWizard *>(pWidget);
            ASSERT_TRUE(pWizard);
            // Pages are skipped until one holds the location editor, so the same helper serves New
            // and Copy whatever pages come first.
            while (!pWizard->currentPage()->findChild<QLineEdit *>("m_pLocationEditor"))
                pWizard->next();
            auto *pEditor = pWizard->findChild<QLineEdit *>("m_pLocationEditor");
            // The proposal has to be read here, before setText() overwrites it.
            if (pstrProposed)
                *pstrProposed = pEditor->text();
            pEditor->setText(strName);
            // An empty size leaves the page's own value alone; Copy passes none.
            if (!strSize.isEmpty())
                pWizard->findChild<QLineEdit *>("m_pSizeEditor")->setText(strSize);
            pWizard->next();
            pWizard->button(QWizard::FinishButton)->click();
        },
        60000);
    pAction->trigger();
    EXPECT_TRUE(responder.acted());
}

TEST(MediaManagerProcess, CreatesCopiesAndRemovesDisksThroughTheServer)
{
    QuilSvcHome svc;
    ASSERT_TRUE(svc.ok());
    QTemporaryDir dir;
    const QString strOldCurrent = QDir::currentPath();
    QDir::setCurrent(dir.path());
    QuilGlobal &global = QuilGlobal::instance();
    auto pRecorder = std::make_unique<Recorder>();
    // The presenter is moved into the message centre, so this raw pointer is valid only until
    // setPresenter(nullptr) near the end.
    Recorder *pMessages = pRecorder.get();
    msgCenter().setPresenter(std::move(pRecorder));
    // The menu action reaches the media manager through this hook, so it must be set before the
    // action is triggered.
    managerDialogs().mediaManager = [](QWidget *pCenter, bool fRefresh) { QuilMediaManagerDlg::showModeless(pCenter, fRefresh); };
    {
        global.setQuillstone(svc.activate());
        global.startEnumeratingMedia();
        waitUntil([&] { return !global.isMediaEnumerationStarted(); });
        UISelectorShortcuts::reload();
        QuilSelectorWnd *pWnd = &global.selectorWnd();
        global.setMainWidget(pWnd);
        pWnd->show();
        QAction *pMenuAction = nullptr;
        for (QAction *pAction : pWnd->findChildren<QAction *>())
            if (pAction->text() == "&Virtual Media Manager...")
                pMenuAction = pAction;
        ASSERT_TRUE(pMenuAction);
        pMenuAction->trigger();
        QuilMediaManagerDlg *pDlg = QuilMediaManagerDlg::modelessInstance();
        ASSERT_TRUE(pDlg);
        EXPECT_EQ(pDlg->windowTitle(), "Virtual Media Manager");
        // A second trigger must reuse the open window instead of creating another.
        pMenuAction->trigger();
        EXPECT_EQ(QuilMediaManagerDlg::modelessInstance(), pDlg);
        waitUntil([&] { return !global.isMediaEnumerationStarted(); });
        auto *pHD = pDlg->findChild<QTreeWidget *>("mTwHD");
        const auto action = [pDlg](const char *pszName) { return pDlg->findChild<QAction *>(pszName); };

        /* New: a bare name lands in the current folder. */
        runWizard(action("newAction"), "disk", "1.5 GB");
        const QString strDisk = dir.filePath("disk.qdi");
        ASSERT_TRUE(QFileInfo::exists(strDisk));
        // 1.5 GB is 1.5 * 1073741824 = 1610612736 bytes; no flags means the image is not of fixed
        // size.
        EXPECT_EQ(readImage(strDisk), (std::pair<int64_t, unsigned>{1610612736, VD_IMAGE_FLAGS_NONE}));
        // New must leave its row current, since Copy below acts on the current row.
        ASSERT_TRUE(pHD->currentItem());
        EXPECT_EQ(pHD->currentItem()->text(0), "disk.qdi");

        /* Copy: the proposed name, a second readable image, listed at once like a new disk. */
        QString strProposed;
        runWizard(action("copyAction"), "disk_copy", QString(), &strProposed);
        EXPECT_EQ(strProposed, "disk_copy");
        EXPECT_EQ(readImage(dir.filePath("disk_copy.qdi")).first, 1610612736);
        EXPECT_EQ(pHD->topLevelItemCount(), 2);
        // The row count alone would not prove that the copy also reached the global list, so that
        // list is searched by location.
        bool fCopyListed = false;
        for (const QuilMedium &medium : global.currentMediaList())
            fCopyListed |= medium.location() == dir.filePath("disk_copy.qdi");
        EXPECT_TRUE(fCopyListed);

        /* Remove with Keep, the disk and its copy: only unregistered. */
        for (int i = 0; i < 2; i++)
        {
            // Each removal asks two questions, so the script is refilled on each pass: Ok confirms
            // the removal, No keeps the file.
            pMessages->script = {{QIMessageBox::Ok, false}, {QIMessageBox::No, false}};
            // Row 0 works both times, because the second disk moves up once the first is gone.
            pHD->setCurrentItem(pHD->topLevelItem(0));
            action("removeAction")->trigger();
        }
        EXPECT_EQ(pHD->topLevelItemCount(), 0);
        EXPECT_TRUE(QFileInfo::exists(strDisk));
        EXPECT_TRUE(QFileInfo::exists(dir.filePath("disk_copy.qdi")));

        /* Remove with Delete: the file goes. */
        runWizard(action("newAction"), "second", "8 MB");
        const QString strSecond = dir.filePath("second.qdi");
        ASSERT_TRUE(QFileInfo::exists(strSecond));
        pMessages->script = {{QIMessageBox::Ok, false}, {QIMessageBox::Yes, false}};
        pHD->setCurrentItem(pHD->topLevelItem(0));
        action("removeAction")->trigger();
        EXPECT_EQ(pHD->topLevelItemCount(), 0);
        EXPECT_FALSE(QFileInfo::exists(strSecond));
        // An error or warning anywhere above would be recorded with another type, and its text is
        // printed on failure.
        for (const Shown &shown : pMessages->shown)
            EXPECT_EQ(shown.enmType, QuilProblemReporter::Question) << shown.strText.toStdString()
                                                                    << shown.strDetails.toStdString();

        /* Closing the manager window closes the media manager. */
        pWnd->close();
        // Deferred deletions are not run by closing alone, so they are delivered here before the
        // instance is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(QuilMediaManagerDlg::modelessInstance(), nullptr);
        delete pWnd;
        UIQuillstoneEventHandler::destroy();
        global.startEnumeratingMedia();
        waitUntil([&] { return !global.isMediaEnumerationStarted(); });
        // An empty wrapper replaces the server's object in the global, so that it is not held
        // there when svc is destroyed.
        global.setQuillstone(CQuillstone());
        global.startEnumeratingMedia();
    }
    managerDialogs() = UIManagerDialogs();
    msgCenter().setPresenter(nullptr);
    // The old folder is restored before dir goes out of scope and deletes the folder that was
    // current.
    QDir::setCurrent(strOldCurrent);
}

} // namespace mediaprocesstest
