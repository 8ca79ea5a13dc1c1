#include <widgets/UIHelpButton.h>

#include <QStyle>

QIToolButton::QIToolButton(QWidget *pParent)
    : QToolButton(pParent)
{
    setAutoRaise(true);
}

UIHelpButton::UIHelpButton(QWidget *pParent)
    : QPushButton(pParent)
{
}

void UIHelpButton::initFrom(QPushButton *pOther)
{
    setIcon(pOther->icon());
    setText(pOther->text());
    setShortcut(pOther->shortcut());
    setFlat(pOther->isFlat());
    setAutoDefault(pOther->autoDefault());
    setDefault(pOther->isDefault());
}

UIMiniCancelButton::UIMiniCancelButton(QWidget *pParent)
    : QIToolButton(pParent)
{
    setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
}
