// What the monitor's sources share: the clients and device records, the device manager (lists,
// lock, the operations on devices and filters), the hub hook and the identifier rewrite.
#pragma once

#include <quilusb/QuilUsbMon.h>

#include <usb/usbfilter.h>

#include <nt/io.h>

/** The pool tag of every block the monitor allocates itself, "QLUM" in memory order. */
inline constexpr ULONG QUILUSBMON_TAG = 0x4D554C51;
/** Descriptor and string reads while describing a device, in milliseconds. */
inline constexpr ULONG QUILUSBMON_DESCRIBE_TIMEOUT_MS = 10000;
/** How many root hub names are tried: "\Device\USBPDO-0" and up. */
inline constexpr unsigned QUILUSBMON_MAX_ROOT_HUBS = 16;

/** One client per open handle; its address is the owner the filters and records store. */
struct USBMON_CLIENT
{
    LIST_ENTRY ListEntry;                  // the client list
    PKEVENT pEvent;                        // referenced notification event, or none
};
using PUSBMON_CLIENT = USBMON_CLIENT *;

enum USBMON_DEVSTATE : uint32_t
{
    USBMON_DEVSTATE_REMOVED = 1,           // gone, off the list
    USBMON_DEVSTATE_REPLUGGING = 2,        // a re-plug was ordered; waits for the removal
    USBMON_DEVSTATE_DESCRIBING = 3,        // new, being described, not yet listed
    USBMON_DEVSTATE_WITH_HOST = 4,         // keeps its own driver
    USBMON_DEVSTATE_FILTERED = 5,          // a capture filter took it; its identifiers are rewritten
    USBMON_DEVSTATE_CAPTURED = 6,          // the capture driver has started on it
};

/** A device the monitor has seen; its address is the device id clients and the capture driver use. */
struct USBMON_DEVICE
{
    LIST_ENTRY ListEntry;                  // the device list
    LIST_ENTRY ReplugEntry;                // a re-plug list of a filter run or a client close
    PUSBMON_CLIENT pOwner;                 // whose filter decided its fate, or none
    uint64_t uFltId;                       // that filter, 0 when none or used up
    uint8_t fIsOneShot;
    uint32_t enmState;                     // USBMON_DEVSTATE
    int32_t cRefs;                         // the list, the capture driver's start-up, a re-plug list
    PDEVICE_OBJECT pPdo;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t bClass;
    uint8_t bSubClass;
    uint8_t bProtocol;
    char szSerial[64];                     // host text, possibly empty
    char szMfgName[64];
    char szProduct[64];
};
using PUSBMON_DEVICE = USBMON_DEVICE *;

// The device manager (QuilUsbFltDevMgr.cpp).
/** At driver entry: the lock and empty lists. */
void QuilUsbFltDevMgrInit() noexcept;
/** Starts the filter manager and the lists, or takes up again one whose stop found records held. */
NTSTATUS QuilUsbFltDevMgrStart() noexcept;
/** STATUS_DEVICE_BUSY while clients remain or the capture driver holds records: then only the
 *  held records stay, until their tear-down. */
NTSTATUS QuilUsbFltDevMgrStop() noexcept;
/** At unload: frees whatever is left. */
void QuilUsbFltDevMgrTerm() noexcept;
void QuilUsbFltClientAdd(PUSBMON_CLIENT pClient) noexcept;
/** Replaces the client's event (null: none); returns the old one, to be dereferenced. */
PKEVENT QuilUsbFltSetNotifyEvent(PUSBMON_CLIENT pClient, PKEVENT pEvent) noexcept;
/** The first-sight check of a device whose identifiers are asked for: records it, and says
 *  whether its identifiers are to be rewritten. A failure means no rewrite. */
NTSTATUS QuilUsbFltDevArrival(PDEVICE_OBJECT pPdo, bool *pfFiltered) noexcept;
/** Whether the device's record is filtered or captured. */
bool QuilUsbFltDevIsFiltered(PDEVICE_OBJECT pPdo) noexcept;
void QuilUsbFltDevRemoved(PDEVICE_OBJECT pPdo) noexcept;
void QuilUsbFltNotifyClients() noexcept;
NTSTATUS QuilUsbFltGetDeviceState(PUSBMON_CLIENT pClient, uint64_t uDevId, USBMON_STATE *penmState) noexcept;
uint64_t QuilUsbFltProxyStartup(PDEVICE_OBJECT pPdo) noexcept;
void QuilUsbFltProxyTeardown(uint64_t uDevId) noexcept;

