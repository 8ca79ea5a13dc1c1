// The help entry points and the About action: the user manual (installed, the home-folder copy,
// or the download offer), the web site, the about window's version line with and without a
// branding file. The manual and the branding file sit beside the test program, so each is
// written by one test only.
#include "catalogue-test.h"
#include "url-recorder.h"

#include <messages/QuilHelpActions.h>

#include <widgets/QIMessageBox.h>
#include <widgets/QuilAboutDlg.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using R = QuilProblemReporter;

class HelpTest : public CatalogueTest
{
protected:
    // The about windows are children of the main window, so they go before the base class tears
    // down. aboutDialogs() returns a list of its own, which the deletions do not disturb.
    void TearDown() override
    {
        /* Windows the tests opened and left open. */
        for (QuilAboutDlg *pDialog : aboutDialogs())
            delete pDialog;
        CatalogueTest::TearDown();
    }

    // Finds the windows through the application because showHelpAboutDialog() hands none back. A
    // dialog with a parent is still a top-level window, so it is found as well.
    static QList<QuilAboutDlg *> aboutDialogs()
    {
        QList<QuilAboutDlg *> dialogs;
        for (QWidget *pWidget : QApplication::topLevelWidgets())
            if (QuilAboutDlg *pDialog = qobject_cast<QuilAboutDlg *>(pWidget))
                dialogs << pDialog;
        return dialogs;
    }

    // Replaces an existing file. The content may be left out where only the file's presence
    // counts, as for the manual. A failed open ends this function, not the test that called it.
    static void writeFile(const QString &strPath, const QByteArray &content = QByteArray())
    {
        QFile file(strPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << strPath.toStdString();
        file.write(content);
    }
};

TEST_F(HelpTest, TheManualOrItsCopyOpensElseTheDownloadIsOffered)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    m_pRoot->strHomeFolder = home.path().toStdU16String();
    const QString strManual = QuilGlobal::helpFilePath();
    // Asserted before anything is written: the test creates and removes this very file, so it must
    // be the one beside the test program.
    ASSERT_EQ(strManual, QCoreApplication::applicationDirPath() + "/Quillstone.chm");
    const QString strCopy = home.path() + "/Quillstone.chm";
    UrlRecorder files("file");
    QSignalSpy downloader(&R::instance(), &R::sigDownloaderUserManualCreated);

    writeFile(strManual);
    writeFile(strCopy);
    // With both files there the installed manual wins. Once it is removed, the second call must
    // fall back to the copy in the home folder, hence the order of the two URLs below.
    R::instance().showHelpHelpDialog();
    QFile::remove(strManual);
    R::instance().showHelpHelpDialog();
    QFile::remove(strCopy);
    EXPECT_EQ(files.urls(), QList<QUrl>({QUrl::fromLocalFile(strManual), QUrl::fromLocalFile(strCopy)}));
    EXPECT_TRUE(m_pRecorder->shown.empty());

    /* Neither, and only the built-in download site, which publishes no manual: told so, nothing offered. */
    R::instance().showHelpHelpDialog();
    EXPECT_EQ(only().enmType, R::Info);
    EXPECT_EQ(only().strText,
              "<p>There is no Quillstone User Manual to show: none is installed (<nobr><b>" + strManual
                  + "</b></nobr>), and the download site publishes none. A site of your own that holds one is used when "
                    "QUIL_DOWNLOAD_URL names it.</p><p>The user's guide is the README.md file of the Quillstone source "
                    "folder.</p>");
    EXPECT_EQ(only().buttonTexts, QStringList({"OK"}));
    // only() is used again below, so the first box has to go.
    m_pRecorder->shown.clear();

    /* Neither, with a download site of the user's own: the question names the installed manual;
       until there is a downloader, nothing starts. */
    qputenv("QUIL_DOWNLOAD_URL", "http://127.0.0.1:1");
    // Answers the coming question with its first button, Download. Even then no third file may be
    // opened.
    m_pRecorder->script = {{QIMessageBox::Ok, false}};
    R::instance().showHelpHelpDialog();
    qunsetenv("QUIL_DOWNLOAD_URL");
    EXPECT_EQ(only().strText, "<p>Could not find the Quillstone User Manual <nobr><b>" + strManual
                                  + "</b>.</nobr></p><p>Do you wish to download this file from the Internet?</p>");
    EXPECT_EQ(only().buttonTexts, QStringList({"Download", "Cancel"}));
    EXPECT_EQ(files.urls().size(), 2);
    // Agreeing to the download does not announce a downloader, as none has been created.
    EXPECT_EQ(downloader.count(), 0);
}

