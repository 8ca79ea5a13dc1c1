// The user-mode USB library: the host's USB devices as a chain of device records, a wait for
// changes of that set, and the USB monitor's filter table, through which a device is handed to
// the capture driver or back to the host's own driver. On this system the monitor is simulated
// (ddu/usbsim.h); nothing of the host's real USB is read.
#pragma once

#include <usb/usbfilter.h>

#include <cstddef>
#include <cstdint>

/** Who has a device, as the monitor reports it. */
enum USBDEVICESTATE : uint32_t
{
    USBDEVICESTATE_INVALID = 0,
    USBDEVICESTATE_UNSUPPORTED = 1,
    USBDEVICESTATE_USED_BY_HOST = 2,
    USBDEVICESTATE_USED_BY_HOST_CAPTURABLE = 3,
    USBDEVICESTATE_UNUSED = 4,
    USBDEVICESTATE_HELD_BY_PROXY = 5,
    USBDEVICESTATE_USED_BY_GUEST = 6,
};

/** The speed a device reports; 0 when it reports none. */
enum USBDEVICESPEED : uint32_t
{
    USBDEVICESPEED_UNKNOWN = 0,
    USBDEVICESPEED_LOW = 1,
    USBDEVICESPEED_FULL = 2,
    USBDEVICESPEED_HIGH = 3,
};

/** One device. Its six strings are freed with RTStrFree, the record with RTMemFree. */
struct USBDEVICERECORD
{
    USBDEVICERECORD *pNext;
    USBDEVICERECORD *pPrev;
    char *pszManufacturer; ///< may be null
    char *pszProduct;      ///< may be null
    char *pszSerialNumber; ///< may be null
    char *pszAddress;      ///< never null
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint16_t bcdUSB; ///< the high byte is the major version
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bNumConfigurations;
    USBDEVICESTATE enmState;
    USBDEVICESPEED enmSpeed;
    uint64_t u64SerialHash;
    uint8_t bBus;
    uint8_t bPort;
    char *pszBackendInfo; ///< the library's own, not read by its users
    char *pszAltAddress;  ///< never null
};
using PUSBDEVICERECORD = USBDEVICERECORD *;
using PCUSBDEVICERECORD = const USBDEVICERECORD *;

static_assert(offsetof(USBDEVICERECORD, pNext) == 0);
static_assert(offsetof(USBDEVICERECORD, pPrev) == 8);
static_assert(offsetof(USBDEVICERECORD, pszManufacturer) == 16);
static_assert(offsetof(USBDEVICERECORD, pszProduct) == 24);
static_assert(offsetof(USBDEVICERECORD, pszSerialNumber) == 32);
static_assert(offsetof(USBDEVICERECORD, pszAddress) == 40);
static_assert(offsetof(USBDEVICERECORD, idVendor) == 48);
static_assert(offsetof(USBDEVICERECORD, idProduct) == 50);
static_assert(offsetof(USBDEVICERECORD, bcdDevice) == 52);
static_assert(offsetof(USBDEVICERECORD, bcdUSB) == 54);
static_assert(offsetof(USBDEVICERECORD, bDeviceClass) == 56);
static_assert(offsetof(USBDEVICERECORD, bDeviceSubClass) == 57);
static_assert(offsetof(USBDEVICERECORD, bDeviceProtocol) == 58);
static_assert(offsetof(USBDEVICERECORD, enmState) == 60);
static_assert(offsetof(USBDEVICERECORD, enmSpeed) == 64);
static_assert(offsetof(USBDEVICERECORD, u64SerialHash) == 72);
static_assert(offsetof(USBDEVICERECORD, bBus) == 80);
static_assert(offsetof(USBDEVICERECORD, bPort) == 81);
static_assert(offsetof(USBDEVICERECORD, pszBackendInfo) == 88);
static_assert(offsetof(USBDEVICERECORD, pszAltAddress) == 96);
static_assert(sizeof(USBDEVICERECORD) == 104);

/** Frees a record and its strings (null does nothing). */
void USBLibFreeDevice(PUSBDEVICERECORD pDevice) noexcept;

/** A failure means the library cannot be used. Calls nest; each successful one wants a USBLibTerm. */
int USBLibInit() noexcept;
/** Harmless after a failed USBLibInit and when called once more than USBLibInit succeeded. */
int USBLibTerm() noexcept;
/**
 * Installs a filter (types 1 to 4) until removed; one-shot filters (1, 2) are consumed when they
 * take a device. The id, or null when the library refuses the filter. Safe from any thread.
 */
void *USBLibAddFilter(PCUSBFILTERRECORD pFilter) noexcept;
void USBLibRemoveFilter(void *pvId) noexcept;
/** Applies the filters to the present devices; VERR_SHARING_VIOLATION when another program holds one to capture. */
int USBLibRunFilters() noexcept;
/**
 * Success when the device set may have changed, VERR_TIMEOUT when nothing changed within
 * cMillies (0xFFFFFFFF: no limit), VERR_INTERRUPTED after USBLibInterruptWaitChange.
 */
int USBLibWaitChange(uint32_t cMillies) noexcept;
/** Makes a pending or the next USBLibWaitChange return VERR_INTERRUPTED. */
int USBLibInterruptWaitChange() noexcept;
/** A new chain of the present devices, which the caller owns (null and 0 when there are none). */
int USBLibGetDevices(PUSBDEVICERECORD *ppDevices, uint32_t *pcDevices) noexcept;
