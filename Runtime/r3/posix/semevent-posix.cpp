// Auto-reset event semaphores.
//
// Linux notes:
// - A signal releases the waiter that began to wait first; the critical sections rely on this
//   to let their waiters out in arrival order (the line of semevent-internal.h).
// - Interruptions are the runtime's alert (see waitblock-posix.cpp); RTSemEventWait goes on
//   for the time that is left.
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/semevent.h>
#include <rt/thread.h>
#include <rt/time.h>

#include "semevent-core.h"
#include "semevent-internal.h"

#include <atomic>
#include <new>

namespace {

// Wraps the shared event core in a validated handle and always runs it in auto-reset mode, so one
// signal releases one wait. Create builds the core and then marks the object live; the other calls
// check that mark before they touch the core, and destroy clears it before tearing the core down.
// Timed and endless waits funnel through one single-attempt wait, which the public functions
// repeat after an interruption. The critical section line works on the same queue and signalled
// state as plain waits.
constexpr uint32_t kSemEventMagic = UINT32_C(0x19601110);
constexpr uint32_t kSemEventMagicDead = UINT32_C(0xE69FEEEF);

} // namespace

struct RTSEMEVENTINT
{
    uint32_t u32Magic;
    RTEVENTCORE Core;
    uint32_t fFlags;
};

namespace {

bool isLive(RTSEMEVENTINT *pThis) noexcept
{
    return RT_VALID_PTR(pThis) && std::atomic_ref<uint32_t>(pThis->u32Magic).load(std::memory_order_relaxed) == kSemEventMagic;
}

} // namespace

int RTSemEventCreate(RTSEMEVENT *phEventSem) noexcept
{
    return RTSemEventCreateEx(phEventSem, 0, NIL_RTLOCKVALCLASS, nullptr);
}

int RTSemEventCreateEx(RTSEMEVENT *phEventSem, uint32_t fFlags, RTLOCKVALCLASS, const char *, ...) noexcept
{
    if (fFlags & ~(RTSEMEVENT_CREATE_NO_VALIDATION | RTSEMEVENT_CREATE_BOOTSTRAP))
        return VERR_INVALID_PARAMETER;
    // The allocator chosen here is recorded through fFlags, because destroy must free with its
    // counterpart.
    void *pv = (fFlags & RTSEMEVENT_CREATE_BOOTSTRAP) ? rtMemAllocNative(sizeof(RTSEMEVENTINT))
                                                     : RTMemAllocTag(sizeof(RTSEMEVENTINT), RTMEM_TAG_HERE);
    if (!pv)
        return VERR_NO_MEMORY;
    auto *pThis = new (pv) RTSEMEVENTINT;
    rtEventCoreInit(&pThis->Core);
    pThis->fFlags = fFlags;
    // Comes after the core and flags are set up, since from here on isLive accepts the handle.
    std::atomic_ref<uint32_t>(pThis->u32Magic).store(kSemEventMagic, std::memory_order_release);
    *phEventSem = pThis;
    return VINF_SUCCESS;
}

int RTSemEventDestroy(RTSEMEVENT hEventSem) noexcept
{
    if (hEventSem == NIL_RTSEMEVENT)
        return VINF_SUCCESS;
    if (!RT_VALID_PTR(hEventSem))
        return VERR_INVALID_HANDLE;
    uint32_t uExpected = kSemEventMagic;
    // The exchange lets one of several destroy calls through; a call that finds the dead magic
    // gets VERR_INVALID_HANDLE and frees nothing.
    if (!std::atomic_ref<uint32_t>(hEventSem->u32Magic).compare_exchange_strong(uExpected, kSemEventMagicDead))
        return VERR_INVALID_HANDLE;
    rtEventCoreTerm(&hEventSem->Core);
    if (hEventSem->fFlags & RTSEMEVENT_CREATE_BOOTSTRAP)
        rtMemFreeNative(hEventSem);
    else
        RTMemFree(hEventSem);
    return VINF_SUCCESS;
}

int RTSemEventSignal(RTSEMEVENT hEventSem) noexcept
{
    if (!isLive(hEventSem))
        return VERR_INVALID_HANDLE;
    // Signals do not add up: two with nobody queued set the same flag, so one later wait passes
    // and the next one blocks.
    rtEventCoreSignal(&hEventSem->Core, true);
    return VINF_SUCCESS;
}

