// Waiters and their five lists, the interrupt routine and the deferred routine, event waits
// and their cancellation, and the host-guest wait callbacks. The interrupt routine only moves
// waiters between lists under the event spinlock; signalling happens outside it.
#include "QuilGuestInternal.h"

#include <QuilDev/DeviceMemory.h>
#include <QuilDev/HGCM.h>
#include <QuilDev/Requests.h>

#include <qugl/QuglReq.h>

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/thread.h>

#include <nt/hal.h>

namespace {

uint32_t g_cQuilGuestLogWaitAlloc;
uint32_t g_cQuilGuestLogNoEvents;

/** The events-pending byte, which the device writes. */
bool quilGuestDeviceHasEvents(const QUILGUESTDEVEXT *pDevExt) noexcept
{
    return __atomic_load_n(&pDevExt->pVMMDevMemory->fEventsPending, __ATOMIC_ACQUIRE) != 0;
}

bool quilGuestHGCMDone(const VMMDevReqHeader *pHdr) noexcept
{
    auto const *pHgcm = reinterpret_cast<const VMMDevHGCMRequestHeader *>(pHdr);
    return (__atomic_load_n(&pHgcm->fFlags, __ATOMIC_ACQUIRE) & VMMDEV_HGCM_F_DONE) != 0;
}

/** Takes pending events that meet the mask (event spinlock held); 0 when none do. */
uint32_t quilGuestTakePendingLocked(QUILGUESTDEVEXT *pDevExt, uint32_t fReqEvents) noexcept
{
    uint32_t const fMatches = __atomic_load_n(&pDevExt->f32PendingEvents, __ATOMIC_RELAXED) & fReqEvents;
    if (fMatches)
        __atomic_and_fetch(&pDevExt->f32PendingEvents, ~fMatches, __ATOMIC_RELAXED);
    return fMatches;
}

/** The HGCM wait callback of both variants. */
int quilGuestHGCMAsyncWait(VMMDevReqHeader *pHdr, QUILGUESTDEVEXT *pDevExt, bool fInterruptible,
                           uint32_t u32Timeout) noexcept
{
    RTSPINLOCKTMP tmp{};
    for (;;)
    {
        RTSpinlockAcquireNoInts(pDevExt->EventSpinlock, &tmp);
        if (quilGuestHGCMDone(pHdr))
        {
            RTSpinlockReleaseNoInts(pDevExt->EventSpinlock, &tmp);
            return VINF_SUCCESS;
        }
        RTSpinlockReleaseNoInts(pDevExt->EventSpinlock, &tmp);

        QuilGuestWaiter *pWait = QuilGuestWaitAlloc(pDevExt, nullptr);
        if (!pWait)
        {
            if (fInterruptible)
                return VERR_INTERRUPTED;
            RTThreadSleep(1);
            continue;
        }
        pWait->fReqEvents = VMMDEV_EVENT_HGCM_COMPLETED;
        pWait->pHGCMReq = pHdr;

        // A completion whose interrupt came before the waiter was listed is seen here.
        RTSpinlockAcquireNoInts(pDevExt->EventSpinlock, &tmp);
        quilGuestListMoveToEnd(&pDevExt->HGCMWaitList, pWait);
        if (quilGuestHGCMDone(pHdr))
        {
            quilGuestWaitFreeLocked(pDevExt, pWait);
            RTSpinlockReleaseNoInts(pDevExt->EventSpinlock, &tmp);
            return VINF_SUCCESS;
        }
        RTSpinlockReleaseNoInts(pDevExt->EventSpinlock, &tmp);

        int rc = fInterruptible ? RTSemEventMultiWaitNoResume(pWait->Event, u32Timeout)
                                : RTSemEventMultiWait(pWait->Event, u32Timeout);
        if (rc == VERR_SEM_DESTROYED)
            return rc;
        if (RT_FAILURE(rc) && rc != VERR_TIMEOUT && (!fInterruptible || rc != VERR_INTERRUPTED))
            quilGuestLogRel("QuilGuestHGCMAsyncWaitCallback: wait failed! %Rrc\n", rc);
        quilGuestWaitFreeUnlocked(pDevExt, pWait);
        return rc;
    }
}

} // namespace

