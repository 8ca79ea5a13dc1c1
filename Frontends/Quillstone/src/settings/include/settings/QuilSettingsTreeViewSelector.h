// QuilSettingsTreeViewSelector: the categories as a one-column tree of top-level items, sorted
// by id. Categories without a page are left out; their children show as top-level entries.
#pragma once

#include <settings/QuilSettingsSelector.h>

class QITreeWidget;
class QTreeWidgetItem;

class QuilSettingsTreeViewSelector : public QuilSettingsSelector
{
    Q_OBJECT

public:
    /** The tree is a child of the parent widget (the dialog), which deletes it. */
    explicit QuilSettingsTreeViewSelector(QWidget *pParent = nullptr);

    QWidget *selectorWidget() const override;
    QWidget *addCategory(const QString &strBigIcon, const QString &strBigIconDisabled, const QString &strSmallIcon,
                         const QString &strSmallIconDisabled, int iId, const QString &strLink,
                         UISettingsPage *pPage = nullptr, int iParentId = -1) override;
    void setCategoryText(int iId, const QString &strText) override;
    QString categoryText(int iId) const override;
    int currentCategoryId() const override;
    int categoryIdByLink(const QString &strLink) const override;
    void selectCategoryById(int iId) override;
    void setCategoryVisible(int iId, bool fVisible) override;
    void polishSelector() override;
    void clearCategories() override;

private slots:
    void settingsGroupChanged(QTreeWidgetItem *aItem, QTreeWidgetItem *aPrevItem);

private:
    /** The id as at least two digits ("07", "10"): sorted as text, these follow the ids. */
    static QString idString(int iId);
    QTreeWidgetItem *findTreeItem(const QString &strText, int iColumn) const;

    QITreeWidget *m_pTreeWidget;
};
