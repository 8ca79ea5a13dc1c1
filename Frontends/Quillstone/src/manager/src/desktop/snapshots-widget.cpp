// The snapshot tree and its operations. The tree is rebuilt from the API whenever the window
// hands the machine again (the API's events make it do so after every operation); every
// session the operations open is unlocked on every way out.
#include <manager/desktop/QuilSnapshotDetailsDlg.h>
#include <manager/desktop/QuilSnapshotsWgt.h>
#include <manager/desktop/QuilTakeSnapshotDlg.h>

#include <manager/UIManagerDialogs.h>

#include <globals/QuilGlobal.h>
#include <globals/UIIconPool.h>
#include <globals/UIQuillstoneEventHandler.h>
#include <messages/QuilProblemReporter.h>
#include <widgets/QIMessageBox.h>
#include <widgets/UIToolBar.h>

#include <QAction>
#include <QActionGroup>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegExp>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace {

/** Blocks the tree's rename notifications for a scope. */
class EditBlocker
{
public:
    // Remembers the value it found, so that a nested blocker does not end the blocking of the
    // outer one. Only onItemChanged looks at the flag; changes of the current item still get
    // through.
    explicit EditBlocker(bool &fBlocked) : m_fBlocked(fBlocked), m_fOld(fBlocked) { m_fBlocked = true; }
    ~EditBlocker() { m_fBlocked = m_fOld; }
    EditBlocker(const EditBlocker &) = delete;
    EditBlocker &operator=(const EditBlocker &) = delete;

private:
    bool &m_fBlocked;
    bool m_fOld;
};

/** A session opened through the global object, unlocked when the scope ends. */
class ScopedSession
{
public:
    // Opening can fail, so isNull has to be checked before console is used.
    ScopedSession(const QString &strId, bool fShared) : m_session(QuilGlobal::instance().openSession(strId, fShared)) {}
    ~ScopedSession()
    {
        // A session that was never opened has nothing to unlock.
        if (m_session.hasInterface())
            m_session.UnlockMachine();
    }
    ScopedSession(const ScopedSession &) = delete;
    ScopedSession &operator=(const ScopedSession &) = delete;
    bool isNull() const { return !m_session.hasInterface(); }
    CConsole console() const { return m_session.GetConsole(); }

private:
    CSession m_session;
};

// Builds four resource paths from one base name: "take_snapshot" gives ":/take_snapshot_22px.png"
// and ":/take_snapshot_16px.png", and the same two with "_dis" for the disabled look.
QIcon actionIcon(const QString &strBase)
{
    return UIIconPool::iconSetFull(QSize(22, 22), QSize(16, 16), ":/" + strBase + "_22px.png", ":/" + strBase + "_16px.png",
                                   ":/" + strBase + "_dis_22px.png", ":/" + strBase + "_dis_16px.png");
}

// Milliseconds until the next age update, indexed by SnapshotWgtItem::AgeClass: 5 seconds, 1
// minute, 1 hour, 1 day, and 0 for no further update. The order has to match the enum.
const int kAgePeriods[] = {5000, 60000, 3600000, 86400000, 0};

} // namespace

