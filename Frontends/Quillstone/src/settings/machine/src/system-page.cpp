// The machine settings' System page.
#include <settings/machine/UIMachineSettingsSystem.h>

#include "system-form.h"

#include <widgets/QIWidgetValidator.h>

#include <globals/QuilGlobal.h>
#include <globals/UIIconPool.h>

#include <QApplication>
#include <QEvent>
#include <QIntValidator>

namespace {
/* The boot devices offered, in the order the list starts with. */
constexpr KDeviceType g_aSystemPageBootDevices[] = {KDeviceType_Floppy, KDeviceType_DVD, KDeviceType_HardDisk,
                                                    KDeviceType_Network};
} // namespace

UIMachineSettingsSystem::UIMachineSettingsSystem()
    : m_pUi(std::make_unique<Ui::UIMachineSettingsSystem>())
{
    m_pUi->setupUi(this);

    const CQuillstone quillstone = QuilGlobal::instance().quillstone();
    const CSystemProperties properties = quillstone.GetSystemProperties();
    const quint32 cHostCpus = quillstone.GetHost().GetProcessorCount();
    minCpuCount = properties.GetMinGuestCPUCount();
    maxCpuCount = qMin(2 * cHostCpus, quint32(properties.GetMaxGuestCPUCount()));
    minExecCap = 1;
    lowExecCap = 40;
    maxExecCap = 100;

    const int cBootPositions = int(qMin(quint32(properties.GetMaxBootPosition()), 4u));
    for (int i = 0; i < cBootPositions; ++i)
    {
        possibleBootDevices << g_aSystemPageBootDevices[i];
        m_pUi->mTwBootOrder->addItem(new UIBootTableItem(g_aSystemPageBootDevices[i]));
    }

    m_pUi->mLeMemory->setValidator(new QIntValidator(int(m_pUi->mSlMemory->minRAM()), int(m_pUi->mSlMemory->maxRAM()), this));
    m_pUi->mLeCPU->setValidator(new QIntValidator(int(minCpuCount), int(maxCpuCount), this));
    m_pUi->mLeCPUExecCap->setValidator(new QIntValidator(int(minExecCap), int(maxExecCap), this));

    connect(m_pUi->mSlMemory, &QIAdvancedSlider::valueChanged, this, &UIMachineSettingsSystem::valueChangedRAM);
    connect(m_pUi->mLeMemory, &QLineEdit::textChanged, this, &UIMachineSettingsSystem::textChangedRAM);
    connect(m_pUi->mTbBootItemUp, &QToolButton::clicked, m_pUi->mTwBootOrder, &UIBootTable::sltMoveItemUp);
    connect(m_pUi->mTbBootItemDown, &QToolButton::clicked, m_pUi->mTwBootOrder, &UIBootTable::sltMoveItemDown);
    connect(m_pUi->mTwBootOrder, &UIBootTable::sigRowChanged, this, &UIMachineSettingsSystem::onCurrentBootItemChanged);
    connect(m_pUi->mSlCPU, &QIAdvancedSlider::valueChanged, this, &UIMachineSettingsSystem::valueChangedCPU);
    connect(m_pUi->mLeCPU, &QLineEdit::textChanged, this, &UIMachineSettingsSystem::textChangedCPU);
    connect(m_pUi->mSlCPUExecCap, &QIAdvancedSlider::valueChanged, this,
            &UIMachineSettingsSystem::sltValueChangedCPUExecCap);
    connect(m_pUi->mLeCPUExecCap, &QLineEdit::textChanged, this, &UIMachineSettingsSystem::sltTextChangedCPUExecCap);

    m_pUi->mTbBootItemUp->setIcon(UIIconPool::iconSet(":/list_moveup_16px.png", ":/list_moveup_disabled_16px.png"));
    m_pUi->mTbBootItemDown->setIcon(
        UIIconPool::iconSet(":/list_movedown_16px.png", ":/list_movedown_disabled_16px.png"));

    m_pUi->mLeMemory->setFixedWidthByText("88888");
    m_pUi->mLeMemory->setText(QString::number(m_pUi->mSlMemory->value()));

    QIAdvancedSlider *pCpu = m_pUi->mSlCPU;
    pCpu->setPageStep(1);
    pCpu->setSingleStep(1);
    pCpu->setTickInterval(1);
    pCpu->setMinimum(int(minCpuCount));
    pCpu->setMaximum(int(maxCpuCount));
    pCpu->setOptimalHint(1, int(cHostCpus));
    pCpu->setWarningHint(int(cHostCpus), int(maxCpuCount));
    m_pUi->mLeCPU->setFixedWidthByText("8888");
    m_pUi->mLeCPU->setText(QString::number(pCpu->value()));

    QIAdvancedSlider *pCap = m_pUi->mSlCPUExecCap;
    pCap->setPageStep(10);
    pCap->setSingleStep(1);
    pCap->setTickInterval(10);
    pCap->setMinimum(int(minExecCap));
    pCap->setMaximum(int(maxExecCap));
    pCap->setWarningHint(int(minExecCap), int(lowExecCap));
    pCap->setOptimalHint(int(lowExecCap), int(maxExecCap));
    m_pUi->mLeCPUExecCap->setFixedWidthByText("8888");
    m_pUi->mLeCPUExecCap->setText(QString::number(pCap->value()));

    /* Set once: the chipset names keep the language of construction. */
    m_pUi->mCbChipset->addItem(QuilGlobal::instance().toString(KChipsetType_PIIX3), int(KChipsetType_PIIX3));
    m_pUi->mCbChipset->addItem(QuilGlobal::instance().toString(KChipsetType_ICH9), int(KChipsetType_ICH9));

    qApp->installEventFilter(this);
    retranslateUi();
}

