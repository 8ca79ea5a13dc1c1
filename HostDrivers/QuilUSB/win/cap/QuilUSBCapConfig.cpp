// The configuration state of a captured device: the descriptors read at claim time, the
// configuration and interface selection, and the interface table that transfers and endpoint
// requests look their pipes up in. Selections build a new table and replace the old one under
// the device's lock; the old one is freed when the last request that looked a pipe up in it is
// done.
#include "QuilUSBCapInternal.h"

#include <quilusb/QuilUsbReq.h>

#include <usb/usbdlib.h>

#include <nt/ex.h>

#include <cstring>

namespace {

void *usbCapAllocZ(size_t cb) noexcept
{
    void *pv = ExAllocatePoolWithTag(NonPagedPool, cb, QUILUSBCAP_TAG);
    if (pv)
        memset(pv, 0, cb);
    return pv;
}

void usbCapFree(void *pv) noexcept
{
    if (pv)
        ExFreePoolWithTag(pv, QUILUSBCAP_TAG);
}

/** A table of cInterfaces empty entries (one block: head, then the entries), or null. */
PUSBCAP_IFTABLE usbCapTableAlloc(ULONG cInterfaces) noexcept
{
    auto *pTable = static_cast<PUSBCAP_IFTABLE>(usbCapAllocZ(sizeof(USBCAP_IFTABLE) + cInterfaces * sizeof(USBCAP_IFENTRY)));
    if (!pTable)
        return nullptr;
    pTable->cRefs = 1;
    pTable->cInterfaces = cInterfaces;
    pTable->paEntries = reinterpret_cast<USBCAP_IFENTRY *>(pTable + 1);
    return pTable;
}

void usbCapTableFree(PUSBCAP_IFTABLE pTable) noexcept
{
    for (ULONG i = 0; i < pTable->cInterfaces; i++)
    {
        usbCapFree(pTable->paEntries[i].pInfo);
        usbCapFree(pTable->paEntries[i].paPipes);
    }
    usbCapFree(pTable);
}

/**
 * Fills an entry with a copy of the interface record the USB stack returned and its pipe
 * states (frame 0). rcNoCopy without room for the copy, STATUS_NO_MEMORY without room for the
 * states.
 */
NTSTATUS usbCapEntrySet(USBCAP_IFENTRY *pEntry, const USBD_INTERFACE_INFORMATION *pInfo, NTSTATUS rcNoCopy) noexcept
{
    pEntry->pInfo = static_cast<PUSBD_INTERFACE_INFORMATION>(usbCapAllocZ(pInfo->Length));
    if (!pEntry->pInfo)
        return rcNoCopy;
    memcpy(pEntry->pInfo, pInfo, pInfo->Length);
    if (!pInfo->NumberOfPipes)
        return STATUS_SUCCESS;
    pEntry->paPipes = static_cast<USBCAP_PIPESTATE *>(usbCapAllocZ(pInfo->NumberOfPipes * sizeof(USBCAP_PIPESTATE)));
    if (!pEntry->paPipes)
        return STATUS_NO_MEMORY;
    for (ULONG i = 0; i < pInfo->NumberOfPipes; i++)
        pEntry->paPipes[i].EndpointAddress = UsbdPipeAt(pEntry->pInfo, i)->EndpointAddress;
    return STATUS_SUCCESS;
}

/** Publishes a table (or none) and releases the one it replaces. */
void usbCapTablePublish(PUSBCAP_DEVICE pDev, PUSBCAP_IFTABLE pTable) noexcept
{
    KIRQL irql;
    KeAcquireSpinLock(&pDev->Lock, &irql);
    PUSBCAP_IFTABLE pOld = pDev->pIfTable;
    pDev->pIfTable = pTable;
    KeReleaseSpinLock(&pDev->Lock, irql);
    if (pOld)
        usbCapTableRelease(pOld);
}

/** Aborts the pipes of the table's entries (all of them, or interface iInterface's only). */
void usbCapTableAbort(PUSBCAP_DEVICE pDev, PUSBCAP_IFTABLE pTable, int iInterface) noexcept
{
    for (ULONG i = 0; i < pTable->cInterfaces; i++)
    {
        PUSBD_INTERFACE_INFORMATION pInfo = pTable->paEntries[i].pInfo;
        if (!pInfo || (iInterface >= 0 && ULONG(iInterface) != i))
            continue;
        for (ULONG j = 0; j < pInfo->NumberOfPipes; j++)
            QuilUsbReqPipeClear(pDev->pLowerDo, UsbdPipeAt(pInfo, j)->PipeHandle, false);
    }
}

/** The cached configuration descriptor with this value, or null. */
PUSB_CONFIGURATION_DESCRIPTOR usbCapConfigFind(PUSBCAP_DEVICE pDev, UCHAR bConfigurationValue) noexcept
{
    for (PUSB_CONFIGURATION_DESCRIPTOR pConfig : pDev->apCfgDescs)
        if (pConfig && pConfig->bConfigurationValue == bConfigurationValue)
            return pConfig;
    return nullptr;
}

NTSTATUS usbCapUnconfigure(PUSBCAP_DEVICE pDev) noexcept
{
    PURB pUrb = QuilUsbReqAllocUrbZ(URB_FUNCTION_SELECT_CONFIGURATION, sizeof(_URB_SELECT_CONFIGURATION));
    if (!pUrb)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (PUSBCAP_IFTABLE pTable = usbCapTableTake(pDev))
    {
        usbCapTableAbort(pDev, pTable, -1);
        usbCapTableRelease(pTable);
    }
    NTSTATUS rc = QuilUsbReqSubmitUrb(pDev->pLowerDo, pUrb, QUILUSBREQ_NO_TIMEOUT);
    if (NT_SUCCESS(rc) && USBD_SUCCESS(pUrb->UrbHeader.Status))
    {
        pDev->bConfigurationValue = 0;
        pDev->hConfiguration = pUrb->UrbSelectConfiguration.ConfigurationHandle;
    }
    QuilUsbReqFreeUrb(pUrb);
    return rc;
}

/** Selects a configuration: its interfaces, each with any setting of its number. */
NTSTATUS usbCapConfigure(PUSBCAP_DEVICE pDev, PUSB_CONFIGURATION_DESCRIPTOR pConfig) noexcept
{
    ULONG const cInterfaces = pConfig->bNumInterfaces;
    auto *paList = static_cast<PUSBD_INTERFACE_LIST_ENTRY>(usbCapAllocZ((cInterfaces + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY)));
    if (!paList)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS rc = STATUS_SUCCESS;
    for (ULONG i = 0; i < cInterfaces && NT_SUCCESS(rc); i++)
    {
        paList[i].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(pConfig, pConfig, LONG(i), -1, -1, -1, -1);
        if (!paList[i].InterfaceDescriptor)
            rc = STATUS_INVALID_PARAMETER;
    }
    PURB pUrb = NT_SUCCESS(rc) ? USBD_CreateConfigurationRequestEx(pConfig, paList) : nullptr;
    if (NT_SUCCESS(rc) && !pUrb)
        rc = STATUS_INSUFFICIENT_RESOURCES;
    if (NT_SUCCESS(rc))
        rc = QuilUsbReqSubmitUrb(pDev->pLowerDo, pUrb, QUILUSBREQ_NO_TIMEOUT);
    if (NT_SUCCESS(rc) && USBD_SUCCESS(pUrb->UrbHeader.Status))
    {
        // The old table goes without aborting its pipes: the new configuration closed them.
        usbCapTablePublish(pDev, nullptr);
        pDev->bConfigurationValue = pConfig->bConfigurationValue;
        pDev->hConfiguration = pUrb->UrbSelectConfiguration.ConfigurationHandle;
        PUSBCAP_IFTABLE pTable = usbCapTableAlloc(cInterfaces);
        rc = pTable ? STATUS_SUCCESS : STATUS_NO_MEMORY;
        for (ULONG i = 0; i < cInterfaces && NT_SUCCESS(rc); i++)
            rc = usbCapEntrySet(&pTable->paEntries[i], paList[i].Interface, STATUS_INSUFFICIENT_RESOURCES);
        if (NT_SUCCESS(rc))
            usbCapTablePublish(pDev, pTable);
        else if (pTable)
            usbCapTableFree(pTable);
    }
    if (pUrb)
        ExFreePool(pUrb);
    usbCapFree(paList);
    return rc;
}

} // namespace

