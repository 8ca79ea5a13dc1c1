// One adapter tab of the machine settings' Network page.
#include <settings/machine/UIMachineSettingsNetwork.h>
#include <settings/machine/UIMachineSettingsNetworkPage.h>
#include <settings/machine/UIMachineSettingsPortForwardingDlg.h>

#include "network-form.h"

#include <widgets/QIWidgetValidator.h>

#include <globals/QuilGlobal.h>

#include <QPointer>
#include <QRegExp>
#include <QRegExpValidator>

namespace {

/** The placeholder's user data: the Bridged or HostOnly combo offers no real interface. */
const char g_szNetworkEmptyItem[] = "#empty#";

bool isNamedAttachment(KNetworkAttachmentType enmType)
{
    return enmType == KNetworkAttachmentType_Bridged || enmType == KNetworkAttachmentType_Internal
        || enmType == KNetworkAttachmentType_HostOnly || enmType == KNetworkAttachmentType_Generic;
}

/** Null for an empty text, so that "nothing" compares and stores alike wherever it came from. */
QString nullIfEmpty(const QString &strText)
{
    return strText.isEmpty() ? QString() : strText;
}

/** Selects the row whose user data equals the value exactly; row 0 when none does. */
void selectByValue(QComboBox *pCombo, int iValue)
{
    const int iRow = pCombo->findData(iValue, Qt::UserRole, Qt::MatchExactly);
    pCombo->setCurrentIndex(iRow == -1 ? 0 : iRow);
}

template <class E>
void refillTypeCombo(QComboBox *pCombo, std::initializer_list<E> values)
{
    int iRow = pCombo->currentIndex();
    pCombo->clear();
    for (const E enmValue : values)
    {
        const QString strText = QuilGlobal::instance().toString(enmValue);
        pCombo->addItem(strText, int(enmValue));
        pCombo->setItemData(pCombo->count() - 1, strText, Qt::ToolTipRole);
    }
    pCombo->setCurrentIndex(iRow == -1 ? 0 : iRow);
}

} // namespace

UIMachineSettingsNetwork::UIMachineSettingsNetwork(UIMachineSettingsNetworkPage *pParent)
    : m_pUi(std::make_unique<Ui::UIMachineSettingsNetwork>())
    , m_pParent(pParent)
{
    m_pUi->setupUi(this);
    m_pUi->m_pAdapterNameCombo->setInsertPolicy(QComboBox::NoInsert);
    m_pUi->m_pMACEditor->setValidator(
        new QRegExpValidator(QRegExp("[0-9A-Fa-f][02468ACEace][0-9A-Fa-f]{10}", Qt::CaseSensitive), this));
    m_pUi->m_pMACEditor->setMinimumWidthByText(QString().fill('0', 12));

    connect(m_pUi->m_pEnableAdapterCheckBox, &QCheckBox::toggled, this,
            &UIMachineSettingsNetwork::sltHandleAdapterActivityChange);
    connect(m_pUi->m_pAttachmentTypeComboBox, QOverload<int>::of(&QComboBox::activated), this,
            &UIMachineSettingsNetwork::sltHandleAttachmentTypeChange);
    connect(m_pUi->m_pAdapterNameCombo, QOverload<int>::of(&QComboBox::activated), this,
            &UIMachineSettingsNetwork::sltHandleAlternativeNameChange);
    connect(m_pUi->m_pAdapterNameCombo, &QComboBox::editTextChanged, this,
            &UIMachineSettingsNetwork::sltHandleAlternativeNameChange);
    connect(m_pUi->m_pAdvancedArrow, &QIArrowButtonSwitch::clicked, this,
            &UIMachineSettingsNetwork::sltHandleAdvancedButtonStateChange);
    connect(m_pUi->m_pMACButton, &QToolButton::clicked, this, &UIMachineSettingsNetwork::sltGenerateMac);
    connect(m_pUi->m_pPortForwardingButton, &QPushButton::clicked, this,
            &UIMachineSettingsNetwork::sltOpenPortForwardingDlg);
    connect(this, &UIMachineSettingsNetwork::sigTabUpdated, m_pParent, &UIMachineSettingsNetworkPage::sltHandleUpdatedTab);

    retranslateUi();
    sltHandleAdvancedButtonStateChange();
}

UIMachineSettingsNetwork::~UIMachineSettingsNetwork() = default;

