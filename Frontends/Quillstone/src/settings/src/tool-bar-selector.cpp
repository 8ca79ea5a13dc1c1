// The tool-bar variant of the category selector: one checkable action per top-level category;
// the pages of a page-less group's children are the tabs of the group's tab widget.
#include <settings/QuilSettingsToolBarSelector.h>
#include <settings/UISettingsPage.h>

#include <widgets/QITabWidget.h>
#include <widgets/UIToolBar.h>

#include <QAction>
#include <QActionGroup>
#include <QLayout>
#include <QPointer>

// Shows top-level categories as exclusive tool-bar actions and the pages of a group's children as
// tabs. Each category is a record in m_list that ties its id, page, action and, for a group, tab
// widget together; the methods look records up there by id, action or tab. A click on an action
// passes through the action group to settingsGroupChanged(), which emits categoryChanged() with
// the id. A parent has to be added before its children, because its tab widget must exist when
// they arrive.
class QuilSettingsToolBarSelector::SelectorActionCategory : public SelectorCategory
{
public:
    SelectorActionCategory(const QIcon &icon, int iId, const QString &strLink, UISettingsPage *pPage,
                           int iParentId, QObject *pActionParent)
        : SelectorCategory(icon, iId, strLink, pPage, iParentId)
        , m_pAction(new QAction(icon, QString(""), pActionParent))
    {
        // The exclusive group can remember the current category only through checkable actions;
        // currentCategoryId() asks it for the checked one.
        m_pAction->setCheckable(true);
    }

    QAction *action() const { return m_pAction; }
    QITabWidget *tabWidget() const { return m_pTabWidget; }
    void setTabWidget(QITabWidget *pTabWidget) { m_pTabWidget = pTabWidget; }

private:
    /* Qt children: the action of the selector (gone after clearCategories), the tab widget of the
       page stack that holds it. */
    QPointer<QAction> m_pAction;
    QITabWidget *m_pTabWidget = nullptr;
};

namespace {
QIcon toolBarSelectorIcon(const QString &strIcon, const QString &strDisabledIcon)
{
    QIcon icon(strIcon);
    // Without a file for the disabled state, Qt derives the greyed image from the normal one.
    if (!strDisabledIcon.isEmpty())
        icon.addFile(strDisabledIcon, QSize(), QIcon::Disabled);
    return icon;
}
} // namespace

QuilSettingsToolBarSelector::QuilSettingsToolBarSelector(QWidget *pParent)
    : QuilSettingsSelector(pParent)
    , m_pToolBar(new UIToolBar(pParent))
    , m_pActionGroup(new QActionGroup(this))
{
    m_pToolBar->setUsesTextLabel(true);
    m_pToolBar->setIconSize(QSize(32, 32));
    m_pActionGroup->setExclusive(true);
    // The slot has two overloads, so the one taking an action must be named explicitly.
    connect(m_pActionGroup, &QActionGroup::triggered, this,
            qOverload<QAction *>(&QuilSettingsToolBarSelector::settingsGroupChanged));
}

QuilSettingsToolBarSelector::~QuilSettingsToolBarSelector()
{
    // The tool bar is a child of the parent widget, not of the selector, and would otherwise
    // outlive it.
    delete m_pToolBar;
}

QWidget *QuilSettingsToolBarSelector::selectorWidget() const
{
    return m_pToolBar;
}

QWidget *QuilSettingsToolBarSelector::addCategory(const QString &strBigIcon, const QString &strBigIconDisabled,
                                                  const QString &strSmallIcon, const QString &strSmallIconDisabled,
                                                  int iId, const QString &strLink, UISettingsPage *pPage,
                                                  int iParentId)
{
    auto *pCategory = new SelectorActionCategory(toolBarSelectorIcon(strBigIcon, strBigIconDisabled), iId, strLink,
                                                 pPage, iParentId, this);
    // The record is kept even if the parent is not found below, so the id and its page can still
    // be looked up.
    m_list << pCategory;

    if (iParentId == -1)
    {
        // Only top-level actions join the group and the bar. A child's action exists but is not
        // displayed; its tab stands for it.
        m_pActionGroup->addAction(pCategory->action());
        m_pToolBar->addAction(pCategory->action());
        if (pPage)
        {
            pPage->setContentsMargins(0, 0, 0, 0);
            if (pPage->layout())
                pPage->layout()->setContentsMargins(0, 0, 0, 0);
            return pPage;
        }
        // The tab widget has no parent yet. The caller takes it over by placing it in the page
        // stack.
        auto *pTabWidget = new QITabWidget;
        pTabWidget->setContentsMargins(0, 0, 0, 0);
        pCategory->setTabWidget(pTabWidget);
        return pTabWidget;
    }

    SelectorActionCategory *pParent = actionCategoryById(iParentId);
    if (!pParent)
        return nullptr;
    if (pPage)
    {
        pPage->setContentsMargins(9, 5, 9, 9);
        if (pPage->layout())
            pPage->layout()->setContentsMargins(0, 0, 0, 0);
        // Only a group without a page of its own has a tab widget. The tab starts without a
        // caption and gets it from setCategoryText().
        if (pParent->tabWidget())
            pParent->tabWidget()->addTab(pPage, toolBarSelectorIcon(strSmallIcon, strSmallIconDisabled), QString(""));
    }
    // Null tells the caller not to stack the page, since it already sits in the group's tab.
    return nullptr;
}