UIMachineSettingsSystem::~UIMachineSettingsSystem()
{
    /* The form goes before the widgets do; no focus change may reach the filter in between. */
    qApp->removeEventFilter(this);
}

bool UIMachineSettingsSystem::hwVirtChecked() const
{
    return m_pUi->mCbVirt->isChecked();
}

bool UIMachineSettingsSystem::usbTabletChecked() const
{
    return m_pUi->mCbUseAbsHID->isChecked();
}

int UIMachineSettingsSystem::selectedChipset() const
{
    return m_pUi->mCbChipset->itemData(m_pUi->mCbChipset->currentIndex()).toInt();
}

void UIMachineSettingsSystem::loadToCache(QVariant &data)
{
    unpackFromVariant(data);
    cache.clear();

    UIDataSettingsMachineSystem record;
    /* Booting positions first, in order; a position that fails or is empty is skipped. */
    QList<int> met;
    for (int i = 0; i < possibleBootDevices.size(); ++i)
    {
        const KDeviceType enmType = m_editedMachine.GetBootOrder(ULONG(i + 1));
        if (enmType != KDeviceType_Null)
        {
            record.bootOrder << BootDeviceEntry{enmType, true};
            met << enmType;
        }
    }
    for (int iType : qAsConst(possibleBootDevices))
        if (!met.contains(iType))
            record.bootOrder << BootDeviceEntry{iType, false};

    const CHost host = QuilGlobal::instance().quillstone().GetHost();
    record.hostSupportsHwVirt = host.GetProcessorFeature(KProcessorFeature_HWVirtEx);
    record.hostSupportsPae = host.GetProcessorFeature(KProcessorFeature_PAE);

    record.ioApic = m_editedMachine.GetBIOSSettings().GetIOAPICEnabled();
    const KFirmwareType enmFirmware = m_editedMachine.GetFirmwareType();
    record.efiFirmware = enmFirmware >= KFirmwareType_EFI && enmFirmware <= KFirmwareType_EFIDUAL;
    record.rtcInUtc = m_editedMachine.GetRTCUseUTC();
    record.usbTablet = m_editedMachine.GetPointingHidType() == KPointingHidType_USBTablet;
    record.pae = m_editedMachine.GetCPUProperty(KCPUPropertyType_PAE);
    record.hwVirt = m_editedMachine.GetHWVirtExProperty(KHWVirtExPropertyType_Enabled);
    record.nestedPaging = m_editedMachine.GetHWVirtExProperty(KHWVirtExPropertyType_NestedPaging);
    record.memorySize = m_editedMachine.GetMemorySize();
    record.cpuCount = record.hostSupportsHwVirt ? quint32(m_editedMachine.GetCPUCount()) : 1u;
    record.cpuExecutionCap = m_editedMachine.GetCPUExecutionCap();
    record.chipsetType = m_editedMachine.GetChipsetType();
    cache.setInitialData(record);

    packToVariant(data);
}

