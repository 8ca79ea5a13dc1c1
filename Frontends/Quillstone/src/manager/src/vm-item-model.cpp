// The machine list's model.
#include <manager/UIVMItemModel.h>

#include <manager/UIVMItem.h>

#include <QApplication>
#include <QFont>
#include <QIcon>

#include <algorithm>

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

void UIVMItemModel::insertItem(UIVMItem *pItem, int iRow)
{
    beginInsertRows(QModelIndex(), iRow, iRow);
    m_items.insert(iRow, pItem);
    endInsertRows();
    reloadItem(pItem);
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

void UIVMItemModel::reorderByIds(const QStringList &ids)
{
    emit layoutAboutToBeChanged();
    QList<UIVMItem *> rest;
    rest.swap(m_items);
    for (const QString &strId : ids)
    {
        auto it = std::find_if(rest.begin(), rest.end(), [&](UIVMItem *pItem) { return pItem->id() == strId; });
        if (it == rest.end())
            continue;
        m_items.append(*it);
        rest.erase(it);
    }
    /* By character code of the lower-case names, so "alpha" comes before "Beta". */
    std::stable_sort(rest.begin(), rest.end(), [](const UIVMItem *pA, const UIVMItem *pB) {
        return pA->name().toLower() < pB->name().toLower();
    });
    m_items.append(rest);
    emit layoutChanged();
}

void UIVMItemModel::deleteAllItems()
{
    beginResetModel();
    qDeleteAll(m_items);
    m_items.clear();
    endResetModel();
}
