// What the capture driver's sources share: the device extension with its plug-and-play state and
// pending count, the configuration state (cached descriptors, the interface table with its pipe
// states), and the routines each source offers the others.
#pragma once

#include <quilusb/QuilUsbCap.h>

#include <usb/descriptors.h>
#include <usb/urb.h>

#include <nt/io.h>

/** The pool tag of the blocks the driver allocates itself, "QLUb" in memory order. */
inline constexpr ULONG QUILUSBCAP_TAG = 0x62554C51;
/** Marks a valid transfer context. */
inline constexpr ULONG QUILUSBCAP_XFER_MAGIC = 0xABCF1423;
/** The configuration descriptors a device keeps; those past the first four are never read. */
inline constexpr unsigned QUILUSBCAP_MAX_CONFIGS = 4;

enum USBCAP_PNPSTATE : uint32_t
{
    USBCAP_PNP_ADDED = 1,
    USBCAP_PNP_STARTED = 2,
    USBCAP_PNP_STOP_PENDING = 3,
    USBCAP_PNP_STOPPED = 4,
    USBCAP_PNP_SURPRISE_REMOVED = 5,
    USBCAP_PNP_REMOVE_PENDING = 6,
    USBCAP_PNP_REMOVED = 7,
};

/** Per pipe: where the next isochronous transfer on it may start. */
struct USBCAP_PIPESTATE
{
    UCHAR EndpointAddress;
    UCHAR abAlignment[3];
    ULONG NextScheduledFrame;
};
static_assert(sizeof(USBCAP_PIPESTATE) == 8);

/** One interface of the current configuration: a copy of what the USB stack returned for it. */
struct USBCAP_IFENTRY
{
    PUSBD_INTERFACE_INFORMATION pInfo;
    USBCAP_PIPESTATE *paPipes;             // one per pipe, or none when it has no pipes
};

/**
 * The interface table. Once published in the device it does not change but for the pipes' next
 * frames (under the device's lock); selections build a new one and replace it. It is counted:
 * the device holds one reference and every request that looked a pipe up in it holds one until
 * it is done, so the last of them frees it.
 */
struct USBCAP_IFTABLE
{
    volatile LONG cRefs;
    ULONG cInterfaces;
    USBCAP_IFENTRY *paEntries;             // in the same block, behind the head
};
using PUSBCAP_IFTABLE = USBCAP_IFTABLE *;

/** The device extension, one per captured device. */
struct USBCAP_DEVICE
{
    PDEVICE_OBJECT pFdo;                   // this driver's device object
    PDEVICE_OBJECT pPdo;                   // the hub driver's device for the device
    PDEVICE_OBJECT pLowerDo;               // what this device is attached to
    KSPIN_LOCK Lock;                       // the plug-and-play state, taking references, the table
    volatile LONG cPending;                // 1 while idle; each request in progress adds 1
    uint32_t enmPnpState;                  // USBCAP_PNPSTATE
    uint32_t enmPrevPnpState;
    uint32_t enmPowerState;                // a device state after device requests, a system state after system ones
    DEVICE_CAPABILITIES Caps;
    volatile LONG cOpens;
    UNICODE_STRING IfName;                 // the device interface's link, while registered
    /** System power requests whose device request is still out: each holds a reference. */
    volatile LONG cSysPowerWaits;

    // Configuration. The cached descriptors and the building of tables are serialised by the
    // configuration mutex (a synchronization event, passive level); the table pointer is read
    // and replaced under the spin lock.
    KEVENT ConfigMutex;
    PUSB_DEVICE_DESCRIPTOR pDevDesc;
    PUSB_CONFIGURATION_DESCRIPTOR apCfgDescs[QUILUSBCAP_MAX_CONFIGS];
    PVOID hConfiguration;
    UCHAR bConfigurationValue;             // 0 while unconfigured
    PUSBCAP_IFTABLE pIfTable;              // null: unconfigured, or freed at stop or removal

    bool fHighSpeed;
    uint64_t uMonDevId;                    // the monitor's id of the device
    PFILE_OBJECT volatile pOwner;          // the claim; changed only by compare-and-exchange
};
using PUSBCAP_DEVICE = USBCAP_DEVICE *;

inline PUSBCAP_DEVICE usbCapDevOf(PDEVICE_OBJECT pDevObj) noexcept
{
    return static_cast<PUSBCAP_DEVICE>(pDevObj->DeviceExtension);
}

