// The Network page of the global preferences and its list items.
#include <settings/global/UIGlobalSettingsNetwork.h>
#include <settings/global/UIGlobalSettingsNetworkDetails.h>
#include <settings/global/UIHostInterfaceItem.h>

#include <globals/QuilGlobal.h>
#include <globals/UIIconPool.h>

#include <messages/QuilProblemReporter.h>

#include <widgets/QIMessageBox.h>
#include <widgets/QIWidgetValidator.h>
#include <widgets/UIToolBar.h>

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHostAddress>
#include <QLabel>
#include <QMenu>
#include <QSpacerItem>
#include <QTreeWidget>

namespace {

QString netTr(const char *pszText, const char *pszDisambiguation = nullptr)
{
    return QCoreApplication::translate("UIGlobalSettingsNetwork", pszText, pszDisambiguation);
}

/** A caption row of the tool tip; sub-rows are indented. */
QString netRow(bool fSub, const QString &strCaption, const QString &strValue)
{
    const QString strFormat = fSub ? QStringLiteral("<tr><td><nobr>&nbsp;&nbsp;%1:&nbsp;</nobr></td>"
                                                    "<td><nobr>%2</nobr></td></tr>")
                                   : QStringLiteral("<tr><td><nobr>%1:&nbsp;</nobr></td><td><nobr>%2</nobr></td></tr>");
    return strFormat.arg(strCaption, strValue);
}

QString netValue(const QString &strValue, const char *pszNotSetKind)
{
    return strValue.isEmpty() ? netTr("Not set", pszNotSetKind) : strValue;
}

/** Whether the text parses as an address of the family that is not that family's "any". */
bool netAddressGood(const QString &strText, QAbstractSocket::NetworkLayerProtocol enmFamily)
{
    const QHostAddress address(strText);
    const QHostAddress any(enmFamily == QAbstractSocket::IPv4Protocol ? QHostAddress::AnyIPv4 : QHostAddress::AnyIPv6);
    return address.protocol() == enmFamily && address != any;
}

bool netIsIPv4(const QString &strText)
{
    return QHostAddress(strText).protocol() == QAbstractSocket::IPv4Protocol;
}

} // namespace

/* The item. */

UIHostInterfaceItem::~UIHostInterfaceItem() = default;

void UIHostInterfaceItem::setRecord(const UIHostOnlyNetworkRecord &record)
{
    m_data = record;
    updateTexts();
}

QString UIHostInterfaceItem::updateTexts()
{
    setText(0, m_data.iface.name);
    const UIHostOnlyInterfaceRecord &iface = m_data.iface;
    const UIHostOnlyDhcpRecord &dhcp = m_data.dhcp;

    const QString strAdapter =
        netRow(false, netTr("Adapter"),
               iface.automatic ? netTr("Automatically configured", "interface") : netTr("Manually configured", "interface"));
    QString strAdapterRows;
    if (!iface.automatic)
    {
        strAdapterRows += netRow(true, netTr("IPv4 Address"), netValue(iface.ipv4Address, "address"));
        strAdapterRows += netRow(true, netTr("IPv4 Network Mask"), netValue(iface.ipv4Mask, "mask"));
        if (iface.ipv6Supported)
        {
            strAdapterRows += netRow(true, netTr("IPv6 Address"), netValue(iface.ipv6Address, "address"));
            strAdapterRows +=
                netRow(true, netTr("IPv6 Network Mask Length"), netValue(iface.ipv6PrefixLength, "length"));
        }
    }
    const QString strDhcp =
        netRow(false, netTr("DHCP Server"), dhcp.enabled ? netTr("Enabled", "server") : netTr("Disabled", "server"));
    QString strDhcpRows;
    if (dhcp.enabled)
    {
        strDhcpRows += netRow(true, netTr("Address"), netValue(dhcp.address, "address"));
        strDhcpRows += netRow(true, netTr("Network Mask"), netValue(dhcp.mask, "mask"));
        strDhcpRows += netRow(true, netTr("Lower Bound"), netValue(dhcp.lowerBound, "bound"));
        strDhcpRows += netRow(true, netTr("Upper Bound"), netValue(dhcp.upperBound, "bound"));
    }
    setToolTip(0, strAdapter + strAdapterRows + strDhcp + strDhcpRows);
    return QStringLiteral("<table>") + strAdapter + strDhcp + QStringLiteral("</table>");
}

