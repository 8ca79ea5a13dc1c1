// The machine settings' Network page.
#include <settings/machine/UIMachineSettingsNetworkPage.h>

#include <widgets/QITabWidget.h>
#include <widgets/QIWidgetValidator.h>

#include <globals/QuilGlobal.h>

#include <QMap>
#include <QVBoxLayout>

namespace {

/** The page never shows more tabs than this, whatever the chipset allows. */
constexpr ULONG g_cMaxNetworkTabs = 4;

/** Appends the name unless it is empty or listed already (lists keep the order of first appearance). */
void appendNetworkName(QStringList &list, const QString &strName)
{
    if (!strName.isEmpty() && !list.contains(strName))
        list << strName;
}

/**
 * The API's redirect texts as rules: "name,protocol,host IP,host port,guest IP,guest port".
 * A text of fewer than six fields is not a rule this page can show; it goes to the unreadable
 * list, which the page keeps as loaded and never writes back.
 */
void parseNetworkRedirects(const QVector<QString> &redirects, UIDataSettingsMachineNetworkAdapter &record)
{
    for (const QString &strRedirect : redirects)
    {
        const QStringList fields = strRedirect.split(',', Qt::KeepEmptyParts);
        if (fields.size() < 6)
        {
            record.unreadableRedirects << strRedirect;
            continue;
        }
        UIPortForwardingRule rule;
        rule.name = NameData{fields.at(0)};
        rule.protocol = KNATProtocol(fields.at(1).toUInt());
        rule.hostIp = IpData{fields.at(2)};
        rule.hostPort = PortData{quint16(fields.at(3).toUInt())};
        rule.guestIp = IpData{fields.at(4)};
        rule.guestPort = PortData{quint16(fields.at(5).toUInt())};
        record.rules << rule;
    }
}

/** The names of the host's network interfaces of that type, in the API's order, each once. */
QStringList hostInterfaceNames(KHostNetworkInterfaceType enmType)
{
    QStringList names;
    for (const CHostNetworkInterface &iface : QuilGlobal::instance().quillstone().GetHost().GetNetworkInterfaces())
        if (iface.GetInterfaceType() == enmType)
            appendNetworkName(names, iface.GetName());
    return names;
}

} // namespace

UIMachineSettingsNetworkPage::UIMachineSettingsNetworkPage()
{
    setObjectName("UIMachineSettingsNetworkPage");
    auto *pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 5, 0, 5);
    m_pTwAdapters = new QITabWidget(this);
    m_pTwAdapters->setObjectName("m_pTwAdapters");
    pLayout->addWidget(m_pTwAdapters);

    const CSystemProperties properties = QuilGlobal::instance().quillstone().GetSystemProperties();
    const ULONG cTabs = qMin(properties.GetMaxNetworkAdapters(KChipsetType_PIIX3), g_cMaxNetworkTabs);
    for (ULONG i = 0; i < cTabs; ++i)
    {
        auto *pTab = new UIMachineSettingsNetwork(this);
        m_tabs << pTab;
        m_pTwAdapters->addTab(pTab, pTab->adapterTitle());
    }
}

void UIMachineSettingsNetworkPage::loadToCache(QVariant &data)
{
    unpackFromVariant(data);
    m_cache.clear();

    reloadBridgedNames();
    reloadInternalNetworkNames(true);
    reloadHostOnlyNames();
    reloadGenericDriverNames(true);

    for (int iSlot = 0; iSlot < m_tabs.size(); ++iSlot)
    {
        UIDataSettingsMachineNetworkAdapter record;
        const CNetworkAdapter adapter = m_editedMachine.GetNetworkAdapter(ULONG(iSlot));
        if (adapter.hasInterface())
        {
            record.slot = iSlot;
            record.enabled = adapter.GetEnabled();
            record.attachmentType = adapter.GetAttachmentType();
            const auto nullIfEmpty = [](const QString &strName) { return strName.isEmpty() ? QString() : strName; };
            record.bridgedInterfaceName = nullIfEmpty(adapter.GetBridgedInterface());
            record.internalNetworkName = nullIfEmpty(adapter.GetInternalNetwork());
            record.hostInterfaceName = nullIfEmpty(adapter.GetHostOnlyInterface());
            record.genericDriverName = nullIfEmpty(adapter.GetGenericDriver());
            record.adapterType = adapter.GetAdapterType();
            record.promiscuousModePolicy = adapter.GetPromiscModePolicy();
            record.macAddress = adapter.GetMACAddress();
            record.genericProperties = genericPropertiesText(adapter);
            record.cableConnected = adapter.GetCableConnected();
            parseNetworkRedirects(adapter.GetNatDriver().GetRedirects(), record);
        }
        m_cache.child(iSlot).setInitialData(record);
    }

    packToVariant(data);
}

