// The machine list's model.
#include <manager/UIVMItemModel.h>

#include <manager/UIVMItem.h>

#include <api/com-base.h>

#include <QApplication>
#include <QFont>
#include <QHash>
#include <QVector>
#include <QIcon>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

UIVMItemModel::UIVMItemModel(QObject *pParent)
    : QAbstractListModel(pParent)
{
}

int UIVMItemModel::rowCount(const QModelIndex &) const
{
    return m_items.size();
}

QVariant UIVMItemModel::data(const QModelIndex &index, int iRole) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return QVariant();
    const UIVMItem *pItem = m_items.at(index.row());
    switch (iRole)
    {
        case Qt::DisplayRole:
            return pItem->name();
        case Qt::DecorationRole:
            return QIcon(pItem->osIcon());
        case Qt::ToolTipRole:
            return pItem->toolTipText();
        case Qt::FontRole:
        {
            QFont font = QApplication::font();
            font.setPointSize(font.pointSize() + 1);
            font.setWeight(QFont::Bold);
            return font;
        }
        case Qt::AccessibleTextRole:
            return QString("%1 (%2)\n%3").arg(pItem->name(), pItem->snapshotName(), pItem->machineStateText());
        case SnapshotNameRole:
            return pItem->snapshotName();
        case SnapshotFontRole:
            return QApplication::font();
        case MachineStateTextRole:
            return pItem->machineStateText();
        case MachineStateIconRole:
            return QIcon(pItem->machineStateIcon());
        case MachineStateFontRole:
        {
            QFont font = QApplication::font();
            font.setPointSize(font.pointSize());
            if (pItem->sessionState() != KSessionState_Unlocked)
                font.setItalic(true);
            return font;
        }
        case SessionStateTextRole:
            return pItem->sessionStateText();
        case GuestOSTypeRole:
            return pItem->osTypeId();
        case ItemPointerRole:
            return QVariant::fromValue(const_cast<UIVMItem *>(pItem));
        default:
            return QVariant();
    }
}

QVariant UIVMItemModel::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

QStringList UIVMItemModel::mimeTypes() const
{
    return QStringList(UIVMItemMimeData::type());
}

QMimeData *UIVMItemModel::mimeData(const QModelIndexList &indexes) const
{
    if (indexes.isEmpty() || indexes.first().row() >= m_items.size())
        return nullptr;
    return new UIVMItemMimeData(m_items.at(indexes.first().row()));
}

bool UIVMItemModel::dropMimeData(const QMimeData *pData, Qt::DropAction enmAction, int iRow, int iColumn,
                                 const QModelIndex &parent)
{
    if (enmAction == Qt::IgnoreAction)
        return true;
    if (iColumn > 0)
        return false;
    if (iRow == -1)
        iRow = parent.isValid() ? parent.row() : rowCount();
    const auto *pItemData = qobject_cast<const UIVMItemMimeData *>(pData);
    if (!pData->hasFormat(UIVMItemMimeData::type()) || enmAction != Qt::MoveAction || !pItemData)
        return false;
    insertItem(new UIVMItem(pItemData->item()->machine()), iRow);
    return true;
}

bool UIVMItemModel::removeRows(int iRow, int cRows, const QModelIndex &parent)
{
    beginRemoveRows(parent, iRow, iRow + cRows - 1);
    for (int i = iRow + cRows - 1; i >= iRow; --i)
        delete m_items.takeAt(i);
    endRemoveRows();
    return true;
}

Qt::ItemFlags UIVMItemModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags const fBase = QAbstractListModel::flags(index);
    return index.isValid() ? fBase | Qt::ItemIsDragEnabled : fBase | Qt::ItemIsDropEnabled;
}

void UIVMItemModel::addItem(const CMachine &machine)
{
    insertItem(new UIVMItem(machine), m_items.size());
}

