// QITreeView: a tree view (no header, no root decoration) that publishes its current-item
// changes, branch painting and mouse events as signals. A receiver takes over a mouse event by
// accepting it; the view then leaves it alone.
#pragma once

#include <QTreeView>

class QITreeView : public QTreeView
{
    Q_OBJECT

signals:
    void currentItemChanged(const QModelIndex &aCurrent, const QModelIndex &aPrevious);
    /** Receivers paint their own branch decorations; the view's come after. */
    void drawItemBranches(QPainter *aPainter, const QRect &aRect, const QModelIndex &aIndex) const;
    void mouseMoved(QMouseEvent *aEvent);
    void mousePressed(QMouseEvent *aEvent);
    void mouseDoubleClicked(QMouseEvent *aEvent);

public:
    explicit QITreeView(QWidget *pParent = nullptr);

protected slots:
    void currentChanged(const QModelIndex &aCurrent, const QModelIndex &aPrevious) override;

protected:
    void mousePressEvent(QMouseEvent *pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *pEvent) override;
    void mouseMoveEvent(QMouseEvent *pEvent) override;
    void drawBranches(QPainter *pPainter, const QRect &rect, const QModelIndex &index) const override;
};
