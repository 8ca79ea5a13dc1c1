// The USB controller: its init forms, settings, edit cycle and IUSBController. The proxy
// registration of its filters and the match tests are in usb-controller-proxy.cpp.
#include <server/usb/usb-controller.h>
#include <server/usb/usb-device-filter.h>
#include <server/usb/usb-proxy-service.h>

#include <settings/machine-hardware.h>

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <algorithm>
#include <iterator>

USBController::USBController() = default;
USBController::~USBController() = default;

HRESULT USBController::init(Machine *aParent)
{
    return initNew(aParent, "USBController::init", [&] {
        mHost = hardware::machineHost(aParent);
        mDeviceFilters.allocate();
        return S_OK;
    });
}

HRESULT USBController::init(Machine *aParent, USBController *aPeer)
{
    return initFrom(aParent, aPeer, false, "aParent && aPeer", "USBController::init", [&](USBController *pPeer) {
        fillFilters(pPeer, false);
        return S_OK;
    });
}

HRESULT USBController::initCopy(Machine *aParent, USBController *aPeer)
{
    return initFrom(aParent, aPeer, true, "aParent && aPeer", "USBController::initCopy", [&](USBController *pPeer) {
        fillFilters(pPeer, true);
        return S_OK;
    });
}

void USBController::fillFilters(USBController *aPeer, bool fCopy)
{
    mHost = hardware::machineHost(mParent);
    mDeviceFilters.allocate();
    // The write lock: the filters whose data is shared must not change meanwhile.
    util::AutoWriteLock alock(aPeer);
    hardware::appendListFrom(this, *aPeer->mDeviceFilters.data(), fCopy, *mDeviceFilters.data());
}

void USBController::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    if (!mDeviceFilters.isNull())
        for (const ComObjPtr<USBDeviceFilter> &pFilter : *mDeviceFilters.data())
            pFilter->uninit();
    mDeviceFilters.free();
    mData.free();
    mPeer.setNull();
    mParent = nullptr;
    mHost = nullptr;
}

HRESULT USBController::loadSettings(const settings::USBController &data)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    mData->fEnabled = data.fEnabled ? TRUE : FALSE;
    mData->fEnabledEHCI = data.fEnabledEHCI ? TRUE : FALSE;
    for (const settings::USBDeviceFilter &rRecord : data.llDeviceFilters)
    {
        ComObjPtr<USBDeviceFilter> pFilter;
        HRESULT hrc = pFilter.createObject();
        if (SUCCEEDED(hrc))
            hrc = pFilter->init(this, rRecord);
        if (FAILED(hrc))
            return hrc;
        mDeviceFilters->push_back(pFilter);
        pFilter->setInList(true);
    }
    return S_OK;
}

HRESULT USBController::saveSettings(settings::USBController &data)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    data.fEnabled = mData->fEnabled != 0;
    data.fEnabledEHCI = mData->fEnabledEHCI != 0;
    data.llDeviceFilters.clear();
    for (const ComObjPtr<USBDeviceFilter> &pFilter : *mDeviceFilters.data())
    {
        util::AutoWriteLock filterLock(pFilter);
        const USBFilterData &d = pFilter->getData();
        settings::USBDeviceFilter rec; // machine filters carry no action
        rec.name = d.mName;
        rec.active = d.mActive != FALSE;
        usb::criteriaToSettings(d.mUSBFilter, rec);
        rec.remote = d.mRemote.text();
        rec.maskedInterfaces = d.mMaskedIfs;
        data.llDeviceFilters.push_back(std::move(rec));
    }
    return S_OK;
}

void USBController::commit()
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return;
    AutoCaller peerCaller(mPeer);
    if (!peerCaller.isOk())
        return;
    util::AutoMultiWriteLock2 alock(mPeer, this);
    if (mData.isBackedUp())
    {
        mData.commit();
        if (mPeer)
            mPeer->mData.attach(mData);
    }
    if (mDeviceFilters.isBackedUp() && mPeer)
    {
        mDeviceFilters.commit();
        hardware::commitListToPeer(*mDeviceFilters.data(), static_cast<USBController *>(mPeer),
                                   *mPeer->mDeviceFilters.data());
        return;
    }
    mDeviceFilters.commit();
    for (const ComObjPtr<USBDeviceFilter> &pFilter : *mDeviceFilters.data())
        pFilter->commit();
}

