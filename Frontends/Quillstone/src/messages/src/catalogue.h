// What the catalogue's sources share: values put into message texts are escaped, so that a
// name, a path or a text from outside is shown as it stands and never read as mark-up.
#pragma once

#include <globals/QuilGlobal.h>

#include <QStringList>

namespace quilmsg {

inline QString escaped(const QString &strValue)
{
    return QuilGlobal::replaceHtmlEntities(strValue);
}

inline QStringList escaped(QStringList values)
{
    for (QString &strValue : values)
        strValue = QuilGlobal::replaceHtmlEntities(strValue);
    return values;
}

/**
 * The failure of a call of a running machine's console, as an Error box: the text (a source
 * text of the service's context) filled with the escaped value, when one is given, and then
 * the machine's name; the console's result and error record as details.
 */
void showConsoleFailure(QWidget *pParent, const char *pszText, const CConsole &console,
                        const QStringList &values = QStringList());
/**
 * The same for an operation that failed later: the details are the progress's error, the
 * machine is the one of the console that started the operation (none: an empty name).
 */
void showProgressFailure(QWidget *pParent, const char *pszText, const CProgress &progress,
                         const QStringList &values = QStringList());

} // namespace quilmsg
