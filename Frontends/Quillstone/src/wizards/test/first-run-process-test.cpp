// The first-run wizard against the server program in a private home, run the way the VM window
// runs it, with a session's machine: the ISO chosen goes into the first DVD drive of the
// recommended controller; without such a drive the mount is reported and the page stays.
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
        const QString strIso = m_strDefaultFolder + "/install.iso";
        QDir().mkpath(m_strDefaultFolder);
        QFile iso(strIso);
        ASSERT_TRUE(iso.open(QIODevice::WriteOnly));
        QByteArray image(64 * 2048, '\0');
        image.replace(16 * 2048, 6, QByteArray("\x01" "CD001", 6)); // a primary volume descriptor
        iso.write(image);
        iso.close();
        /* Registered the GUI's way, which also lists it. */
        QuilGlobal::instance().startEnumeratingMedia();
        m_strIsoId = QuilGlobal::instance().openMedium(QuilDefs::MediumType_DVD, strIso);
        ASSERT_FALSE(m_strIsoId.isNull());
    }

    /** A registered machine with the DVD drive on the recommended controller, or none. */
    QString createMachine(const QString &strName, bool fDvdDrive)
    {
        const CGuestOSType type = m_root.GetGuestOSType("Debian");
        CMachine machine = m_root.CreateMachine(m_root.ComposeMachineFilename(strName, QString()), strName,
                                                "Debian", QString(""), FALSE);
        EXPECT_TRUE(m_root.succeeded());
        machine.AddStorageController("DVD", type.GetRecommendedDvdStorageBus());
        machine.GetStorageControllerByName("DVD").SetControllerType(type.GetRecommendedDvdStorageController());
        machine.SaveSettings();
        m_root.RegisterMachine(machine);
        EXPECT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
        if (fDvdDrive)
        {
            CSession session = QuilGlobal::instance().openSession(machine.GetId());
            CMachine mutableMachine = session.GetMachine();
            mutableMachine.AttachDevice("DVD", 1, 0, KDeviceType_DVD, CMedium());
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

} // namespace firstrunprocess
