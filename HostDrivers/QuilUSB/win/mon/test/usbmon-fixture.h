// The world of the monitor's tests: a simulated kernel with a root hub, the monitor image loaded
// in it, the capture-driver stand-in registered for the suite's identifiers, simulated user
// processes as clients (members of the USB users group unless asked otherwise) and devices
// plugged into the hub. At the end devices go first, then the clients, then the monitor, whose
// unload must leave nothing behind.
#pragma once

#include "usbmon-capture-stub.h"

#include "r0-fixture.h"

#include <quilusb/QuilUsbIds.h>
#include <quilusb/QuilUsbMon.h>

#include <usb/sim.h>
#include <usb/usbfilter.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class UsbMon : public R0Kernel
{
protected:
    struct Client
    {
        std::unique_ptr<ntsim::Process> pProc;
        HANDLE hMon = nullptr;
    };

    void SetUp() override;
    void TearDown() override;

    /** A process opening the monitor: a member of the USB users group unless asked otherwise. */
    Client &NewClient(bool fMember = true);
    NTSTATUS Ioctl(Client &client, ULONG uCode, const void *pvIn, ULONG cbIn, void *pvOut, ULONG cbOut,
                   ULONG *pcbReturned = nullptr);
    /** The filter id and status the monitor answered. */
    std::pair<uint64_t, int32_t> AddFilter(Client &client, const USBFILTERRECORD &filter);
    int32_t RemoveFilter(Client &client, uint64_t uId);
    NTSTATUS RunFilters(Client &client);
    NTSTATUS DeviceState(Client &client, uint64_t uDevId, uint32_t *puState);
    /** Gives the client a new notification event; the event is returned. */
    PKEVENT SetNotifyEvent(Client &client);
    /** A kernel-to-kernel request through a kernel open of the monitor (a client for its length). */
    NTSTATUS KernelCall(ULONG uCode, uint64_t *puSlot);

    /** A device on a port of the root hub, plugged in (enumerated) unless asked otherwise. */
    usbsim::Device &NewDevice(usbsim::DescriptorSet descriptors, UCHAR bPort, bool fPlug = true);

    PDRIVER_OBJECT m_pMonitor = nullptr;
    bool m_fMonitorHeld = false;           // the test leaves the monitor unable to unload
    std::unique_ptr<usbsim::RootHub> m_pHub;
    std::vector<std::unique_ptr<usbsim::Device>> m_Devices;
    std::vector<std::unique_ptr<Client>> m_Clients;
};

/** A device: vendor, product and release, with manufacturer, product and serial strings. */
usbsim::DescriptorSet UsbMonDevice(uint16_t idVendor, uint16_t idProduct, uint16_t bcdDevice,
                                   const char16_t *pwszSerial = u"S1");

/** The mouse most tests plug. */
inline constexpr uint16_t kidMouseVendor = 0x046D, kidMouseProduct = 0xC52B, kbcdMouse = 0x1201;
inline usbsim::DescriptorSet Mouse()
{
    return UsbMonDevice(kidMouseVendor, kidMouseProduct, kbcdMouse);
}

/** Whether the trace holds the text. */
inline bool Contains(const std::string &text, const char *psz)
{
    return text.find(psz) != std::string::npos;
}
/** A filter of a type that takes devices of a vendor and product. */
USBFILTERRECORD UsbMonFilter(USBFILTERTYPE enmType, uint16_t idVendor, uint16_t idProduct);
/** The identifiers a device the monitor diverted reports. */
std::u16string UsbMonDivertedDeviceId();
std::vector<std::u16string> UsbMonDivertedHardwareIds();
/** The hub's hardware id of a device with this vendor, product and release. */
std::u16string UsbMonOwnHardwareId(uint16_t idVendor, uint16_t idProduct, uint16_t bcdDevice);
