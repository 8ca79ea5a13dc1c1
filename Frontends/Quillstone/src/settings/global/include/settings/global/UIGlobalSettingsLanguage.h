// UIGlobalSettingsLanguage: the Language page of the global preferences: "Default", the built-in
// English and one entry per translation file of the program's "nls" folder, the language in
// effect in bold; the chosen id goes to the GUI settings' languageId.
#pragma once

#include <settings/UISettingsPageGlobal.h>

#include <atomic>

class QILabel;
class QITreeWidget;
class QLabel;
class QPainter;
class QTreeWidgetItem;

struct UIGlobalLanguageCache
{
    QString languageId;
};

class UIGlobalSettingsLanguage : public UISettingsPageGlobal
{
    Q_OBJECT

public:
    UIGlobalSettingsLanguage();

protected:
    void loadToCache(QVariant &data) override;
    void fetchFromCache() override;
    void storeToCache() override;
    void saveFromCache(QVariant &data) override;
    void chainTabOrderAfter(QWidget *pWidget) override;
    void retranslateUi() override;

private slots:
    void sltLanguageItemPainted(QTreeWidgetItem *pItem, QPainter *pPainter);
    void sltCurrentLanguageChanged(QTreeWidgetItem *pItem);

private:
    /** Lists the translations anew and selects that id (an entry of its own when it has no file). */
    void reloadLanguageTree(const QString &strLanguageId);

    QLabel *m_pLanguageLabel;
    QITreeWidget *m_pLanguageTree;
    QILabel *m_pLanguageInfo;
    /* Set on the GUI thread, read by the save on the serializer thread. */
    std::atomic<bool> m_fChanged{false};
    UIGlobalLanguageCache m_cache;
};