void UIMachineSettingsSystem::fetchFromCache()
{
    const UIDataSettingsMachineSystem &record = cache.initialData();

    m_pUi->mTwBootOrder->clear();
    for (const BootDeviceEntry &entry : record.bootOrder)
    {
        auto *pItem = new UIBootTableItem(KDeviceType(entry.type));
        pItem->setCheckState(entry.enabled ? Qt::Checked : Qt::Unchecked);
        m_pUi->mTwBootOrder->addItem(pItem);
    }

    m_pUi->mCbApic->setChecked(record.ioApic);
    m_pUi->mCbEFI->setChecked(record.efiFirmware);
    m_pUi->mCbTCUseUTC->setChecked(record.rtcInUtc);
    m_pUi->mCbUseAbsHID->setChecked(record.usbTablet);
    m_pUi->mCbPae->setChecked(record.pae);
    m_pUi->mCbVirt->setChecked(record.hwVirt);
    m_pUi->mCbNestedPaging->setChecked(record.nestedPaging);

    m_pUi->mSlMemory->setValue(int(record.memorySize));
    m_pUi->mSlCPU->setValue(int(record.cpuCount));
    m_pUi->mSlCPUExecCap->setValue(int(record.cpuExecutionCap));

    const int iChipset = m_pUi->mCbChipset->findData(record.chipsetType);
    m_pUi->mCbChipset->setCurrentIndex(iChipset == -1 ? 0 : iChipset);

    adjustToDialogType();
    if (validator)
        validator->revalidate();
}

void UIMachineSettingsSystem::storeToCache()
{
    UIDataSettingsMachineSystem record = cache.initialData();

    record.bootOrder.clear();
    for (int i = 0; i < m_pUi->mTwBootOrder->count(); ++i)
    {
        const auto *pItem = static_cast<UIBootTableItem *>(m_pUi->mTwBootOrder->item(i));
        record.bootOrder << BootDeviceEntry{pItem->type(), pItem->checkState() == Qt::Checked};
    }

    /* Several processors and the ICH9 chipset need the IO APIC; several processors need VT-x/AMD-V. */
    const bool fSeveralCpus = m_pUi->mSlCPU->value() > 1;
    record.ioApic = m_pUi->mCbApic->isChecked() || fSeveralCpus || selectedChipset() == KChipsetType_ICH9;
    record.efiFirmware = m_pUi->mCbEFI->isChecked();
    record.rtcInUtc = m_pUi->mCbTCUseUTC->isChecked();
    record.usbTablet = m_pUi->mCbUseAbsHID->isChecked();
    record.pae = m_pUi->mCbPae->isChecked();
    record.hwVirt = m_pUi->mCbVirt->checkState() == Qt::Checked || fSeveralCpus;
    record.nestedPaging = m_pUi->mCbNestedPaging->isChecked();
    record.memorySize = quint32(m_pUi->mSlMemory->value());
    record.cpuCount = quint32(m_pUi->mSlCPU->value());
    record.cpuExecutionCap = quint32(m_pUi->mSlCPUExecCap->value());
    record.chipsetType = selectedChipset();
    cache.setCurrentData(record);
}

