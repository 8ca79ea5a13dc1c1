// The device manager: the device list, the client list and the black list under one spin lock
// taken at DISPATCH_LEVEL (the filter manager's lock is only ever taken inside it), the records'
// life (first sight, removal, the capture driver's start-up and tear-down) and what clients ask
// of them (their state, notification).
//
// A stop that finds records the capture driver still holds answers STATUS_DEVICE_BUSY and keeps
// just those: nothing watches the devices any more, so the others would go stale. A held record
// is freed at its tear-down; the next first open takes the manager up again as it is.
#include "QuilUSBMonInternal.h"

#include <usb/usbfilter-mgr.h>

#include <nt/ex.h>
#include <nt/ob.h>
#include <nt/rtl.h>

#include <cstring>

namespace {

enum class QuilUsbFltMgrState
{
    Stopped,
    Running,
    Draining,                              // a stop found held records; only they remain
};

struct QUILUSBFLTDEVMGR
{
    KSPIN_LOCK Lock;
    LIST_ENTRY DeviceList;
    LIST_ENTRY ClientList;
    LIST_ENTRY BlackList;
    QuilUsbFltMgrState enmState;
};

QUILUSBFLTDEVMGR g_QuilUsbFltDevMgr;

struct USBMON_BLACKLIST_ENTRY
{
    LIST_ENTRY ListEntry;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
};

/** The device every black list starts with. */
constexpr USBMON_BLACKLIST_ENTRY kQuilUsbFltFirstBlackListed = {{}, 0x05AC, 0x921C, 0x0115};

/** Under the lock: the listed record whose address is the id, or null. */
PUSBMON_DEVICE quilUsbFltDevFindById(uint64_t uDevId) noexcept
{
    for (PLIST_ENTRY p = g_QuilUsbFltDevMgr.DeviceList.Flink; p != &g_QuilUsbFltDevMgr.DeviceList; p = p->Flink)
        if (reinterpret_cast<uintptr_t>(quilUsbFltDevOf(p)) == uDevId)
            return quilUsbFltDevOf(p);
    return nullptr;
}

/** Frees records (through their ReplugEntry links) and black-list entries unlinked under the lock. */
void quilUsbFltFreeUnlinked(PLIST_ENTRY pDevices, PLIST_ENTRY pBlackList) noexcept
{
    while (pDevices && !IsListEmpty(pDevices))
        ExFreePoolWithTag(CONTAINING_RECORD(RemoveHeadList(pDevices), USBMON_DEVICE, ReplugEntry), QUILUSBMON_TAG);
    while (pBlackList && !IsListEmpty(pBlackList))
        ExFreePoolWithTag(CONTAINING_RECORD(RemoveHeadList(pBlackList), USBMON_BLACKLIST_ENTRY, ListEntry),
                          QUILUSBMON_TAG);
}

/** Under the lock: moves the listed records that pass the test, as removed, onto a free list. */
template <typename Pred>
void quilUsbFltUnlinkDevices(PLIST_ENTRY pFree, Pred fTake) noexcept
{
    for (PLIST_ENTRY p = g_QuilUsbFltDevMgr.DeviceList.Flink; p != &g_QuilUsbFltDevMgr.DeviceList;)
    {
        PUSBMON_DEVICE pDev = quilUsbFltDevOf(p);
        p = p->Flink;
        if (!fTake(pDev))
            continue;
        RemoveEntryList(&pDev->ListEntry);
        pDev->enmState = USBMON_DEVSTATE_REMOVED;
        InsertTailList(pFree, &pDev->ReplugEntry);
    }
}

/** Under the lock: signals every client's event. */
void quilUsbFltNotifyLocked() noexcept
{
    for (PLIST_ENTRY p = g_QuilUsbFltDevMgr.ClientList.Flink; p != &g_QuilUsbFltDevMgr.ClientList; p = p->Flink)
    {
        PUSBMON_CLIENT pClient = CONTAINING_RECORD(p, USBMON_CLIENT, ListEntry);
        if (pClient->pEvent)
            KeSetEvent(pClient->pEvent, 0, FALSE);
    }
}

} // namespace

