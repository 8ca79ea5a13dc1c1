// The driver-wide part of the trunk core: the globals, the component factory the support driver
// lists and the trunk factory it hands to the switch, and the connection to the support driver.
#include "QuilNetFltInternal.h"

#include <rt/err.h>
#include <rt/log-groups.h>
#include <rt/log.h>
#include <rt/string.h>
#include <rt/uuid.h>

#include <cstdarg>

namespace {

// Works only on the TrunkFactory embedded in a NETFLTGLOBALS: it steps back by the member's offset
// to the start of the structure. With the member at offset 16, for example, a factory at 0x1010
// gives globals at 0x1000. A copied factory table would yield a bad pointer.
PNETFLTGLOBALS quilNetFltGlobalsFromTrunkFactory(PNETTRUNKFACTORY pFactory) noexcept
{
    return reinterpret_cast<PNETFLTGLOBALS>(reinterpret_cast<uint8_t *>(pFactory)
                                            - offsetof(NETFLTGLOBALS, TrunkFactory));
}

// Gives back the one reference that a successful quilNetFltQueryTrunkFactory counted, so each
// query needs exactly one release. Until then quilNetFltTryCloseSupport refuses to close.
void quilNetFltFactoryRelease(PNETTRUNKFACTORY pFactory) noexcept
{
    PNETFLTGLOBALS pGlobals = quilNetFltGlobalsFromTrunkFactory(pFactory);
    __atomic_sub_fetch(&pGlobals->cFactoryRefs, 1, __ATOMIC_ACQ_REL);
}

// Finds the named instance, takes a reference on it and ties it to the switch port. The mutex is
// held from lookup to final state, so of two connects to one instance the second sees it connected
// and gets VERR_INTNET_FLT_IF_BUSY. On each failure *ppIfPort stays null and no reference is kept.
int quilNetFltFactoryCreateAndConnect(PNETTRUNKFACTORY pFactory, const char *pszName, PNETTRUNKSWPORT pSwitchPort,
                                      uint32_t fFlags, PNETTRUNKIFPORT *ppIfPort) noexcept
{
    PNETFLTGLOBALS pGlobals = quilNetFltGlobalsFromTrunkFactory(pFactory);
    *ppIfPort = nullptr;
    if (fFlags & ~NETTRUNKFACTORY_FLAGS_NO_PROMISC)
        return VERR_INVALID_PARAMETER;
    int rc = RTSemFastMutexRequest(pGlobals->hFastMtx);
    if (RT_FAILURE(rc))
        return rc;
    PNETFLTINSTANCE pThis = quilNetFltFindInstance(pGlobals, pszName);
    if (!pThis)
    {
        RTSemFastMutexRelease(pGlobals->hFastMtx);
        return VERR_INTNET_FLT_IF_NOT_FOUND;
    }
    // An instance whose count is already zero is being destroyed.
    if (__atomic_fetch_add(&pThis->cRefs, 1, __ATOMIC_ACQ_REL) == 0)
    {
        // Undone by a plain decrement and not by quilNetFltDropRef, since the destruction is
        // already under way.
        __atomic_sub_fetch(&pThis->cRefs, 1, __ATOMIC_ACQ_REL);
        RTSemFastMutexRelease(pGlobals->hFastMtx);
        return VERR_INTNET_FLT_IF_NOT_FOUND;
    }
    if (quilNetFltState(pThis) != NETFLT_STATE_UNCONNECTED)
        rc = VERR_INTNET_FLT_IF_BUSY;
    else
    {
        {
            // The inner block ends the spinlock before quilNetFltOsConnect is called.
            NetFltSpinGuard lock(pThis);
            __atomic_store_n(&pThis->enmTrunkState, NETTRUNKSTATE_INACTIVE, __ATOMIC_RELEASE);
        }
        pThis->fNoPromiscuous = fFlags & NETTRUNKFACTORY_FLAGS_NO_PROMISC;
        // Port, promiscuous flag and trunk state are all set before the call below, so the host's
        // connect code finds them in place.
        __atomic_store_n(&pThis->pSwitchPort, pSwitchPort, __ATOMIC_RELEASE);
        rc = quilNetFltOsConnect(pThis);
        if (RT_SUCCESS(rc))
        {
            // The reference taken above is the switch's from now on.
            __atomic_store_n(&pThis->enmState, NETFLT_STATE_CONNECTED, __ATOMIC_RELEASE);
            *ppIfPort = &pThis->IfPort;
        }
        else
        {
            __atomic_store_n(&pThis->pSwitchPort, nullptr, __ATOMIC_RELEASE);
            NetFltSpinGuard lock(pThis);
            __atomic_store_n(&pThis->enmTrunkState, NETTRUNKSTATE_DISCONNECTING, __ATOMIC_RELEASE);
        }
    }
    RTSemFastMutexRelease(pGlobals->hFastMtx);
    // Reached with a failure by both the busy case and a failed connect; each still owns the
    // reference taken above.
    if (RT_FAILURE(rc))
        quilNetFltDropRef(pThis, false);
    return rc;
}

/** Whether nothing holds the driver: no instance and no factory reference; mutex held. */
bool quilNetFltIsIdle(PNETFLTGLOBALS pGlobals) noexcept
{
    // The list needs the mutex, but the count is read atomically because query and release change
    // it without the mutex.
    return !pGlobals->pInstanceHead && !__atomic_load_n(&pGlobals->cFactoryRefs, __ATOMIC_ACQUIRE);
}

} // namespace

