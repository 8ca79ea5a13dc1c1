// The Extensions page end to end: copies of the server and its install helper run from a folder
// of the test's own whose "ExtPackCertificates" trusts a CA made for the run; the packs are
// signed at test time and carry the test pack module. The page installs, upgrades and removes a
// pack through the server, which checks each file itself; a file dropped on the manager goes
// the same way.
#include "../../../globals/support/wait-guard.h"
#include "global-prefs-fixture.h"
#include "net-test-home.h"
#include "quilsvc-home.h"

#include <settings/global/UIGlobalSettingsExtension.h>

#include <globals/QuilGlobal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <rt/buildconfig.h>

#include <sys/stat.h>

namespace extensionprocesstest {

/** Runs the signing script; its output when it failed. */
QString signingScript(const QStringList &args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start("python3", QStringList{QUIL_EXTPACK_SIGN_SCRIPT} + args);
    process.waitForFinished(kTestWaitGuardMs);
    return process.exitCode() == 0 ? QString() : QString::fromLocal8Bit(process.readAll()) + " (failed)";
}

void writeFile(const QString &strPath, const QByteArray &text, mode_t fMode = 0644)
{
    QFile file(strPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << strPath.toStdString();
    file.write(text);
    file.close();
    ::chmod(QFile::encodeName(strPath).constData(), fMode);
}

void makeFolder(const QString &strPath)
{
    QDir().mkpath(strPath);
    ::chmod(QFile::encodeName(strPath).constData(), 0755);
}

class ExtensionProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::chmod(QFile::encodeName(m_work.path()).constData(), 0755);
        const QString strBin = m_work.filePath("bin");
        makeFolder(strBin);
        ASSERT_TRUE(QFile::copy(QUIL_SVC_PATH, strBin + "/QuilSVC"));
        ASSERT_TRUE(QFile::copy(QUIL_EXTPACK_HELPER, strBin + "/QuilExtPackHelperApp"));
        makeFolder(m_work.filePath("ca"));
        ASSERT_EQ(signingScript({"ca", m_work.filePath("ca"), "TestCA"}), QString());
        makeFolder(strBin + "/ExtPackCertificates");
        ASSERT_TRUE(QFile::copy(m_work.filePath("ca/TestCA.pem"), strBin + "/ExtPackCertificates/TestCA.pem"));
        ::chmod(QFile::encodeName(strBin + "/ExtPackCertificates/TestCA.pem").constData(), 0644);
        m_pSvc = std::make_unique<QuilSvcHome>((strBin + "/QuilSVC").toStdString());
        ASSERT_TRUE(m_pSvc->ok());

        auto pRecorder = std::make_unique<Recorder>();
        m_pRecorder = pRecorder.get();
        QuilProblemReporter::instance().setPresenter(std::move(pRecorder));
        QuilGlobal::instance().setQuillstone(m_pSvc->activate());
        ASSERT_TRUE(QuilGlobal::instance().quillstone().succeeded());
        QuilGlobal::instance().guiSettings() = QuilGlobalSettings(false);
        installGlobalSettingsDialog();
    }
    void TearDown() override
    {
        managerDialogs().globalSettings = nullptr;
        managerDialogs().installExtPack = nullptr;
        QuilGlobal::instance().setQuillstone(CQuillstone());
        QuilProblemReporter::instance().setPresenter(nullptr);
        m_pSvc.reset();
    }

