// The capture driver's test world (see the header).
#include "usbcap-world.h"

#include <quilusb/QuilUsbIds.h>
#include <quilusb/QuilUsbMon.h>

#include <nt/sim.h>

namespace {

/** Appends a descriptor's bytes. */
void UsbCapPut(std::vector<uint8_t> &bytes, std::initializer_list<uint8_t> desc)
{
    bytes.insert(bytes.end(), desc);
}

std::vector<uint8_t> UsbCapConfiguration(uint8_t bConfigurationValue)
{
    std::vector<uint8_t> bytes;
    UsbCapPut(bytes, {9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 2, bConfigurationValue, 0, 0x80, 50});
    UsbCapPut(bytes, {9, USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0, 3, 0xFF, 0, 0, 0});
    UsbCapPut(bytes, {7, USB_ENDPOINT_DESCRIPTOR_TYPE, kbUsbCapBulkIn, 2, kcbUsbCapBulkMax & 0xFF, kcbUsbCapBulkMax >> 8, 0});
    UsbCapPut(bytes, {7, USB_ENDPOINT_DESCRIPTOR_TYPE, kbUsbCapBulkOut, 2, kcbUsbCapBulkMax & 0xFF, kcbUsbCapBulkMax >> 8, 0});
    UsbCapPut(bytes, {7, USB_ENDPOINT_DESCRIPTOR_TYPE, kbUsbCapIntrIn, 3, 8, 0, 4});
    UsbCapPut(bytes, {9, USB_INTERFACE_DESCRIPTOR_TYPE, 1, 0, 0, 0xFF, 0, 0, 0});
    UsbCapPut(bytes, {9, USB_INTERFACE_DESCRIPTOR_TYPE, 1, 1, 1, 0xFF, 0, 0, 0});
    UsbCapPut(bytes, {7, USB_ENDPOINT_DESCRIPTOR_TYPE, kbUsbCapIsoIn, 1, 192, 0, 1});
    bytes[2] = static_cast<uint8_t>(bytes.size());
    bytes[3] = static_cast<uint8_t>(bytes.size() >> 8);
    return bytes;
}

} // namespace

usbsim::DescriptorSet UsbCapDescriptors(unsigned cConfigs, uint16_t idVendor, uint16_t idProduct, uint16_t bcdDevice)
{
    usbsim::DescriptorSet set;
    set.Device = USB_DEVICE_DESCRIPTOR{18, USB_DEVICE_DESCRIPTOR_TYPE, 0x0200, 0, 0, 0, 64, idVendor, idProduct,
                                       bcdDevice, 0, 0, 0, static_cast<UCHAR>(cConfigs)};
    for (unsigned i = 0; i < cConfigs; i++)
        set.Configurations.push_back(UsbCapConfiguration(static_cast<uint8_t>(i + 1)));
    return set;
}

NTSTATUS UsbCapWorld::Load(const char *pszMonitorImage, const char *pszCaptureImage)
{
    m_pHub = std::make_unique<usbsim::RootHub>();
    NTSTATUS rc;
    m_pMonitor = ntsim::LoadDriver(pszMonitorImage, u"\\Driver\\QuilUSBMon", &rc);
    if (!m_pMonitor)
        return rc;
    m_pCapture = ntsim::LoadDriver(pszCaptureImage, u"\\Driver\\QuilUSB", &rc);
    if (!m_pCapture)
        return rc;
    ntsim::RegisterHardwareId(QUILUSB_HARDWARE_ID.data(), m_pCapture);
    return STATUS_SUCCESS;
}

NTSTATUS UsbCapWorld::Unload()
{
    m_Devices.clear();
    NTSTATUS rc = STATUS_SUCCESS;
    if (m_pCapture)
        rc = ntsim::UnloadDriver(m_pCapture);
    m_pCapture = nullptr;
    if (m_pMonitor)
    {
        NTSTATUS const rcMon = ntsim::UnloadDriver(m_pMonitor);
        rc = NT_SUCCESS(rc) ? rcMon : rc;
    }
    m_pMonitor = nullptr;
    m_pHub.reset();
    return rc;
}