void UIMachineSettingsSystem::saveFromCache(QVariant &data)
{
    unpackFromVariant(data);
    if (cache.isChanged())
    {
        const UIDataSettingsMachineSystem &record = cache.currentData();
        if (dialogType() == SettingsDialogType_Offline)
        {
            m_editedMachine.SetMemorySize(record.memorySize);
            checkCall(m_editedMachine, "SetMemorySize");

            /* The booting devices take the first positions; each other row empties one at the end. */
            ULONG uPosition = 1;
            for (const BootDeviceEntry &entry : record.bootOrder)
                if (entry.enabled)
                {
                    m_editedMachine.SetBootOrder(uPosition++, KDeviceType(entry.type));
                    checkCall(m_editedMachine, "SetBootOrder");
                }
            for (const BootDeviceEntry &entry : record.bootOrder)
                if (!entry.enabled)
                {
                    m_editedMachine.SetBootOrder(uPosition++, KDeviceType_Null);
                    checkCall(m_editedMachine, "SetBootOrder");
                }

            m_editedMachine.SetChipsetType(KChipsetType(record.chipsetType));
            checkCall(m_editedMachine, "SetChipsetType");
            CBIOSSettings bios = m_editedMachine.GetBIOSSettings();
            bios.SetIOAPICEnabled(record.ioApic);
            checkCall(bios, "SetIOAPICEnabled");
            m_editedMachine.SetFirmwareType(record.efiFirmware ? KFirmwareType_EFI : KFirmwareType_BIOS);
            checkCall(m_editedMachine, "SetFirmwareType");
            m_editedMachine.SetRTCUseUTC(record.rtcInUtc);
            checkCall(m_editedMachine, "SetRTCUseUTC");
            m_editedMachine.SetPointingHidType(record.usbTablet ? KPointingHidType_USBTablet
                                                                : KPointingHidType_PS2Mouse);
            checkCall(m_editedMachine, "SetPointingHidType");
            m_editedMachine.SetCPUCount(record.cpuCount);
            checkCall(m_editedMachine, "SetCPUCount");
            m_editedMachine.SetCPUProperty(KCPUPropertyType_PAE, record.pae);
            checkCall(m_editedMachine, "SetCPUProperty");
            m_editedMachine.SetHWVirtExProperty(KHWVirtExPropertyType_Enabled, record.hwVirt);
            checkCall(m_editedMachine, "SetHWVirtExProperty");
            m_editedMachine.SetHWVirtExProperty(KHWVirtExPropertyType_NestedPaging, record.nestedPaging);
            checkCall(m_editedMachine, "SetHWVirtExProperty");
        }
        if (isDialogTypeValid())
        {
            m_editedMachine.SetCPUExecutionCap(record.cpuExecutionCap);
            checkCall(m_editedMachine, "SetCPUExecutionCap");
        }
    }
    packToVariant(data);
}

void UIMachineSettingsSystem::attachValidator(QIWidgetValidator *pValidator)
{
    validator = pValidator;
    for (QCheckBox *pBox : {m_pUi->mCbApic, m_pUi->mCbVirt, m_pUi->mCbUseAbsHID})
        connect(pBox, &QCheckBox::stateChanged, validator, &QIWidgetValidator::revalidate);
    connect(m_pUi->mCbChipset, QOverload<int>::of(&QComboBox::currentIndexChanged), validator,
            &QIWidgetValidator::revalidate);
}

bool UIMachineSettingsSystem::validatePage(QString &strWarning, QString &)
{
    const CHost host = QuilGlobal::instance().quillstone().GetHost();
    /* With no memory reported the slider's limits are all 0, so the percentages below are never asked for. */
    const quint64 cHostMB = host.GetMemorySize();
    const quint32 cHostCpus = host.GetProcessorOnlineCount();
    const uint cMemory = uint(m_pUi->mSlMemory->value());
    const quint32 cCpus = quint32(m_pUi->mSlCPU->value());
    const QString strHostMemory = QuilGlobal::formatSize(cHostMB * 1048576, 2, 0);
    const auto percentOfHost = [cHostMB](uint cLimit) { return qRound(double(cLimit) * 100 / double(cHostMB)); };

    if (cMemory > m_pUi->mSlMemory->maxWarningRAM())
    {
        strWarning = tr("you have assigned more than <b>%1%</b> of your computer's memory (<b>%2</b>) to the virtual "
                        "machine. Not enough memory is left for your host operating system. Please select a smaller "
                        "amount.")
                         .arg(percentOfHost(m_pUi->mSlMemory->maxWarningRAM()))
                         .arg(strHostMemory);
        return false;
    }
    if (cMemory > m_pUi->mSlMemory->maxOptimalRAM())
    {
        strWarning = tr("you have assigned more than <b>%1%</b> of your computer's memory (<b>%2</b>) to the virtual "
                        "machine. There might not be enough memory left for your host operating system. Continue at "
                        "your own risk.")
                         .arg(percentOfHost(m_pUi->mSlMemory->maxOptimalRAM()))
                         .arg(strHostMemory);
        return true;
    }
    if (cCpus > 2 * cHostCpus)
    {
        strWarning = tr("for performance reasons, the number of virtual CPUs attached to the virtual machine may not "
                        "be more than twice the number of physical CPUs on the host (<b>%1</b>). Please reduce the "
                        "number of virtual CPUs.")
                         .arg(cHostCpus);
        return false;
    }
    if (cCpus > cHostCpus)
        strWarning = tr("you have assigned more virtual CPUs to the virtual machine than the number of physical CPUs "
                        "on your host system (<b>%1</b>). This is likely to degrade the performance of your virtual "
                        "machine. Please consider reducing the number of virtual CPUs.")
                         .arg(cHostCpus);
    else if (cCpus > 1 && !m_pUi->mCbApic->isChecked())
        strWarning = tr("you have assigned more than one virtual CPU to this VM. This will not work unless the "
                        "IO-APIC feature is also enabled. This will be done automatically when you accept the VM "
                        "Settings by pressing the OK button.");
    else if (cCpus > 1 && !m_pUi->mCbVirt->isChecked())
        strWarning = tr("you have assigned more than one virtual CPU to this VM. This will not work unless hardware "
                        "virtualization (VT-x/AMD-V) is also enabled. This will be done automatically when you accept "
                        "the VM Settings by pressing the OK button.");
    else if (m_pUi->mSlCPUExecCap->value() < int(lowExecCap))
        strWarning = tr("you have set the processor execution cap to a low value. This can make the machine feel "
                        "slow to respond.");
    else if (selectedChipset() == KChipsetType_ICH9 && !m_pUi->mCbApic->isChecked())
        strWarning = tr("you have assigned ICH9 chipset type to this VM. It will not work properly unless the IO-APIC "
                        "feature is also enabled. This will be done automatically when you accept the VM Settings by "
                        "pressing the OK button.");
    else if (m_pUi->mCbUseAbsHID->isChecked() && !usbControllerOn)
        strWarning = tr("you have enabled a USB HID (Human Interface Device). This will not work unless USB "
                        "emulation is also enabled. This will be done automatically when you accept the VM Settings "
                        "by pressing the OK button.");
    return true;
}