void quilNetFltLogRel(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    RTLogRelLoggerV(nullptr, RTLOGGRPFLAGS_LEVEL_1, LOG_GROUP_NET_FLT_DRV, pszFormat, va);
    va_end(va);
}

// A malformed UUID or one of another interface gives null and counts nothing.
void *quilNetFltQueryTrunkFactory(PCSUPDRVCOMPONENTFACTORY pSupDrvFactory, SUPDRVSESSION *,
                                  const char *pszInterfaceUuid) noexcept
{
    RTUUIDVALUE Uuid;
    if (RT_FAILURE(RTUuidFromStr(&Uuid, pszInterfaceUuid)) || RTUuidCompareStr(&Uuid, NETTRUNKFACTORY_UUID_STR) != 0)
        return nullptr;
    auto *pGlobals = reinterpret_cast<PNETFLTGLOBALS>(
        reinterpret_cast<uintptr_t>(pSupDrvFactory) - offsetof(NETFLTGLOBALS, SupDrvFactory));
    __atomic_add_fetch(&pGlobals->cFactoryRefs, 1, __ATOMIC_ACQ_REL);
    return &pGlobals->TrunkFactory;
}

// Must run before quilNetFltOpenSupport, which makes SupDrvFactory visible to the support driver.
// The mutex comes first, so a failure leaves nothing to undo.
int quilNetFltSetupGlobals(PNETFLTGLOBALS pGlobals, const char *pszName) noexcept
{
    int rc = RTSemFastMutexCreate(&pGlobals->hFastMtx);
    if (RT_FAILURE(rc))
        return rc;
    pGlobals->pInstanceHead = nullptr;
    pGlobals->TrunkFactory.Release = quilNetFltFactoryRelease;
    pGlobals->TrunkFactory.CreateAndConnect = quilNetFltFactoryCreateAndConnect;
    RTStrCopy(pGlobals->SupDrvFactory.szName, sizeof(pGlobals->SupDrvFactory.szName), pszName);
    pGlobals->SupDrvFactory.pfnQueryFactoryInterface = quilNetFltQueryTrunkFactory;
    pGlobals->cFactoryRefs = 0;
    pGlobals->fSupportOpen = false;
    return VINF_SUCCESS;
}

// Comes after the last quilNetFltTryCloseSupport, which still requests this mutex.
void quilNetFltTeardownGlobals(PNETFLTGLOBALS pGlobals) noexcept
{
    RTSemFastMutexDestroy(pGlobals->hFastMtx);
    pGlobals->hFastMtx = nullptr;
}

int quilNetFltOpenSupport(PNETFLTGLOBALS pGlobals) noexcept
{
    int rc = SUPR0IdcClientOpen(&pGlobals->SupportIdc, 0, 0, nullptr, nullptr, nullptr);
    if (RT_FAILURE(rc))
        return rc;
    rc = SUPR0IdcClientRegisterFactory(&pGlobals->SupportIdc, &pGlobals->SupDrvFactory);
    if (RT_FAILURE(rc))
    {
        quilNetFltLogRel("QuilNetFlt: Failed to register component factory, rc=%Rrc\n", rc);
        SUPR0IdcClientClose(&pGlobals->SupportIdc);
        return rc;
    }
    // Set only once both open and registration succeeded; the close path relies on it to know
    // there is something to undo.
    pGlobals->fSupportOpen = true;
    return rc;
}

// Closes only when idle, otherwise returns VERR_WRONG_ORDER. When idle with the connection already
// closed, it succeeds and does nothing.
int quilNetFltTryCloseSupport(PNETFLTGLOBALS pGlobals) noexcept
{
    int rc = RTSemFastMutexRequest(pGlobals->hFastMtx);
    if (RT_FAILURE(rc))
        return rc;
    if (!quilNetFltIsIdle(pGlobals))
        rc = VERR_WRONG_ORDER;
    else if (pGlobals->fSupportOpen)
    {
        // The switch may query the factory until it is gone: look again afterwards.
        rc = SUPR0IdcClientDeregisterFactory(&pGlobals->SupportIdc, &pGlobals->SupDrvFactory);
        // Example: the count is 0 at the first look, a query raises it to 1 before the
        // deregistration, and this look sees 1. The factory is then registered again and
        // fSupportOpen stays true, so the caller can try later.
        if (quilNetFltIsIdle(pGlobals))
        {
            SUPR0IdcClientClose(&pGlobals->SupportIdc);
            pGlobals->fSupportOpen = false;
        }
        else
        {
            SUPR0IdcClientRegisterFactory(&pGlobals->SupportIdc, &pGlobals->SupDrvFactory);
            rc = VERR_WRONG_ORDER;
        }
    }
    RTSemFastMutexRelease(pGlobals->hFastMtx);
    return rc;
}
