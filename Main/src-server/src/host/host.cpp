// Host: init and uninit, MAC addresses, the USB proxy service's readiness, the USB device
// members, and the API members not served yet. The global USB filters are in host-usb-filters.cpp,
// the network interface members in src/netif/host-netifs.cpp.
//
// Linux notes:
// - The USB proxy service's back end is the USB library's simulated monitor: no capture driver
//   exists here. A host made without a proxy service (tests) answers USBDevices and the filter
//   list with E_FAIL without a text.
#include <server/host/host.h>

#include "host-data.h"
#include "host-hooks.h"
#include "probe-3d.h"

#include <server/hardware/mac-address.h>
#include <server/pm/performance-collector.h>
#include <server/root/quillstone.h>
#include <server/usb/usb-proxy-service-linux.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <glue/auto-lock.h>
#include <glue/guid.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/err.h>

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
        host::PFNUSBPROXYFACTORY const pfnFactory = host::hookedUSBProxyFactory();
        m->pUSBProxyService.reset(pfnFactory ? pfnFactory(this) : new USBProxyServiceLinux(this));
        if (m->pUSBProxyService)
        {
            HRESULT const hrc = m->pUSBProxyService->init();
            if (FAILED(hrc))
                return hrc;
        }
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
    if (autoUninitScope.isUninitDone() || !m)
        return;
    if (PerformanceCollector *pCollector = m->pParent->performanceCollector())
        withdrawHostMetrics(pCollector);
    m->pPowerService.reset(); // ends and joins its thread
    m->pUSBProxyService.reset();
    // Each filter leaves llFilterObjects as it ends.
    while (!m->llFilterObjects.empty())
    {
        ComObjPtr<HostUSBDeviceFilter> const pFilter = m->llFilterObjects.front();
        pFilter->uninit();
        if (!m->llFilterObjects.empty() && m->llFilterObjects.front() == pFilter)
            m->llFilterObjects.pop_front(); // one that had ended already
    }
    m->llOrderedFilters.clear();
    m.reset(); // the drive lists let go of their media
}

Quillstone *Host::parent() const noexcept
{
    return m ? m->pParent : nullptr;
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

// ---- The USB proxy service and the USB devices ----

USBProxyService *Host::usbProxyService() const noexcept
{
    return m ? m->pUSBProxyService.get() : nullptr;
}

HRESULT Host::ensureUSBProxyReady()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    USBProxyService *pProxy = m->pUSBProxyService.get();
    if (!pProxy)
        return E_FAIL;
    if (pProxy->isRunning())
        return S_OK;
    // A warning: the stored result has its top bit cleared, the caller still gets E_FAIL.
    switch (int const vrc = pProxy->lastError())
    {
        case VERR_VUSB_USB_DEVICE_PERMISSION:
            setWarning(E_FAIL, "Quillstone is not currently allowed to access USB devices.  You can change this by "
                               "adding your user to the 'quilusers' group.  Please see the user manual for a more "
                               "detailed explanation");
            break;
        case VERR_VUSB_USBFS_PERMISSION:
            setWarning(E_FAIL, "Quillstone is not currently allowed to access USB devices.  You can change this by "
                               "allowing your user to access the 'usbfs' folder and files.  Please see the user manual "
                               "for a more detailed explanation");
            break;
        case VERR_FILE_NOT_FOUND:
            setWarning(E_FAIL, "Could not load the Host USB Proxy Service (VERR_FILE_NOT_FOUND). The service might not "
                               "be installed on the host computer");
            break;
        case VINF_SUCCESS:
            setWarning(E_FAIL, "The USB Proxy Service has not yet been ported to this host");
            break;
        default:
            setWarning(E_FAIL, "%s: %Rrc", "Could not load the Host USB Proxy service", vrc);
            break;
    }
    return E_FAIL;
}

HRESULT Host::get_USBDevices(SAFEARRAY **aUSBDevices)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    HRESULT hrc = outPointerCheck(aUSBDevices, "aUSBDevices");
    if (SUCCEEDED(hrc))
        hrc = ensureUSBProxyReady();
    if (FAILED(hrc))
        return hrc;
    return m->pUSBProxyService->getDeviceArray(aUSBDevices);
}

namespace {

/**
 * What both USB device finds do: the output cleared, USBDevices read, and the first device
 * whose text (read by pfnGet) is strText; S_FALSE when none is.
 */
HRESULT hostUsbFind(Host *pHost, HRESULT hrcArgument, IHostUSBDevice **aDevice, HRESULT (IUSBDevice::*pfnGet)(BSTR *),
                    const com::Utf8Str &strText)
{
    HRESULT hrc = hrcArgument;
    if (SUCCEEDED(hrc))
        hrc = pHost->outPointerCheck(aDevice, "aDevice");
    if (FAILED(hrc))
        return hrc;
    *aDevice = nullptr;
    com::SafeIfaceArray<IHostUSBDevice> devices;
    hrc = pHost->get_USBDevices(devices.outParam());
    if (FAILED(hrc))
        return hrc;
    for (size_t i = 0; i < devices.size(); ++i)
    {
        com::Bstr bstr;
        hrc = (devices[i]->*pfnGet)(bstr.asOutParam());
        if (FAILED(hrc))
            return hrc;
        if (com::Utf8Str(bstr) == strText)
        {
            *aDevice = devices[i];
            (*aDevice)->AddRef();
            return S_OK;
        }
    }
    return S_FALSE;
}

} // namespace

HRESULT Host::FindUSBDeviceById(BSTR aId, IHostUSBDevice **aDevice)
{
    com::Guid const id(aId);
    HRESULT const hrc = hostUsbFind(this, argumentConditionCheck(id.isNotEmpty(), "aId", "Guid (aId).isEmpty() == false"),
                                    aDevice, &IUSBDevice::get_Id, com::Utf8Str(aId));
    if (hrc != S_FALSE)
        return hrc;
    return setErrorNoLog(QUIL_E_OBJECT_NOT_FOUND, "Could not find a USB device with uuid {%RTuuid}", &id.raw());
}

HRESULT Host::FindUSBDeviceByAddress(BSTR aName, IHostUSBDevice **aDevice)
{
    HRESULT const hrc = hostUsbFind(this, argumentNotEmptyCheck(aName, "aAddress"), aDevice, &IUSBDevice::get_Address,
                                    com::Utf8Str(aName));
    if (hrc != S_FALSE)
        return hrc;
    return setErrorNoLog(QUIL_E_OBJECT_NOT_FOUND, "Could not find a USB device with address '%ls'", aName);
}
