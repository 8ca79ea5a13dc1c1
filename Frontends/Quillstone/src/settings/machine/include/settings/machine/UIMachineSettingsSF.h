// UIMachineSettingsSF: the Shared Folders page of the machine settings. It lists the machine's
// folders and, for a saved or running machine, the console's transient folders under two roots,
// edits them through UIMachineSettingsSFDetails and saves changes by removing and creating
// folders. A failed call marks the page failed and is reported; the other folders go on.
#pragma once

#include <settings/UISettingsCache.h>
#include <settings/UISettingsPageMachine.h>
#include <settings/machine/UIMachineSettingsSFDetails.h>

#include <memory>

class QAction;
class QPoint;
class QTreeWidgetItem;
class CSharedFolder;

namespace Ui {
class UIMachineSettingsSF;
}

struct UIDataSettingsSharedFolder
{
    int kind = SharedFolderKind_Machine;
    QString name;
    QString hostPath;
    bool autoMount = false;
    bool writable = false;

    bool operator==(const UIDataSettingsSharedFolder &other) const = default;
};
using UISettingsCacheSharedFolder = UISettingsCache<UIDataSettingsSharedFolder>;

/** The page as a whole carries no data of its own. */
struct UIDataSettingsSharedFolders
{
    bool operator==(const UIDataSettingsSharedFolders &) const = default;
};

/** Changed exactly when one of its folders is. */
class UISettingsCacheSharedFolders
    : public UISettingsCachePool<UIDataSettingsSharedFolders, UISettingsCacheSharedFolder>
{
public:
    bool isRemoved() const override { return false; }
    bool isCreated() const override { return false; }
};

class UIMachineSettingsSF : public UISettingsPageMachine
{
    Q_OBJECT

public:
    UIMachineSettingsSF();
    ~UIMachineSettingsSF() override;

    void loadToCache(QVariant &data) override;
    void fetchFromCache() override;
    void storeToCache() override;
    void saveFromCache(QVariant &data) override;
    void chainTabOrderAfter(QWidget *pWidget) override;
    bool isChanged() override { return m_cache.isChanged(); }

protected:
    void retranslateUi() override;
    void adjustToDialogType() override;
    void showEvent(QShowEvent *pEvent) override;
    void resizeEvent(QResizeEvent *pEvent) override;

private slots:
    void addTriggered();
    void edtTriggered();
    void delTriggered();
    void processCurrentChanged(QTreeWidgetItem *pCurrentItem);
    void processDoubleClick(QTreeWidgetItem *pItem);
    void showContextMenu(const QPoint &pos);
    void adjustList();
    void adjustFields();

private:
    bool isValidType() const;
    bool isTransientShown() const;
    QTreeWidgetItem *rootItem(SharedFolderKind enmKind) const;
    void showRoot(SharedFolderKind enmKind, bool fVisible);
    SharedFolderNameList usedNames(bool fIncludeSelected) const;
    QVector<CSharedFolder> folders(SharedFolderKind enmKind) const;
    void loadFolders(SharedFolderKind enmKind);
    void saveFolders(SharedFolderKind enmKind);
    bool removeFolder(const UISettingsCacheSharedFolder &child);
    bool createFolder(const UISettingsCacheSharedFolder &child);
    QStringList fieldsOf(const UIMachineSettingsSFDetails &dlg) const;
    QTreeWidgetItem *addFolderItem(QTreeWidgetItem *pRoot, const QStringList &texts);
    void makeCurrent(QTreeWidgetItem *pItem);

    std::unique_ptr<Ui::UIMachineSettingsSF> m_pUi;
    QAction *m_pNewAction = nullptr;
    QAction *m_pEdtAction = nullptr;
    QAction *m_pDelAction = nullptr;
    QString m_strTrFull;
    QString m_strTrReadOnly;
    QString m_strTrYes;
    UISettingsCacheSharedFolders m_cache;
};
