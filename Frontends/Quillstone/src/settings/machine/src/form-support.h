// What the machine pages' forms share: naming a widget and making a right-aligned row label.
#pragma once

#include <widgets/QIAdvancedSlider.h>

#include <QLabel>
#include <QString>
#include <QWidget>

#include <initializer_list>

namespace machineform {

template <class W>
W *named(W *pWidget, const char *pszName)
{
    pWidget->setObjectName(pszName);
    return pWidget;
}

inline QLabel *rowLabel(QWidget *pParent, const char *pszName)
{
    QLabel *pLabel = named(new QLabel(pParent), pszName);
    pLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return pLabel;
}

/** A horizontal slider with ticks below. */
inline QIAdvancedSlider *tickedSlider(QWidget *pParent, const char *pszName)
{
    auto *pSlider = named(new QIAdvancedSlider(Qt::Horizontal, pParent), pszName);
    pSlider->setTickPosition(QSlider::TicksBelow);
    return pSlider;
}

inline void setAllEnabled(std::initializer_list<QWidget *> widgets, bool fEnabled)
{
    for (QWidget *pWidget : widgets)
        pWidget->setEnabled(fEnabled);
}

/** Each widget follows the one before it in the tab chain; null entries are skipped. */
inline void chainTabOrder(std::initializer_list<QWidget *> widgets)
{
    QWidget *pPrevious = nullptr;
    for (QWidget *pWidget : widgets)
    {
        if (!pWidget)
            continue;
        if (pPrevious)
            QWidget::setTabOrder(pPrevious, pWidget);
        pPrevious = pWidget;
    }
}

} // namespace machineform
