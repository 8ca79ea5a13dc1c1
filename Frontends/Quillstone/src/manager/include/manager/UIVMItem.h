// UIVMItem: one machine of the manager's list with a cache of everything the list shows and the
// window tests, so that painting and enabling actions never ask the API server. What a row's
// look and the list's order need is read when the item is made (or reloaded); the rest (the
// settings file, the last state change, the snapshot count and the process) when it is first
// asked for, once the row is selected or its tool tip shows. The list model reloads the cache on
// machine events. UIVMItemMimeData carries one item while it is dragged inside the list; it
// holds no bytes.
#pragma once

#include "QuilGuiWrappers.h"

#include <QDateTime>
#include <QMetaType>
#include <QMimeData>
#include <QPixmap>
#include <QString>

class UIVMItem
{
public:
    explicit UIVMItem(const CMachine &machine);
    virtual ~UIVMItem() = default;

    /** Reads the row's values from the API again; the others follow when next asked for. */
    void reloadCache();

    CMachine machine() const { return m_machine; }
    QString id() const { return m_strId; }
    QString settingsFile() const { return details().strSettingsFile; }
    bool accessible() const { return m_fAccessible; }
    CQuillstoneErrorInfo accessError() const { return m_accessError; }
    QString name() const { return m_strName; }
    /** Null without a current snapshot. */
    QString snapshotName() const { return m_strSnapshotName; }
    QDateTime lastStateChange() const { return details().lastStateChange; }
    KMachineState machineState() const { return m_enmMachineState; }
    KSessionState sessionState() const { return m_enmSessionState; }
    QString osTypeId() const { return m_strOSTypeId; }
    /** Without a current snapshot the machine has none, and the API is not asked. */
    ULONG snapshotCount() const { return m_fCurrentSnapshot ? details().cSnapshots : 0; }
    /** 0xFFFFFFFF while no process runs the machine. */
    ULONG pid() const { return details().pid; }

    QString machineStateText() const;
    QString sessionStateText() const;
    QPixmap osIcon() const;
    QPixmap machineStateIcon() const;
    QString toolTipText() const;
    /** Asks the API every time whether the machine's window can be shown. */
    bool canSwitchTo() const;

private:
    /** The values no row shows, read on first use after each (re)load. */
    struct Details
    {
        QString strSettingsFile;
        QDateTime lastStateChange;
        ULONG cSnapshots = 0;
        ULONG pid = 0xFFFFFFFF;
    };
    const Details &details() const;

    CMachine m_machine;
    QString m_strId;
    bool m_fAccessible = false;
    CQuillstoneErrorInfo m_accessError;
    QString m_strName;
    QString m_strSnapshotName;
    bool m_fCurrentSnapshot = false;
    KMachineState m_enmMachineState = KMachineState_Null;
    KSessionState m_enmSessionState = KSessionState_Null;
    QString m_strOSTypeId;
    mutable Details m_details;
    mutable bool m_fDetailsRead = false;
};

Q_DECLARE_METATYPE(UIVMItem *)

class UIVMItemMimeData : public QMimeData
{
    Q_OBJECT

public:
    explicit UIVMItemMimeData(UIVMItem *pItem);

    UIVMItem *item() const { return m_pItem; }
    QStringList formats() const override;

    static QString type();

private:
    UIVMItem *m_pItem;
};
