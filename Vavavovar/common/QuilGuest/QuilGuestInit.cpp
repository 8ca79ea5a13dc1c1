// The device extension's initialisation and deletion, sessions, and the driver's release log.
#include "QuilGuestInternal.h"

#include <QuilDev/DeviceMemory.h>
#include <QuilDev/Requests.h>

#include <qugl/QuglPhysHeap.h>
#include <qugl/QuglReq.h>

#include <rt/err.h>
#include <rt/log.h>
#include <rt/mem.h>

#include <cstdarg>
#include <cstring>
#include <initializer_list>

namespace {

/** The group the kernel drivers' release messages go to. */
constexpr uint32_t kQuilGuestLogGroup = 129;
/** What the driver clears of the guest's capabilities at its start. */
constexpr uint32_t kfQuilGuestCapsClearedAtStart = 0x4;

void quilGuestLogRelV(const char *pszFormat, va_list va) noexcept
{
    RTLogRelLoggerV(nullptr, RTLOGGRPFLAGS_LEVEL_1, kQuilGuestLogGroup, pszFormat, va);
}

void quilGuestDestroyLocks(QUILGUESTDEVEXT *pDevExt) noexcept
{
    RTSpinlockDestroy(pDevExt->EventSpinlock);
    RTSpinlockDestroy(pDevExt->SessionSpinlock);
    RTSpinlockDestroy(pDevExt->MouseNotifySpinlock);
    RTSemFastMutexDestroy(pDevExt->MemBalloonMtx);
    pDevExt->EventSpinlock = NIL_RTSPINLOCK;
    pDevExt->SessionSpinlock = NIL_RTSPINLOCK;
    pDevExt->MouseNotifySpinlock = NIL_RTSPINLOCK;
    pDevExt->MemBalloonMtx = NIL_RTSEMFASTMUTEX;
}

void quilGuestDestroyList(QuilGuestWaitList *pList) noexcept
{
    while (QuilGuestWaiter *pWait = quilGuestListFirst(pList))
    {
        quilGuestListUnlink(pWait);
        RTSemEventMultiDestroy(pWait->Event);
        RTMemFree(pWait);
    }
}

int quilGuestCreateSession(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION **ppSession, bool fUser) noexcept
{
    auto *pSession = static_cast<QUILGUESTSESSION *>(RTMemAllocZ(sizeof(QUILGUESTSESSION)));
    if (!pSession)
    {
        quilGuestLogRel(fUser ? "QuilGuestCreateUserSession: no memory!\n" : "QuilGuestCreateKernelSession: no memory!\n");
        return VERR_NO_MEMORY;
    }
    pSession->pDevExt = pDevExt;
    pSession->Process = fUser ? RTProcSelf() : QUILGUEST_NIL_PROCESS;
    pSession->R0Process = fUser ? RTR0ProcHandleSelf() : NIL_RTR0PROCESS;
    *ppSession = pSession;
    return VINF_SUCCESS;
}

} // namespace

void quilGuestLogRel(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    quilGuestLogRelV(pszFormat, va);
    va_end(va);
}

void quilGuestLogRelCounted(uint32_t *pcCount, uint32_t uFirst, uint32_t uLast, const char *pszFormat, ...) noexcept
{
    uint32_t const c = __atomic_add_fetch(pcCount, 1, __ATOMIC_RELAXED);
    if (c < uFirst || c > uLast)
        return;
    va_list va;
    va_start(va, pszFormat);
    quilGuestLogRelV(pszFormat, va);
    va_end(va);
}

