// The table a remote USB backend hands to the USB proxy device (PDMR3USBCreateProxyDevice's
// backend): the backend instance and the eleven operations through which the proxy opens a
// remote client's device and moves URBs.
#pragma once

#include <cstddef>
#include <cstdint>

struct REMOTEUSBDEVICE; ///< an open device of a client (opaque to the proxy)
struct REMOTEUSBQURB;   ///< a queued URB (opaque to the proxy)

/** URB directions as the proxy gives them. */
enum : uint8_t
{
    REMOTEUSB_DIR_IN = 1,
    REMOTEUSB_DIR_OUT = 2,
};

/** URB statuses as the proxy reads them. */
enum : uint32_t
{
    REMOTEUSB_STATUS_OK = 0,
    REMOTEUSB_STATUS_ERROR = 2, ///< the general error
};

struct RemoteUSBBackendInterface
{
    void *pInstance;
    int (*pfnOpen)(void *pInstance, const char *pszAddress, size_t cbAddress, REMOTEUSBDEVICE **ppDevice);
    void (*pfnClose)(REMOTEUSBDEVICE *pDevice);
    int (*pfnReset)(REMOTEUSBDEVICE *pDevice);
    int (*pfnSetConfig)(REMOTEUSBDEVICE *pDevice, uint8_t u8Cfg);
    int (*pfnClaimInterface)(REMOTEUSBDEVICE *pDevice, uint8_t u8Ifnum);
    int (*pfnReleaseInterface)(REMOTEUSBDEVICE *pDevice, uint8_t u8Ifnum);
    int (*pfnInterfaceSetting)(REMOTEUSBDEVICE *pDevice, uint8_t u8Ifnum, uint8_t u8Setting);
    int (*pfnQueueURB)(REMOTEUSBDEVICE *pDevice, uint8_t u8Type, uint8_t u8Ep, uint8_t u8Direction, uint32_t u32Len,
                       void *pvData, void *pvURB, REMOTEUSBQURB **ppRemoteURB);
    int (*pfnReapURB)(REMOTEUSBDEVICE *pDevice, uint32_t u32Millies, void **ppvURB, uint32_t *pu32Len,
                      uint32_t *pu32Err);
    int (*pfnClearHaltedEP)(REMOTEUSBDEVICE *pDevice, uint8_t u8Ep);
    void (*pfnCancelURB)(REMOTEUSBDEVICE *pDevice, REMOTEUSBQURB *pRemoteURB);
};
