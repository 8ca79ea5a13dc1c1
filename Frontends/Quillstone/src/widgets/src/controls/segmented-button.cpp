// The segmented buttons.
//
// Each segment's click is relayed with its index by a connection of its own (the Qt 5 form of
// a signal mapper).
#include <widgets/QIToolButton.h>
#include <widgets/UIRoundRectSegmentedButton.h>

#include <QHBoxLayout>

// A segment's index is its place in both m_buttons and the layout, counted from 0; a count of zero
// or less makes no buttons.
UIRoundRectSegmentedButton::UIRoundRectSegmentedButton(int cCount, QWidget *pParent)
    : QWidget(pParent)
{
    auto *pLayout = new QHBoxLayout(this);
    for (int i = 0; i < cCount; ++i)
    {
        auto *pButton = new QIToolButton(this);
        pButton->setAutoRaise(true);
        // Tab reaches the button, but a mouse click does not take the keyboard focus.
        pButton->setFocusPolicy(Qt::TabFocus);
        pButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_buttons << pButton;
        pLayout->addWidget(pButton);
        // The index is captured by value, so each connection keeps its own number after the loop
        // has moved on.
        connect(pButton, &QIToolButton::clicked, this, [this, i] { emit clicked(i); });
    }
}

void UIRoundRectSegmentedButton::setTitle(int iSegment, const QString &strTitle)
{
    m_buttons.at(iSegment)->setText(strTitle);
}

void UIRoundRectSegmentedButton::setToolTip(int iSegment, const QString &strTip)
{
    m_buttons.at(iSegment)->setToolTip(strTip);
}

void UIRoundRectSegmentedButton::setIcon(int iSegment, const QIcon &icon)
{
    m_buttons.at(iSegment)->setIcon(icon);
}

void UIRoundRectSegmentedButton::setEnabled(int iSegment, bool fEnabled)
{
    m_buttons.at(iSegment)->setEnabled(fEnabled);
}

void UIRoundRectSegmentedButton::animateClick(int iSegment)
{
    // The button is released after 100 ms, and clicked(iSegment) follows then, not before this
    // call returns.
    m_buttons.at(iSegment)->animateClick(100);
}

UITexturedSegmentedButton::UITexturedSegmentedButton(int cCount, QWidget *pParent)
    : UIRoundRectSegmentedButton(cCount, pParent)
{
    // The base constructor has already filled m_buttons. Checkable, auto-exclusive siblings behave
    // like radio buttons: checking one unchecks the others.
    for (QIToolButton *pButton : qAsConst(m_buttons))
    {
        pButton->setAutoExclusive(true);
        pButton->setCheckable(true);
    }
}
