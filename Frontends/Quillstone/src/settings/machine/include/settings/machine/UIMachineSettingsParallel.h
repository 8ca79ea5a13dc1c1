// UIMachineSettingsParallelPage: the Parallel Ports page of the machine settings, one tab
// (UIMachineSettingsParallel) per port slot the system offers. A tab edits whether the port
// exists, its number (a standard LPT port or user-defined IRQ and I/O base) and the host device.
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
class UIMachineSettingsParallel;
}

struct UIDataSettingsMachineParallelPort : UIDataSettingsMachinePort
{
    bool operator==(const UIDataSettingsMachineParallelPort &other) const = default;
};
using UISettingsCacheMachineParallelPort = UISettingsCache<UIDataSettingsMachineParallelPort>;
using UISettingsCacheMachineParallel = UISettingsCachePool<UIDataSettingsMachinePorts, UISettingsCacheMachineParallelPort>;

class UIMachineSettingsParallelPage;

class UIMachineSettingsParallel : public UIMachineSettingsPort
{
    Q_OBJECT

public:
    explicit UIMachineSettingsParallel(UIMachineSettingsParallelPage *pParent);
    ~UIMachineSettingsParallel() override;

    void showPortData(const UISettingsCacheMachineParallelPort &cache);
    void storePortData(UISettingsCacheMachineParallelPort &cache) const;
    void applyDialogType(SettingsDialogType enmType) override;
    QString tabCaption() const override;
    QList<QWidget *> tabOrderWidgets() const override;

    bool needsPath() const override;

protected:
    void retranslateUi() override;

private slots:
    void mGbParallelToggled(bool aOn);
    void mCbNumberActivated(const QString &aText);

private:
    std::unique_ptr<Ui::UIMachineSettingsParallel> m_pUi;
};

class UIMachineSettingsParallelPage : public UIMachineSettingsPortsPage
{
    Q_OBJECT

public:
    UIMachineSettingsParallelPage();
    ~UIMachineSettingsParallelPage() override;

    void loadToCache(QVariant &data) override;
    void saveFromCache(QVariant &data) override;
    bool validatePage(QString &strWarning, QString &strTitle) override;

protected:
    portsupport::PortTabList &portTabs() const override;

private:
    using Tabs = portsupport::PortTabs<UIMachineSettingsParallel, UISettingsCacheMachineParallel>;

    UISettingsCacheMachineParallel m_cache;
    std::unique_ptr<Tabs> m_pTabs;
};
