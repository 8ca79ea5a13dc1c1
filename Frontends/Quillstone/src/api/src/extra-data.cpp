// Typed access to the extra data of the root object (global) and of a machine. The two
// classes carry the same accessors; each goes through the wrapper's own GetExtraData or
// SetExtraData, whose one call leaves the wrapper's result code and error record.
#include "QuilGuiWrappers.h"

namespace {

template <class W>
bool getBool(const W &w, const QString &key, bool fDefault)
{
    QString const value = w.GetExtraData(key);
    // Exact words only: no case folding, no trimming.
    if (value == QLatin1String("true") || value == QLatin1String("on") || value == QLatin1String("yes"))
        return true;
    if (value == QLatin1String("false") || value == QLatin1String("off") || value == QLatin1String("no"))
        return false;
    return fDefault;
}

template <class W>
int getInt(const W &w, const QString &key, int iDefault)
{
    bool fOk = false;
    int const i = w.GetExtraData(key).toInt(&fOk, 10);
    return fOk ? i : iDefault;
}

template <class W>
QStringList getStringList(const W &w, const QString &key, QStringList listDefault)
{
    QString const value = w.GetExtraData(key);
    if (value.isEmpty())
        return listDefault;
    return value.split(QLatin1Char(','), Qt::KeepEmptyParts);
}

template <class W>
QList<int> getIntList(const W &w, const QString &key, const QList<int> &listDefault)
{
    QStringList const items = getStringList(w, key, QStringList());
    if (items.isEmpty())
        return listDefault;
    QList<int> list;
    for (const QString &item : items)
    {
        bool fOk = false;
        int const i = item.toInt(&fOk, 10);
        if (!fOk)
            return listDefault;
        list.append(i);
    }
    return list;
}

template <class W>
QRect getRect(const W &w, const QString &key, const QRect &rectDefault)
{
    QList<int> const list = getIntList(w, key, QList<int>());
    if (list.size() != 4)
        return rectDefault;
    return QRect(list[0], list[1], list[2], list[3]);
}

QString joinInts(const QList<int> &list)
{
    QString text;
    for (int i = 0; i < list.size(); ++i)
    {
        if (i)
            text += QLatin1Char(',');
        text += QString::number(list[i], 10);
    }
    return text;
}

} // namespace

#define QUIL_EXTRA_DATA_ACCESSORS(Class)                                                                               \
    void Class::SetExtraDataBool(const QString &aKey, bool fValue) const                                               \
    {                                                                                                                  \
        SetExtraData(aKey, fValue ? QStringLiteral("true") : QStringLiteral("false"));                                 \
    }                                                                                                                  \
    bool Class::GetExtraDataBool(const QString &aKey, bool fDefault) const { return getBool(*this, aKey, fDefault); } \
    void Class::SetExtraDataInt(const QString &aKey, int iValue) const                                                 \
    {                                                                                                                  \
        SetExtraData(aKey, QString::number(iValue, 10));                                                               \
    }                                                                                                                  \
    int Class::GetExtraDataInt(const QString &aKey, int iDefault) const { return getInt(*this, aKey, iDefault); }     \
    void Class::SetExtraDataRect(const QString &aKey, const QRect &rect) const                                         \
    {                                                                                                                  \
        SetExtraData(aKey, QStringLiteral("%1,%2,%3,%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height())); \
    }                                                                                                                  \
    QRect Class::GetExtraDataRect(const QString &aKey, const QRect &rectDefault) const                                 \
    {                                                                                                                  \
        return getRect(*this, aKey, rectDefault);                                                                      \
    }                                                                                                                  \
    void Class::SetExtraDataStringList(const QString &aKey, const QStringList &list) const                             \
    {                                                                                                                  \
        SetExtraData(aKey, list.join(QLatin1Char(',')));                                                               \
    }                                                                                                                  \
    QStringList Class::GetExtraDataStringList(const QString &aKey, QStringList listDefault) const                      \
    {                                                                                                                  \
        return getStringList(*this, aKey, std::move(listDefault));                                                     \
    }                                                                                                                  \
    QList<int> Class::GetExtraDataIntList(const QString &aKey, const QList<int> &listDefault) const                    \
    {                                                                                                                  \
        return getIntList(*this, aKey, listDefault);                                                                   \
    }                                                                                                                  \
    void Class::SetExtraDataIntList(const QString &aKey, const QList<int> &list) const                                 \
    {                                                                                                                  \
        SetExtraData(aKey, joinInts(list));                                                                            \
    }

QUIL_EXTRA_DATA_ACCESSORS(CQuillstone)
QUIL_EXTRA_DATA_ACCESSORS(CMachine)
