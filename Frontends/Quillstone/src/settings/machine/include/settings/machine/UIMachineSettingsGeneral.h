// UIMachineSettingsGeneral: the General page of the machine settings: name, guest OS type,
// snapshot folder, shared clipboard, whether runtime media changes are remembered, the mini
// tool bar options of the VM window (three per-machine extra-data keys) and the description.
// It also tells the machine dialog which guest OS type is chosen.
#pragma once

#include <settings/UISettingsCache.h>
#include <settings/UISettingsPageMachine.h>

#include <memory>

namespace Ui {
class UIMachineSettingsGeneral;
}

/** The page's record; equality compares every field. */
struct UIDataSettingsMachineGeneral
{
    QString machineName;
    QString osTypeId;
    bool rememberMediaChanges = false;
    bool miniToolBarShown = false;
    bool miniToolBarOnTop = false;
    QString snapshotFolder;
    QString settingsFolder; ///< never saved
    int clipboardMode = 0;  ///< a KClipboardMode value
    QString description;

    bool operator==(const UIDataSettingsMachineGeneral &other) const = default;
};

class UIMachineSettingsGeneral : public UISettingsPageMachine
{
    Q_OBJECT

public:
    UIMachineSettingsGeneral();
    ~UIMachineSettingsGeneral() override;

    void loadToCache(QVariant &data) override;
    void fetchFromCache() override;
    void storeToCache() override;
    void saveFromCache(QVariant &data) override;
    void attachValidator(QIWidgetValidator *pValidator) override;
    bool validatePage(QString &strWarning, QString &strTitle) override;
    void chainTabOrderAfter(QWidget *pWidget) override;
    bool isChanged() override { return cache.isChanged(); }

    /** The dialog passes the System page's hardware virtualization box before each validation. */
    void setSystemHwVirtOn(bool fOn) { systemHwVirtOn = fOn; }
    CGuestOSType selectedOSType() const;
    bool isSelectedType64Bit() const;
    bool isSelectedTypeWindows() const;

protected:
    void retranslateUi() override;
    void adjustToDialogType() override;

private:
    std::unique_ptr<Ui::UIMachineSettingsGeneral> m_pUi;
    QIWidgetValidator *validator = nullptr;
    bool systemHwVirtOn = false;
    UISettingsCache<UIDataSettingsMachineGeneral> cache;
};
