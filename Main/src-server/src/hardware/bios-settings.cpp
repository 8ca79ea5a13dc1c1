// The BIOS settings' internal operations; the record is the settings file's own, so loading
// and saving copy it whole.
#include <server/hardware/bios-settings.h>

#include <server/guest-os-type.h>
#include <server/guest-os-types.h>

BIOSSettings::BIOSSettings() = default;
BIOSSettings::~BIOSSettings() = default;

HRESULT BIOSSettings::init(Machine *aParent)
{
    return initNew(aParent, "BIOSSettings::init", hardware::noFill);
}

HRESULT BIOSSettings::init(Machine *aParent, BIOSSettings *that)
{
    return initFrom(aParent, that, false, "aParent && that", "BIOSSettings::init", hardware::noFill);
}

HRESULT BIOSSettings::initCopy(Machine *aParent, BIOSSettings *that)
{
    return initFrom(aParent, that, true, "aParent && that", "BIOSSettings::initCopy",
                    hardware::noFill);
}

void BIOSSettings::uninit()
{
    uninitData();
}

HRESULT BIOSSettings::loadSettings(const settings::BIOSSettings &data)
{
    return loadRecord(data);
}

HRESULT BIOSSettings::saveSettings(settings::BIOSSettings &data)
{
    return saveRecord(data);
}
void BIOSSettings::applyDefaults(GuestOSType *aOsType)
{
    applyDefaultsWith(aOsType, [&](settings::BIOSSettings &r) {
        r.fIOAPICEnabled = (aOsType->hints() & GuestOSHint_IoApic) != 0;
    });
}
