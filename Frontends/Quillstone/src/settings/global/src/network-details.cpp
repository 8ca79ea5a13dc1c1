// The details dialog of one host-only network.
#include <settings/global/UIGlobalSettingsNetworkDetails.h>
#include <settings/global/UIHostInterfaceItem.h>

#include <widgets/QIDialogButtonBox.h>
#include <widgets/QILineEdit.h>
#include <widgets/QITabWidget.h>

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QRegExpValidator>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

namespace {

/** Four dotted octets of 0 to 255 without leading zeros. */
const char g_szDetailsIPv4[] = "([0-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5])\\."
                               "([0-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5])\\."
                               "([0-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5])\\."
                               "([0-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5])";
/** Eight groups of hex digits, each of the first seven followed by one or two colons. */
const char g_szDetailsIPv6[] = "[0-9a-fA-F]{1,4}:{1,2}[0-9a-fA-F]{1,4}:{1,2}[0-9a-fA-F]{1,4}:{1,2}[0-9a-fA-F]{1,4}:{1,2}"
                               "[0-9a-fA-F]{1,4}:{1,2}[0-9a-fA-F]{1,4}:{1,2}[0-9a-fA-F]{1,4}:{1,2}[0-9a-fA-F]{1,4}";
const char g_szDetailsPrefix[] = "[1-9][0-9]|1[0-1][0-9]|12[0-8]";

/** Row 1 to 4 of a tab's grid: a right-aligned label and the editor it is the buddy of. */
QILineEdit *detailsRow(QWidget *pTab, QGridLayout *pGrid, int iRow, QLabel *&pLabel, const char *pszLabel,
                       const char *pszEditor, const char *pszPattern, QObject *pValidatorParent)
{
    pLabel = new QLabel(pTab);
    pLabel->setObjectName(QLatin1String(pszLabel));
    pLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *pEditor = new QILineEdit(pTab);
    pEditor->setObjectName(QLatin1String(pszEditor));
    pEditor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    pEditor->setValidator(
        new QRegExpValidator(QRegExp(QLatin1String(pszPattern), Qt::CaseSensitive, QRegExp::RegExp), pValidatorParent));
    pLabel->setBuddy(pEditor);
    pGrid->addWidget(pLabel, iRow, 1);
    pGrid->addWidget(pEditor, iRow, 2);
    return pEditor;
}

} // namespace

