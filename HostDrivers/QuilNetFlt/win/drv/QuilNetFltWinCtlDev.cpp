// The control device: it exists while at least one instance is attached to a host interface,
// and it refuses every control code.
#include "QuilNetFltWin.h"

#include <ndis/wrapper.h>

#include <nt/ob.h>
#include <nt/rtl.h>

#include <cstring>
#include <initializer_list>

namespace {

struct NETFLTWINCTLDEV
{
    KEVENT Lock;                           ///< synchronization type, used as a mutex
    LONG cUsers;
    NDIS_HANDLE hNdisDevice;
    PDEVICE_OBJECT pDevObj;
};

NETFLTWINCTLDEV g_QuilNetFltWinCtlDev;

NTSTATUS quilNetFltWinCtlDevDispatch(PDEVICE_OBJECT, PIRP pIrp) noexcept
{
    UCHAR const bMajor = IoGetCurrentIrpStackLocation(pIrp)->MajorFunction;
    NTSTATUS const rc = bMajor == IRP_MJ_DEVICE_CONTROL ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
    pIrp->IoStatus.Status = rc;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return rc;
}

/** Holds the device's lock for the scope's lifetime, when the wait succeeded. */
class NetFltCtlDevLock
{
public:
    NetFltCtlDevLock() noexcept
        : m_fOwned(KeWaitForSingleObject(&g_QuilNetFltWinCtlDev.Lock, Executive, KernelMode, FALSE, nullptr)
                   == STATUS_SUCCESS)
    {
    }
    ~NetFltCtlDevLock()
    {
        if (m_fOwned)
            KeSetEvent(&g_QuilNetFltWinCtlDev.Lock, IO_NO_INCREMENT, FALSE);
    }
    NetFltCtlDevLock(const NetFltCtlDevLock &) = delete;
    NetFltCtlDevLock &operator=(const NetFltCtlDevLock &) = delete;
    bool Owned() const noexcept { return m_fOwned; }

private:
    bool m_fOwned;
};

} // namespace

void quilNetFltWinCtlDevInit() noexcept
{
    memset(&g_QuilNetFltWinCtlDev, 0, sizeof(g_QuilNetFltWinCtlDev));
    KeInitializeEvent(&g_QuilNetFltWinCtlDev.Lock, SynchronizationEvent, TRUE);
}

void quilNetFltWinCtlDevAddUser() noexcept
{
    NetFltCtlDevLock lock;
    if (!lock.Owned())
        return;
    NETFLTWINCTLDEV &d = g_QuilNetFltWinCtlDev;
    if (++d.cUsers != 1)
        return;
    UNICODE_STRING Name, Link;
    RtlInitUnicodeString(&Name, g_QuilNetFltWinIdentity.pwszDeviceName);
    RtlInitUnicodeString(&Link, g_QuilNetFltWinIdentity.pwszLinkName);
    PDRIVER_DISPATCH apfnDispatch[IRP_MJ_MAXIMUM_FUNCTION + 1] = {};
    for (UCHAR bMajor : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_CLEANUP, IRP_MJ_DEVICE_CONTROL})
        apfnDispatch[bMajor] = quilNetFltWinCtlDevDispatch;
    if (NdisMRegisterDevice(quilNetFltWinWrapper(), &Name, &Link, apfnDispatch, &d.pDevObj, &d.hNdisDevice)
        == NDIS_STATUS_SUCCESS)
        ObReferenceObject(d.pDevObj);
    else
        d.pDevObj = nullptr;
}

void quilNetFltWinCtlDevRemoveUser() noexcept
{
    NetFltCtlDevLock lock;
    if (!lock.Owned())
        return;
    NETFLTWINCTLDEV &d = g_QuilNetFltWinCtlDev;
    if (--d.cUsers != 0)
        return;
    if (d.pDevObj)
        ObDereferenceObject(d.pDevObj);
    if (d.hNdisDevice && NdisMDeregisterDevice(d.hNdisDevice) == NDIS_STATUS_SUCCESS)
    {
        d.hNdisDevice = nullptr;
        d.pDevObj = nullptr;
    }
}