void USBController::copyFrom(USBController *aThat)
{
    if (!aThat)
        return;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return;
    AutoCaller thatCaller(aThat);
    if (!thatCaller.isOk() || hardware::machineRefusesCopy(mParent))
        return;
    util::AutoReadLock rl(aThat);
    util::AutoWriteLock wl(this);
    mData.assignCopy(*aThat->mData.data());
    // The filters taken out stay alive in the backup.
    mDeviceFilters.backup();
    mDeviceFilters->clear();
    hardware::appendListFrom(this, *aThat->mDeviceFilters.data(), true, *mDeviceFilters.data());
}

HRESULT USBController::setSwitch(BOOL BackupableUSBData::*pField, BOOL aValue)
{
    return setField(
        mParent, hardware::StateDependency::Mutable, hardware::Modified_USB,
        [&](const BackupableUSBData &d) { return d.*pField == aValue ? hardware::S_UNCHANGED : S_OK; },
        [&](BackupableUSBData &d) { d.*pField = aValue; },
        [&] { hardware::onUSBControllerChange(mParent); }); // its result is not the setter's
}

HRESULT USBController::get_Enabled(BOOL *aEnabled)
{
    return getField(aEnabled, "aEnabled", [](const BackupableUSBData &d) { return d.fEnabled; });
}

HRESULT USBController::put_Enabled(BOOL aEnabled)
{
    return setSwitch(&BackupableUSBData::fEnabled, aEnabled);
}

HRESULT USBController::get_EnabledEhci(BOOL *aEnabled)
{
    return getField(aEnabled, "aEnabled", [](const BackupableUSBData &d) { return d.fEnabledEHCI; });
}

HRESULT USBController::put_EnabledEhci(BOOL aEnabled)
{
    return setSwitch(&BackupableUSBData::fEnabledEHCI, aEnabled);
}

HRESULT USBController::get_ProxyAvailable(BOOL *aEnabled)
{
    return getField(aEnabled, "aEnabled", [](const BackupableUSBData &) { return TRUE; });
}

HRESULT USBController::get_USBStandard(USHORT *aUSBStandard)
{
    HRESULT const hrc = outPointerCheck(aUSBStandard, "aUSBStandard");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    *aUSBStandard = 0x0101;
    return S_OK;
}

HRESULT USBController::get_DeviceFilters(SAFEARRAY **aDevicesFilters)
{
    HRESULT const hrc = outPointerCheck(aDevicesFilters, "aDevicesFilters");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    com::SafeIfaceArray<IUSBDeviceFilter> aFilters(*mDeviceFilters.data());
    aFilters.detachTo(aDevicesFilters);
    return S_OK;
}

HRESULT USBController::CreateDeviceFilter(BSTR aName, IUSBDeviceFilter **aFilter)
{
    HRESULT hrc = outPointerCheck(aFilter, "aFilter");
    if (SUCCEEDED(hrc))
        hrc = argumentNotEmptyCheck(aName, "aName");
    if (SUCCEEDED(hrc))
        hrc = hardware::settingsTextCheck(this, com::Utf8Str(aName), "aName");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    hardware::AutoStateDependency dependency(mParent, hardware::StateDependency::Mutable);
    if (FAILED(dependency.rc()))
        return dependency.rc();
    util::AutoWriteLock alock(this);
    ComObjPtr<USBDeviceFilter> pFilter;
    hrc = pFilter.createObject();
    if (SUCCEEDED(hrc))
        hrc = pFilter->init(this, aName);
    if (FAILED(hrc))
    {
        reportAssertion("SUCCEEDED(rc)", __FILE__, __LINE__, "USBController::CreateDeviceFilter",
                        com::Utf8StrFmt("COM RC = %Rhrc (0x%08X)", hrc, hrc).c_str());
        return hrc;
    }
    return pFilter.queryInterfaceTo(aFilter);
}

