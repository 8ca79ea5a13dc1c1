// The first-run wizard against the server program in a private home, run the way the VM window
// runs it, with a session's machine: the ISO chosen goes into the first DVD drive of the
// recommended controller; without such a drive the mount is reported and the page stays; only
// a disk on the recommended controller gives the texts for a machine with a boot disk; with no
// medium to choose, Next stays disabled.
#include "svc-wizard-test.h"

#include <wizards/UIFirstRunWzd.h>

#include <globals/QuilGlobal.h>
#include <widgets/QuilMediaComboBox.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTextEdit>
#include <QUuid>

namespace firstrunprocess {

class FirstRunProcessTest : public SvcWizardTest
{
protected:
    void SetUp() override
    {
        SvcWizardTest::SetUp();
        if (HasFatalFailure())
            return;
        /* This process's sessions come from the console library. */
        ASSERT_EQ(QProcess::execute(QUIL_REGSVR, {QUIL_CONSOLE_MODULE}), 0);
        QDir().mkpath(m_strDefaultFolder);
    }

    /** An installation image, registered the GUI's way, which also lists it. */
    void registerIso()
    {
        const QString strIso = m_strDefaultFolder + "/install.iso";
        QFile iso(strIso);
        ASSERT_TRUE(iso.open(QIODevice::WriteOnly));
        QByteArray image(64 * 2048, '\0');
        image.replace(16 * 2048, 6, QByteArray("\x01" "CD001", 6)); // a primary volume descriptor
        iso.write(image);
        iso.close();
        QuilGlobal::instance().startEnumeratingMedia();
        m_strIsoId = QuilGlobal::instance().openMedium(QuilDefs::MediumType_DVD, strIso);
        ASSERT_FALSE(m_strIsoId.isNull());
    }

    enum class Disk
    {
        None,
        OnRecommendedController,
        OnOtherController,
    };

    /** A registered machine with the DVD drive on the recommended controller, or none, and maybe a disk. */
    QString createMachine(const QString &strName, bool fDvdDrive, Disk enmDisk = Disk::None)
    {
        const CGuestOSType type = m_root.GetGuestOSType("Debian");
        CMachine machine = m_root.CreateMachine(m_root.ComposeMachineFilename(strName, QString()), strName,
                                                "Debian", QString(""), FALSE);
        EXPECT_TRUE(m_root.succeeded());
        machine.AddStorageController("DVD", type.GetRecommendedDvdStorageBus());
        machine.GetStorageControllerByName("DVD").SetControllerType(type.GetRecommendedDvdStorageController());
        /* The disk's controller: the one the type recommends, or a SCSI one it does not. */
        const bool fShared = type.GetRecommendedHdStorageBus() == type.GetRecommendedDvdStorageBus() &&
                             type.GetRecommendedHdStorageController() == type.GetRecommendedDvdStorageController();
        QString strDiskController = fShared ? "DVD" : "Disk";
        if (enmDisk == Disk::OnRecommendedController && !fShared)
        {
            machine.AddStorageController("Disk", type.GetRecommendedHdStorageBus());
            machine.GetStorageControllerByName("Disk").SetControllerType(type.GetRecommendedHdStorageController());
        }
        else if (enmDisk == Disk::OnOtherController)
        {
            EXPECT_NE(type.GetRecommendedHdStorageBus(), KStorageBus_SCSI);
            strDiskController = "Disk";
            machine.AddStorageController("Disk", KStorageBus_SCSI);
            machine.GetStorageControllerByName("Disk").SetControllerType(KStorageControllerType_LsiLogic);
        }
        machine.SaveSettings();
        m_root.RegisterMachine(machine);
        EXPECT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();

        const CMedium disk =
            enmDisk == Disk::None ? CMedium() : createDisk(QString("%1/%2.qdi").arg(m_strDefaultFolder, strName));
        if (fDvdDrive || disk.hasInterface())
        {
            CSession session = QuilGlobal::instance().openSession(machine.GetId());
            CMachine mutableMachine = session.GetMachine();
            if (fDvdDrive)
                mutableMachine.AttachDevice("DVD", 1, 0, KDeviceType_DVD, CMedium());
            EXPECT_TRUE(mutableMachine.succeeded()) << mutableMachine.errorInfo().text().toStdString();
            if (disk.hasInterface())
                mutableMachine.AttachDevice(strDiskController, 0, 0, KDeviceType_HardDisk, disk);
            EXPECT_TRUE(mutableMachine.succeeded()) << mutableMachine.errorInfo().text().toStdString();
            mutableMachine.SaveSettings();
            session.UnlockMachine();
        }
        return machine.GetId();
    }

