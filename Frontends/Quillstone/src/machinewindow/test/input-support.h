// What the fake guest's devices received, read back through the machine debugger's "fakeguest"
// info: the scan codes and the mouse events, and the guest's pointer.
#pragma once

#include "QuilGuiWrappers.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace machinewindowtest {

struct GuestInput
{
    quint64 cKeys = 0;
    QVector<int> keys;         ///< the last codes, oldest first
    quint64 cMice = 0;
    QStringList mice;          ///< "rel dx dy dz dw buttons" / "abs x y dz dw buttons"
    int xPointer = -1, yPointer = -1;
    QString text;
};

/** Parses the info text. */
GuestInput parseGuestInput(const QString &strInfo);
GuestInput guestInput(const CConsole &console);
/** The codes received since an earlier reading (at most the 64 the guest keeps). */
QVector<int> keysSince(const GuestInput &before, const GuestInput &after);
QStringList miceSince(const GuestInput &before, const GuestInput &after);
/** Hex bytes, "1d 38 3d" for the codes. */
QString hexCodes(const QVector<int> &codes);

} // namespace machinewindowtest