HRESULT USBController::InsertDeviceFilter(ULONG aPosition, IUSBDeviceFilter *aFilter)
{
    HRESULT hrc = argumentNotNullCheck(aFilter, "aFilter");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    hardware::AutoStateDependency dependency(mParent, hardware::StateDependency::Mutable);
    if (FAILED(dependency.rc()))
        return dependency.rc();
    // Only this controller's own filters: another controller's, or a client's implementation of
    // the interface, would break the list's sharing with the session.
    ComObjPtr<USBDeviceFilter> pFilter(dynamic_cast<USBDeviceFilter *>(aFilter));
    if (!pFilter || pFilter->getParent() != this)
        return setError(E_INVALIDARG, "The given USB device filter was not created by this USB controller");
    AutoCaller filterCaller(pFilter);
    if (!filterCaller.isOk())
        return filterCaller.rc();
    bool const fOnline = isMachineOnline();
    {
        util::AutoWriteLock alock(this);
        if (pFilter->isInList())
            return setError(QUIL_E_INVALID_OBJECT_STATE, "The given USB device filter is already in the list");
        mDeviceFilters.backup();
        DeviceFilterList &rList = *mDeviceFilters.data();
        auto it = rList.begin();
        std::advance(it, std::min<size_t>(aPosition, rList.size()));
        rList.insert(it, pFilter);
        pFilter->setInList(true);

        util::AutoWriteLock filterLock(pFilter);
        if (pFilter->getData().mActive && fOnline)
        {
            // The filter stays in the (backed-up) list on these faults.
            USBProxyService *pProxy = proxyService();
            if (!pProxy)
                return reportAssertion("service", __FILE__, __LINE__, "USBController::InsertDeviceFilter");
            if (pFilter->getId())
                return reportAssertion("filter->getId() == 0", __FILE__, __LINE__, "USBController::InsertDeviceFilter");
            pFilter->getId() = pProxy->insertFilter(&pFilter->getData().mUSBFilter);
        }
    }
    hardware::machineSetModified(mParent, hardware::Modified_USB);
    return S_OK;
}

HRESULT USBController::RemoveDeviceFilter(ULONG aPosition, IUSBDeviceFilter **aFilter)
{
    HRESULT hrc = outPointerCheck(aFilter, "aFilter");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    hardware::AutoStateDependency dependency(mParent, hardware::StateDependency::Mutable);
    if (FAILED(dependency.rc()))
        return dependency.rc();
    bool const fOnline = isMachineOnline();
    {
        util::AutoWriteLock alock(this);
        DeviceFilterList &rCurrent = *mDeviceFilters.data();
        if (rCurrent.empty())
            return setError(E_INVALIDARG, "The USB device filter list is empty");
        if (aPosition >= rCurrent.size())
            return setError(E_INVALIDARG, "Invalid position: %lu (must be in range [0, %lu])",
                            static_cast<unsigned long>(aPosition), static_cast<unsigned long>(rCurrent.size() - 1));
        mDeviceFilters.backup();
        DeviceFilterList &rList = *mDeviceFilters.data();
        auto it = rList.begin();
        std::advance(it, aPosition);
        ComObjPtr<USBDeviceFilter> pFilter = *it;
        pFilter->setInList(false);
        rList.erase(it);
        pFilter->unshare();
        pFilter.queryInterfaceTo(aFilter);

        util::AutoWriteLock filterLock(pFilter);
        if (pFilter->getData().mActive && fOnline)
        {
            USBProxyService *pProxy = proxyService();
            if (!pProxy)
                return reportAssertion("service", __FILE__, __LINE__, "USBController::RemoveDeviceFilter");
            if (!pFilter->getId())
                return reportAssertion("filter->getId() != 0", __FILE__, __LINE__, "USBController::RemoveDeviceFilter");
            pProxy->removeFilter(pFilter->getId());
            pFilter->getId() = nullptr;
        }
    }
    hardware::machineSetModified(mParent, hardware::Modified_USB);
    return S_OK;
}
