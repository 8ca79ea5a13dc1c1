// Host: the global USB device filters: the objects made for the host and the ordered list in
// effect, their registration with the USB proxy service, and their load and save with the
// global settings, which are written at every change.
//
// Lock order: the host's lock, then the filter lists' lock, then a filter's own. The root
// object's lock (for the save) is taken only once the host's locks are left.
#include <server/host/host.h>

#include "host-data.h"

#include <server/hardware/hardware-object.h>
#include <server/root/quillstone.h>

#include <main/auto-caller.h>
#include <main/error-preserve-scope.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <settings/settings-records.h>

#include <algorithm>
#include <iterator>

namespace {

/** Whether two interface pointers are one object (their IUnknown). */
bool hostUsbSameObject(IUnknown *p1, IUnknown *p2)
{
    ComPtr<IUnknown> pUnk1, pUnk2;
    if (FAILED(p1->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(pUnk1.asOutParam())))
        || FAILED(p2->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(pUnk2.asOutParam()))))
        return false;
    return static_cast<IUnknown *>(pUnk1) == static_cast<IUnknown *>(pUnk2);
}

} // namespace

HRESULT Host::loadSettings(const settings::USBDeviceFiltersList &aFilters)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoMultiWriteLock2 alock(lockHandle(), &m->lockFilterLists);
    USBProxyService *pProxy = m->pUSBProxyService.get();
    for (const settings::USBDeviceFilter &rRecord : aFilters)
    {
        ComObjPtr<HostUSBDeviceFilter> pFilter;
        HRESULT hrc = pFilter.createObject();
        if (SUCCEEDED(hrc))
            hrc = pFilter->init(this, rRecord);
        if (FAILED(hrc))
            return hrc;
        m->llOrderedFilters.push_back(pFilter);
        pFilter->setInList(true);
        util::AutoWriteLock filterLock(pFilter);
        if (pProxy && pFilter->getData().mActive)
            pFilter->getId() = pProxy->insertFilter(&pFilter->getData().mUSBFilter);
    }
    return S_OK;
}

HRESULT Host::saveSettings(settings::USBDeviceFiltersList &aFilters)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    util::AutoReadLock listLock(m->lockFilterLists);
    aFilters.clear();
    for (const ComObjPtr<HostUSBDeviceFilter> &pFilter : m->llOrderedFilters)
    {
        settings::USBDeviceFilter rec;
        pFilter->saveSettings(rec);
        aFilters.push_back(std::move(rec));
    }
    return S_OK;
}

HRESULT Host::addFilterObject(HostUSBDeviceFilter *aFilter)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock listLock(m->lockFilterLists);
    m->llFilterObjects.push_back(aFilter);
    return S_OK;
}

HRESULT Host::removeFilterObject(HostUSBDeviceFilter *aFilter)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    ComObjPtr<HostUSBDeviceFilter> pGone; // released after the lock
    util::AutoWriteLock listLock(m->lockFilterLists);
    auto const it = std::find(m->llFilterObjects.begin(), m->llFilterObjects.end(), aFilter);
    if (it != m->llFilterObjects.end())
    {
        pGone = *it;
        m->llFilterObjects.erase(it);
    }
    return S_OK;
}

void Host::copyOrderedFilters(USBDeviceFilterList &aFilters)
{
    util::AutoReadLock listLock(m->lockFilterLists);
    aFilters = m->llOrderedFilters;
}

HRESULT Host::saveFilterChange(HRESULT hrcBefore)
{
    util::AutoWriteLock rootLock(m->pParent);
    HRESULT const hrc = m->pParent->saveSettings();
    return hrc != S_OK ? hrc : hrcBefore; // a failure, or a success with news
}

HRESULT Host::get_USBDeviceFilters(SAFEARRAY **aUSBDeviceFilters)
{
    if (!aUSBDeviceFilters)
        return setError(E_POINTER, "Output argument %s points to invalid memory location (%p)", "aUSBDeviceFilters",
                        static_cast<void *>(aUSBDeviceFilters));
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoMultiWriteLock2 alock(lockHandle(), &m->lockFilterLists);
    HRESULT const hrc = ensureUSBProxyReady();
    if (FAILED(hrc))
        return hrc;
    com::SafeIfaceArray<IHostUSBDeviceFilter> aList(m->llOrderedFilters);
    aList.detachTo(aUSBDeviceFilters);
    return S_OK;
}