QuilSnapshotsWgt::QuilSnapshotsWgt(QWidget *pParent)
    : QIWithRetranslateUI<QWidget>(pParent)
    , m_pSnapshotActions(new QActionGroup(this))
    , m_pCurStateActions(new QActionGroup(this))
    , m_pRestoreAction(new QAction(m_pSnapshotActions))
    , m_pDeleteAction(new QAction(m_pSnapshotActions))
    , m_pShowDetailsAction(new QAction(m_pSnapshotActions))
    , m_pTakeSnapshotAction(new QAction(m_pCurStateActions))
    , m_pCloneAction(new QAction(m_pCurStateActions))
    , m_pAgeTimer(new QTimer(this))
{
    if (objectName().isEmpty())
        setObjectName("QuilSnapshotsWgt");
    resize(400, 300);
    m_pLayout = new QVBoxLayout(this);
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    mTreeWidget = new QTreeWidget(this);
    mTreeWidget->setObjectName("mTreeWidget");
    mTreeWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    mTreeWidget->setAllColumnsShowFocus(true);
    m_pLayout->addWidget(mTreeWidget);
    mTreeWidget->header()->hide();
    // The factory returns null for a style it does not know. setStyle does not take ownership, so
    // the tree is made the parent to have the style deleted with it.
    if (QStyle *pStyle = QStyleFactory::create("Windows"))
    {
        pStyle->setParent(mTreeWidget);
        mTreeWidget->setStyle(pStyle);
    }
    m_pSnapshotActions->setExclusive(false);
    m_pCurStateActions->setExclusive(false);

    auto *pToolBar = new UIToolBar(this);
    pToolBar->setIconSize(QSize(22, 22));
    pToolBar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    pToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    pToolBar->addAction(m_pTakeSnapshotAction);
    pToolBar->addSeparator();
    pToolBar->addAction(m_pRestoreAction);
    pToolBar->addAction(m_pDeleteAction);
    pToolBar->addSeparator();
    pToolBar->addAction(m_pCloneAction);
    pToolBar->addSeparator();
    pToolBar->addAction(m_pShowDetailsAction);
    m_pLayout->insertWidget(0, pToolBar);

    m_pRestoreAction->setIcon(actionIcon("discard_cur_state"));
    m_pDeleteAction->setIcon(actionIcon("delete_snapshot"));
    m_pShowDetailsAction->setIcon(actionIcon("show_snapshot_details"));
    m_pTakeSnapshotAction->setIcon(actionIcon("take_snapshot"));
    m_pCloneAction->setIcon(UIIconPool::iconSet(":/vm_clone_16px.png", ":/vm_clone_disabled_16px.png"));
    m_pRestoreAction->setShortcut(QString("Ctrl+Shift+R"));
    m_pDeleteAction->setShortcut(QString("Ctrl+Shift+D"));
    m_pShowDetailsAction->setShortcut(QString("Ctrl+Space"));
    m_pTakeSnapshotAction->setShortcut(QString("Ctrl+Shift+S"));
    m_pCloneAction->setShortcut(QString("Ctrl+Shift+C"));
    // Single shot, because updateSnapshotsAge chooses a new period after each run.
    m_pAgeTimer->setSingleShot(true);

    connect(mTreeWidget, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *pItem) { onCurrentChanged(pItem); });
    connect(mTreeWidget, &QTreeWidget::customContextMenuRequested, this, &QuilSnapshotsWgt::onContextMenuRequested);
    connect(mTreeWidget, &QTreeWidget::itemChanged, this, &QuilSnapshotsWgt::onItemChanged);
    connect(m_pTakeSnapshotAction, &QAction::triggered, this, &QuilSnapshotsWgt::sltTakeSnapshot);
    connect(m_pRestoreAction, &QAction::triggered, this, &QuilSnapshotsWgt::sltRestoreSnapshot);
    connect(m_pDeleteAction, &QAction::triggered, this, &QuilSnapshotsWgt::sltDeleteSnapshot);
    connect(m_pShowDetailsAction, &QAction::triggered, this, &QuilSnapshotsWgt::sltShowSnapshotDetails);
    connect(m_pCloneAction, &QAction::triggered, this, &QuilSnapshotsWgt::sltCloneSnapshot);
    // The handler reports on every machine, so the three slots compare the ID with m_strMachineId
    // first.
    UIQuillstoneEventHandler *pHandler = UIQuillstoneEventHandler::instance();
    connect(pHandler, &UIQuillstoneEventHandler::sigMachineDataChange, this, &QuilSnapshotsWgt::machineDataChanged);
    connect(pHandler, &UIQuillstoneEventHandler::sigMachineStateChange, this, &QuilSnapshotsWgt::machineStateChanged);
    connect(pHandler, &UIQuillstoneEventHandler::sigSessionStateChange, this, &QuilSnapshotsWgt::sessionStateChanged);
    connect(m_pAgeTimer, &QTimer::timeout, this, &QuilSnapshotsWgt::updateSnapshotsAge);
    // Comes after the shortcuts are set, since their text becomes part of the tool tips.
    retranslateUi();
}

