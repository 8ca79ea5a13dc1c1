// UIMachineSettingsSystem: the System page of the machine settings: on "Motherboard" the base
// memory, boot order, chipset, IO APIC, EFI, hardware clock in UTC and the absolute pointing
// device; on "Processor" the processor count, execution cap and PAE/NX; on "Acceleration"
// hardware virtualization and nested paging. It checks the combination against the host, and
// stores IO APIC on for several processors or ICH9, hardware virtualization for several processors.
#pragma once

#include <settings/UISettingsCache.h>
#include <settings/UISettingsPageMachine.h>

#include <QList>

#include <memory>

namespace Ui {
class UIMachineSettingsSystem;
}

/** One row of the boot order: a device type (KDeviceType) and whether it boots. */
struct BootDeviceEntry
{
    int type = 0;
    bool enabled = false;

    bool operator==(const BootDeviceEntry &other) const = default;
};

/** The page's record; the three numbers start as all-ones. */
struct UIDataSettingsMachineSystem
{
    QList<BootDeviceEntry> bootOrder;
    int chipsetType = 0; ///< a KChipsetType value
    bool hostSupportsHwVirt = false; ///< never saved
    bool hostSupportsPae = false;    ///< never saved
    bool ioApic = false;
    bool efiFirmware = false;
    bool rtcInUtc = false;
    bool usbTablet = false;
    bool pae = false;
    bool hwVirt = false;
    bool nestedPaging = false;
    quint32 memorySize = ~0u;
    quint32 cpuCount = ~0u;
    quint32 cpuExecutionCap = ~0u;

    bool operator==(const UIDataSettingsMachineSystem &other) const = default;
};

class UIMachineSettingsSystem : public UISettingsPageMachine
{
    Q_OBJECT

signals:
    /** Declared for the dialog's first-run mark; the page does not emit it. */
    void tableChanged();

public:
    UIMachineSettingsSystem();
    ~UIMachineSettingsSystem() override;

    void loadToCache(QVariant &data) override;
    void fetchFromCache() override;
    void storeToCache() override;
    void saveFromCache(QVariant &data) override;
    void attachValidator(QIWidgetValidator *pValidator) override;
    bool validatePage(QString &strWarning, QString &strTitle) override;
    void chainTabOrderAfter(QWidget *pWidget) override;
    bool isChanged() override { return cache.isChanged(); }

    bool hwVirtChecked() const;
    bool usbTabletChecked() const;
    /** The KChipsetType of the chipset box's current item. */
    int selectedChipset() const;
    /** The dialog passes whether the USB page has its controller enabled. */
    void setUsbControllerOn(bool fOn) { usbControllerOn = fOn; }

protected:
    bool eventFilter(QObject *pObject, QEvent *pEvent) override;
    void retranslateUi() override;
    void adjustToDialogType() override;

private slots:
    void valueChangedRAM(int iValue);
    void textChangedRAM(const QString &strText);
    void onCurrentBootItemChanged(int iRow);
    void valueChangedCPU(int iValue);
    void textChangedCPU(const QString &strText);
    void sltValueChangedCPUExecCap(int iValue);
    void sltTextChangedCPUExecCap(const QString &strText);

private:
    std::unique_ptr<Ui::UIMachineSettingsSystem> m_pUi;
    QIWidgetValidator *validator = nullptr;
    quint32 minCpuCount = 0;
    quint32 maxCpuCount = 0;
    quint32 minExecCap = 0;
    quint32 lowExecCap = 0;
    quint32 maxExecCap = 0;
    QList<int> possibleBootDevices; ///< KDeviceType values
    bool usbControllerOn = false;
    UISettingsCache<UIDataSettingsMachineSystem> cache;
};
