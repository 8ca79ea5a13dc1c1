/*
 * Swaps the standard Help button of Qt's button box for a UIHelpButton and places extra widgets or
 * layouts in the row's free space. Setting or adding buttons ends in retranslateUi(), which makes
 * the swap, and button() then answers for Help from the kept pointer. The extra content goes into
 * the box's own layout, and nothing is added if that is not a box layout.
 */
#include <widgets/QIDialogButtonBox.h>

#include <widgets/UIHelpButton.h>

#include <QBoxLayout>
#include <QPushButton>

QIDialogButtonBox::QIDialogButtonBox(QWidget *pParent)
    : QDialogButtonBox(pParent)
{
}

QIDialogButtonBox::QIDialogButtonBox(StandardButtons buttons, Qt::Orientation orientation, QWidget *pParent)
    : QDialogButtonBox(pParent)
{
    setOrientation(orientation);
    setStandardButtons(buttons);
}

QPushButton *QIDialogButtonBox::button(StandardButton which) const
{
    QPushButton *pButton = QDialogButtonBox::button(which);
    // After the swap the base class no longer knows a standard Help button and returns null for
    // it.
    if (!pButton && which == Help)
        pButton = m_pHelpButton;
    return pButton;
}

void QIDialogButtonBox::setStandardButtons(StandardButtons buttons)
{
    QDialogButtonBox::setStandardButtons(buttons);
    retranslateUi();
}

QPushButton *QIDialogButtonBox::addButton(const QString &strText, ButtonRole role)
{
    QPushButton *pButton = QDialogButtonBox::addButton(strText, role);
    retranslateUi();
    return pButton;
}

QPushButton *QIDialogButtonBox::addButton(StandardButton button)
{
    QPushButton *pButton = QDialogButtonBox::addButton(button);
    retranslateUi();
    return pButton;
}

void QIDialogButtonBox::retranslateUi()
{
    QPushButton *pStandard = QDialogButtonBox::button(Help);
    if (!pStandard)
        return;
    if (!m_pHelpButton)
        m_pHelpButton = new UIHelpButton;
    // The standard button is the source for initFrom(), so it can be deleted only afterwards;
    // removeButton() takes it out of the box without deleting it.
    m_pHelpButton->initFrom(pStandard);
    removeButton(pStandard);
    delete pStandard;
    QDialogButtonBox::addButton(m_pHelpButton, HelpRole);
}

QBoxLayout *QIDialogButtonBox::boxLayout() const
{
    return qobject_cast<QBoxLayout *>(layout());
}

// Gives the index of the first spacer, or the item count when there is none.
int QIDialogButtonBox::findEmptySpace(QBoxLayout *pLayout)
{
    int i = 0;
    for (; i < pLayout->count(); ++i)
        if (pLayout->itemAt(i)->spacerItem())
            break;
    return i;
}

void QIDialogButtonBox::addExtraWidget(QWidget *pWidget)
{
    if (QBoxLayout *pLayout = boxLayout())
    {
        const int i = findEmptySpace(pLayout);
        // Turns [stretch, OK, Cancel] with i = 0 into [stretch, widget, stretch, OK, Cancel], so
        // the widget sits between two stretches.
        pLayout->insertWidget(i + 1, pWidget);
        pLayout->insertStretch(i + 2);
    }
}

void QIDialogButtonBox::addExtraLayout(QLayout *pExtra)
{
    if (QBoxLayout *pLayout = boxLayout())
    {
        const int i = findEmptySpace(pLayout);
        pLayout->insertLayout(i + 1, pExtra);
        pLayout->insertStretch(i + 2);
    }
}
