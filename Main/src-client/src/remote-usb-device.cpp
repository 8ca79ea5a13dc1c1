// RemoteUSBDevice and the reading of one descriptor of a remote client's device list.
#include <client/remote-usb-device.h>

#include <main/api-getter.h>
#include <main/auto-init-scope.h>

#include <rt/uuid.h>

#include <cstring>

namespace {
uint16_t remoteUsbU16(const uint8_t *pb)
{
    return static_cast<uint16_t>(pb[0] | pb[1] << 8);
}

/** The text at the offset stored at pbField, or null for offset 0; false when it lies outside. */
bool remoteUsbText(uint8_t *pbDesc, size_t cbRemaining, const uint8_t *pbField, char *&rpsz)
{
    uint16_t const off = remoteUsbU16(pbField);
    rpsz = nullptr;
    if (off == 0)
        return true;
    if (off >= cbRemaining || !std::memchr(pbDesc + off, '\0', cbRemaining - off))
        return false;
    rpsz = reinterpret_cast<char *>(pbDesc + off);
    return true;
}
} // namespace

bool remoteUSBDescriptorRead(uint8_t *pb, size_t cbRemaining, RemoteUSBDescriptor &rDesc)
{
    rDesc = RemoteUSBDescriptor();
    if (cbRemaining < kcbRemoteUSBDescriptor)
        return false;
    rDesc.offNext = remoteUsbU16(pb);
    rDesc.id = static_cast<uint32_t>(pb[2] | pb[3] << 8 | pb[4] << 16) | static_cast<uint32_t>(pb[5]) << 24;
    rDesc.bcdUSB = remoteUsbU16(pb + 6);
    rDesc.idVendor = remoteUsbU16(pb + 11);
    rDesc.idProduct = remoteUsbU16(pb + 13);
    rDesc.bcdRev = remoteUsbU16(pb + 15);
    rDesc.idPort = remoteUsbU16(pb + 23);
    return remoteUsbText(pb, cbRemaining, pb + 17, rDesc.pszManufacturer)
        && remoteUsbText(pb, cbRemaining, pb + 19, rDesc.pszProduct)
        && remoteUsbText(pb, cbRemaining, pb + 21, rDesc.pszSerialNumber);
}

std::span<const com::InterfaceEntry> RemoteUSBDevice::interfaceMap() noexcept
{
    // IHostUSBDevice derives from IUSBDevice: a client may ask for either.
    static constexpr com::InterfaceEntry s_aMap[] = {
        com::interfaceEntry<RemoteUSBDevice, ISupportErrorInfo>(),
        com::interfaceEntry<RemoteUSBDevice, IHostUSBDevice>(),
        com::interfaceEntry<RemoteUSBDevice, IUSBDevice, IHostUSBDevice>(),
        com::interfaceEntry<RemoteUSBDevice, IDispatch, IHostUSBDevice>(),
        com::aggregateEntry<RemoteUSBDevice, IMarshal>([](RemoteUSBDevice *p) { return p->marshaler(); }),
    };
    return s_aMap;
}

HRESULT RemoteUSBDevice::InterfaceSupportsErrorInfo(REFIID riid)
{
    return com::interfaceSupportsErrorInfo(interfaceMap(), riid);
}

HRESULT RemoteUSBDevice::init(uint32_t aClientId, const RemoteUSBDescriptor &aDesc)
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    RTUUIDVALUE uuid;
    RTUuidCreate(&uuid);
    mData.id = com::Guid(uuid);
    mData.vendorId = aDesc.idVendor;
    mData.productId = aDesc.idProduct;
    mData.revision = aDesc.bcdRev;
    mData.manufacturer = com::Bstr(aDesc.pszManufacturer ? aDesc.pszManufacturer : "");
    mData.product = com::Bstr(aDesc.pszProduct ? aDesc.pszProduct : "");
    mData.serialNumber = com::Bstr(aDesc.pszSerialNumber ? aDesc.pszSerialNumber : "");
    mData.address = com::Bstr(com::Utf8StrFmt("REMOTEUSB0x%08X&0x%08X", aDesc.id, aClientId));
    mData.port = aDesc.idPort;
    mData.version = static_cast<USHORT>(aDesc.bcdUSB >> 8);
    mData.portVersion = mData.version; // the client reports no port of its own
    mData.remote = TRUE;
    mDevId = static_cast<uint16_t>(aDesc.id);
    mClientId = aClientId;
    mfDirty = false;
    mState = USBDeviceState_Available;
    autoInitScope.markSucceeded();
    return S_OK;
}

void RemoteUSBDevice::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    mData = USBDeviceData();
}

HRESULT RemoteUSBDevice::get_State(USBDeviceState *aState)
{
    // The console changes the state under its own lock; a reader gets one or the other value.
    return answerGetter<AutoCaller>(this, aState, "aState", [&]() -> HRESULT {
        *aState = mState;
        return S_OK;
    });
}
