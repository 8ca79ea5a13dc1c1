// QuilSettingsToolBarSelector: the categories as checkable tool-bar buttons with large icons. A
// top-level category without a page becomes a tab widget that holds its children's pages.
#pragma once

#include <settings/QuilSettingsSelector.h>

class QAction;
class QActionGroup;
class QITabWidget;
class UIToolBar;

class QuilSettingsToolBarSelector : public QuilSettingsSelector
{
    Q_OBJECT

public:
    explicit QuilSettingsToolBarSelector(QWidget *pParent = nullptr);
    ~QuilSettingsToolBarSelector() override;

    QWidget *selectorWidget() const override;
    QWidget *addCategory(const QString &strBigIcon, const QString &strBigIconDisabled, const QString &strSmallIcon,
                         const QString &strSmallIconDisabled, int iId, const QString &strLink,
                         UISettingsPage *pPage = nullptr, int iParentId = -1) override;
    void setCategoryText(int iId, const QString &strText) override;
    QString categoryText(int iId) const override;
    int currentCategoryId() const override;
    int categoryIdByLink(const QString &strLink) const override;
    QWidget *categoryPage(int iId) const override;
    QWidget *categoryRootPage(int iId) const override;
    void selectCategoryById(int iId) override;
    void setCategoryVisible(int iId, bool fVisible) override;
    QList<QWidget *> topLevelPages() const override;
    int minimumSelectorWidth() const override;
    void clearCategories() override;

private slots:
    void settingsGroupChanged(QAction *aAction);
    void settingsGroupChanged(int aIndex);

private:
    class SelectorActionCategory;

    SelectorActionCategory *actionCategoryById(int iId) const;
    SelectorActionCategory *categoryByAction(QAction *pAction) const;
    SelectorActionCategory *categoryByTabIndex(QITabWidget *pTabWidget, int iIndex) const;

    UIToolBar *m_pToolBar;
    QActionGroup *m_pActionGroup;
};
