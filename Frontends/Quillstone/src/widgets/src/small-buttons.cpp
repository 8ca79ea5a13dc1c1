#include <widgets/UIHelpButton.h>

#include <globals/UIIconPool.h>

UIHelpButton::UIHelpButton(QWidget *pParent)
    : QIWithRetranslateUI<QPushButton>(pParent)
{
    retranslateUi();
}

void UIHelpButton::initFrom(QPushButton *pOther)
{
    setIcon(pOther->icon());
    setText(pOther->text());
    setShortcut(pOther->shortcut());
    setFlat(pOther->isFlat());
    setAutoDefault(pOther->autoDefault());
    setDefault(pOther->isDefault());
    retranslateUi();
}

void UIHelpButton::retranslateUi()
{
    // Setting a text with a mnemonic replaces the button's shortcut: keep the one it had.
    const QKeySequence kept = shortcut();
    setText(tr("&Help"));
    setShortcut(kept.isEmpty() ? QKeySequence(QKeySequence::HelpContents) : kept);
}

UIMiniCancelButton::UIMiniCancelButton(QWidget *pParent)
    : QIWithRetranslateUI<QIToolButton>(pParent)
{
    setAutoRaise(true);
    setFocusPolicy(Qt::TabFocus);
    setShortcut(Qt::Key_Escape);
    setIcon(UIIconPool::defaultIcon(UIIconPool::DialogCancelIcon));
}