// Caches the machine's ID and session state before rebuilding, because rebuildTree enables the
// actions from the cached session state. Later changes of that state arrive through
// sessionStateChanged.
void QuilSnapshotsWgt::setMachine(const CMachine &machine)
{
    m_machine = machine;
    if (!machine.hasInterface())
    {
        m_strMachineId = QString();
        m_enmSessionState = KSessionState_Null;
    }
    else
    {
        m_strMachineId = machine.GetId();
        m_enmSessionState = machine.GetSessionState();
    }
    rebuildTree();
}

// Clears the tree itself, since rebuildTree leaves the items in place when there is no machine and
// only disables the actions.
void QuilSnapshotsWgt::releaseMachine()
{
    {
        EditBlocker blocker(m_fEditBlocked);
        // Reset before the clearing, because that changes the current item and so runs
        // onCurrentChanged, which follows this pointer. It would also dangle once the items are
        // deleted.
        m_pCurSnapshotItem = nullptr;
        mTreeWidget->clear();
    }
    setMachine(CMachine());
}

SnapshotWgtItem *QuilSnapshotsWgt::currentItem() const
{
    return static_cast<SnapshotWgtItem *>(mTreeWidget->currentItem());
}

// Relies on rebuildTree adding the current state after all child snapshots, which makes it the
// last child of the current snapshot. Without a current snapshot the first top-level item is
// returned. That can be null in an empty tree or a snapshot item during a rebuild, so callers have
// to check.
SnapshotWgtItem *QuilSnapshotsWgt::currentStateItem() const
{
    if (m_pCurSnapshotItem)
        return m_pCurSnapshotItem->childCount()
                   ? static_cast<SnapshotWgtItem *>(m_pCurSnapshotItem->child(m_pCurSnapshotItem->childCount() - 1))
                   : nullptr;
    return static_cast<SnapshotWgtItem *>(mTreeWidget->topLevelItem(0));
}

SnapshotWgtItem *QuilSnapshotsWgt::findItem(const QString &strSnapshotId) const
{
    for (QTreeWidgetItemIterator it(mTreeWidget); *it; ++it)
    {
        auto *pItem = static_cast<SnapshotWgtItem *>(*it);
        if (pItem->snapshotId() == strSnapshotId)
            return pItem;
    }
    return nullptr;
}

// Creates all items anew and tries to keep the selection. Pointers to items held from before this
// call are invalid afterwards.
void QuilSnapshotsWgt::rebuildTree()
{
    EditBlocker blocker(m_fEditBlocked);
    if (!m_machine.hasInterface())
    {
        for (QAction *pAction : {m_pRestoreAction, m_pDeleteAction, m_pShowDetailsAction, m_pTakeSnapshotAction, m_pCloneAction})
            pAction->setEnabled(false);
        return;
    }
    // The IDs are noted before the items go. The first child stands in for a selected snapshot
    // that is gone after the rebuild: if A with child B was selected and A was deleted, B is
    // selected next.
    QString strSelected, strSelectedChild;
    if (SnapshotWgtItem *pCurrent = currentItem())
    {
        strSelected = pCurrent->snapshotId();
        if (pCurrent->childCount())
            strSelectedChild = static_cast<SnapshotWgtItem *>(pCurrent->child(0))->snapshotId();
    }
    m_pCurSnapshotItem = nullptr;
    mTreeWidget->clear();

    if (m_machine.GetSnapshotCount() > 0)
    {
        // The result becomes the root of the tree, and the recursion adds its descendants. It also
        // sets m_pCurSnapshotItem on the way, which is read right below.
        addSnapshotItems(m_machine.FindSnapshot(QString()), nullptr);
        SnapshotWgtItem *pCurState = nullptr;
        if (m_pCurSnapshotItem)
        {
            // Has to follow the recursion, as currentStateItem expects this item behind the child
            // snapshots.
            pCurState = new SnapshotWgtItem(m_pCurSnapshotItem, m_machine);
            pCurState->setBold(true);
            pCurState->recache();
        }
        SnapshotWgtItem *pChosen = findItem(strSelected);
        if (!pChosen)
            pChosen = findItem(strSelectedChild);
        if (!pChosen)
            pChosen = pCurState;
        if (pChosen)
        {
            mTreeWidget->scrollToItem(pChosen);
            mTreeWidget->setCurrentItem(pChosen);
        }
        // Called directly as well, so that the actions are also updated when no item was chosen
        // and the tree sends no signal.
        onCurrentChanged(pChosen);
    }
    else
    {
        // With no snapshots the current state is the only item and stands at the top level.
        auto *pCurState = new SnapshotWgtItem(mTreeWidget, m_machine);
        pCurState->setBold(true);
        pCurState->recache();
        mTreeWidget->setCurrentItem(pCurState);
        onCurrentChanged(pCurState);
    }
    // Adds the ages to the new items and restarts the timer. The blocker is still in place, so
    // these changes are not taken for renames.
    updateSnapshotsAge();
    mTreeWidget->resizeColumnToContents(0);
}

