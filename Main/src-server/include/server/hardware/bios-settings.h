// BIOSSettings: the BIOS of a machine (boot logo, boot menu, ACPI, I/O APIC, clock offset,
// PXE debugging). Its record is the settings file's own.
#pragma once

#include <server/hardware/hardware-object.h>

#include <settings/machine-hardware.h>

class GuestOSType;

class BIOSSettings : public hardware::HardwareObject<BIOSSettings, settings::BIOSSettings>
{
public:
    QUIL_HARDWARE_OBJECT(BIOSSettings, IBIOSSettings)

    HRESULT init(Machine *aParent);
    HRESULT init(Machine *aParent, BIOSSettings *that);
    HRESULT initCopy(Machine *aParent, BIOSSettings *that);
    void uninit() override;

    HRESULT loadSettings(const settings::BIOSSettings &data);
    HRESULT saveSettings(settings::BIOSSettings &data);
    /** I/O APIC as the OS type recommends, without backup; nothing for a null type. */
    void applyDefaults(GuestOSType *aOsType);

protected:
    BIOSSettings();
    ~BIOSSettings() override;
};
