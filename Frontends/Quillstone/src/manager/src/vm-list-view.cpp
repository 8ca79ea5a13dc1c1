// The machine list's view: selection that never goes empty while rows exist, moves by keyboard
// and drag, and the check of files dragged in from outside.
#include <manager/UIVMListView.h>

#include <manager/UIVMItem.h>
#include <manager/UIVMItemModel.h>
#include <manager/UIVMItemPainter.h>

#include <globals/static-data.h>

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>

// Shows the machines in a single-selection list and keeps the current row and the selected row the
// same. Selection, current-index and data changes all pass through keepCurrentSelected before the
// view emits its own currentChanged(). Reordering, by Ctrl with a cursor key or by drag, inserts a
// second item for the machine and then removes the old row. m_fItemInMotion marks that span, in
// which the new row is selected at once and painting is held back. Drags carrying URLs are judged
// by the first file's suffix, and a drop passes the URLs on through sigUrlsDropped.
UIVMListView::UIVMListView(QAbstractListModel *pModel, QWidget *pParent)
    : QIListView(pParent)
{
    qRegisterMetaType<QList<QUrl>>("QList<QUrl>");
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setItemDelegate(new UIVMItemPainter(this));
    setModel(pModel);
    setIconSize(QSize(32, 32));
    connect(this, qOverload<const QModelIndex &>(&QAbstractItemView::activated), this,
            [this](const QModelIndex &) { emit activated(); });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pModel, &QAbstractItemModel::rowsAboutToBeInserted, this, &UIVMListView::sltRowsAboutToBeInserted);
}

UIVMItem *UIVMListView::selectedItem() const
{
    const QModelIndexList selected = selectedIndexes();
    if (selected.isEmpty())
        return nullptr;
    return selected.first().data(UIVMItemModel::ItemPointerRole).value<UIVMItem *>();
}

void UIVMListView::selectRow(int iRow)
{
    setCurrentIndex(model()->index(iRow, 0));
}

// An id the model does not know leaves the selection as it was.
void UIVMListView::selectItemWithId(const QString &strId)
{
    const auto *pModel = qobject_cast<const UIVMItemModel *>(model());
    if (!pModel)
        return;
    const QModelIndex index = pModel->indexOfId(strId);
    if (index.isValid())
        setCurrentIndex(index);
}

// Does nothing while a row is selected; otherwise takes the row nearest to iRow, so 5 becomes 2 in
// a list of 3.
void UIVMListView::ensureSelection(int iRow)
{
    if (!selectedIndexes().isEmpty())
        return;
    const int cRows = model()->rowCount();
    // With no rows the upper bound would be -1, below the lower one, which qBound does not allow.
    // Row 0 then yields an invalid index and nothing is selected.
    selectRow(cRows == 0 ? 0 : qBound(0, iRow, cRows - 1));
    if (selectedIndexes().isEmpty())
        selectRow(0);
}

// Makes the selection follow the current index. The select() call can re-enter through
// selectionChanged; the recursion ends because the nested call finds the two equal or has nothing
// left to change.
void UIVMListView::keepCurrentSelected()
{
    const QModelIndexList selected = selectedIndexes();
    if (selected.isEmpty() || selected.first() != currentIndex())
        selectionModel()->select(currentIndex(), QItemSelectionModel::Clear | QItemSelectionModel::Select |
                                                     QItemSelectionModel::Current);
}

void UIVMListView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    QIListView::selectionChanged(selected, deselected);
    keepCurrentSelected();
    scrollTo(currentIndex());
    emit currentChanged();
}

// The selection model changes selection and current index in separate steps, so both handlers
// repair the pair, and listeners may hear currentChanged() more than once for one move.
void UIVMListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QIListView::currentChanged(current, previous);
    keepCurrentSelected();
    scrollTo(currentIndex());
    emit currentChanged();
}

void UIVMListView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles)
{
    QIListView::dataChanged(topLeft, bottomRight, roles);
    keepCurrentSelected();
    emit currentChanged();
}

