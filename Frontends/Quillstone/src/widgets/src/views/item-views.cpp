// The item views that publish their protected events.
#include <widgets/QITableView.h>
#include <widgets/QITreeView.h>
#include <widgets/QITreeWidget.h>

#include <QMouseEvent>
#include <QPainter>

void QITableView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    emit sigCurrentChanged(current, previous);
    QTableView::currentChanged(current, previous);
}

QITreeView::QITreeView(QWidget *pParent)
    : QTreeView(pParent)
{
    setHeaderHidden(true);
    setRootIsDecorated(false);
}

void QITreeView::currentChanged(const QModelIndex &aCurrent, const QModelIndex &aPrevious)
{
    emit currentItemChanged(aCurrent, aPrevious);
    QTreeView::currentChanged(aCurrent, aPrevious);
}

void QITreeView::mousePressEvent(QMouseEvent *pEvent)
{
    pEvent->ignore();
    emit mousePressed(pEvent);
    if (!pEvent->isAccepted())
        QTreeView::mousePressEvent(pEvent);
}

void QITreeView::mouseDoubleClickEvent(QMouseEvent *pEvent)
{
    pEvent->ignore();
    emit mouseDoubleClicked(pEvent);
    if (!pEvent->isAccepted())
        QTreeView::mouseDoubleClickEvent(pEvent);
}

void QITreeView::mouseMoveEvent(QMouseEvent *pEvent)
{
    pEvent->ignore();
    emit mouseMoved(pEvent);
    if (!pEvent->isAccepted())
        QTreeView::mouseMoveEvent(pEvent);
}

void QITreeView::drawBranches(QPainter *pPainter, const QRect &rect, const QModelIndex &index) const
{
    emit drawItemBranches(pPainter, rect, index);
    QTreeView::drawBranches(pPainter, rect, index);
}

void QITreeWidget::setSizeHintForItems(const QSize &size)
{
    for (int i = 0; i < topLevelItemCount(); ++i)
        topLevelItem(i)->setSizeHint(0, size);
}

void QITreeWidget::paintEvent(QPaintEvent *pEvent)
{
    {
        QPainter painter(viewport());
        for (QTreeWidgetItemIterator it(this); *it; ++it)
            emit painted(*it, &painter);
    }
    QTreeWidget::paintEvent(pEvent);
}

void QITreeWidget::resizeEvent(QResizeEvent *pEvent)
{
    QAbstractItemView::resizeEvent(pEvent);
    emit resized(pEvent->size(), pEvent->oldSize());
}
