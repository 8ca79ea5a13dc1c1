/*
 * Looks up one file's SHA-256 digest in a checksum list; the first line naming the file decides,
 * and an empty result means no usable digest.
 */
#include <net/checksum-list.h>

#include <QList>

#include <cctype>

namespace quilnet {

QByteArray sha256FromList(const QByteArray &list, const QString &strFileName)
{
    const QByteArray name = strFileName.toUtf8();
    for (QByteArray line : list.split('\n'))
    {
        if (line.endsWith('\r'))
            line.chop(1);
        // 66 is 64 digits, a space and at least one more character.
        if (line.size() < 66 || line.at(64) != ' ')
            continue;
        const QByteArray hex = line.left(64);
        QByteArray entry = line.mid(65);
        if (entry.startsWith(' ') || entry.startsWith('*'))
            entry.remove(0, 1);
        if (entry != name)
            continue;
        // fromHex() skips characters that are not hex digits, so a malformed digest would come out
        // short instead of empty.
        for (char ch : hex)
            if (!std::isxdigit(static_cast<unsigned char>(ch)))
                return QByteArray();
        return QByteArray::fromHex(hex);
    }
    return QByteArray();
}

} // namespace quilnet