QuilUsbFltLock::QuilUsbFltLock() noexcept
{
    KeAcquireSpinLock(&g_QuilUsbFltDevMgr.Lock, &m_OldIrql);
}

QuilUsbFltLock::~QuilUsbFltLock()
{
    KeReleaseSpinLock(&g_QuilUsbFltDevMgr.Lock, m_OldIrql);
}

PLIST_ENTRY quilUsbFltDeviceList() noexcept
{
    return &g_QuilUsbFltDevMgr.DeviceList;
}

PUSBMON_DEVICE quilUsbFltDevFind(PDEVICE_OBJECT pPdo) noexcept
{
    for (PLIST_ENTRY p = g_QuilUsbFltDevMgr.DeviceList.Flink; p != &g_QuilUsbFltDevMgr.DeviceList; p = p->Flink)
        if (quilUsbFltDevOf(p)->pPdo == pPdo)
            return quilUsbFltDevOf(p);
    return nullptr;
}

void quilUsbFltDevRelease(PUSBMON_DEVICE pDev) noexcept
{
    if (__atomic_sub_fetch(&pDev->cRefs, 1, __ATOMIC_SEQ_CST) == 0)
        ExFreePoolWithTag(pDev, QUILUSBMON_TAG);
}

void quilUsbFltDevToFilter(const USBMON_DEVICE *pDev, PUSBFILTERRECORD pRec) noexcept
{
    USBFilterInit(pRec, USBFILTER_TYPE_CAPTURE);
    USBFilterSetNumExact(pRec, USBFILTER_FIELD_VENDOR_ID, pDev->idVendor, true);
    USBFilterSetNumExact(pRec, USBFILTER_FIELD_PRODUCT_ID, pDev->idProduct, true);
    USBFilterSetNumExact(pRec, USBFILTER_FIELD_DEVICE_REV, pDev->bcdDevice, true);
    USBFilterSetNumExact(pRec, USBFILTER_FIELD_DEVICE_CLASS, pDev->bClass, true);
    USBFilterSetNumExact(pRec, USBFILTER_FIELD_DEVICE_SUBCLASS, pDev->bSubClass, true);
    USBFilterSetNumExact(pRec, USBFILTER_FIELD_DEVICE_PROTOCOL, pDev->bProtocol, true);
    USBFilterSetStringExact(pRec, USBFILTER_FIELD_MANUFACTURER, pDev->szMfgName, true);
    USBFilterSetStringExact(pRec, USBFILTER_FIELD_PRODUCT, pDev->szProduct, true);
    USBFilterSetStringExact(pRec, USBFILTER_FIELD_SERIAL_NUMBER, pDev->szSerial, true);
}

bool quilUsbFltBlackListed(uint16_t idVendor, uint16_t idProduct, uint16_t bcdDevice) noexcept
{
    for (PLIST_ENTRY p = g_QuilUsbFltDevMgr.BlackList.Flink; p != &g_QuilUsbFltDevMgr.BlackList; p = p->Flink)
    {
        auto *pEntry = CONTAINING_RECORD(p, USBMON_BLACKLIST_ENTRY, ListEntry);
        if (pEntry->idVendor == idVendor && pEntry->idProduct == idProduct && pEntry->bcdDevice == bcdDevice)
            return true;
    }
    return false;
}

void quilUsbFltBlackListAdd(uint16_t idVendor, uint16_t idProduct, uint16_t bcdDevice) noexcept
{
    auto *pEntry = static_cast<USBMON_BLACKLIST_ENTRY *>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(USBMON_BLACKLIST_ENTRY), QUILUSBMON_TAG));
    if (!pEntry)
        return;
    *pEntry = USBMON_BLACKLIST_ENTRY{{}, idVendor, idProduct, bcdDevice};
    {
        QuilUsbFltLock lock;
        if (g_QuilUsbFltDevMgr.enmState != QuilUsbFltMgrState::Stopped
            && !quilUsbFltBlackListed(idVendor, idProduct, bcdDevice))
        {
            InsertTailList(&g_QuilUsbFltDevMgr.BlackList, &pEntry->ListEntry);
            pEntry = nullptr;
        }
    }
    if (pEntry)
        ExFreePoolWithTag(pEntry, QUILUSBMON_TAG);
}