KNetworkAttachmentType UIMachineSettingsNetwork::currentAttachmentType() const
{
    return KNetworkAttachmentType(m_pUi->m_pAttachmentTypeComboBox->currentData(Qt::UserRole).toInt());
}

QString UIMachineSettingsNetwork::attachmentName(KNetworkAttachmentType enmType) const
{
    switch (enmType)
    {
    case KNetworkAttachmentType_Bridged: return m_strBridgedAdapterName;
    case KNetworkAttachmentType_Internal: return m_strInternalNetworkName;
    case KNetworkAttachmentType_HostOnly: return m_strHostInterfaceName;
    case KNetworkAttachmentType_Generic: return m_strGenericDriverName;
    default: return QString();
    }
}

QString UIMachineSettingsNetwork::adapterTitle() const
{
    return QCoreApplication::translate("QuilGlobal", "Adapter %1").arg(QString("&%1").arg(m_iSlot + 1));
}

bool UIMachineSettingsNetwork::checkAdapter(QString &strWarning, QString &strTitle) const
{
    if (!m_pUi->m_pEnableAdapterCheckBox->isChecked())
        return true;
    const char *pszProblem = nullptr;
    switch (currentAttachmentType())
    {
    case KNetworkAttachmentType_Bridged: pszProblem = QT_TR_NOOP("no bridged network adapter is selected"); break;
    case KNetworkAttachmentType_Internal: pszProblem = QT_TR_NOOP("no internal network name is specified"); break;
    case KNetworkAttachmentType_HostOnly: pszProblem = QT_TR_NOOP("no host-only network adapter is selected"); break;
    case KNetworkAttachmentType_Generic: pszProblem = QT_TR_NOOP("no generic driver is selected"); break;
    default: return true;
    }
    if (!attachmentName().isNull())
        return true;
    strWarning = tr(pszProblem);
    strTitle += ": " + QuilGlobal::removeAccelMark(adapterTitle());
    return false;
}

void UIMachineSettingsNetwork::loadAdapterData(const UISettingsCacheMachineNetworkAdapter &cache)
{
    const UIDataSettingsMachineNetworkAdapter &record = cache.initialData();
    m_iSlot = record.slot;
    m_pUi->m_pEnableAdapterCheckBox->setChecked(record.enabled);
    sltHandleAdapterActivityChange();
    selectByValue(m_pUi->m_pAttachmentTypeComboBox, int(record.attachmentType));
    m_strBridgedAdapterName = nullIfEmpty(record.bridgedInterfaceName);
    m_strInternalNetworkName = nullIfEmpty(record.internalNetworkName);
    m_strHostInterfaceName = nullIfEmpty(record.hostInterfaceName);
    m_strGenericDriverName = nullIfEmpty(record.genericDriverName);
    sltHandleAttachmentTypeChange();
    selectByValue(m_pUi->m_pAdapterTypeCombo, int(record.adapterType));
    selectByValue(m_pUi->m_pPromiscuousModeCombo, int(record.promiscuousModePolicy));
    m_pUi->m_pMACEditor->setText(record.macAddress);
    m_pUi->m_pGenericPropertiesTextEdit->setText(record.genericProperties);
    m_pUi->m_pCableConnectedCheckBox->setChecked(record.cableConnected);
    m_rules = record.rules;
}

void UIMachineSettingsNetwork::storeAdapterData(UISettingsCacheMachineNetworkAdapter &cache) const
{
    UIDataSettingsMachineNetworkAdapter record = cache.initialData();
    record.enabled = m_pUi->m_pEnableAdapterCheckBox->isChecked();
    record.attachmentType = currentAttachmentType();
    switch (record.attachmentType)
    {
    case KNetworkAttachmentType_Bridged: record.bridgedInterfaceName = m_strBridgedAdapterName; break;
    case KNetworkAttachmentType_Internal: record.internalNetworkName = m_strInternalNetworkName; break;
    case KNetworkAttachmentType_HostOnly: record.hostInterfaceName = m_strHostInterfaceName; break;
    case KNetworkAttachmentType_Generic:
        record.genericDriverName = m_strGenericDriverName;
        record.genericProperties = m_pUi->m_pGenericPropertiesTextEdit->toPlainText();
        break;
    default: break;
    }
    record.adapterType = KNetworkAdapterType(m_pUi->m_pAdapterTypeCombo->currentData(Qt::UserRole).toInt());
    record.promiscuousModePolicy =
        KNetworkAdapterPromiscModePolicy(m_pUi->m_pPromiscuousModeCombo->currentData(Qt::UserRole).toInt());
    record.macAddress = nullIfEmpty(m_pUi->m_pMACEditor->text());
    record.cableConnected = m_pUi->m_pCableConnectedCheckBox->isChecked();
    record.rules = m_rules;
    cache.setCurrentData(record);
}

