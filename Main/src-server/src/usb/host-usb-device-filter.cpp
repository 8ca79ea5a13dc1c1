// A global USB device filter of the host: its init forms, settings record and setters.
#include <server/usb/host-usb-device-filter.h>

#include <server/host/host.h>

#include <settings/settings-records.h>

#include <rt/err.h>

HostUSBDeviceFilter::HostUSBDeviceFilter() = default;
HostUSBDeviceFilter::~HostUSBDeviceFilter() = default;

std::span<const com::InterfaceEntry> HostUSBDeviceFilter::interfaceMap() noexcept
{
    // The host filter's interface derives from the machine filter's: a client may ask for either.
    static constexpr com::InterfaceEntry s_aMap[] = {
        com::interfaceEntry<HostUSBDeviceFilter, ISupportErrorInfo>(),
        com::interfaceEntry<HostUSBDeviceFilter, IHostUSBDeviceFilter>(),
        com::interfaceEntry<HostUSBDeviceFilter, IUSBDeviceFilter, IHostUSBDeviceFilter>(),
        com::interfaceEntry<HostUSBDeviceFilter, IDispatch, IHostUSBDeviceFilter>(),
        com::aggregateEntry<HostUSBDeviceFilter, IMarshal>([](HostUSBDeviceFilter *p) { return p->marshaler(); }),
    };
    return s_aMap;
}

HRESULT HostUSBDeviceFilter::InterfaceSupportsErrorInfo(REFIID riid)
{
    return com::interfaceSupportsErrorInfo(interfaceMap(), riid);
}

HRESULT HostUSBDeviceFilter::initWith(Host *aParent, const char *pszCondition, bool fValid,
                                      const std::function<HRESULT(Data &)> &fnFill)
{
    if (!aParent || !fValid)
    {
        reportAssertion(pszCondition, __FILE__, __LINE__, "HostUSBDeviceFilter::init");
        return E_INVALIDARG;
    }
    return initNew(aParent, "HostUSBDeviceFilter::init", [&] {
        aParent->addFilterObject(this);
        Data &d = *mData.data();
        d.mActive = FALSE;
        d.mMaskedIfs = 0;
        USBFilterInit(&d.mUSBFilter, USBFILTER_TYPE_IGNORE);
        d.mRemote = nullptr; // valid, any value, no text
        mfInList = false;
        return fnFill(d);
    });
}

HRESULT HostUSBDeviceFilter::init(Host *aParent, CBSTR aName)
{
    return initWith(aParent, "aParent && aName && *aName", aName && *aName, [&](Data &d) {
        d.mName = aName;
        return S_OK;
    });
}

HRESULT HostUSBDeviceFilter::init(Host *aParent, const settings::USBDeviceFilter &aData)
{
    return initWith(aParent, "aParent && !data.strName.isEmpty()", aData.name.isNotEmpty(), [&](Data &d) {
        d.mName = aData.name;
        d.mActive = aData.active ? TRUE : FALSE;
        // Through the setters, so that the global settings are held to what a client may set.
        HRESULT const hrc = put_Action(aData.action);
        if (FAILED(hrc))
            return hrc;
        return usb::forEachCriterion(
            aData, [this](USBFILTERIDX enmIdx, const com::Utf8Str &strValue) { return setFieldText(enmIdx, strValue); });
    });
}

void HostUSBDeviceFilter::uninit()
{
    mfInList = false;
    Host *const pHost = mParent;
    if (uninitData() && pHost)
        pHost->removeFilterObject(this);
}

namespace {

USBDeviceFilterAction hostUsbActionOf(const USBFilterData &d)
{
    switch (USBFilterGetFilterType(&d.mUSBFilter))
    {
        case USBFILTER_TYPE_IGNORE: return USBDeviceFilterAction_Ignore;
        case USBFILTER_TYPE_CAPTURE: return USBDeviceFilterAction_Hold;
        default: return USBDeviceFilterAction_Null;
    }
}

} // namespace

void HostUSBDeviceFilter::saveSettings(settings::USBDeviceFilter &aData)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return;
    util::AutoReadLock alock(this);
    const Data &d = *mData.data();
    aData.name = d.mName;
    aData.active = d.mActive != FALSE;
    usb::criteriaToSettings(d.mUSBFilter, aData);
    aData.action = hostUsbActionOf(d);
}

HRESULT HostUSBDeviceFilter::change(bool aActiveChanged, const CheckFn &fnCheck, const StoreFn &fnStore)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    HRESULT const hrc = applyChange(false, fnCheck, fnStore);
    if (hrc != S_OK)
        return SUCCEEDED(hrc) ? S_OK : hrc;
    return mParent->onUSBDeviceFilterChange(this, aActiveChanged);
}

HRESULT HostUSBDeviceFilter::put_Remote(BSTR)
{
    return setError(E_NOTIMPL, "The remote state filter is not supported by IHostUSBDeviceFilter objects");
}

HRESULT HostUSBDeviceFilter::put_MaskedInterfaces(ULONG)
{
    return setError(E_NOTIMPL, "The masked interfaces property is not applicable to IHostUSBDeviceFilter objects");
}

HRESULT HostUSBDeviceFilter::get_Action(USBDeviceFilterAction *aAction)
{
    return getField(aAction, "aAction", [](const Data &d) { return hostUsbActionOf(d); });
}

HRESULT HostUSBDeviceFilter::put_Action(USBDeviceFilterAction aAction)
{
    USBFILTERTYPE const enmType = aAction == USBDeviceFilterAction_Hold ? USBFILTER_TYPE_CAPTURE : USBFILTER_TYPE_IGNORE;
    return change(
        false,
        [&](const Data &d) -> HRESULT {
            if (aAction == USBDeviceFilterAction_Null)
                return setError(E_INVALIDARG, "Action value InvalidUSBDeviceFilterAction is not permitted");
            if (aAction != USBDeviceFilterAction_Ignore && aAction != USBDeviceFilterAction_Hold)
                return setError(E_INVALIDARG, "Invalid action %d", static_cast<int>(aAction));
            return USBFilterGetFilterType(&d.mUSBFilter) == enmType ? hardware::S_UNCHANGED : S_OK;
        },
        [&](Data &d, com::Utf8Str &strError) -> HRESULT {
            int const vrc = USBFilterSetFilterType(&d.mUSBFilter, enmType);
            if (RT_SUCCESS(vrc))
                return S_OK;
            strError = com::Utf8StrFmt("Unexpected error %Rrc", vrc);
            return E_INVALIDARG;
        });
}
