// Host: init and uninit, the USB device filter record, and the API members not served yet.
#include <server/host.h>

#include <server/hardware/mac-address.h>
#include <server/quillstone.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <glue/auto-lock.h>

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
    mParent = aParent;
    autoInitScope.markSucceeded();
    return S_OK;
}

void Host::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    mUsbFilters.clear();
    mParent = nullptr;
}

// Until the host's USB filter objects exist the record is kept as read, so that a save of
// the global settings loses none of the filters.
HRESULT Host::loadSettings(const settings::USBDeviceFiltersList &aFilters)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    mUsbFilters = aFilters;
    return S_OK;
}

HRESULT Host::saveSettings(settings::USBDeviceFiltersList &aFilters)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    aFilters = mUsbFilters;
    return S_OK;
}

// ---- IHost: served by the host's own code later ----

HRESULT Host::get_DVDDrives(SAFEARRAY **)
{
    return notImplemented("Host::get_DVDDrives");
}

HRESULT Host::get_FloppyDrives(SAFEARRAY **)
{
    return notImplemented("Host::get_FloppyDrives");
}

HRESULT Host::get_USBDevices(SAFEARRAY **)
{
    return notImplemented("Host::get_USBDevices");
}

HRESULT Host::get_USBDeviceFilters(SAFEARRAY **)
{
    return notImplemented("Host::get_USBDeviceFilters");
}

HRESULT Host::get_NetworkInterfaces(SAFEARRAY **)
{
    return notImplemented("Host::get_NetworkInterfaces");
}

HRESULT Host::get_ProcessorCount(ULONG *)
{
    return notImplemented("Host::get_ProcessorCount");
}

HRESULT Host::get_ProcessorOnlineCount(ULONG *)
{
    return notImplemented("Host::get_ProcessorOnlineCount");
}

HRESULT Host::get_ProcessorCoreCount(ULONG *)
{
    return notImplemented("Host::get_ProcessorCoreCount");
}

HRESULT Host::get_MemorySize(ULONG *)
{
    return notImplemented("Host::get_MemorySize");
}

HRESULT Host::get_MemoryAvailable(ULONG *)
{
    return notImplemented("Host::get_MemoryAvailable");
}

HRESULT Host::get_OperatingSystem(BSTR *)
{
    return notImplemented("Host::get_OperatingSystem");
}

HRESULT Host::get_OSVersion(BSTR *)
{
    return notImplemented("Host::get_OSVersion");
}

HRESULT Host::get_UTCTime(LONG64 *)
{
    return notImplemented("Host::get_UTCTime");
}

HRESULT Host::get_Acceleration3DAvailable(BOOL *)
{
    return notImplemented("Host::get_Acceleration3DAvailable");
}

HRESULT Host::GetProcessorSpeed(ULONG, ULONG *)
{
    return notImplemented("Host::GetProcessorSpeed");
}

HRESULT Host::GetProcessorFeature(ProcessorFeature, BOOL *)
{
    return notImplemented("Host::GetProcessorFeature");
}

HRESULT Host::GetProcessorDescription(ULONG, BSTR *)
{
    return notImplemented("Host::GetProcessorDescription");
}

HRESULT Host::GetProcessorCPUIDLeaf(ULONG, ULONG, ULONG, ULONG *, ULONG *, ULONG *, ULONG *)
{
    return notImplemented("Host::GetProcessorCPUIDLeaf");
}

HRESULT Host::CreateHostOnlyNetworkInterface(IHostNetworkInterface **, IProgress **)
{
    return notImplemented("Host::CreateHostOnlyNetworkInterface");
}

HRESULT Host::RemoveHostOnlyNetworkInterface(BSTR, IProgress **)
{
    return notImplemented("Host::RemoveHostOnlyNetworkInterface");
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

HRESULT Host::FindHostDVDDrive(BSTR, IMedium **)
{
    return notImplemented("Host::FindHostDVDDrive");
}

HRESULT Host::FindHostFloppyDrive(BSTR, IMedium **)
{
    return notImplemented("Host::FindHostFloppyDrive");
}

HRESULT Host::FindHostNetworkInterfaceByName(BSTR, IHostNetworkInterface **)
{
    return notImplemented("Host::FindHostNetworkInterfaceByName");
}

HRESULT Host::FindHostNetworkInterfaceById(BSTR, IHostNetworkInterface **)
{
    return notImplemented("Host::FindHostNetworkInterfaceById");
}

HRESULT Host::FindHostNetworkInterfacesOfType(HostNetworkInterfaceType, SAFEARRAY **)
{
    return notImplemented("Host::FindHostNetworkInterfacesOfType");
}

HRESULT Host::FindUSBDeviceById(BSTR, IHostUSBDevice **)
{
    return notImplemented("Host::FindUSBDeviceById");
}

HRESULT Host::FindUSBDeviceByAddress(BSTR, IHostUSBDevice **)
{
    return notImplemented("Host::FindUSBDeviceByAddress");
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