void UIMachineSettingsNetwork::applyEnablingRules()
{
    const SettingsDialogType enmType = m_pParent->dialogType();
    const bool fOffline = enmType == SettingsDialogType_Offline;
    const bool fValid = m_pParent->isDialogTypeValid();
    const KNetworkAttachmentType enmAttachment = currentAttachmentType();
    const bool fNamed = enmAttachment != KNetworkAttachmentType_Null && enmAttachment != KNetworkAttachmentType_NAT;
    const bool fPromiscuous = fNamed && enmAttachment != KNetworkAttachmentType_Generic;
    m_pUi->m_pEnableAdapterCheckBox->setEnabled(fOffline);
    machineform::setAllEnabled({m_pUi->m_pAttachmentTypeLabel, m_pUi->m_pAttachmentTypeComboBox,
                                m_pUi->m_pAdvancedArrow, m_pUi->m_pGenericPropertiesLabel,
                                m_pUi->m_pGenericPropertiesTextEdit},
                               fValid);
    machineform::setAllEnabled({m_pUi->m_pAdapterNameLabel, m_pUi->m_pAdapterNameCombo}, fValid && fNamed);
    machineform::setAllEnabled({m_pUi->m_pAdapterTypeLabel, m_pUi->m_pAdapterTypeCombo, m_pUi->m_pMACLabel,
                                m_pUi->m_pMACEditor, m_pUi->m_pMACButton},
                               fOffline);
    machineform::setAllEnabled({m_pUi->m_pPromiscuousModeLabel, m_pUi->m_pPromiscuousModeCombo},
                               fValid && fPromiscuous);
    m_pUi->m_pPortForwardingButton->setEnabled(fValid && enmAttachment == KNetworkAttachmentType_NAT);

    if ((enmType == SettingsDialogType_Saved || enmType == SettingsDialogType_Runtime)
        && !m_pUi->m_pAdvancedArrow->isExpanded())
        m_pUi->m_pAdvancedArrow->animateClick();
    sltHandleAdvancedButtonStateChange();
}

void UIMachineSettingsNetwork::fillNameCombo()
{
    QComboBox *pCombo = m_pUi->m_pAdapterNameCombo;
    const QSignalBlocker blocker(pCombo);
    pCombo->clear();
    const KNetworkAttachmentType enmType = currentAttachmentType();
    switch (enmType)
    {
    case KNetworkAttachmentType_Bridged: pCombo->insertItems(0, m_pParent->bridgedAdapterList()); break;
    case KNetworkAttachmentType_Internal: pCombo->insertItems(0, m_pParent->internalNetworkList()); break;
    case KNetworkAttachmentType_HostOnly: pCombo->insertItems(0, m_pParent->hostInterfaceList()); break;
    case KNetworkAttachmentType_Generic: pCombo->insertItems(0, m_pParent->genericDriverList()); break;
    default: break;
    }
    if (pCombo->count() == 0)
    {
        if (enmType == KNetworkAttachmentType_Bridged || enmType == KNetworkAttachmentType_HostOnly)
            pCombo->insertItem(0, QCoreApplication::translate("UIMachineSettingsNetwork", "Not selected",
                                                              "network adapter name"),
                               QString(g_szNetworkEmptyItem));
        else if (enmType == KNetworkAttachmentType_Internal)
            pCombo->insertItem(0, "intnet");
    }
}

