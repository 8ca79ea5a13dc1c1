// Host: the host computer as the API shows it: its processors, memory, operating system and
// clock, the 3D probe's answer, new MAC addresses, and its DVD and floppy drives as host-drive
// media, and its network interfaces (src/netif/); the host's global USB device filters (saved in
// the global settings file at every change), and the USB proxy service that applies them and
// lists the host's USB devices.
#pragma once

#include <main/quillstone-base.h>

#include <QuilAPI.h>
#include <com/dispatch-impl.h>

#include <settings/settings-records.h>

#include <list>
#include <memory>
#include <vector>

class HostUSBDeviceFilter;
class Medium;
class PerformanceCollector;
class Quillstone;
class USBProxyService;
template <class T>
class ComObjPtr;

class Host : public QuillstoneBase, public com::DispatchImpl<IHost>
{
public:
    QUIL_API_OBJECT(Host, IHost)
    LockingClass getLockingClass() const override { return LockingClass::HostObject; }

    using MediaList = std::vector<ComObjPtr<Medium>>;

    /**
     * E_FAIL (and an assertion error) for a null root object. Detects the processor's features
     * and runs the 3D probe, which may take up to 30 seconds.
     */
    HRESULT init(Quillstone *aParent);
    void uninit() override;

    using USBDeviceFilterList = std::list<ComObjPtr<HostUSBDeviceFilter>>;

    /**
     * The global USB device filters from the global settings, in effect at once (active ones
     * registered with the proxy service); the first that fails to load fails it, the filters
     * before it stay.
     */
    HRESULT loadSettings(const settings::USBDeviceFiltersList &aFilters);
    /** The filters in effect, in order, for the next write of the global settings. */
    HRESULT saveSettings(settings::USBDeviceFiltersList &aFilters);
    /** A new MAC address for adapters, cloned machines and imported appliances. */
    static com::Utf8Str generateMACAddress();
    /** The root object; null once uninitialised. */
    Quillstone *parent() const noexcept;
    /** Creates the host's series and metrics and hands them to the collector. */
    void publishHostMetrics(PerformanceCollector *aCollector);
    /** The host's published metrics go at once, its base metrics with the collector's next sampling. */
    void withdrawHostMetrics(PerformanceCollector *aCollector);
    /** The USB proxy service; null when the host has none. No caller, no lock. */
    USBProxyService *usbProxyService() const noexcept;
    /**
     * S_OK when the proxy service runs; E_FAIL without a text when the host has none, else
     * E_FAIL with a warning that tells why it does not run.
     */
    HRESULT ensureUSBProxyReady();

    // The global USB device filters (their objects call these).
    /** A listed filter changed: its registration follows, then the global settings are saved. */
    HRESULT onUSBDeviceFilterChange(HostUSBDeviceFilter *aFilter, bool aActiveChanged);
    HRESULT addFilterObject(HostUSBDeviceFilter *aFilter);
    HRESULT removeFilterObject(HostUSBDeviceFilter *aFilter);
    /** A copy of the filters in effect, in order (for the proxy service). */
    void copyOrderedFilters(USBDeviceFilterList &aFilters);

    // The drive lists. driveList expects driveListsLock() held for writing; the finds take it.
    util::LockHandle &driveListsLock() const noexcept;
    /**
     * The cached DVD (DeviceType_DVD) or floppy (DeviceType_Floppy) list, scanned again when
     * refresh is asked or it was never built; drives still there keep their medium objects.
     * E_INVALIDARG for another type; a failed scan leaves the cache as it was.
     */
    HRESULT driveList(DeviceType aType, bool aRefresh, MediaList *&aList);
    /** QUIL_E_OBJECT_NOT_FOUND when no drive of the list has that UUID (or the scan failed). */
    HRESULT findDriveById(DeviceType aType, const com::Guid &aId, bool aRefresh, ComObjPtr<Medium> &aDrive);
    /** The same by the drive's full location, compared byte for byte. */
    HRESULT findDriveByLocation(DeviceType aType, const com::Utf8Str &aLocation, bool aRefresh,
                                ComObjPtr<Medium> &aDrive);
    /** A UUID text finds by UUID, any other text by location; the list is scanned again. */
    HRESULT findDriveByNameOrId(DeviceType aType, const com::Utf8Str &aNameOrId, ComObjPtr<Medium> &aDrive);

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
    struct Data;

    HRESULT scanDrives(DeviceType aType, MediaList &aList);
    HRESULT getDrives(DeviceType aType, SAFEARRAY **aDrives);
    HRESULT findDrive(DeviceType aType, BSTR aName, IMedium **aDrive);
    HRESULT findDriveWith(DeviceType aType, bool aRefresh, const com::Guid *aId, const com::Utf8Str *aLocation,
                          ComObjPtr<Medium> &aDrive);
    HRESULT getMemory(ULONG *aMB, const char *pszName, bool fTotal);
    /** Saves the global settings after a change of the filters; the host locks are not held. */
    HRESULT saveFilterChange(HRESULT hrcBefore);

    std::unique_ptr<Data> m; // from init to uninit
};
