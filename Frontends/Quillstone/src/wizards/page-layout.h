// The layout a page of the machine wizards starts with: a vertical main layout without
// a bottom margin at the page's default size, and word-wrapping text labels.
#pragma once

#include <widgets/QILabel.h>

#include <QVBoxLayout>

inline QVBoxLayout *wizardMainLayout(QWidget *pPage)
{
    pPage->resize(600, 400);
    auto *pLayout = new QVBoxLayout(pPage);
    pLayout->setObjectName("m_pLayout1");
    QMargins margins = pLayout->contentsMargins();
    margins.setBottom(0);
    pLayout->setContentsMargins(margins);
    return pLayout;
}

inline QILabel *wizardLabel(QWidget *pPage, const char *pszName)
{
    auto *pLabel = new QILabel(pPage);
    pLabel->setObjectName(pszName);
    pLabel->setWordWrap(true);
    return pLabel;
}
