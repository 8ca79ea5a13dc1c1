// The chooser of the path selectors.
//
// Linux notes:
// - The separator is "/". A chosen folder loses a trailing "/", except the root, which stays
//   "/": there are no drive letters whose colon would be left.
#include <widgets/QIFileDialog.h>
#include <widgets/QuilPathChooser.h>

#include <QDir>
#include <QFileInfo>
#include <QRegExp>

QuilPathChooser::QuilPathChooser(Mode aMode)
    : mMode(aMode)
    , mHomeDir(QDir::current().absolutePath())
{
}

QString QuilPathChooser::choosePath(const QString &strPath, QWidget *pParent) const
{
    QString strStart = mHomeDir;
    if (!strPath.isNull())
    {
        strStart = QIFileDialog::getFirstExistingDir(strPath);
        if (strStart.isEmpty())
            strStart = mHomeDir;
    }

    QString strResult;
    switch (mMode)
    {
        case Folder:
            strResult = QIFileDialog::getExistingDirectory(strStart, pParent, mFileDialogTitle, true, true);
            break;
        case OpenFile:
            strResult = QIFileDialog::getOpenFileName(strStart, mFileFilters, pParent, mFileDialogTitle);
            break;
        case SaveFile:
            strResult = QIFileDialog::getSaveFileName(strStart, mFileFilters, pParent, mFileDialogTitle);
            /* Without a default extension there is nothing to add, not even the dot. */
            if (!strResult.isEmpty() && QFileInfo(strResult).suffix().isEmpty() && !mDefaultSaveExt.isEmpty())
                strResult = QString("%1.%2").arg(strResult, mDefaultSaveExt);
            break;
    }
    if (strResult.isEmpty())
        return QString();

    if (strResult != QLatin1String("/"))
        strResult.remove(QRegExp("[\\\\/]$"));
    return strResult;
}