void QuilSettingsToolBarSelector::setCategoryText(int iId, const QString &strText)
{
    SelectorActionCategory *pCategory = actionCategoryById(iId);
    if (!pCategory)
        return;
    // The record keeps the text as well, because setCategoryVisible() needs it to caption a tab
    // that it adds again.
    QuilSettingsSelector::setCategoryText(iId, strText);
    if (pCategory->action())
        pCategory->action()->setText(strText);
    if (pCategory->parentId() == -1 || !pCategory->page())
        return;
    if (SelectorActionCategory *pParent = actionCategoryById(pCategory->parentId()); pParent && pParent->tabWidget())
    {
        const int iIndex = pParent->tabWidget()->indexOf(pCategory->page());
        // The index is -1 while the tab is hidden; the new text then appears when the tab returns.
        if (iIndex != -1)
            pParent->tabWidget()->setTabText(iIndex, strText);
    }
}

QString QuilSettingsToolBarSelector::categoryText(int iId) const
{
    const SelectorCategory *pCategory = categoryById(iId);
    return pCategory ? pCategory->text() : QString("");
}

// Yields the top-level id even when one of a group's tabs is in front, and -1 when no action is
// checked.
int QuilSettingsToolBarSelector::currentCategoryId() const
{
    const SelectorActionCategory *pCategory = categoryByAction(m_pActionGroup->checkedAction());
    return pCategory ? pCategory->id() : -1;
}

int QuilSettingsToolBarSelector::categoryIdByLink(const QString &strLink) const
{
    const SelectorCategory *pCategory = categoryByLink(strLink);
    return pCategory ? pCategory->id() : -1;
}

// A group answers with its tab widget in place of a page.
QWidget *QuilSettingsToolBarSelector::categoryPage(int iId) const
{
    const SelectorActionCategory *pCategory = actionCategoryById(iId);
    if (!pCategory)
        return nullptr;
    if (pCategory->page())
        return pCategory->page();
    return pCategory->tabWidget();
}

QWidget *QuilSettingsToolBarSelector::categoryRootPage(int iId) const
{
    const SelectorActionCategory *pCategory = actionCategoryById(iId);
    if (!pCategory)
        return nullptr;
    // Climbs until a category without a parent is reached. For id 7 under id 3, the result is the
    // page or tab widget of 3.
    if (pCategory->parentId() >= 0)
        return categoryRootPage(pCategory->parentId());
    if (pCategory->page())
        return pCategory->page();
    return pCategory->tabWidget();
}

void QuilSettingsToolBarSelector::selectCategoryById(int iId)
{
    SelectorActionCategory *pCategory = actionCategoryById(iId);
    if (!pCategory)
        return;
    if (pCategory->parentId() == -1)
    {
        // The action is triggered and not merely checked, because only a trigger makes the group
        // signal the change that switches the page.
        if (pCategory->action())
            pCategory->action()->activate(QAction::Trigger);
        return;
    }
    SelectorActionCategory *pParent = actionCategoryById(pCategory->parentId());
    if (pParent && pParent->tabWidget())
    {
        // The group comes to the front first, then the child's tab is chosen inside it.
        if (pParent->action())
            pParent->action()->activate(QAction::Trigger);
        const int iIndex = pParent->tabWidget()->indexOf(pCategory->page());
        if (iIndex != -1)
            pParent->tabWidget()->setCurrentIndex(iIndex);
    }
}