void QuilUsbFltDevMgrInit() noexcept
{
    memset(&g_QuilUsbFltDevMgr, 0, sizeof(g_QuilUsbFltDevMgr));
    KeInitializeSpinLock(&g_QuilUsbFltDevMgr.Lock);
    InitializeListHead(&g_QuilUsbFltDevMgr.DeviceList);
    InitializeListHead(&g_QuilUsbFltDevMgr.ClientList);
    InitializeListHead(&g_QuilUsbFltDevMgr.BlackList);
    g_QuilUsbFltDevMgr.enmState = QuilUsbFltMgrState::Stopped;
}

NTSTATUS QuilUsbFltDevMgrStart() noexcept
{
    {
        // One whose stop found it busy is taken up as it is: its records may still be named.
        QuilUsbFltLock lock;
        if (g_QuilUsbFltDevMgr.enmState != QuilUsbFltMgrState::Stopped)
        {
            g_QuilUsbFltDevMgr.enmState = QuilUsbFltMgrState::Running;
            return STATUS_SUCCESS;
        }
    }
    if (QuilUSBFilterInit() < 0)
        return STATUS_UNSUCCESSFUL;
    auto *pEntry = static_cast<USBMON_BLACKLIST_ENTRY *>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(USBMON_BLACKLIST_ENTRY), QUILUSBMON_TAG));
    if (!pEntry)
    {
        QuilUSBFilterTerm();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *pEntry = kQuilUsbFltFirstBlackListed;
    QuilUsbFltLock lock;
    InitializeListHead(&g_QuilUsbFltDevMgr.DeviceList);
    InitializeListHead(&g_QuilUsbFltDevMgr.ClientList);
    InitializeListHead(&g_QuilUsbFltDevMgr.BlackList);
    InsertTailList(&g_QuilUsbFltDevMgr.BlackList, &pEntry->ListEntry);
    g_QuilUsbFltDevMgr.enmState = QuilUsbFltMgrState::Running;
    return STATUS_SUCCESS;
}

NTSTATUS QuilUsbFltDevMgrStop() noexcept
{
    LIST_ENTRY freeDevices, freeBlackList;
    InitializeListHead(&freeDevices);
    InitializeListHead(&freeBlackList);
    NTSTATUS rc = STATUS_SUCCESS;
    {
        QuilUsbFltLock lock;
        if (!IsListEmpty(&g_QuilUsbFltDevMgr.ClientList))
            return STATUS_DEVICE_BUSY;
        bool fHeld = false;
        for (PLIST_ENTRY p = g_QuilUsbFltDevMgr.DeviceList.Flink; p != &g_QuilUsbFltDevMgr.DeviceList && !fHeld;
             p = p->Flink)
            fHeld = quilUsbFltDevOf(p)->cRefs != 1;
        if (fHeld)
        {
            rc = STATUS_DEVICE_BUSY;
            g_QuilUsbFltDevMgr.enmState = QuilUsbFltMgrState::Draining;
            quilUsbFltUnlinkDevices(&freeDevices, [](PUSBMON_DEVICE pDev) { return pDev->cRefs == 1; });
        }
        else
        {
            g_QuilUsbFltDevMgr.enmState = QuilUsbFltMgrState::Stopped;
            quilUsbFltUnlinkDevices(&freeDevices, [](PUSBMON_DEVICE) { return true; });
            while (!IsListEmpty(&g_QuilUsbFltDevMgr.BlackList))
                InsertTailList(&freeBlackList, RemoveHeadList(&g_QuilUsbFltDevMgr.BlackList));
        }
    }
    quilUsbFltFreeUnlinked(&freeDevices, &freeBlackList);
    if (NT_SUCCESS(rc))
        QuilUSBFilterTerm();
    return rc;
}

