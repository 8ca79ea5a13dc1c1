// UIMachineSettingsParallelPage: the Parallel Ports page of the machine settings, one tab
// (UIMachineSettingsParallel) per port slot the system offers. A tab edits whether the port
// exists, its number (a standard LPT port or user-defined IRQ and I/O base) and the host device.
// Written only while the machine is powered off.
#pragma once

#include <settings/UISettingsCache.h>
#include <settings/UISettingsPageMachine.h>

#include <widgets/QIWithRetranslateUI.h>

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

namespace portsupport {
template <class Tab>
class PortTabs;
}

namespace Ui {
class UIMachineSettingsParallel;
}

struct UIDataSettingsMachineParallelPort
{
    int slot = -1; ///< -1: the port could not be read
    bool enabled = false;
    ulong IRQ = 0;
    ulong IOBase = 0;
    QString path;

    bool operator==(const UIDataSettingsMachineParallelPort &other) const = default;
};
using UISettingsCacheMachineParallelPort = UISettingsCache<UIDataSettingsMachineParallelPort>;

/** The page as a whole carries no data of its own. */
struct UIDataSettingsMachineParallel
{
    bool operator==(const UIDataSettingsMachineParallel &) const = default;
};
using UISettingsCacheMachineParallel = UISettingsCachePool<UIDataSettingsMachineParallel, UISettingsCacheMachineParallelPort>;

class UIMachineSettingsParallelPage;
class QIWidgetValidator;

class UIMachineSettingsParallel : public QIWithRetranslateUI<QWidget>
{
    Q_OBJECT

public:
    explicit UIMachineSettingsParallel(UIMachineSettingsParallelPage *pParent);
    ~UIMachineSettingsParallel() override;

    void showPortData(const UISettingsCacheMachineParallelPort &cache);
    void storePortData(UISettingsCacheMachineParallelPort &cache) const;
    void applyDialogType(SettingsDialogType enmType);
    void connectValidator(QIWidgetValidator *pValidator);
    /** "Port &1" for the first slot. */
    QString tabCaption() const;
    /** The widgets in tab order; the last one is where the next tab continues. */
    QList<QWidget *> tabOrderWidgets() const;

    bool isPortEnabled() const;
    bool showsUserDefined() const;
    QString numberText() const;
    QString pathText() const;
    /** Whether an enabled port must have a path. */
    bool needsPath() const;

protected:
    void retranslateUi() override;

private slots:
    void mGbParallelToggled(bool aOn);
    void mCbNumberActivated(const QString &aText);

private:
    std::unique_ptr<Ui::UIMachineSettingsParallel> m_pUi;
    QIWidgetValidator *m_pValidator = nullptr;
    int m_iSlot = -1;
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
