// A published checksum list in the "sha256sum" form: one "<64 hex digits> <name>" line per file,
// the name after one space and an optional "*".
#pragma once

#include <QByteArray>
#include <QString>

namespace quilnet {

/** The digest (32 bytes) that the list gives for the file name; empty when it names none. */
QByteArray sha256FromList(const QByteArray &list, const QString &strFileName);

} // namespace quilnet