    QString m_strIsoId;
};

TEST_F(FirstRunProcessTest, TheChosenImageGoesIntoTheRecommendedDvdDriveAndWithoutOneTheMountIsReported)
{
    registerIso();
    /* No DVD drive on the recommended controller: reported, and the summary page stays. */
    {
        CSession session = QuilGlobal::instance().openSession(createMachine("No Drive", false));
        ASSERT_TRUE(session.hasInterface());
        {
            UIFirstRunWzd wizard(nullptr, session.GetMachine());
            wizard.show();
            wizard.next();
            auto *pSelector = wizard.findChild<QuilMediaComboBox *>("m_pMediaSelector");
            ASSERT_TRUE(QTest::qWaitFor([&] { return pSelector->id() == m_strIsoId; }, 10000));
            wizard.next();
            wizard.button(QWizard::FinishButton)->click();
            EXPECT_EQ(wizard.currentId(), 2);
            ASSERT_EQ(m_pRecorder->shown.size(), 1u);
            EXPECT_TRUE(m_pRecorder->shown[0].strText.startsWith("Unable to mount the"))
                << m_pRecorder->shown[0].strText.toStdString();
            wizard.reject();
        }
        session.UnlockMachine();
        m_pRecorder->shown.clear();
    }

    CSession session = QuilGlobal::instance().openSession(createMachine("Install", true));
    ASSERT_TRUE(session.hasInterface());
    CMachine machine = session.GetMachine();
    {
        UIFirstRunWzd wizard(nullptr, machine);
        wizard.show();
        EXPECT_EQ(wizard.windowTitle(), "First Run Wizard");
        /* No hard disk: the second text variants show. */
        EXPECT_FALSE(wizard.findChild<QWidget *>("m_pPage1Text1Var1")->isVisible());
        EXPECT_TRUE(wizard.findChild<QWidget *>("m_pPage1Text1Var2")->isVisible());
        wizard.next();
        auto *pSelector = wizard.findChild<QuilMediaComboBox *>("m_pMediaSelector");
        ASSERT_TRUE(QTest::qWaitFor([&] { return pSelector->id() == m_strIsoId; }, 10000));
        EXPECT_TRUE(wizard.button(QWizard::NextButton)->isEnabled());
        wizard.next();
        EXPECT_TRUE(wizard.findChild<QTextEdit *>("m_pSummaryText")->toPlainText().contains("CD/DVD-ROM Device"));
        wizard.button(QWizard::FinishButton)->click();
        EXPECT_FALSE(wizard.isVisible());
    }
    expectNoMessages();
    const CMedium mounted = machine.GetMediumAttachments().value(0).GetMedium();
    ASSERT_TRUE(mounted.hasInterface());
    EXPECT_EQ(mounted.GetId(), m_strIsoId);
    session.UnlockMachine();
}

TEST_F(FirstRunProcessTest, OnlyADiskOnTheRecommendedControllerCountsAsABootDisk)
{
    struct Case
    {
        const char *pszName;
        Disk enmDisk;
        bool fBootDisk;
    };
    for (const Case &c : {Case{"Recommended", Disk::OnRecommendedController, true},
                          Case{"Other", Disk::OnOtherController, false}, Case{"None", Disk::None, false}})
    {
        SCOPED_TRACE(c.pszName);
        const CMachine machine = m_root.FindMachine(createMachine(c.pszName, true, c.enmDisk));
        ASSERT_TRUE(machine.succeeded());
        UIFirstRunWzd wizard(nullptr, machine);
        /* Every page shows the texts of its variant and hides the others. */
        for (const char *pszLabel : {"m_pPage1Text1", "m_pPage2Text1", "m_pPage3Text1", "m_pPage3Text2"})
        {
            const QWidget *pVar1 = wizard.findChild<QWidget *>(QString("%1Var1").arg(pszLabel));
            const QWidget *pVar2 = wizard.findChild<QWidget *>(QString("%1Var2").arg(pszLabel));
            ASSERT_TRUE(pVar1 && pVar2) << pszLabel;
            EXPECT_EQ(pVar1->isHidden(), !c.fBootDisk) << pszLabel;
            EXPECT_EQ(pVar2->isHidden(), c.fBootDisk) << pszLabel;
        }
    }
    expectNoMessages();
}

TEST_F(FirstRunProcessTest, WithNothingToChooseNextStaysDisabled)
{
    CSession session = QuilGlobal::instance().openSession(createMachine("Blank", true));
    ASSERT_TRUE(session.hasInterface());
    QuilGlobal &global = QuilGlobal::instance();
    global.startEnumeratingMedia();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !global.isMediaEnumerationStarted(); }, 30000));
    bool fEmpty = false;
    {
        UIFirstRunWzd wizard(nullptr, session.GetMachine());
        wizard.show();
        wizard.next();
        /* Nothing but the selector's "Empty" entry, which stands for no medium. */
        auto *pSelector = wizard.findChild<QuilMediaComboBox *>("m_pMediaSelector");
        fEmpty = true;
        for (int i = 0; i < pSelector->count(); ++i)
            fEmpty = fEmpty && QUuid(pSelector->id(i)).isNull();
        if (fEmpty)
        {
            EXPECT_FALSE(wizard.button(QWizard::NextButton)->isEnabled());
            wizard.button(QWizard::NextButton)->click();
            EXPECT_EQ(wizard.currentId(), 1);
        }
        wizard.reject();
    }
    session.UnlockMachine();
    expectNoMessages();
    if (!fEmpty)
        GTEST_SKIP() << "the host has CD/DVD drives of its own to choose";
}

} // namespace firstrunprocess
