// The BIOS settings' internal operations; the record is the settings file's own, so loading
// and saving copy it whole.
#include <server/hardware/bios-settings.h>

#include <server/root/guest-os-type.h>
#include <server/root/guest-os-types.h>

#include <glue/bstr.h>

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

template <class T, class Fn>
HRESULT BIOSSettings::get(T *pOut, Fn &&fnValue)
{
    if (!pOut)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    *pOut = fnValue(*mData.data());
    return S_OK;
}

template <class Fn>
HRESULT BIOSSettings::set(Fn &&fnStore)
{
    return setField(
        mParent, hardware::StateDependency::Mutable, hardware::Modified_BIOS, [](const auto &) { return S_OK; },
        fnStore, hardware::noHook);
}

HRESULT BIOSSettings::get_LogoFadeIn(BOOL *aLogoFadeIn)
{
    return get(aLogoFadeIn, [](const auto &d) { return d.fLogoFadeIn ? TRUE : FALSE; });
}

HRESULT BIOSSettings::put_LogoFadeIn(BOOL aLogoFadeIn)
{
    return set([&](auto &d) { d.fLogoFadeIn = aLogoFadeIn != FALSE; });
}

HRESULT BIOSSettings::get_LogoFadeOut(BOOL *aLogoFadeOut)
{
    return get(aLogoFadeOut, [](const auto &d) { return d.fLogoFadeOut ? TRUE : FALSE; });
}

HRESULT BIOSSettings::put_LogoFadeOut(BOOL aLogoFadeOut)
{
    return set([&](auto &d) { d.fLogoFadeOut = aLogoFadeOut != FALSE; });
}

HRESULT BIOSSettings::get_LogoDisplayTime(ULONG *aLogoDisplayTime)
{
    return get(aLogoDisplayTime, [](const auto &d) { return d.ulLogoDisplayTime; });
}

HRESULT BIOSSettings::put_LogoDisplayTime(ULONG aLogoDisplayTime)
{
    return set([&](auto &d) { d.ulLogoDisplayTime = aLogoDisplayTime; });
}

HRESULT BIOSSettings::get_BootMenuMode(BIOSBootMenuMode *aBootMenuMode)
{
    return get(aBootMenuMode, [](const auto &d) { return d.biosBootMenuMode; });
}

HRESULT BIOSSettings::put_BootMenuMode(BIOSBootMenuMode aBootMenuMode)
{
    return set([&](auto &d) { d.biosBootMenuMode = aBootMenuMode; });
}

HRESULT BIOSSettings::get_ACPIEnabled(BOOL *aACPIEnabled)
{
    return get(aACPIEnabled, [](const auto &d) { return d.fACPIEnabled ? TRUE : FALSE; });
}

HRESULT BIOSSettings::put_ACPIEnabled(BOOL aACPIEnabled)
{
    return set([&](auto &d) { d.fACPIEnabled = aACPIEnabled != FALSE; });
}

HRESULT BIOSSettings::get_IOAPICEnabled(BOOL *aIOAPICEnabled)
{
    return get(aIOAPICEnabled, [](const auto &d) { return d.fIOAPICEnabled ? TRUE : FALSE; });
}

HRESULT BIOSSettings::put_IOAPICEnabled(BOOL aIOAPICEnabled)
{
    return set([&](auto &d) { d.fIOAPICEnabled = aIOAPICEnabled != FALSE; });
}

HRESULT BIOSSettings::get_TimeOffset(LONG64 *aTimeOffset)
{
    return get(aTimeOffset, [](const auto &d) { return d.llTimeOffset; });
}

HRESULT BIOSSettings::put_TimeOffset(LONG64 aTimeOffset)
{
    return set([&](auto &d) { d.llTimeOffset = aTimeOffset; });
}

HRESULT BIOSSettings::get_PXEDebugEnabled(BOOL *aPXEDebugEnabled)
{
    return get(aPXEDebugEnabled, [](const auto &d) { return d.fPXEDebugEnabled ? TRUE : FALSE; });
}

HRESULT BIOSSettings::put_PXEDebugEnabled(BOOL aPXEDebugEnabled)
{
    return set([&](auto &d) { d.fPXEDebugEnabled = aPXEDebugEnabled != FALSE; });
}

HRESULT BIOSSettings::get_LogoImagePath(BSTR *aLogoImagePath)
{
    if (!aLogoImagePath)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    mData->strLogoImagePath.cloneTo(aLogoImagePath);
    return S_OK;
}

HRESULT BIOSSettings::put_LogoImagePath(BSTR aLogoImagePath)
{
    if (!aLogoImagePath)
        return E_INVALIDARG;
    com::Utf8Str const strPath(aLogoImagePath);
    HRESULT const hrc = hardware::settingsTextCheck(this, strPath, "aLogoImagePath");
    if (FAILED(hrc))
        return hrc;
    return set([&](auto &d) { d.strLogoImagePath = strPath; });
}
