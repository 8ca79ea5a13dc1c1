// QuilMedium: the GUI's picture of one medium (an image, a host drive or the no-medium item):
// the API object with its kind, its last known state and the result of its last
// accessibility check, and the texts the GUI names it by, computed when it is built or
// refreshed so that windows can show them without asking the API server again.
//
// This is the descriptor's core: identity, kind, state, name and location. Sizes, usage,
// tool tips and the no-differencing view come with the media list.
#pragma once

#include "QuilGuiWrappers.h"

#include <api/call-result.h>

#include <globals/QuilDefs.h>

#include <QString>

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
    /** The last known state; NotCreated also means not checked yet. */
    KMediumState state() const { return m_enmState; }
    /** The API's last access error text; null when the check itself failed. */
    const QString &lastAccessError() const { return m_strLastAccessError; }
    /** The outcome of the last accessibility check. */
    const COMCallResult &result() const { return m_result; }
    /** The UUID text without braces. */
    const QString &id() const { return m_strId; }
    /** "Empty" for the no-medium item, the drive's name for a host drive, else the medium's name. */
    const QString &name() const { return m_strName; }
    /** The file path, or "--" for the no-medium item and host drives. */
    const QString &location() const { return m_strLocation; }
    bool isHostDrive() const { return m_fHostDrive; }
    /** The item of the parent hard disk in the media list; not owned. */
    QuilMedium *parent() const { return m_pParent; }

    /** Reads the texts and flags from the API object again. */
    void refresh();
    /** The accessibility check: blocks until the server has checked the medium; then refresh(). */
    void queryState();

private:
    CMedium m_medium;
    QuilDefs::MediumType m_enmType = QuilDefs::MediumType_Invalid;
    KMediumState m_enmState = KMediumState_NotCreated;
    QString m_strLastAccessError;
    COMCallResult m_result;
    QString m_strId;
    QString m_strName;
    QString m_strLocation;
    bool m_fHostDrive = false;
    QuilMedium *m_pParent = nullptr;
};
