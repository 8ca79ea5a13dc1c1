// Trunk instances: creation with the platform's attach, the lookup a bind makes, the reference
// and busy counts, destruction by the last reference, and rediscovery of a host interface that
// went away while the switch held the instance.
#include "QuilNetFltInternal.h"

#include <rt/err.h>
#include <rt/r0/preempt.h>
#include <rt/thread.h>
#include <rt/time.h>

#include <cstring>

namespace {

/** The signed maximum: any first rediscovery attempt is more than 5 s after it (unsigned). */
constexpr uint64_t kNsNeverRediscovered = UINT64_C(0x7FFFFFFFFFFFFFFF);

void quilNetFltUnlink(PNETFLTGLOBALS pGlobals, PNETFLTINSTANCE pThis) noexcept
{
    for (PNETFLTINSTANCE *ppCur = &pGlobals->pInstanceHead; *ppCur; ppCur = &(*ppCur)->pNext)
        if (*ppCur == pThis)
        {
            *ppCur = pThis->pNext;
            pThis->pNext = nullptr;
            return;
        }
}

/** Frees the record with its event and spinlock. */
void quilNetFltFreeInstance(PNETFLTINSTANCE pThis) noexcept
{
    RTSemEventDestroy(pThis->hIdleEvent);
    RTSpinlockDestroy(pThis->hSpinlock);
    quilNetFltOsFree(pThis);
}

void quilNetFltDestroy(PNETFLTINSTANCE pThis) noexcept
{
    PNETFLTGLOBALS pGlobals = pThis->pGlobals;
    int rc = RTSemFastMutexRequest(pGlobals->hFastMtx);
    __atomic_store_n(&pThis->enmState, NETFLT_STATE_DISCONNECTING, __ATOMIC_RELEASE);
    if (RT_SUCCESS(rc))
        RTSemFastMutexRelease(pGlobals->hFastMtx);

    quilNetFltOsDelete(pThis);

    rc = RTSemFastMutexRequest(pGlobals->hFastMtx);
    __atomic_store_n(&pThis->enmState, NETFLT_STATE_DESTROYED, __ATOMIC_RELEASE);
    quilNetFltUnlink(pGlobals, pThis);
    if (RT_SUCCESS(rc))
        RTSemFastMutexRelease(pGlobals->hFastMtx);
    quilNetFltFreeInstance(pThis);
}

/** Waits 2 ms outside the mutex and takes it again. */
int quilNetFltPauseUnlocked(PNETFLTGLOBALS pGlobals) noexcept
{
    RTSemFastMutexRelease(pGlobals->hFastMtx);
    RTThreadSleep(2);
    return RTSemFastMutexRequest(pGlobals->hFastMtx);
}

/** Counts a reference and a busy one when the trunk is in one of the two states. */
bool quilNetFltGrabBusyIf(PNETFLTINSTANCE pThis, uint32_t enmState1, uint32_t enmState2) noexcept
{
    NetFltSpinGuard lock(pThis);
    uint32_t const enmTrunkState = quilNetFltTrunkState(pThis);
    if (enmTrunkState != enmState1 && enmTrunkState != enmState2)
        return false;
    __atomic_add_fetch(&pThis->cRefs, 1, __ATOMIC_ACQ_REL);
    __atomic_add_fetch(&pThis->cBusy, 1, __ATOMIC_ACQ_REL);
    return true;
}

} // namespace

PNETFLTINSTANCE quilNetFltFindInstance(PNETFLTGLOBALS pGlobals, const char *pszName) noexcept
{
    for (PNETFLTINSTANCE pCur = pGlobals->pInstanceHead; pCur; pCur = pCur->pNext)
        if (!strcmp(pCur->pszName, pszName))
            return pCur;
    return nullptr;
}

