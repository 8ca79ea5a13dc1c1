// Filters and what changes them: adding and removing a client's filters, re-evaluating device
// records, the filter run over the root hubs' devices and the close of a client. A device whose
// fate changes is re-plugged by cycling its hub port, so that its identifiers are asked again
// and the arrival check decides anew. Ports are cycled outside the device-list lock.
#include "QuilUSBMonInternal.h"

#include <quilusb/QuilUsbReq.h>

#include <usb/urb.h>
#include <usb/usbfilter-mgr.h>

#include <rt/types.h>

#include <nt/ex.h>
#include <nt/ob.h>
#include <nt/rtl.h>

#include <cstring>

namespace {

const char *quilUsbFltStrOrNull(PCUSBFILTERRECORD pFilter, USBFILTERIDX enmField) noexcept
{
    const char *psz = USBFilterGetString(pFilter, enmField);
    return psz ? psz : "<null>";
}

/** Signals the waiter and keeps the request, whose sender frees it. */
NTSTATUS quilUsbFltRelationsDone(PDEVICE_OBJECT, PIRP, PVOID pvEvent) noexcept
{
    KeSetEvent(static_cast<PKEVENT>(pvEvent), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

/** The root hub's children (referenced), or null; the caller frees the answer. */
PDEVICE_RELATIONS quilUsbFltQueryBusRelations(PDEVICE_OBJECT pHubDevObj, PFILE_OBJECT pHubFile) noexcept
{
    PIRP pIrp = IoAllocateIrp(pHubDevObj->StackSize, FALSE);
    if (!pIrp)
        return nullptr;
    pIrp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    pIrp->IoStatus.Information = 0;
    PIO_STACK_LOCATION pSl = IoGetNextIrpStackLocation(pIrp);
    pSl->MajorFunction = IRP_MJ_PNP;
    pSl->MinorFunction = IRP_MN_QUERY_DEVICE_RELATIONS;
    pSl->Parameters.QueryDeviceRelations.Type = BusRelations;
    pSl->FileObject = pHubFile;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IoSetCompletionRoutine(pIrp, quilUsbFltRelationsDone, &event, TRUE, TRUE, TRUE);
    NTSTATUS rc = IoCallDriver(pHubDevObj, pIrp);
    if (rc == STATUS_PENDING)
    {
        DbgPrint("IoCallDriver returned STATUS_PENDING!!\n");
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        rc = pIrp->IoStatus.Status;
    }
    auto *pRel = reinterpret_cast<PDEVICE_RELATIONS>(pIrp->IoStatus.Information);
    if (NT_SUCCESS(rc))
    {
        DbgPrint("pRel = %p\n", static_cast<void *>(pRel));
        if (!RT_VALID_PTR(pRel))
        {
            DbgPrint("Invalid pointer %p\n", static_cast<void *>(pRel));
            pRel = nullptr;
        }
    }
    else
        pRel = nullptr;
    DbgPrint("IoCallDriver returned %x\n", rc);
    IoFreeIrp(pIrp);
    return pRel;
}

/** Whether a device without a record is settled: described, and no capture filter takes it. */
bool quilUsbFltNewDeviceSettled(PDEVICE_OBJECT pChild) noexcept
{
    auto *pTmp = static_cast<PUSBMON_DEVICE>(ExAllocatePoolWithTag(NonPagedPool, sizeof(USBMON_DEVICE), QUILUSBMON_TAG));
    if (!pTmp)
        return false;
    memset(pTmp, 0, sizeof(*pTmp));
    bool fSettled = false;
    if (NT_SUCCESS(quilUsbFltDevPopulate(pTmp, pChild)))
    {
        USBFILTERRECORD description;
        quilUsbFltDevToFilter(pTmp, &description);
        uint64_t uId;
        bool fCapture, fOneShot;
        QuilUsbFltLock lock;
        QuilUSBFilterMatch(&description, &uId, false, &fCapture, &fOneShot);
        fSettled = !fCapture;
    }
    ExFreePoolWithTag(pTmp, QUILUSBMON_TAG);
    return fSettled;
}

/** Re-plugs every record of a re-plug list, dropping the references the list took. */
void quilUsbFltReplugList(PLIST_ENTRY pReplug) noexcept
{
    while (!IsListEmpty(pReplug))
    {
        PUSBMON_DEVICE pDev = CONTAINING_RECORD(RemoveHeadList(pReplug), USBMON_DEVICE, ReplugEntry);
        quilUsbFltCyclePort(pDev->pPdo);
        ObDereferenceObject(pDev->pPdo);
        quilUsbFltDevRelease(pDev);
    }
}

/** The filter run over one root hub's children. */
void quilUsbFltCheckRootHub(PUSBMON_CLIENT pClient, PDEVICE_RELATIONS pRel) noexcept
{
    LIST_ENTRY replug;
    InitializeListHead(&replug);
    for (ULONG k = 0; k < pRel->Count; k++)
    {
        PDEVICE_OBJECT pChild = pRel->Objects[k];
        DbgPrint("Found existing USB PDO 0x%p\n", static_cast<void *>(pChild));
        bool fHasRecord = false, fSettled = false, fKeepReference = false;
        {
            QuilUsbFltLock lock;
            if (PUSBMON_DEVICE pDev = quilUsbFltDevFind(pChild))
            {
                fHasRecord = fSettled = true;
                if (quilUsbFltDevCheckReplug(pDev, pClient))
                {
                    // The child's reference goes with the record onto the re-plug list.
                    __atomic_add_fetch(&pDev->cRefs, 1, __ATOMIC_SEQ_CST);
                    InsertTailList(&replug, &pDev->ReplugEntry);
                    fKeepReference = true;
                }
            }
        }
        if (!fHasRecord)
            fSettled = quilUsbFltNewDeviceSettled(pChild);
        if (fSettled)
        {
            if (!fKeepReference)
                ObDereferenceObject(pChild);
            pRel->Objects[k] = nullptr;
        }
    }
    for (ULONG k = 0; k < pRel->Count; k++)
        if (PDEVICE_OBJECT pChild = pRel->Objects[k])
        {
            quilUsbFltCyclePort(pChild);
            ObDereferenceObject(pChild);
        }
    quilUsbFltReplugList(&replug);
}

} // namespace

NTSTATUS quilUsbFltCyclePort(PDEVICE_OBJECT pPdo) noexcept
{
    return QuilUsbReqInternalIoctl(pPdo, IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr, nullptr);
}

int QuilUsbFltAdd(PUSBFILTERRECORD pFilter, PUSBMON_CLIENT pClient, uint64_t *puId) noexcept
{
    DbgPrint("QuilUsbFltAdd: %s %s %s\n", quilUsbFltStrOrNull(pFilter, USBFILTER_FIELD_MANUFACTURER),
             quilUsbFltStrOrNull(pFilter, USBFILTER_FIELD_PRODUCT),
             quilUsbFltStrOrNull(pFilter, USBFILTER_FIELD_SERIAL_NUMBER));
    // Devices are described without their bus and port: criteria on them never exclude one.
    USBFilterSetPresenceRequired(pFilter, USBFILTER_FIELD_BUS, false);
    USBFilterSetPresenceRequired(pFilter, USBFILTER_FIELD_PORT, false);
    QuilUsbFltLock lock;
    return QuilUSBFilterAdd(pFilter, pClient, puId);
}

int QuilUsbFltRemove(PUSBMON_CLIENT pClient, uint64_t uId) noexcept
{
    QuilUsbFltLock lock;
    int rc = QuilUSBFilterRemove(pClient, uId);
    if (rc < 0)
        return rc;
    // The devices it decided keep their owner, but no longer the filter.
    PLIST_ENTRY const pHead = quilUsbFltDeviceList();
    for (PLIST_ENTRY p = pHead->Flink; p != pHead; p = p->Flink)
    {
        PUSBMON_DEVICE pDev = quilUsbFltDevOf(p);
        if (pDev->uFltId == uId && pDev->pOwner == pClient)
        {
            pDev->uFltId = 0;
            pDev->fIsOneShot = false;
        }
    }
    return rc;
}

bool quilUsbFltDevCheckReplug(PUSBMON_DEVICE pDev, PUSBMON_CLIENT pClient) noexcept
{
    uint32_t const enmState = pDev->enmState;
    if (   enmState == USBMON_DEVSTATE_REMOVED || enmState == USBMON_DEVSTATE_REPLUGGING
        || enmState == USBMON_DEVSTATE_DESCRIBING || (pDev->pOwner && pDev->pOwner != pClient))
        return false;

    USBFILTERRECORD description;
    quilUsbFltDevToFilter(pDev, &description);
    uint64_t uId;
    bool fCapture, fOneShot;
    auto *pMatch = static_cast<PUSBMON_CLIENT>(QuilUSBFilterMatch(&description, &uId, false, &fCapture, &fOneShot));
    if (pDev->pOwner && pMatch && pMatch != pDev->pOwner)
        return false;

    bool const fTaken = enmState == USBMON_DEVSTATE_FILTERED || enmState == USBMON_DEVSTATE_CAPTURED;
    if (!fCapture && enmState == USBMON_DEVSTATE_WITH_HOST)
    {
        if (fOneShot)
        {
            QuilUSBFilterRemove(pMatch, uId);      // used up
            if (!pDev->pOwner && pMatch)
            {
                pDev->pOwner = pMatch;
                pDev->uFltId = uId;
                pDev->fIsOneShot = true;
            }
        }
        else if (pMatch)
        {
            pDev->pOwner = pMatch;
            pDev->uFltId = uId;
            pDev->fIsOneShot = false;
        }
        return false;
    }
    if (fCapture && fTaken && pMatch == pDev->pOwner)
    {
        if (fOneShot)
            QuilUSBFilterRemove(pMatch, uId);
        else if (pDev->pOwner)
        {
            pDev->uFltId = uId;
            pDev->fIsOneShot = false;
        }
        return false;
    }
    bool const fOtherCapture = fCapture && fTaken;     // a different client's capture filter
    if (!fOtherCapture && pDev->pOwner && !fOneShot && pDev->fIsOneShot)
        return false;                                   // a one-shot decision stands
    pDev->pOwner = nullptr;
    pDev->uFltId = 0;
    pDev->enmState = USBMON_DEVSTATE_REPLUGGING;
    return true;
}

NTSTATUS QuilUsbFltFilterCheck(PUSBMON_CLIENT pClient) noexcept
{
    DbgPrint("==QuilUsbFltFilterCheck\n");
    for (unsigned i = 0; i < QUILUSBMON_MAX_ROOT_HUBS; i++)
    {
        PFILE_OBJECT pHubFile;
        PDEVICE_OBJECT pHubDevObj;
        if (!QuilUSBMonOpenRootHub(i, false, &pHubFile, &pHubDevObj))
            continue;
        if (QuilUSBMonIsHubDriver(pHubDevObj->DriverObject))
            if (PDEVICE_RELATIONS pRel = quilUsbFltQueryBusRelations(pHubDevObj, pHubFile))
            {
                quilUsbFltCheckRootHub(pClient, pRel);
                ExFreePool(pRel);
            }
        ObDereferenceObject(pHubFile);
    }
    return STATUS_SUCCESS;
}

void QuilUsbFltClientClose(PUSBMON_CLIENT pClient) noexcept
{
    LIST_ENTRY replug;
    InitializeListHead(&replug);
    PKEVENT pEvent;
    {
        QuilUsbFltLock lock;
        pEvent = pClient->pEvent;
        pClient->pEvent = nullptr;
        if (pEvent)
            KeSetEvent(pEvent, 0, FALSE);
        RemoveEntryList(&pClient->ListEntry);
        QuilUSBFilterRemoveOwner(pClient);
        PLIST_ENTRY const pHead = quilUsbFltDeviceList();
        for (PLIST_ENTRY p = pHead->Flink; p != pHead; p = p->Flink)
        {
            PUSBMON_DEVICE pDev = quilUsbFltDevOf(p);
            if (pDev->pOwner != pClient)
                continue;
            pDev->pOwner = nullptr;
            pDev->uFltId = 0;
            if (quilUsbFltDevCheckReplug(pDev, pClient))
            {
                __atomic_add_fetch(&pDev->cRefs, 1, __ATOMIC_SEQ_CST);
                ObReferenceObject(pDev->pPdo);
                InsertTailList(&replug, &pDev->ReplugEntry);
            }
        }
    }
    if (pEvent)
        ObDereferenceObject(pEvent);
    quilUsbFltReplugList(&replug);
}
