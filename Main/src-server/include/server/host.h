// Host: the host computer as the API shows it. For now it keeps the host's USB device
// filter record for the global settings file; the host's drives, network interfaces, USB
// devices and processor facts are not served yet.
#pragma once

#include <main/quillstone-base.h>

#include <QuilAPI.h>
#include <com/dispatch-impl.h>

#include <settings/settings-records.h>

class Quillstone;

class Host : public QuillstoneBase, public com::DispatchImpl<IHost>
{
public:
    QUIL_API_OBJECT(Host, IHost)
    LockingClass getLockingClass() const override { return LockingClass::HostObject; }

    /** E_FAIL (and an assertion error) for a null root object. */
    HRESULT init(Quillstone *aParent);
    void uninit() override;

    /** Takes the host's USB device filters from the global settings. */
    HRESULT loadSettings(const settings::USBDeviceFiltersList &aFilters);
    /** Gives them back for the next write of the global settings, as they were read. */
    HRESULT saveSettings(settings::USBDeviceFiltersList &aFilters);
    /** A new MAC address for adapters, cloned machines and imported appliances. */
    static com::Utf8Str generateMACAddress();

    // IHost
    HRESULT get_DVDDrives(SAFEARRAY **) override;
    HRESULT get_FloppyDrives(SAFEARRAY **) override;
    HRESULT get_USBDevices(SAFEARRAY **) override;
    HRESULT get_USBDeviceFilters(SAFEARRAY **) override;
    HRESULT get_NetworkInterfaces(SAFEARRAY **) override;
    HRESULT get_ProcessorCount(ULONG *) override;
    HRESULT get_ProcessorOnlineCount(ULONG *) override;
    HRESULT get_ProcessorCoreCount(ULONG *) override;
    HRESULT get_MemorySize(ULONG *) override;
    HRESULT get_MemoryAvailable(ULONG *) override;
    HRESULT get_OperatingSystem(BSTR *) override;
    HRESULT get_OSVersion(BSTR *) override;
    HRESULT get_UTCTime(LONG64 *) override;
    HRESULT get_Acceleration3DAvailable(BOOL *) override;
    HRESULT GetProcessorSpeed(ULONG, ULONG *) override;
    HRESULT GetProcessorFeature(ProcessorFeature, BOOL *) override;
    HRESULT GetProcessorDescription(ULONG, BSTR *) override;
    HRESULT GetProcessorCPUIDLeaf(ULONG, ULONG, ULONG, ULONG *, ULONG *, ULONG *, ULONG *) override;
    HRESULT CreateHostOnlyNetworkInterface(IHostNetworkInterface **, IProgress **) override;
    HRESULT RemoveHostOnlyNetworkInterface(BSTR, IProgress **) override;
    HRESULT CreateUSBDeviceFilter(BSTR, IHostUSBDeviceFilter **) override;
    HRESULT InsertUSBDeviceFilter(ULONG, IHostUSBDeviceFilter *) override;
    HRESULT RemoveUSBDeviceFilter(ULONG) override;
    HRESULT FindHostDVDDrive(BSTR, IMedium **) override;
    HRESULT FindHostFloppyDrive(BSTR, IMedium **) override;
    HRESULT FindHostNetworkInterfaceByName(BSTR, IHostNetworkInterface **) override;
    HRESULT FindHostNetworkInterfaceById(BSTR, IHostNetworkInterface **) override;
    HRESULT FindHostNetworkInterfacesOfType(HostNetworkInterfaceType, SAFEARRAY **) override;
    HRESULT FindUSBDeviceById(BSTR, IHostUSBDevice **) override;
    HRESULT FindUSBDeviceByAddress(BSTR, IHostUSBDevice **) override;
    HRESULT GenerateMACAddress(BSTR *) override;

protected:
    Host();
    ~Host() override;

private:
    Quillstone *mParent = nullptr; // not counted: the root object owns the host
    settings::USBDeviceFiltersList mUsbFilters;
};
