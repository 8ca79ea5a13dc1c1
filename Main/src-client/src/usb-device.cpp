// The USB device objects' getters, and OUSBDevice's init, which copies the source's attributes
// once; the getters read the copy without a lock, since nothing changes it after init.
#include <client/usb-device.h>

#include "com-rc-detail.h"

#include <main/api-getter.h>
#include <main/auto-init-scope.h>


#include <functional>

namespace {
/** The getters' frame: output check, a caller, then the field copied out. */
template <class T, class Fn>
HRESULT usbRecordAnswer(QuillstoneBase *pThis, T *pOut, const char *pszName, Fn &&fnCopy)
{
    return answerGetter<AutoCaller>(pThis, pOut, pszName, [&]() -> HRESULT {
        fnCopy(*pOut);
        return S_OK;
    });
}
} // namespace

HRESULT OUSBDevice::init(IUSBDevice *aUSBDevice)
{
    if (!aUSBDevice)
    {
        reportAssertion("aUSBDevice", __FILE__, __LINE__, "OUSBDevice::init");
        return E_INVALIDARG;
    }
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;

    // Each read in the documented order; the first failure ends the init as failed.
    auto const fnFailed = [this](HRESULT hrc) {
        reportAssertion("SUCCEEDED(hrc)", __FILE__, __LINE__, "OUSBDevice::init", comRcDetail(hrc).c_str());
        return hrc;
    };
    HRESULT hrc = aUSBDevice->get_VendorId(&mData.vendorId);
    if (FAILED(hrc))
        return fnFailed(hrc);
    if (mData.vendorId == 0)
    {
        reportAssertion("mData.vendorId", __FILE__, __LINE__, "OUSBDevice::init");
        return E_INVALIDARG;
    }
    com::Bstr bstrId;
    // The rest in order; a failing getter stops the reads there.
    std::function<HRESULT()> const afnReads[] = {
        [&] { return aUSBDevice->get_ProductId(&mData.productId); },
        [&] { return aUSBDevice->get_Revision(&mData.revision); },
        [&] { return aUSBDevice->get_Manufacturer(mData.manufacturer.asOutParam()); },
        [&] { return aUSBDevice->get_Product(mData.product.asOutParam()); },
        [&] { return aUSBDevice->get_SerialNumber(mData.serialNumber.asOutParam()); },
        [&] { return aUSBDevice->get_Address(mData.address.asOutParam()); },
        [&] { return aUSBDevice->get_Port(&mData.port); },
        [&] { return aUSBDevice->get_Version(&mData.version); },
        [&] { return aUSBDevice->get_PortVersion(&mData.portVersion); },
        [&] { return aUSBDevice->get_Remote(&mData.remote); },
        [&] { return aUSBDevice->get_Id(bstrId.asOutParam()); },
    };
    for (auto const &fnRead : afnReads)
        if (HRESULT const hrcRead = fnRead(); FAILED(hrcRead))
            return fnFailed(hrcRead);
    mData.id = com::Guid(bstrId); // empty or unparsable text: the null UUID
    autoInitScope.markSucceeded();
    return S_OK;
}

void OUSBDevice::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    mData = USBDeviceData();
}

template <class Interface>
HRESULT USBDeviceRecord<Interface>::get_Id(BSTR *aId)
{
    return usbRecordAnswer(this, aId, "aId", [&](BSTR &r) { com::Bstr(mData.id.toString()).detachTo(&r); });
}

template <class Interface>
HRESULT USBDeviceRecord<Interface>::get_VendorId(USHORT *aVendorId)
{
    return usbRecordAnswer(this, aVendorId, "aVendorId", [&](USHORT &r) { r = mData.vendorId; });
}

template <class Interface>
HRESULT USBDeviceRecord<Interface>::get_ProductId(USHORT *aProductId)
{
    return usbRecordAnswer(this, aProductId, "aProductId", [&](USHORT &r) { r = mData.productId; });
}

template <class Interface>
HRESULT USBDeviceRecord<Interface>::get_Revision(USHORT *aRevision)
{
    return usbRecordAnswer(this, aRevision, "aRevision", [&](USHORT &r) { r = mData.revision; });
}

template <class Interface>
HRESULT USBDeviceRecord<Interface>::get_Manufacturer(BSTR *aManufacturer)
{
    return usbRecordAnswer(this, aManufacturer, "aManufacturer", [&](BSTR &r) { mData.manufacturer.cloneTo(&r); });
}

template <class Interface>
HRESULT USBDeviceRecord<Interface>::get_Product(BSTR *aProduct)
{
    return usbRecordAnswer(this, aProduct, "aProduct", [&](BSTR &r) { mData.product.cloneTo(&r); });
}

template <class Interface>
HRESULT USBDeviceRecord<Interface>::get_SerialNumber(BSTR *aSerialNumber)
{
    return usbRecordAnswer(this, aSerialNumber, "aSerialNumber", [&](BSTR &r) { mData.serialNumber.cloneTo(&r); });
}

template <class Interface>
HRESULT USBDeviceRecord<Interface>::get_Address(BSTR *aAddress)
{
    return usbRecordAnswer(this, aAddress, "aAddress", [&](BSTR &r) { mData.address.cloneTo(&r); });
}

template <class Interface>
HRESULT USBDeviceRecord<Interface>::get_Port(USHORT *aPort)
{
    return usbRecordAnswer(this, aPort, "aPort", [&](USHORT &r) { r = mData.port; });
}

template <class Interface>
HRESULT USBDeviceRecord<Interface>::get_Version(USHORT *aVersion)
{
    return usbRecordAnswer(this, aVersion, "aVersion", [&](USHORT &r) { r = mData.version; });
}

template <class Interface>
HRESULT USBDeviceRecord<Interface>::get_PortVersion(USHORT *aPortVersion)
{
    return usbRecordAnswer(this, aPortVersion, "aPortVersion", [&](USHORT &r) { r = mData.portVersion; });
}

template <class Interface>
HRESULT USBDeviceRecord<Interface>::get_Remote(BOOL *aRemote)
{
    return usbRecordAnswer(this, aRemote, "aRemote", [&](BOOL &r) { r = mData.remote; });
}

template class USBDeviceRecord<IUSBDevice>;
template class USBDeviceRecord<IHostUSBDevice>;
