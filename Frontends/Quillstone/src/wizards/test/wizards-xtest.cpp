// The wizards on a real X server against the server program in a private home (run under
// xvfb-run): an export that replaces an archive and is cancelled from its progress dialog keeps
// the old archive, one that runs to its end replaces it; the wizard is not left while its
// export runs, whose progress shows at once; a server killed during an export or an import is
// told of once, with no box of the operation it cut; the new machine wizard refuses a name
// of blanks and gives the machine the name without the blanks around it.
#include "svc-wizard-test.h"

#include <wizards/UIExportApplianceWzd.h>
#include <wizards/UIImportApplianceWzd.h>
#include <wizards/UINewVMWzd.h>

#include <widgets/QIMessageBox.h>
#include <widgets/UIHelpButton.h>
#include <widgets/UIProgressDialog.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <vector>

namespace wizardsxtest {

namespace {

QByteArray contentsOf(const QString &strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/** The progress dialog on the screen now, or null. */
UIProgressDialog *progressDialog()
{
    for (QWidget *pWidget : QApplication::topLevelWidgets())
        if (auto *pDialog = qobject_cast<UIProgressDialog *>(pWidget))
            return pDialog;
    for (QWidget *pWidget : QApplication::allWidgets())
        if (auto *pDialog = qobject_cast<UIProgressDialog *>(pWidget))
            return pDialog;
    return nullptr;
}

void retype(QWizard *pWizard, const char *pszName, const QString &strText)
{
    auto *pEditor = pWizard->findChild<QLineEdit *>(pszName);
    ASSERT_NE(pEditor, nullptr) << pszName;
    pEditor->selectAll();
    QTest::keyClick(pEditor, Qt::Key_Delete);
    QTest::keyClicks(pEditor, strText);
}

} // namespace

class WizardsOnX : public SvcWizardTest
{
protected:
    void SetUp() override
    {
        SvcWizardTest::SetUp();
        if (HasFatalFailure())
            return;
        /* This process's sessions come from the console library. */
        ASSERT_EQ(QProcess::execute(QUIL_REGSVR, {QUIL_CONSOLE_MODULE}), 0);
        QuilGlobal &global = QuilGlobal::instance();
        global.loadGuestOSTypes();
        global.startEnumeratingMedia();
    }
    void TearDown() override
    {
        QuilProblemReporter::instance().setProgressDialogHook(nullptr);
        SvcWizardTest::TearDown();
        QuilGlobal::instance().loadGuestOSTypes();
    }

    /**
     * "Web" with a raw disk of cbDisk pseudo-random bytes on SATA: a disk whose conversion takes
     * a while, since random bytes do not compress. With fQdi an empty QDI disk of that size.
     */
    /** "<home>/out/Web.ova" made with the bytes old, as an archive the user kept there. */
    QString archiveTheUserHas(const QByteArray &old)
    {
        const QString strFolder = QString::fromStdString(m_svc.home().string()) + "/out";
        EXPECT_TRUE(QDir().mkpath(strFolder));
        const QString strArchive = strFolder + "/Web.ova";
        QFile file(strArchive);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(old), old.size());
        return strArchive;
    }

    void createWeb(qint64 cbDisk, bool fQdi = false)
    {
        CMachine web = m_root.CreateMachine(m_root.ComposeMachineFilename("Web", QString()), "Web", "Debian",
                                            QString(""), FALSE);
        ASSERT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
        web.AddStorageController("SATA", KStorageBus_SATA);
        ASSERT_TRUE(web.succeeded()) << web.errorInfo().text().toStdString();
        web.SaveSettings();
        m_root.RegisterMachine(web);
        ASSERT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();

        const QString strDisk = m_strDefaultFolder + (fQdi ? "/Web/Web-disk1.qdi" : "/Web/Web-disk1.raw");
        CMedium disk = m_root.CreateHardDisk(fQdi ? "QDI" : "RAW", strDisk);
        ASSERT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
        CProgress progress =
            disk.CreateBaseStorage(cbDisk, fQdi ? KMediumVariant_Standard : KMediumVariant_Fixed);
        ASSERT_TRUE(disk.succeeded()) << disk.errorInfo().text().toStdString();
        progress.WaitForCompletion(-1);
        ASSERT_EQ(progress.GetResultCode(), 0) << progress.errorInfo().text().toStdString();
        QFile file(strDisk);
        ASSERT_TRUE(fQdi || file.open(QIODevice::ReadWrite));
        std::vector<uint32_t> chunk(256 * 1024);
        uint32_t u = 2463534242u;
        for (qint64 off = 0; !fQdi && off < cbDisk; off += qint64(chunk.size() * sizeof(uint32_t)))
        {
            for (uint32_t &w : chunk)
            {
                u ^= u << 13;
                u ^= u >> 17;
                u ^= u << 5;
                w = u;
            }
            ASSERT_EQ(file.write(reinterpret_cast<const char *>(chunk.data()), qint64(chunk.size() * sizeof(uint32_t))),
                      qint64(chunk.size() * sizeof(uint32_t)));
        }
        file.close();

        CSession session = QuilGlobal::instance().openSession(web.GetId());
        ASSERT_TRUE(session.hasInterface());
        CMachine mutableMachine = session.GetMachine();
        mutableMachine.AttachDevice("SATA", 0, 0, KDeviceType_HardDisk, disk);
        EXPECT_TRUE(mutableMachine.succeeded()) << mutableMachine.errorInfo().text().toStdString();
        mutableMachine.SaveSettings();
        EXPECT_TRUE(mutableMachine.succeeded()) << mutableMachine.errorInfo().text().toStdString();
        session.UnlockMachine();
    }

