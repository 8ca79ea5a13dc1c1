// The small buttons of the GUI: the system's help button that replaces a button box's
// standard Help button, a tool button and the mini cancel button of progress widgets.
#pragma once

#include <QPushButton>
#include <QToolButton>

class QIToolButton : public QToolButton
{
    Q_OBJECT

public:
    explicit QIToolButton(QWidget *pParent = nullptr);
};

class UIHelpButton : public QPushButton
{
    Q_OBJECT

public:
    explicit UIHelpButton(QWidget *pParent = nullptr);
    /** Takes the icon, text, shortcut, flatness and default states of another button. */
    void initFrom(QPushButton *pOther);
};

class UIMiniCancelButton : public QIToolButton
{
    Q_OBJECT

public:
    explicit UIMiniCancelButton(QWidget *pParent = nullptr);
};
