// UIGlobalSettingsExtension: the Extensions page of the global preferences: the extension packs
// installed in the API server, installed and removed at once through the server's extension pack
// manager (which checks every pack before it runs anything of it); nothing is saved with the
// dialog. installPackage() is the whole install sequence for one pack file, also used by the
// manager window for a dropped file.
#pragma once

#include <settings/UISettingsPageGlobal.h>

#include <QList>
#include <QString>

class QAction;
class QLabel;
class QPoint;
class QTreeWidget;
class QTreeWidgetItem;
class UIToolBar;

/** One installed pack as the page keeps it. */
struct UIGlobalExtensionPackRecord
{
    QString name;
    QString description;
    QString version;
    quint32 revision = 0;
    bool usable = false;
    QString whyUnusable; ///< empty for a usable pack
};

using UIGlobalExtensionCache = QList<UIGlobalExtensionPackRecord>;

class UIGlobalSettingsExtension : public UISettingsPageGlobal
{
    Q_OBJECT

public:
    UIGlobalSettingsExtension();

    /**
     * Opens the pack file, asks the user, shows its licence and installs it with progress,
     * reporting the outcome to pParent. pStrName receives the pack's name once the install was
     * started (whatever its outcome); it is left alone when the sequence stopped before.
     */
    static void installPackage(const QString &strFilePath, QWidget *pParent, QString *pStrName = nullptr);

protected:
    void loadToCache(QVariant &data) override;
    void fetchFromCache() override;
    void storeToCache() override {}
    void saveFromCache(QVariant &data) override;
    void chainTabOrderAfter(QWidget *pWidget) override;
    void retranslateUi() override;

private slots:
    void sltHandleCurrentItemChange(QTreeWidgetItem *pCurrentItem);
    void sltShowContextMenu(const QPoint &pos);
    void sltInstallPackage();
    void sltRemovePackage();

private:
    /** Adds the row of the record to the tree. */
    QTreeWidgetItem *addItem(const UIGlobalExtensionPackRecord &record);

    QLabel *m_pLanguageLabel;
    QTreeWidget *m_pPackagesTree;
    UIToolBar *m_pPackagesToolbar;
    QAction *m_pInstallAction = nullptr;
    QAction *m_pRemoveAction = nullptr;
    UIGlobalExtensionCache m_cache;
};

/** The folder the pack file chooser opens in: Downloads, then Download, then the home folder. */
QString extPackStartFolder(const QString &strHome);