void QuilSettingsToolBarSelector::setCategoryVisible(int iId, bool fVisible)
{
    SelectorActionCategory *pCategory = actionCategoryById(iId);
    if (!pCategory)
        return;
    if (pCategory->action())
        pCategory->action()->setVisible(fVisible);
    if (pCategory->parentId() == -1 || !pCategory->page())
        return;
    SelectorActionCategory *pParent = actionCategoryById(pCategory->parentId());
    if (!pParent || !pParent->tabWidget())
        return;
    QITabWidget *pTabWidget = pParent->tabWidget();
    const int iIndex = pTabWidget->indexOf(pCategory->page());
    // Tabs are added and removed instead of hidden, and the index test makes repeated calls
    // harmless. A returning tab goes to the end: hiding and showing the first of three leaves it
    // third. Removing a tab does not delete its page.
    if (fVisible && iIndex == -1)
        pTabWidget->addTab(pCategory->page(), pCategory->text());
    else if (!fVisible && iIndex != -1)
        pTabWidget->removeTab(iIndex);
}

// Lists pages in order of registration, with the tab widget standing in for a group. Children are
// left out because their group already contains them.
QList<QWidget *> QuilSettingsToolBarSelector::topLevelPages() const
{
    QList<QWidget *> pages;
    for (SelectorCategory *pEntry : m_list)
    {
        const auto *pCategory = static_cast<const SelectorActionCategory *>(pEntry);
        if (pCategory->parentId() != -1)
            continue;
        if (pCategory->page())
            pages << pCategory->page();
        else if (pCategory->tabWidget())
            pages << pCategory->tabWidget();
    }
    return pages;
}

int QuilSettingsToolBarSelector::minimumSelectorWidth() const
{
    return m_pToolBar->sizeHint().width() + 20;
}

void QuilSettingsToolBarSelector::clearCategories()
{
    /* The records stay; their actions go. */
    const QList<QAction *> actions = m_pActionGroup->actions();
    for (QAction *pAction : actions)
        delete pAction;
}

void QuilSettingsToolBarSelector::settingsGroupChanged(QAction *aAction)
{
    if (const SelectorActionCategory *pCategory = categoryByAction(aAction))
        emit categoryChanged(pCategory->id());
}

void QuilSettingsToolBarSelector::settingsGroupChanged(int aIndex)
{
    // The tab widget is taken from sender(), so this works only when called through a signal.
    auto *pTabWidget = qobject_cast<QITabWidget *>(sender());
    if (!pTabWidget)
        return;
    const SelectorActionCategory *pCategory = categoryByTabIndex(pTabWidget, aIndex);
    if (pCategory && pCategory->page() && !pCategory->tabWidget())
    {
        emit categoryChanged(pCategory->id());
        return;
    }
    if (const SelectorActionCategory *pCurrent = categoryByTabIndex(pTabWidget, pTabWidget->currentIndex()))
        emit categoryChanged(pCurrent->id());
}

QuilSettingsToolBarSelector::SelectorActionCategory *QuilSettingsToolBarSelector::actionCategoryById(int iId) const
{
    /* Every record of this selector is an action category. */
    return static_cast<SelectorActionCategory *>(categoryById(iId));
}

QuilSettingsToolBarSelector::SelectorActionCategory *QuilSettingsToolBarSelector::categoryByAction(QAction *pAction) const
{
    // Records whose action has been deleted hold a null pointer, so a search for null would
    // wrongly match the first of them.
    if (!pAction)
        return nullptr;
    for (SelectorCategory *pEntry : m_list)
        if (static_cast<SelectorActionCategory *>(pEntry)->action() == pAction)
            return static_cast<SelectorActionCategory *>(pEntry);
    return nullptr;
}

QuilSettingsToolBarSelector::SelectorActionCategory *
QuilSettingsToolBarSelector::categoryByTabIndex(QITabWidget *pTabWidget, int iIndex) const
{
    // A tab widget that belongs to none of the records is turned away before its pages are
    // searched.
    bool fOwned = false;
    for (SelectorCategory *pEntry : m_list)
        fOwned = fOwned || static_cast<SelectorActionCategory *>(pEntry)->tabWidget() == pTabWidget;
    if (!fOwned)
        return nullptr;
    QWidget *pPage = pTabWidget->widget(iIndex);
    for (SelectorCategory *pEntry : m_list)
        if (pPage && pEntry->page() == pPage)
            return static_cast<SelectorActionCategory *>(pEntry);
    return nullptr;
}