int quilNetFltCreateInstance(PNETFLTGLOBALS pGlobals, const char *pszName, PNETTRUNKSWPORT pSwitchPort,
                             bool fNoPromiscuous, void *pvContext, PNETFLTINSTANCE *ppInstance) noexcept
{
    *ppInstance = nullptr;
    size_t const cchName = strlen(pszName);
    auto *pThis = static_cast<PNETFLTINSTANCE>(quilNetFltOsAlloc(NETFLTINSTANCE_OS_OFFSET + g_cbQuilNetFltOsPart + cchName + 1));
    if (!pThis)
        return VERR_INTNET_FLT_IF_FAILED;
    char *pszCopy = reinterpret_cast<char *>(pThis) + NETFLTINSTANCE_OS_OFFSET + g_cbQuilNetFltOsPart;
    memcpy(pszCopy, pszName, cchName + 1);
    pThis->pszName = pszCopy;
    quilNetFltInitIfPort(pThis);
    pThis->pSwitchPort = pSwitchPort;
    pThis->pGlobals = pGlobals;
    pThis->enmState = NETFLT_STATE_INITIALIZING;
    pThis->enmTrunkState = NETTRUNKSTATE_DISCONNECTING;
    pThis->fNoPromiscuous = fNoPromiscuous;
    pThis->nsLastRediscovery = kNsNeverRediscovered;
    pThis->cRefs = 1;

    int rc = RTSpinlockCreate(&pThis->hSpinlock);
    if (RT_SUCCESS(rc))
    {
        rc = RTSemEventCreate(&pThis->hIdleEvent);
        if (RT_SUCCESS(rc))
        {
            rc = quilNetFltOsPreInit(pThis);
            if (RT_SUCCESS(rc))
                rc = RTSemFastMutexRequest(pGlobals->hFastMtx);
            if (RT_SUCCESS(rc))
            {
                if (quilNetFltFindInstance(pGlobals, pszName))
                    rc = VERR_INTNET_FLT_IF_BUSY;
                else
                {
                    pThis->pNext = pGlobals->pInstanceHead;
                    pGlobals->pInstanceHead = pThis;
                }
                RTSemFastMutexRelease(pGlobals->hFastMtx);
            }
            if (RT_SUCCESS(rc))
            {
                rc = quilNetFltOsInit(pThis, pvContext);
                int rc2 = RTSemFastMutexRequest(pGlobals->hFastMtx);
                if (RT_SUCCESS(rc))
                    __atomic_store_n(&pThis->enmState, NETFLT_STATE_UNCONNECTED, __ATOMIC_RELEASE);
                else
                    quilNetFltUnlink(pGlobals, pThis);
                if (RT_SUCCESS(rc2))
                    RTSemFastMutexRelease(pGlobals->hFastMtx);
                if (RT_SUCCESS(rc))
                {
                    *ppInstance = pThis;
                    return rc;
                }
                // A lookup made while it was listed can hold a reference for a moment yet.
                while (__atomic_load_n(&pThis->cRefs, __ATOMIC_ACQUIRE) > 1)
                    RTThreadSleep(2);
            }
            RTSemEventDestroy(pThis->hIdleEvent);
        }
        RTSpinlockDestroy(pThis->hSpinlock);
    }
    quilNetFltOsFree(pThis);
    return rc;
}

