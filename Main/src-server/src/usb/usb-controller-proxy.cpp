// The USB controller and the host's USB proxy service: the registration of the active filters
// of a running machine (kept in step on every change and undone by a rollback), and whether a
// device matches one of the machine's filters.
//
// The proxy ids of the filters change only under the controller's write lock, also where the
// change comes from a filter's setter, so that a registration and its undoing never interleave.
#include <server/usb/usb-controller.h>
#include <server/usb/usb-device-filter.h>
#include <server/usb/usb-proxy-service.h>

#include <server/host/host.h>

#include <glue/bstr.h>

#include <algorithm>

USBProxyService *USBController::proxyService() const noexcept
{
    return mHost ? mHost->usbProxyService() : nullptr;
}

bool USBController::isMachineOnline() const
{
    MachineState enmState;
    return SUCCEEDED(hardware::machineQueryState(mParent, &enmState)) && hardware::isOnlineState(enmState);
}

void USBController::rollback()
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return;
    MachineState enmState;
    if (FAILED(hardware::machineQueryState(mParent, &enmState)))
        return; // nothing while the machine waits for a state change
    bool const fOnline = hardware::isOnlineState(enmState);
    util::AutoWriteLock alock(this);
    mData.rollback();
    if (mDeviceFilters.isBackedUp())
    {
        USBProxyService *pProxy = fOnline ? proxyService() : nullptr;
        const DeviceFilterList &rOld = *mDeviceFilters.backedUpData();
        const DeviceFilterList &rNow = *mDeviceFilters.data();
        auto const fnIn = [](const DeviceFilterList &rList, const ComObjPtr<USBDeviceFilter> &p) {
            return std::find(rList.begin(), rList.end(), p) != rList.end();
        };
        // Added in this edit cycle: out of the proxy, and ended.
        for (const ComObjPtr<USBDeviceFilter> &pFilter : rNow)
            if (!fnIn(rOld, pFilter))
            {
                if (pProxy)
                {
                    util::AutoWriteLock filterLock(pFilter);
                    if (pFilter->getData().mActive && pFilter->getId())
                    {
                        pProxy->removeFilter(pFilter->getId());
                        pFilter->getId() = nullptr;
                    }
                }
                pFilter->uninit();
            }
        // Removed in this edit cycle: back in the list, and in the proxy.
        for (const ComObjPtr<USBDeviceFilter> &pFilter : rOld)
            if (!fnIn(rNow, pFilter))
            {
                pFilter->setInList(true);
                util::AutoWriteLock filterLock(pFilter);
                if (pProxy && pFilter->getData().mActive)
                    pFilter->getId() = pProxy->insertFilter(&pFilter->getData().mUSBFilter);
            }
        mDeviceFilters.rollback();
    }
    // The restored records reach the proxy of a running machine.
    for (const ComObjPtr<USBDeviceFilter> &pFilter : *mDeviceFilters.data())
        if (pFilter->isModified())
        {
            pFilter->rollback();
            onDeviceFilterChange(pFilter, false);
        }
}

HRESULT USBController::onDeviceFilterChange(USBDeviceFilter *aFilter, bool aActiveChanged)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    hardware::AutoStateDependency dependency(mParent, hardware::StateDependency::AnyState);
    if (FAILED(dependency.rc()))
        return dependency.rc();
    if (!isMachineOnline())
        return S_OK;
    if (!aFilter->isInList() || !hardware::machineIsRegistered(mParent))
        return S_OK;
    USBProxyService *pProxy = proxyService();
    if (!pProxy)
        return reportAssertion("service", __FILE__, __LINE__, "USBController::onDeviceFilterChange");

    util::AutoWriteLock alock(this);
    util::AutoWriteLock filterLock(aFilter);
    if (const char *pszBroken = pProxy->followFilterChange(aActiveChanged, aFilter->getData().mActive,
                                                           &aFilter->getData().mUSBFilter, aFilter->getId()))
        return reportAssertion(pszBroken, __FILE__, __LINE__, "USBController::onDeviceFilterChange");
    return S_OK;
}

HRESULT USBController::syncProxyFilters(bool aInsertFilters)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return S_OK;
    util::AutoWriteLock alock(this); // the ids change: see the top of the file
    USBProxyService *pProxy = proxyService();
    if (!pProxy)
        return E_FAIL;
    for (const ComObjPtr<USBDeviceFilter> &pFilter : *mDeviceFilters.data())
    {
        util::AutoWriteLock filterLock(pFilter);
        if (!pFilter->getData().mActive)
            continue;
        void *&pvId = pFilter->getId();
        if (aInsertFilters)
        {
            if (pvId)
                return E_FAIL; // the filters registered before it stay registered
            pvId = pProxy->insertFilter(&pFilter->getData().mUSBFilter);
        }
        else if (pvId)
        {
            pProxy->removeFilter(pvId);
            pvId = nullptr;
        }
    }
    return S_OK;
}

