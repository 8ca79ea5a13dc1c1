// The capture driver's plug-and-play state machine and the pending count that decides when
// requests are accepted: query stop and query remove let every request in progress finish
// before the lower driver sees them, and removal waits for every reference, transfers still in
// the USB stack included.
#include "QuilUSBCapInternal.h"

#include <quilusb/QuilUsbReq.h>

#include <nt/rtl.h>

namespace {

/** Under the device's lock for the scope's lifetime. */
class UsbCapPnpLock
{
public:
    explicit UsbCapPnpLock(PUSBCAP_DEVICE pDev) noexcept : m_pDev(pDev) { KeAcquireSpinLock(&pDev->Lock, &m_OldIrql); }
    ~UsbCapPnpLock() { KeReleaseSpinLock(&m_pDev->Lock, m_OldIrql); }
    UsbCapPnpLock(const UsbCapPnpLock &) = delete;
    UsbCapPnpLock &operator=(const UsbCapPnpLock &) = delete;

private:
    PUSBCAP_DEVICE m_pDev;
    KIRQL m_OldIrql;
};

void usbCapPnpSetState(PUSBCAP_DEVICE pDev, USBCAP_PNPSTATE enmState) noexcept
{
    UsbCapPnpLock lock(pDev);
    pDev->enmPrevPnpState = pDev->enmPnpState;
    pDev->enmPnpState = enmState;
}

/** Passes the request down as it is; the lower driver's status. */
NTSTATUS usbCapPnpPassDown(PUSBCAP_DEVICE pDev, PIRP pIrp) noexcept
{
    IoSkipCurrentIrpStackLocation(pIrp);
    return IoCallDriver(pDev->pLowerDo, pIrp);
}

/** Passes the request down with a status of ours. */
NTSTATUS usbCapPnpPassDownWith(PUSBCAP_DEVICE pDev, PIRP pIrp, NTSTATUS rc) noexcept
{
    pIrp->IoStatus.Status = rc;
    return usbCapPnpPassDown(pDev, pIrp);
}

/** Sends the request down, waits for it and owns it again; the lower driver's status. */
NTSTATUS usbCapPnpForwardAndWait(PUSBCAP_DEVICE pDev, PIRP pIrp) noexcept
{
    IoCopyCurrentIrpStackLocationToNext(pIrp);
    return QuilUsbReqForwardSync(pDev->pLowerDo, pIrp);
}

/** Frees what the device learnt of its configuration: the descriptors and the interface table. */
void usbCapPnpForgetConfig(PUSBCAP_DEVICE pDev) noexcept
{
    UsbCapConfigLock lock(pDev);
    usbCapDescriptorsFree(pDev);
    if (PUSBCAP_IFTABLE pTable = usbCapTableTake(pDev))
        usbCapTableRelease(pTable);
}

NTSTATUS usbCapPnpStart(PUSBCAP_DEVICE pDev, PIRP pIrp) noexcept
{
    NTSTATUS rc = usbCapPnpForwardAndWait(pDev, pIrp);
    if (NT_SUCCESS(rc))
    {
        rc = IoSetDeviceInterfaceState(&pDev->IfName, TRUE);
        if (NT_SUCCESS(rc))
            usbCapPnpSetState(pDev, USBCAP_PNP_STARTED);
    }
    return usbCapComplete(pIrp, rc, pIrp->IoStatus.Information);
}

/** Query stop and query remove: the new state, then every request in progress finishes. */
NTSTATUS usbCapPnpQuery(PUSBCAP_DEVICE pDev, PIRP pIrp, USBCAP_PNPSTATE enmState) noexcept
{
    usbCapPnpSetState(pDev, enmState);
    usbCapRefDrop(pDev);
    usbCapRefWait(pDev, 1);
    return usbCapPnpPassDownWith(pDev, pIrp, STATUS_SUCCESS);
}

/** Cancel stop and cancel remove: back to the state before the query, once the lower driver agrees. */
NTSTATUS usbCapPnpCancel(PUSBCAP_DEVICE pDev, PIRP pIrp, USBCAP_PNPSTATE enmQueried) noexcept
{
    NTSTATUS rc = STATUS_SUCCESS;
    if (usbCapPnpState(pDev) == enmQueried)
    {
        rc = usbCapPnpForwardAndWait(pDev, pIrp);
        if (NT_SUCCESS(rc))
        {
            UsbCapPnpLock lock(pDev);
            pDev->enmPnpState = pDev->enmPrevPnpState;
        }
    }
    NTSTATUS const rcRet = usbCapComplete(pIrp, rc, pIrp->IoStatus.Information);
    usbCapRefDrop(pDev);
    return rcRet;
}

NTSTATUS usbCapPnpQueryCaps(PUSBCAP_DEVICE pDev, PIRP pIrp) noexcept
{
    PDEVICE_CAPABILITIES pCaps = IoGetCurrentIrpStackLocation(pIrp)->Parameters.DeviceCapabilities.Capabilities;
    NTSTATUS rc = STATUS_UNSUCCESSFUL;
    if (pCaps && pCaps->Version != 0 && pCaps->Size >= sizeof(DEVICE_CAPABILITIES))
    {
        pCaps->SurpriseRemovalOK = 1;
        pIrp->IoStatus.Status = STATUS_SUCCESS;
        rc = usbCapPnpForwardAndWait(pDev, pIrp);
        if (NT_SUCCESS(rc))
        {
            pCaps->SurpriseRemovalOK = 1;
            pDev->Caps = *pCaps;
        }
    }
    NTSTATUS const rcRet = usbCapComplete(pIrp, rc, pIrp->IoStatus.Information);
    usbCapRefDrop(pDev);
    return rcRet;
}

NTSTATUS usbCapPnpRemove(PUSBCAP_DEVICE pDev, PIRP pIrp) noexcept
{
    if (usbCapPnpState(pDev) != USBCAP_PNP_SURPRISE_REMOVED)
        usbCapTearDown(pDev);
    usbCapPnpSetState(pDev, USBCAP_PNP_REMOVED);
    usbCapRefDrop(pDev);                   // this request's
    usbCapRefDrop(pDev);                   // the base reference
    usbCapRefWait(pDev, 0);
    usbCapPnpForgetConfig(pDev);
    // A link the tear-down could not drop (an interface never enabled) goes with the device.
    if (pDev->IfName.Buffer)
        RtlFreeUnicodeString(&pDev->IfName);
    PDEVICE_OBJECT pLowerDo = pDev->pLowerDo;
    PDEVICE_OBJECT pFdo = pDev->pFdo;
    NTSTATUS const rc = usbCapPnpPassDownWith(pDev, pIrp, STATUS_SUCCESS);
    IoDetachDevice(pLowerDo);
    IoDeleteDevice(pFdo);
    return rc;
}

NTSTATUS usbCapPnpStop(PUSBCAP_DEVICE pDev, PIRP pIrp) noexcept
{
    usbCapPnpSetState(pDev, USBCAP_PNP_STOPPED);
    usbCapPnpForgetConfig(pDev);
    NTSTATUS const rc = usbCapPnpPassDownWith(pDev, pIrp, QuilUsbReqUnconfigure(pDev->pLowerDo));
    usbCapRefDrop(pDev);
    return rc;
}

} // namespace

