// The machine settings' Shared Folders page.
//
// Folders are kept in the cache under their kind and name ("M:name", "T:name"), so a machine
// folder and a transient folder of one name are loaded, kept and saved apart.
#include <settings/machine/UIMachineSettingsSF.h>

#include "sf-form.h"

#include <messages/QuilProblemReporter.h>

#include <globals/UIIconPool.h>

#include <QAction>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimer>

namespace {

// Marks the items made by this page, roots and folders alike. It is checked in storeToCache and
// adjustFields around the casts to SFTreeViewItem.
constexpr int g_iSFTreeViewItemType = QTreeWidgetItem::UserType + 1;

/** The cache key of a folder: its kind's mark and its name. */
QString sharedFolderKey(int iKind, const QString &strName)
{
    return QString(iKind == SharedFolderKind_Transient ? "T:" : "M:") + strName;
}

} // namespace

/** A root (one per kind) or a folder item; folder items shorten their texts to the columns. */
class SFTreeViewItem : public QTreeWidgetItem
{
public:
    /** A root item of that kind. */
    SFTreeViewItem(QTreeWidget *pParent, SharedFolderKind enmKind, const QString &strText)
        : QTreeWidgetItem(pParent, g_iSFTreeViewItemType)
    {
        setText(0, strText);
        // The root's kind is kept as text in column 1, where rootItem, storeToCache and the sort
        // order read it. The spanned first column covers it, so the number is not seen.
        setText(1, QString::number(int(enmKind)));
        // Takes effect only for an item already in a tree, which the base constructor has seen to.
        setFirstColumnSpanned(true);
        // The flag is set by default, so the XOR clears it. Roots can then be current but not
        // selected, and showContextMenu tells them from folders by this flag.
        setFlags(flags() ^ Qt::ItemIsSelectable);
    }
    /** A folder item under the root with the full texts of its columns. */
    SFTreeViewItem(QTreeWidgetItem *pRoot, const QStringList &fields)
        : QTreeWidgetItem(pRoot, g_iSFTreeViewItemType)
        , m_fields(fields)
    {
        // Measuring needs the tree's font and column widths, so pRoot must already belong to a
        // tree.
        fitAll();
    }

    // The unshortened text, which has to be used for data, as text() may hold the shortened one. A
    // root has no fields and gives a null string. An empty auto-mount text is QString(""), which
    // is not null.
    QString fullText(int iColumn) const { return iColumn >= 0 && iColumn < m_fields.size() ? m_fields.at(iColumn) : QString(); }
    void setFields(const QStringList &fields)
    {
        m_fields = fields;
        fitAll();
    }
    void fitAll()
    {
        for (int i = 0; i < treeWidget()->columnCount(); ++i)
            fitColumn(i);
    }

    /** Removes characters from the middle of the text (before a path's last part) until it fits. */
    void fitColumn(int iColumn)
    {
        const QString strFull = fullText(iColumn);
        // Skips roots and columns without a field; an empty but non-null text goes on.
        if (strFull.isNull())
            return;
        const QFontMetrics metrics = treeWidget()->fontMetrics();
        const int iOldSize = metrics.horizontalAdvance(strFull);
        // Room for the dots is kept free from the start, since they are inserted after the loop.
        // The name column also loses the indentation to the left of the text.
        int iReserve = metrics.horizontalAdvance(" ... ");
        if (iColumn == 0)
            iReserve += 2 * treeWidget()->indentation();
        const int iLimit = treeWidget()->columnWidth(iColumn);
        static const QRegularExpression s_lastPart("([\\\\/][^\\\\^/]+[\\\\/]?$)");
        QString strText = strFull;
        int iPosition = 0;
        // Each round drops the middle character of the part before the last path component.
        // "/home/user/docs" has "/docs" at 10, so characters 5, 4, 4 and 3 go in turn; after four
        // rounds "/hoser/docs" is left and the dots at 3 give "/ho...ser/docs". A text without a
        // separator is cut in its own middle.
        while (iReserve + metrics.horizontalAdvance(strText) > iLimit)
        {
            const QRegularExpressionMatch match = s_lastPart.match(strText);
            const int iEnd = match.hasMatch() ? int(match.capturedStart()) : int(strText.size());
            iPosition = iEnd / 2;
            // Half of iEnd equals iEnd only at 0: nothing is left before the last part, so the
            // text stays too wide and the loop must stop.
            if (iPosition == iEnd)
                break;
            strText.remove(iPosition, 1);
        }
        strText.insert(iPosition, "...");
        // If the loop did not run, the dots stand at position 0 and make the text wider, so this
        // comparison picks the full text. It also does so when shortening has gained nothing.
        const QString strShown = metrics.horizontalAdvance(strText) < iOldSize ? strText : strFull;
        setText(iColumn, strShown);
        setToolTip(iColumn, strShown == strFull ? QString() : strFull);
        // The hint comes from the full text, so adjustList can widen a column again after its text
        // was shortened.
        setSizeHint(iColumn, QSize(metrics.horizontalAdvance(QString("  %1  ").arg(strFull)), 0));
    }

