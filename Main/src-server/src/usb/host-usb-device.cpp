// HostUSBDevice: init and uninit, what clients read, the ordering of device records, the state
// names and the filter test. The state machine is in host-usb-device-states.cpp, the hand-overs
// in host-usb-device-capture.cpp.
//
// Linux notes:
// - A device that has been unplugged (PhysDetached) reads State Unavailable: it is about to
//   leave the list and no machine can have it.
#include <server/usb/host-usb-device.h>

#include <server/usb/usb-filter-data.h>

#include <ddu/usblib.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>

#include <rt/uuid.h>

#include <cstring>

std::span<const com::InterfaceEntry> HostUSBDevice::interfaceMap() noexcept
{
    // IHostUSBDevice derives from IUSBDevice: a client may ask for either.
    static constexpr com::InterfaceEntry s_aMap[] = {
        com::interfaceEntry<HostUSBDevice, ISupportErrorInfo>(),
        com::interfaceEntry<HostUSBDevice, IHostUSBDevice>(),
        com::interfaceEntry<HostUSBDevice, IUSBDevice, IHostUSBDevice>(),
        com::interfaceEntry<HostUSBDevice, IDispatch, IHostUSBDevice>(),
        com::aggregateEntry<HostUSBDevice, IMarshal>([](HostUSBDevice *p) { return p->marshaler(); }),
    };
    return s_aMap;
}

HRESULT HostUSBDevice::InterfaceSupportsErrorInfo(REFIID riid)
{
    return com::interfaceSupportsErrorInfo(interfaceMap(), riid);
}

HostUSBDevice::HostUSBDevice() = default;

HostUSBDevice::~HostUSBDevice()
{
    USBLibFreeDevice(mUsb);
}

HRESULT HostUSBDevice::init(USBDEVICERECORD *aUsb, USBProxyService *aUsbService)
{
    if (!aUsb)
    {
        reportAssertion("aUsb", __FILE__, __LINE__, "HostUSBDevice::init");
        return E_INVALIDARG;
    }
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
    {
        USBLibFreeDevice(aUsb);
        return E_FAIL;
    }
    RTUUIDVALUE uuid;
    RTUuidCreate(&uuid);
    mId = com::Guid(uuid);
    mUsb = aUsb; // owned from here on, also when the state is refused (freed with the object)
    if (aUsb->enmState < USBDEVICESTATE_UNSUPPORTED || aUsb->enmState > USBDEVICESTATE_HELD_BY_PROXY)
        return E_FAIL;
    mUniState = static_cast<HostUSBDeviceState>(aUsb->enmState);
    mPrevUniState = mUniState;
    mUniSubState = kHostUSBDeviceSubState_None;
    mPendingUniState = kHostUSBDeviceState_Invalid;
    mIsPhysicallyDetached = false;
    mUSBProxyService = aUsbService;

    bool const fMaker = aUsb->pszManufacturer && *aUsb->pszManufacturer;
    bool const fProduct = aUsb->pszProduct && *aUsb->pszProduct;
    if (fMaker && fProduct)
        mName = com::Utf8StrFmt("%s %s", aUsb->pszManufacturer, aUsb->pszProduct);
    else if (fMaker || fProduct)
        mName = fMaker ? aUsb->pszManufacturer : aUsb->pszProduct;
    else
        mName = "<unknown>";
    autoInitScope.markSucceeded();
    return S_OK;
}

void HostUSBDevice::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    USBLibFreeDevice(mUsb);
    mUsb = nullptr;
    mUSBProxyService = nullptr;
    mUniState = kHostUSBDeviceState_Invalid;
    mMachine.setNull();
}

bool HostUSBDevice::isWriteLocked() const
{
    return lockHandle()->isWriteLockOnCurrentThread();
}

// ---- What clients read ----

namespace {

/** The getters' frame: the output checked, a caller, the read lock, then fn. */
template <class T, class Fn>
HRESULT usbDeviceAnswer(HostUSBDevice *pThis, T *pOut, const char *pszName, Fn &&fn)
{
    HRESULT const hrc = pThis->outPointerCheck(pOut, pszName);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(pThis);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(pThis);
    fn(*pOut);
    return S_OK;
}

void usbDeviceText(const char *psz, BSTR *pOut)
{
    com::Bstr(psz ? psz : "").detachTo(pOut);
}

} // namespace

