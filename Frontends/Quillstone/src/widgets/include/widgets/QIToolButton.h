// The library's tool button: Qt's, under the GUI's own name.
#pragma once

#include <QToolButton>

class QIToolButton : public QToolButton
{
    Q_OBJECT

public:
    explicit QIToolButton(QWidget *pParent = nullptr)
        : QToolButton(pParent)
    {
    }
};
