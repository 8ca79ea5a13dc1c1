// UIGlobalSettingsNetworkDetails: the modal dialog that edits one host-only interface item: its
// static addresses on the Adapter tab and its network's DHCP server on the DHCP Server tab. It
// reads and writes only the item; OK is never refused, the page checks the values.
#pragma once

#include <widgets/QIDialog.h>
#include <widgets/QIWithRetranslateUI.h>

class QCheckBox;
class QGridLayout;
class QILineEdit;
class QITabWidget;
class QIDialogButtonBox;
class QLabel;
class UIHostInterfaceItem;

class UIGlobalSettingsNetworkDetails : public QIWithRetranslateUI<QIDialog>
{
    Q_OBJECT

public:
    explicit UIGlobalSettingsNetworkDetails(QWidget *pParent);

    void loadFromItem(UIHostInterfaceItem *pItem);
    void storeToItem();

protected:
    void retranslateUi() override;

private slots:
    void sltDhcpClientStatusChanged();
    void sltDhcpServerStatusChanged();

private:
    QITabWidget *m_pDetailsTabWidget;
    QIDialogButtonBox *m_pButtonBox;
    QWidget *m_pInterfaceTab;
    QWidget *m_pDhcpServerTab;
    QGridLayout *m_pDhcpGrid;
    QCheckBox *m_pEnableManualCheckbox;
    QLabel *m_pIPv4Label, *m_pNMv4Label, *m_pIPv6Label, *m_pNMv6Label;
    QILineEdit *m_pIPv4Editor, *m_pNMv4Editor, *m_pIPv6Editor, *m_pNMv6Editor;
    QCheckBox *m_pEnabledDhcpServerCheckbox;
    QLabel *m_pDhcpAddressLabel, *m_pDhcpMaskLabel, *m_pDhcpLowerAddressLabel, *m_pDhcpUpperAddressLabel;
    QILineEdit *m_pDhcpAddressEditor, *m_pDhcpMaskEditor, *m_pDhcpLowerAddressEditor, *m_pDhcpUpperAddressEditor;
    UIHostInterfaceItem *m_pItem = nullptr;
};
