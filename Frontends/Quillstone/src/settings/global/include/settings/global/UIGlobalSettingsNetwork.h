// UIGlobalSettingsNetwork: the Network page of the global preferences: the host's host-only
// interfaces, each with the DHCP server of its network. Creating and removing an interface act
// on the host at once; address edits (made in the details dialog) reach the host when the
// preferences are saved. The page's actions stay disabled until its list has been fetched.
#pragma once

#include <settings/UISettingsPageGlobal.h>
#include <settings/global/UIHostOnlyNetworkRecord.h>

#include <QList>
#include <QPointer>

class CHostNetworkInterface;
class QAction;
class QHBoxLayout;
class QLabel;
class QPoint;
class QTreeWidget;
class UIToolBar;

class UIGlobalSettingsNetwork : public UISettingsPageGlobal
{
    Q_OBJECT

public:
    UIGlobalSettingsNetwork();

protected:
    void loadToCache(QVariant &data) override;
    void fetchFromCache() override;
    void storeToCache() override;
    void saveFromCache(QVariant &data) override;
    void attachValidator(QIWidgetValidator *pValidator) override;
    bool validatePage(QString &strWarning, QString &strTitle) override;
    void chainTabOrderAfter(QWidget *pWidget) override;
    void retranslateUi() override;

private slots:
    void sltAddInterface();
    void sltDelInterface();
    void sltEditInterface();
    void sltUpdateCurrentItem();
    void sltChowContextMenu(const QPoint &pos);

private:
    void appendRecordOf(const CHostNetworkInterface &iface);
    void addTreeItem(const UIHostOnlyNetworkRecord &record, bool fMakeCurrent);
    void dropRecord(const QString &strName);

    QLabel *m_pPageNameLabel;
    QHBoxLayout *m_pLayout1;
    QTreeWidget *m_pInterfacesTree;
    UIToolBar *m_pActionsToolbar;
    QLabel *m_pInfoLabel;
    QPointer<QIWidgetValidator> m_pValidator;
    QAction *m_pAddAction;
    QAction *m_pRemoveAction;
    QAction *m_pEditAction;
    bool m_fChanged = false;
    bool m_fFetched = false; ///< records belong to the GUI thread from the fetch on
    QList<UIHostOnlyNetworkRecord> m_records;
};
