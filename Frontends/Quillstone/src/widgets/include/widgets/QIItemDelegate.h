// QIItemDelegate: an item delegate whose background painting the views' own painters may call.
#pragma once

#include <QItemDelegate>

class QIItemDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    using QItemDelegate::QItemDelegate;
    using QItemDelegate::drawBackground;
};
