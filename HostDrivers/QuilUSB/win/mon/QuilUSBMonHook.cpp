// The hook on the hub driver's plug-and-play entry: the entry is exchanged atomically for the
// monitor's routine, which puts its completion routine into the stack location of every request
// and passes the request on to the hub driver's own routine; the completion acts on removals,
// resource queries (arrival) and identifier queries, then calls the completion routine the
// location had before. Removal puts the entry back by compare-and-exchange, so that a driver
// that replaced it after the monitor keeps its place (the hook then stays), and waits until no
// request is inside the monitor's routines.
#include "QuilUSBMonInternal.h"

#include <rt/format.h>

#include <nt/ex.h>
#include <nt/ob.h>
#include <nt/rtl.h>

#include <cstring>
#include <iterator>

namespace {

struct QUILUSBMONHOOK
{
    LIST_ENTRY InFlight;                   // the contexts of requests inside the hook
    KSPIN_LOCK Lock;                       // the installed flag and the in-flight list
    bool fInstalled;
    PDRIVER_DISPATCH pfnOld;               // the hub driver's own routine
    volatile LONG cInFlight;               // 1 while no request is inside
    PDRIVER_OBJECT pDrvObj;
    ULONG iMjFunction;
    PDRIVER_DISPATCH pfnMon;
    PFILE_OBJECT pHubFile;                 // the reference on the root hub the driver was found through
};

/** What the completion routine needs of a request: its stack location as the hub got it. */
struct QUILUSBMONHOOKCTX
{
    LIST_ENTRY ListEntry;
    QUILUSBMONHOOK *pHook;
    IO_STACK_LOCATION Sl;
    PDEVICE_OBJECT pDevObj;
    PIRP pIrp;
};

QUILUSBMONHOOK g_QuilUsbMonHook;

constexpr const char *g_apszQuilUsbPnPMn[] = {
    "IRP_MN_START_DEVICE",
    "IRP_MN_QUERY_REMOVE_DEVICE",
    "IRP_MN_REMOVE_DEVICE",
    "IRP_MN_CANCEL_REMOVE_DEVICE",
    "IRP_MN_STOP_DEVICE",
    "IRP_MN_QUERY_STOP_DEVICE",
    "IRP_MN_CANCEL_STOP_DEVICE",
    "IRP_MN_QUERY_DEVICE_RELATIONS",
    "IRP_MN_QUERY_INTERFACE",
    "IRP_MN_QUERY_CAPABILITIES",
    "IRP_MN_QUERY_RESOURCES",
    "IRP_MN_QUERY_RESOURCE_REQUIREMENTS",
    "IRP_MN_QUERY_DEVICE_TEXT",
    "IRP_MN_FILTER_RESOURCE_REQUIREMENTS",
    nullptr,
    "IRP_MN_READ_CONFIG",
    "IRP_MN_WRITE_CONFIG",
    "IRP_MN_EJECT",
    "IRP_MN_SET_LOCK",
    "IRP_MN_QUERY_ID",
    "IRP_MN_QUERY_PNP_DEVICE_STATE",
    "IRP_MN_QUERY_BUS_INFORMATION",
    "IRP_MN_DEVICE_USAGE_NOTIFICATION",
    "IRP_MN_SURPRISE_REMOVAL",
};

const char *quilUsbDbgStrPnPMn(UCHAR bMinor) noexcept
{
    if (bMinor < std::size(g_apszQuilUsbPnPMn) && g_apszQuilUsbPnPMn[bMinor])
        return g_apszQuilUsbPnPMn[bMinor];
    DbgPrint("quilUsbDbgStrPnPMn: Unknown Value (0n%d), (0x%x)\n", bMinor, bMinor);
    return "Unknown";
}

class QuilUsbMonHookLock
{
public:
    QuilUsbMonHookLock() noexcept { KeAcquireSpinLock(&g_QuilUsbMonHook.Lock, &m_OldIrql); }
    ~QuilUsbMonHookLock() { KeReleaseSpinLock(&g_QuilUsbMonHook.Lock, m_OldIrql); }
    QuilUsbMonHookLock(const QuilUsbMonHookLock &) = delete;
    QuilUsbMonHookLock &operator=(const QuilUsbMonHookLock &) = delete;

private:
    KIRQL m_OldIrql;
};

NTSTATUS quilUsbMonHookCompletion(PDEVICE_OBJECT pDevObj, PIRP pIrp, PVOID pvContext) noexcept
{
    auto *pCtx = static_cast<QUILUSBMONHOOKCTX *>(pvContext);
    NTSTATUS const rcIrp = pIrp->IoStatus.Status;
    switch (pCtx->Sl.MinorFunction)
    {
        case IRP_MN_REMOVE_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
            if (NT_SUCCESS(rcIrp))
                QuilUsbFltDevRemoved(pCtx->pDevObj);
            break;
        case IRP_MN_QUERY_RESOURCES:
        case IRP_MN_QUERY_RESOURCE_REQUIREMENTS:
            if (NT_SUCCESS(rcIrp) || rcIrp == STATUS_NOT_SUPPORTED)
                QuilUsbFltNotifyClients();
            break;
        case IRP_MN_QUERY_DEVICE_TEXT:
        case IRP_MN_QUERY_ID:
            if (NT_SUCCESS(rcIrp))
                QuilUSBMonHandlePnPIoctl(pCtx->pDevObj, pIrp, &pCtx->Sl);
            break;
        default:
            break;
    }
    DbgPrint("<==PnP: Mn(%s), PDO(0x%p), IRP(0x%p), Status(0x%x), Sl PDO(0x%p), Compl PDO(0x%p)\n",
             quilUsbDbgStrPnPMn(pCtx->Sl.MinorFunction), static_cast<void *>(pCtx->pDevObj), static_cast<void *>(pIrp),
             pIrp->IoStatus.Status, static_cast<void *>(pCtx->Sl.DeviceObject), static_cast<void *>(pDevObj));

    NTSTATUS rc = STATUS_SUCCESS;
    if (pCtx->Sl.CompletionRoutine && pCtx->Sl.Control)
        rc = pCtx->Sl.CompletionRoutine(pDevObj, pIrp, pCtx->Sl.Context);

    QUILUSBMONHOOK *pHook = pCtx->pHook;
    {
        QuilUsbMonHookLock lock;
        RemoveEntryList(&pCtx->ListEntry);
    }
    ExFreePoolWithTag(pCtx, QUILUSBMON_TAG);
    __atomic_sub_fetch(&pHook->cInFlight, 1, __ATOMIC_SEQ_CST);
    return rc;
}

NTSTATUS quilUsbMonHookDispatch(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept
{
    QUILUSBMONHOOK *pHook = &g_QuilUsbMonHook;
    PDRIVER_DISPATCH pfnOld;
    bool fInstalled;
    {
        QuilUsbMonHookLock lock;
        pfnOld = pHook->pfnOld;
        fInstalled = pHook->fInstalled;
        if (fInstalled)
            __atomic_add_fetch(&pHook->cInFlight, 1, __ATOMIC_SEQ_CST);
    }
    if (!fInstalled)
        return pfnOld(pDevObj, pIrp);      // removed meanwhile: straight through

    auto *pCtx = static_cast<QUILUSBMONHOOKCTX *>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(QUILUSBMONHOOKCTX), QUILUSBMON_TAG));
    if (!pCtx)
    {
        __atomic_sub_fetch(&pHook->cInFlight, 1, __ATOMIC_SEQ_CST);
        pIrp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
        pIrp->IoStatus.Information = 0;
        IoCompleteRequest(pIrp, IO_NO_INCREMENT);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PIO_STACK_LOCATION pSl = IoGetCurrentIrpStackLocation(pIrp);
    DbgPrint("==>PnP: Mn(%s), PDO(0x%p), IRP(0x%p), Status(0x%x)\n", quilUsbDbgStrPnPMn(pSl->MinorFunction),
             static_cast<void *>(pDevObj), static_cast<void *>(pIrp), pIrp->IoStatus.Status);
    pCtx->pHook = pHook;
    pCtx->Sl = *pSl;
    pCtx->pDevObj = pDevObj;
    pCtx->pIrp = pIrp;
    pSl->CompletionRoutine = quilUsbMonHookCompletion;
    pSl->Context = pCtx;
    pSl->Control = SL_INVOKE_ON_SUCCESS | SL_INVOKE_ON_ERROR | SL_INVOKE_ON_CANCEL;
    {
        QuilUsbMonHookLock lock;
        InsertTailList(&pHook->InFlight, &pCtx->ListEntry);
    }
    return pfnOld(pDevObj, pIrp);
}

} // namespace