    // The tree's sort column is not consulted, so the column passed to sortItems does not affect
    // the order.
    bool operator<(const QTreeWidgetItem &other) const override
    {
        /* Folders by displayed name, roots by kind, without regard to case. */
        const int iColumn = parent() ? 0 : 1;
        return text(iColumn).toLower() < other.text(iColumn).toLower();
    }

private:
    QStringList m_fields;
};

UIMachineSettingsSF::UIMachineSettingsSF()
    : m_pUi(std::make_unique<Ui::UIMachineSettingsSF>())
{
    m_pUi->setupUi(this);
    m_pNewAction = new QAction(this);
    m_pEdtAction = new QAction(this);
    m_pDelAction = new QAction(this);
    // The shortcuts have to be set before retranslateUi, which writes them into the tool tips.
    m_pNewAction->setShortcut(QKeySequence("Ins"));
    m_pEdtAction->setShortcut(QKeySequence("Ctrl+Space"));
    m_pDelAction->setShortcut(QKeySequence("Del"));
    m_pNewAction->setIcon(UIIconPool::iconSet(":/add_shared_folder_16px.png", ":/add_shared_folder_disabled_16px.png"));
    m_pEdtAction->setIcon(
        UIIconPool::iconSet(":/edit_shared_folder_16px.png", ":/edit_shared_folder_disabled_16px.png"));
    m_pDelAction->setIcon(
        UIIconPool::iconSet(":/remove_shared_folder_16px.png", ":/remove_shared_folder_disabled_16px.png"));
    m_pUi->mTbFolders->setIconSize(QSize(16, 16));
    m_pUi->mTbFolders->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_pUi->mTbFolders->setOrientation(Qt::Vertical);
    // The toolbar and the context menu share these actions, so enabling or disabling one in
    // processCurrentChanged shows in both.
    m_pUi->mTbFolders->addAction(m_pNewAction);
    m_pUi->mTbFolders->addAction(m_pEdtAction);
    m_pUi->mTbFolders->addAction(m_pDelAction);

    connect(m_pNewAction, &QAction::triggered, this, &UIMachineSettingsSF::addTriggered);
    connect(m_pEdtAction, &QAction::triggered, this, &UIMachineSettingsSF::edtTriggered);
    connect(m_pDelAction, &QAction::triggered, this, &UIMachineSettingsSF::delTriggered);
    connect(m_pUi->mTwFolders, &QTreeWidget::currentItemChanged, this, &UIMachineSettingsSF::processCurrentChanged);
    connect(m_pUi->mTwFolders, &QTreeWidget::itemDoubleClicked, this, &UIMachineSettingsSF::processDoubleClick);
    connect(m_pUi->mTwFolders, &QTreeWidget::customContextMenuRequested, this, &UIMachineSettingsSF::showContextMenu);
    retranslateUi();
}

UIMachineSettingsSF::~UIMachineSettingsSF() = default;

// True for the offline, saved and runtime types. For other types nothing is loaded or saved and
// the list is disabled.
bool UIMachineSettingsSF::isValidType() const
{
    return dialogType() == SettingsDialogType_Offline || isTransientShown();
}

bool UIMachineSettingsSF::isTransientShown() const
{
    // Transient folders come from m_machineConsole, which is used for these two types and not for
    // an offline machine.
    return dialogType() == SettingsDialogType_Saved || dialogType() == SettingsDialogType_Runtime;
}