void UIMachineSettingsNetwork::selectStoredName()
{
    if (!isNamedAttachment(currentAttachmentType()))
        return;
    QComboBox *pCombo = m_pUi->m_pAdapterNameCombo;
    const QSignalBlocker blocker(pCombo);
    const int iRow = pCombo->findText(attachmentName(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    pCombo->setCurrentIndex(iRow == -1 ? 0 : iRow);
}

void UIMachineSettingsNetwork::fillTypeCombos()
{
    refillTypeCombo(m_pUi->m_pAttachmentTypeComboBox,
                    {KNetworkAttachmentType_Null, KNetworkAttachmentType_NAT, KNetworkAttachmentType_Bridged,
                     KNetworkAttachmentType_Internal, KNetworkAttachmentType_HostOnly,
                     KNetworkAttachmentType_Generic});
    refillTypeCombo(m_pUi->m_pAdapterTypeCombo,
                    {KNetworkAdapterType_Am79C970A, KNetworkAdapterType_Am79C973, KNetworkAdapterType_I82540EM,
                     KNetworkAdapterType_I82543GC, KNetworkAdapterType_I82545EM, KNetworkAdapterType_Virtio});
    refillTypeCombo(m_pUi->m_pPromiscuousModeCombo,
                    {KNetworkAdapterPromiscModePolicy_Deny, KNetworkAdapterPromiscModePolicy_AllowNetwork,
                     KNetworkAdapterPromiscModePolicy_AllowAll});
}

QWidget *UIMachineSettingsNetwork::chainTabOrder(QWidget *pWidget)
{
    machineform::chainTabOrder({pWidget, m_pUi->m_pEnableAdapterCheckBox, m_pUi->m_pAttachmentTypeComboBox,
                                m_pUi->m_pAdapterNameCombo, m_pUi->m_pAdvancedArrow, m_pUi->m_pAdapterTypeCombo,
                                m_pUi->m_pPromiscuousModeCombo, m_pUi->m_pMACEditor, m_pUi->m_pMACButton,
                                m_pUi->m_pGenericPropertiesTextEdit, m_pUi->m_pCableConnectedCheckBox,
                                m_pUi->m_pPortForwardingButton});
    return m_pUi->m_pPortForwardingButton;
}

void UIMachineSettingsNetwork::assignValidator(QIWidgetValidator *pValidator)
{
    m_pValidator = pValidator;
}

void UIMachineSettingsNetwork::retranslateUi()
{
    m_pUi->retranslateUi(this);
    fillTypeCombos();
    sltHandleAttachmentTypeChange();
}

void UIMachineSettingsNetwork::sltHandleAdapterActivityChange()
{
    m_pUi->m_pAdapterOptionsContainer->setEnabled(m_pUi->m_pEnableAdapterCheckBox->isChecked());
    if (m_pValidator)
        m_pValidator->revalidate();
}

void UIMachineSettingsNetwork::sltHandleAttachmentTypeChange()
{
    const KNetworkAttachmentType enmType = currentAttachmentType();
    const bool fExpanded = m_pUi->m_pAdvancedArrow->isExpanded();
    const bool fNamed = enmType != KNetworkAttachmentType_Null && enmType != KNetworkAttachmentType_NAT;
    machineform::setAllEnabled({m_pUi->m_pAdapterNameLabel, m_pUi->m_pAdapterNameCombo}, fNamed);
    machineform::setAllEnabled({m_pUi->m_pPromiscuousModeLabel, m_pUi->m_pPromiscuousModeCombo},
                               fNamed && enmType != KNetworkAttachmentType_Generic);
    m_pUi->m_pGenericPropertiesLabel->setVisible(enmType == KNetworkAttachmentType_Generic && fExpanded);
    m_pUi->m_pGenericPropertiesTextEdit->setVisible(enmType == KNetworkAttachmentType_Generic && fExpanded);
    m_pUi->m_pPortForwardingButton->setEnabled(enmType == KNetworkAttachmentType_NAT);

    QComboBox *pCombo = m_pUi->m_pAdapterNameCombo;
    const auto tr = [](const char *pszText) { return QCoreApplication::translate("UIMachineSettingsNetwork", pszText); };
    /* Making the combo editable sets its text; the stored name is read back below, once. */
    QSignalBlocker blocker(pCombo);
    switch (enmType)
    {
    case KNetworkAttachmentType_Bridged:
        pCombo->setWhatsThis(tr("Selects the network adapter on the host system that traffic to and from this "
                                "network card will go through."));
        pCombo->setEditable(false);
        break;
    case KNetworkAttachmentType_Internal:
        pCombo->setWhatsThis(tr("Enter the name of the internal network that this network card will be connected "
                                "to. You can create a new internal network by choosing a name which is not used by "
                                "any other network cards in this virtual machine or others."));
        pCombo->setEditable(true);
        break;
    case KNetworkAttachmentType_HostOnly:
        pCombo->setWhatsThis(tr("Selects the virtual network adapter on the host system that traffic to and from "
                                "this network card will go through. You can create and remove adapters using the "
                                "global network settings in the virtual machine manager window."));
        pCombo->setEditable(false);
        break;
    case KNetworkAttachmentType_Generic:
        pCombo->setWhatsThis(tr("Selects the driver to be used with this network card."));
        pCombo->setEditable(true);
        break;
    default:
        pCombo->setWhatsThis(QString());
        break;
    }
    /* An editable combo gets a new line edit, which the combo's own insert policy does not cover. */
    pCombo->setInsertPolicy(QComboBox::NoInsert);
    blocker.unblock();

    fillNameCombo();
    selectStoredName();
    sltHandleAlternativeNameChange();
}

void UIMachineSettingsNetwork::sltHandleAlternativeNameChange()
{
    QComboBox *pCombo = m_pUi->m_pAdapterNameCombo;
    switch (currentAttachmentType())
    {
    case KNetworkAttachmentType_Bridged:
    case KNetworkAttachmentType_HostOnly:
    {
        const QString strNew = pCombo->currentData(Qt::UserRole).toString() == g_szNetworkEmptyItem
                                   ? QString()
                                   : nullIfEmpty(pCombo->currentText());
        QString &strStored = currentAttachmentType() == KNetworkAttachmentType_Bridged ? m_strBridgedAdapterName
                                                                                       : m_strHostInterfaceName;
        if (strStored != strNew || strStored.isNull() != strNew.isNull())
            strStored = strNew;
        break;
    }
    case KNetworkAttachmentType_Internal:
    case KNetworkAttachmentType_Generic:
    {
        const QString strNew = nullIfEmpty(pCombo->currentText());
        QString &strStored = currentAttachmentType() == KNetworkAttachmentType_Internal ? m_strInternalNetworkName
                                                                                        : m_strGenericDriverName;
        if (strStored != strNew || strStored.isNull() != strNew.isNull())
        {
            strStored = strNew;
            if (!strStored.isNull())
                emit sigTabUpdated();
        }
        break;
    }
    default:
        break;
    }
    if (m_pValidator)
        m_pValidator->revalidate();
}

void UIMachineSettingsNetwork::sltHandleAdvancedButtonStateChange()
{
    const bool fExpanded = m_pUi->m_pAdvancedArrow->isExpanded();
    for (QWidget *pWidget :
         {static_cast<QWidget *>(m_pUi->m_pAdapterTypeLabel), static_cast<QWidget *>(m_pUi->m_pAdapterTypeCombo),
          static_cast<QWidget *>(m_pUi->m_pPromiscuousModeLabel),
          static_cast<QWidget *>(m_pUi->m_pPromiscuousModeCombo), static_cast<QWidget *>(m_pUi->m_pMACLabel),
          static_cast<QWidget *>(m_pUi->m_pMACEditor), static_cast<QWidget *>(m_pUi->m_pMACButton),
          static_cast<QWidget *>(m_pUi->m_pCableConnectedCheckBox),
          static_cast<QWidget *>(m_pUi->m_pPortForwardingButton)})
        pWidget->setVisible(fExpanded);
    const bool fGeneric = fExpanded && currentAttachmentType() == KNetworkAttachmentType_Generic;
    m_pUi->m_pGenericPropertiesLabel->setVisible(fGeneric);
    m_pUi->m_pGenericPropertiesTextEdit->setVisible(fGeneric);
}

void UIMachineSettingsNetwork::sltGenerateMac()
{
    CHost host = QuilGlobal::instance().quillstone().GetHost();
    m_pUi->m_pMACEditor->setText(host.GenerateMACAddress());
}

void UIMachineSettingsNetwork::sltOpenPortForwardingDlg()
{
    /* The dialog may go with the tab while it runs (the settings dialog closed under it). */
    QPointer<UIMachineSettingsPortForwardingDlg> pDlg = new UIMachineSettingsPortForwardingDlg(this, m_rules);
    if (pDlg->exec(true) == QDialog::Accepted && pDlg)
        m_rules = pDlg->rules();
    delete pDlg;
}
