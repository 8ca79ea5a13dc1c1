// USBProxyServiceLinux: the USB proxy service over the user-mode USB library (ddu/usblib.h).
// Capture and release of one device are one-shot filters that match exactly that device; the
// library's monitor hands the device over and the next device list shows the outcome.
#pragma once

#include <server/usb/usb-proxy-service.h>

class USBProxyServiceLinux : public USBProxyService
{
public:
    explicit USBProxyServiceLinux(Host *aHost) noexcept;
    /** Stops the thread, then ends the library (also after a failed start). */
    ~USBProxyServiceLinux() override;

    /** Starts the library and the thread; always S_OK, lastError tells what failed. */
    HRESULT init() override;
    /** Id 0 for a null filter, without asking the library. */
    void *insertFilter(PCUSBFILTERRECORD aFilter) override;
    void removeFilter(void *aId) override;
    int startCapture(HostUSBDevice *aDevice) override;
    int startRelease(HostUSBDevice *aDevice) override;

protected:
    int waitForChange(uint32_t aMillies) override;
    int interruptWaitForChange() override;
    USBDEVICERECORD *fetchDevices() override;

private:
    /** A one-shot filter of that type exact for the device, installed and run. */
    int startOneShot(HostUSBDevice *aDevice, USBFILTERTYPE enmType);
};
