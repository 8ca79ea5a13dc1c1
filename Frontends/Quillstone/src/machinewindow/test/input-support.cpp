/*
 * Turns the fake guest's info text into a GuestInput and works out what arrived between two
 * readings. A test takes a reading with guestInput, sends its input and takes another; keysSince
 * or miceSince then cuts the new tail off the later record, and hexCodes prints scan codes for
 * comparison.
 */
#include "input-support.h"

#include <QRegularExpression>

namespace machinewindowtest {

GuestInput parseGuestInput(const QString &strInfo)
{
    GuestInput input;
    for (const QString &strLine : strInfo.split('\n'))
    {
        if (strLine.startsWith("keys "))
        {
            int const iColon = strLine.indexOf(':');
            input.cKeys = strLine.mid(5, iColon - 5).toULongLong();
            for (const QString &strCode : strLine.mid(iColon + 1).split(' ', Qt::SkipEmptyParts))
                input.keys << strCode.toInt(nullptr, 16);
        }
        else if (strLine.startsWith("mice "))
            input.cMice = strLine.mid(5).toULongLong();
        else if (strLine.startsWith("mouse "))
            input.mice << strLine.mid(6);
        else if (strLine.startsWith("pointer "))
        {
            QStringList const xy = strLine.mid(8).split(',');
            if (xy.size() == 2)
                input.xPointer = xy[0].toInt(), input.yPointer = xy[1].toInt();
        }
        else if (strLine.startsWith("text \""))
            input.text = strLine.mid(6, strLine.size() - 7);
    }
    return input;
}

GuestInput guestInput(const CConsole &console)
{
    return parseGuestInput(console.GetDebugger().Info("fakeguest", "input"));
}

QVector<int> keysSince(const GuestInput &before, const GuestInput &after)
{
    // The counters run on while the lists hold just the latest entries, so the difference is
    // capped at the list's size: counts 60 and 66 give the last 6 codes. The subtraction is
    // unsigned, so before must be the earlier reading.
    int const cNew = int(qMin<quint64>(after.cKeys - before.cKeys, quint64(after.keys.size())));
    return after.keys.mid(after.keys.size() - cNew);
}

QStringList miceSince(const GuestInput &before, const GuestInput &after)
{
    int const cNew = int(qMin<quint64>(after.cMice - before.cMice, quint64(after.mice.size())));
    return after.mice.mid(after.mice.size() - cNew);
}

QString hexCodes(const QVector<int> &codes)
{
    QStringList list;
    for (int i : codes)
        list << QStringLiteral("%1").arg(i, 2, 16, QChar('0'));
    return list.join(' ');
}

} // namespace machinewindowtest
