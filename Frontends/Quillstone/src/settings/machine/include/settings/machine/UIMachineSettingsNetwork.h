// UIMachineSettingsNetwork: one adapter tab of the Network page, and the record of one adapter
// (UIDataSettingsMachineNetworkAdapter). The tab keeps a stored name per attachment type, so
// that switching the type away and back brings the earlier name back, and its own copy of the
// NAT port-forwarding rules, which the rules dialog edits.
#pragma once

#include <settings/UISettingsCache.h>
#include <settings/machine/UIPortForwardingRule.h>

#include <widgets/QIWithRetranslateUI.h>

#include <QWidget>

#include <memory>

class QIWidgetValidator;
class UIMachineSettingsNetworkPage;

namespace Ui {
class UIMachineSettingsNetwork;
}

struct UIDataSettingsMachineNetworkAdapter
{
    int slot = 0;
    bool enabled = false;
    KNetworkAdapterType adapterType = KNetworkAdapterType_Null;
    KNetworkAttachmentType attachmentType = KNetworkAttachmentType_Null;
    KNetworkAdapterPromiscModePolicy promiscuousModePolicy = KNetworkAdapterPromiscModePolicy_Deny;
    QString bridgedInterfaceName;
    QString internalNetworkName;
    QString hostInterfaceName;
    QString genericDriverName;
    QString genericProperties;
    QString macAddress;
    bool cableConnected = false;
    UIPortForwardingRuleList rules;
    /** Redirect texts of fewer than six fields: never shown, never written, kept as loaded. */
    QStringList unreadableRedirects;

    bool operator==(const UIDataSettingsMachineNetworkAdapter &other) const = default;
};

using UISettingsCacheMachineNetworkAdapter = UISettingsCache<UIDataSettingsMachineNetworkAdapter>;

class UIMachineSettingsNetwork : public QIWithRetranslateUI<QWidget>
{
    Q_OBJECT

public:
    explicit UIMachineSettingsNetwork(UIMachineSettingsNetworkPage *pParent);
    ~UIMachineSettingsNetwork() override;

    KNetworkAttachmentType currentAttachmentType() const;
    /** The stored name of a Bridged, Internal, HostOnly or Generic attachment; null for others. */
    QString attachmentName(KNetworkAttachmentType enmType) const;
    QString attachmentName() const { return attachmentName(currentAttachmentType()); }
    QString adapterTitle() const;
    bool checkAdapter(QString &strWarning, QString &strTitle) const;

    void loadAdapterData(const UISettingsCacheMachineNetworkAdapter &cache);
    void storeAdapterData(UISettingsCacheMachineNetworkAdapter &cache) const;

    void applyEnablingRules();
    void fillNameCombo();
    void selectStoredName();
    void fillTypeCombos();
    QWidget *chainTabOrder(QWidget *pWidget);
    void assignValidator(QIWidgetValidator *pValidator);

    const UIPortForwardingRuleList &rules() const { return m_rules; }

signals:
    void sigTabUpdated();

protected:
    void retranslateUi() override;

private slots:
    void sltHandleAdapterActivityChange();
    void sltHandleAttachmentTypeChange();
    void sltHandleAlternativeNameChange();
    void sltHandleAdvancedButtonStateChange();
    void sltGenerateMac();
    void sltOpenPortForwardingDlg();

private:
    std::unique_ptr<Ui::UIMachineSettingsNetwork> m_pUi;
    UIMachineSettingsNetworkPage *m_pParent;
    QIWidgetValidator *m_pValidator = nullptr;
    int m_iSlot = -1;
    QString m_strBridgedAdapterName;
    QString m_strInternalNetworkName;
    QString m_strHostInterfaceName;
    QString m_strGenericDriverName;
    UIPortForwardingRuleList m_rules;
};