UsbCapConfigLock::UsbCapConfigLock(PUSBCAP_DEVICE pDev) noexcept : m_pDev(pDev)
{
    KeWaitForSingleObject(&pDev->ConfigMutex, Executive, KernelMode, FALSE, nullptr);
}

UsbCapConfigLock::~UsbCapConfigLock()
{
    KeSetEvent(&m_pDev->ConfigMutex, IO_NO_INCREMENT, FALSE);
}

void usbCapConfigInit(PUSBCAP_DEVICE pDev) noexcept
{
    KeInitializeEvent(&pDev->ConfigMutex, SynchronizationEvent, TRUE);
}

void usbCapDescriptorsFree(PUSBCAP_DEVICE pDev) noexcept
{
    usbCapFree(pDev->pDevDesc);
    pDev->pDevDesc = nullptr;
    for (PUSB_CONFIGURATION_DESCRIPTOR &pConfig : pDev->apCfgDescs)
    {
        usbCapFree(pConfig);
        pConfig = nullptr;
    }
}

NTSTATUS usbCapDescriptorsRead(PUSBCAP_DEVICE pDev) noexcept
{
    usbCapDescriptorsFree(pDev);
    pDev->pDevDesc = static_cast<PUSB_DEVICE_DESCRIPTOR>(usbCapAllocZ(sizeof(USB_DEVICE_DESCRIPTOR)));
    if (!pDev->pDevDesc)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS rc = QuilUsbReqGetDescriptor(pDev->pLowerDo, pDev->pDevDesc, sizeof(USB_DEVICE_DESCRIPTOR),
                                          USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, QUILUSBREQ_NO_TIMEOUT);
    // Room for four: a device that announces more works with its first four.
    unsigned const cConfigs = pDev->pDevDesc->bNumConfigurations < QUILUSBCAP_MAX_CONFIGS
                                ? pDev->pDevDesc->bNumConfigurations : QUILUSBCAP_MAX_CONFIGS;
    for (unsigned i = 0; i < cConfigs && NT_SUCCESS(rc); i++)
    {
        USB_CONFIGURATION_DESCRIPTOR head{};
        rc = QuilUsbReqGetDescriptor(pDev->pLowerDo, &head, sizeof(head), USB_CONFIGURATION_DESCRIPTOR_TYPE,
                                     static_cast<UCHAR>(i), 0, QUILUSBREQ_NO_TIMEOUT);
        if (!NT_SUCCESS(rc))
            break;
        // Never shorter than its own head, whatever the total length says.
        ULONG const cbAlloc = head.wTotalLength < sizeof(head) ? sizeof(head) : head.wTotalLength;
        pDev->apCfgDescs[i] = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(usbCapAllocZ(cbAlloc));
        if (!pDev->apCfgDescs[i])
            rc = STATUS_INSUFFICIENT_RESOURCES;
        else
            rc = QuilUsbReqGetDescriptor(pDev->pLowerDo, pDev->apCfgDescs[i], head.wTotalLength,
                                         USB_CONFIGURATION_DESCRIPTOR_TYPE, static_cast<UCHAR>(i), 0,
                                         QUILUSBREQ_NO_TIMEOUT);
    }
    if (!NT_SUCCESS(rc))
        usbCapDescriptorsFree(pDev);
    return rc;
}