// Adds one snapshot and then, by recursion, everything below it, so the depth of the calls equals
// the depth of the tree.
void QuilSnapshotsWgt::addSnapshotItems(const CSnapshot &snapshot, SnapshotWgtItem *pParent)
{
    auto *pItem = pParent ? new SnapshotWgtItem(pParent, snapshot) : new SnapshotWgtItem(mTreeWidget, snapshot);
    // Needed before the comparison, because recache is what stores the snapshot ID in the item.
    pItem->recache();
    if (pItem->snapshotId() == m_machine.GetCurrentSnapshot().GetId())
    {
        pItem->setBold(true);
        // The second pass picks up the bold font, which changes both the size hint and the
        // "current" note in the tool tip.
        pItem->recache();
        m_pCurSnapshotItem = pItem;
    }
    for (const CSnapshot &child : snapshot.GetChildren())
        addSnapshotItems(child, pItem);
    pItem->setExpanded(true);
    // Only snapshots become editable. The current state has no name of its own to change.
    pItem->setFlags(pItem->flags() | Qt::ItemIsEditable);
}

// Brings the item into view and decides which actions are available. It also runs without a change
// of item when the tree is rebuilt or the session state changes. A null item disables all five
// actions.
void QuilSnapshotsWgt::onCurrentChanged(QTreeWidgetItem *pTreeItem)
{
    auto *pItem = static_cast<SnapshotWgtItem *>(pTreeItem);
    if (pItem)
    {
        mTreeWidget->horizontalScrollBar()->setValue(0);
        mTreeWidget->scrollToItem(pItem);
        int cDepth = 0;
        for (QTreeWidgetItem *p = pItem->parent(); p; p = p->parent())
            ++cDepth;
        // Scrolls to the item's own indentation, overriding what scrollToItem did sideways: at
        // depth 3 with an indentation of 20 the bar is set to 60.
        mTreeWidget->horizontalScrollBar()->setValue(cDepth * mTreeWidget->indentation());
    }
    const bool fUnlocked = m_enmSessionState == KSessionState_Unlocked;
    SnapshotWgtItem *pCurState = currentStateItem();
    // The item may be missing or may be a snapshot item without a machine. The state then counts
    // as null and allows nothing by itself.
    const KMachineState enmState =
        pCurState && pCurState->machine().hasInterface() ? pCurState->machineState() : KMachineState_Null;
    // While another session holds the machine, changes are still possible in these five states,
    // because taking and deleting can ask for a shared session.
    const bool fCanChange = fUnlocked || enmState == KMachineState_PoweredOff || enmState == KMachineState_Saved ||
                            enmState == KMachineState_Aborted || enmState == KMachineState_Running ||
                            enmState == KMachineState_Paused;
    const bool fSnapshot = pItem && !pItem->isCurrentStateItem();
    const bool fHasCurrent = m_pCurSnapshotItem != nullptr;
    // Restoring needs the machine unlocked, as sltRestoreSnapshot does not ask for a shared
    // session.
    m_pRestoreAction->setEnabled(fUnlocked && fHasCurrent && fSnapshot);
    m_pDeleteAction->setEnabled(fCanChange && fHasCurrent && fSnapshot);
    m_pShowDetailsAction->setEnabled(fHasCurrent && fSnapshot);
    // With a current snapshot, the current state item has to be selected. Without one, any
    // selected item will do.
    m_pTakeSnapshotAction->setEnabled((fCanChange && fHasCurrent && pItem && pItem->isCurrentStateItem()) ||
                                      (pItem && !fHasCurrent));
    m_pCloneAction->setEnabled(fUnlocked && pItem);
}

