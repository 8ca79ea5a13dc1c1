// A machine's USB device filter: its init forms and its setters.
#include <server/usb/usb-device-filter.h>
#include <server/usb/usb-controller.h>

#include <settings/settings-records.h>

#include <rt/utf16.h>

USBDeviceFilter::USBDeviceFilter() = default;
USBDeviceFilter::~USBDeviceFilter() = default;

namespace {

/** What every new machine filter starts with: inactive, capture type, every field ignored. */
void usbDeviceFilterDefaults(USBFilterData &d)
{
    d.mActive = FALSE;
    d.mMaskedIfs = 0;
    USBFilterInit(&d.mUSBFilter, USBFILTER_TYPE_CAPTURE);
    d.mRemote = nullptr; // valid, any value, no text
}

} // namespace

HRESULT USBDeviceFilter::init(USBController *aParent, CBSTR aName)
{
    if (!aParent || !aName || !*aName)
    {
        reportAssertion("aParent && aName && *aName", __FILE__, __LINE__, "USBDeviceFilter::init");
        return E_INVALIDARG;
    }
    return initNew(aParent, "USBDeviceFilter::init", [&] {
        mfModified = false;
        mData->mName = aName;
        usbDeviceFilterDefaults(*mData.data());
        mfInList = false;
        return S_OK;
    });
}

HRESULT USBDeviceFilter::init(USBController *aParent, const settings::USBDeviceFilter &aData)
{
    if (!aParent || aData.name.isEmpty())
    {
        reportAssertion("aParent && !data.strName.isEmpty()", __FILE__, __LINE__, "USBDeviceFilter::init");
        return E_INVALIDARG;
    }
    return initNew(aParent, "USBDeviceFilter::init", [&]() -> HRESULT {
        mfModified = false;
        mData->mName = aData.name;
        usbDeviceFilterDefaults(*mData.data());
        mData->mActive = aData.active ? TRUE : FALSE;
        mfInList = false;
        // Through the setters, so that a settings file is held to what a client may set.
        HRESULT hrc = usb::forEachCriterion(
            aData, [this](USBFILTERIDX enmIdx, const com::Utf8Str &strValue) { return setFieldText(enmIdx, strValue); });
        if (SUCCEEDED(hrc))
            hrc = put_Remote(com::Bstr(aData.remote.isEmpty() ? "" : aData.remote.c_str()).raw());
        if (SUCCEEDED(hrc))
            hrc = put_MaskedInterfaces(aData.maskedInterfaces);
        return hrc;
    });
}

HRESULT USBDeviceFilter::init(USBController *aParent, USBDeviceFilter *aThat, bool aReshare)
{
    if (!aReshare)
        return initFrom(aParent, aThat, false, "aParent && aThat", "USBDeviceFilter::init",
                        [this](USBDeviceFilter *pThat) {
                            mfInList = pThat->isInList();
                            return S_OK;
                        });
    if (!aParent || !aThat)
    {
        reportAssertion("aParent && aThat", __FILE__, __LINE__, "USBDeviceFilter::init");
        return E_INVALIDARG;
    }
    HRESULT const hrc = initReshared(aParent, aThat);
    if (SUCCEEDED(hrc))
        mfInList = aThat->isInList();
    return hrc;
}

HRESULT USBDeviceFilter::initCopy(USBController *aParent, USBDeviceFilter *aThat)
{
    return initFrom(aParent, aThat, true, "aParent && aThat", "USBDeviceFilter::initCopy",
                    [this](USBDeviceFilter *pThat) {
                        mData->mId = nullptr; // two filters never share a registration
                        mfInList = pThat->isInList();
                        return S_OK;
                    });
}

void USBDeviceFilter::uninit()
{
    mfInList = false;
    uninitData();
}

HRESULT USBDeviceFilter::change(bool aActiveChanged, const CheckFn &fnCheck, const StoreFn &fnStore)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    Machine *pMachine = mParent->getParent();
    hardware::AutoStateDependency dependency(pMachine, hardware::StateDependency::Mutable);
    if (FAILED(dependency.rc()))
        return dependency.rc();
    HRESULT const hrc = applyChange(true, fnCheck, [&](Data &d, com::Utf8Str &strError) {
        mfModified = true; // also when the text is refused
        return fnStore(d, strError);
    });
    if (hrc != S_OK)
        return SUCCEEDED(hrc) ? S_OK : hrc;
    hardware::machineSetModified(pMachine, hardware::Modified_USB);
    return mParent->onDeviceFilterChange(this, aActiveChanged);
}

HRESULT USBDeviceFilter::put_Remote(BSTR aRemote)
{
    BoolFilter remote;
    return change(
        false,
        [&](const Data &d) -> HRESULT {
            // Absent and empty differ here, and an empty text is kept as absent: setting the
            // empty text again is a change each time.
            const com::Bstr &strCurrent = d.mRemote.text();
            bool const fSame = aRemote ? !strCurrent.isEmpty() && RTUtf16Cmp(strCurrent.raw(), aRemote) == 0
                                       : strCurrent.isEmpty();
            if (fSame)
                return hardware::S_UNCHANGED;
            remote = aRemote;
            if (!remote.isValid())
                return setError(E_INVALIDARG, "Remote state filter string '%ls' is not valid (error at position %d)",
                                aRemote, static_cast<int>(remote.errorPosition() + 1));
            return S_OK;
        },
        [&](Data &d, com::Utf8Str &) {
            d.mRemote = remote;
            return S_OK;
        });
}

HRESULT USBDeviceFilter::put_MaskedInterfaces(ULONG aMaskedIfs)
{
    return change(
        false, [&](const Data &d) { return d.mMaskedIfs == aMaskedIfs ? hardware::S_UNCHANGED : S_OK; },
        [&](Data &d, com::Utf8Str &) {
            d.mMaskedIfs = aMaskedIfs;
            return S_OK;
        });
}