void UIMachineSettingsSF::retranslateUi()
{
    m_pUi->retranslateUi(this);
    // "&Add Shared Folder" with the shortcut Ins gives the tool tip "Add Shared Folder (Ins)"; a
    // tool tip would show the ampersand as it stands.
    const auto describe = [](QAction *pAction, const QString &strText, const QString &strWhatsThis) {
        pAction->setText(strText);
        pAction->setToolTip(QString(strText).remove('&') +
                            QString(" (%1)").arg(pAction->shortcut().toString(QKeySequence::PortableText)));
        pAction->setWhatsThis(strWhatsThis);
    };
    describe(m_pNewAction, tr("&Add Shared Folder"), tr("Adds a new shared folder definition."));
    describe(m_pEdtAction, tr("&Edit Shared Folder"), tr("Edits the selected shared folder definition."));
    describe(m_pDelAction, tr("&Remove Shared Folder"), tr("Removes the selected shared folder definition."));
    // These texts are data as well as display: fetchFromCache puts them into the items, and
    // storeToCache and edtTriggered find the flags by comparing with them. "Full" and "Read-only"
    // must therefore differ in a translation too.
    m_strTrFull = tr("Full");
    m_strTrReadOnly = tr("Read-only");
    m_strTrYes = tr("Yes");
}

// The list is read from the machine or the console at each call, so removeFolder and createFolder
// see the effect of earlier steps. A kind that does not fit the dialog type gives an empty list.
QVector<CSharedFolder> UIMachineSettingsSF::folders(SharedFolderKind enmKind) const
{
    if (enmKind == SharedFolderKind_Machine && isValidType())
        return m_editedMachine.GetSharedFolders();
    if (enmKind == SharedFolderKind_Transient && isTransientShown())
        return m_machineConsole.GetSharedFolders();
    return {};
}

void UIMachineSettingsSF::loadToCache(QVariant &data)
{
    unpackFromVariant(data);
    m_cache.clear();
    if (isValidType())
        loadFolders(SharedFolderKind_Machine);
    if (isTransientShown())
        loadFolders(SharedFolderKind_Transient);
    packToVariant(data);
}

void UIMachineSettingsSF::loadFolders(SharedFolderKind enmKind)
{
    const QVector<CSharedFolder> list = folders(enmKind);
    for (int i = 0; i < list.size(); ++i)
    {
        const CSharedFolder &folder = list.at(i);
        UIDataSettingsSharedFolder record;
        // An entry without an interface has no name to use, so its position makes the key, such as
        // "M:#2". Its record keeps a null name, and fetchFromCache passes over it.
        QString strKey = sharedFolderKey(enmKind, QString("#%1").arg(i));
        if (folder.hasInterface())
        {
            record.kind = enmKind;
            record.name = folder.GetName();
            record.hostPath = folder.GetHostPath();
            record.autoMount = folder.GetAutoMount();
            record.writable = folder.GetWritable();
            strKey = sharedFolderKey(enmKind, record.name);
        }
        m_cache.child(strKey).setInitialData(record);
    }
}

void UIMachineSettingsSF::fetchFromCache()
{
    // Clearing deletes the roots too, so showRoot has to create them again before folders can be
    // added.
    m_pUi->mTwFolders->clear();
    showRoot(SharedFolderKind_Machine, isValidType());
    showRoot(SharedFolderKind_Transient, isTransientShown());
    for (int i = 0; i < m_cache.childCount(); ++i)
    {
        const UIDataSettingsSharedFolder &initial = m_cache.child(i).initialData();
        // A null name marks a record that was not filled from a folder.
        if (initial.name.isNull())
            continue;
        if (QTreeWidgetItem *pRoot = rootItem(SharedFolderKind(initial.kind)))
            addFolderItem(pRoot, {initial.name, initial.hostPath, initial.autoMount ? m_strTrYes : QString(""),
                                  initial.writable ? m_strTrFull : m_strTrReadOnly});
    }
    m_pUi->mTwFolders->setCurrentItem(m_pUi->mTwFolders->topLevelItem(0));
    // Called directly so that the action states are right even if no change of the current item
    // was signalled.
    processCurrentChanged(m_pUi->mTwFolders->currentItem());
    adjustToDialogType();
}