namespace {

/** From this many machines on, a few threads read them at once (a thread costs less to start
 *  than the calls of one machine take to answer). */
constexpr int kMachinesForThreads = 4;

/**
 * An item for each machine, in their order. Each item asks the server a few questions in turn;
 * with many machines most of the time goes in waiting for the answers, so a few threads (the
 * GUI thread one of them) read the machines at once, each machine on one thread.
 */
QList<UIVMItem *> makeItems(const QVector<CMachine> &machines)
{
    const int cMachines = machines.size();
    QVector<UIVMItem *> items(cMachines, nullptr);
    std::atomic<int> iNext{0};
    const auto readItems = [&] {
        for (int i; (i = iNext.fetch_add(1, std::memory_order_relaxed)) < cMachines;)
            items[i] = new UIVMItem(machines.at(i));
    };
    std::vector<std::thread> helpers;
    const int cHelpers = cMachines >= kMachinesForThreads ? qBound(0, QThread::idealThreadCount() - 1, 7) : 0;
    for (int i = 0; i < cHelpers; ++i)
    {
        try
        {
            helpers.emplace_back([&readItems] {
                /* The wrappers need COM on the thread; without it the GUI thread does the rest. */
                if (FAILED(COMBase::initCom(false)))
                    return;
                readItems();
                COMBase::cleanupCom();
            });
        }
        catch (const std::system_error &)
        {
            break;
        }
    }
    readItems();
    for (std::thread &helper : helpers)
        helper.join();
    return QList<UIVMItem *>(items.cbegin(), items.cend());
}

} // namespace

void UIVMItemModel::addItemsInOrder(const QVector<CMachine> &machines, const QStringList &ids)
{
    QList<UIVMItem *> items = m_items;
    items.append(makeItems(machines));
    beginResetModel();
    m_items = orderedByIds(items, ids);
    endResetModel();
}

void UIVMItemModel::insertItem(UIVMItem *pItem, int iRow)
{
    /* The item has just read its values. The list view lays its rows out again on the
       layoutChanged that follows every insertion (its own handling of an insertion is skipped
       while an item moves): without it a new row is never drawn. */
    beginInsertRows(QModelIndex(), iRow, iRow);
    m_items.insert(iRow, pItem);
    endInsertRows();
    notifyItemChanged(pItem);
}

void UIVMItemModel::removeItem(UIVMItem *pItem)
{
    const int iRow = m_items.indexOf(pItem);
    if (iRow >= 0)
        removeRows(iRow, 1);
}

void UIVMItemModel::reloadItem(UIVMItem *pItem)
{
    pItem->reloadCache();
    notifyItemChanged(pItem);
}

void UIVMItemModel::notifyItemChanged(UIVMItem *pItem)
{
    emit layoutChanged();
    const QModelIndex changed = index(m_items.indexOf(pItem));
    emit dataChanged(changed, changed);
}

UIVMItem *UIVMItemModel::findItemById(const QString &strId) const
{
    for (UIVMItem *pItem : m_items)
        if (pItem->id() == strId)
            return pItem;
    return nullptr;
}

int UIVMItemModel::rowOfId(const QString &strId) const
{
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items.at(i)->id() == strId)
            return i;
    return -1;
}

QModelIndex UIVMItemModel::indexOfId(const QString &strId) const
{
    const int iRow = rowOfId(strId);
    return iRow < 0 ? QModelIndex() : index(iRow);
}

QStringList UIVMItemModel::idsInOrder() const
{
    QStringList ids;
    for (const UIVMItem *pItem : m_items)
        ids << pItem->id();
    return ids;
}

QList<UIVMItem *> UIVMItemModel::orderedByIds(QList<UIVMItem *> items, const QStringList &ids)
{
    /* Each listed id takes the first item with that id not taken yet. */
    QHash<QString, QVector<int>> rowsById;
    for (int i = 0; i < items.size(); ++i)
        rowsById[items.at(i)->id()].append(i);
    QVector<bool> taken(items.size(), false);
    QList<UIVMItem *> ordered;
    for (const QString &strId : ids)
    {
        const auto it = rowsById.find(strId);
        if (it == rowsById.end() || it->isEmpty())
            continue;
        const int iRow = it->takeFirst();
        taken[iRow] = true;
        ordered.append(items.at(iRow));
    }
    QList<UIVMItem *> rest;
    for (int i = 0; i < items.size(); ++i)
        if (!taken.at(i))
            rest.append(items.at(i));
    /* By character code of the lower-case names, so "alpha" comes before "Beta". */
    std::stable_sort(rest.begin(), rest.end(), [](const UIVMItem *pA, const UIVMItem *pB) {
        return pA->name().toLower() < pB->name().toLower();
    });
    ordered.append(rest);
    return ordered;
}

void UIVMItemModel::reorderByIds(const QStringList &ids)
{
    emit layoutAboutToBeChanged();
    m_items = orderedByIds(m_items, ids);
    emit layoutChanged();
}

void UIVMItemModel::deleteAllItems()
{
    beginResetModel();
    qDeleteAll(m_items);
    m_items.clear();
    endResetModel();
}