int QuilGuestInitDevExt(QUILGUESTDEVEXT *pDevExt, uint16_t IOPortBase, void *pvMMIOBase, uint32_t cbMMIO,
                        uint32_t enmOSType, uint32_t fFixedEvents) noexcept
{
    memset(pDevExt, 0, sizeof(*pDevExt));
    pDevExt->IOPortBase = IOPortBase;
    pDevExt->PhysIrqAckEvents = ~uint64_t(0);
    pDevExt->fFixedEvents = fFixedEvents | VMMDEV_EVENT_HGCM_COMPLETED;
    for (QuilGuestWaitList *pList : {&pDevExt->WaitList, &pDevExt->HGCMWaitList, &pDevExt->WakeUpList,
                                     &pDevExt->WokenUpList, &pDevExt->FreeList})
        quilGuestListInit(pList);
    pDevExt->fBalloonUseKernelAPI = true;

    if (pvMMIOBase)
    {
        auto *pMemory = static_cast<VMMDevMemory *>(pvMMIOBase);
        if (pMemory->version == VMMDEV_MEMORY_VERSION && pMemory->size >= 32 && pMemory->size <= cbMMIO)
            pDevExt->pVMMDevMemory = pMemory;
        else
            quilGuestLogRel("QuilGuestInitDevExt: Bogus VMMDev memory; u32Version=%RX32 (expected %RX32) u32Size=%RX32 (expected <= %RX32)\n",
                            pMemory->version, VMMDEV_MEMORY_VERSION, pMemory->size, cbMMIO);
    }

    int rc = RTSpinlockCreate(&pDevExt->EventSpinlock);
    if (RT_SUCCESS(rc))
        rc = RTSpinlockCreate(&pDevExt->SessionSpinlock);
    if (RT_SUCCESS(rc))
        rc = RTSpinlockCreate(&pDevExt->MouseNotifySpinlock);
    if (RT_FAILURE(rc))
    {
        quilGuestLogRel("QuilGuestInitDevExt: failed to create spinlock, rc=%Rrc!\n", rc);
        quilGuestDestroyLocks(pDevExt);
        return rc;
    }
    rc = RTSemFastMutexCreate(&pDevExt->MemBalloonMtx);
    if (RT_FAILURE(rc))
    {
        quilGuestLogRel("QuilGuestInitDevExt: failed to create mutex, rc=%Rrc!\n", rc);
        quilGuestDestroyLocks(pDevExt);
        return rc;
    }

    rc = QuglInit(IOPortBase, pDevExt->pVMMDevMemory);
    if (RT_FAILURE(rc))
    {
        quilGuestLogRel("QuilGuestInitDevExt: QuglInit failed, rc=%Rrc\n", rc);
        quilGuestDestroyLocks(pDevExt);
        return rc;
    }

    VMMDevReqHeader *pAck = nullptr;
    rc = QuglGRAlloc(&pAck, sizeof(VMMDevReqEventsAck), VMMREQ_EVENTS_ACK);
    if (RT_FAILURE(rc))
    {
        quilGuestLogRel("QuilGuestInitDevExt: QuilGRAlloc failed, rc=%Rrc\n", rc);
        QuglTerminate();
        quilGuestDestroyLocks(pDevExt);
        return rc;
    }
    pDevExt->PhysIrqAckEvents = QuglPhysHeapGetPhysAddr(pAck);

    rc = QuilReportGuestInfo(enmOSType);
    if (RT_FAILURE(rc))
        quilGuestLogRel("QuilGuestInitDevExt: QuilReportGuestInfo failed, rc=%Rrc\n", rc);
    else
    {
        rc = quilGuestSetFilterMask(pDevExt->fFixedEvents);
        if (RT_FAILURE(rc))
            quilGuestLogRel("QuilGuestInitDevExt: quilGuestSetFilterMask failed, rc=%Rrc\n", rc);
        else
        {
            rc = QuilGuestSetGuestCapabilities(0, kfQuilGuestCapsClearedAtStart);
            if (RT_FAILURE(rc))
                quilGuestLogRel("QuilGuestInitDevExt: QuilGuestSetGuestCapabilities failed, rc=%Rrc\n", rc);
        }
    }
    if (RT_FAILURE(rc))
    {
        QuglGRFree(pAck);
        pDevExt->PhysIrqAckEvents = ~uint64_t(0);
        QuglTerminate();
        quilGuestDestroyLocks(pDevExt);
        return rc;
    }

    // Published last: the interrupt routine does nothing without it.
    __atomic_store_n(&pDevExt->pIrqAckEvents, reinterpret_cast<VMMDevReqEventsAck *>(pAck), __ATOMIC_RELEASE);
    quilGuestInitFixateGuestMappings(pDevExt);
    rc = QuilReportGuestDriverStatus(true);
    if (RT_FAILURE(rc))
        quilGuestLogRel("QuilGuestInitDevExt: QuilReportGuestDriverStatus failed, rc=%Rrc\n", rc);
    return VINF_SUCCESS;
}

void QuilGuestDeleteDevExt(QUILGUESTDEVEXT *pDevExt) noexcept
{
    quilGuestTermUnfixGuestMappings(pDevExt);
    QuilGuestSetGuestCapabilities(0, UINT32_MAX);
    quilGuestSetFilterMask(0);
    quilGuestCloseMemBalloon(pDevExt, nullptr);
    quilGuestDestroyLocks(pDevExt);
    for (QuilGuestWaitList *pList : {&pDevExt->WaitList, &pDevExt->HGCMWaitList, &pDevExt->WakeUpList,
                                     &pDevExt->WokenUpList, &pDevExt->FreeList})
        quilGuestDestroyList(pList);
    // The acknowledge request goes with the library's heap.
    QuglTerminate();
    pDevExt->pVMMDevMemory = nullptr;
    pDevExt->IOPortBase = 0;
    pDevExt->pIrqAckEvents = nullptr;
}

int QuilGuestCreateUserSession(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION **ppSession) noexcept
{
    return quilGuestCreateSession(pDevExt, ppSession, true);
}

int QuilGuestCreateKernelSession(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION **ppSession) noexcept
{
    return quilGuestCreateSession(pDevExt, ppSession, false);
}

void QuilGuestCloseSession(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession) noexcept
{
    quilGuestSessionDisconnectAll(pDevExt, pSession);
    pSession->Process = QUILGUEST_NIL_PROCESS;
    pSession->R0Process = NIL_RTR0PROCESS;
    pSession->pDevExt = nullptr;
    quilGuestCloseMemBalloon(pDevExt, pSession);
    RTMemFree(pSession);
}