// Painting stops before the copy goes in, so the machine is not seen twice. moveItemTo and
// startDrag turn it on again once the old row is gone.
void UIVMListView::sltRowsAboutToBeInserted(const QModelIndex &, int, int)
{
    if (m_fItemInMotion)
        setUpdatesEnabled(false);
}

void UIVMListView::rowsInserted(const QModelIndex &parent, int iStart, int iEnd)
{
    /* The relayout comes from the layoutChanged that follows every insertion. */
    if (m_fItemInMotion)
        selectRow(iStart);
    else
        QAbstractItemView::rowsInserted(parent, iStart, iEnd);
}

// iRow is the position to insert at, counted with the old row still in place, from 0 to
// rowCount(). Returns the index of the copy, or an invalid one when the move is refused.
QModelIndex UIVMListView::moveItemTo(const QModelIndex &index, int iRow)
{
    auto *pModel = qobject_cast<UIVMItemModel *>(model());
    if (!pModel || !index.isValid() || iRow < 0 || iRow > pModel->rowCount())
        return QModelIndex();
    UIVMItem *pItem = index.data(UIVMItemModel::ItemPointerRole).value<UIVMItem *>();
    // Moving row 2 to 1 pushes the old row to 3; the persistent index follows it, so the right row
    // is removed.
    const QPersistentModelIndex oldIndex(index);
    m_fItemInMotion = true;
    /* Inserted first, so a move down names the row after the target. */
    pModel->insertItem(new UIVMItem(pItem->machine()), iRow);
    const QPersistentModelIndex newIndex(pModel->index(iRow));
    pModel->removeRows(oldIndex.row(), 1);
    m_fItemInMotion = false;
    setUpdatesEnabled(true);
    return newIndex;
}

QModelIndex UIVMListView::moveCursor(QAbstractItemView::CursorAction enmAction, Qt::KeyboardModifiers modifiers)
{
    if (modifiers.testFlag(Qt::ControlModifier))
    {
        const QModelIndex index = currentIndex();
        const int iRow = index.row();
        const int cRows = model()->rowCount();
        const int cPage = verticalScrollBar()->pageStep();
        switch (enmAction)
        {
            case MoveUp:
                return moveItemTo(index, iRow - 1);
            case MoveDown:
                // From row 1 the copy goes in at 3 and ends at 2 once row 1 is gone. On the last
                // row the target exceeds rowCount(), and moveItemTo refuses it.
                return moveItemTo(index, iRow + 2);
            case MoveHome:
                return moveItemTo(index, 0);
            case MoveEnd:
                return moveItemTo(index, cRows);
            case MovePageUp:
                return moveItemTo(index, qMax(0, iRow - cPage));
            case MovePageDown:
                // From row 2 with a page step of 5 the copy goes in at 8 and ends at 7. The cap at
                // cRows stops a long step at the end of the list.
                return moveItemTo(index, qMin(cRows, iRow + cPage + 1));
            default:
                break;
        }
    }
    return QIListView::moveCursor(enmAction, modifiers);
}

void UIVMListView::startDrag(Qt::DropActions supportedActions)
{
    QModelIndexList indexes = selectedIndexes();
    // Runs backwards so that removeAt does not shift entries still to be checked.
    for (int i = indexes.size() - 1; i >= 0; --i)
        if (!(model()->flags(indexes.at(i)) & Qt::ItemIsDragEnabled))
            indexes.removeAt(i);
    if (indexes.isEmpty())
        return;
    QMimeData *pData = model()->mimeData(indexes);
    if (!pData)
        return;
    // Set after the early returns, which would otherwise leave it on. A drop into this list
    // inserts its row while exec() is still running.
    m_fItemInMotion = true;
    const QPersistentModelIndex dragged(indexes.first());
    auto *pDrag = new QDrag(this);
    pDrag->setPixmap(dragPixmap(dragged));
    pDrag->setMimeData(pData);
    pDrag->setHotSpot(QPoint(5, 5));
    /* The drop inserted a new item for the machine; the old row goes. */
    if (pDrag->exec(supportedActions, Qt::MoveAction) == Qt::MoveAction && dragged.isValid())
        model()->removeRows(dragged.row(), 1);
    m_fItemInMotion = false;
    setUpdatesEnabled(true);
}

