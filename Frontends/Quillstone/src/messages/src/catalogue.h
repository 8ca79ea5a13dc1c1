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

} // namespace quilmsg