// Folders deleted from the tree are not visited and so get no current data, which leaves their
// records to count as removed. A renamed folder is stored under a new key: the old key then stands
// for a removal and the new one for a creation.
void UIMachineSettingsSF::storeToCache()
{
    for (int i = 0; i < m_pUi->mTwFolders->topLevelItemCount(); ++i)
    {
        QTreeWidgetItem *pRoot = m_pUi->mTwFolders->topLevelItem(i);
        const int iKind = pRoot->text(1).toInt();
        for (int j = 0; j < pRoot->childCount(); ++j)
        {
            auto *pItem = static_cast<SFTreeViewItem *>(pRoot->child(j));
            if (pItem->type() != g_iSFTreeViewItemType)
                continue;
            UIDataSettingsSharedFolder record;
            record.kind = iKind;
            // Reading text() here would store a name or path with dots in its middle.
            record.name = pItem->fullText(0);
            record.hostPath = pItem->fullText(1);
            record.autoMount = pItem->fullText(2) == m_strTrYes;
            record.writable = pItem->fullText(3) == m_strTrFull;
            m_cache.child(sharedFolderKey(iKind, record.name)).setCurrentData(record);
        }
    }
}

void UIMachineSettingsSF::saveFromCache(QVariant &data)
{
    unpackFromVariant(data);
    // With no change, neither the machine nor the console is touched.
    if (m_cache.isChanged())
    {
        if (isValidType())
            saveFolders(SharedFolderKind_Machine);
        if (isTransientShown())
            saveFolders(SharedFolderKind_Transient);
    }
    packToVariant(data);
}

// Runs once per kind and skips the children of the other one. A removed child is judged by its
// initial kind, as it has no current data; a created or updated one by its current kind.
void UIMachineSettingsSF::saveFolders(SharedFolderKind enmKind)
{
    for (int i = 0; i < m_cache.childCount(); ++i)
    {
        const UISettingsCacheSharedFolder &child = m_cache.child(i);
        if (child.isRemoved() && child.initialData().kind == enmKind)
            removeFolder(child);
        else if (child.isCreated() && child.currentData().kind == enmKind)
            createFolder(child);
        else if (child.isUpdated() && child.currentData().kind == enmKind)
        {
            // A change is written as a removal and a new creation. The order counts: createFolder
            // leaves a name alone that is still in the list.
            removeFolder(child);
            createFolder(child);
        }
    }
}

// Works with the initial name, under which the folder is known to the machine or console. The
// caller gets true if the folder is gone, also when it was not there to begin with; otherwise the
// page is marked as failed and the user is told.
bool UIMachineSettingsSF::removeFolder(const UISettingsCacheSharedFolder &child)
{
    const UIDataSettingsSharedFolder &initial = child.initialData();
    const SharedFolderKind enmKind = SharedFolderKind(initial.kind);
    const QVector<CSharedFolder> list = folders(enmKind);
    const bool fFound = std::any_of(list.cbegin(), list.cend(),
                                    [&](const CSharedFolder &folder) { return folder.GetName() == initial.name; });
    if (!fFound)
        return true;
    if (enmKind == SharedFolderKind_Transient)
    {
        m_machineConsole.RemoveSharedFolder(initial.name);
        // The result is read from the same object that made the call, and before another call on
        // it could replace it.
        if (m_machineConsole.hasInterface() && m_machineConsole.succeeded())
            return true;
        setFailed(true);
        msgCenter().cannotRemoveSharedFolder(m_machineConsole, initial.name, initial.hostPath);
        return false;
    }
    m_editedMachine.RemoveSharedFolder(initial.name);
    if (m_editedMachine.hasInterface() && m_editedMachine.succeeded())
        return true;
    setFailed(true);
    msgCenter().cannotRemoveSharedFolder(m_editedMachine, initial.name, initial.hostPath);
    return false;
}