bool UIHostInterfaceItem::checkAddresses(QString &strWarning, QString &) const
{
    const UIHostOnlyInterfaceRecord &iface = m_data.iface;
    const UIHostOnlyDhcpRecord &dhcp = m_data.dhcp;
    const char *pszWrong = nullptr;
    constexpr auto v4 = QAbstractSocket::IPv4Protocol;
    constexpr auto v6 = QAbstractSocket::IPv6Protocol;
    /* An empty static address counts as wrong: the host would be handed an empty address. */
    if (!iface.automatic && !netAddressGood(iface.ipv4Address, v4))
        pszWrong = "host IPv4 address of <b>%1</b> is wrong";
    else if (!iface.automatic && !iface.ipv4Mask.isEmpty() && !netAddressGood(iface.ipv4Mask, v4))
        pszWrong = "host IPv4 network mask of <b>%1</b> is wrong";
    else if (!iface.automatic && iface.ipv6Supported && !iface.ipv6Address.isEmpty()
             && !netAddressGood(iface.ipv6Address, v6))
        pszWrong = "host IPv6 address of <b>%1</b> is wrong";
    else if (dhcp.enabled && !netAddressGood(dhcp.address, v4))
        pszWrong = "DHCP server address of <b>%1</b> is wrong";
    else if (dhcp.enabled && !netAddressGood(dhcp.mask, v4))
        pszWrong = "DHCP server network mask of <b>%1</b> is wrong";
    else if (dhcp.enabled && !netAddressGood(dhcp.lowerBound, v4))
        pszWrong = "DHCP lower address bound of <b>%1</b> is wrong";
    else if (dhcp.enabled && !netAddressGood(dhcp.upperBound, v4))
        pszWrong = "DHCP upper address bound of <b>%1</b> is wrong";
    if (!pszWrong)
        return true;
    strWarning = netTr(pszWrong).arg(text(0));
    return false;
}

/* The page. */