usbsim::Device &UsbCapWorld::NewDevice(usbsim::DescriptorSet descriptors, UCHAR bPort, bool fPlug)
{
    m_Devices.push_back(std::make_unique<usbsim::Device>(std::move(descriptors), *m_pHub, bPort));
    if (fPlug)
        m_Devices.back()->Plug();
    return *m_Devices.back();
}

std::vector<std::u16string> UsbCapLinks()
{
    return ntsim::EnabledDeviceInterfaces(QuilUsbCapInterfaceClass<GUID>());
}

UsbCapClient::UsbCapClient(const std::u16string &link, bool fMember) : m_pProc(ntsim::CreateProcess())
{
    if (fMember)
        m_pProc->JoinGroup(QUILUSBMON_USERS_GROUP);
    m_rcOpen = m_pProc->Open(link.c_str(), &m_hDev);
}

UsbCapClient::~UsbCapClient()
{
    Close();
}

NTSTATUS UsbCapClient::Ioctl(ULONG uCode, const void *pvIn, ULONG cbIn, void *pvOut, ULONG cbOut, ULONG *pcbReturned)
{
    ULONG cb = 0;
    NTSTATUS const rc = m_pProc->DeviceIoControl(m_hDev, uCode, pvIn, cbIn, pvOut, cbOut, &cb);
    if (pcbReturned)
        *pcbReturned = cb;
    return rc;
}

NTSTATUS UsbCapClient::Claim(bool *pfClaimed)
{
    USBCAP_CLAIMDEV claim{0, 0xEE};
    NTSTATUS const rc = Ioctl(USBCAP_IOCTL_CLAIM_DEVICE, &claim, sizeof(claim), &claim, sizeof(claim));
    if (pfClaimed)
        *pfClaimed = claim.fClaimed == 1;
    return rc;
}

NTSTATUS UsbCapClient::SetConfig(UCHAR bConfigurationValue)
{
    return Ioctl(USBCAP_IOCTL_SET_CONFIG, &bConfigurationValue, 1, nullptr, 0);
}

NTSTATUS UsbCapClient::SelectInterface(UCHAR bInterfaceNumber, UCHAR bAlternateSetting)
{
    USBCAP_SELECT_INTERFACE sel{bInterfaceNumber, bAlternateSetting};
    return Ioctl(USBCAP_IOCTL_SELECT_INTERFACE, &sel, sizeof(sel), nullptr, 0);
}

NTSTATUS UsbCapClient::Send(USBCAP_URB &rec, ULONG *pcbReturned)
{
    return Ioctl(USBCAP_IOCTL_SEND_URB, &rec, sizeof(rec), &rec, sizeof(rec), pcbReturned);
}

NTSTATUS UsbCapClient::Close()
{
    if (!m_hDev)
        return STATUS_INVALID_HANDLE;
    NTSTATUS const rc = m_pProc->Close(m_hDev);
    m_hDev = nullptr;
    return rc;
}

uint8_t *UsbCapClient::Alloc(size_t cb)
{
    return static_cast<uint8_t *>(m_pProc->AllocUser(cb));
}

USBCAP_URB UsbCapClient::Urb(uint32_t enmType, uint32_t uEndpoint, uint32_t enmDir, const void *pvBuf, uint64_t cbBuf,
                             uint32_t fFlags)
{
    USBCAP_URB rec{};
    rec.type = enmType;
    rec.ep = uEndpoint;
    rec.dir = enmDir;
    rec.flags = fFlags;
    rec.error = 0xEEEEEEEE;
    rec.len = cbBuf;
    rec.buf = reinterpret_cast<uintptr_t>(pvBuf);
    return rec;
}