UIGlobalSettingsNetworkDetails::UIGlobalSettingsNetworkDetails(QWidget *pParent)
    : QIWithRetranslateUI<QIDialog>(pParent)
{
    setObjectName(QStringLiteral("UIGlobalSettingsNetworkDetails"));
    resize(402, 255);
    auto *pMain = new QVBoxLayout(this);
    m_pDetailsTabWidget = new QITabWidget(this);
    m_pDetailsTabWidget->setObjectName(QStringLiteral("m_pDetailsTabWidget"));
    pMain->addWidget(m_pDetailsTabWidget);
    m_pButtonBox = new QIDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    m_pButtonBox->setObjectName(QStringLiteral("m_pButtonBox"));
    pMain->addWidget(m_pButtonBox);
    connect(m_pButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_pButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    m_pInterfaceTab = new QWidget;
    m_pInterfaceTab->setObjectName(QStringLiteral("m_pInterfaceTab"));
    auto *pGrid = new QGridLayout(m_pInterfaceTab);
    pGrid->setObjectName(QStringLiteral("gridLayout"));
    m_pEnableManualCheckbox = new QCheckBox(m_pInterfaceTab);
    m_pEnableManualCheckbox->setObjectName(QStringLiteral("m_pEnableManualCheckbox"));
    m_pEnableManualCheckbox->setChecked(true);
    pGrid->addWidget(m_pEnableManualCheckbox, 0, 0, 1, 3);
    m_pIPv4Editor = detailsRow(m_pInterfaceTab, pGrid, 1, m_pIPv4Label, "m_pIPv4Label", "m_pIPv4Editor", g_szDetailsIPv4, this);
    m_pNMv4Editor = detailsRow(m_pInterfaceTab, pGrid, 2, m_pNMv4Label, "m_pNMv4Label", "m_pNMv4Editor", g_szDetailsIPv4, this);
    m_pIPv6Editor = detailsRow(m_pInterfaceTab, pGrid, 3, m_pIPv6Label, "m_pIPv6Label", "m_pIPv6Editor", g_szDetailsIPv6, this);
    m_pNMv6Editor =
        detailsRow(m_pInterfaceTab, pGrid, 4, m_pNMv6Label, "m_pNMv6Label", "m_pNMv6Editor", g_szDetailsPrefix, this);
    pGrid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 5, 0, 1, 3);
    m_pDetailsTabWidget->addTab(m_pInterfaceTab, QString());

    m_pDhcpServerTab = new QWidget;
    m_pDhcpServerTab->setObjectName(QStringLiteral("m_pDhcpServerTab"));
    m_pDhcpGrid = new QGridLayout(m_pDhcpServerTab);
    m_pDhcpGrid->setObjectName(QStringLiteral("gridLayout1"));
    m_pEnabledDhcpServerCheckbox = new QCheckBox(m_pDhcpServerTab);
    m_pEnabledDhcpServerCheckbox->setObjectName(QStringLiteral("m_pEnabledDhcpServerCheckbox"));
    m_pDhcpGrid->addWidget(m_pEnabledDhcpServerCheckbox, 0, 0, 1, 3);
    m_pDhcpAddressEditor = detailsRow(m_pDhcpServerTab, m_pDhcpGrid, 1, m_pDhcpAddressLabel, "m_pDhcpAddressLabel",
                                      "m_pDhcpAddressEditor", g_szDetailsIPv4, this);
    m_pDhcpMaskEditor = detailsRow(m_pDhcpServerTab, m_pDhcpGrid, 2, m_pDhcpMaskLabel, "m_pDhcpMaskLabel",
                                   "m_pDhcpMaskEditor", g_szDetailsIPv4, this);
    m_pDhcpLowerAddressEditor = detailsRow(m_pDhcpServerTab, m_pDhcpGrid, 3, m_pDhcpLowerAddressLabel,
                                           "m_pDhcpLowerAddressLabel", "m_pDhcpLowerAddressEditor", g_szDetailsIPv4, this);
    m_pDhcpUpperAddressEditor = detailsRow(m_pDhcpServerTab, m_pDhcpGrid, 4, m_pDhcpUpperAddressLabel,
                                           "m_pDhcpUpperAddressLabel", "m_pDhcpUpperAddressEditor", g_szDetailsIPv4, this);
    m_pDhcpGrid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 5, 0, 1, 3);
    m_pDetailsTabWidget->addTab(m_pDhcpServerTab, QString());
    m_pDetailsTabWidget->setCurrentIndex(0);

    setWindowIcon(QIcon(QStringLiteral(":/guesttools_16px.png")));
    m_pIPv6Editor->setFixedWidthByText(QString(32, QLatin1Char('X')) + QString(7, QLatin1Char(':')));
    m_pEnableManualCheckbox->hide();

    /* Indents the server's labels to where the check box's text starts. */
    QStyleOptionButton options;
    options.initFrom(m_pEnabledDhcpServerCheckbox);
    const int cxIndent = style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &options, m_pEnabledDhcpServerCheckbox)
                       + style()->pixelMetric(QStyle::PM_IndicatorWidth, &options, m_pEnabledDhcpServerCheckbox)
                       - m_pDhcpGrid->spacing() - 1;
    m_pDhcpGrid->addItem(new QSpacerItem(cxIndent, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, 0, 4, 1);

    connect(m_pEnableManualCheckbox, &QCheckBox::stateChanged, this,
            &UIGlobalSettingsNetworkDetails::sltDhcpClientStatusChanged);
    connect(m_pEnabledDhcpServerCheckbox, &QCheckBox::stateChanged, this,
            &UIGlobalSettingsNetworkDetails::sltDhcpServerStatusChanged);

    retranslateUi();
    resize(minimumSizeHint());
    qApp->processEvents();
    setFixedSize(minimumSizeHint());
}

void UIGlobalSettingsNetworkDetails::retranslateUi()
{
    setWindowTitle(tr("Host-only Network Details"));
    m_pDetailsTabWidget->setTabText(0, tr("&Adapter"));
    m_pDetailsTabWidget->setTabText(1, tr("&DHCP Server"));
    m_pEnableManualCheckbox->setText(tr("Manual &Configuration"));
    m_pEnableManualCheckbox->setToolTip(tr("Use manual configuration for this host-only network adapter."));
    m_pIPv4Label->setText(tr("&IPv4 Address:"));
    m_pIPv4Editor->setToolTip(tr("Displays the host IPv4 address for this adapter."));
    m_pNMv4Label->setText(tr("IPv4 Network &Mask:"));
    m_pNMv4Editor->setToolTip(tr("Displays the host IPv4 network mask for this adapter."));
    m_pIPv6Label->setText(tr("I&Pv6 Address:"));
    m_pIPv6Editor->setToolTip(tr("Displays the host IPv6 address for this adapter if IPv6 is supported."));
    m_pNMv6Label->setText(tr("IPv6 Network Mask &Length:"));
    m_pNMv6Editor->setToolTip(
        tr("Displays the host IPv6 network mask prefix length for this adapter if IPv6 is supported."));
    m_pEnabledDhcpServerCheckbox->setText(tr("&Enable Server"));
    m_pEnabledDhcpServerCheckbox->setToolTip(tr("Indicates whether the DHCP Server is enabled on machine startup or not."));
    m_pDhcpAddressLabel->setText(tr("Server Add&ress:"));
    m_pDhcpAddressEditor->setToolTip(tr("Displays the address of the DHCP server servicing the network associated with "
                                        "this host-only adapter."));
    m_pDhcpMaskLabel->setText(tr("Server &Mask:"));
    m_pDhcpMaskEditor->setToolTip(tr("Displays the network mask of the DHCP server servicing the network associated "
                                     "with this host-only adapter."));
    m_pDhcpLowerAddressLabel->setText(tr("&Lower Address Bound:"));
    m_pDhcpLowerAddressEditor->setToolTip(tr("Displays the lower address bound offered by the DHCP server servicing "
                                             "the network associated with this host-only adapter."));
    m_pDhcpUpperAddressLabel->setText(tr("&Upper Address Bound:"));
    m_pDhcpUpperAddressEditor->setToolTip(tr("Displays the upper address bound offered by the DHCP server servicing "
                                             "the network associated with this host-only adapter."));
}

