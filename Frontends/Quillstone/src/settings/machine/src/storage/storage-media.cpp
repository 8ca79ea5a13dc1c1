// The storage page's copy of the media list.
#include "storage-media.h"

#include <globals/QuilGlobal.h>
#include <globals/QuilMediaList.h>
#include <globals/QuilMedium.h>

#include <QMutexLocker>

// The null id is taken once here and is const, so nullId() reads it without the mutex.
StorageMediaSnapshot::StorageMediaSnapshot()
    : m_strNullId(QuilMedium().id())
{
}

StorageMediumEntry StorageMediaSnapshot::entryOf(const QuilMedium &medium)
{
    return StorageMediumEntry{medium.id(), medium.location(), medium.type(), medium.medium()};
}

void StorageMediaSnapshot::take()
{
    // The new table is built before the lock is taken, so a reader in find() or idOf() waits just
    // for the swap. The locker is declared after the table and so unlocks before the old entries
    // are freed.
    QHash<QString, StorageMediumEntry> entries;
    for (const QuilMedium &medium : QuilGlobal::instance().currentMediaList())
        entries.insert(medium.id(), entryOf(medium));
    QMutexLocker locker(&m_mutex);
    m_entries.swap(entries);
}

void StorageMediaSnapshot::update(const QuilMedium &medium)
{
    StorageMediumEntry entry = entryOf(medium);
    QMutexLocker locker(&m_mutex);
    m_entries.insert(entry.id, std::move(entry));
}

void StorageMediaSnapshot::remove(const QString &strId)
{
    QMutexLocker locker(&m_mutex);
    m_entries.remove(strId);
}

StorageMediumEntry StorageMediaSnapshot::find(const QString &strId) const
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_entries.constFind(strId);
    if (it != m_entries.cend())
        return *it;
    return StorageMediumEntry{m_strNullId, QString(), QuilDefs::MediumType_Invalid, CMedium()};
}

QString StorageMediaSnapshot::idOf(const CMedium &medium) const
{
    if (!medium.hasInterface())
        return m_strNullId;
    // The API is asked for the id before locking, so a slow call does not hold up the other users
    // of the mutex.
    const QString strId = medium.GetId();
    QMutexLocker locker(&m_mutex);
    return m_entries.contains(strId) ? strId : m_strNullId;
}