HRESULT Host::CreateUSBDeviceFilter(BSTR aName, IHostUSBDeviceFilter **aFilter)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aName");
    if (SUCCEEDED(hrc))
        hrc = hardware::settingsTextCheck(this, com::Utf8Str(aName), "aName"); // the global file must hold it
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aFilter, "aFilter");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    ComObjPtr<HostUSBDeviceFilter> pFilter;
    hrc = pFilter.createObject();
    if (SUCCEEDED(hrc))
        hrc = pFilter->init(this, aName);
    if (FAILED(hrc))
    {
        reportAssertion("SUCCEEDED(rc)", __FILE__, __LINE__, "Host::CreateUSBDeviceFilter",
                        com::Utf8StrFmt("COM RC = %Rhrc (0x%08X)", hrc, hrc).c_str());
        return hrc;
    }
    return pFilter.queryInterfaceTo(aFilter);
}

// A position past the end appends, as the machine's USB controller does; the host's own list
// would otherwise wrap around to the front.
HRESULT Host::InsertUSBDeviceFilter(ULONG aPosition, IHostUSBDeviceFilter *aFilter)
{
    HRESULT hrc = argumentNotNullCheck(aFilter, "aFilter");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    {
        util::AutoMultiWriteLock2 alock(lockHandle(), &m->lockFilterLists);
        clearError();
        hrc = ensureUSBProxyReady();
        if (FAILED(hrc))
            return hrc;
        ErrorPreserveScope multiResult;

        auto const itObject = std::find_if(m->llFilterObjects.begin(), m->llFilterObjects.end(),
                                           [&](const ComObjPtr<HostUSBDeviceFilter> &p) {
                                               return hostUsbSameObject(static_cast<IHostUSBDeviceFilter *>(p), aFilter);
                                           });
        if (itObject == m->llFilterObjects.end())
            return setError(QUIL_E_INVALID_OBJECT_STATE,
                            "The given USB device filter is not created within this Quillstone instance");
        ComObjPtr<HostUSBDeviceFilter> const pFilter = *itObject;
        if (pFilter->isInList())
            return setError(E_INVALIDARG, "The given USB device filter is already in the list");

        auto itAt = m->llOrderedFilters.begin();
        std::advance(itAt, std::min<size_t>(aPosition, m->llOrderedFilters.size()));
        m->llOrderedFilters.insert(itAt, pFilter);
        pFilter->setInList(true);

        USBProxyService *pProxy = m->pUSBProxyService.get();
        util::AutoWriteLock filterLock(pFilter);
        if (pProxy && pProxy->isRunning() && pFilter->getData().mActive)
        {
            if (pFilter->getId())
                return reportAssertion("pFilter->getId() == 0", __FILE__, __LINE__, "Host::InsertUSBDeviceFilter");
            pFilter->getId() = pProxy->insertFilter(&pFilter->getData().mUSBFilter);
        }
    }
    return saveFilterChange(hrc);
}

HRESULT Host::RemoveUSBDeviceFilter(ULONG aPosition)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    HRESULT hrc;
    {
        util::AutoMultiWriteLock2 alock(lockHandle(), &m->lockFilterLists);
        clearError();
        hrc = ensureUSBProxyReady();
        if (FAILED(hrc))
            return hrc;
        ErrorPreserveScope multiResult;

        if (m->llOrderedFilters.empty())
            return setError(E_INVALIDARG, "The USB device filter list is empty");
        if (aPosition >= m->llOrderedFilters.size())
            return setError(E_INVALIDARG, "Invalid position: %lu (must be in range [0, %lu])",
                            static_cast<unsigned long>(aPosition),
                            static_cast<unsigned long>(m->llOrderedFilters.size() - 1));
        auto it = m->llOrderedFilters.begin();
        std::advance(it, aPosition);
        ComObjPtr<HostUSBDeviceFilter> const pFilter = *it;
        m->llOrderedFilters.erase(it);
        pFilter->setInList(false);

        USBProxyService *pProxy = m->pUSBProxyService.get();
        util::AutoWriteLock filterLock(pFilter);
        if (pProxy && pProxy->isRunning() && pFilter->getData().mActive)
        {
            if (!pFilter->getId())
                return reportAssertion("filter->getId() != 0", __FILE__, __LINE__, "Host::RemoveUSBDeviceFilter");
            pProxy->removeFilter(pFilter->getId());
            pFilter->getId() = nullptr;
        }
    }
    return saveFilterChange(hrc);
}

HRESULT Host::onUSBDeviceFilterChange(HostUSBDeviceFilter *aFilter, bool aActiveChanged)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    {
        util::AutoWriteLock alock(this);
        if (!aFilter->isInList())
            return S_OK;
        // Without a proxy service there is nothing to register: the change is only saved.
        if (USBProxyService *pProxy = m->pUSBProxyService.get())
        {
            util::AutoWriteLock filterLock(aFilter);
            if (const char *pszBroken = pProxy->followFilterChange(aActiveChanged, aFilter->getData().mActive,
                                                                   &aFilter->getData().mUSBFilter, aFilter->getId()))
                return reportAssertion(pszBroken, __FILE__, __LINE__, "Host::onUSBDeviceFilterChange");
        }
    }
    return saveFilterChange(S_OK);
}
