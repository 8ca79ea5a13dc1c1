// QITreeWidget: a tree widget that lets receivers paint under every item (collapsed ones too)
// before it paints itself, and reports its resizes.
#pragma once

#include <QTreeWidget>

class QITreeWidget : public QTreeWidget
{
    Q_OBJECT

signals:
    void painted(QTreeWidgetItem *aItem, QPainter *aPainter);
    void resized(const QSize &aSize, const QSize &aOldSize);

public:
    explicit QITreeWidget(QWidget *pParent = nullptr)
        : QTreeWidget(pParent)
    {
    }

    /** Sets the size hint of column 0 of every top-level item. */
    void setSizeHintForItems(const QSize &size);

protected:
    void paintEvent(QPaintEvent *pEvent) override;
    void resizeEvent(QResizeEvent *pEvent) override;
};
