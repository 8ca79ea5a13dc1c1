// The small buttons of the GUI: the system's help button that replaces a button box's
// standard Help button, and the mini cancel button of progress widgets and search panels
// with its twin for reset actions.
#pragma once

#include <widgets/QIToolButton.h>
#include <widgets/QIWithRetranslateUI.h>

#include <QPushButton>

class UIHelpButton : public QIWithRetranslateUI<QPushButton>
{
    Q_OBJECT

public:
    explicit UIHelpButton(QWidget *pParent = nullptr);
    /** Takes the icon, text, shortcut, flatness and default states of another button. */
    void initFrom(QPushButton *pOther);

protected:
    void retranslateUi() override;
};

class UIMiniCancelButton : public QIWithRetranslateUI<QIToolButton>
{
    Q_OBJECT

public:
    explicit UIMiniCancelButton(QWidget *pParent = nullptr);
    void removeBorder() { setStyleSheet("QToolButton { border: 0px }"); }

protected:
    void retranslateUi() override {}
};

/** The mini cancel button under its own name, for reset actions. */
class UIResetButton : public UIMiniCancelButton
{
    Q_OBJECT

public:
    using UIMiniCancelButton::UIMiniCancelButton;
};