    /** A signed pack of the test module named strName in version strVersion (revision 7). */
    QString makePack(const QString &strFile, const QString &strName, const QString &strVersion)
    {
        const QString strSource = m_work.filePath("src-" + strFile);
        makeFolder(strSource);
        writeFile(strSource + "/ExtPack.xml",
                  QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuillstoneExtensionPack version=\"1.0\">\n"
                          "  <Name>%1</Name>\n  <Description>A pack of the GUI's tests.</Description>\n"
                          "  <Version revision=\"7\">%2</Version>\n  <MainModule>TestMain</MainModule>\n"
                          "  <QRDEModule/>\n  <ShowLicense/>\n</QuillstoneExtensionPack>\n")
                      .arg(strName, strVersion)
                      .toUtf8());
        writeFile(strSource + "/ExtPack-license.html", "<p>" + QByteArray("The licence. ").repeated(2000) + "</p>\n");
        writeFile(strSource + "/Control.txt", "tag gui\n");
        const QString strNative = strSource + "/" + RTBldCfgTargetDotArch();
        makeFolder(strNative);
        EXPECT_TRUE(QFile::copy(QUIL_EXTPACK_TEST_MODULE, strNative + "/TestMain.so"));
        ::chmod(QFile::encodeName(strNative + "/TestMain.so").constData(), 0755);
        const QString strPack = m_work.filePath(strFile);
        EXPECT_EQ(signingScript({"pack", strPack, strSource, m_work.filePath("ca/TestCA-signer")}), QString());
        return strPack;
    }

    /** The rows of the Extensions page, installed through its add action when strPath is given. */
    QStringList installOnPage(const QString &strPath)
    {
        QStringList rows;
        runPreferencesOn(
            GlobalSettingsPageId_Extension,
            [&](UISettingsDialogGlobal &dialog) {
                auto *pPage = globalPage<UIGlobalSettingsExtension>(dialog);
                auto *pTree = pPage->findChild<QTreeWidget *>("m_pPackagesTree");
                ChooseFile chooser(strPath, true);
                pPage->findChild<QAction *>("installAction")->trigger();
                for (int i = 0; i < pTree->topLevelItemCount(); ++i)
                    rows << pTree->topLevelItem(i)->text(1) + " " + pTree->topLevelItem(i)->text(2)
                                + (pTree->topLevelItem(i) == pTree->currentItem() ? " (current)" : "");
            },
            true);
        return rows;
    }

    bool installedElsewhere(const QString &strName, QString *pStrVersion = nullptr)
    {
        CQuillstone second = m_pSvc->activate();
        const CExtPackManager manager = second.GetExtensionPackManager();
        const CExtPack pack = manager.Find(strName);
        if (pStrVersion && pack.hasInterface())
            *pStrVersion = pack.GetVersion();
        return manager.succeeded() && pack.hasInterface() && pack.GetUsable();
    }

    ScopedDataHome m_dataHome;
    QTemporaryDir m_work;
    std::unique_ptr<QuilSvcHome> m_pSvc;
    Recorder *m_pRecorder = nullptr;
};

TEST_F(ExtensionProcessTest, InstallUpgradeRemoveAndDrop)
{
    /* A new pack: the install question, the licence, the success note; the row current. */
    const QString strFirst = makePack("Test_Pack-1.quil-extpack", "Test Pack", "4.1.0");
    EXPECT_EQ(installOnPage(strFirst), QStringList({"Test Pack 4.1.0r7 (current)"}));
    ASSERT_EQ(m_pRecorder->shown.size(), 2u);
    EXPECT_TRUE(m_pRecorder->shown[0].strText.contains("You are about to install")) << m_pRecorder->shown[0].strText.toStdString();
    EXPECT_TRUE(m_pRecorder->shown[1].strText.contains("was installed successfully")) << m_pRecorder->shown[1].strText.toStdString();
    EXPECT_TRUE(installedElsewhere("Test Pack"));

    /* A newer version over it: the upgrade question, and the server replaces it. */
    m_pRecorder->shown.clear();
    const QString strSecond = makePack("Test_Pack-2.quil-extpack", "Test Pack", "4.2.0");
    EXPECT_EQ(installOnPage(strSecond), QStringList({"Test Pack 4.2.0r7 (current)"}));
    ASSERT_EQ(m_pRecorder->shown.size(), 2u);
    EXPECT_TRUE(m_pRecorder->shown[0].strText.contains("An older version")) << m_pRecorder->shown[0].strText.toStdString();
    QString strVersion;
    EXPECT_TRUE(installedElsewhere("Test Pack", &strVersion));
    EXPECT_EQ(strVersion, "4.2.0");

    /* A file the manager cannot open: reported, the list as it was. */
    m_pRecorder->shown.clear();
    const QString strBad = m_work.filePath("Bad.quil-extpack");
    writeFile(strBad, "not a pack");
    EXPECT_EQ(installOnPage(strBad), QStringList({"Test Pack 4.2.0r7 (current)"}));
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_EQ(m_pRecorder->shown[0].strText, QString("Failed to open the Extension Pack <b>%1</b>.").arg(strBad));

    /* Removing asks, then the server removes it. */
    m_pRecorder->shown.clear();
    runPreferencesOn(
        GlobalSettingsPageId_Extension,
        [&](UISettingsDialogGlobal &dialog) {
            auto *pPage = globalPage<UIGlobalSettingsExtension>(dialog);
            pPage->findChild<QAction *>("removeAction")->trigger();
            EXPECT_EQ(pPage->findChild<QTreeWidget *>("m_pPackagesTree")->topLevelItemCount(), 0);
        },
        false);
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_TRUE(m_pRecorder->shown[0].strText.contains("You are about to remove"));
    EXPECT_FALSE(installedElsewhere("Test Pack"));

    /* Dropped on the manager: the same questions and licence, then installed. */
    m_pRecorder->shown.clear();
    ModalOf<QuilLicenseViewer> licence(agreeToLicence);
    managerDialogs().installExtPack(nullptr, strFirst);
    EXPECT_TRUE(licence.acted());
    EXPECT_EQ(m_pRecorder->shown.size(), 2u);
    EXPECT_TRUE(installedElsewhere("Test Pack"));
}

} // namespace extensionprocesstest
