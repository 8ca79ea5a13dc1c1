// The help file of the language, the documents folder, the branding file, URLs opened with the
// desktop's handlers while the GUI keeps running, and the daily new-version timer.
#include "reporter-test.h"
#include "url-recorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

/** Sets an environment variable for the life of the object. */
class ScopedHelpTestEnv
{
public:
    // The name is kept as a bare pointer, so it must outlive the object; string literals do. Two
    // objects for one variable must end in reverse order of their making, as locals in one scope
    // do.
    ScopedHelpTestEnv(const char *pszName, const QString &strValue) : m_pszName(pszName)
    {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer be valid once the variable changes.
        const char *pszOld = std::getenv(pszName);
        // Tells a variable that was set to an empty text from one that was not set: the first gets
        // "" back in the destructor, the second is removed again.
        m_fHad = pszOld != nullptr;
        if (pszOld)
            m_strOld = pszOld;
        setenv(pszName, strValue.toUtf8().constData(), 1);
    }
    ~ScopedHelpTestEnv()
    {
        if (m_fHad)
            setenv(m_pszName, m_strOld.c_str(), 1);
        else
            unsetenv(m_pszName);
    }

private:
    const char *m_pszName;
    std::string m_strOld;
    bool m_fHad = false;
};

/* Loads language files from the test program's folder: takes turns with the language tests. */
TEST(HelpFile, LocalisedWhenPresentElseThePlainName)
{
    // The help files are looked for beside the test program, so that is where the test has to put
    // its own.
    QString const strDocs = QCoreApplication::applicationDirPath();
    QString const strLocalised = strDocs + "/Quillstone_de_DE.chm";
    QuilGlobal::loadLanguage("de");
    ASSERT_EQ(QuilGlobal::currentLanguageId(), "de");
    {
        // The file stays empty, as its presence alone decides. The inner scope closes it before
        // the lookup.
        QFile file(strLocalised);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(QuilGlobal::helpFilePath(), strLocalised);
    QFile::remove(strLocalised);
    // The language is still "de" here and only the file has gone, so the path must be worked out
    // at each call and not kept from loadLanguage.
    EXPECT_EQ(QuilGlobal::helpFilePath(), strDocs + "/Quillstone.chm");
    // The language belongs to the whole process; going back to "C" keeps German texts out of the
    // tests that follow.
    QuilGlobal::loadLanguage("C");
    EXPECT_EQ(QuilGlobal::helpFilePath(), strDocs + "/Quillstone.chm");
}

TEST(DocumentsPath, DesktopFolderThenDocumentsThenHome)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Canonical, so that a symbolic link in the temporary path cannot upset the text comparisons
    // below.
    QString const strHome = QDir(home.path()).canonicalPath();
    // Both variables are declared after the folder and so are restored before it is deleted.
    // XDG_CONFIG_HOME is set too, since a value from the user's session would lead Qt to another
    // user-dirs.dirs.
    ScopedHelpTestEnv envHome("HOME", strHome);
    ScopedHelpTestEnv envConfig("XDG_CONFIG_HOME", strHome + "/.config");

    // The home is still empty, so neither better choice exists and the last one, the home itself,
    // is returned.
    EXPECT_EQ(QuilGlobal::documentsPath(), QDir::homePath());

    ASSERT_TRUE(QDir(strHome).mkdir("Documents"));
    EXPECT_EQ(QuilGlobal::documentsPath(), strHome + "/Documents");

    /* The desktop's own documents folder comes first. */
    ASSERT_TRUE(QDir(strHome).mkpath(".config") && QDir(strHome).mkdir("Papers"));
    QFile dirs(strHome + "/.config/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    // Qt replaces $HOME by the home folder when it reads this entry, which gives the Papers folder
    // made above. Documents still exists, so the result shows which of the two wins.
    dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    dirs.close();
    EXPECT_EQ(QuilGlobal::documentsPath(), strHome + "/Papers");
}

TEST(Branding, FileBesideTheProgram)
{
    QuilGlobal &global = QuilGlobal::instance();
    QDir const custom(QCoreApplication::applicationDirPath() + "/custom");
    EXPECT_TRUE(global.brandingIsActive(true));
    EXPECT_FALSE(global.brandingIsActive());
    EXPECT_TRUE(global.brandingGetKey("Name").isEmpty());

    ASSERT_TRUE(custom.mkpath("."));
    QFile file(custom.filePath("custom.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A key ahead of any section is asked for by its bare name, one inside a section with the
    // section in front: AboutSplash under [UI] becomes "UI/AboutSplash". A key that is not there
    // gives an empty text.
    file.write("Name=Zelt Special\n[UI]\nAboutSplash=splash.png\n");
    file.close();
    EXPECT_TRUE(global.brandingIsActive());
    EXPECT_EQ(global.brandingGetKey("Name"), "Zelt Special");
    EXPECT_EQ(global.brandingGetKey("UI/AboutSplash"), "splash.png");
    EXPECT_TRUE(global.brandingGetKey("VerSuffix").isEmpty());
    // With the folder gone the answer must change at once. A folder left behind would also break
    // the first checks of the next run.
    QDir(custom).removeRecursively();
    EXPECT_FALSE(global.brandingIsActive());
}

using OpenUrlTest = ReporterTest;

TEST_F(OpenUrlTest, HandledSchemeOpensAndTheGuiKeepsRunningMeanwhile)
{
    UrlRecorder recorder("quiltest");
    /* The handler waits for a timer of the GUI thread: it fires only if that thread runs on. */
    QSemaphore guiRan;
    bool fGuiRan = false;
    // The ten-second limit turns a blocked GUI thread into a false flag instead of a test that
    // hangs.
    recorder.onOpen = [&]() { fGuiRan = guiRan.tryAcquire(1, 10000); };
    // A zero timer fires when the event loop next runs. Nothing else in this test runs the loop,
    // so it can only fire inside openURL.
    QTimer::singleShot(0, [&]() { guiRan.release(); });
    EXPECT_TRUE(QuilGlobal::instance().openURL("quiltest:hello"));
    EXPECT_TRUE(fGuiRan);
    EXPECT_EQ(recorder.urls(), QList<QUrl>{QUrl("quiltest:hello")});
    EXPECT_TRUE(m_pRecorder->shown.empty());

    /* A path without a scheme is a local file. */
    UrlRecorder files("file");
    EXPECT_TRUE(QuilGlobal::instance().openURL("/vms/a b.xml"));
    EXPECT_EQ(files.urls(), QList<QUrl>{QUrl::fromLocalFile("/vms/a b.xml")});
}

TEST_F(OpenUrlTest, UnhandledSchemeIsReported)
{
    // The ampersand comes back as &amp; in the message, because the text is markup and the URL has
    // to be escaped in it.
    EXPECT_FALSE(QuilGlobal::instance().openURL("quilnosuch:x&y"));
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_EQ(m_pRecorder->shown[0].strText, "Failed to open <tt>quilnosuch:x&amp;y</tt>. Make sure your desktop "
                                             "environment can properly handle URLs of this type.");
}

TEST(UpdateDialog, EveryCallArmsADailyTimer)
{
    QuilGlobal &global = QuilGlobal::instance();
    auto timers = [&]() { return global.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly); };
    // The global object lives through all tests and may own other timers; those already there are
    // taken out below, so that the count covers these two calls alone.
    QList<QTimer *> const before = timers();
    global.showUpdateDialog(false);
    global.showUpdateDialog();
    QList<QTimer *> armed = timers();
    for (QTimer *pTimer : before)
        armed.removeAll(pTimer);
    ASSERT_EQ(armed.size(), 2);
    for (QTimer *pTimer : armed)
    {
        EXPECT_TRUE(pTimer->isActive() && pTimer->isSingleShot());
        // One day in milliseconds: 24 * 60 * 60 * 1000 = 86400000.
        EXPECT_EQ(pTimer->interval(), 86400000);
    }
    // Deleting the timers also takes them off the global object, which would otherwise keep them
    // running for the rest of the process.
    qDeleteAll(armed);
}

} // namespace
