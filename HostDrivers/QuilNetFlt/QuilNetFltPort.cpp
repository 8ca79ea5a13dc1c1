// The interface port: what the switch calls on an instance it holds. Every operation holds a
// reference of its own while it works, so a last reference dropped meanwhile destroys the
// instance only when the operation is done.
#include "QuilNetFltInternal.h"

#include <rt/err.h>

namespace {

/** Holds a reference for the scope's lifetime. */
class NetFltPortRef
{
public:
    explicit NetFltPortRef(PNETFLTINSTANCE pThis) noexcept : m_pThis(pThis) { quilNetFltAddRef(pThis, false); }
    ~NetFltPortRef() { quilNetFltDropRef(m_pThis, false); }
    NetFltPortRef(const NetFltPortRef &) = delete;
    NetFltPortRef &operator=(const NetFltPortRef &) = delete;

private:
    PNETFLTINSTANCE m_pThis;
};

void quilNetFltPortRetain(PNETTRUNKIFPORT pIfPort) noexcept
{
    quilNetFltAddRef(quilNetFltFromIfPort(pIfPort), false);
}

void quilNetFltPortRelease(PNETTRUNKIFPORT pIfPort) noexcept
{
    quilNetFltDropRef(quilNetFltFromIfPort(pIfPort), false);
}

void quilNetFltPortDisconnectAndRelease(PNETTRUNKIFPORT pIfPort) noexcept
{
    PNETFLTINSTANCE pThis = quilNetFltFromIfPort(pIfPort);
    {
        NetFltSpinGuard lock(pThis);
        __atomic_store_n(&pThis->enmState, NETFLT_STATE_DISCONNECTING, __ATOMIC_RELEASE);
    }
    quilNetFltOsDisconnect(pThis);
    __atomic_store_n(&pThis->pSwitchPort, nullptr, __ATOMIC_RELEASE);
    {
        NetFltSpinGuard lock(pThis);
        __atomic_store_n(&pThis->enmState, NETFLT_STATE_UNCONNECTED, __ATOMIC_RELEASE);
    }
    quilNetFltDropRef(pThis, false);
}

uint32_t quilNetFltPortSetState(PNETTRUNKIFPORT pIfPort, uint32_t enmState) noexcept
{
    PNETFLTINSTANCE pThis = quilNetFltFromIfPort(pIfPort);
    if (   quilNetFltState(pThis) != NETFLT_STATE_CONNECTED
        || enmState < NETTRUNKSTATE_INACTIVE || enmState > NETTRUNKSTATE_DISCONNECTING)
        return 0;
    uint32_t enmOld;
    {
        NetFltSpinGuard lock(pThis);
        enmOld = quilNetFltTrunkState(pThis);
        if (enmOld != enmState)
            __atomic_store_n(&pThis->enmTrunkState, enmState, __ATOMIC_RELEASE);
    }
    bool const fActive = enmState == NETTRUNKSTATE_ACTIVE;
    if (fActive != (enmOld == NETTRUNKSTATE_ACTIVE))
        quilNetFltOsSetActive(pThis, fActive);
    return enmOld;
}

void quilNetFltPortNotifyMacAddress(PNETTRUNKIFPORT pIfPort, void *pvIfData, const NETTRUNKMAC *pMac) noexcept
{
    PNETFLTINSTANCE pThis = quilNetFltFromIfPort(pIfPort);
    NetFltPortRef ref(pThis);
    quilNetFltOsNotifyMac(pThis, pvIfData, pMac);
}

int quilNetFltPortConnectInterface(PNETTRUNKIFPORT pIfPort, void *pvIfData) noexcept
{
    PNETFLTINSTANCE pThis = quilNetFltFromIfPort(pIfPort);
    NetFltPortRef ref(pThis);
    return quilNetFltOsConnectInterface(pThis, pvIfData);
}

void quilNetFltPortDisconnectInterface(PNETTRUNKIFPORT pIfPort, void *pvIfData) noexcept
{
    PNETFLTINSTANCE pThis = quilNetFltFromIfPort(pIfPort);
    NetFltPortRef ref(pThis);
    quilNetFltOsDisconnectInterface(pThis, pvIfData);
}

int quilNetFltPortWaitForIdle(PNETTRUNKIFPORT pIfPort, uint32_t cMillies) noexcept
{
    PNETFLTINSTANCE pThis = quilNetFltFromIfPort(pIfPort);
    if (   quilNetFltState(pThis) != NETFLT_STATE_CONNECTED
        || quilNetFltTrunkState(pThis) != NETTRUNKSTATE_DISCONNECTING)
        return VERR_INVALID_STATE;
    NetFltPortRef ref(pThis);
    int rc = VINF_SUCCESS;
    while (__atomic_load_n(&pThis->cBusy, __ATOMIC_ACQUIRE) && RT_SUCCESS(rc))
        rc = RTSemEventWait(pThis->hIdleEvent, cMillies);
    return rc;
}

int quilNetFltPortTransmit(PNETTRUNKIFPORT pIfPort, void *pvIfData, NETSGBUF *pSG, uint32_t fDst) noexcept
{
    PNETFLTINSTANCE pThis = quilNetFltFromIfPort(pIfPort);
    if (quilNetFltState(pThis) != NETFLT_STATE_CONNECTED)
        return VERR_INVALID_STATE;
    // An inactive trunk drops the frame, as does a host interface that is gone and not back.
    if (!quilNetFltGrabBusyIfActive(pThis))
        return VINF_SUCCESS;
    int rc = VINF_SUCCESS;
    if (!quilNetFltIsDisconnectedFromHost(pThis) || quilNetFltTryRediscover(pThis))
        rc = quilNetFltOsTransmit(pThis, pvIfData, pSG, fDst);
    quilNetFltDropRef(pThis, true);
    return rc;
}

} // namespace

void quilNetFltInitIfPort(PNETFLTINSTANCE pThis) noexcept
{
    NETTRUNKIFPORT &port = pThis->IfPort;
    port.u32Version = NETTRUNKIFPORT_VERSION;
    port.Retain = quilNetFltPortRetain;
    port.Release = quilNetFltPortRelease;
    port.DisconnectAndRelease = quilNetFltPortDisconnectAndRelease;
    port.SetState = quilNetFltPortSetState;
    port.NotifyMacAddress = quilNetFltPortNotifyMacAddress;
    port.ConnectInterface = quilNetFltPortConnectInterface;
    port.DisconnectInterface = quilNetFltPortDisconnectInterface;
    port.WaitForIdle = quilNetFltPortWaitForIdle;
    port.Transmit = quilNetFltPortTransmit;
    port.u32VersionEnd = NETTRUNKIFPORT_VERSION;
}
