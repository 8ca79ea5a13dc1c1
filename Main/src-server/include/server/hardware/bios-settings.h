// BIOSSettings: the BIOS of a machine (boot logo, boot menu, ACPI, I/O APIC, clock offset,
// PXE debugging). Its record is the settings file's own.
#pragma once

#include <server/hardware/hardware-object.h>

#include <settings/machine-hardware.h>

#include <com/dispatch-impl.h>

class GuestOSType;

class BIOSSettings : public hardware::HardwareObject<BIOSSettings, settings::BIOSSettings>,
                     public com::DispatchImpl<IBIOSSettings>
{
public:
    QUIL_API_OBJECT(BIOSSettings, IBIOSSettings)

    HRESULT init(Machine *aParent);
    HRESULT init(Machine *aParent, BIOSSettings *that);
    HRESULT initCopy(Machine *aParent, BIOSSettings *that);
    void uninit() override;

    HRESULT loadSettings(const settings::BIOSSettings &data);
    HRESULT saveSettings(settings::BIOSSettings &data);
    /** I/O APIC as the OS type recommends, without backup; nothing for a null type. */
    void applyDefaults(GuestOSType *aOsType);

    // IBIOSSettings: the setters never compare, so every call counts as a change.
    HRESULT get_LogoFadeIn(BOOL *aLogoFadeIn) override;
    HRESULT put_LogoFadeIn(BOOL aLogoFadeIn) override;
    HRESULT get_LogoFadeOut(BOOL *aLogoFadeOut) override;
    HRESULT put_LogoFadeOut(BOOL aLogoFadeOut) override;
    HRESULT get_LogoDisplayTime(ULONG *aLogoDisplayTime) override;
    HRESULT put_LogoDisplayTime(ULONG aLogoDisplayTime) override;
    HRESULT get_LogoImagePath(BSTR *aLogoImagePath) override;
    /** E_INVALIDARG without error information for null; text a settings file cannot hold is refused. */
    HRESULT put_LogoImagePath(BSTR aLogoImagePath) override;
    HRESULT get_BootMenuMode(BIOSBootMenuMode *aBootMenuMode) override;
    /** Any value: the settings file writes an unknown one as the full menu. */
    HRESULT put_BootMenuMode(BIOSBootMenuMode aBootMenuMode) override;
    HRESULT get_ACPIEnabled(BOOL *aACPIEnabled) override;
    HRESULT put_ACPIEnabled(BOOL aACPIEnabled) override;
    HRESULT get_IOAPICEnabled(BOOL *aIOAPICEnabled) override;
    HRESULT put_IOAPICEnabled(BOOL aIOAPICEnabled) override;
    HRESULT get_TimeOffset(LONG64 *aTimeOffset) override;
    HRESULT put_TimeOffset(LONG64 aTimeOffset) override;
    HRESULT get_PXEDebugEnabled(BOOL *aPXEDebugEnabled) override;
    HRESULT put_PXEDebugEnabled(BOOL aPXEDebugEnabled) override;

protected:
    BIOSSettings();
    ~BIOSSettings() override;

private:
    /** A null output pointer only: E_POINTER without error information. */
    template <class T, class Fn>
    HRESULT get(T *pOut, Fn &&fnValue);
    /** The setter protocol without comparison; flag 512, no hook. */
    template <class Fn>
    HRESULT set(Fn &&fnStore);
};