QuilGuestWaiter *QuilGuestWaitAlloc(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession) noexcept
{
    QuilGuestWaiter *pWait = nullptr;
    if (__atomic_load_n(&pDevExt->FreeList.pNext, __ATOMIC_RELAXED) != &pDevExt->FreeList)
    {
        RTSPINLOCKTMP tmp{};
        RTSpinlockAcquireNoInts(pDevExt->EventSpinlock, &tmp);
        pWait = quilGuestListFirst(&pDevExt->FreeList);
        if (pWait)
            quilGuestListUnlink(pWait);
        RTSpinlockReleaseNoInts(pDevExt->EventSpinlock, &tmp);
    }
    if (!pWait)
    {
        pWait = static_cast<QuilGuestWaiter *>(RTMemAllocZ(sizeof(*pWait)));
        if (!pWait)
        {
            quilGuestLogRelCounted(&g_cQuilGuestLogWaitAlloc, 1, QUILGUEST_LOG_MAX, "QuilGuestWaitAlloc: out-of-memory!\n");
            return nullptr;
        }
        quilGuestListInit(&pWait->ListNode);
        int rc = RTSemEventMultiCreate(&pWait->Event);
        if (RT_FAILURE(rc))
        {
            quilGuestLogRelCounted(&g_cQuilGuestLogWaitAlloc, 1, QUILGUEST_LOG_MAX,
                                   "QuilGuestCommonIOCtl: RTSemEventMultiCreate failed with rc=%Rrc!\n", rc);
            RTMemFree(pWait);
            return nullptr;
        }
    }
    pWait->fReqEvents = 0;
    pWait->fResEvents = 0;
    pWait->fPendingWakeUp = false;
    pWait->fFreeMe = false;
    pWait->pSession = pSession;
    pWait->pHGCMReq = nullptr;
    RTSemEventMultiReset(pWait->Event);
    return pWait;
}

void quilGuestWaitFreeLocked(QUILGUESTDEVEXT *pDevExt, QuilGuestWaiter *pWait) noexcept
{
    pWait->fReqEvents = 0;
    pWait->fResEvents = 0;
    pWait->pHGCMReq = nullptr;
    if (pWait->fPendingWakeUp)
    {
        pWait->fFreeMe = true;   // the wake-up routine frees it once the signal is out
        return;
    }
    quilGuestListMoveToEnd(&pDevExt->FreeList, pWait);
}

void quilGuestWaitFreeUnlocked(QUILGUESTDEVEXT *pDevExt, QuilGuestWaiter *pWait) noexcept
{
    RTSPINLOCKTMP tmp{};
    RTSpinlockAcquireNoInts(pDevExt->EventSpinlock, &tmp);
    quilGuestWaitFreeLocked(pDevExt, pWait);
    RTSpinlockReleaseNoInts(pDevExt->EventSpinlock, &tmp);
}

void QuilGuestWaitDoWakeUps(QUILGUESTDEVEXT *pDevExt) noexcept
{
    if (__atomic_load_n(&pDevExt->WakeUpList.pNext, __ATOMIC_RELAXED) == &pDevExt->WakeUpList)
        return;
    RTSPINLOCKTMP tmp{};
    RTSpinlockAcquireNoInts(pDevExt->EventSpinlock, &tmp);
    while (QuilGuestWaiter *pWait = quilGuestListFirst(&pDevExt->WakeUpList))
    {
        // On no list while it is signalled: a wake-up running on another processor must not
        // signal it again after its owner released it for reuse.
        quilGuestListUnlink(pWait);
        pWait->fPendingWakeUp = true;
        RTSpinlockReleaseNoInts(pDevExt->EventSpinlock, &tmp);
        RTSemEventMultiSignal(pWait->Event);
        RTSpinlockAcquireNoInts(pDevExt->EventSpinlock, &tmp);
        pWait->fPendingWakeUp = false;
        if (pWait->fFreeMe)
        {
            pWait->fFreeMe = false;
            pWait->fReqEvents = 0;
            pWait->fResEvents = 0;
            pWait->pHGCMReq = nullptr;
            quilGuestListMoveToEnd(&pDevExt->FreeList, pWait);
        }
        else
            quilGuestListMoveToEnd(&pDevExt->WokenUpList, pWait);
    }
    RTSpinlockReleaseNoInts(pDevExt->EventSpinlock, &tmp);
}