    /** Runs the export wizard on "Web" to the path; true when it closed accepted. */
    static bool exportWeb(const QString &strPath)
    {
        UIExportApplianceWzd wizard(nullptr, "Web");
        wizard.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&wizard));
        wizard.next();
        wizard.setField("path", strPath);
        wizard.setField("manifestSelected", true);
        wizard.next();
        QTest::mouseClick(wizard.button(QWizard::FinishButton), Qt::LeftButton);
        return wizard.result() == QDialog::Accepted;
    }
};

TEST_F(WizardsOnX, ACancelledReplaceOfAnArchiveKeepsTheOldOne)
{
    createWeb(96 * 1024 * 1024);
    ASSERT_FALSE(HasFatalFailure());
    const QByteArray old = "the archive the user had";
    const QString strArchive = archiveTheUserHas(old);
    ASSERT_FALSE(HasFatalFailure());

    /* Yes to the question; the progress dialog's cancel once the new archive is being written. */
    m_pRecorder->script = {{int(QIMessageBox::Yes), false}};
    bool fCancelled = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        UIProgressDialog *pDialog = progressDialog();
        if (!pDialog || !pDialog->cancelButton() || QFileInfo(strArchive + "-tmp").size() < 1024 * 1024)
            return;
        pDialog->cancelButton()->click();
        fCancelled = true;
        poll.stop();
    });
    QuilProblemReporter::instance().setProgressDialogHook([&](const QString &strTitle, const QString &, int) {
        if (strTitle == "Exporting Appliance ...")
            poll.start();
    });
    EXPECT_FALSE(exportWeb(strArchive));
    ASSERT_TRUE(fCancelled) << "the export ended before its cancel";
    /* The question only: a cancel is no failure to report. */
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_EQ(m_pRecorder->shown.at(0).strText,
              "A file named <b>Web.ova</b> already exists. Are you sure you want to replace it?<br /><br />"
              "Replacing it will overwrite its contents.");
    EXPECT_EQ(contentsOf(strArchive), old);
    EXPECT_EQ(QDir(QFileInfo(strArchive).path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Web.ova"});

    /* Run to its end, the replace puts the new archive in the old one's place. */
    QuilProblemReporter::instance().setProgressDialogHook(nullptr);
    m_pRecorder->shown.clear();
    m_pRecorder->script = {{int(QIMessageBox::Yes), false}};
    EXPECT_TRUE(exportWeb(strArchive));
    EXPECT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_EQ(QDir(QFileInfo(strArchive).path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Web.ova"});
    QProcess tar;
    tar.start("tar", {"-tf", strArchive});
    ASSERT_TRUE(tar.waitForFinished(30000));
    EXPECT_EQ(QString::fromLocal8Bit(tar.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
              QStringList({"Web.ovf", "Web-disk1.vmdk", "Web.mf"}));
}

TEST_F(WizardsOnX, TheWizardIsNotLeftWhileItsExportRunsAndTheProgressShowsAtOnce)
{
    /* A disk whose export takes seconds: its progress dialog is there before it ends. */
    createWeb(512 * 1024 * 1024);
    ASSERT_FALSE(HasFatalFailure());
    const QByteArray old = "the archive the user kept";
    const QString strArchive = archiveTheUserHas(old);
    ASSERT_FALSE(HasFatalFailure());

    UIExportApplianceWzd wizard(nullptr, "Web");
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    wizard.next();
    wizard.setField("path", strArchive);
    wizard.setField("manifestSelected", true);
    wizard.next();
    ASSERT_TRUE(wizard.button(QWizard::CancelButton)->isEnabled());

    /* Yes to the question. Before the progress dialog shows, the wizard's Cancel, Back and Restore
       Defaults, Escape and the window's close leave the wizard and the export alone; the export
       is then cancelled in its progress dialog, which shows after less than a second. */
    m_pRecorder->script = {{int(QIMessageBox::Yes), false}};
    int cMinDuration = -1;
    bool fTriedToLeave = false, fCancelled = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        UIProgressDialog *pDialog = progressDialog();
        if (!pDialog)
            return;
        if (!fTriedToLeave)
        {
            fTriedToLeave = true;
            for (QWizard::WizardButton enmButton : {QWizard::CancelButton, QWizard::BackButton, QWizard::CustomButton1})
            {
                EXPECT_FALSE(wizard.button(enmButton)->isEnabled()) << enmButton;
                QTest::mouseClick(wizard.button(enmButton), Qt::LeftButton);
            }
            QTest::keyClick(&wizard, Qt::Key_Escape);
            wizard.close();
            EXPECT_TRUE(wizard.isVisible()) << "the wizard closed while its export ran";
        }
        if (!pDialog->isVisible() || !pDialog->cancelButton())
            return;
        pDialog->cancelButton()->click();
        fCancelled = true;
        poll.stop();
    });
    QuilProblemReporter::instance().setProgressDialogHook([&](const QString &strTitle, const QString &, int cMs) {
        if (strTitle != "Exporting Appliance ...")
            return;
        cMinDuration = cMs;
        poll.start();
    });
    QTest::mouseClick(wizard.button(QWizard::FinishButton), Qt::LeftButton);
    ASSERT_TRUE(fTriedToLeave);
    EXPECT_TRUE(fCancelled) << "the export ended before its progress dialog showed";
    EXPECT_GE(cMinDuration, 0);
    EXPECT_LT(cMinDuration, 1000) << "the progress dialog waits that long before it shows";
    EXPECT_TRUE(wizard.isVisible()) << "the wizard was left";
    for (QWizard::WizardButton enmButton : {QWizard::CancelButton, QWizard::BackButton, QWizard::FinishButton})
        EXPECT_TRUE(wizard.button(enmButton)->isEnabled()) << enmButton;
    ASSERT_EQ(m_pRecorder->shown.size(), 1u) << m_pRecorder->shown.back().strText.toStdString();
    EXPECT_EQ(contentsOf(strArchive), old);
    EXPECT_EQ(QDir(QFileInfo(strArchive).path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Web.ova"});
    wizard.reject();
}

/** The texts of the boxes shown, one a line. */
QString shownTexts(const Recorder &recorder)
{
    QStringList texts;
    for (const Shown &shown : recorder.shown)
        texts << shown.strText;
    return texts.join('\n');
}

TEST_F(WizardsOnX, AServerKilledDuringAnExportIsToldOfOnlyOnce)
{
    createWeb(512 * 1024 * 1024);
    ASSERT_FALSE(HasFatalFailure());
    const QByteArray old = "the archive the user kept";
    const QString strArchive = archiveTheUserHas(old);
    ASSERT_FALSE(HasFatalFailure());

    /* Yes to the question; the server killed once the new archive is being written. */
    m_pRecorder->script = {{int(QIMessageBox::Yes), false}};
    bool fKilled = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        UIProgressDialog *pDialog = progressDialog();
        if (!pDialog || !pDialog->isVisible() || QFileInfo(strArchive + "-tmp").size() < 1024 * 1024)
            return;
        poll.stop();
        fKilled = ::kill(m_svc.serverPid(), SIGKILL) == 0;
    });
    QuilProblemReporter::instance().setProgressDialogHook([&](const QString &strTitle, const QString &, int) {
        if (strTitle == "Exporting Appliance ...")
            poll.start();
    });
    EXPECT_FALSE(exportWeb(strArchive));
    ASSERT_TRUE(fKilled) << "the export ended before the kill";

    /* The export's end is behind: once the loss is told and a new server is there, no box of the
       export can follow. */
    const QString strLost = "The connection to the Quillstone server (QuilSVC) has been lost";
    QuilGlobal &global = QuilGlobal::instance();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownTexts(*m_pRecorder).contains(strLost) && !global.isServerLost(); },
                                60000));
    ASSERT_EQ(m_pRecorder->shown.size(), 2u) << shownTexts(*m_pRecorder).toStdString();
    EXPECT_TRUE(m_pRecorder->shown.at(0).strText.startsWith("A file named <b>Web.ova</b> already exists."));
    EXPECT_TRUE(m_pRecorder->shown.at(1).strText.contains(strLost)) << shownTexts(*m_pRecorder).toStdString();
    EXPECT_EQ(contentsOf(strArchive), old);
}

