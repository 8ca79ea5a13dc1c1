// QuilMedium: the GUI's picture of one medium (an image, a host drive or the no-medium item):
// the API object with its kind, its last known state and the result of its last
// accessibility check, and every text the GUI shows for it (name, location, sizes, format,
// type, usage, tool tip), read when it is built or refreshed so that windows can draw them
// without asking the API server again. The tool tip and the storage details are put together
// from those values on first use: a list of thousands of media shows only a few of them.
//
// A differencing hard disk links to the item of its parent in the global media list; the
// no-differencing view shows such a chain as its base image (the accessors' fNoDiffs) and is
// cached until the next refresh.
#pragma once

#include "QuilGuiWrappers.h"

#include <api/call-result.h>

#include <globals/QuilDefs.h>

#include <QPixmap>
#include <QString>
#include <QStringList>

class QuilMedium
{
public:
    /** The no-medium item. */
    QuilMedium();
    /** A medium of the media list, not checked yet; pParent is the item of its parent hard disk. */
    QuilMedium(const CMedium &medium, QuilDefs::MediumType enmType, QuilMedium *pParent = nullptr);
    /** A medium just created or opened, in the state its creator knows. */
    QuilMedium(const CMedium &medium, QuilDefs::MediumType enmType, KMediumState enmState);

    const CMedium &medium() const { return m_medium; }
    bool isNull() const { return !m_medium.hasInterface(); }
    QuilDefs::MediumType type() const { return m_enmType; }
    /** The last known state (NotCreated also means not checked yet); with fNoDiffs the chain's. */
    KMediumState state(bool fNoDiffs = false) const;
    /** The API's last access error text; null when the check itself failed. */
    const QString &lastAccessError() const { return m_strLastAccessError; }
    /** The outcome of the last accessibility check; with fNoDiffs the chain's. */
    const COMCallResult &result(bool fNoDiffs = false) const;
    /** The UUID text without braces. */
    const QString &id() const { return m_strId; }
    /** "Empty" for the no-medium item, the drive's name for a host drive, else the medium's name. */
    const QString &name(bool fNoDiffs = false) const { return subject(fNoDiffs).m_strName; }
    /** The file path, or "--" for the no-medium item and host drives. */
    const QString &location(bool fNoDiffs = false) const { return subject(fNoDiffs).m_strLocation; }
    /** The formatted sizes, or "--" for unchecked and inaccessible media and host drives. */
    const QString &size(bool fNoDiffs = false) const { return subject(fNoDiffs).m_strSize; }
    const QString &logicalSize(bool fNoDiffs = false) const { return subject(fNoDiffs).m_strLogicalSize; }
    /** Hard disks only (null for other kinds): the format id, the type text, the variant text. */
    const QString &hardDiskFormat(bool fNoDiffs = false) const { return subject(fNoDiffs).m_strHardDiskFormat; }
    const QString &hardDiskType(bool fNoDiffs = false) const { return subject(fNoDiffs).m_strHardDiskType; }
    const QString &storageDetails() const;
    /** The machines (and their snapshots) that use the medium, "A, B (S1, S2)"; null when none. */
    const QString &usage(bool fNoDiffs = false) const { return subject(fNoDiffs).m_strUsage; }
    const QStringList &currentStateMachineIds() const { return m_currentStateMachineIds; }
    bool isReadOnly() const { return m_fReadOnly; }
    /** True when a machine that uses the medium uses it in one of its snapshots. */
    bool isUsedInSnapshots() const { return m_fUsedInSnapshots; }
    bool isHostDrive() const { return m_fHostDrive; }
    bool isUsed() const { return !m_strUsage.isNull(); }
    /** The item of the parent hard disk in the media list; not owned. */
    QuilMedium *parent() const { return m_pParent; }
    /** The item reached by following the parent links. */
    const QuilMedium &root() const;

    /** The tool tip as an HTML table; see the rows in the source. */
    QString toolTip(bool fNoDiffs = false, bool fCheckRO = false, bool fNullAllowed = false) const;
    /** Null, or the warning or error pixmap for an inaccessible medium; fCheckRO adds the "new" badge. */
    QPixmap icon(bool fNoDiffs = false, bool fCheckRO = false) const;
    /** The tool tip and icon for attaching: with the note that a new differencing disk is made. */
    QString toolTipForAttach(bool fNoDiffs = false, bool fNullAllowed = false) const
    {
        return toolTip(fNoDiffs, true, fNullAllowed);
    }
    QPixmap iconForAttach(bool fNoDiffs = false) const { return icon(fNoDiffs, true); }
    /** "name (type, size)" in one line. */
    QString details(bool fNoDiffs = false, bool fPredictDiff = false, bool fUseHTML = false) const;
    QString detailsHtml(bool fNoDiffs = false, bool fPredictDiff = false) const
    {
        return details(fNoDiffs, fPredictDiff, true);
    }

    /** Reads the texts and flags from the API object again. */
    void refresh();
    /** The accessibility check: blocks until the server has checked the medium; then refresh(). */
    void queryState();
    /** Fills the no-differencing cache when fNoDiffs is set and the cache is stale. */
    void checkNoDiffs(bool fNoDiffs) const;

private:
    friend class QuilGlobal;      // the list's owner keeps its items' parent links
    friend class MediaEnumThread; // builds the descriptors it checks

    struct Unchecked
    {
    };
    /** A descriptor without texts, for a check that refreshes it at once. */
    QuilMedium(const CMedium &medium, QuilDefs::MediumType enmType, Unchecked)
        : m_medium(medium), m_enmType(enmType)
    {
    }

    /** This medium's own tool tip rows. */
    const QString &ownToolTip() const;

    const QuilMedium &subject(bool fNoDiffs) const { return fNoDiffs ? root() : *this; }

    /** The chain's view of a differencing hard disk, valid until the next refresh. */
    struct NoDiffsCache
    {
        bool fSet = false;
        KMediumState enmState = KMediumState_NotCreated;
        COMCallResult result;
        QString strToolTip;
    };

    /** The texts made on first use, valid until the next refresh. */
    struct LazyTexts
    {
        bool fToolTip = false;
        bool fStorageDetails = false;
        QString strToolTip;
        QString strStorageDetails;
    };

    CMedium m_medium;
    QuilDefs::MediumType m_enmType = QuilDefs::MediumType_Invalid;
    KMediumState m_enmState = KMediumState_NotCreated;
    QString m_strLastAccessError;
    COMCallResult m_result;
    QString m_strId;
    QString m_strName;
    QString m_strLocation;
    QString m_strSize;
    QString m_strLogicalSize;
    QString m_strHardDiskFormat;
    QString m_strHardDiskType;
    quint32 m_uVariant = 0;
    QString m_strUsage;
    bool m_fReadOnly = false;
    bool m_fUsedInSnapshots = false;
    bool m_fHostDrive = false;
    QStringList m_currentStateMachineIds;
    QuilMedium *m_pParent = nullptr;
    mutable NoDiffsCache m_noDiffs;
    mutable LazyTexts m_lazy;
};