namespace {

int eventWaitNoResume(RTSEMEVENT hEventSem, uint32_t cMillies, uint64_t cNsSpin) noexcept
{
    if (!isLive(hEventSem))
        return VERR_INVALID_HANDLE;
    RTTHREAD const hSelf = RTThreadSelf();
    RTThreadBlocking(hSelf, RTTHREADSTATE_EVENT, true);
    RTEVENTWATCH Watch;
    Watch.cNs = cNsSpin;
    int const rc = rtEventCoreWait(&hEventSem->Core, true, rtWaitDeadlineFromMillies(cMillies), &Watch);
    RTThreadUnblocked(hSelf, RTTHREADSTATE_EVENT);
    return rc;
}

} // namespace

int RTSemEventWaitNoResume(RTSEMEVENT hEventSem, uint32_t cMillies) noexcept
{
    return eventWaitNoResume(hEventSem, cMillies, 0);
}

int rtSemEventWaitSpinning(RTSEMEVENT hEventSem, uint64_t cNsSpin) noexcept
{
    int rc;
    // Each retry queues again at the end and gets the full cNsSpin anew.
    do
        rc = eventWaitNoResume(hEventSem, RT_INDEFINITE_WAIT, cNsSpin);
    while (rc == VERR_INTERRUPTED);
    return rc;
}

int RTSemEventWait(RTSEMEVENT hEventSem, uint32_t cMillies) noexcept
{
    int rc;
    // Handled apart because subtracting elapsed time would turn the endless wait into a finite
    // one.
    if (cMillies == RT_INDEFINITE_WAIT)
    {
        do
            rc = RTSemEventWaitNoResume(hEventSem, RT_INDEFINITE_WAIT);
        while (rc == VERR_INTERRUPTED);
        return rc;
    }
    uint64_t const uStart = RTTimeMilliTS();
    rc = RTSemEventWaitNoResume(hEventSem, cMillies);
    while (rc == VERR_INTERRUPTED)
    {
        uint64_t const cElapsed = RTTimeMilliTS() - uStart;
        if (cElapsed >= cMillies)
            return VERR_TIMEOUT;
        // With cMillies 100 and an interruption after 30 ms, this waits 70 more; one at 100 ms or
        // later returns VERR_TIMEOUT above. The check keeps the difference at 1 or more and the
        // cast lossless.
        rc = RTSemEventWaitNoResume(hEventSem, cMillies - static_cast<uint32_t>(cElapsed));
    }
    return rc;
}

void RTSemEventSetSignaller(RTSEMEVENT, RTTHREAD) noexcept {}
void RTSemEventAddSignaller(RTSEMEVENT, RTTHREAD) noexcept {}
void RTSemEventRemoveSignaller(RTSEMEVENT, RTTHREAD) noexcept {}

std::atomic<uint32_t> *rtSemEventHeir(RTSEMEVENT hEventSem) noexcept
{
    // Points into the event itself, so it must not be used after destroy.
    return isLive(hEventSem) ? &hEventSem->Core.uHeir : nullptr;
}

int rtSemEventReleaseHeir(RTSEMEVENT hEventSem) noexcept
{
    if (!isLive(hEventSem))
        return VERR_INVALID_HANDLE;
    rtEventCoreReleaseHeir(&hEventSem->Core);
    return VINF_SUCCESS;
}

bool rtSemEventHandToPatientHeir(RTSEMEVENT hEventSem, uint64_t uJoinedBeforeNs, void (*pfnHand)(void *),
                                 void *pvUser) noexcept
{
    // On success pfnHand runs on the calling thread, after the core's lock is left.
    return isLive(hEventSem) && rtEventCoreHandToPatientHeir(&hEventSem->Core, uJoinedBeforeNs, pfnHand, pvUser);
}

int rtSemEventWaitInLine(RTSEMEVENT hEventSem, bool fBack, bool fWants, bool (*pfnOpen)(void *), void *pvUser) noexcept
{
    if (!isLive(hEventSem))
        return VERR_INVALID_HANDLE;
    // pfnOpen is called only with fBack, and not when a pending signal ends the wait at once.
    rtEventCoreWaitInLine(&hEventSem->Core, fBack, fWants, pfnOpen, pvUser);
    return VINF_SUCCESS;
}

uint32_t rtSemEventWaiterCount(RTSEMEVENT hEventSem) noexcept
{
    return isLive(hEventSem) ? rtEventCoreWaiterCount(&hEventSem->Core) : 0;
}