void QuilUsbFltDevMgrTerm() noexcept
{
    LIST_ENTRY freeDevices, freeBlackList;
    InitializeListHead(&freeDevices);
    InitializeListHead(&freeBlackList);
    bool fUp;
    {
        QuilUsbFltLock lock;
        fUp = g_QuilUsbFltDevMgr.enmState != QuilUsbFltMgrState::Stopped;
        g_QuilUsbFltDevMgr.enmState = QuilUsbFltMgrState::Stopped;
        quilUsbFltUnlinkDevices(&freeDevices, [](PUSBMON_DEVICE) { return true; });
        while (!IsListEmpty(&g_QuilUsbFltDevMgr.BlackList))
            InsertTailList(&freeBlackList, RemoveHeadList(&g_QuilUsbFltDevMgr.BlackList));
    }
    quilUsbFltFreeUnlinked(&freeDevices, &freeBlackList);
    if (fUp)
        QuilUSBFilterTerm();
}

void QuilUsbFltClientAdd(PUSBMON_CLIENT pClient) noexcept
{
    QuilUsbFltLock lock;
    InsertHeadList(&g_QuilUsbFltDevMgr.ClientList, &pClient->ListEntry);
}

PKEVENT QuilUsbFltSetNotifyEvent(PUSBMON_CLIENT pClient, PKEVENT pEvent) noexcept
{
    QuilUsbFltLock lock;
    PKEVENT pOld = pClient->pEvent;
    pClient->pEvent = pEvent;
    return pOld;
}

NTSTATUS QuilUsbFltDevArrival(PDEVICE_OBJECT pPdo, bool *pfFiltered) noexcept
{
    *pfFiltered = false;
    {
        QuilUsbFltLock lock;
        // A hook left installed after a failed removal may lead here while nothing runs.
        if (g_QuilUsbFltDevMgr.enmState != QuilUsbFltMgrState::Running)
            return STATUS_UNSUCCESSFUL;
        if (PUSBMON_DEVICE pDev = quilUsbFltDevFind(pPdo))
        {
            *pfFiltered = pDev->enmState == USBMON_DEVSTATE_FILTERED || pDev->enmState == USBMON_DEVSTATE_CAPTURED;
            return STATUS_SUCCESS;
        }
    }

    auto *pNew = static_cast<PUSBMON_DEVICE>(ExAllocatePoolWithTag(NonPagedPool, sizeof(USBMON_DEVICE), QUILUSBMON_TAG));
    if (!pNew)
        return STATUS_NO_MEMORY;
    memset(pNew, 0, sizeof(*pNew));
    pNew->enmState = USBMON_DEVSTATE_DESCRIBING;
    pNew->cRefs = 1;
    pNew->pPdo = pPdo;
    NTSTATUS rc = quilUsbFltDevPopulate(pNew, pPdo);
    if (!NT_SUCCESS(rc))
    {
        ExFreePoolWithTag(pNew, QUILUSBMON_TAG);
        return rc;
    }
    USBFILTERRECORD description;
    quilUsbFltDevToFilter(pNew, &description);

    {
        QuilUsbFltLock lock;
        if (g_QuilUsbFltDevMgr.enmState != QuilUsbFltMgrState::Running)
            rc = STATUS_UNSUCCESSFUL;
        else if (PUSBMON_DEVICE pDev = quilUsbFltDevFind(pPdo))
            *pfFiltered = pDev->enmState == USBMON_DEVSTATE_FILTERED || pDev->enmState == USBMON_DEVSTATE_CAPTURED;
        else
        {
            uint64_t uId;
            bool fCapture, fOneShot;
            auto *pOwner = static_cast<PUSBMON_CLIENT>(QuilUSBFilterMatch(&description, &uId, true, &fCapture, &fOneShot));
            pNew->enmState = fCapture ? USBMON_DEVSTATE_FILTERED : USBMON_DEVSTATE_WITH_HOST;
            if (pOwner)
            {
                pNew->pOwner = pOwner;
                pNew->uFltId = fOneShot ? 0 : uId;
                pNew->fIsOneShot = fOneShot;
            }
            InsertHeadList(&g_QuilUsbFltDevMgr.DeviceList, &pNew->ListEntry);
            *pfFiltered = fCapture;
            pNew = nullptr;
        }
    }
    if (pNew)
        ExFreePoolWithTag(pNew, QUILUSBMON_TAG);
    return rc;
}

