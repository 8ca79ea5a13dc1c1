// QuilSettingsSelector: the list of a settings dialog's categories beside its page stack. Each
// category has a page id, a link ("#general"), an icon, a translated text and its page (none
// for a pure group). Picking a category emits categoryChanged with its id. Two variants: a
// narrow tree (QuilSettingsTreeViewSelector, the one the dialog frame uses) and a tool bar of
// large icons (QuilSettingsToolBarSelector). GUI thread only.
#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

class QWidget;
class UISettingsPage;

/** One category as added; owned by its selector. */
class SelectorCategory
{
public:
    SelectorCategory(const QIcon &icon, int iId, const QString &strLink, UISettingsPage *pPage, int iParentId)
        : m_icon(icon), m_iId(iId), m_strLink(strLink), m_pPage(pPage), m_iParentId(iParentId)
    {
    }
    virtual ~SelectorCategory() = default;
    SelectorCategory(const SelectorCategory &) = delete;
    SelectorCategory &operator=(const SelectorCategory &) = delete;

    QIcon icon() const { return m_icon; }
    QString text() const { return m_strText; }
    void setText(const QString &strText) { m_strText = strText; }
    int id() const { return m_iId; }
    QString link() const { return m_strLink; }
    UISettingsPage *page() const { return m_pPage; }
    int parentId() const { return m_iParentId; }

private:
    QIcon m_icon;
    QString m_strText;
    int m_iId;
    QString m_strLink;
    UISettingsPage *m_pPage;
    int m_iParentId;
};

class QuilSettingsSelector : public QObject
{
    Q_OBJECT

signals:
    void categoryChanged(int iId);

public:
    explicit QuilSettingsSelector(QWidget *pParent = nullptr);
    ~QuilSettingsSelector() override;

    virtual QWidget *selectorWidget() const = 0;
    /**
     * Adds a category; the icons are resource names. Returns the widget the frame puts into its
     * page stack, or null when it adds nothing.
     */
    virtual QWidget *addCategory(const QString &strBigIcon, const QString &strBigIconDisabled,
                                 const QString &strSmallIcon, const QString &strSmallIconDisabled, int iId,
                                 const QString &strLink, UISettingsPage *pPage = nullptr, int iParentId = -1) = 0;
    virtual void setCategoryText(int iId, const QString &strText);
    /** The text to show as the page title. */
    virtual QString categoryText(int iId) const = 0;
    QString categoryTextByPage(UISettingsPage *pPage) const;
    /** The selected category, -1 when none. */
    virtual int currentCategoryId() const = 0;
    virtual int categoryIdByLink(const QString &strLink) const = 0;
    virtual QWidget *categoryPage(int iId) const;
    virtual QWidget *categoryRootPage(int iId) const;
    /** Makes the category current, which emits categoryChanged; nothing for an unknown id. */
    virtual void selectCategoryById(int iId) = 0;
    void selectCategoryByLink(const QString &strLink);
    virtual void setCategoryVisible(int iId, bool fVisible) = 0;
    /** The pages of all categories, in the order they were added. */
    QList<UISettingsPage *> categoryPages() const;
    virtual QList<QWidget *> topLevelPages() const;
    /** Runs after all category texts were set (the end of each retranslation). */
    virtual void polishSelector() {}
    /** The smallest dialog width the selector needs. */
    virtual int minimumSelectorWidth() const { return 0; }
    virtual void clearCategories() = 0;

protected:
    SelectorCategory *categoryById(int iId) const;
    SelectorCategory *categoryByLink(const QString &strLink) const;
    SelectorCategory *categoryByPage(UISettingsPage *pPage) const;

    QList<SelectorCategory *> m_list;
};
