// The world of the capture driver's tests and benchmark, in a running simulated kernel: the
// monitor and capture driver images loaded, a root hub with devices, and simulated user
// processes that play the user-mode USB library through the capture device's interface link.
#pragma once

#include <quilusb/QuilUsbCap.h>

#include <usb/sim.h>

#include <memory>
#include <string>
#include <vector>

/** Endpoints of the devices UsbCapDescriptors builds (each configuration alike). */
inline constexpr UCHAR kbUsbCapBulkIn = 0x81, kbUsbCapBulkOut = 0x02, kbUsbCapIntrIn = 0x83, kbUsbCapIsoIn = 0x84;
inline constexpr USHORT kcbUsbCapBulkMax = 512;

/**
 * A device with cConfigs configurations (values 1 and up), each with interface 0 (bulk in 0x81,
 * bulk out 0x02, interrupt in 0x83) and interface 1, whose setting 0 has no endpoints and
 * setting 1 an isochronous in endpoint 0x84. By default it carries the identifiers of a device
 * the monitor diverted, so that the capture driver is loaded for it directly.
 */
usbsim::DescriptorSet UsbCapDescriptors(unsigned cConfigs = 1, uint16_t idVendor = 0x5155, uint16_t idProduct = 0xCAFE,
                                        uint16_t bcdDevice = 0x0100);

class UsbCapWorld
{
public:
    /** Loads the monitor, then the capture driver, registered for the suite's identifiers; the
     *  kernel must run. The loads' statuses. */
    NTSTATUS Load(const char *pszMonitorImage, const char *pszCaptureImage);
    /** Unplugs the devices and unloads both drivers; the first failure. */
    NTSTATUS Unload();

    usbsim::Device &NewDevice(usbsim::DescriptorSet descriptors, UCHAR bPort, bool fPlug = true);
    usbsim::RootHub &Hub() { return *m_pHub; }

    PDRIVER_OBJECT m_pMonitor = nullptr;
    PDRIVER_OBJECT m_pCapture = nullptr;

private:
    std::unique_ptr<usbsim::RootHub> m_pHub;
    std::vector<std::unique_ptr<usbsim::Device>> m_Devices;
};

/** The links of the captured devices' interfaces now enabled. */
std::vector<std::u16string> UsbCapLinks();

/** A user process with a handle on a captured device, playing the user-mode USB library. */
class UsbCapClient
{
public:
    /** A process (a member of the USB users group unless asked otherwise) opening the link. */
    explicit UsbCapClient(const std::u16string &link, bool fMember = true);
    ~UsbCapClient();
    UsbCapClient(const UsbCapClient &) = delete;
    UsbCapClient &operator=(const UsbCapClient &) = delete;

    NTSTATUS OpenStatus() const { return m_rcOpen; }
    NTSTATUS Ioctl(ULONG uCode, const void *pvIn, ULONG cbIn, void *pvOut, ULONG cbOut, ULONG *pcbReturned = nullptr);
    /** Claims the device; *pfClaimed gets byte 1 of the answer. */
    NTSTATUS Claim(bool *pfClaimed = nullptr);
    NTSTATUS SetConfig(UCHAR bConfigurationValue);
    NTSTATUS SelectInterface(UCHAR bInterfaceNumber, UCHAR bAlternateSetting);
    NTSTATUS Send(USBCAP_URB &rec, ULONG *pcbReturned = nullptr);
    NTSTATUS Close();

    /** Memory of the process for transfer buffers; it lives as long as the process. */
    uint8_t *Alloc(size_t cb);
    /** A transfer record on a buffer of the process. */
    static USBCAP_URB Urb(uint32_t enmType, uint32_t uEndpoint, uint32_t enmDir, const void *pvBuf, uint64_t cbBuf,
                          uint32_t fFlags = 0);

    ntsim::Process &Process() { return *m_pProc; }
    HANDLE Handle() const { return m_hDev; }

private:
    std::unique_ptr<ntsim::Process> m_pProc;
    HANDLE m_hDev = nullptr;
    NTSTATUS m_rcOpen;
};