TEST_F(WizardsOnX, AServerKilledDuringAnImportIsToldOfOnlyOnce)
{
    /* An archive of Web, which goes again (its disk too): the import brings it back. */
    createWeb(8 * 1024 * 1024, true);
    ASSERT_FALSE(HasFatalFailure());
    const QString strArchive = QString::fromStdString(m_svc.home().string()) + "/Web.ova";
    ASSERT_TRUE(exportWeb(strArchive));
    expectNoMessages();
    for (CMedium medium : m_root.FindMachine("Web").Unregister(KCleanupMode_DetachAllReturnHardDisksOnly))
        medium.Close();
    ASSERT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();

    UIImportApplianceWzd wizard(strArchive, nullptr);
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    /* Given the file, the wizard has the settings page only: Finish is the one import. */
    ASSERT_TRUE(wizard.button(QWizard::FinishButton)->isVisible());
    /* Killed while the import's progress dialog waits: the loss is handled inside it, and the
       import's own end comes after. */
    bool fKilled = false;
    QTimer kill;
    kill.setSingleShot(true);
    kill.setInterval(0);
    QObject::connect(&kill, &QTimer::timeout, [&] {
        if (progressDialog())
            fKilled = ::kill(m_svc.serverPid(), SIGKILL) == 0;
    });
    QuilProblemReporter::instance().setProgressDialogHook([&](const QString &strTitle, const QString &, int) {
        if (strTitle == "Importing Appliance ...")
            kill.start();
    });
    QTest::mouseClick(wizard.button(QWizard::FinishButton), Qt::LeftButton);
    ASSERT_TRUE(fKilled) << shownTexts(*m_pRecorder).toStdString();
    const QString strLost = "The connection to the Quillstone server (QuilSVC) has been lost";
    QuilGlobal &global = QuilGlobal::instance();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownTexts(*m_pRecorder).contains(strLost) && !global.isServerLost(); },
                                60000));
    ASSERT_EQ(m_pRecorder->shown.size(), 1u) << shownTexts(*m_pRecorder).toStdString();
    EXPECT_TRUE(m_pRecorder->shown.at(0).strText.contains(strLost)) << shownTexts(*m_pRecorder).toStdString();
    /* The import the kill cut left no half machine: none, or (the kill after its registration)
       the archive's machine whole, with its disk (named Web_1: Web's folder is still there). A
       second import would have left two. */
    const QVector<CMachine> machines = global.quillstone().GetMachines();
    ASSERT_LE(machines.size(), 1);
    if (!machines.isEmpty())
    {
        EXPECT_TRUE(machines.at(0).GetName().startsWith("Web")) << machines.at(0).GetName().toStdString();
        int cDisks = 0;
        for (const CMediumAttachment &attachment : machines.at(0).GetMediumAttachments())
            if (attachment.GetType() == KDeviceType_HardDisk)
            {
                ++cDisks;
                const QString strLocation = attachment.GetMedium().GetLocation();
                EXPECT_TRUE(QFileInfo::exists(strLocation)) << strLocation.toStdString();
            }
        EXPECT_EQ(cDisks, 1);
    }
    wizard.reject();
}

TEST_F(WizardsOnX, TheNewMachineWizardTakesNoNameOfBlanksAndTrimsTheOthers)
{
    UINewVMWzd wizard(nullptr);
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    wizard.next();
    QAbstractButton *pNext = wizard.button(QWizard::NextButton);
    for (const char *pszBlank : {" ", "   "})
    {
        retype(&wizard, "m_pNameEditor", pszBlank);
        EXPECT_FALSE(pNext->isEnabled()) << '"' << pszBlank << '"';
    }
    retype(&wizard, "m_pNameEditor", "  Trimmed  ");
    ASSERT_TRUE(pNext->isEnabled());
    QTest::mouseClick(pNext, Qt::LeftButton);
    EXPECT_EQ(wizard.field("name").toString(), "Trimmed");
    EXPECT_EQ(wizard.field("machineFolder").toString(), m_strDefaultFolder + "/Trimmed");
    EXPECT_TRUE(QFileInfo::exists(m_strDefaultFolder + "/Trimmed"));
    EXPECT_EQ(QDir(m_strDefaultFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"Trimmed"});
    wizard.reject();
    expectNoMessages();
}

} // namespace wizardsxtest