// Filters, filter runs and client close (QuilUsbFltRun.cpp).
int QuilUsbFltAdd(PUSBFILTERRECORD pFilter, PUSBMON_CLIENT pClient, uint64_t *puId) noexcept;
int QuilUsbFltRemove(PUSBMON_CLIENT pClient, uint64_t uId) noexcept;
NTSTATUS QuilUsbFltFilterCheck(PUSBMON_CLIENT pClient) noexcept;
void QuilUsbFltClientClose(PUSBMON_CLIENT pClient) noexcept;

// What the device manager's sources share.
/** The device-list lock, held for the scope's lifetime at DISPATCH_LEVEL. */
class QuilUsbFltLock
{
public:
    QuilUsbFltLock() noexcept;
    ~QuilUsbFltLock();
    QuilUsbFltLock(const QuilUsbFltLock &) = delete;
    QuilUsbFltLock &operator=(const QuilUsbFltLock &) = delete;

private:
    KIRQL m_OldIrql;
};
/** Under the lock: the device list's head; its entries are the records' ListEntry links. */
PLIST_ENTRY quilUsbFltDeviceList() noexcept;
inline PUSBMON_DEVICE quilUsbFltDevOf(PLIST_ENTRY pEntry) noexcept
{
    return CONTAINING_RECORD(pEntry, USBMON_DEVICE, ListEntry);
}
/** Under the lock: the listed record of a device, or null. */
PUSBMON_DEVICE quilUsbFltDevFind(PDEVICE_OBJECT pPdo) noexcept;
/** Drops a reference; the last one frees the record. */
void quilUsbFltDevRelease(PUSBMON_DEVICE pDev) noexcept;
/** The record's description as an exact filter record (bus and port left out). */
void quilUsbFltDevToFilter(const USBMON_DEVICE *pDev, PUSBFILTERRECORD pRec) noexcept;
/** Under the lock: whether the device must be re-plugged after re-evaluating it for a client. */
bool quilUsbFltDevCheckReplug(PUSBMON_DEVICE pDev, PUSBMON_CLIENT pClient) noexcept;
/** Reads the device's descriptors into the record, consulting and feeding the black list. */
NTSTATUS quilUsbFltDevPopulate(PUSBMON_DEVICE pDev, PDEVICE_OBJECT pPdo) noexcept;
/** Under the lock: whether the device is on the black list. */
bool quilUsbFltBlackListed(uint16_t idVendor, uint16_t idProduct, uint16_t bcdDevice) noexcept;
/** Puts a device on the black list for the device manager's life (takes the lock). */
void quilUsbFltBlackListAdd(uint16_t idVendor, uint16_t idProduct, uint16_t bcdDevice) noexcept;
/** Asks the hub to cycle the device's port: it is removed and comes back as a new device. */
NTSTATUS quilUsbFltCyclePort(PDEVICE_OBJECT pPdo) noexcept;

// The hub hook (QuilUSBMonHook.cpp).
/**
 * Opens "\Device\USBPDO-<i>" with read-data access and traces the answer, with the name as
 * wide text (fWideName) or as narrow text; false when there is no such device.
 */
bool QuilUSBMonOpenRootHub(unsigned i, bool fWideName, PFILE_OBJECT *ppFileObj, PDEVICE_OBJECT *ppDevObj) noexcept;
bool QuilUSBMonIsHubDriver(PDRIVER_OBJECT pDrvObj) noexcept;
void QuilUSBMonHookInit() noexcept;
/** The hub driver, keeping a reference on the root hub it was found through; null when none. */
PDRIVER_OBJECT QuilUSBMonHookFindHub() noexcept;
void QuilUSBMonHookPrepare(PDRIVER_OBJECT pHubDrvObj) noexcept;
NTSTATUS QuilUSBMonHookInstall() noexcept;
NTSTATUS QuilUSBMonHookRemove() noexcept;
/** At unload: drops the reference on the root hub. */
void QuilUSBMonHookTerm() noexcept;

// The identifier rewrite (QuilUSBMonRewrite.cpp), in the completion of a successful query.
NTSTATUS QuilUSBMonHandlePnPIoctl(PDEVICE_OBJECT pDevObj, PIRP pIrp, PIO_STACK_LOCATION pSl) noexcept;
