// UIMachineSettingsSerialPage: the Serial Ports page of the machine settings, one tab
// (UIMachineSettingsSerial) per port slot the system offers. A tab edits whether the port exists,
// its number (a standard COM port or user-defined IRQ and I/O base), the host side and the path.
// Written only while the machine is powered off.
#pragma once

#include <settings/UISettingsCache.h>
#include <settings/UISettingsPageMachine.h>

#include <settings/machine/UIMachineSettingsPort.h>

#include <QList>
#include <QString>

#include <memory>

namespace portsupport {
template <class Tab>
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
class QIWidgetValidator;

class UIMachineSettingsSerial : public UIMachineSettingsPort
{
    Q_OBJECT

public:
    explicit UIMachineSettingsSerial(UIMachineSettingsSerialPage *pParent);
    ~UIMachineSettingsSerial() override;

    void showPortData(const UISettingsCacheMachineSerialPort &cache);
    void storePortData(UISettingsCacheMachineSerialPort &cache) const;
    void applyDialogType(SettingsDialogType enmType);
    /** "Port &1" for the first slot. */
    QString tabCaption() const;
    /** The widgets in tab order; the last one is where the next tab continues. */
    QList<QWidget *> tabOrderWidgets() const;

    KPortMode mode() const;
    /** Whether an enabled port must have a path. */
    bool needsPath() const;

protected:
    void retranslateUi() override;

private slots:
    void mGbSerialToggled(bool aOn);
    void mCbNumberActivated(const QString &aText);
    void mCbModeActivated(const QString &aText);

private:
    std::unique_ptr<Ui::UIMachineSettingsSerial> m_pUi;
};

class UIMachineSettingsSerialPage : public UISettingsPageMachine
{
    Q_OBJECT

public:
    UIMachineSettingsSerialPage();
    ~UIMachineSettingsSerialPage() override;

    void loadToCache(QVariant &data) override;
    void fetchFromCache() override;
    void storeToCache() override;
    void saveFromCache(QVariant &data) override;
    void attachValidator(QIWidgetValidator *pValidator) override { m_pValidator = pValidator; }
    bool validatePage(QString &strWarning, QString &strTitle) override;
    bool isChanged() override { return m_cache.isChanged(); }

protected:
    void retranslateUi() override;
    void adjustToDialogType() override;

private:
    QIWidgetValidator *m_pValidator = nullptr;
    std::unique_ptr<portsupport::PortTabs<UIMachineSettingsSerial>> m_pTabs;
    UISettingsCacheMachineSerial m_cache;
};
