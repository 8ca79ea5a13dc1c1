// The start shortcut of a machine and the file manager.
//
// Linux notes:
// - The shortcut is a desktop entry file, "<folder>/<machine name>.desktop", that runs this
//   program with "--comment" and the name, "--startvm" and the id; each argument is quoted by the
//   desktop-entry rules, so that no name can change what runs. The file is written beside its
//   final place and renamed over it, so a reader never sees half of it.
// - A machine name that is no plain file name ("/" in it, "." or "..", empty) writes nothing:
//   the name must not lead the file out of the folder.
// - The file manager is the desktop's handler of the folder's "file:" URL; no command line is
//   built from the path.
#include <globals/UIShellServices.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QUrl>

namespace {

/** One argument of an "Exec" key, quoted: the four characters with a meaning inside quotes escaped, "%" doubled. */
QString desktopExecArgument(const QString &strArg)
{
    QString strQuoted;
    for (QChar const ch : strArg)
    {
        if (ch == QLatin1Char('"') || ch == QLatin1Char('`') || ch == QLatin1Char('$') || ch == QLatin1Char('\\'))
            strQuoted += QLatin1Char('\\');
        else if (ch == QLatin1Char('%'))
            strQuoted += QLatin1Char('%');
        strQuoted += ch;
    }
    return QLatin1Char('"') + strQuoted + QLatin1Char('"');
}

/** A value of a desktop entry as the file holds it: backslash and control characters escaped. */
QString desktopEntryValue(const QString &strValue)
{
    QString strEscaped;
    for (QChar const ch : strValue)
    {
        switch (ch.unicode())
        {
        case '\\': strEscaped += QLatin1String("\\\\"); break;
        case '\n': strEscaped += QLatin1String("\\n"); break;
        case '\t': strEscaped += QLatin1String("\\t"); break;
        case '\r': strEscaped += QLatin1String("\\r"); break;
        default: strEscaped += ch; break;
        }
    }
    return strEscaped;
}

/** Whether the name can stand as a file name inside the folder. */
bool isPlainFileName(const QString &strName)
{
    return !strName.isEmpty() && strName != QLatin1String(".") && strName != QLatin1String("..") &&
           !strName.contains(QLatin1Char('/')) && !strName.contains(QChar(0));
}

} // namespace

QString UIShellServices::startShortcutPath(const QString &strFolder, const QString &strMachineName)
{
    if (!isPlainFileName(strMachineName))
        return QString();
    return QDir(strFolder).filePath(strMachineName + QLatin1String(".desktop"));
}

bool UIShellServices::createStartShortcut(const QString &, const QString &strFolder, const QString &strMachineName,
                                          const QString &strMachineId, QString *pstrError)
{
    QString const strFile = startShortcutPath(strFolder, strMachineName);
    if (strFile.isNull())
    {
        if (pstrError)
            *pstrError = QCoreApplication::translate("UIShellServices", "The name %1 cannot be the name of a file.")
                             .arg(strMachineName);
        return false;
    }
    /* A home without a desktop folder (no desktop, or one that names it otherwise) gets none
       made: the user is told. */
    if (!QFileInfo(strFolder).isDir())
    {
        if (pstrError)
            *pstrError = QCoreApplication::translate("UIShellServices", "The desktop folder %1 does not exist.")
                             .arg(QDir::toNativeSeparators(strFolder));
        return false;
    }
    QString const strProgram = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    QString const strWorkingDir = QDir::toNativeSeparators(QFileInfo(strProgram).absolutePath());

    QStringList execArgs;
    for (const QString &strArg : {strProgram, QStringLiteral("--comment"), strMachineName, QStringLiteral("--startvm"),
                                  strMachineId})
        execArgs << desktopExecArgument(strArg);
    QString const strDescription =
        QCoreApplication::translate("UIShellServices", "Starts the Quillstone machine %1").arg(strMachineName);
    QString const strEntry = QStringLiteral("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Version=1.0\n"
                                            "Name=%1\n"
                                            "Comment=%2\n"
                                            "Exec=%3\n"
                                            "Path=%4\n"
                                            "Terminal=false\n")
                                 .arg(desktopEntryValue(strMachineName), desktopEntryValue(strDescription),
                                      desktopEntryValue(execArgs.join(QLatin1Char(' '))),
                                      desktopEntryValue(strWorkingDir));

    QSaveFile file(strFile);
    QByteArray const utf8 = strEntry.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(utf8) != utf8.size() || !file.commit())
    {
        if (pstrError)
            *pstrError = file.errorString();
        return false;
    }
    /* Desktops start only launchers that their owner may run. */
    QFile launcher(strFile);
    if (!launcher.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                 QFileDevice::ReadGroup | QFileDevice::ReadOther))
    {
        if (pstrError)
            *pstrError = launcher.errorString();
        return false;
    }
    return true;
}

bool UIShellServices::showInFileManager(const QString &strFile)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(strFile).absolutePath()));
}
