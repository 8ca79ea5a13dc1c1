// The desktop shell: start shortcuts as desktop entries, read back by a small reader of the
// desktop-entry rules, and the folder handed to the file manager.
#include <globals/UIShellServices.h>

#include "url-recorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

/** A value as a desktop-entry reader sees it: the string escapes undone. */
QString unescapeEntryValue(const QString &strValue)
{
    QString str;
    for (int i = 0; i < strValue.size(); ++i)
    {
        if (strValue[i] != '\\' || i + 1 == strValue.size())
        {
            str += strValue[i];
            continue;
        }
        QChar const ch = strValue[++i];
        str += ch == 'n' ? QChar('\n') : ch == 't' ? QChar('\t') : ch == 'r' ? QChar('\r') : ch == 's' ? QChar(' ') : ch;
    }
    return str;
}

/** The arguments of an "Exec" value: quoted ones with \", \`, \$ and \\ inside, "%%" for "%". */
QStringList execArguments(const QString &strExec)
{
    QStringList args;
    int i = 0;
    while (i < strExec.size())
    {
        if (strExec[i] == ' ')
        {
            ++i;
            continue;
        }
        QString strArg;
        if (strExec[i] == '"')
        {
            for (++i; i < strExec.size() && strExec[i] != '"'; ++i)
            {
                if (strExec[i] == '\\' && i + 1 < strExec.size() && QString("\"`$\\").contains(strExec[i + 1]))
                    ++i;
                strArg += strExec[i];
            }
            ++i; /* the closing quote */
        }
        else
            for (; i < strExec.size() && strExec[i] != ' '; ++i)
                strArg += strExec[i];
        args << strArg.replace("%%", "%");
    }
    return args;
}

/** The keys of a desktop entry file with their values as a reader sees them. */
QMap<QString, QString> readDesktopEntry(const QString &strFile)
{
    QMap<QString, QString> keys;
    QFile file(strFile);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    for (const QString &strLine : QString::fromUtf8(file.readAll()).split('\n'))
    {
        int const iEq = strLine.indexOf('=');
        if (iEq > 0)
            keys.insert(strLine.left(iEq), unescapeEntryValue(strLine.mid(iEq + 1)));
    }
    return keys;
}

TEST(ShellServices, StartShortcutRunsTheProgramWithTheOriginalArguments)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const char *const apszNames[] = {"a b", "x\"$y", "100% `date` \\ back", "two\nlines", "Über"};
    for (const char *pszName : apszNames)
    {
        QString const strName = QString::fromUtf8(pszName);
        ASSERT_TRUE(UIShellServices::createStartShortcut("/vms/x.xml", dir.path(), strName, "{id-1}")) << pszName;
        QMap<QString, QString> const keys = readDesktopEntry(dir.filePath(strName + ".desktop"));
        EXPECT_EQ(keys.value("Type"), "Application");
        EXPECT_EQ(keys.value("Name"), strName);
        EXPECT_EQ(execArguments(keys.value("Exec")),
                  QStringList({QCoreApplication::applicationFilePath(), "--comment", strName, "--startvm", "{id-1}"}))
            << pszName;
        EXPECT_TRUE(QFile::permissions(dir.filePath(strName + ".desktop")) & QFileDevice::ExeOwner);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), int(std::size(apszNames)));

    /* A second shortcut for the name replaces the first. */
    ASSERT_TRUE(UIShellServices::createStartShortcut(QString(), dir.path(), "a b", "{id-2}"));
    EXPECT_EQ(execArguments(readDesktopEntry(dir.filePath("a b.desktop")).value("Exec")).last(), "{id-2}");
}

TEST(ShellServices, NameThatIsNoFileNameWritesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString const strFolder = dir.filePath("Desktop");
    ASSERT_TRUE(QDir().mkpath(strFolder));
    for (const char *pszName : {"../evil", "a/b", "..", ".", ""})
        EXPECT_FALSE(UIShellServices::createStartShortcut(QString(), strFolder, pszName, "{id}")) << pszName;
    EXPECT_TRUE(QDir(strFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"Desktop"});
    /* A folder that is not there. */
    EXPECT_FALSE(UIShellServices::createStartShortcut(QString(), dir.filePath("nowhere"), "vm", "{id}"));
}

TEST(ShellServices, FileManagerGetsTheFoldersUrl)
{
    UrlRecorder recorder("file");
    EXPECT_TRUE(UIShellServices::showInFileManager("/vms/a b $(true); x/Machine.xml"));
    EXPECT_EQ(recorder.urls(), QList<QUrl>{QUrl::fromLocalFile("/vms/a b $(true); x")});
}

} // namespace