PUSBCAP_IFTABLE usbCapTableTake(PUSBCAP_DEVICE pDev) noexcept
{
    KIRQL irql;
    KeAcquireSpinLock(&pDev->Lock, &irql);
    PUSBCAP_IFTABLE pTable = pDev->pIfTable;
    pDev->pIfTable = nullptr;
    KeReleaseSpinLock(&pDev->Lock, irql);
    return pTable;
}

PUSBCAP_IFTABLE usbCapTableRetain(PUSBCAP_DEVICE pDev) noexcept
{
    KIRQL irql;
    KeAcquireSpinLock(&pDev->Lock, &irql);
    PUSBCAP_IFTABLE pTable = pDev->pIfTable;
    if (pTable)
        __atomic_add_fetch(&pTable->cRefs, 1, __ATOMIC_SEQ_CST);
    KeReleaseSpinLock(&pDev->Lock, irql);
    return pTable;
}

void usbCapTableRelease(PUSBCAP_IFTABLE pTable) noexcept
{
    if (__atomic_sub_fetch(&pTable->cRefs, 1, __ATOMIC_SEQ_CST) == 0)
        usbCapTableFree(pTable);
}

PUSBD_PIPE_INFORMATION usbCapPipeFind(PUSBCAP_IFTABLE pTable, UCHAR bEndpointAddress, USBCAP_PIPESTATE **ppState) noexcept
{
    if (!pTable)
        return nullptr;
    for (ULONG i = 0; i < pTable->cInterfaces; i++)
    {
        USBCAP_IFENTRY &entry = pTable->paEntries[i];
        for (ULONG j = 0; entry.pInfo && j < entry.pInfo->NumberOfPipes; j++)
        {
            PUSBD_PIPE_INFORMATION pPipe = UsbdPipeAt(entry.pInfo, j);
            if (pPipe->EndpointAddress != bEndpointAddress)
                continue;
            if (ppState)
                *ppState = entry.paPipes ? &entry.paPipes[j] : nullptr;
            return pPipe;
        }
    }
    return nullptr;
}

