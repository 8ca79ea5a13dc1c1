// HostUSBDeviceFilter: one of the host's global USB device filters, whose action decides whether
// a matching host device is left to the host (Ignore) or held by the USB proxy service (Hold).
// A change takes effect at once: the host registers the filter again and saves the global
// settings. It registers itself with the host while it lives.
#pragma once

#include <server/usb/usb-filter-object.h>

class Host;
namespace settings {
struct USBDeviceFilter;
}

class HostUSBDeviceFilter : public usb::FilterObject<HostUSBDeviceFilter, Host, IHostUSBDeviceFilter>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
    const IID &getClassIID() const override { return comIIDOf<IHostUSBDeviceFilter>(); }
    const char *getComponentName() const override { return "HostUSBDeviceFilter"; }

    using Data = USBFilterData;

    /** A new inactive Ignore filter matching every device. */
    HRESULT init(Host *aParent, CBSTR aName);
    /** A filter from the global settings: the action and the criteria go through the setters. */
    HRESULT init(Host *aParent, const settings::USBDeviceFilter &aData);
    void uninit() override;

    /** Its settings record (the remote text and the mask are not kept for host filters). */
    void saveSettings(settings::USBDeviceFilter &aData);
    const Data &getData() const noexcept { return data(); }

    // IHostUSBDeviceFilter members of its own (the others are the common ones)
    /** E_NOTIMPL: host filters keep no remote criterion. */
    HRESULT put_Remote(BSTR aRemote) override;
    /** E_NOTIMPL: host filters hide no interfaces. */
    HRESULT put_MaskedInterfaces(ULONG aMaskedIfs) override;
    /** Ignore when the filter type is ignore, Hold for capture, else Null. */
    HRESULT get_Action(USBDeviceFilterAction *aAction) override;
    HRESULT put_Action(USBDeviceFilterAction aAction) override;

protected:
    HostUSBDeviceFilter();
    ~HostUSBDeviceFilter() override;

    /**
     * The setter frame: a caller, applyChange without backup (a refused text leaves what the
     * record operation left); a change goes to the host with the lock left.
     */
    HRESULT change(bool aActiveChanged, const CheckFn &fnCheck, const StoreFn &fnStore) override;

private:
    /** Shared by both init forms: the defaults and the registration with the host. */
    HRESULT initWith(Host *aParent, const char *pszCondition, bool fValid,
                     const std::function<HRESULT(Data &)> &fnFill);
};
