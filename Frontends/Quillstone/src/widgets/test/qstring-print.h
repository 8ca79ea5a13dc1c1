// Failures show Qt strings as text.
#pragma once

#include <QString>

#include <ostream>

inline void PrintTo(const QString &str, std::ostream *pOs)
{
    *pOs << '"' << str.toStdString() << '"';
}
