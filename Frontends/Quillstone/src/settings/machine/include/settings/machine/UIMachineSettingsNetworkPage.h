// UIMachineSettingsNetworkPage: the Network page of the machine settings, one tab per adapter
// slot (at most four). It reads every adapter into its cache, writes back only changed
// adapters, and keeps the name lists the tabs offer: the host's bridged and host-only
// interfaces, and the internal networks and generic drivers known to the API or typed here.
#pragma once

#include <settings/UISettingsCache.h>
#include <settings/UISettingsPageMachine.h>
#include <settings/machine/UIMachineSettingsNetwork.h>

#include <QStringList>

class QITabWidget;

/** The page as a whole carries no data of its own. */
struct UIDataSettingsMachineNetwork
{
    bool operator==(const UIDataSettingsMachineNetwork &) const = default;
};

/** Changed exactly when one of its adapters is. */
class UISettingsCacheMachineNetwork
    : public UISettingsCachePool<UIDataSettingsMachineNetwork, UISettingsCacheMachineNetworkAdapter>
{
public:
    bool isRemoved() const override { return false; }
    bool isCreated() const override { return false; }
};

class UIMachineSettingsNetworkPage : public UISettingsPageMachine
{
    Q_OBJECT

public:
    UIMachineSettingsNetworkPage();

    void loadToCache(QVariant &data) override;
    void fetchFromCache() override;
    void storeToCache() override;
    void saveFromCache(QVariant &data) override;
    void attachValidator(QIWidgetValidator *pValidator) override { m_pValidator = pValidator; }
    bool validatePage(QString &strWarning, QString &strTitle) override;
    bool isChanged() override { return m_cache.isChanged(); }

    /** The names a tab of that attachment type offers. */
    const QStringList &bridgedAdapterList() const { return m_bridgedAdapterList; }
    const QStringList &internalNetworkList() const { return m_internalNetworkList; }
    const QStringList &hostInterfaceList() const { return m_hostInterfaceList; }
    const QStringList &genericDriverList() const { return m_genericDriverList; }

    static QString genericPropertiesText(const CNetworkAdapter &adapter);
    static void applyGenericProperties(CNetworkAdapter &adapter, const QString &strText);

public slots:
    void sltHandleUpdatedTab();

protected:
    void retranslateUi() override;
    void adjustToDialogType() override;

private:
    void reloadBridgedNames();
    void reloadHostOnlyNames();
    void reloadInternalNetworkNames(bool fWithKnown);
    void reloadGenericDriverNames(bool fWithKnown);
    static QStringList knownInternalNetworks();
    static QStringList knownGenericDrivers();

    QIWidgetValidator *m_pValidator = nullptr;
    QITabWidget *m_pTwAdapters = nullptr;
    /** The tabs in slot order; fixed once built, so the serializer thread may walk it. */
    QList<UIMachineSettingsNetwork *> m_tabs;
    QStringList m_bridgedAdapterList;
    QStringList m_internalNetworkList;
    QStringList m_hostInterfaceList;
    QStringList m_genericDriverList;
    UISettingsCacheMachineNetwork m_cache;
};