bool QuilUSBMonOpenRootHub(unsigned i, bool fWideName, PFILE_OBJECT *ppFileObj, PDEVICE_OBJECT *ppDevObj) noexcept
{
    char szName[32];
    WCHAR wszName[32];
    RTStrPrintf(szName, sizeof(szName), "\\Device\\USBPDO-%d", i);
    size_t cch = 0;
    for (; szName[cch] && cch + 1 < std::size(wszName); cch++)
        wszName[cch] = static_cast<unsigned char>(szName[cch]);
    wszName[cch] = 0;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, wszName);
    if (!NT_SUCCESS(IoGetDeviceObjectPointer(&name, FILE_READ_DATA, ppFileObj, ppDevObj)))
        return false;
    if (fWideName)
        DbgPrint("IoGetDeviceObjectPointer for %S returned %p %p\n", wszName, static_cast<void *>(*ppFileObj),
                 static_cast<void *>(*ppDevObj));
    else
        DbgPrint("IoGetDeviceObjectPointer for %s returned %p %p\n", szName, static_cast<void *>(*ppFileObj),
                 static_cast<void *>(*ppDevObj));
    return true;
}

bool QuilUSBMonIsHubDriver(PDRIVER_OBJECT pDrvObj) noexcept
{
    UNICODE_STRING hubName;
    RtlInitUnicodeString(&hubName, u"\\Driver\\usbhub");
    return pDrvObj->DriverName.Length && RtlEqualUnicodeString(&pDrvObj->DriverName, &hubName, TRUE);
}