void UIMachineSettingsSystem::chainTabOrderAfter(QWidget *pWidget)
{
    UISettingsPageMachine::chainTabOrderAfter(pWidget);
    machineform::chainTabOrder({pWidget, m_pUi->mTwSystem->focusProxy(), m_pUi->mSlMemory, m_pUi->mLeMemory,
                                m_pUi->mTwBootOrder, m_pUi->mTbBootItemUp, m_pUi->mTbBootItemDown, m_pUi->mCbApic,
                                m_pUi->mCbEFI, m_pUi->mCbTCUseUTC, m_pUi->mCbUseAbsHID, m_pUi->mSlCPU,
                                m_pUi->mLeCPU, m_pUi->mSlCPUExecCap, m_pUi->mLeCPUExecCap, m_pUi->mCbPae,
                                m_pUi->mCbVirt, m_pUi->mCbNestedPaging});
}

bool UIMachineSettingsSystem::eventFilter(QObject *pObject, QEvent *pEvent)
{
    if (pEvent->type() != QEvent::FocusIn || !pObject->isWidgetType()
        || static_cast<QWidget *>(pObject)->window() != window())
        return UISettingsPageMachine::eventFilter(pObject, pEvent);

    UIBootTable *pList = m_pUi->mTwBootOrder;
    if (pObject == pList)
    {
        if (pList->currentItem())
            onCurrentBootItemChanged(pList->currentRow());
        else
            pList->setCurrentRow(0);
        if (pList->currentItem())
            pList->currentItem()->setSelected(true);
    }
    else if (pObject != m_pUi->mTbBootItemUp && pObject != m_pUi->mTbBootItemDown && pList->currentItem())
    {
        pList->currentItem()->setSelected(false);
        m_pUi->mTbBootItemUp->setEnabled(false);
        m_pUi->mTbBootItemDown->setEnabled(false);
    }
    return UISettingsPageMachine::eventFilter(pObject, pEvent);
}

void UIMachineSettingsSystem::retranslateUi()
{
    m_pUi->retranslateUi(this);
    m_pUi->mTwBootOrder->adjustSizeToFitContent();
    m_pUi->mTabMotherboard->layout()->activate();

    const QString strMB = tr("<qt>%1&nbsp;MB</qt>");
    m_pUi->mLbMemoryMin->setText(strMB.arg(m_pUi->mSlMemory->minRAM()));
    m_pUi->mLbMemoryMax->setText(strMB.arg(m_pUi->mSlMemory->maxRAM()));
    m_pUi->mLbCPUMin->setText(tr("<qt>%1&nbsp;CPU</qt>", "%1 is 1 for now").arg(minCpuCount));
    m_pUi->mLbCPUMax->setText(tr("<qt>%1&nbsp;CPUs</qt>", "%1 is host cpu count * 2 for now").arg(maxCpuCount));
    m_pUi->mLbCPUExecCapMin->setText(tr("<qt>%1%</qt>", "Min CPU execution cap in %").arg(minExecCap));
    m_pUi->mLbCPUExecCapMax->setText(tr("<qt>%1%</qt>", "Max CPU execution cap in %").arg(maxExecCap));
}