namespace {

/** The first filter of the list that fnMatches (asked under the filter's lock) gives its masked interfaces. */
template <class Fn>
bool usbFirstMatch(const USBController::DeviceFilterList &rList, Fn &&fnMatches, ULONG *aMaskedIfs)
{
    for (const ComObjPtr<USBDeviceFilter> &pFilter : rList)
    {
        util::AutoWriteLock filterLock(pFilter);
        if (fnMatches(pFilter->getData()))
        {
            if (aMaskedIfs)
                *aMaskedIfs = pFilter->getData().mMaskedIfs;
            return true;
        }
    }
    return false;
}

} // namespace

bool USBController::hasMatchingFilter(const USBFILTERDEVICEDESC &aDevice, bool fCapturable, ULONG *aMaskedIfs)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return false;
    util::AutoReadLock alock(this);
    return mData->fEnabled
        && usbFirstMatch(
               *mDeviceFilters.data(),
               [&](const USBFilterData &d) { return usb::matchesLocalDevice(d, aDevice, fCapturable); }, aMaskedIfs);
}

namespace {

/** A failed read of the device: the internal-assertion report with the result. */
bool usbRemoteReadFailed(QuillstoneBase *pObj, HRESULT hrc)
{
    if (SUCCEEDED(hrc))
        return false;
    pObj->reportAssertion("SUCCEEDED(rc)", __FILE__, __LINE__, "USBController::hasMatchingFilter",
                          com::Utf8StrFmt("COM RC = %Rhrc (0x%08X)", hrc, hrc).c_str());
    return true;
}

/** The device of a remote display client as a device record; false (reported) when it cannot be read. */
bool usbRemoteDeviceRecord(QuillstoneBase *pObj, IUSBDevice *pDevice, USBFILTERRECORD &rDev)
{
    USBFilterInit(&rDev, USBFILTER_TYPE_CAPTURE);
    USHORT u = 0;
    if (usbRemoteReadFailed(pObj, pDevice->get_VendorId(&u)))
        return false;
    if (u == 0)
    {
        pObj->reportAssertion("vendorId", __FILE__, __LINE__, "USBController::hasMatchingFilter");
        return false;
    }
    USBFilterSetNumExact(&rDev, USBFILTER_FIELD_VENDOR_ID, u, true);
    if (usbRemoteReadFailed(pObj, pDevice->get_ProductId(&u)))
        return false;
    USBFilterSetNumExact(&rDev, USBFILTER_FIELD_PRODUCT_ID, u, true);
    if (usbRemoteReadFailed(pObj, pDevice->get_Revision(&u)))
        return false;
    USBFilterSetNumExact(&rDev, USBFILTER_FIELD_DEVICE_REV, u, true);
    const std::pair<USBFILTERIDX, HRESULT (IUSBDevice::*)(BSTR *)> aStrings[] = {
        {USBFILTER_FIELD_MANUFACTURER, &IUSBDevice::get_Manufacturer},
        {USBFILTER_FIELD_PRODUCT, &IUSBDevice::get_Product},
        {USBFILTER_FIELD_SERIAL_NUMBER, &IUSBDevice::get_SerialNumber},
    };
    for (const auto &[enmIdx, pfnGet] : aStrings)
    {
        com::Bstr bstr;
        if (usbRemoteReadFailed(pObj, (pDevice->*pfnGet)(bstr.asOutParam())))
            return false;
        if (bstr.isNotEmpty()) // a text the device does not give stays absent
            USBFilterSetStringExact(&rDev, enmIdx, com::Utf8Str(bstr).c_str(), true);
    }
    if (usbRemoteReadFailed(pObj, pDevice->get_Port(&u)))
        return false;
    USBFilterSetNumExact(&rDev, USBFILTER_FIELD_PORT, u, true);
    BOOL fRemote = FALSE;
    if (usbRemoteReadFailed(pObj, pDevice->get_Remote(&fRemote)))
        return false;
    if (fRemote != TRUE)
    {
        pObj->reportAssertion("remote == 1", __FILE__, __LINE__, "USBController::hasMatchingFilter");
        return false;
    }
    return true;
}

} // namespace

bool USBController::hasMatchingFilter(IUSBDevice *aUSBDevice, ULONG *aMaskedIfs)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return false;
    {
        util::AutoReadLock alock(this);
        if (!mData->fEnabled)
            return false;
    }
    // The device lives in the VM process: it is read with no lock of ours held.
    USBFILTERRECORD dev;
    if (!usbRemoteDeviceRecord(this, aUSBDevice, dev))
        return false;
    util::AutoReadLock alock(this);
    return mData->fEnabled && usbFirstMatch(
                                  *mDeviceFilters.data(),
                                  [&](const USBFilterData &d) {
                                      return d.mActive && d.mRemote.isMatch(true) && USBFilterMatch(&d.mUSBFilter, &dev);
                                  },
                                  aMaskedIfs);
}