bool QuilUsbFltDevIsFiltered(PDEVICE_OBJECT pPdo) noexcept
{
    QuilUsbFltLock lock;
    PUSBMON_DEVICE pDev = quilUsbFltDevFind(pPdo);
    return pDev && (pDev->enmState == USBMON_DEVSTATE_FILTERED || pDev->enmState == USBMON_DEVSTATE_CAPTURED);
}

void QuilUsbFltDevRemoved(PDEVICE_OBJECT pPdo) noexcept
{
    PUSBMON_DEVICE pDev;
    {
        QuilUsbFltLock lock;
        pDev = quilUsbFltDevFind(pPdo);
        if (!pDev)
            return;
        RemoveEntryList(&pDev->ListEntry);
        uint32_t const enmPrev = pDev->enmState;
        pDev->enmState = USBMON_DEVSTATE_REMOVED;
        if (enmPrev != USBMON_DEVSTATE_REPLUGGING)
            quilUsbFltNotifyLocked();
    }
    quilUsbFltDevRelease(pDev);
}

void QuilUsbFltNotifyClients() noexcept
{
    QuilUsbFltLock lock;
    quilUsbFltNotifyLocked();
}

NTSTATUS QuilUsbFltGetDeviceState(PUSBMON_CLIENT pClient, uint64_t uDevId, USBMON_STATE *penmState) noexcept
{
    QuilUsbFltLock lock;
    PUSBMON_DEVICE pDev = quilUsbFltDevFindById(uDevId);
    if (!pDev)
        return STATUS_INVALID_PARAMETER;
    if (pDev->enmState == USBMON_DEVSTATE_WITH_HOST)
        *penmState = USBMON_STATE_CAPTURABLE;
    else if (pDev->enmState == USBMON_DEVSTATE_REPLUGGING || pDev->pOwner != pClient)
        *penmState = USBMON_STATE_USED_BY_HOST;
    else if (pDev->enmState == USBMON_DEVSTATE_FILTERED)
        *penmState = USBMON_STATE_CAPTURABLE;
    else if (pDev->enmState == USBMON_DEVSTATE_CAPTURED)
        *penmState = USBMON_STATE_HELD_BY_PROXY;
    else
        *penmState = USBMON_STATE_UNSUPPORTED;
    return STATUS_SUCCESS;
}

uint64_t QuilUsbFltProxyStartup(PDEVICE_OBJECT pPdo) noexcept
{
    QuilUsbFltLock lock;
    PUSBMON_DEVICE pDev = quilUsbFltDevFind(pPdo);
    if (!pDev)
        return 0;
    pDev->enmState = USBMON_DEVSTATE_CAPTURED;
    __atomic_add_fetch(&pDev->cRefs, 1, __ATOMIC_SEQ_CST);
    quilUsbFltNotifyLocked();
    return reinterpret_cast<uintptr_t>(pDev);
}

void QuilUsbFltProxyTeardown(uint64_t uDevId) noexcept
{
    PUSBMON_DEVICE pDev;
    bool fDrained = false;
    {
        QuilUsbFltLock lock;
        pDev = quilUsbFltDevFindById(uDevId);
        if (!pDev)
            return;
        if (pDev->enmState == USBMON_DEVSTATE_CAPTURED)
        {
            DbgPrint("The proxy notified progy stop for the captured device 0x%x\n", static_cast<unsigned>(uDevId));
            pDev->enmState = USBMON_DEVSTATE_FILTERED;
            quilUsbFltNotifyLocked();
        }
        // Kept past a stop only because the capture driver held it: now nothing does.
        if (g_QuilUsbFltDevMgr.enmState == QuilUsbFltMgrState::Draining && pDev->cRefs == 2)
        {
            RemoveEntryList(&pDev->ListEntry);
            pDev->enmState = USBMON_DEVSTATE_REMOVED;
            fDrained = true;
        }
    }
    if (fDrained)
        quilUsbFltDevRelease(pDev);
    quilUsbFltDevRelease(pDev);
}
