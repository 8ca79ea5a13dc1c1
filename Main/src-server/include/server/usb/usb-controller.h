// USBController: a machine's USB controller: whether the controller and its EHCI part are
// present, and the machine's ordered list of USB device filters. The switches are one
// backupable record and the list is backed up as a whole (the backup holds the previous list of
// filter objects), so that a session's changes are committed or rolled back with the machine's
// other settings. While the machine runs (Running to TeleportingIn) the controller keeps the
// host's USB proxy service in step with its active filters.
#pragma once

#include <server/hardware/hardware-object.h>

#include <main/backupable.h>

#include <com/dispatch-impl.h>

#include <usb/usbfilter.h>

#include <list>

class Host;
class USBDeviceFilter;
class USBProxyService;
namespace settings {
struct USBController;
}

struct BackupableUSBData
{
    BOOL fEnabled = FALSE;
    BOOL fEnabledEHCI = FALSE;
};

class USBController : public hardware::HardwareObject<USBController, BackupableUSBData>,
                      public com::DispatchImpl<IUSBController>
{
public:
    QUIL_API_OBJECT(USBController, IUSBController)

    using DeviceFilterList = std::list<ComObjPtr<USBDeviceFilter>>;

    HRESULT init(Machine *aParent);
    /** The session machine's controller: shares aPeer's switches and the data of each filter. */
    HRESULT init(Machine *aParent, USBController *aPeer);
    /** A snapshot machine's controller: private copies, filters without proxy ids. */
    HRESULT initCopy(Machine *aParent, USBController *aPeer);
    void uninit() override;

    /**
     * The switches and, through the filters' setters, the filters of a settings record; the
     * first filter that fails to load fails it (the filters before it stay). No lock, no backup.
     */
    HRESULT loadSettings(const settings::USBController &data);
    HRESULT saveSettings(settings::USBController &data);
    /**
     * Puts back the switches and the list; filters added in this edit cycle are unregistered and
     * ended, removed ones registered again while the machine runs. Nothing while the machine
     * waits for a state change.
     */
    void rollback();
    /** A session machine's controller hands its switches and filters to its peer. */
    void commit();
    /** Nothing while the machine is online (Running to TeleportingIn). */
    void copyFrom(USBController *aThat);

    /**
     * Called by a filter after each change: while the machine is online and registered, a
     * listed filter's registration with the proxy service follows its active flag and record.
     */
    HRESULT onDeviceFilterChange(USBDeviceFilter *aFilter, bool aActiveChanged);
    /**
     * Registers (true) or unregisters (false) every active filter with the proxy service.
     * E_FAIL without a text when the host has no proxy service, or a filter to register has
     * an id already.
     */
    HRESULT syncProxyFilters(bool aInsertFilters);
    /**
     * Whether an enabled controller has a filter that takes a device attached to this host
     * (as the host USB device describes itself; fCapturable for a device the host uses but lets
     * go); the first match's masked interfaces in *aMaskedIfs.
     */
    bool hasMatchingFilter(const USBFILTERDEVICEDESC &aDevice, bool fCapturable, ULONG *aMaskedIfs);
    /** The same for a device of a remote display client (Remote true, vendor id not 0). */
    bool hasMatchingFilter(IUSBDevice *aUSBDevice, ULONG *aMaskedIfs);

    Machine *getMachine() const noexcept { return mParent; }
    /** The current list; the caller holds the lock it needs. */
    const DeviceFilterList &deviceFilters() const noexcept { return *mDeviceFilters.data(); }

    // IUSBController
    HRESULT get_Enabled(BOOL *aEnabled) override;
    HRESULT put_Enabled(BOOL aEnabled) override;
    HRESULT get_EnabledEhci(BOOL *aEnabled) override;
    HRESULT put_EnabledEhci(BOOL aEnabled) override;
    /** Always true. */
    HRESULT get_ProxyAvailable(BOOL *aEnabled) override;
    /** Always 0x0101 (USB 1.1). */
    HRESULT get_USBStandard(USHORT *aUSBStandard) override;
    HRESULT get_DeviceFilters(SAFEARRAY **aDevicesFilters) override;
    /** A new filter for this controller, not in the list: the machine is not modified. */
    HRESULT CreateDeviceFilter(BSTR aName, IUSBDeviceFilter **aFilter) override;
    /**
     * Only filters this controller created; a position at or past the end appends. 0x80BB0007
     * for a filter in the list already.
     */
    HRESULT InsertDeviceFilter(ULONG aPosition, IUSBDeviceFilter *aFilter) override;
    HRESULT RemoveDeviceFilter(ULONG aPosition, IUSBDeviceFilter **aFilter) override;

protected:
    USBController();
    ~USBController() override;

private:
    /** The fill of both copying init forms: a new filter for each of aPeer's, sharing or copied. */
    void fillFilters(USBController *aPeer, bool fCopy);
    /** The setter frame of the two switches (flag 256, then the machine's hook). */
    HRESULT setSwitch(BOOL BackupableUSBData::*pField, BOOL aValue);
    /** The host's proxy service; null when the host has none. */
    USBProxyService *proxyService() const noexcept;
    /** The machine's state through an any-state dependency the caller holds; false when online cannot be told. */
    bool isMachineOnline() const;

    Host *mHost = nullptr; // the machine's root object's host, fixed at init
    Backupable<DeviceFilterList> mDeviceFilters;
};