// The driver's entry and its link to the monitor (QuilUSBCap.cpp).
NTSTATUS usbCapComplete(PIRP pIrp, NTSTATUS rc, ULONG_PTR uInfo) noexcept;
/** Proxy tear-down to the monitor and the interface disabled, once. */
void usbCapTearDown(PUSBCAP_DEVICE pDev) noexcept;

// Pending references and plug-and-play state (QuilUSBCapPnp.cpp).
/** Takes a reference unless the device is removed (fStartedOnly: unless it is not started);
 *  the state it saw. */
bool usbCapRefAdd(PUSBCAP_DEVICE pDev, bool fStartedOnly, uint32_t *penmState = nullptr) noexcept;
void usbCapRefDrop(PUSBCAP_DEVICE pDev) noexcept;
/** Waits at passive level, 2 ms between looks, until the pending count less the given extra
 *  references is cTarget. */
void usbCapRefWait(PUSBCAP_DEVICE pDev, LONG cTarget, volatile LONG *pcExtra = nullptr) noexcept;
uint32_t usbCapPnpState(PUSBCAP_DEVICE pDev) noexcept;
NTSTATUS QuilUsbCapDispatchPnp(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept;

// Power (QuilUSBCapPower.cpp).
NTSTATUS QuilUsbCapDispatchPower(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept;

// Open, close and the control codes (QuilUSBCapControl.cpp).
NTSTATUS QuilUsbCapDispatchCreate(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept;
NTSTATUS QuilUsbCapDispatchClose(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept;
NTSTATUS QuilUsbCapDispatchDeviceControl(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept;

// Configuration and interface state (QuilUSBCapConfig.cpp).
void usbCapConfigInit(PUSBCAP_DEVICE pDev) noexcept;
/** Holds the configuration mutex for the scope's lifetime. */
class UsbCapConfigLock
{
public:
    explicit UsbCapConfigLock(PUSBCAP_DEVICE pDev) noexcept;
    ~UsbCapConfigLock();
    UsbCapConfigLock(const UsbCapConfigLock &) = delete;
    UsbCapConfigLock &operator=(const UsbCapConfigLock &) = delete;

private:
    PUSBCAP_DEVICE m_pDev;
};
/** Under the configuration mutex: frees the cached descriptors. */
void usbCapDescriptorsFree(PUSBCAP_DEVICE pDev) noexcept;
/** Under the configuration mutex: reads the device descriptor and up to four configurations. */
NTSTATUS usbCapDescriptorsRead(PUSBCAP_DEVICE pDev) noexcept;
/** Takes the table out of the device (null: there was none); the caller releases it. */
PUSBCAP_IFTABLE usbCapTableTake(PUSBCAP_DEVICE pDev) noexcept;
/** The device's table with a reference for the caller, or null. */
PUSBCAP_IFTABLE usbCapTableRetain(PUSBCAP_DEVICE pDev) noexcept;
void usbCapTableRelease(PUSBCAP_IFTABLE pTable) noexcept;
/** The first pipe of the table, in table order, with this endpoint address (its state entry
 *  in *ppState when asked); null when there is none. */
PUSBD_PIPE_INFORMATION usbCapPipeFind(PUSBCAP_IFTABLE pTable, UCHAR bEndpointAddress,
                                      USBCAP_PIPESTATE **ppState = nullptr) noexcept;
NTSTATUS usbCapSetConfig(PUSBCAP_DEVICE pDev, UCHAR bConfigurationValue) noexcept;
NTSTATUS usbCapSelectInterface(PUSBCAP_DEVICE pDev, UCHAR bInterfaceNumber, UCHAR bAlternateSetting) noexcept;
/** Resets and clears the stall of the pipe with this address (fReset), or aborts it. */
NTSTATUS usbCapClearEndpoint(PUSBCAP_DEVICE pDev, UCHAR bEndpointAddress, bool fReset) noexcept;

// Transfers (QuilUSBCapXfer.cpp).
/** Sends the transfer the request's record describes; completes the request itself (its
 *  status is returned, STATUS_PENDING while the USB stack has it) and drops its reference. */
NTSTATUS usbCapSendUrb(PUSBCAP_DEVICE pDev, PIRP pIrp, USBCAP_URB *pRecord) noexcept;