void UIMachineSettingsSystem::adjustToDialogType()
{
    const bool fOffline = dialogType() == SettingsDialogType_Offline;
    const UIDataSettingsMachineSystem &record = cache.initialData();
    machineform::setAllEnabled({m_pUi->mLbMemory, m_pUi->mLbMemoryMin, m_pUi->mLbMemoryMax, m_pUi->mLbMemoryUnit,
                                m_pUi->mSlMemory, m_pUi->mLeMemory, m_pUi->mLbBootOrder, m_pUi->mTwBootOrder,
                                m_pUi->mLbChipset, m_pUi->mCbChipset, m_pUi->mLbMotherboardExtended, m_pUi->mCbApic,
                                m_pUi->mCbEFI, m_pUi->mCbTCUseUTC, m_pUi->mCbUseAbsHID, m_pUi->mLbCPU,
                                m_pUi->mLbCPUMin, m_pUi->mLbCPUMax, m_pUi->mLbProcessorExtended, m_pUi->mLbVirt,
                                m_pUi->mCbVirt},
                               fOffline);
    UIBootTable *pList = m_pUi->mTwBootOrder;
    const bool fListFocused = pList->hasFocus();
    m_pUi->mTbBootItemUp->setEnabled(fOffline && fListFocused && pList->currentRow() > 0);
    m_pUi->mTbBootItemDown->setEnabled(fOffline && fListFocused && pList->currentRow() < pList->count() - 1);
    machineform::setAllEnabled({m_pUi->mSlCPU, m_pUi->mLeCPU}, fOffline && record.hostSupportsHwVirt);
    machineform::setAllEnabled({m_pUi->mLbCPUExecCap, m_pUi->mLbCPUExecCapMin, m_pUi->mLbCPUExecCapMax,
                                m_pUi->mSlCPUExecCap, m_pUi->mLeCPUExecCap},
                               isDialogTypeValid());
    m_pUi->mCbPae->setEnabled(fOffline && record.hostSupportsPae);
    m_pUi->mCbNestedPaging->setEnabled(fOffline && m_pUi->mCbVirt->isChecked());
    m_pUi->mTwSystem->setTabEnabled(2, record.hostSupportsHwVirt);
}

void UIMachineSettingsSystem::valueChangedRAM(int iValue)
{
    m_pUi->mLeMemory->setText(QString::number(iValue));
}

void UIMachineSettingsSystem::textChangedRAM(const QString &strText)
{
    m_pUi->mSlMemory->setValue(strText.toInt());
}

void UIMachineSettingsSystem::onCurrentBootItemChanged(int iRow)
{
    const int cRows = m_pUi->mTwBootOrder->count();
    if ((m_pUi->mTbBootItemUp->hasFocus() && iRow <= 0) || (m_pUi->mTbBootItemDown->hasFocus() && iRow >= cRows - 1))
        m_pUi->mTwBootOrder->setFocus();
    m_pUi->mTbBootItemUp->setEnabled(iRow > 0);
    m_pUi->mTbBootItemDown->setEnabled(iRow < cRows - 1);
}

void UIMachineSettingsSystem::valueChangedCPU(int iValue)
{
    m_pUi->mLeCPU->setText(QString::number(iValue));
}

void UIMachineSettingsSystem::textChangedCPU(const QString &strText)
{
    m_pUi->mSlCPU->setValue(strText.toInt());
}

void UIMachineSettingsSystem::sltValueChangedCPUExecCap(int iValue)
{
    m_pUi->mLeCPUExecCap->setText(QString::number(iValue));
}

void UIMachineSettingsSystem::sltTextChangedCPUExecCap(const QString &strText)
{
    m_pUi->mSlCPUExecCap->setValue(strText.toInt());
}
