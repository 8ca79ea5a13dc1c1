// The console's USB device objects: a fixed description served through IUSBDevice's getters.
// OUSBDevice is the console's own read-only copy of an attached device, made by reading every
// attribute of another IUSBDevice once; it never calls back to its source afterwards.
#pragma once

#include <main/quillstone-base.h>

#include <QuilAPI.h>
#include <com/dispatch-impl.h>
#include <glue/bstr.h>
#include <glue/guid.h>

/** What a USB device object reports, with the values of a new object. */
struct USBDeviceData
{
    com::Guid id;
    USHORT vendorId = 0;
    USHORT productId = 0;
    USHORT revision = 0;
    com::Bstr manufacturer;
    com::Bstr product;
    com::Bstr serialNumber;
    com::Bstr address;
    USHORT port = 0;
    USHORT version = 1;
    USHORT portVersion = 1;
    BOOL remote = FALSE;
};

/**
 * The IUSBDevice getters over a USBDeviceData that does not change after init: no lock is
 * taken. Interface is IUSBDevice or an interface derived from it.
 */
template <class Interface>
class USBDeviceRecord : public QuillstoneBase, public com::DispatchImpl<Interface>
{
public:
    HRESULT get_Id(BSTR *aId) override;
    HRESULT get_VendorId(USHORT *aVendorId) override;
    HRESULT get_ProductId(USHORT *aProductId) override;
    HRESULT get_Revision(USHORT *aRevision) override;
    HRESULT get_Manufacturer(BSTR *aManufacturer) override;
    HRESULT get_Product(BSTR *aProduct) override;
    HRESULT get_SerialNumber(BSTR *aSerialNumber) override;
    HRESULT get_Address(BSTR *aAddress) override;
    HRESULT get_Port(USHORT *aPort) override;
    HRESULT get_Version(USHORT *aVersion) override;
    HRESULT get_PortVersion(USHORT *aPortVersion) override;
    HRESULT get_Remote(BOOL *aRemote) override;

    /** The parsed id (fixed after init). */
    const com::Guid &id() const noexcept { return mData.id; }

protected:
    USBDeviceRecord() = default;
    ~USBDeviceRecord() override = default;
    USBDeviceData mData;
};

extern template class USBDeviceRecord<IUSBDevice>;
extern template class USBDeviceRecord<IHostUSBDevice>;

class OUSBDevice : public USBDeviceRecord<IUSBDevice>
{
public:
    QUIL_API_OBJECT(OUSBDevice, IUSBDevice)

    /** Copies aUSBDevice: E_INVALIDARG for none or a vendor id of 0, a failing getter's result. */
    HRESULT init(IUSBDevice *aUSBDevice);
    void uninit() override;

protected:
    OUSBDevice() = default;
    ~OUSBDevice() override = default;
};