HRESULT HostUSBDevice::get_Id(BSTR *aId)
{
    HRESULT const hrc = outPointerCheck(aId, "aId");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    com::Bstr(mId.toString()).detachTo(aId); // fixed at init: no lock
    return S_OK;
}

HRESULT HostUSBDevice::get_VendorId(USHORT *aVendorId)
{
    return usbDeviceAnswer(this, aVendorId, "aVendorId", [&](USHORT &r) { r = mUsb->idVendor; });
}

HRESULT HostUSBDevice::get_ProductId(USHORT *aProductId)
{
    return usbDeviceAnswer(this, aProductId, "aProductId", [&](USHORT &r) { r = mUsb->idProduct; });
}

HRESULT HostUSBDevice::get_Revision(USHORT *aRevision)
{
    return usbDeviceAnswer(this, aRevision, "aRevision", [&](USHORT &r) { r = mUsb->bcdDevice; });
}

HRESULT HostUSBDevice::get_Manufacturer(BSTR *aManufacturer)
{
    return usbDeviceAnswer(this, aManufacturer, "aManufacturer",
                           [&](BSTR &r) { usbDeviceText(mUsb->pszManufacturer, &r); });
}

HRESULT HostUSBDevice::get_Product(BSTR *aProduct)
{
    return usbDeviceAnswer(this, aProduct, "aProduct", [&](BSTR &r) { usbDeviceText(mUsb->pszProduct, &r); });
}

HRESULT HostUSBDevice::get_SerialNumber(BSTR *aSerialNumber)
{
    return usbDeviceAnswer(this, aSerialNumber, "aSerialNumber",
                           [&](BSTR &r) { usbDeviceText(mUsb->pszSerialNumber, &r); });
}

HRESULT HostUSBDevice::get_Address(BSTR *aAddress)
{
    return usbDeviceAnswer(this, aAddress, "aAddress", [&](BSTR &r) { usbDeviceText(mUsb->pszAddress, &r); });
}

HRESULT HostUSBDevice::get_Port(USHORT *aPort)
{
    return usbDeviceAnswer(this, aPort, "aPort", [](USHORT &r) { r = 0; });
}

HRESULT HostUSBDevice::get_Version(USHORT *aVersion)
{
    return usbDeviceAnswer(this, aVersion, "aVersion", [&](USHORT &r) { r = static_cast<USHORT>(mUsb->bcdUSB >> 8); });
}

HRESULT HostUSBDevice::get_PortVersion(USHORT *aPortVersion)
{
    return usbDeviceAnswer(this, aPortVersion, "aPortVersion", [&](USHORT &r) {
        if (mUsb->enmSpeed == USBDEVICESPEED_UNKNOWN)
            r = static_cast<USHORT>(mUsb->bcdUSB >> 8);
        else
            r = mUsb->enmSpeed == USBDEVICESPEED_HIGH ? 2 : 1;
    });
}

HRESULT HostUSBDevice::get_Remote(BOOL *aRemote)
{
    return usbDeviceAnswer(this, aRemote, "aRemote", [](BOOL &r) { r = FALSE; });
}

HRESULT HostUSBDevice::get_State(USBDeviceState *aState)
{
    return usbDeviceAnswer(this, aState, "aState", [&](USBDeviceState &r) { r = canonicalState(); });
}