bool QuilGuestCommonISR(QUILGUESTDEVEXT *pDevExt) noexcept
{
    if (!pDevExt->pIrqAckEvents || !pDevExt->pVMMDevMemory)
        return false;
    RTSPINLOCKTMP tmp{};
    RTSpinlockAcquireNoInts(pDevExt->EventSpinlock, &tmp);
    if (!quilGuestDeviceHasEvents(pDevExt))
    {
        RTSpinlockReleaseNoInts(pDevExt->EventSpinlock, &tmp);
        return false;
    }

    VMMDevReqEventsAck *pReq = pDevExt->pIrqAckEvents;
    pReq->header.rc = VERR_INTERNAL_ERROR;
    pReq->fEvents = 0;
    WRITE_PORT_ULONG(reinterpret_cast<PULONG>(uintptr_t(pDevExt->IOPortBase)), ULONG(pDevExt->PhysIrqAckEvents));
    bool fMousePositionChanged = false;
    if (RT_SUCCESS(__atomic_load_n(&pReq->header.rc, __ATOMIC_ACQUIRE)))
    {
        uint32_t fEvents = pReq->fEvents;
        if (fEvents & VMMDEV_EVENT_MOUSE_POSITION)
        {
            fMousePositionChanged = true;
            fEvents &= ~VMMDEV_EVENT_MOUSE_POSITION;
        }
        if (fEvents & VMMDEV_EVENT_HGCM_COMPLETED)
        {
            QuilGuestWaiter *pNext;
            for (QuilGuestWaiter *pWait = quilGuestListFirst(&pDevExt->HGCMWaitList); pWait; pWait = pNext)
            {
                pNext = quilGuestListNext(&pDevExt->HGCMWaitList, pWait);
                if (!quilGuestHGCMDone(pWait->pHGCMReq))
                    continue;
                pWait->fResEvents = VMMDEV_EVENT_HGCM_COMPLETED;
                quilGuestListMoveToEnd(&pDevExt->WakeUpList, pWait);
            }
            fEvents &= ~VMMDEV_EVENT_HGCM_COMPLETED;
        }
        fEvents |= __atomic_load_n(&pDevExt->f32PendingEvents, __ATOMIC_RELAXED);
        QuilGuestWaiter *pNext;
        for (QuilGuestWaiter *pWait = quilGuestListFirst(&pDevExt->WaitList); pWait && fEvents; pWait = pNext)
        {
            pNext = quilGuestListNext(&pDevExt->WaitList, pWait);
            uint32_t const fHandled = pWait->fReqEvents & fEvents;
            if (!fHandled || pWait->fResEvents)
                continue;
            pWait->fResEvents = fHandled;
            quilGuestListMoveToEnd(&pDevExt->WakeUpList, pWait);
            fEvents &= ~fHandled;
        }
        __atomic_store_n(&pDevExt->f32PendingEvents, fEvents, __ATOMIC_RELAXED);
    }
    RTSpinlockReleaseNoInts(pDevExt->EventSpinlock, &tmp);
    if (fMousePositionChanged)
        __atomic_add_fetch(&pDevExt->u32MousePosChangedSeq, 1, __ATOMIC_SEQ_CST);
    return true;
}

bool QuilGuestHasDeferredWork(QUILGUESTDEVEXT *pDevExt) noexcept
{
    return __atomic_load_n(&pDevExt->u32MousePosChangedSeq, __ATOMIC_SEQ_CST) != 0
        || __atomic_load_n(&pDevExt->WakeUpList.pNext, __ATOMIC_RELAXED) != &pDevExt->WakeUpList;
}

void QuilGuestDeferredRoutine(QUILGUESTDEVEXT *pDevExt) noexcept
{
    if (__atomic_exchange_n(&pDevExt->u32MousePosChangedSeq, 0, __ATOMIC_SEQ_CST))
    {
        RTSPINLOCKTMP tmp{};
        RTSpinlockAcquire(pDevExt->MouseNotifySpinlock, &tmp);
        if (pDevExt->pfnMouseNotify)
            pDevExt->pfnMouseNotify(pDevExt->pvMouseNotify);
        RTSpinlockRelease(pDevExt->MouseNotifySpinlock, &tmp);
    }
    QuilGuestWaitDoWakeUps(pDevExt);
}

void QuilGuestMouseNotifySet(QUILGUESTDEVEXT *pDevExt, const QuilGuestMouseNotifyRecord *pRecord) noexcept
{
    RTSPINLOCKTMP tmp{};
    RTSpinlockAcquire(pDevExt->MouseNotifySpinlock, &tmp);
    pDevExt->pfnMouseNotify = pRecord->pfnNotify;
    pDevExt->pvMouseNotify = pRecord->pfnNotify ? pRecord->pvUser : nullptr;
    RTSpinlockRelease(pDevExt->MouseNotifySpinlock, &tmp);
}

