// The media manager on a real X server on the fake API: one accessible disk, one inaccessible
// disk and a CD/DVD image; the window is kept as a picture beside the test program, with what
// it must show written next to it. Run under xvfb-run.
#include "disk-fakes.h"

#include <medium/QuilMediaManagerDlg.h>

#include <globals/UIQuillstoneEventHandler.h>
#include <widgets/QILabel.h>

#include <QFile>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace mediaxtest {

TEST(MediaManagerOnX, ShowsTheWarningTabAndTheDetailsOfTheSelectedDisk)
{
    /* The start-up's root goes first, so that the fixture counts only its own objects. */
    diskfakes::waitForEnumerationEnd();
    QuilGlobal::instance().setQuillstone(CQuillstone());
    {
        diskfakes::DiskRoot root;
        diskfakes::Disk *pFine = root.root().addDisk(DeviceType_HardDisk, u"system.qdi", u"a0000000-0000-0000-0000-000000000001");
        pFine->cbLogicalSize = 21474836480LL;
        pFine->cbSize = 3221225472LL;
        pFine->strLocation = u"/home/user/vms/system.qdi";
        diskfakes::Disk *pLost = root.root().addDisk(DeviceType_HardDisk, u"lost.qdi", u"a0000000-0000-0000-0000-000000000002");
        pLost->enmState = MediumState_Inaccessible;
        pLost->strLastAccessError = u"Could not open the medium '/media/lost.qdi'.";
        root.root().addDisk(DeviceType_DVD, u"install.iso", u"a0000000-0000-0000-0000-000000000003");
        root.install();
        QuilMediaManagerDlg::showModeless(nullptr, false);
        QuilMediaManagerDlg *pDlg = QuilMediaManagerDlg::modelessInstance();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pDlg));
        diskfakes::waitForEnumerationEnd();
        auto *pHD = pDlg->findChild<QTreeWidget *>("mTwHD");
        pHD->setCurrentItem(pHD->findItems("system.qdi", Qt::MatchExactly).value(0));
        ASSERT_TRUE(pHD->currentItem());
        EXPECT_EQ(pHD->currentItem()->text(0), "system.qdi");
        EXPECT_EQ(pDlg->findChild<QILabel *>("m_pFormatPane")->text(), "QDI")
            << pDlg->findChild<QILabel *>("m_pLocationPane")->text().toStdString();
        QTest::qWait(200);
        EXPECT_TRUE(pDlg->grab().save(QUIL_ARTEFACT_DIR "/media-manager.png"));
        QFile expectations(QUIL_ARTEFACT_DIR "/media-manager.txt");
        ASSERT_TRUE(expectations.open(QIODevice::WriteOnly));
        expectations.write(
            "media-manager.png should show the window \"Virtual Media Manager\":\n"
            "- the menu \"Actions\", then the tool bar with Copy, Modify, Remove, Release and Refresh, text\n"
            "  under the icons;\n"
            "- three tabs \"Hard Disks\", \"CD/DVD Images\", \"Floppy Images\"; the hard-disk tab current and\n"
            "  its icon the warning icon (one disk is inaccessible);\n"
            "- the list with the columns \"Name\", \"Virtual Size\", \"Actual Size\": \"lost.qdi\" with the\n"
            "  warning icon and \"--\" sizes, \"system.qdi\" selected with 20.00 GB and 3.00 GB;\n"
            "- below it the details: \"Type:\" Normal, \"Location:\" /home/user/vms/system.qdi,\n"
            "  \"Format:\" QDI, \"Storage details:\", \"Attached to:\" Not Attached (in italics);\n"
            "- at the bottom the buttons Close (default) and Help.\n");
        pDlg->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        UIQuillstoneEventHandler::destroy();
    }
}

} // namespace mediaxtest