USBDeviceState HostUSBDevice::canonicalState() const
{
    switch (mUniState)
    {
        case kHostUSBDeviceState_Unsupported:
            return USBDeviceState_NotSupported;
        case kHostUSBDeviceState_UsedByHost:
            return USBDeviceState_Unavailable;
        case kHostUSBDeviceState_Capturable:
            return USBDeviceState_Busy;
        case kHostUSBDeviceState_Unused:
            return USBDeviceState_Available;
        case kHostUSBDeviceState_HeldByProxy:
            return USBDeviceState_Held;
        case kHostUSBDeviceState_UsedByVM:
        case kHostUSBDeviceState_AttachingToVM:
        case kHostUSBDeviceState_DetachingFromVM:
        case kHostUSBDeviceState_PhysDetachingFromVM:
            return USBDeviceState_Captured;
        case kHostUSBDeviceState_Capturing:
            return mPendingUniState == kHostUSBDeviceState_UsedByVM ? USBDeviceState_Captured : USBDeviceState_Held;
        case kHostUSBDeviceState_ReleasingToHost:
            return mPrevUniState == kHostUSBDeviceState_UsedByVM ? USBDeviceState_Captured : USBDeviceState_Held;
        default:
            return USBDeviceState_Unavailable; // unplugged, or no longer a device
    }
}

bool HostUSBDevice::isCapturableOrHeld() const noexcept
{
    return mUniState == kHostUSBDeviceState_Capturable || mUniState == kHostUSBDeviceState_Unused
        || mUniState == kHostUSBDeviceState_HeldByProxy;
}

// ---- Filters and the ordering of records ----

bool HostUSBDevice::describeForFilters(USBFILTERDEVICEDESC &rDesc, bool *pfCapturable)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return false;
    util::AutoReadLock alock(this);
    if (!mUsb)
        return false;
    rDesc.pszManufacturer = mUsb->pszManufacturer;
    rDesc.pszProduct = mUsb->pszProduct;
    rDesc.pszSerialNumber = mUsb->pszSerialNumber;
    rDesc.idVendor = mUsb->idVendor;
    rDesc.idProduct = mUsb->idProduct;
    rDesc.bcdDevice = mUsb->bcdDevice;
    rDesc.bDeviceClass = mUsb->bDeviceClass;
    rDesc.bDeviceSubClass = mUsb->bDeviceSubClass;
    rDesc.bDeviceProtocol = mUsb->bDeviceProtocol;
    rDesc.bBus = mUsb->bBus;
    rDesc.bPort = mUsb->bPort;
    *pfCapturable = mUsb->enmState == USBDEVICESTATE_USED_BY_HOST_CAPTURABLE;
    return true;
}

bool HostUSBDevice::matchesFilter(const USBFilterData &aData)
{
    USBFILTERDEVICEDESC desc;
    bool fCapturable = false;
    return describeForFilters(desc, &fCapturable) && usb::matchesLocalDevice(aData, desc, fCapturable);
}

int HostUSBDevice::compareWith(const USBDEVICERECORD *aDev2)
{
    if (!isWriteLocked() || !mUsb)
        return -1;
    bool const fLoose = mUniSubState == kHostUSBDeviceSubState_Detach || mUniSubState == kHostUSBDeviceSubState_Attach;
    return compareDeviceRecords(mUsb, aDev2, fLoose);
}

namespace {

bool usbHasText(const char *psz)
{
    return psz && *psz;
}

/** -1, 0 or 1 as the unsigned bytes of the two texts compare. */
int usbCompareBytes(const char *psz1, const char *psz2)
{
    int const i = std::strcmp(psz1 ? psz1 : "", psz2 ? psz2 : "");
    return i < 0 ? -1 : i > 0 ? 1 : 0;
}

} // namespace

int HostUSBDevice::compareDeviceRecords(const USBDEVICERECORD *pDev1, const USBDEVICERECORD *pDev2, bool fLoose)
{
    int iDiff = pDev1->idVendor - pDev2->idVendor;
    if (iDiff)
        return iDiff;
    iDiff = pDev1->idProduct - pDev2->idProduct;
    if (iDiff)
        return iDiff;
    iDiff = pDev1->bcdDevice - pDev2->bcdDevice;
    if (iDiff)
        return iDiff;
    if (pDev1->u64SerialHash != pDev2->u64SerialHash)
    {
        // The device may come back without its strings at first, and so without the hash.
        bool const fIgnore = fLoose && !usbHasText(pDev2->pszSerialNumber) && !usbHasText(pDev2->pszManufacturer)
                          && !usbHasText(pDev2->pszProduct);
        if (!fIgnore)
            return pDev1->u64SerialHash < pDev2->u64SerialHash ? -1 : 1;
    }
    iDiff = usbCompareBytes(pDev1->pszAltAddress, pDev2->pszAltAddress);
    if (iDiff)
        return iDiff;
    iDiff = pDev1->bPort - pDev2->bPort;
    if (iDiff)
        return iDiff;
    if (fLoose)
        return 0;
    return usbCompareBytes(pDev1->pszAddress, pDev2->pszAddress);
}