void UIGlobalSettingsNetworkDetails::loadFromItem(UIHostInterfaceItem *pItem)
{
    m_pItem = pItem;
    /* Manual configuration is always on: the box is checked whatever the item holds. */
    m_pEnableManualCheckbox->setChecked(!pItem->isAutomatic());
    m_pEnableManualCheckbox->setChecked(true);
    m_pEnableManualCheckbox->setEnabled(false);
    sltDhcpClientStatusChanged();
    m_pEnabledDhcpServerCheckbox->setChecked(pItem->isDhcpEnabled());
    sltDhcpServerStatusChanged();
}

void UIGlobalSettingsNetworkDetails::sltDhcpClientStatusChanged()
{
    if (!m_pItem)
        return;
    const bool fManual = m_pEnableManualCheckbox->isChecked();
    const bool fWithIPv6 = fManual && m_pItem->isIpv6Supported();
    for (QILineEdit *pEditor : {m_pIPv4Editor, m_pNMv4Editor, m_pIPv6Editor, m_pNMv6Editor})
        pEditor->clear();
    for (QWidget *pWidget : std::initializer_list<QWidget *>{m_pIPv4Label, m_pIPv4Editor, m_pNMv4Label, m_pNMv4Editor})
        pWidget->setEnabled(fManual);
    for (QWidget *pWidget : std::initializer_list<QWidget *>{m_pIPv6Label, m_pIPv6Editor, m_pNMv6Label, m_pNMv6Editor})
        pWidget->setEnabled(fWithIPv6);
    if (fManual)
    {
        m_pIPv4Editor->setText(m_pItem->ipv4Address());
        m_pNMv4Editor->setText(m_pItem->ipv4Mask());
    }
    if (fWithIPv6)
    {
        m_pIPv6Editor->setText(m_pItem->ipv6Address());
        m_pNMv6Editor->setText(m_pItem->ipv6PrefixLength());
    }
}

void UIGlobalSettingsNetworkDetails::sltDhcpServerStatusChanged()
{
    if (!m_pItem)
        return;
    const bool fOn = m_pEnabledDhcpServerCheckbox->isChecked();
    for (QILineEdit *pEditor :
         {m_pDhcpAddressEditor, m_pDhcpMaskEditor, m_pDhcpLowerAddressEditor, m_pDhcpUpperAddressEditor})
        pEditor->clear();
    for (QWidget *pWidget : std::initializer_list<QWidget *>{
             m_pDhcpAddressLabel, m_pDhcpAddressEditor, m_pDhcpMaskLabel, m_pDhcpMaskEditor, m_pDhcpLowerAddressLabel,
             m_pDhcpLowerAddressEditor, m_pDhcpUpperAddressLabel, m_pDhcpUpperAddressEditor})
        pWidget->setEnabled(fOn);
    if (fOn)
    {
        m_pDhcpAddressEditor->setText(m_pItem->dhcpAddress());
        m_pDhcpMaskEditor->setText(m_pItem->dhcpMask());
        m_pDhcpLowerAddressEditor->setText(m_pItem->dhcpLowerBound());
        m_pDhcpUpperAddressEditor->setText(m_pItem->dhcpUpperBound());
    }
}

void UIGlobalSettingsNetworkDetails::storeToItem()
{
    const bool fManual = m_pEnableManualCheckbox->isChecked();
    m_pItem->setAutomatic(!fManual);
    if (fManual)
    {
        m_pItem->setIpv4Address(m_pIPv4Editor->text());
        m_pItem->setIpv4Mask(m_pNMv4Editor->text());
        if (m_pItem->isIpv6Supported())
        {
            m_pItem->setIpv6Address(m_pIPv6Editor->text());
            m_pItem->setIpv6PrefixLength(m_pNMv6Editor->text());
        }
    }
    const bool fDhcp = m_pEnabledDhcpServerCheckbox->isChecked();
    m_pItem->setDhcpEnabled(fDhcp);
    if (fDhcp)
    {
        m_pItem->setDhcpAddress(m_pDhcpAddressEditor->text());
        m_pItem->setDhcpMask(m_pDhcpMaskEditor->text());
        m_pItem->setDhcpLowerBound(m_pDhcpLowerAddressEditor->text());
        m_pItem->setDhcpUpperBound(m_pDhcpUpperAddressEditor->text());
    }
}