int quilGuestIOCtlWaitEvent(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession, QuilGuestWaitEventInfo *pInfo,
                            size_t *pcbDataReturned) noexcept
{
    *pcbDataReturned = sizeof(*pInfo);
    uint32_t const fReqEvents = pInfo->u32EventMaskIn;
    uint32_t const cMillies = pInfo->u32TimeoutIn;
    pInfo->u32Result = QUILGUEST_WAITEVENT_ERROR;
    pInfo->u32EventFlagsOut = 0;
    if (!fReqEvents)
        return VERR_INVALID_PARAMETER;

    RTSPINLOCKTMP tmp{};
    RTSpinlockAcquireNoInts(pDevExt->EventSpinlock, &tmp);
    uint32_t fMatches = quilGuestTakePendingLocked(pDevExt, fReqEvents);
    RTSpinlockReleaseNoInts(pDevExt->EventSpinlock, &tmp);
    if (fMatches)
    {
        pInfo->u32EventFlagsOut = fMatches;
        pInfo->u32Result = QUILGUEST_WAITEVENT_OK;
        return VINF_SUCCESS;
    }
    if (!cMillies)
    {
        pInfo->u32Result = QUILGUEST_WAITEVENT_TIMEOUT;
        return VERR_TIMEOUT;
    }

    QuilGuestWaiter *pWait = QuilGuestWaitAlloc(pDevExt, pSession);
    if (!pWait)
        return VERR_NO_MEMORY;
    pWait->fReqEvents = fReqEvents;
    RTSpinlockAcquireNoInts(pDevExt->EventSpinlock, &tmp);
    quilGuestListMoveToEnd(&pDevExt->WaitList, pWait);
    fMatches = quilGuestTakePendingLocked(pDevExt, fReqEvents);
    if (fMatches)
    {
        quilGuestWaitFreeLocked(pDevExt, pWait);
        RTSpinlockReleaseNoInts(pDevExt->EventSpinlock, &tmp);
        pInfo->u32EventFlagsOut = fMatches;
        pInfo->u32Result = QUILGUEST_WAITEVENT_OK;
        return VINF_SUCCESS;
    }
    RTSpinlockReleaseNoInts(pDevExt->EventSpinlock, &tmp);

    int rc = quilGuestIsUserSession(pSession) ? RTSemEventMultiWaitNoResume(pWait->Event, cMillies)
                                              : RTSemEventMultiWait(pWait->Event, cMillies);
    if (rc == VERR_SEM_DESTROYED)
        return rc;

    // An event assigned while the wait was ending still counts.
    RTSpinlockAcquireNoInts(pDevExt->EventSpinlock, &tmp);
    uint32_t const fResEvents = pWait->fResEvents;
    quilGuestWaitFreeLocked(pDevExt, pWait);
    RTSpinlockReleaseNoInts(pDevExt->EventSpinlock, &tmp);

    if (fResEvents == QUILGUEST_WAITER_CANCELLED)
    {
        pInfo->u32Result = QUILGUEST_WAITEVENT_INTERRUPTED;
        return VERR_INTERRUPTED;
    }
    if (fResEvents)
    {
        pInfo->u32EventFlagsOut = fResEvents;
        pInfo->u32Result = QUILGUEST_WAITEVENT_OK;
        return VINF_SUCCESS;
    }
    if (rc == VERR_INTERRUPTED)
    {
        pInfo->u32Result = QUILGUEST_WAITEVENT_INTERRUPTED;
        return rc;
    }
    if (rc == VERR_TIMEOUT)
    {
        pInfo->u32Result = QUILGUEST_WAITEVENT_TIMEOUT;
        return rc;
    }
    if (RT_SUCCESS(rc))
    {
        quilGuestLogRelCounted(&g_cQuilGuestLogNoEvents, 1, QUILGUEST_LOG_MAX,
                               "QuilGuestCommonIOCtl: WAITEVENT: returns %Rrc but no events!\n", rc);
        rc = VERR_INTERNAL_ERROR;
    }
    return rc;
}

int quilGuestIOCtlCancelAllWaits(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession) noexcept
{
    RTSPINLOCKTMP tmp{};
    RTSpinlockAcquireNoInts(pDevExt->EventSpinlock, &tmp);
    QuilGuestWaiter *pNext;
    for (QuilGuestWaiter *pWait = quilGuestListFirst(&pDevExt->WaitList); pWait; pWait = pNext)
    {
        pNext = quilGuestListNext(&pDevExt->WaitList, pWait);
        if (pWait->pSession != pSession)
            continue;
        pWait->fResEvents = QUILGUEST_WAITER_CANCELLED;
        quilGuestListMoveToEnd(&pDevExt->WakeUpList, pWait);
    }
    RTSpinlockReleaseNoInts(pDevExt->EventSpinlock, &tmp);
    QuilGuestWaitDoWakeUps(pDevExt);
    return VINF_SUCCESS;
}

int QuilGuestHGCMAsyncWaitCallback(VMMDevReqHeader *pHdr, void *pvUser, uint32_t u32Timeout) noexcept
{
    return quilGuestHGCMAsyncWait(pHdr, static_cast<QUILGUESTDEVEXT *>(pvUser), false, u32Timeout);
}

int QuilGuestHGCMAsyncWaitCallbackInterruptible(VMMDevReqHeader *pHdr, void *pvUser, uint32_t u32Timeout) noexcept
{
    return quilGuestHGCMAsyncWait(pHdr, static_cast<QUILGUESTDEVEXT *>(pvUser), true, u32Timeout);
}