// Offers the same action objects as the tool bar, so their enabled state is the one set by
// onCurrentChanged. The slots behind them act on the current item, not on the position of the
// click.
void QuilSnapshotsWgt::onContextMenuRequested(const QPoint &point)
{
    auto *pItem = static_cast<SnapshotWgtItem *>(mTreeWidget->itemAt(point));
    if (!pItem)
        return;
    QMenu menu;
    if (m_pCurSnapshotItem && !pItem->isCurrentStateItem())
    {
        menu.addAction(m_pRestoreAction);
        menu.addAction(m_pDeleteAction);
        menu.addSeparator();
        menu.addAction(m_pCloneAction);
        menu.addSeparator();
        menu.addAction(m_pShowDetailsAction);
    }
    else
    {
        menu.addAction(m_pTakeSnapshotAction);
        menu.addSeparator();
        menu.addAction(m_pCloneAction);
    }
    menu.exec(mTreeWidget->viewport()->mapToGlobal(point));
}

// Passes an in-place rename on to the API. The signal comes for any change of item data, not just
// for edits by the user, so several checks come first.
void QuilSnapshotsWgt::onItemChanged(QTreeWidgetItem *pTreeItem)
{
    if (m_fEditBlocked || !pTreeItem)
        return;
    auto *pItem = static_cast<SnapshotWgtItem *>(pTreeItem);
    // An item without an ID is the current state and yields a null snapshot, which ends the matter
    // below.
    const CSnapshot snapshot = pItem->snapshotId().isNull() ? CSnapshot() : m_machine.FindSnapshot(pItem->snapshotId());
    // Comparing the names filters out changes that are not renames, such as the age that the timer
    // stores in the items without blocking.
    if (snapshot.hasInterface() && m_machine.succeeded() && snapshot.GetName() != pItem->text())
        snapshot.SetName(pItem->text());
}

// Suggests the highest number in use plus one. With "Snapshot 2" and "Snapshot 7" in the tree the
// result is "Snapshot 8", so gaps are not filled, and without any match it is "Snapshot 1".
QString QuilSnapshotsWgt::defaultSnapshotName() const
{
    const QString strBase = tr("Snapshot %1");
    // Built from the translated text, so names are recognized in the language in use. The anchors
    // leave out names such as "Snapshot 3 old".
    const QRegExp regExp(QString("^") + QString(strBase).arg("([0-9]+)") + "$", Qt::CaseSensitive);
    int iMax = 0;
    for (QTreeWidgetItemIterator it(mTreeWidget); *it; ++it)
        if (regExp.indexIn(static_cast<SnapshotWgtItem *>(*it)->text()) != -1)
            iMax = qMax(iMax, regExp.cap(1).toInt());
    return strBase.arg(iMax + 1);
}

// Asks for name and description and takes the snapshot. Returns false when there is no current
// item, the dialog is cancelled or no session opens.
bool QuilSnapshotsWgt::takeSnapshotInteractively()
{
    if (!currentItem())
        return false;
    QuilTakeSnapshotDlg dlg(this, m_machine);
    dlg.mLbIcon->setPixmap(QuilGlobal::instance().vmGuestOSTypeIcon(m_machine.GetOSTypeId()));
    dlg.mLeName->setText(defaultSnapshotName());
    if (dlg.exec() != QDialog::Accepted)
        return false;
    // Opened only after the dialog is accepted, so the machine is not locked while the user types.
    // A shared session is asked for when the machine is already in use.
    ScopedSession session(m_strMachineId, m_enmSessionState != KSessionState_Unlocked);
    if (session.isNull())
        return false;
    const CConsole console = session.console();
    CProgress progress = console.TakeSnapshot(dlg.mLeName->text().trimmed(), dlg.mTeDescription->toPlainText());
    QuilProblemReporter &reporter = QuilProblemReporter::instance();
    // Errors can come at two points: the call may fail to start the operation, reported from the
    // console, or the operation may fail while running, reported from the progress object.
    if (console.succeeded())
    {
        // The session is still open here and is unlocked when the scope is left, after the
        // progress dialog has returned.
        reporter.showModalProgressDialog(progress, m_machine.GetName(), ":/progress_snapshot_create_90px.png",
                                         reporter.shownMainWindow(), false, 2000);
        if (progress.GetResultCode() != 0)
            reporter.cannotTakeSnapshot(progress);
    }
    else
        reporter.cannotTakeSnapshot(console);
    return true;
}

