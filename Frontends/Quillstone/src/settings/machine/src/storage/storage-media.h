// StorageMediaSnapshot: what the storage page's load and save need of the media list (id,
// location, kind, API medium), kept as a copy that the GUI thread refreshes from the list's
// signals, so that the serializer thread never reads the list itself.
#pragma once

#include <globals/QuilDefs.h>

#include "QuilGuiWrappers.h"

#include <QHash>
#include <QMutex>
#include <QString>

class QuilMedium;

struct StorageMediumEntry
{
    QString id;
    QString location;
    QuilDefs::MediumType type = QuilDefs::MediumType_Invalid;
    CMedium medium; ///< null for the null medium
};

class StorageMediaSnapshot
{
public:
    StorageMediaSnapshot();

    /** GUI thread: the whole list anew. */
    void take();
    /** GUI thread: one item added or changed. */
    void update(const QuilMedium &medium);
    void remove(const QString &strId);

    /** Any thread: the entry of the id; the null medium's entry when it is not listed. */
    StorageMediumEntry find(const QString &strId) const;
    /** Any thread: the list's id of the API medium; the null medium's id when it is not listed. */
    QString idOf(const CMedium &medium) const;
    QString nullId() const { return m_strNullId; }

private:
    static StorageMediumEntry entryOf(const QuilMedium &medium);

    const QString m_strNullId;
    mutable QMutex m_mutex;
    QHash<QString, StorageMediumEntry> m_entries;
};