// Mirrors removeFolder but takes the current data. The kind decides between the console and the
// machine, and the error message is given the object whose call failed.
bool UIMachineSettingsSF::createFolder(const UISettingsCacheSharedFolder &child)
{
    const UIDataSettingsSharedFolder &current = child.currentData();
    const SharedFolderKind enmKind = SharedFolderKind(current.kind);
    const QVector<CSharedFolder> list = folders(enmKind);
    /* A folder of that name in the target list stays as it is. */
    if (std::any_of(list.cbegin(), list.cend(),
                    [&](const CSharedFolder &folder) { return folder.GetName() == current.name; }))
        return true;
    if (enmKind == SharedFolderKind_Transient)
    {
        m_machineConsole.CreateSharedFolder(current.name, current.hostPath, current.writable, current.autoMount);
        if (m_machineConsole.hasInterface() && m_machineConsole.succeeded())
            return true;
        setFailed(true);
        msgCenter().cannotCreateSharedFolder(m_machineConsole, current.name, current.hostPath);
        return false;
    }
    m_editedMachine.CreateSharedFolder(current.name, current.hostPath, current.writable, current.autoMount);
    if (m_editedMachine.hasInterface() && m_editedMachine.succeeded())
        return true;
    setFailed(true);
    msgCenter().cannotCreateSharedFolder(m_editedMachine, current.name, current.hostPath);
    return false;
}

void UIMachineSettingsSF::chainTabOrderAfter(QWidget *pWidget)
{
    UISettingsPageMachine::chainTabOrderAfter(pWidget);
    setTabOrder(pWidget, m_pUi->mTwFolders);
}

// Also called at the end of fetchFromCache. The roots are updated along with the widgets, so the
// transient root disappears when the type has no such folders.
void UIMachineSettingsSF::adjustToDialogType()
{
    const bool fValid = isValidType();
    machineform::setAllEnabled({m_pUi->mNameSeparator, m_pUi->mTwFolders, m_pUi->mTbFolders}, fValid);
    showRoot(SharedFolderKind_Machine, fValid);
    showRoot(SharedFolderKind_Transient, isTransientShown());
}

// Roots are found by their kind, not their position, so sorting does not matter. Null comes back
// when the root has not been created since the tree was last cleared.
QTreeWidgetItem *UIMachineSettingsSF::rootItem(SharedFolderKind enmKind) const
{
    for (int i = 0; i < m_pUi->mTwFolders->topLevelItemCount(); ++i)
        if (m_pUi->mTwFolders->topLevelItem(i)->text(1).toInt() == int(enmKind))
            return m_pUi->mTwFolders->topLevelItem(i);
    return nullptr;
}

// Creates the root on the first call and reuses it later, so repeated calls add no second root. A
// hidden root stays in the tree and can still be found by rootItem.
void UIMachineSettingsSF::showRoot(SharedFolderKind enmKind, bool fVisible)
{
    QTreeWidgetItem *pRoot = rootItem(enmKind);
    if (!pRoot)
        pRoot = new SFTreeViewItem(m_pUi->mTwFolders, enmKind,
                                   enmKind == SharedFolderKind_Machine ? tr(" Machine Folders") : tr(" Transient Folders"));
    pRoot->setExpanded(fVisible);
    pRoot->setHidden(!fVisible);
}

// Gathers name and kind of the folders for the dialog's duplicate check. Editing passes false to
// leave out the selected folder, as its own unchanged name would otherwise disable OK.
SharedFolderNameList UIMachineSettingsSF::usedNames(bool fIncludeSelected) const
{
    SharedFolderNameList list;
    for (QTreeWidgetItemIterator it(m_pUi->mTwFolders); *it; ++it)
    {
        QTreeWidgetItem *pItem = *it;
        if (!pItem->parent() || (!fIncludeSelected && pItem->isSelected()))
            continue;
        list << qMakePair(static_cast<SFTreeViewItem *>(pItem)->fullText(0),
                          SharedFolderKind(pItem->parent()->text(1).toInt()));
    }
    return list;
}

// The order is that of the columns: name, path, auto-mount, access. The auto-mount text is empty
// but not null, so that fitColumn still handles it.
QStringList UIMachineSettingsSF::fieldsOf(const UIMachineSettingsSFDetails &dlg) const
{
    return {dlg.name(), dlg.path(), dlg.isAutoMount() ? m_strTrYes : QString(""),
            dlg.isWritable() ? m_strTrFull : m_strTrReadOnly};
}

