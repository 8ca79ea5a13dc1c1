// QuilSnapshotsWgt: the snapshot tree of the manager's right pane, with the current state as
// the last child of the current snapshot; take, restore, delete, clone and details from a tool
// bar, keys and a context menu; rename in place; age texts kept current by a timer whose
// period follows the youngest item.
#pragma once

#include "QuilGuiWrappers.h"

#include <widgets/QIWithRetranslateUI.h>

#include <QDateTime>
#include <QTreeWidgetItem>
#include <QWidget>

class QAction;
class QActionGroup;
class QTimer;
class QTreeWidget;
class QVBoxLayout;

/** An item of the snapshot tree: a snapshot, or the machine's current state. */
class SnapshotWgtItem : public QTreeWidgetItem
{
public:
    enum { ItemType = QTreeWidgetItem::UserType + 1 };
    enum AgeClass { AgeSeconds, AgeMinutes, AgeHours, AgeDays, AgeBeyond };

    SnapshotWgtItem(QTreeWidget *pTree, const CSnapshot &snapshot);
    SnapshotWgtItem(QTreeWidgetItem *pParent, const CSnapshot &snapshot);
    SnapshotWgtItem(QTreeWidget *pTree, const CMachine &machine);
    SnapshotWgtItem(QTreeWidgetItem *pParent, const CMachine &machine);

    QVariant data(int iColumn, int iRole) const override;

    /** The name without the age. */
    QString text() const { return QTreeWidgetItem::data(0, Qt::DisplayRole).toString(); }
    bool isCurrentStateItem() const { return m_fCurrentState; }
    const CSnapshot &snapshot() const { return m_snapshot; }
    const CMachine &machine() const { return m_machine; }
    QString snapshotId() const { return m_strSnapshotId; }
    KMachineState machineState() const { return m_enmMachineState; }
    void setBold(bool fBold);
    void recache();
    void setMachineState(KMachineState enmState);
    /** Stores the age text and gives the age's class. */
    AgeClass updateAge();
    /** Only for the tests: the time the age is counted from. */
    void setTimeStamp(const QDateTime &timeStamp) { m_timeStamp = timeStamp; }

private:
    void updateToolTip();

    bool m_fCurrentState;
    CSnapshot m_snapshot;
    CMachine m_machine;
    QString m_strSnapshotId;
    bool m_fOnline = false;
    QString m_strDescription;
    QDateTime m_timeStamp;
    bool m_fModified = false;
    KMachineState m_enmMachineState = KMachineState_Null;
};

class QuilSnapshotsWgt : public QIWithRetranslateUI<QWidget>
{
    Q_OBJECT

public:
    explicit QuilSnapshotsWgt(QWidget *pParent = nullptr);

    void setMachine(const CMachine &machine);
    /** No machine and no tree: nothing of the server is kept. */
    void releaseMachine();

    QTreeWidget *mTreeWidget;
    QAction *restoreAction() const { return m_pRestoreAction; }
    QAction *deleteAction() const { return m_pDeleteAction; }
    QAction *detailsAction() const { return m_pShowDetailsAction; }
    QAction *takeAction() const { return m_pTakeSnapshotAction; }
    QAction *cloneAction() const { return m_pCloneAction; }
    QTimer *ageTimer() const { return m_pAgeTimer; }
    SnapshotWgtItem *currentStateItem() const;
    /** The name the next snapshot is offered: "Snapshot N" past the largest such name. */
    QString defaultSnapshotName() const;
    /** Runs the take dialog and, when accepted, takes the snapshot; false when nothing was taken. */
    bool takeSnapshotInteractively();

public slots:
    void updateSnapshotsAge();

protected:
    void retranslateUi() override;

private slots:
    void onCurrentChanged(QTreeWidgetItem *pItem = nullptr);
    void onContextMenuRequested(const QPoint &point);
    void onItemChanged(QTreeWidgetItem *pItem);
    void sltTakeSnapshot();
    void sltRestoreSnapshot();
    void sltDeleteSnapshot();
    void sltShowSnapshotDetails();
    void sltCloneSnapshot();
    void machineDataChanged(QString strId);
    void machineStateChanged(QString strId, KMachineState enmState);
    void sessionStateChanged(QString strId, KSessionState enmState);

private:
    void rebuildTree();
    void addSnapshotItems(const CSnapshot &snapshot, SnapshotWgtItem *pParent);
    SnapshotWgtItem *findItem(const QString &strSnapshotId) const;
    SnapshotWgtItem *currentItem() const;

    QVBoxLayout *m_pLayout;
    CMachine m_machine;
    QString m_strMachineId;
    KSessionState m_enmSessionState = KSessionState_Null;
    SnapshotWgtItem *m_pCurSnapshotItem = nullptr;
    bool m_fEditBlocked = false;
    QActionGroup *m_pSnapshotActions;
    QActionGroup *m_pCurStateActions;
    QAction *m_pRestoreAction;
    QAction *m_pDeleteAction;
    QAction *m_pShowDetailsAction;
    QAction *m_pTakeSnapshotAction;
    QAction *m_pCloneAction;
    QTimer *m_pAgeTimer;
};
