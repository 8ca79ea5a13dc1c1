// Host: init and uninit, the USB device filter record, MAC addresses, the USB device members
// without a proxy service, and the API members not served yet. The network interface members
// are in src/netif/host-netifs.cpp.
#include <server/host.h>

#include "host-data.h"
#include "host-hooks.h"
#include "probe-3d.h"

#include <server/hardware/mac-address.h>
#include <server/performance-collector.h>
#include <server/quillstone.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <glue/auto-lock.h>
#include <glue/guid.h>
#include <glue/result-codes.h>

#include <new>

Host::Host() = default;
Host::~Host() = default;

HRESULT Host::init(Quillstone *aParent)
{
    if (!aParent)
    {
        reportAssertion("aParent", __FILE__, __LINE__, "Host::init");
        return E_FAIL;
    }
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    try
    {
        m = std::make_unique<Data>(aParent);
        if (PerformanceCollector *pCollector = aParent->performanceCollector())
            publishHostMetrics(pCollector);
        m->pPowerService = std::make_unique<HostPowerServiceLinux>(aParent);
        m->features = host::detectProcessorFeatures(host::hookedCpuidSource());
        // Once, synchronously: the root object's start waits for the probe.
        std::string const strProbeDir = host::hookedProbe3DDir();
        m->fAccel3DSupported = host::probe3DAcceleration(strProbeDir.empty() ? nullptr : strProbeDir.c_str(),
                                                         host::hookedProbe3DLimit());
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
    autoInitScope.markSucceeded();
    return S_OK;
}

void Host::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    if (m)
        if (PerformanceCollector *pCollector = m->pParent->performanceCollector())
            withdrawHostMetrics(pCollector);
    if (m)
        m->pPowerService.reset(); // ends and joins its thread
    m.reset(); // the drive lists let go of their media
}

Quillstone *Host::parent() const noexcept
{
    return m ? m->pParent : nullptr;
}

// Until the host's USB filter objects exist the record is kept as read, so that a save of
// the global settings loses none of the filters.
HRESULT Host::loadSettings(const settings::USBDeviceFiltersList &aFilters)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    m->llUsbFilters = aFilters;
    return S_OK;
}

HRESULT Host::saveSettings(settings::USBDeviceFiltersList &aFilters)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    aFilters = m->llUsbFilters;
    return S_OK;
}

com::Utf8Str Host::generateMACAddress()
{
    return hardware::generateMACAddress();
}

HRESULT Host::GenerateMACAddress(BSTR *aAddress)
{
    HRESULT const hrc = outPointerCheck(aAddress, "aAddress");
    if (FAILED(hrc))
        return hrc;
    generateMACAddress().cloneTo(aAddress);
    return S_OK;
}

// ---- USB devices: the host has no USB proxy service yet, so there is nothing to list ----

HRESULT Host::ensureUSBProxyReady()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    return E_FAIL; // no proxy service
}

HRESULT Host::get_USBDevices(SAFEARRAY **aUSBDevices)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    HRESULT const hrc = outPointerCheck(aUSBDevices, "aUSBDevices");
    if (FAILED(hrc))
        return hrc;
    return ensureUSBProxyReady();
}

namespace {

/** What both USB device finds do before they walk the devices: the output cleared, then USBDevices read. */
HRESULT hostUsbFindStart(Host *pHost, HRESULT hrcArgument, IHostUSBDevice **aDevice)
{
    HRESULT hrc = hrcArgument;
    if (SUCCEEDED(hrc))
        hrc = pHost->outPointerCheck(aDevice, "aDevice");
    if (FAILED(hrc))
        return hrc;
    *aDevice = nullptr;
    return pHost->ensureUSBProxyReady(); // where reading USBDevices fails without a proxy service
}

} // namespace

HRESULT Host::FindUSBDeviceById(BSTR aId, IHostUSBDevice **aDevice)
{
    com::Guid const id(aId);
    HRESULT const hrc = hostUsbFindStart(
        this, argumentConditionCheck(id.isNotEmpty(), "aId", "Guid (aId).isEmpty() == false"), aDevice);
    if (FAILED(hrc))
        return hrc;
    return setErrorNoLog(QUIL_E_OBJECT_NOT_FOUND, "Could not find a USB device with uuid {%RTuuid}", &id.raw());
}

HRESULT Host::FindUSBDeviceByAddress(BSTR aName, IHostUSBDevice **aDevice)
{
    HRESULT const hrc = hostUsbFindStart(this, argumentNotEmptyCheck(aName, "aAddress"), aDevice);
    if (FAILED(hrc))
        return hrc;
    return setErrorNoLog(QUIL_E_OBJECT_NOT_FOUND, "Could not find a USB device with address '%ls'", aName);
}

// ---- IHost: served by the host's own code later ----

HRESULT Host::get_USBDeviceFilters(SAFEARRAY **)
{
    return notImplemented("Host::get_USBDeviceFilters");
}

HRESULT Host::CreateUSBDeviceFilter(BSTR, IHostUSBDeviceFilter **)
{
    return notImplemented("Host::CreateUSBDeviceFilter");
}

HRESULT Host::InsertUSBDeviceFilter(ULONG, IHostUSBDeviceFilter *)
{
    return notImplemented("Host::InsertUSBDeviceFilter");
}

HRESULT Host::RemoveUSBDeviceFilter(ULONG)
{
    return notImplemented("Host::RemoveUSBDeviceFilter");
}
