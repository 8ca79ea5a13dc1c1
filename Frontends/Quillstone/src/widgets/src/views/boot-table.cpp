// The boot-order list.
#include <widgets/UIBootTable.h>

#include <globals/QuilGlobal.h>

#include <QScrollBar>

namespace {

QIcon bootDeviceIcon(KDeviceType enmType)
{
    switch (enmType)
    {
        case KDeviceType_Floppy:
            return QIcon(":/fd_16px.png");
        case KDeviceType_DVD:
            return QIcon(":/cd_16px.png");
        case KDeviceType_HardDisk:
            return QIcon(":/hd_16px.png");
        case KDeviceType_Network:
            return QIcon(":/nw_16px.png");
        default:
            return QIcon();
    }
}

} // namespace

UIBootTableItem::UIBootTableItem(KDeviceType enmType)
    : QListWidgetItem(nullptr, QListWidgetItem::Type)
    , m_enmType(enmType)
{
    setCheckState(Qt::Unchecked);
    setIcon(bootDeviceIcon(enmType));
    setText(QuilGlobal::instance().toString(enmType));
}

UIBootTable::UIBootTable(QWidget *pParent)
    : QIWithRetranslateUI<QListWidget>(pParent)
{
    setDragDropMode(QAbstractItemView::InternalMove);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDropIndicatorShown(true);
    setUniformItemSizes(true);
    connect(this, &QListWidget::currentRowChanged, this, &UIBootTable::sigRowChanged);
}

void UIBootTable::adjustSizeToFitContent()
{
    int const iFrame = frameWidth();
    setFixedSize(2 * iFrame + sizeHintForColumn(0), 2 * iFrame + sizeHintForRow(0) * count());
}

void UIBootTable::sltMoveItemUp()
{
    moveItemTo(currentIndex(), currentRow() - 1);
}

void UIBootTable::sltMoveItemDown()
{
    moveItemTo(currentIndex(), currentRow() + 2);
}

void UIBootTable::retranslateUi()
{
    for (int i = 0; i < count(); ++i)
    {
        auto *pItem = static_cast<UIBootTableItem *>(item(i));
        pItem->setText(QuilGlobal::instance().toString(pItem->type()));
    }
    adjustSizeToFitContent();
}

void UIBootTable::dropEvent(QDropEvent *pEvent)
{
    QListWidget::dropEvent(pEvent);
    emit sigRowChanged(currentRow());
}

QModelIndex UIBootTable::moveCursor(QAbstractItemView::CursorAction enmAction, Qt::KeyboardModifiers modifiers)
{
    if (modifiers.testFlag(Qt::ControlModifier))
    {
        int const iRow = currentRow();
        switch (enmAction)
        {
            case QAbstractItemView::MoveUp:
                return moveItemTo(currentIndex(), iRow - 1);
            case QAbstractItemView::MoveDown:
                return moveItemTo(currentIndex(), iRow + 2);
            case QAbstractItemView::MoveHome:
                return moveItemTo(currentIndex(), 0);
            case QAbstractItemView::MoveEnd:
                return moveItemTo(currentIndex(), count());
            case QAbstractItemView::MovePageUp:
                return moveItemTo(currentIndex(), qMax(0, iRow - verticalScrollBar()->pageStep()));
            case QAbstractItemView::MovePageDown:
                return moveItemTo(currentIndex(), qMin(count(), iRow + verticalScrollBar()->pageStep() + 1));
            default:
                break;
        }
    }
    return QListWidget::moveCursor(enmAction, modifiers);
}

QModelIndex UIBootTable::moveItemTo(const QModelIndex &index, int iRow)
{
    if (!index.isValid() || iRow < 0 || iRow > count())
        return QModelIndex();

    /* The copy goes in before the original leaves, so a move down aims one row further. */
    QPersistentModelIndex const oldIndex(index);
    auto *pItem = static_cast<UIBootTableItem *>(itemFromIndex(oldIndex));
    insertItem(iRow, new UIBootTableItem(*pItem));
    QPersistentModelIndex const newIndex(model()->index(iRow, 0));
    delete takeItem(oldIndex.row());
    setCurrentRow(newIndex.row());
    return QModelIndex(newIndex);
}
