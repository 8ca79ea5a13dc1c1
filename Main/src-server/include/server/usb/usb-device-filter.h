// USBDeviceFilter: one USB device filter of a machine, an element of the ordered list of the
// machine's USB controller. Its changes follow the machine's edit cycle (backed up, committed
// or rolled back with the machine's other settings); each change tells the controller, which
// keeps the USB proxy service in step while the machine runs.
#pragma once

#include <server/usb/usb-filter-object.h>

class USBController;
namespace settings {
struct USBDeviceFilter;
}

class USBDeviceFilter : public usb::FilterObject<USBDeviceFilter, USBController, IUSBDeviceFilter>
{
public:
    QUIL_API_OBJECT(USBDeviceFilter, IUSBDeviceFilter)

    using Data = USBFilterData;

    /** A new inactive filter of capture type matching every device. */
    HRESULT init(USBController *aParent, CBSTR aName);
    /**
     * A filter from a settings record, whose criteria, remote text and mask go through the
     * setters: a text a client could not set fails the init with the setter's error.
     */
    HRESULT init(USBController *aParent, const settings::USBDeviceFilter &aData);
    /** aReshare false: shares aThat's data; true: takes it over and becomes aThat's peer. */
    HRESULT init(USBController *aParent, USBDeviceFilter *aThat, bool aReshare);
    /** A private copy of aThat's data without proxy id. */
    HRESULT initCopy(USBController *aParent, USBDeviceFilter *aThat);
    void uninit() override;

    /** Whether a setter changed the filter since it was made (never cleared). */
    bool isModified() const noexcept { return mfModified; }
    void unshare() { unshareData(); }
    const Data &getData() const noexcept { return data(); }

    // IUSBDeviceFilter setters of its own (the others are the common ones)
    /** Empty, "true", "yes", "1", "false", "no" or "0"; an empty text counts as a change each time. */
    HRESULT put_Remote(BSTR aRemote) override;
    HRESULT put_MaskedInterfaces(ULONG aMaskedIfs) override;

protected:
    USBDeviceFilter();
    ~USBDeviceFilter() override;

    /**
     * The setter frame: a caller and the machine's mutable-state dependency for the whole call,
     * then applyChange with a backup and the modified mark; a text the record refuses drops every
     * uncommitted change of this filter. Once the lock is left the machine is marked modified and
     * the controller told.
     */
    HRESULT change(bool aActiveChanged, const CheckFn &fnCheck, const StoreFn &fnStore) override;

private:
    std::atomic<bool> mfModified{false};
};
