// The monitor tests' world (see the header).
#include "usbmon-fixture.h"

#include <nt/ob.h>
#include <nt/rtl.h>

#include <cstdio>
#include <cstring>

void UsbMon::SetUp()
{
    R0Kernel::SetUp();
    usbmonstub::Reset();
    m_pHub = std::make_unique<usbsim::RootHub>();
    ASSERT_NE(m_pHub->Pdo(), nullptr);
    NTSTATUS rc;
    m_pMonitor = ntsim::LoadDriver(QUIL_USBMON_IMAGE, u"\\Driver\\QuilUSBMon", &rc);
    ASSERT_EQ(rc, STATUS_SUCCESS);
    ntsim::RegisterHardwareIdLoader(QUILUSB_HARDWARE_ID.data(), usbmonstub::kDriverName, usbmonstub::DriverEntry);
}

void UsbMon::TearDown()
{
    m_Devices.clear();
    m_Clients.clear();
    if (m_pMonitor)
    {
        EXPECT_EQ(ntsim::UnloadDriver(m_pMonitor), m_fMonitorHeld ? STATUS_DEVICE_BUSY : STATUS_SUCCESS);
    }
    m_pHub.reset();
    R0Kernel::TearDown();
}

UsbMon::Client &UsbMon::NewClient(bool fMember)
{
    auto pClient = std::make_unique<Client>();
    pClient->pProc = ntsim::CreateProcess();
    if (fMember)
        pClient->pProc->JoinGroup(QUILUSBMON_USERS_GROUP);
    EXPECT_EQ(pClient->pProc->Open(u"\\\\.\\QuilUSBMon", &pClient->hMon), STATUS_SUCCESS);
    m_Clients.push_back(std::move(pClient));
    return *m_Clients.back();
}

NTSTATUS UsbMon::Ioctl(Client &client, ULONG uCode, const void *pvIn, ULONG cbIn, void *pvOut, ULONG cbOut,
                       ULONG *pcbReturned)
{
    ULONG cb = 0;
    NTSTATUS rc = client.pProc->DeviceIoControl(client.hMon, uCode, pvIn, cbIn, pvOut, cbOut, &cb);
    if (pcbReturned)
        *pcbReturned = cb;
    return rc;
}

std::pair<uint64_t, int32_t> UsbMon::AddFilter(Client &client, const USBFILTERRECORD &filter)
{
    USBSUP_FLTADDOUT out{~uint64_t(0), 1};
    ULONG cb = 0;
    EXPECT_EQ(Ioctl(client, SUPUSBFLT_IOCTL_ADD_FILTER, &filter, sizeof(filter), &out, sizeof(out), &cb),
              STATUS_SUCCESS);
    EXPECT_EQ(cb, sizeof(out));
    return {out.uId, out.rc};
}

int32_t UsbMon::RemoveFilter(Client &client, uint64_t uId)
{
    int32_t rc = 1;
    EXPECT_EQ(Ioctl(client, SUPUSBFLT_IOCTL_REMOVE_FILTER, &uId, sizeof(uId), &rc, sizeof(rc)), STATUS_SUCCESS);
    return rc;
}

NTSTATUS UsbMon::RunFilters(Client &client)
{
    return Ioctl(client, SUPUSBFLT_IOCTL_RUN_FILTERS, nullptr, 0, nullptr, 0);
}

NTSTATUS UsbMon::DeviceState(Client &client, uint64_t uDevId, uint32_t *puState)
{
    *puState = 0;
    return Ioctl(client, SUPUSBFLT_IOCTL_GET_DEVICE_STATE, &uDevId, sizeof(uDevId), puState, sizeof(*puState));
}

PKEVENT UsbMon::SetNotifyEvent(Client &client)
{
    PKEVENT pEvent = nullptr;
    HANDLE hEvent = client.pProc->CreateEventHandle(&pEvent);
    USBSUP_SET_NOTIFY_EVENT io;
    io.hEvent = reinterpret_cast<uintptr_t>(hEvent);
    EXPECT_EQ(Ioctl(client, SUPUSBFLT_IOCTL_SET_NOTIFY_EVENT, &io, sizeof(io), &io, sizeof(io)), STATUS_SUCCESS);
    EXPECT_EQ(io.rc, STATUS_SUCCESS);
    return pEvent;
}

NTSTATUS UsbMon::KernelCall(ULONG uCode, uint64_t *puSlot)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, QUILUSBMON_DEVICE_NAME);
    PFILE_OBJECT pFile;
    PDEVICE_OBJECT pDevObj;
    NTSTATUS rc = IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &pFile, &pDevObj);
    if (!NT_SUCCESS(rc))
        return rc;
    rc = usbmonstub::CallMonitor(pDevObj, uCode, puSlot);
    ObDereferenceObject(pFile);
    return rc;
}

usbsim::Device &UsbMon::NewDevice(usbsim::DescriptorSet descriptors, UCHAR bPort, bool fPlug)
{
    m_Devices.push_back(std::make_unique<usbsim::Device>(std::move(descriptors), *m_pHub, bPort));
    if (fPlug)
    {
        EXPECT_EQ(m_Devices.back()->Plug(), STATUS_SUCCESS);
    }
    return *m_Devices.back();
}

usbsim::DescriptorSet UsbMonDevice(uint16_t idVendor, uint16_t idProduct, uint16_t bcdDevice, const char16_t *pwszSerial)
{
    usbsim::DescriptorSet set;
    set.Device = USB_DEVICE_DESCRIPTOR{18, USB_DEVICE_DESCRIPTOR_TYPE, 0x0200, 0, 0, 0, 64, idVendor, idProduct,
                                       bcdDevice, 1, 2, 3, 1};
    set.LanguageIds = {0x0409};
    set.AddString(1, 0x0409, u"Maker");
    set.AddString(2, 0x0409, u"Gadget");
    set.AddString(3, 0x0409, pwszSerial);
    return set;
}

USBFILTERRECORD UsbMonFilter(USBFILTERTYPE enmType, uint16_t idVendor, uint16_t idProduct)
{
    USBFILTERRECORD filter;
    USBFilterInit(&filter, enmType);
    USBFilterSetNumExact(&filter, USBFILTER_FIELD_VENDOR_ID, idVendor, true);
    USBFilterSetNumExact(&filter, USBFILTER_FIELD_PRODUCT_ID, idProduct, true);
    return filter;
}

std::u16string UsbMonDivertedDeviceId()
{
    return QUILUSB_DEVICE_ID.data();
}

std::vector<std::u16string> UsbMonDivertedHardwareIds()
{
    return {QUILUSB_HARDWARE_ID.data(), QUILUSB_DEVICE_ID.data()};
}

std::u16string UsbMonOwnHardwareId(uint16_t idVendor, uint16_t idProduct, uint16_t bcdDevice)
{
    char sz[48];
    snprintf(sz, sizeof(sz), "USB\\VID_%04X&PID_%04X&REV_%04X", idVendor, idProduct, bcdDevice);
    return std::u16string(sz, sz + strlen(sz));
}