QTreeWidgetItem *UIMachineSettingsSF::addFolderItem(QTreeWidgetItem *pRoot, const QStringList &texts)
{
    return new SFTreeViewItem(pRoot, texts);
}

// processCurrentChanged is called as well, because an item that is already current causes no
// signal.
void UIMachineSettingsSF::makeCurrent(QTreeWidgetItem *pItem)
{
    m_pUi->mTwFolders->scrollToItem(pItem);
    m_pUi->mTwFolders->setCurrentItem(pItem);
    processCurrentChanged(pItem);
    m_pUi->mTwFolders->setFocus();
}

void UIMachineSettingsSF::addTriggered()
{
    // The permanent option appears for the saved and runtime types; offline, the new folder is a
    // machine folder.
    UIMachineSettingsSFDetails dlg(SharedFolderDialogMode_Add, isTransientShown(), usedNames(true), this);
    if (dlg.exec() != QDialog::Accepted)
        return;
    const SharedFolderKind enmKind = dlg.isPermanent() ? SharedFolderKind_Machine : SharedFolderKind_Transient;
    QTreeWidgetItem *pRoot = rootItem(enmKind);
    if (!pRoot)
        return;
    QTreeWidgetItem *pItem = addFolderItem(pRoot, fieldsOf(dlg));
    // Sorting moves items but does not recreate them, so pItem stays valid for makeCurrent.
    m_pUi->mTwFolders->sortItems(0, Qt::AscendingOrder);
    makeCurrent(pItem);
    adjustList();
}

void UIMachineSettingsSF::edtTriggered()
{
    const QList<QTreeWidgetItem *> selected = m_pUi->mTwFolders->selectedItems();
    // Editing needs exactly one selected folder; an item without a parent is a root.
    if (selected.size() != 1 || !selected.first()->parent())
        return;
    auto *pItem = static_cast<SFTreeViewItem *>(selected.first());
    UIMachineSettingsSFDetails dlg(SharedFolderDialogMode_Edit, isTransientShown(), usedNames(false), this);
    // The path goes in before the name, since setting it can make the dialog propose a name that
    // would replace the folder's own.
    dlg.setPath(pItem->fullText(1));
    dlg.setName(pItem->fullText(0));
    dlg.setPermanent(pItem->parent()->text(1).toInt() != SharedFolderKind_Transient);
    dlg.setAutoMount(pItem->fullText(2) == m_strTrYes);
    dlg.setWritable(pItem->fullText(3) == m_strTrFull);
    if (dlg.exec() != QDialog::Accepted)
        return;
    QTreeWidgetItem *pNewRoot =
        rootItem(dlg.isPermanent() ? SharedFolderKind_Machine : SharedFolderKind_Transient);
    // Has to happen while the item is still in the tree, as fitting the texts asks the tree for
    // its font and widths.
    pItem->setFields(fieldsOf(dlg));
    m_pUi->mTwFolders->sortItems(0, Qt::AscendingOrder);
    // Ticking or clearing the permanent option changes the kind, and the folder moves to the other
    // root. removeChild does not delete the item, and addChild hands it to the new parent.
    if (pNewRoot && pNewRoot != pItem->parent())
    {
        pItem->parent()->removeChild(pItem);
        pNewRoot->addChild(pItem);
        makeCurrent(pItem);
    }
    adjustList();
}

void UIMachineSettingsSF::delTriggered()
{
    const QList<QTreeWidgetItem *> selected = m_pUi->mTwFolders->selectedItems();
    // Deleting an item takes it out of its parent and the tree. Roots are not selectable, so a
    // folder is what gets deleted here.
    if (selected.size() == 1)
        delete selected.first();
    adjustList();
}

void UIMachineSettingsSF::processCurrentChanged(QTreeWidgetItem *pCurrentItem)
{
    // Edit and remove work on the selection, so a current folder must be selected as well. Roots
    // are left out, as they cannot be selected.
    if (pCurrentItem && pCurrentItem->parent() && !pCurrentItem->isSelected())
        pCurrentItem->setSelected(true);
    // A current root is enough for adding, while editing and removing need a folder.
    m_pNewAction->setEnabled(pCurrentItem);
    const bool fFolder = pCurrentItem && pCurrentItem->parent();
    m_pEdtAction->setEnabled(fFolder);
    m_pDelAction->setEnabled(fFolder);
}

