// What both category selectors share: the records and their lookups.
#include <settings/QuilSettingsSelector.h>
#include <settings/UISettingsPage.h>

#include <QWidget>

QuilSettingsSelector::QuilSettingsSelector(QWidget *pParent)
    : QObject(pParent)
{
}

QuilSettingsSelector::~QuilSettingsSelector()
{
    qDeleteAll(m_list);
}

void QuilSettingsSelector::setCategoryText(int iId, const QString &strText)
{
    if (SelectorCategory *pCategory = categoryById(iId))
        pCategory->setText(strText);
}

QString QuilSettingsSelector::categoryTextByPage(UISettingsPage *pPage) const
{
    const SelectorCategory *pCategory = categoryByPage(pPage);
    return pCategory ? pCategory->text() : QString("");
}

QWidget *QuilSettingsSelector::categoryPage(int iId) const
{
    const SelectorCategory *pCategory = categoryById(iId);
    return pCategory ? pCategory->page() : nullptr;
}

QWidget *QuilSettingsSelector::categoryRootPage(int iId) const
{
    return categoryPage(iId);
}

void QuilSettingsSelector::selectCategoryByLink(const QString &strLink)
{
    selectCategoryById(categoryIdByLink(strLink));
}

QList<UISettingsPage *> QuilSettingsSelector::categoryPages() const
{
    QList<UISettingsPage *> pages;
    for (const SelectorCategory *pCategory : m_list)
        if (pCategory->page())
            pages << pCategory->page();
    return pages;
}

QList<QWidget *> QuilSettingsSelector::topLevelPages() const
{
    QList<QWidget *> pages;
    for (UISettingsPage *pPage : categoryPages())
        pages << pPage;
    return pages;
}

SelectorCategory *QuilSettingsSelector::categoryById(int iId) const
{
    for (SelectorCategory *pCategory : m_list)
        if (pCategory->id() == iId)
            return pCategory;
    return nullptr;
}

SelectorCategory *QuilSettingsSelector::categoryByLink(const QString &strLink) const
{
    for (SelectorCategory *pCategory : m_list)
        if (pCategory->link() == strLink)
            return pCategory;
    return nullptr;
}

SelectorCategory *QuilSettingsSelector::categoryByPage(UISettingsPage *pPage) const
{
    for (SelectorCategory *pCategory : m_list)
        if (pCategory->page() == pPage)
            return pCategory;
    return nullptr;
}