NTSTATUS usbCapSetConfig(PUSBCAP_DEVICE pDev, UCHAR bConfigurationValue) noexcept
{
    UsbCapConfigLock lock(pDev);
    if (!bConfigurationValue)
        return usbCapUnconfigure(pDev);
    PUSB_CONFIGURATION_DESCRIPTOR pConfig = usbCapConfigFind(pDev, bConfigurationValue);
    return pConfig ? usbCapConfigure(pDev, pConfig) : STATUS_INVALID_PARAMETER;
}

NTSTATUS usbCapSelectInterface(PUSBCAP_DEVICE pDev, UCHAR bInterfaceNumber, UCHAR bAlternateSetting) noexcept
{
    UsbCapConfigLock lock(pDev);
    // Under the configuration mutex nobody else replaces the table.
    PUSBCAP_IFTABLE pOld = usbCapTableRetain(pDev);
    if (!pDev->bConfigurationValue || !pOld || bInterfaceNumber >= pOld->cInterfaces)
    {
        if (pOld)
            usbCapTableRelease(pOld);
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS rc = STATUS_SUCCESS;
    PUSB_CONFIGURATION_DESCRIPTOR pConfig = usbCapConfigFind(pDev, pDev->bConfigurationValue);
    PUSB_INTERFACE_DESCRIPTOR pIf = pConfig ? USBD_ParseConfigurationDescriptorEx(pConfig, pConfig, bInterfaceNumber,
                                                                                   bAlternateSetting, -1, -1, -1)
                                            : nullptr;
    if (!pConfig)
        rc = STATUS_INVALID_PARAMETER;
    else if (!pIf)
        rc = STATUS_UNSUCCESSFUL;
    USHORT const cbUrb = pIf ? GET_SELECT_INTERFACE_REQUEST_SIZE(pIf->bNumEndpoints) : 0;
    PURB pUrb = NT_SUCCESS(rc) ? QuilUsbReqAllocUrbZ(URB_FUNCTION_SELECT_INTERFACE, cbUrb) : nullptr;
    if (NT_SUCCESS(rc) && !pUrb)
        rc = STATUS_NO_MEMORY;
    if (NT_SUCCESS(rc))
    {
        usbCapTableAbort(pDev, pOld, bInterfaceNumber);
        UsbBuildSelectInterfaceRequest(pUrb, cbUrb, pDev->hConfiguration, bInterfaceNumber, bAlternateSetting);
        rc = QuilUsbReqSubmitUrb(pDev->pLowerDo, pUrb, QUILUSBREQ_NO_TIMEOUT);
    }
    if (NT_SUCCESS(rc))
    {
        // A new table: the other interfaces' copies as they are, this one's from the answer.
        PUSBCAP_IFTABLE pTable = usbCapTableAlloc(pOld->cInterfaces);
        rc = pTable ? STATUS_SUCCESS : STATUS_NO_MEMORY;
        for (ULONG i = 0; i < pOld->cInterfaces && NT_SUCCESS(rc); i++)
            rc = usbCapEntrySet(&pTable->paEntries[i],
                                i == bInterfaceNumber ? &pUrb->UrbSelectInterface.Interface : pOld->paEntries[i].pInfo,
                                STATUS_NO_MEMORY);
        if (NT_SUCCESS(rc))
        {
            // The next frames of the pipes that stay, as they are at the swap.
            KIRQL irql;
            KeAcquireSpinLock(&pDev->Lock, &irql);
            for (ULONG i = 0; i < pOld->cInterfaces; i++)
                if (i != bInterfaceNumber && pOld->paEntries[i].paPipes)
                    memcpy(pTable->paEntries[i].paPipes, pOld->paEntries[i].paPipes,
                           pOld->paEntries[i].pInfo->NumberOfPipes * sizeof(USBCAP_PIPESTATE));
            KeReleaseSpinLock(&pDev->Lock, irql);
            usbCapTablePublish(pDev, pTable);
        }
        else if (pTable)
            usbCapTableFree(pTable);
    }
    if (pUrb)
        QuilUsbReqFreeUrb(pUrb);
    usbCapTableRelease(pOld);
    return rc;
}

NTSTATUS usbCapClearEndpoint(PUSBCAP_DEVICE pDev, UCHAR bEndpointAddress, bool fReset) noexcept
{
    PUSBCAP_IFTABLE pTable = usbCapTableRetain(pDev);
    PUSBD_PIPE_INFORMATION pPipe = usbCapPipeFind(pTable, bEndpointAddress);
    NTSTATUS const rc = pPipe ? QuilUsbReqPipeClear(pDev->pLowerDo, pPipe->PipeHandle, fReset) : STATUS_SUCCESS;
    if (pTable)
        usbCapTableRelease(pTable);
    return rc;
}