bool usbCapRefAdd(PUSBCAP_DEVICE pDev, bool fStartedOnly, uint32_t *penmState) noexcept
{
    UsbCapPnpLock lock(pDev);
    uint32_t const enmState = pDev->enmPnpState;
    if (penmState)
        *penmState = enmState;
    if (fStartedOnly ? enmState != USBCAP_PNP_STARTED : enmState == USBCAP_PNP_REMOVED)
        return false;
    __atomic_add_fetch(&pDev->cPending, 1, __ATOMIC_SEQ_CST);
    return true;
}

void usbCapRefDrop(PUSBCAP_DEVICE pDev) noexcept
{
    __atomic_sub_fetch(&pDev->cPending, 1, __ATOMIC_SEQ_CST);
}

void usbCapRefWait(PUSBCAP_DEVICE pDev, LONG cTarget, volatile LONG *pcExtra) noexcept
{
    for (;;)
    {
        LONG const cExtra = pcExtra ? __atomic_load_n(pcExtra, __ATOMIC_SEQ_CST) : 0;
        if (__atomic_load_n(&pDev->cPending, __ATOMIC_SEQ_CST) - cExtra == cTarget)
            return;
        LARGE_INTEGER interval;
        interval.QuadPart = -2 * 10000;    // 2 ms
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
}

uint32_t usbCapPnpState(PUSBCAP_DEVICE pDev) noexcept
{
    UsbCapPnpLock lock(pDev);
    return pDev->enmPnpState;
}

NTSTATUS QuilUsbCapDispatchPnp(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept
{
    PUSBCAP_DEVICE pDev = usbCapDevOf(pDevObj);
    if (!usbCapRefAdd(pDev, false))
        return usbCapComplete(pIrp, STATUS_DELETE_PENDING, 0);
    switch (IoGetCurrentIrpStackLocation(pIrp)->MinorFunction)
    {
        case IRP_MN_START_DEVICE:
        {
            NTSTATUS const rc = usbCapPnpStart(pDev, pIrp);
            usbCapRefDrop(pDev);
            return rc;
        }
        case IRP_MN_QUERY_REMOVE_DEVICE:
            return usbCapPnpQuery(pDev, pIrp, USBCAP_PNP_REMOVE_PENDING);
        case IRP_MN_REMOVE_DEVICE:
            return usbCapPnpRemove(pDev, pIrp);
        case IRP_MN_CANCEL_REMOVE_DEVICE:
            return usbCapPnpCancel(pDev, pIrp, USBCAP_PNP_REMOVE_PENDING);
        case IRP_MN_STOP_DEVICE:
            return usbCapPnpStop(pDev, pIrp);
        case IRP_MN_QUERY_STOP_DEVICE:
            return usbCapPnpQuery(pDev, pIrp, USBCAP_PNP_STOP_PENDING);
        case IRP_MN_CANCEL_STOP_DEVICE:
            return usbCapPnpCancel(pDev, pIrp, USBCAP_PNP_STOP_PENDING);
        case IRP_MN_QUERY_CAPABILITIES:
            return usbCapPnpQueryCaps(pDev, pIrp);
        case IRP_MN_SURPRISE_REMOVAL:
        {
            usbCapPnpSetState(pDev, USBCAP_PNP_SURPRISE_REMOVED);
            usbCapTearDown(pDev);
            NTSTATUS const rc = usbCapPnpPassDownWith(pDev, pIrp, STATUS_SUCCESS);
            usbCapRefDrop(pDev);
            return rc;
        }
        default:
        {
            NTSTATUS const rc = usbCapPnpPassDown(pDev, pIrp);
            usbCapRefDrop(pDev);
            return rc;
        }
    }
}