void UIMachineSettingsSF::processDoubleClick(QTreeWidgetItem *pItem)
{
    // A double click on a root is left to the tree, which folds or unfolds it.
    if (pItem && pItem->parent())
        edtTriggered();
}

void UIMachineSettingsSF::showContextMenu(const QPoint &pos)
{
    QMenu menu;
    QTreeWidgetItem *pItem = m_pUi->mTwFolders->itemAt(pos);
    // Over a folder the menu offers edit and remove; over a root, empty space or a disabled tree
    // it offers add.
    if (m_pUi->mTwFolders->isEnabled() && pItem && (pItem->flags() & Qt::ItemIsSelectable))
    {
        menu.addAction(m_pEdtAction);
        menu.addAction(m_pDelAction);
    }
    else
        menu.addAction(m_pNewAction);
    if (!menu.isEmpty())
        menu.exec(m_pUi->mTwFolders->viewport()->mapToGlobal(pos));
}

// Name, auto-mount and access get the room they need, up to a quarter of the width each, and the
// path gets the rest. With 800 pixels the limit is 200; widths of 150, 90 and 80 leave 480 for the
// path. At the limits the path still keeps about a quarter.
void UIMachineSettingsSF::adjustList()
{
    QTreeWidget *pTree = m_pUi->mTwFolders;
    const int iTotal = pTree->viewport()->width();
    int aWidths[4] = {};
    for (int iColumn : {0, 2, 3})
    {
        /* The view's own hint for a column: the widest of its items' hints; in the first column
           the room a name needs not to be shortened (its text, " ... " and twice the indentation). */
        int iViewHint = 0;
        for (QTreeWidgetItemIterator it(pTree); *it; ++it)
        {
            // A root has no size hint, so its width is -1 and does not count against the starting
            // value of 0.
            int iHint = (*it)->sizeHint(iColumn).width();
            if (iColumn == 0 && (*it)->parent())
                iHint = pTree->fontMetrics().horizontalAdvance(static_cast<SFTreeViewItem *>(*it)->fullText(0) + " ... ")
                      + 2 * pTree->indentation();
            iViewHint = qMax(iViewHint, iHint);
        }
        aWidths[iColumn] = qMin(qMax(pTree->header()->sectionSizeHint(iColumn), iViewHint), iTotal / 4);
    }
    pTree->setColumnWidth(0, aWidths[0]);
    pTree->setColumnWidth(2, aWidths[2]);
    pTree->setColumnWidth(3, aWidths[3]);
    // Set last from the three other widths, so that the columns fill the viewport without a gap or
    // a scroll bar.
    pTree->setColumnWidth(1, iTotal - aWidths[0] - aWidths[2] - aWidths[3]);
}

// Runs when a column has been resized and shortens the texts anew from the full ones, so that a
// wider column shows more again.
void UIMachineSettingsSF::adjustFields()
{
    for (int i = 0; i < m_pUi->mTwFolders->topLevelItemCount(); ++i)
    {
        QTreeWidgetItem *pRoot = m_pUi->mTwFolders->topLevelItem(i);
        for (int j = 0; j < pRoot->childCount(); ++j)
            if (pRoot->child(j)->type() == g_iSFTreeViewItemType)
                static_cast<SFTreeViewItem *>(pRoot->child(j))->fitAll();
    }
}

void UIMachineSettingsSF::showEvent(QShowEvent *pEvent)
{
    UISettingsPageMachine::showEvent(pEvent);
    // The page may be shown more than once; the unique connection keeps adjustFields from running
    // several times per resize.
    connect(m_pUi->mTwFolders->header(), &QHeaderView::sectionResized, this, &UIMachineSettingsSF::adjustFields,
            Qt::UniqueConnection);
    // Waits until the event loop has handled the pending layout work, as the viewport may not have
    // its final width during the show event.
    QTimer::singleShot(0, this, &UIMachineSettingsSF::adjustList);
}

void UIMachineSettingsSF::resizeEvent(QResizeEvent *pEvent)
{
    UISettingsPageMachine::resizeEvent(pEvent);
    // The widths depend on the viewport, so they are worked out again; once the page has been
    // shown, the resized columns refit their texts through adjustFields.
    adjustList();
}
