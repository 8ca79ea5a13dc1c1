// The USB proxy service's back end over the USB library.
//
// Linux notes:
// - No capture driver exists on this host: the library's monitor is simulated, and only the
//   devices its tests plug are listed and handed over.
#include <server/usb/usb-proxy-service-linux.h>
#include <server/usb/host-usb-device.h>

#include <ddu/usblib.h>

#include <rt/err.h>

USBProxyServiceLinux::USBProxyServiceLinux(Host *aHost) noexcept
    : USBProxyService(aHost)
{
}

USBProxyServiceLinux::~USBProxyServiceLinux()
{
    stopThread();
    USBLibTerm();
}

HRESULT USBProxyServiceLinux::init()
{
    int vrc = USBLibInit();
    if (RT_SUCCESS(vrc))
    {
        vrc = startThread();
        if (RT_FAILURE(vrc))
            USBLibTerm();
    }
    if (RT_FAILURE(vrc))
        setLastError(vrc);
    return S_OK; // the host tells clients why USB is not there
}

void *USBProxyServiceLinux::insertFilter(PCUSBFILTERRECORD aFilter)
{
    return aFilter ? USBLibAddFilter(aFilter) : nullptr;
}

void USBProxyServiceLinux::removeFilter(void *aId)
{
    if (aId)
        USBLibRemoveFilter(aId);
}

int USBProxyServiceLinux::startOneShot(HostUSBDevice *aDevice, USBFILTERTYPE enmType)
{
    const USBDEVICERECORD *pDev = aDevice->getUsbData();
    USBFILTERRECORD filter;
    USBFilterInit(&filter, enmType);
    USBFilterSetNumExact(&filter, USBFILTER_FIELD_VENDOR_ID, pDev->idVendor, true);
    USBFilterSetNumExact(&filter, USBFILTER_FIELD_PRODUCT_ID, pDev->idProduct, true);
    USBFilterSetNumExact(&filter, USBFILTER_FIELD_DEVICE_REV, pDev->bcdDevice, true);
    USBFilterSetNumExact(&filter, USBFILTER_FIELD_DEVICE_CLASS, pDev->bDeviceClass, true);
    USBFilterSetNumExact(&filter, USBFILTER_FIELD_DEVICE_SUBCLASS, pDev->bDeviceSubClass, true);
    USBFilterSetNumExact(&filter, USBFILTER_FIELD_DEVICE_PROTOCOL, pDev->bDeviceProtocol, true);
    USBFilterSetNumExact(&filter, USBFILTER_FIELD_PORT, pDev->bPort, true);
    USBFilterSetNumExact(&filter, USBFILTER_FIELD_BUS, pDev->bBus, true);
    if (pDev->pszSerialNumber)
        USBFilterSetStringExact(&filter, USBFILTER_FIELD_SERIAL_NUMBER, pDev->pszSerialNumber, true);
    if (pDev->pszProduct)
        USBFilterSetStringExact(&filter, USBFILTER_FIELD_PRODUCT, pDev->pszProduct, true);
    if (pDev->pszManufacturer)
        USBFilterSetStringExact(&filter, USBFILTER_FIELD_MANUFACTURER, pDev->pszManufacturer, true);

    void *pvId = USBLibAddFilter(&filter);
    if (!pvId)
        return VERR_GENERAL_FAILURE;
    int const vrc = USBLibRunFilters();
    if (RT_FAILURE(vrc))
    {
        USBLibRemoveFilter(pvId); // so that it cannot catch the device later
        return vrc;
    }
    return VINF_SUCCESS; // the monitor consumes the filter when it takes the device
}

int USBProxyServiceLinux::startCapture(HostUSBDevice *aDevice)
{
    return startOneShot(aDevice, USBFILTER_TYPE_ONESHOT_CAPTURE);
}

int USBProxyServiceLinux::startRelease(HostUSBDevice *aDevice)
{
    return startOneShot(aDevice, USBFILTER_TYPE_ONESHOT_IGNORE);
}

int USBProxyServiceLinux::waitForChange(uint32_t aMillies)
{
    return USBLibWaitChange(aMillies);
}

int USBProxyServiceLinux::interruptWaitForChange()
{
    return USBLibInterruptWaitChange();
}

USBDEVICERECORD *USBProxyServiceLinux::fetchDevices()
{
    USBDEVICERECORD *pDevices = nullptr;
    uint32_t cDevices = 0;
    USBLibGetDevices(&pDevices, &cDevices);
    return pDevices;
}