void UIMachineSettingsNetworkPage::fetchFromCache()
{
    QWidget *pLastWidget = m_pTwAdapters->focusProxy();
    if (tabChainStart() && pLastWidget)
        setTabOrder(tabChainStart(), pLastWidget);
    for (int iSlot = 0; iSlot < m_tabs.size(); ++iSlot)
    {
        UIMachineSettingsNetwork *pTab = m_tabs.at(iSlot);
        pTab->loadAdapterData(m_cache.child(iSlot));
        pTab->assignValidator(m_pValidator);
        pLastWidget = pTab->chainTabOrder(pLastWidget);
    }
    retranslateUi();
    adjustToDialogType();
    if (m_pValidator)
        m_pValidator->revalidate();
}

void UIMachineSettingsNetworkPage::storeToCache()
{
    for (int iSlot = 0; iSlot < m_tabs.size(); ++iSlot)
        m_tabs.at(iSlot)->storeAdapterData(m_cache.child(iSlot));
}

void UIMachineSettingsNetworkPage::saveFromCache(QVariant &data)
{
    unpackFromVariant(data);
    if (m_cache.isChanged())
        for (int iSlot = 0; iSlot < m_tabs.size(); ++iSlot)
        {
            const UISettingsCacheMachineNetworkAdapter &cache = m_cache.child(iSlot);
            if (!cache.isChanged())
                continue;
            CNetworkAdapter adapter = m_editedMachine.GetNetworkAdapter(ULONG(iSlot));
            if (!adapter.hasInterface())
                continue;
            const UIDataSettingsMachineNetworkAdapter &current = cache.currentData();
            if (dialogType() == SettingsDialogType_Offline)
            {
                adapter.SetEnabled(current.enabled);
                checkCall(adapter, "SetEnabled");
                adapter.SetAdapterType(current.adapterType);
                checkCall(adapter, "SetAdapterType");
                adapter.SetMACAddress(current.macAddress);
                checkCall(adapter, "SetMACAddress");
            }
            if (!isDialogTypeValid())
                continue;
            switch (current.attachmentType)
            {
            case KNetworkAttachmentType_Bridged:
                adapter.SetBridgedInterface(current.bridgedInterfaceName);
                checkCall(adapter, "SetBridgedInterface");
                break;
            case KNetworkAttachmentType_Internal:
                adapter.SetInternalNetwork(current.internalNetworkName);
                checkCall(adapter, "SetInternalNetwork");
                break;
            case KNetworkAttachmentType_HostOnly:
                adapter.SetHostOnlyInterface(current.hostInterfaceName);
                checkCall(adapter, "SetHostOnlyInterface");
                break;
            case KNetworkAttachmentType_Generic:
                adapter.SetGenericDriver(current.genericDriverName);
                checkCall(adapter, "SetGenericDriver");
                applyGenericProperties(adapter, current.genericProperties);
                checkCall(adapter, "SetProperty");
                break;
            default:
                break;
            }
            adapter.SetAttachmentType(current.attachmentType);
            checkCall(adapter, "SetAttachmentType");
            adapter.SetPromiscModePolicy(current.promiscuousModePolicy);
            checkCall(adapter, "SetPromiscModePolicy");
            adapter.SetCableConnected(current.cableConnected);
            checkCall(adapter, "SetCableConnected");

            /* Every rule is written again: the API has no call that changes one in place. A text
               the page could not read keeps its rule: it is not in the list and not removed. */
            const QVector<QString> oldRedirects = adapter.GetNatDriver().GetRedirects();
            for (const QString &strRedirect : oldRedirects)
            {
                if (current.unreadableRedirects.contains(strRedirect))
                    continue;
                CNATEngine engine = adapter.GetNatDriver();
                engine.RemoveRedirect(strRedirect.section(',', 0, 0));
                checkCall(engine, "RemoveRedirect");
            }
            for (const UIPortForwardingRule &rule : current.rules)
            {
                CNATEngine engine = adapter.GetNatDriver();
                engine.AddRedirect(rule.name.value, rule.protocol, rule.hostIp.value, rule.hostPort.value,
                                   rule.guestIp.value, rule.guestPort.value);
                checkCall(engine, "AddRedirect");
            }
        }
    packToVariant(data);
}

bool UIMachineSettingsNetworkPage::validatePage(QString &strWarning, QString &strTitle)
{
    for (int iSlot = 0; iSlot < m_tabs.size(); ++iSlot)
        if (!m_tabs.at(iSlot)->checkAdapter(strWarning, strTitle))
            return false;
    return true;
}