QPixmap UIVMListView::dragPixmap(const QModelIndex &index) const
{
    QString strText = index.data(Qt::DisplayRole).toString();
    if (strText.size() > 100)
        strText = strText.left(97) + "...";
    const QRect textRect = fontMetrics().boundingRect(strText);
    const QPixmap icon = index.data(Qt::DecorationRole).value<QIcon>().pixmap(32, 32, QIcon::Normal, QIcon::Off);
    // With a 32 by 32 icon and text of 50 by 16 this gives 110 by 83: the icon at 15, the text at
    // 52, and 15 left below.
    const QSize size(qMax(icon.width(), textRect.width() + 30) + 30, icon.height() + textRect.height() + 35);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(QColor(80, 80, 80));
        painter.drawRoundedRect(1, 1, size.width() - 2, size.height() - 2, 6, 6);
        painter.drawPixmap((size.width() - icon.width()) / 2, 15, icon);
        painter.setPen(Qt::white);
        painter.setFont(font());
        painter.drawText(QRect(15, icon.height() + 20, size.width() - 30, textRect.height()), Qt::AlignCenter, strText);
        // DestinationIn scales the alpha already painted by 177/255, so the whole box turns
        // translucent while its empty corners stay clear.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.fillRect(image.rect(), QColor(0, 0, 0, 177));
    }
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.drawImage(0, 0, image);
    return pixmap;
}

// Runs after the base class has answered. Each plain return keeps that answer; only a known suffix
// with a fitting action overrides it. Machine files prefer a link to a copy, while appliances and
// extension packs take a copy only.
void UIVMListView::checkDragEvent(QDragMoveEvent *pEvent)
{
    if (!pEvent->mimeData()->hasUrls())
        return;
    const QString strFile = pEvent->mimeData()->urls().first().toLocalFile();
    const auto endsWithAny = [&strFile](const QStringList &suffixes) {
        for (const QString &strSuffix : suffixes)
            if (strFile.endsWith(strSuffix, Qt::CaseInsensitive))
                return true;
        return false;
    };
    const Qt::DropActions offered = pEvent->possibleActions();
    if (endsWithAny(gMachineFileExtensions()))
    {
        if (offered & Qt::LinkAction)
            pEvent->setDropAction(Qt::LinkAction);
        else if (offered & Qt::CopyAction)
            pEvent->setDropAction(Qt::CopyAction);
        else
            return;
    }
    else if (endsWithAny(gApplianceFileExtensions()) || endsWithAny(gExtPackFileExtensions()))
    {
        if (!(offered & Qt::CopyAction))
            return;
        pEvent->setDropAction(Qt::CopyAction);
    }
    else
        return;
    pEvent->accept();
}

void UIVMListView::dragEnterEvent(QDragEnterEvent *pEvent)
{
    // A modal dialog blocks the window, so the drag is refused on entry, before the base class can
    // accept it.
    if (QApplication::activeModalWidget())
    {
        pEvent->ignore();
        return;
    }
    QIListView::dragEnterEvent(pEvent);
    checkDragEvent(pEvent);
}

void UIVMListView::dragMoveEvent(QDragMoveEvent *pEvent)
{
    QIListView::dragMoveEvent(pEvent);
    checkDragEvent(pEvent);
}

void UIVMListView::dropEvent(QDropEvent *pEvent)
{
    // The list's own format is tested first, so a dragged machine is never treated as a file, even
    // if its data also holds URLs.
    if (pEvent->mimeData()->hasFormat(UIVMItemMimeData::type()))
        QIListView::dropEvent(pEvent);
    else if (pEvent->mimeData()->hasUrls())
    {
        pEvent->setDropAction(pEvent->proposedAction());
        pEvent->accept();
        emit sigUrlsDropped(pEvent->mimeData()->urls());
    }
}