const char *HostUSBDevice::stateNameOf(HostUSBDeviceState aState, HostUSBDeviceState aPendingState,
                                       HostUSBDeviceSubState aSubState)
{
    auto const fnStable = [&](const char *pszGood, const char *pszBadSub, const char *pszBad) {
        if (aPendingState != kHostUSBDeviceState_Invalid)
            return pszBad;
        return aSubState == kHostUSBDeviceSubState_None ? pszGood : pszBadSub;
    };
    // A transitional state's name by its sub-state; pszBadSub for sub-states outside 0 to 2.
    auto const fnSub = [&](const char *pszNone, const char *pszDetach, const char *pszAttach, const char *pszBadSub) {
        switch (aSubState)
        {
            case kHostUSBDeviceSubState_None:
                return pszNone;
            case kHostUSBDeviceSubState_Detach:
                return pszDetach;
            case kHostUSBDeviceSubState_Attach:
                return pszAttach;
            default:
                return pszBadSub;
        }
    };
#define USBDEV_STABLE(a_Name) fnStable(a_Name, a_Name "[bad]", a_Name "{bad}")
#define USBDEV_TRANSITION(a_Name) fnSub(a_Name, a_Name "[Detach]", a_Name "[Attach]", a_Name "[bad]")
    switch (aState)
    {
        case kHostUSBDeviceState_Unsupported:
            return USBDEV_STABLE("Unsupported");
        case kHostUSBDeviceState_UsedByHost:
            return USBDEV_STABLE("UsedByHost");
        case kHostUSBDeviceState_Capturable:
            return USBDEV_STABLE("Capturable");
        case kHostUSBDeviceState_Unused:
            return USBDEV_STABLE("Unused");
        case kHostUSBDeviceState_HeldByProxy:
            return USBDEV_STABLE("HeldByProxy");
        case kHostUSBDeviceState_UsedByVM:
            return USBDEV_STABLE("UsedByVM");
        case kHostUSBDeviceState_PhysDetached:
            return USBDEV_STABLE("PhysDetached");
        case kHostUSBDeviceState_Capturing:
            if (aPendingState == kHostUSBDeviceState_HeldByProxy)
                return USBDEV_TRANSITION("CapturingForProxy");
            if (aPendingState == kHostUSBDeviceState_UsedByVM)
                return USBDEV_TRANSITION("CapturingForVM");
            return USBDEV_TRANSITION("Capturing{bad}");
        case kHostUSBDeviceState_ReleasingToHost:
            if (aPendingState == kHostUSBDeviceState_Unused)
                return USBDEV_TRANSITION("ReleasingToHost");
            return USBDEV_TRANSITION("ReleasingToHost{bad}");
        case kHostUSBDeviceState_AttachingToVM:
            if (aPendingState == kHostUSBDeviceState_UsedByVM)
                return USBDEV_TRANSITION("AttachingToVM");
            return USBDEV_TRANSITION("AttachingToVM{bad}");
        case kHostUSBDeviceState_DetachingFromVM:
            if (aPendingState == kHostUSBDeviceState_Unused)
                return USBDEV_TRANSITION("DetachingFromVM>Host");
            if (aPendingState == kHostUSBDeviceState_HeldByProxy)
                return USBDEV_TRANSITION("DetatchingFromVM>Proxy"); // spelled so in logs that tools read
            return USBDEV_TRANSITION("DetachingFromVM{bad}");
        case kHostUSBDeviceState_PhysDetachingFromVM:
            if (aPendingState == kHostUSBDeviceState_PhysDetached && aSubState == kHostUSBDeviceSubState_None)
                return "PhysDetachingFromVM";
            return "PhysDetachingFromVM{bad}";
        default:
            return "BadState";
    }
#undef USBDEV_STABLE
#undef USBDEV_TRANSITION
}