int quilNetFltFindOrCreateInstance(PNETFLTGLOBALS pGlobals, const char *pszName, PNETFLTINSTANCE *ppInstance,
                                   void *pvContext) noexcept
{
    *ppInstance = nullptr;
    int rc = RTSemFastMutexRequest(pGlobals->hFastMtx);
    if (RT_FAILURE(rc))
        return rc;
    PNETFLTINSTANCE pCur;
    uint32_t cRefsBefore = 0;
    for (;;)
    {
        pCur = quilNetFltFindInstance(pGlobals, pszName);
        if (!pCur)
            break;
        cRefsBefore = __atomic_fetch_add(&pCur->cRefs, 1, __ATOMIC_ACQ_REL);
        if (cRefsBefore != 0)
            break;
        // Being destroyed: let the destruction finish and look again.
        __atomic_sub_fetch(&pCur->cRefs, 1, __ATOMIC_ACQ_REL);
        rc = quilNetFltPauseUnlocked(pGlobals);
        if (RT_FAILURE(rc))
            return rc;
    }
    if (!pCur)
    {
        RTSemFastMutexRelease(pGlobals->hFastMtx);
        return quilNetFltCreateInstance(pGlobals, pszName, nullptr, true, pvContext, ppInstance);
    }

    uint32_t enmState = quilNetFltState(pCur);
    if (   (enmState == NETFLT_STATE_UNCONNECTED || enmState == NETFLT_STATE_CONNECTED
            || enmState == NETFLT_STATE_DISCONNECTING)
        && quilNetFltIsDisconnectedFromHost(pCur))
    {
        // A disconnect in progress ends in the unconnected state; re-attaching waits for that.
        while (quilNetFltState(pCur) == NETFLT_STATE_DISCONNECTING)
        {
            rc = quilNetFltPauseUnlocked(pGlobals);
            if (RT_FAILURE(rc))
            {
                quilNetFltDropRef(pCur, false);
                return rc;
            }
        }
        RTSemFastMutexRelease(pGlobals->hFastMtx);
        *ppInstance = pCur;
        return VINF_ALREADY_INITIALIZED;
    }
    RTSemFastMutexRelease(pGlobals->hFastMtx);
    // Reported before the reference goes: the record may not outlive it.
    quilNetFltLogRel("QuilNetFlt: Huh? An instance of '%s' already exists! [pCur=%p cRefs=%d fDfH=%RTbool enmState=%d]\n",
                     pszName, static_cast<void *>(pCur), int(cRefsBefore), quilNetFltIsDisconnectedFromHost(pCur),
                     int(enmState));
    quilNetFltDropRef(pCur, false);
    return VERR_INTNET_FLT_IF_BUSY;
}

void quilNetFltAddRef(PNETFLTINSTANCE pThis, bool fBusy) noexcept
{
    __atomic_add_fetch(&pThis->cRefs, 1, __ATOMIC_ACQ_REL);
    if (fBusy)
        __atomic_add_fetch(&pThis->cBusy, 1, __ATOMIC_ACQ_REL);
}

void quilNetFltDropRef(PNETFLTINSTANCE pThis, bool fBusy) noexcept
{
    if (fBusy && __atomic_sub_fetch(&pThis->cBusy, 1, __ATOMIC_ACQ_REL) == 0)
        RTSemEventSignal(pThis->hIdleEvent);
    if (__atomic_sub_fetch(&pThis->cRefs, 1, __ATOMIC_ACQ_REL) == 0)
        quilNetFltDestroy(pThis);
}

bool quilNetFltGrabBusyIfActive(PNETFLTINSTANCE pThis) noexcept
{
    return quilNetFltGrabBusyIf(pThis, NETTRUNKSTATE_ACTIVE, NETTRUNKSTATE_ACTIVE);
}

bool quilNetFltGrabBusyIfConnected(PNETFLTINSTANCE pThis) noexcept
{
    return quilNetFltGrabBusyIf(pThis, NETTRUNKSTATE_INACTIVE, NETTRUNKSTATE_ACTIVE);
}

bool quilNetFltTryRediscover(PNETFLTINSTANCE pThis) noexcept
{
    if (!RTThreadPreemptIsEnabled(NIL_RTTHREAD))
        return false;
    uint64_t const nsNow = RTTimeNanoTS();
    bool fRediscovered;
    bool fAttempt;
    {
        NetFltSpinGuard lock(pThis);
        fRediscovered = !quilNetFltIsDisconnectedFromHost(pThis);
        fAttempt = !fRediscovered && !pThis->fRediscoveryPending
                && nsNow - __atomic_load_n(&pThis->nsLastRediscovery, __ATOMIC_ACQUIRE) > NETFLT_REDISCOVERY_INTERVAL_NS;
        if (fAttempt)
            pThis->fRediscoveryPending = true;
    }
    if (fAttempt)
    {
        fRediscovered = quilNetFltOsRediscovered(pThis);
        uint64_t const nsDone = RTTimeNanoTS();
        {
            NetFltSpinGuard lock(pThis);
            __atomic_store_n(&pThis->nsLastRediscovery, nsDone, __ATOMIC_RELEASE);
            pThis->fRediscoveryPending = false;
        }
        if (fRediscovered)
            quilNetFltOsSetActive(pThis, quilNetFltTrunkState(pThis) == NETTRUNKSTATE_ACTIVE);
    }
    return fRediscovered;
}