void QuilUSBMonHookInit() noexcept
{
    memset(&g_QuilUsbMonHook, 0, sizeof(g_QuilUsbMonHook));
    KeInitializeSpinLock(&g_QuilUsbMonHook.Lock);
    InitializeListHead(&g_QuilUsbMonHook.InFlight);
}

PDRIVER_OBJECT QuilUSBMonHookFindHub() noexcept
{
    DbgPrint("Search USB hub\n");
    for (unsigned i = 0; i < QUILUSBMON_MAX_ROOT_HUBS; i++)
    {
        PFILE_OBJECT pHubFile;
        PDEVICE_OBJECT pHubDevObj;
        if (!QuilUSBMonOpenRootHub(i, true, &pHubFile, &pHubDevObj))
            continue;
        PDRIVER_OBJECT pDrvObj = pHubDevObj->DriverObject;
        if (QuilUSBMonIsHubDriver(pDrvObj))
        {
            DbgPrint("pnp handler %p\n", reinterpret_cast<void *>(pDrvObj->MajorFunction[IRP_MJ_PNP]));
            g_QuilUsbMonHook.pHubFile = pHubFile;
            return pDrvObj;
        }
        ObDereferenceObject(pHubFile);
    }
    return nullptr;
}

void QuilUSBMonHookPrepare(PDRIVER_OBJECT pHubDrvObj) noexcept
{
    InitializeListHead(&g_QuilUsbMonHook.InFlight);
    g_QuilUsbMonHook.fInstalled = false;
    g_QuilUsbMonHook.cInFlight = 1;
    g_QuilUsbMonHook.pDrvObj = pHubDrvObj;
    g_QuilUsbMonHook.iMjFunction = IRP_MJ_PNP;
    g_QuilUsbMonHook.pfnMon = quilUsbMonHookDispatch;
}

NTSTATUS QuilUSBMonHookInstall() noexcept
{
    QuilUsbMonHookLock lock;
    if (g_QuilUsbMonHook.fInstalled)
        return STATUS_UNSUCCESSFUL;
    PDRIVER_DISPATCH *ppfnEntry = &g_QuilUsbMonHook.pDrvObj->MajorFunction[g_QuilUsbMonHook.iMjFunction];
    g_QuilUsbMonHook.pfnOld = __atomic_exchange_n(ppfnEntry, g_QuilUsbMonHook.pfnMon, __ATOMIC_SEQ_CST);
    g_QuilUsbMonHook.fInstalled = true;
    return STATUS_SUCCESS;
}

NTSTATUS QuilUSBMonHookRemove() noexcept
{
    {
        QuilUsbMonHookLock lock;
        if (!g_QuilUsbMonHook.fInstalled)
            return STATUS_SUCCESS;
        PDRIVER_DISPATCH *ppfnEntry = &g_QuilUsbMonHook.pDrvObj->MajorFunction[g_QuilUsbMonHook.iMjFunction];
        PDRIVER_DISPATCH pfnExpected = g_QuilUsbMonHook.pfnMon;
        if (!__atomic_compare_exchange_n(ppfnEntry, &pfnExpected, g_QuilUsbMonHook.pfnOld, false, __ATOMIC_SEQ_CST,
                                         __ATOMIC_SEQ_CST))
            return STATUS_UNSUCCESSFUL;    // another driver's routine stands there now
        g_QuilUsbMonHook.fInstalled = false;
    }
    LARGE_INTEGER interval;
    interval.QuadPart = -20000;            // 2 ms
    while (__atomic_load_n(&g_QuilUsbMonHook.cInFlight, __ATOMIC_SEQ_CST) != 1)
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    return STATUS_SUCCESS;
}

void QuilUSBMonHookTerm() noexcept
{
    if (g_QuilUsbMonHook.pHubFile)
        ObDereferenceObject(g_QuilUsbMonHook.pHubFile);
    g_QuilUsbMonHook.pHubFile = nullptr;
}
