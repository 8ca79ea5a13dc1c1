// The file and folder choosers.
//
// Linux notes:
// - Every chooser is Qt's file dialog, run modally on the GUI thread (which keeps repainting
//   the program's windows meanwhile); no worker thread, posted result or window-modality
//   switch is needed, and Qt takes the filters in its own form.
// - The symbolic-link flags reach the dialogs as Qt's DontResolveSymlinks, and the folders-only
//   flag as ShowDirsOnly.
// - File names have no length limit of the dialog's own.
// - getFirstExistingDir stops at "/", the root of every path.
#include <widgets/QIFileDialog.h>

#include <globals/QuilGlobal.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QFileDialog::Options symlinkOptions(bool fResolveSymlinks)
{
    return fResolveSymlinks ? QFileDialog::Options() : QFileDialog::DontResolveSymlinks;
}

/** Qt's dialogs may answer a cancel with an empty string; the GUI's answer is a null one. */
QString nullIfEmpty(const QString &str)
{
    return str.isEmpty() ? QString() : str;
}

/** The window a folder or save dialog belongs to: the parent's, else the program's main window. */
QWidget *chooserOwner(QWidget *pParent)
{
    return pParent ? pParent->window() : QuilGlobal::instance().mainWidget();
}

} // namespace

QIFileDialog::QIFileDialog(QWidget *pParent, Qt::WindowFlags flags)
    : QFileDialog(pParent, flags)
{
}

QString QIFileDialog::getExistingDirectory(const QString &strDir, QWidget *pParent, const QString &strCaption,
                                           bool fDirOnly, bool fResolveSymlinks)
{
    QString const strTitle =
        strCaption.isNull() ? QCoreApplication::translate("QThread", "Select a directory") : strCaption;
    QFileDialog::Options options = symlinkOptions(fResolveSymlinks);
    if (fDirOnly)
        options |= QFileDialog::ShowDirsOnly;
    return nullIfEmpty(QFileDialog::getExistingDirectory(chooserOwner(pParent), strTitle, strDir, options));
}

QString QIFileDialog::getSaveFileName(const QString &strStartWith, const QString &strFilters, QWidget *pParent,
                                      const QString &strCaption, QString *pStrSelectedFilter, bool fResolveSymlinks)
{
    if (pStrSelectedFilter)
        *pStrSelectedFilter = QString();

    /* A folder opens with an empty name; anything else is a file name in its folder. */
    QFileInfo const start(strStartWith);
    QString strStart;
    if (start.isDir())
        strStart = strStartWith;
    else
        strStart = QDir(start.absolutePath()).filePath(start.fileName());

    QString const strTitle = strCaption.isNull() ? QCoreApplication::translate("QThread", "Select a file") : strCaption;
    QString const strResult =
        QFileDialog::getSaveFileName(chooserOwner(pParent), strTitle, strStart, strFilters, nullptr,
                                     symlinkOptions(fResolveSymlinks) | QFileDialog::DontConfirmOverwrite);
    return strResult.isEmpty() ? QString() : QFileInfo(strResult).absoluteFilePath();
}

QStringList QIFileDialog::getOpenFileNames(const QString &strStartWith, const QString &strFilters, QWidget *pParent,
                                           const QString &strCaption, QString *pStrSelectedFilter,
                                           bool fResolveSymlinks, bool fSingleFile)
{
    QFileDialog::Options const options = symlinkOptions(fResolveSymlinks);
    if (fSingleFile)
        return {nullIfEmpty(QFileDialog::getOpenFileName(pParent, strCaption, strStartWith, strFilters,
                                                         pStrSelectedFilter, options))};
    return QFileDialog::getOpenFileNames(pParent, strCaption, strStartWith, strFilters, pStrSelectedFilter, options);
}

QString QIFileDialog::getOpenFileName(const QString &strStartWith, const QString &strFilters, QWidget *pParent,
                                      const QString &strCaption, QString *pStrSelectedFilter, bool fResolveSymlinks)
{
    QStringList const names =
        getOpenFileNames(strStartWith, strFilters, pParent, strCaption, pStrSelectedFilter, fResolveSymlinks, true);
    return names.isEmpty() ? QString("") : names.first();
}

QString QIFileDialog::getFirstExistingDir(const QString &strStartDir)
{
    QDir dir(strStartDir);
    while (!dir.exists() && !dir.isRoot())
    {
        QString const strParent = QFileInfo(dir.absolutePath()).absolutePath();
        if (QDir(strParent) == dir)
            break;
        dir.setPath(strParent);
    }
    return dir.exists() && !dir.isRoot() ? dir.absolutePath() : QString("");
}
