// UIMachineSettingsSerialPage: the Serial Ports page of the machine settings, one tab
// (UIMachineSettingsSerial) per port slot the system offers. A tab edits whether the port exists,
// its number (a standard COM port or user-defined IRQ and I/O base), the host side and the path.
// Written only while the machine is powered off.
#pragma once

#include <settings/UISettingsCache.h>
#include <settings/UISettingsPageMachine.h>

#include <settings/machine/UIMachineSettingsPort.h>

#include <memory>

namespace portsupport {
template <class Tab, class Pool>
class PortTabs;
}

namespace Ui {
class UIMachineSettingsSerial;
}

struct UIDataSettingsMachineSerialPort : UIDataSettingsMachinePort
{
    KPortMode hostMode = KPortMode_Disconnected;
    bool server = false;

    bool operator==(const UIDataSettingsMachineSerialPort &other) const = default;
};
using UISettingsCacheMachineSerialPort = UISettingsCache<UIDataSettingsMachineSerialPort>;
using UISettingsCacheMachineSerial = UISettingsCachePool<UIDataSettingsMachinePorts, UISettingsCacheMachineSerialPort>;

class UIMachineSettingsSerialPage;

class UIMachineSettingsSerial : public UIMachineSettingsPort
{
    Q_OBJECT

public:
    explicit UIMachineSettingsSerial(UIMachineSettingsSerialPage *pParent);
    ~UIMachineSettingsSerial() override;

    void showPortData(const UISettingsCacheMachineSerialPort &cache);
    void storePortData(UISettingsCacheMachineSerialPort &cache) const;
    void applyDialogType(SettingsDialogType enmType) override;
    QString tabCaption() const override;
    QList<QWidget *> tabOrderWidgets() const override;

    KPortMode mode() const;
    bool needsPath() const override;

protected:
    void retranslateUi() override;

private slots:
    void mGbSerialToggled(bool aOn);
    void mCbNumberActivated(const QString &aText);
    void mCbModeActivated(const QString &aText);

private:
    std::unique_ptr<Ui::UIMachineSettingsSerial> m_pUi;
};

class UIMachineSettingsSerialPage : public UIMachineSettingsPortsPage
{
    Q_OBJECT

public:
    UIMachineSettingsSerialPage();
    ~UIMachineSettingsSerialPage() override;

    void loadToCache(QVariant &data) override;
    void saveFromCache(QVariant &data) override;
    bool validatePage(QString &strWarning, QString &strTitle) override;

protected:
    portsupport::PortTabList &portTabs() const override;

private:
    using Tabs = portsupport::PortTabs<UIMachineSettingsSerial, UISettingsCacheMachineSerial>;

    UISettingsCacheMachineSerial m_cache;
    std::unique_ptr<Tabs> m_pTabs;
};
