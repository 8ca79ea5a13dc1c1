// StorageDelegate: paints the rows of the storage tree from the storage model's roles: icon,
// text shortened to the room left and, on the selected controller, its add buttons.
#pragma once

#include <QItemDelegate>

class StorageDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    explicit StorageDelegate(QObject *pParent = nullptr) : QItemDelegate(pParent) {}

    void paint(QPainter *pPainter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
