// QITabWidget: Qt's tab widget under the GUI's own name.
#pragma once

#include <QTabWidget>

class QITabWidget : public QTabWidget
{
    Q_OBJECT

public:
    explicit QITabWidget(QWidget *pParent = nullptr)
        : QTabWidget(pParent)
    {
    }
};
