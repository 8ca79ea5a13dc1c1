// The chooser of the path selectors.
//
// Linux notes:
// - The separator is "/". A chosen folder loses a trailing "/", except the root, which stays
//   "/": there are no drive letters whose colon would be left.
#include "path-chooser.h"

#include <widgets/QIFileDialog.h>

#include <QFileInfo>
#include <QRegExp>

QString quilChooseSelectorPath(int iMode, const QString &strPath, const QString &strHomeDir, QWidget *pParent,
                               const QString &strTitle, const QString &strFilters, const QString &strDefaultSaveExt)
{
    QString strStart = strHomeDir;
    if (!strPath.isNull())
    {
        strStart = QIFileDialog::getFirstExistingDir(strPath);
        if (strStart.isEmpty())
            strStart = strHomeDir;
    }

    QString strResult;
    switch (iMode)
    {
        case 0:
            strResult = QIFileDialog::getExistingDirectory(strStart, pParent, strTitle, true, true);
            break;
        case 1:
            strResult = QIFileDialog::getOpenFileName(strStart, strFilters, pParent, strTitle);
            break;
        case 2:
            strResult = QIFileDialog::getSaveFileName(strStart, strFilters, pParent, strTitle);
            /* Without a default extension there is nothing to add, not even the dot. */
            if (!strResult.isEmpty() && QFileInfo(strResult).suffix().isEmpty() && !strDefaultSaveExt.isEmpty())
                strResult = QString("%1.%2").arg(strResult, strDefaultSaveExt);
            break;
        default:
            break;
    }
    if (strResult.isEmpty())
        return QString();

    if (strResult != QLatin1String("/"))
        strResult.remove(QRegExp("[\\\\/]$"));
    return strResult;
}