void QuilSnapshotsWgt::sltTakeSnapshot()
{
    takeSnapshotInteractively();
}

void QuilSnapshotsWgt::sltRestoreSnapshot()
{
    SnapshotWgtItem *pItem = currentItem();
    if (!pItem || pItem->snapshotId().isNull())
        return;
    // Snapshot and name are fetched up front and the item is not used again. Taking another
    // snapshot further down can lead to a rebuild that deletes the item.
    const CSnapshot snapshot = m_machine.FindSnapshot(pItem->snapshotId());
    const QString strName = snapshot.GetName();
    QuilProblemReporter &reporter = QuilProblemReporter::instance();
    const int iAnswer = reporter.askAboutSnapshotRestoring(strName, m_machine.GetCurrentStateModified());
    // The answer holds the pressed button and the check box flag in one number, so the button is
    // masked out for the comparison.
    if ((iAnswer & QIMessageBox::ButtonMask) != QIMessageBox::Ok)
        return;
    // A ticked check box asks for a snapshot of the present state before it is replaced.
    if (iAnswer & QIMessageBox::FlagChecked)
    {
        if (SnapshotWgtItem *pCurState = currentStateItem())
            mTreeWidget->setCurrentItem(pCurState);
        // Cancelling the dialog, or getting no session for it, also gives up the restoring.
        if (!takeSnapshotInteractively())
            return;
    }
    // The session used for taking a snapshot is already unlocked at this point, because its scope
    // ended with that call. This one is not shared.
    ScopedSession session(m_strMachineId, false);
    if (session.isNull())
        return;
    const CConsole console = session.console();
    CProgress progress = console.RestoreSnapshot(snapshot);
    if (console.succeeded())
    {
        reporter.showModalProgressDialog(progress, m_machine.GetName(), ":/progress_snapshot_restore_90px.png",
                                         reporter.shownMainWindow(), false, 2000);
        if (progress.GetResultCode() != 0)
            reporter.cannotRestoreSnapshot(progress, strName);
    }
    else
        reporter.cannotRestoreSnapshot(console, strName);
}

// Deletes the selected snapshot after a confirmation. As with taking one, a shared session is used
// when the machine is already in use, so a running machine need not be stopped first.
void QuilSnapshotsWgt::sltDeleteSnapshot()
{
    SnapshotWgtItem *pItem = currentItem();
    if (!pItem || pItem->snapshotId().isNull())
        return;
    const CSnapshot snapshot = m_machine.FindSnapshot(pItem->snapshotId());
    const QString strName = snapshot.GetName();
    QuilProblemReporter &reporter = QuilProblemReporter::instance();
    if (!reporter.askAboutSnapshotDeleting(strName))
        return;
    ScopedSession session(m_strMachineId, m_enmSessionState != KSessionState_Unlocked);
    if (session.isNull())
        return;
    const CConsole console = session.console();
    CProgress progress = console.DeleteSnapshot(pItem->snapshotId());
    if (console.succeeded())
    {
        reporter.showModalProgressDialog(progress, m_machine.GetName(), ":/progress_snapshot_discard_90px.png",
                                         reporter.shownMainWindow(), false, 2000);
        if (progress.GetResultCode() != 0)
            reporter.cannotDeleteSnapshot(progress, strName);
    }
    else
        reporter.cannotDeleteSnapshot(console, strName);
}

