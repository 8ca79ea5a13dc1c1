// UIMachineSettingsDisplay: the Display page of the machine settings: video memory, monitor
// count, 3D and 2D video acceleration on "Video", and the machine's remote display server
// (enabled, ports, authentication method and timeout, multiple connections) on "Remote Display".
// Its video memory warnings follow the guest OS type the General page has chosen.
#pragma once

#include <settings/UISettingsCache.h>
#include <settings/UISettingsPageMachine.h>

#include <memory>

namespace Ui {
class UIMachineSettingsDisplay;
}

/** The page's record; equality compares every field. */
struct UIDataSettingsMachineDisplay
{
    int videoMemorySize = 0;
    int monitorCount = 0;
    bool accelerate3DEnabled = false;
    bool accelerate2DVideoEnabled = false;
    bool serverSupported = false;
    bool serverEnabled = false;
    QString serverPorts;
    int authType = 0; ///< a KAuthType value
    quint32 authTimeout = 0;
    bool multipleConnectionsAllowed = false;

    bool operator==(const UIDataSettingsMachineDisplay &other) const = default;
};

class UIMachineSettingsDisplay : public UISettingsPageMachine
{
    Q_OBJECT

public:
    UIMachineSettingsDisplay();
    ~UIMachineSettingsDisplay() override;

    void loadToCache(QVariant &data) override;
    void fetchFromCache() override;
    void storeToCache() override;
    void saveFromCache(QVariant &data) override;
    void attachValidator(QIWidgetValidator *pValidator) override;
    bool validatePage(QString &strWarning, QString &strTitle) override;
    void chainTabOrderAfter(QWidget *pWidget) override;
    bool isChanged() override { return cache.isChanged(); }

    /** The dialog passes the General page's guest OS type before each validation. */
    void setGuestOSType(const CGuestOSType &type);
    bool is2DVideoAccelerationChecked() const;

protected:
    void retranslateUi() override;
    void adjustToDialogType() override;

private slots:
    void valueChangedVRAM(int iValue);
    void textChangedVRAM(const QString &strText);
    void valueChangedMonitors(int iValue);
    void textChangedMonitors(const QString &strText);

private:
    /** Fits the memory slider's maximum and bands to the guest type, the monitors and the boxes. */
    void checkVideoMemoryRequirements();
    /** Whether the guest type is one that runs without a graphical desktop worth the warning. */
    bool isLowVideoMemoryWarningWanted() const;

    std::unique_ptr<Ui::UIMachineSettingsDisplay> m_pUi;
    QIWidgetValidator *validator = nullptr;
    CGuestOSType guestOSType;
    int minVideoMemory = 0;
    int maxVideoMemory = 0;
    int maxVideoMemoryShown = 0;
    int initialVideoMemory = 0;
    bool guestIsWindows = false;
    bool guestIsVistaFamily = false;
    UISettingsCache<UIDataSettingsMachineDisplay> cache;
};