void UIMachineSettingsNetworkPage::retranslateUi()
{
    for (int iSlot = 0; iSlot < m_tabs.size(); ++iSlot)
        m_pTwAdapters->setTabText(iSlot, m_tabs.at(iSlot)->adapterTitle());
}

void UIMachineSettingsNetworkPage::adjustToDialogType()
{
    const SettingsDialogType enmType = dialogType();
    for (int iSlot = 0; iSlot < m_tabs.size(); ++iSlot)
    {
        UIMachineSettingsNetwork *pTab = m_tabs.at(iSlot);
        const bool fEnabled = enmType == SettingsDialogType_Offline
                           || ((enmType == SettingsDialogType_Saved || enmType == SettingsDialogType_Runtime)
                               && m_cache.child(iSlot).initialData().enabled);
        pTab->setEnabled(fEnabled);
        pTab->applyEnablingRules();
    }
}

void UIMachineSettingsNetworkPage::sltHandleUpdatedTab()
{
    auto *pSender = qobject_cast<UIMachineSettingsNetwork *>(sender());
    if (!pSender)
        return;
    const KNetworkAttachmentType enmType = pSender->currentAttachmentType();
    if (enmType == KNetworkAttachmentType_Internal)
        reloadInternalNetworkNames(false);
    else if (enmType == KNetworkAttachmentType_Generic)
        reloadGenericDriverNames(false);
    for (int iSlot = 0; iSlot < m_tabs.size(); ++iSlot)
    {
        UIMachineSettingsNetwork *pTab = m_tabs.at(iSlot);
        if (pTab != pSender && pTab->currentAttachmentType() == enmType)
        {
            pTab->fillNameCombo();
            pTab->selectStoredName();
        }
    }
}

QString UIMachineSettingsNetworkPage::genericPropertiesText(const CNetworkAdapter &adapter)
{
    QVector<QString> names;
    const QVector<QString> values = adapter.GetProperties(QString(), names);
    QStringList lines;
    for (int i = 0; i < names.size() && i < values.size(); ++i)
        lines << names.at(i) + "=" + values.at(i);
    return lines.join('\n');
}

void UIMachineSettingsNetworkPage::applyGenericProperties(CNetworkAdapter &adapter, const QString &strText)
{
    QMap<QString, QString> wanted;
    for (const QString &strLine : strText.split('\n', Qt::KeepEmptyParts))
    {
        const int iEquals = strLine.indexOf('=');
        if (iEquals <= 0)
            continue;
        const QString strName = strLine.left(iEquals);
        const QString strValue = strLine.mid(iEquals + 1);
        adapter.SetProperty(strName, strValue);
        wanted[strName] = strValue;
    }
    /* Properties no longer in the text are set to the empty value. */
    QVector<QString> names;
    const QVector<QString> values = adapter.GetProperties(QString(), names);
    for (int i = 0; i < names.size() && i < values.size(); ++i)
        if (values.at(i) != wanted.value(names.at(i)))
            adapter.SetProperty(names.at(i), wanted.value(names.at(i)));
}

void UIMachineSettingsNetworkPage::reloadBridgedNames()
{
    m_bridgedAdapterList = hostInterfaceNames(KHostNetworkInterfaceType_Bridged);
}

void UIMachineSettingsNetworkPage::reloadHostOnlyNames()
{
    m_hostInterfaceList = hostInterfaceNames(KHostNetworkInterfaceType_HostOnly);
}

void UIMachineSettingsNetworkPage::reloadInternalNetworkNames(bool fWithKnown)
{
    m_internalNetworkList.clear();
    if (fWithKnown)
        m_internalNetworkList << knownInternalNetworks();
    for (int iSlot = 0; iSlot < m_tabs.size(); ++iSlot)
        appendNetworkName(m_internalNetworkList, m_tabs.at(iSlot)->attachmentName(KNetworkAttachmentType_Internal));
}

void UIMachineSettingsNetworkPage::reloadGenericDriverNames(bool fWithKnown)
{
    m_genericDriverList.clear();
    if (fWithKnown)
        m_genericDriverList << knownGenericDrivers();
    for (int iSlot = 0; iSlot < m_tabs.size(); ++iSlot)
        appendNetworkName(m_genericDriverList, m_tabs.at(iSlot)->attachmentName(KNetworkAttachmentType_Generic));
}

QStringList UIMachineSettingsNetworkPage::knownInternalNetworks()
{
    return QuilGlobal::instance().quillstone().GetInternalNetworks().toList();
}

QStringList UIMachineSettingsNetworkPage::knownGenericDrivers()
{
    return QuilGlobal::instance().quillstone().GetGenericNetworkDrivers().toList();
}