void QuilSnapshotsWgt::sltShowSnapshotDetails()
{
    SnapshotWgtItem *pItem = currentItem();
    if (!pItem || !pItem->snapshot().hasInterface())
        return;
    QuilSnapshotDetailsDlg dlg(this);
    // Has to come before exec, because the dialog prepares its thumbnail when it is shown.
    dlg.getFromSnapshot(pItem->snapshot());
    if (dlg.exec() == QDialog::Accepted)
        dlg.putBackToSnapshot();
}

// For a snapshot the machine handed over is the one stored with that snapshot, not the live one.
// The dialog hook may be unset, in which case nothing happens.
void QuilSnapshotsWgt::sltCloneSnapshot()
{
    SnapshotWgtItem *pItem = currentItem();
    if (!pItem)
        return;
    CMachine machine;
    if (pItem->isCurrentStateItem())
        machine = pItem->machine();
    else
    {
        if (!pItem->snapshot().hasInterface())
            return;
        machine = pItem->snapshot().GetMachine();
    }
    if (machine.hasInterface() && managerDialogs().cloneMachine)
        managerDialogs().cloneMachine(this, machine);
}

void QuilSnapshotsWgt::machineDataChanged(QString strId)
{
    // Updating the item's text and icon makes the tree send itemChanged, which must not be taken
    // for a rename.
    EditBlocker blocker(m_fEditBlocked);
    if (strId != m_strMachineId)
        return;
    if (SnapshotWgtItem *pCurState = currentStateItem())
        pCurState->recache();
}

void QuilSnapshotsWgt::machineStateChanged(QString strId, KMachineState enmState)
{
    EditBlocker blocker(m_fEditBlocked);
    if (strId != m_strMachineId)
        return;
    if (SnapshotWgtItem *pCurState = currentStateItem())
    {
        pCurState->recache();
        pCurState->setMachineState(enmState);
    }
}

void QuilSnapshotsWgt::sessionStateChanged(QString strId, KSessionState enmState)
{
    EditBlocker blocker(m_fEditBlocked);
    if (strId != m_strMachineId)
        return;
    m_enmSessionState = enmState;
    // Most actions depend on the session state, so they are evaluated again for the item that is
    // already current.
    onCurrentChanged(mTreeWidget->currentItem());
}

// Renews the ages and sets the timer by the youngest class found. If one item is days old and
// another minutes old, the next run comes after 60000 ms. If everything is older than 30 days, or
// the tree is empty, the period is 0 and the timer stays stopped.
void QuilSnapshotsWgt::updateSnapshotsAge()
{
    m_pAgeTimer->stop();
    int iClass = SnapshotWgtItem::AgeBeyond;
    for (QTreeWidgetItemIterator it(mTreeWidget); *it; ++it)
        iClass = qMin<int>(iClass, static_cast<SnapshotWgtItem *>(*it)->updateAge());
    const int cPeriod = kAgePeriods[iClass];
    if (cPeriod > 0)
    {
        m_pAgeTimer->setInterval(cPeriod);
        m_pAgeTimer->start();
    }
}

void QuilSnapshotsWgt::retranslateUi()
{
    setWindowTitle(tr("QuilSnapshotsWgt"));
    struct Text
    {
        QAction *pAction;
        QString strText;
        QString strTip;
    };
    const Text texts[] = {
        {m_pRestoreAction, tr("&Restore Snapshot"), tr("Restore the selected snapshot of the virtual machine")},
        {m_pDeleteAction, tr("&Delete Snapshot"), tr("Delete the selected snapshot of the virtual machine")},
        {m_pShowDetailsAction, tr("S&how Details"), tr("Show the details of the selected snapshot")},
        {m_pTakeSnapshotAction, tr("Take &Snapshot"), tr("Take a snapshot of the current virtual machine state")},
        {m_pCloneAction, tr("&Clone..."), tr("Clone the selected virtual machine")},
    };
    for (const Text &text : texts)
    {
        text.pAction->setText(text.strText);
        text.pAction->setStatusTip(text.strTip);
        // Works on a copy, so the mnemonic and the dots stay in the action's own text: "&Clone..."
        // gives the tool tip "Clone (Ctrl+Shift+C)".
        text.pAction->setToolTip(QString(text.strText).remove('&').remove('.') +
                                 QString(" (%1)").arg(text.pAction->shortcut().toString()));
    }
}