TEST_F(HelpTest, TheManualIsDownloadedFromTheVersionsFolderThenTheCommonOne)
{
    // The suffix "_Nox" is dropped from the version, so "4.1.0_Nox" looks in the folder 4.1.0
    // first and then one level up. With "_NOX" nothing is dropped and the folder is 4.1.0_NOX.
    EXPECT_EQ(R::userManualSources("4.1.0_Nox", "Quillstone.chm"),
              QStringList({"https://download.quillstone.org/quillstone/4.1.0/Quillstone.chm",
                           "https://download.quillstone.org/quillstone/Quillstone.chm"}));
    /* The edition suffix is matched as written. */
    EXPECT_EQ(R::userManualSources("4.1.0_NOX", "a.chm").first(),
              "https://download.quillstone.org/quillstone/4.1.0_NOX/a.chm");
}

TEST_F(HelpTest, TheWebSiteOpens)
{
    // Has to exist before the call, or the request would not be recorded.
    UrlRecorder sites("https");
    R::instance().showHelpWebDialog();
    EXPECT_EQ(sites.urls(), QList<QUrl>({QUrl("https://www.quillstone.org")}));
}

TEST_F(HelpTest, TheAboutWindowShowsTheVersionAndTheBrandedName)
{
    m_pRoot->strVersion = u"4.1.0_Nox";
    m_pRoot->ulRevision = 77;
    // Returns with the window still open, because it is not modal. That is why the test can
    // inspect it and has to delete it itself.
    R::instance().showHelpAboutDialog();
    QList<QuilAboutDlg *> dialogs = aboutDialogs();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs.first()->isVisible());
    EXPECT_FALSE(dialogs.first()->isModal());
    EXPECT_EQ(dialogs.first()->parentWidget(), &m_main);
    EXPECT_EQ(dialogs.first()->aboutText(), "Quillstone Graphical User Interface Version 4.1.0_Nox r77");
    EXPECT_EQ(dialogs.first()->windowTitle(), "Quillstone - About");
    // Without this the second look would find two windows, and first() might be the unbranded one.
    delete dialogs.first();

    QDir custom(QCoreApplication::applicationDirPath() + "/custom");
    ASSERT_TRUE(custom.mkpath("."));
    writeFile(custom.filePath("custom.ini"), "Name=Zelt Special\n");
    R::instance().showHelpAboutDialog();
    // Removed before the checks, since a failing ASSERT leaves the test at once and the branding
    // would stay for the others. The window keeps its text, which was put together when it opened.
    custom.removeRecursively();
    dialogs = aboutDialogs();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs.first()->aboutText(), "Quillstone Graphical User Interface Version 4.1.0_Nox r77 - Zelt Special");
}

TEST_F(HelpTest, TheAboutActionIsMadeOnceAndOpensTheAboutWindow)
{
    QObject owner;
    QuilHelpActions actions;
    EXPECT_EQ(actions.aboutAction(), nullptr);
    actions.setup(&owner);
    QAction *pAction = actions.aboutAction();
    // A second setup() must change nothing: the action stays the same and the owner still has just
    // one QAction child.
    actions.setup(&owner);
    EXPECT_EQ(actions.aboutAction(), pAction);
    EXPECT_EQ(owner.findChildren<QAction *>().size(), 1);

    actions.retranslateUi();
    EXPECT_EQ(pAction->text(), "&About Quillstone...");
    EXPECT_EQ(pAction->statusTip(), "Show a dialog with product information");
    EXPECT_EQ(pAction->menuRole(), QAction::AboutRole);
    EXPECT_FALSE(pAction->icon().isNull());
    EXPECT_TRUE(pAction->shortcut().isEmpty());

    QMenu menu;
    actions.addTo(&menu);
    EXPECT_EQ(menu.actions(), QList<QAction *>({pAction}));

    /* One connection: one window per trigger. */
    pAction->trigger();
    // The window is left open here; TearDown() deletes it.
    EXPECT_EQ(aboutDialogs().size(), 1);
}

} // namespace