UIGlobalSettingsNetwork::UIGlobalSettingsNetwork()
{
    setObjectName(QStringLiteral("UIGlobalSettingsNetwork"));
    auto *pGrid = new QGridLayout(this);
    pGrid->setObjectName(QStringLiteral("gridLayout"));
    pGrid->setContentsMargins(0, 0, 0, 0);
    pGrid->addItem(new QSpacerItem(40, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 0, 0);
    m_pPageNameLabel = new QLabel(this);
    m_pPageNameLabel->setObjectName(QStringLiteral("m_pPageNameLabel"));
    pGrid->addWidget(m_pPageNameLabel, 0, 1, 1, 2);
    pGrid->addItem(new QSpacerItem(20, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, 1);
    m_pLayout1 = new QHBoxLayout;
    m_pLayout1->setObjectName(QStringLiteral("m_pLayout1"));
    m_pLayout1->setSpacing(3);
    m_pLayout1->setContentsMargins(0, 0, 0, 0);
    m_pInterfacesTree = new QTreeWidget(this);
    m_pInterfacesTree->setObjectName(QStringLiteral("m_pInterfacesTree"));
    m_pInterfacesTree->setColumnCount(1);
    m_pInterfacesTree->setRootIsDecorated(false);
    m_pInterfacesTree->setMinimumHeight(150);
    m_pInterfacesTree->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_pInterfacesTree->header()->hide();
    m_pInterfacesTree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_pLayout1->addWidget(m_pInterfacesTree);
    m_pActionsToolbar = new UIToolBar(this);
    m_pActionsToolbar->setObjectName(QStringLiteral("m_pActionsToolbar"));
    m_pLayout1->addWidget(m_pActionsToolbar);
    pGrid->addLayout(m_pLayout1, 1, 2);
    m_pInfoLabel = new QLabel(this);
    m_pInfoLabel->setObjectName(QStringLiteral("m_pInfoLabel"));
    m_pInfoLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pInfoLabel->setWordWrap(true);
    m_pInfoLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    pGrid->addWidget(m_pInfoLabel, 2, 2);
    m_pPageNameLabel->setBuddy(m_pInterfacesTree);

    const auto makeAction = [this](const char *pszName, QList<QKeySequence> shortcuts, const char *pszIcon,
                                   const char *pszDisabled) {
        auto *pAction = new QAction(this);
        pAction->setObjectName(QLatin1String(pszName));
        pAction->setShortcuts(shortcuts);
        pAction->setIcon(UIIconPool::iconSet(QLatin1String(pszIcon), QLatin1String(pszDisabled)));
        return pAction;
    };
    m_pAddAction = makeAction("addAction", {QKeySequence(QStringLiteral("Ins")), QKeySequence(QStringLiteral("Ctrl+N"))},
                              ":/add_host_iface_16px.png", ":/add_host_iface_disabled_16px.png");
    m_pRemoveAction =
        makeAction("removeAction", {QKeySequence(QStringLiteral("Del")), QKeySequence(QStringLiteral("Ctrl+R"))},
                   ":/remove_host_iface_16px.png", ":/remove_host_iface_disabled_16px.png");
    m_pEditAction = makeAction("editAction", {QKeySequence(QStringLiteral("Space")), QKeySequence(QStringLiteral("F2"))},
                               ":/guesttools_16px.png", ":/guesttools_disabled_16px.png");
    /* Nothing may touch the records while the serializer may still be filling them. */
    for (QAction *pAction : {m_pAddAction, m_pRemoveAction, m_pEditAction})
        pAction->setEnabled(false);

    m_pActionsToolbar->setUsesTextLabel(false);
    m_pActionsToolbar->setIconSize(QSize(16, 16));
    m_pActionsToolbar->setOrientation(Qt::Vertical);
    m_pActionsToolbar->addAction(m_pAddAction);
    m_pActionsToolbar->addAction(m_pRemoveAction);
    m_pActionsToolbar->addAction(m_pEditAction);
    m_pActionsToolbar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::MinimumExpanding);
    m_pActionsToolbar->updateGeometry();
    m_pActionsToolbar->setMinimumHeight(m_pActionsToolbar->sizeHint().height());

    connect(m_pAddAction, &QAction::triggered, this, &UIGlobalSettingsNetwork::sltAddInterface);
    connect(m_pRemoveAction, &QAction::triggered, this, &UIGlobalSettingsNetwork::sltDelInterface);
    connect(m_pEditAction, &QAction::triggered, this, &UIGlobalSettingsNetwork::sltEditInterface);
    connect(m_pInterfacesTree, &QTreeWidget::currentItemChanged, this, &UIGlobalSettingsNetwork::sltUpdateCurrentItem);
    connect(m_pInterfacesTree, &QTreeWidget::customContextMenuRequested, this,
            &UIGlobalSettingsNetwork::sltChowContextMenu);
    connect(m_pInterfacesTree, &QTreeWidget::itemDoubleClicked, this, &UIGlobalSettingsNetwork::sltEditInterface);

    retranslateUi();
}

void UIGlobalSettingsNetwork::retranslateUi()
{
    m_pPageNameLabel->setText(tr("&Host-only Networks:"));
    m_pInterfacesTree->setHeaderLabels({tr("Name")});
    m_pInterfacesTree->setWhatsThis(tr("Lists all available host-only networks."));
    m_pAddAction->setText(tr("&Add host-only network"));
    m_pRemoveAction->setText(tr("&Remove host-only network"));
    m_pEditAction->setText(tr("&Edit host-only network"));
    for (QAction *pAction : {m_pAddAction, m_pRemoveAction, m_pEditAction})
        pAction->setToolTip(QStringLiteral("%1 (%2)")
                                .arg(pAction->text().remove(QLatin1Char('&')),
                                     pAction->shortcut().toString(QKeySequence::PortableText)));
}

void UIGlobalSettingsNetwork::loadToCache(QVariant &data)
{
    unpackFromVariant(data);
    const CHost host = QuilGlobal::instance().quillstone().GetHost();
    for (const CHostNetworkInterface &iface : host.GetNetworkInterfaces())
        if (iface.GetInterfaceType() == KHostNetworkInterfaceType_HostOnly)
            appendRecordOf(iface);
    packToVariant(data);
}

void UIGlobalSettingsNetwork::appendRecordOf(const CHostNetworkInterface &iface)
{
    const CQuillstone root = QuilGlobal::instance().quillstone();
    const QString strNetwork = iface.GetNetworkName();
    CDHCPServer server = root.FindDHCPServerByNetworkName(strNetwork);
    if (!server.hasInterface())
    {
        root.CreateDHCPServer(strNetwork);
        server = root.FindDHCPServerByNetworkName(strNetwork);
    }

    UIHostOnlyNetworkRecord record;
    record.iface.name = iface.GetName();
    record.iface.automatic = iface.GetDhcpEnabled() != 0;
    record.iface.ipv4Address = iface.GetIPAddress();
    record.iface.ipv4Mask = iface.GetNetworkMask();
    record.iface.ipv6Supported = iface.GetIPV6Supported() != 0;
    record.iface.ipv6Address = iface.GetIPV6Address();
    record.iface.ipv6PrefixLength = QString::number(iface.GetIPV6NetworkMaskPrefixLength());
    /* A null server answers false and empty texts. */
    record.dhcp.enabled = server.GetEnabled() != 0;
    record.dhcp.address = server.GetIPAddress();
    record.dhcp.mask = server.GetNetworkMask();
    record.dhcp.lowerBound = server.GetLowerIP();
    record.dhcp.upperBound = server.GetUpperIP();
    m_records << record;
}

void UIGlobalSettingsNetwork::fetchFromCache()
{
    for (const UIHostOnlyNetworkRecord &record : m_records)
        addTreeItem(record, false);
    m_pInterfacesTree->setCurrentItem(m_pInterfacesTree->topLevelItem(0));
    m_fFetched = true;
    m_pAddAction->setEnabled(true);
    sltUpdateCurrentItem();
}

void UIGlobalSettingsNetwork::addTreeItem(const UIHostOnlyNetworkRecord &record, bool fMakeCurrent)
{
    auto *pItem = new UIHostInterfaceItem;
    pItem->setRecord(record);
    m_pInterfacesTree->addTopLevelItem(pItem);
    if (fMakeCurrent)
        m_pInterfacesTree->setCurrentItem(pItem);
}

void UIGlobalSettingsNetwork::storeToCache()
{
    m_records.clear();
    for (int i = 0; i < m_pInterfacesTree->topLevelItemCount(); ++i)
        m_records << static_cast<UIHostInterfaceItem *>(m_pInterfacesTree->topLevelItem(i))->record();
}

void UIGlobalSettingsNetwork::saveFromCache(QVariant &data)
{
    if (!m_fChanged)
        return;
    unpackFromVariant(data);
    const CQuillstone root = QuilGlobal::instance().quillstone();
    const CHost host = root.GetHost();
    /* Failures of these calls are not reported; every record is applied. */
    for (const UIHostOnlyNetworkRecord &record : m_records)
    {
        const CHostNetworkInterface iface = host.FindHostNetworkInterfaceByName(record.iface.name);
        if (!iface.hasInterface())
            continue;
        if (record.iface.automatic)
            iface.EnableDynamicIpConfig();
        else
        {
            iface.EnableStaticIpConfig(record.iface.ipv4Address, record.iface.ipv4Mask);
            if (iface.GetIPV6Supported())
                iface.EnableStaticIpConfigV6(record.iface.ipv6Address, record.iface.ipv6PrefixLength.toUInt());
        }
        const CDHCPServer server = root.FindDHCPServerByNetworkName(iface.GetNetworkName());
        if (!server.hasInterface())
            continue;
        server.SetEnabled(record.dhcp.enabled);
        const UIHostOnlyDhcpRecord &dhcp = record.dhcp;
        if (netIsIPv4(dhcp.address) && netIsIPv4(dhcp.mask) && netIsIPv4(dhcp.lowerBound)
            && netIsIPv4(dhcp.upperBound))
            server.SetConfiguration(dhcp.address, dhcp.mask, dhcp.lowerBound, dhcp.upperBound);
    }
    packToVariant(data);
}

void UIGlobalSettingsNetwork::attachValidator(QIWidgetValidator *pValidator)
{
    m_pValidator = pValidator;
}

bool UIGlobalSettingsNetwork::validatePage(QString &strWarning, QString &strTitle)
{
    auto *pItem = static_cast<UIHostInterfaceItem *>(m_pInterfacesTree->currentItem());
    return !pItem || pItem->checkAddresses(strWarning, strTitle);
}

void UIGlobalSettingsNetwork::chainTabOrderAfter(QWidget *pWidget)
{
    setTabOrder(pWidget, m_pInterfacesTree);
}

void UIGlobalSettingsNetwork::sltAddInterface()
{
    if (!m_fFetched)
        return;
    const CHost host = QuilGlobal::instance().quillstone().GetHost();
    CHostNetworkInterface iface;
    CProgress progress = host.CreateHostOnlyNetworkInterface(iface);
    if (!host.succeeded())
    {
        msgCenter().cannotCreateHostInterface(host, this);
        return;
    }
    msgCenter().showModalProgressDialog(progress, tr("Networking"), QStringLiteral(":/nw_32px.png"), this, true, 0);
    if (progress.GetResultCode() != 0)
    {
        msgCenter().cannotCreateHostInterface(progress, this);
        return;
    }
    appendRecordOf(iface);
    addTreeItem(m_records.last(), true);
}

void UIGlobalSettingsNetwork::sltDelInterface()
{
    auto *pItem = static_cast<UIHostInterfaceItem *>(m_pInterfacesTree->currentItem());
    if (!m_fFetched || !pItem)
        return;
    const QString strName = pItem->name();
    if (msgCenter().confirmDeletingHostInterface(strName, this) == QIMessageBox::Cancel)
        return;

    const CQuillstone root = QuilGlobal::instance().quillstone();
    const CHost host = root.GetHost();
    const CHostNetworkInterface iface = host.FindHostNetworkInterfaceByName(strName);
    const CDHCPServer server = root.FindDHCPServerByNetworkName(iface.GetNetworkName());
    if (server.hasInterface())
        root.RemoveDHCPServer(server);
    CProgress progress = host.RemoveHostOnlyNetworkInterface(iface.GetId());
    if (!host.succeeded())
    {
        msgCenter().cannotRemoveHostInterface(host, iface, this);
        return;
    }
    msgCenter().showModalProgressDialog(progress, tr("Networking"), QStringLiteral(":/nw_32px.png"), this, true, 0);
    if (progress.GetResultCode() != 0)
    {
        msgCenter().cannotRemoveHostInterface(progress, iface, this);
        return;
    }
    delete pItem;
    dropRecord(strName);
}

void UIGlobalSettingsNetwork::dropRecord(const QString &strName)
{
    for (const UIHostOnlyNetworkRecord &record : m_records)
        if (record.iface.name == strName)
        {
            m_records.removeAll(UIHostOnlyNetworkRecord(record));
            return;
        }
}

void UIGlobalSettingsNetwork::sltEditInterface()
{
    auto *pItem = static_cast<UIHostInterfaceItem *>(m_pInterfacesTree->currentItem());
    if (!m_fFetched || !pItem)
        return;
    UIGlobalSettingsNetworkDetails details(this);
    details.loadFromItem(pItem);
    if (details.exec() != QDialog::Accepted)
        return;
    details.storeToItem();
    pItem->updateTexts();
    sltUpdateCurrentItem();
    if (m_pValidator)
        m_pValidator->revalidate();
    m_fChanged = true;
}

void UIGlobalSettingsNetwork::sltUpdateCurrentItem()
{
    auto *pItem = static_cast<UIHostInterfaceItem *>(m_pInterfacesTree->currentItem());
    m_pInfoLabel->setText(pItem ? pItem->updateTexts() : QString());
    m_pRemoveAction->setEnabled(m_fFetched && pItem);
    m_pEditAction->setEnabled(m_fFetched && pItem);
}

void UIGlobalSettingsNetwork::sltChowContextMenu(const QPoint &pos)
{
    QMenu menu;
    if (m_pInterfacesTree->itemAt(pos))
    {
        menu.addAction(m_pEditAction);
        menu.addAction(m_pRemoveAction);
    }
    else
        menu.addAction(m_pAddAction);
    menu.exec(m_pInterfacesTree->mapToGlobal(pos));
}
