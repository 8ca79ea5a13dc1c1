// UIMachineSettingsParallelPage: the Parallel Ports page of the machine settings, one tab
// (UIMachineSettingsParallel) per port slot the system offers. A tab edits whether the port
// exists, its number (a standard LPT port or user-defined IRQ and I/O base) and the host device.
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
class UIMachineSettingsParallel;
}

struct UIDataSettingsMachineParallelPort : UIDataSettingsMachinePort
{
    bool operator==(const UIDataSettingsMachineParallelPort &other) const = default;
};
using UISettingsCacheMachineParallelPort = UISettingsCache<UIDataSettingsMachineParallelPort>;
using UISettingsCacheMachineParallel = UISettingsCachePool<UIDataSettingsMachinePorts, UISettingsCacheMachineParallelPort>;

class UIMachineSettingsParallelPage;
class QIWidgetValidator;

class UIMachineSettingsParallel : public UIMachineSettingsPort
{
    Q_OBJECT

public:
    explicit UIMachineSettingsParallel(UIMachineSettingsParallelPage *pParent);
    ~UIMachineSettingsParallel() override;

    void showPortData(const UISettingsCacheMachineParallelPort &cache);
    void storePortData(UISettingsCacheMachineParallelPort &cache) const;
    void applyDialogType(SettingsDialogType enmType);
    /** "Port &1" for the first slot. */
    QString tabCaption() const;
    /** The widgets in tab order; the last one is where the next tab continues. */
    QList<QWidget *> tabOrderWidgets() const;

    /** Whether an enabled port must have a path. */
    bool needsPath() const;

protected:
    void retranslateUi() override;

private slots:
    void mGbParallelToggled(bool aOn);
    void mCbNumberActivated(const QString &aText);

private:
    std::unique_ptr<Ui::UIMachineSettingsParallel> m_pUi;
};

class UIMachineSettingsParallelPage : public UISettingsPageMachine
{
    Q_OBJECT

public:
    UIMachineSettingsParallelPage();
    ~UIMachineSettingsParallelPage() override;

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
    std::unique_ptr<portsupport::PortTabs<UIMachineSettingsParallel>> m_pTabs;
    UISettingsCacheMachineParallel m_cache;
};
