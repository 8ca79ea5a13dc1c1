// Manual-reset event semaphores.
//
// Linux notes:
// - Interruptions are the runtime's alert (see waitblock-posix.cpp).
// - A resumed wait goes on only for the time that is left until its deadline, not for the
//   whole timeout again.
// - A wait that cannot end at once watches for its signal for up to 100 us (a few pauses, then
//   yielding the processor between looks, never past its deadline) before it sleeps. Each event
//   learns whether watching pays: after two watches in a row that saw no signal, its waits sleep
//   at once, and only every sixteenth watches again to find out whether that changed; a watch
//   that sees the signal makes them all watch again. So a thread whose signals come late (an
//   idle worker between messages) does not burn a processor for nothing on every wait, which on
//   a busy host is taken from the threads that have work.
// - No wait watches while every processor it may run on is taken (rtWaitSpareProcessor): the
//   thread that is to signal would then wait for the watcher's processor.
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/semevent.h>
#include <rt/thread.h>
#include <rt/time.h>

#include "semevent-core.h"
#include "semevent-internal.h"
#include "../../common/misc/semwait-internal.h"

#include <atomic>
#include <new>

namespace {

constexpr uint32_t kSemEventMultiMagic = UINT32_C(0x19200102);
/** How long a wait watches for its signal before it sleeps: waking a sleeping thread costs tens
 *  of microseconds on virtual processors, more than the hand-offs between two threads that post
 *  a message and wait for its completion often take. */
constexpr uint64_t kcNsWaitWatch = 100000;
/** Watches in a row that saw no signal, after which an event's waits sleep at once... */
constexpr uint32_t kcWatchMissesMax = 2;
/** ...but for every this many, which watch again. */
constexpr uint32_t kcWatchProbeEvery = 16;
constexpr uint32_t kSemEventMultiMagicDead = UINT32_C(0xE6DFFEFD);

} // namespace

struct RTSEMEVENTMULTIINT
{
    uint32_t u32Magic;
    /** The waits in a row that had to sleep (watched in vain, or did not watch); atomic, a hint
     *  only, so that concurrent waiters may overwrite each other's counts. */
    uint32_t cWatchMisses;
    RTEVENTCORE Core;
};

namespace {

bool isLive(RTSEMEVENTMULTIINT *pThis) noexcept
{
    return RT_VALID_PTR(pThis) && std::atomic_ref<uint32_t>(pThis->u32Magic).load(std::memory_order_relaxed) == kSemEventMultiMagic;
}

/** One wait on the core, watching first when the event's recent waits say that it pays. */
int eventMultiWaitOnce(RTSEMEVENTMULTIINT *pThis, uint32_t cMillies) noexcept
{
    std::atomic_ref<uint32_t> cMisses(pThis->cWatchMisses);
    uint32_t const cSeen = cMisses.load(std::memory_order_relaxed);
    RTEVENTWATCH Watch;
    if (cSeen < kcWatchMissesMax || (cSeen - kcWatchMissesMax) % kcWatchProbeEvery == kcWatchProbeEvery - 1)
        Watch.cNs = kcNsWaitWatch;
    int const rc = rtEventCoreWait(&pThis->Core, false, rtWaitDeadlineFromMillies(cMillies), &Watch);
    if (Watch.fCaught)
        cMisses.store(0, std::memory_order_relaxed);
    else if (Watch.fQueued && cSeen < UINT32_MAX)
        cMisses.store(cSeen + 1, std::memory_order_relaxed);
    return rc;
}

} // namespace

int RTSemEventMultiCreate(RTSEMEVENTMULTI *phEventMultiSem) noexcept
{
    return RTSemEventMultiCreateEx(phEventMultiSem, 0, NIL_RTLOCKVALCLASS, nullptr);
}

int RTSemEventMultiCreateEx(RTSEMEVENTMULTI *phEventMultiSem, uint32_t fFlags, RTLOCKVALCLASS, const char *, ...) noexcept
{
    if (fFlags > RTSEMEVENTMULTI_CREATE_NO_VALIDATION)
        return VERR_INVALID_PARAMETER;
    void *pv = RTMemAllocTag(sizeof(RTSEMEVENTMULTIINT), RTMEM_TAG_HERE);
    if (!pv)
        return VERR_NO_MEMORY;
    auto *pThis = new (pv) RTSEMEVENTMULTIINT;
    pThis->cWatchMisses = 0;
    rtEventCoreInit(&pThis->Core);
    std::atomic_ref<uint32_t>(pThis->u32Magic).store(kSemEventMultiMagic, std::memory_order_release);
    *phEventMultiSem = pThis;
    return VINF_SUCCESS;
}

int RTSemEventMultiDestroy(RTSEMEVENTMULTI hEventMultiSem) noexcept
{
    if (hEventMultiSem == NIL_RTSEMEVENTMULTI)
        return VINF_SUCCESS;
    if (!RT_VALID_PTR(hEventMultiSem))
        return VERR_INVALID_HANDLE;
    uint32_t uExpected = kSemEventMultiMagic;
    if (!std::atomic_ref<uint32_t>(hEventMultiSem->u32Magic).compare_exchange_strong(uExpected, kSemEventMultiMagicDead))
        return VERR_INVALID_HANDLE;
    rtEventCoreTerm(&hEventMultiSem->Core);
    RTMemFree(hEventMultiSem);
    return VINF_SUCCESS;
}

int RTSemEventMultiSignal(RTSEMEVENTMULTI hEventMultiSem) noexcept
{
    if (!isLive(hEventMultiSem))
        return VERR_INVALID_HANDLE;
    rtEventCoreSignal(&hEventMultiSem->Core, false);
    return VINF_SUCCESS;
}

int RTSemEventMultiReset(RTSEMEVENTMULTI hEventMultiSem) noexcept
{
    if (!isLive(hEventMultiSem))
        return VERR_INVALID_HANDLE;
    rtEventCoreReset(&hEventMultiSem->Core);
    return VINF_SUCCESS;
}

int RTSemEventMultiWaitEx(RTSEMEVENTMULTI hEventMultiSem, uint32_t fFlags, uint64_t uTimeout) noexcept
{
    if (!isLive(hEventMultiSem))
        return VERR_INVALID_HANDLE;
    if (!rtSemWaitFlagsAreValid(fFlags))
        return VERR_INVALID_PARAMETER;

    RTSEMWAITTIMEOUT const Wait = rtSemWaitTimeout(fFlags, uTimeout, RTTimeSystemMilliTS());
    RTTHREAD const hSelf = RTThreadSelf();
    RTThreadBlocking(hSelf, RTTHREADSTATE_EVENT_MULTI, true);
    int rc = eventMultiWaitOnce(hEventMultiSem, Wait.cMillies);
    if (fFlags & RTSEMWAIT_FLAGS_RESUME)
    {
        while (rc == VERR_INTERRUPTED)
        {
            uint64_t const uNow = RTTimeSystemMilliTS();
            if (Wait.uDeadlineMs != UINT64_MAX && uNow >= Wait.uDeadlineMs)
            {
                rc = VERR_TIMEOUT;
                break;
            }
            uint64_t const cLeft = Wait.uDeadlineMs - uNow;
            uint32_t const cMillies = Wait.uDeadlineMs == UINT64_MAX || cLeft >= RT_INDEFINITE_WAIT
                                    ? RT_INDEFINITE_WAIT : static_cast<uint32_t>(cLeft);
            rc = eventMultiWaitOnce(hEventMultiSem, cMillies);
        }
    }
    RTThreadUnblocked(hSelf, RTTHREADSTATE_EVENT_MULTI);
    return rc;
}

int RTSemEventMultiWaitExDebug(RTSEMEVENTMULTI hEventMultiSem, uint32_t fFlags, uint64_t uTimeout,
                               RTHCUINTPTR, const char *, unsigned, const char *) noexcept
{
    return RTSemEventMultiWaitEx(hEventMultiSem, fFlags, uTimeout);
}

int RTSemEventMultiWait(RTSEMEVENTMULTI hEventMultiSem, uint32_t cMillies) noexcept
{
    if (cMillies == RT_INDEFINITE_WAIT)
        return RTSemEventMultiWaitEx(hEventMultiSem, RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_INDEFINITE, 0);
    return RTSemEventMultiWaitEx(hEventMultiSem,
                                 RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_RELATIVE | RTSEMWAIT_FLAGS_MILLISECS,
                                 cMillies);
}

int RTSemEventMultiWaitNoResume(RTSEMEVENTMULTI hEventMultiSem, uint32_t cMillies) noexcept
{
    if (cMillies == RT_INDEFINITE_WAIT)
        return RTSemEventMultiWaitEx(hEventMultiSem, RTSEMWAIT_FLAGS_NORESUME | RTSEMWAIT_FLAGS_INDEFINITE, 0);
    return RTSemEventMultiWaitEx(hEventMultiSem,
                                 RTSEMWAIT_FLAGS_NORESUME | RTSEMWAIT_FLAGS_RELATIVE | RTSEMWAIT_FLAGS_MILLISECS,
                                 cMillies);
}

void RTSemEventMultiSetSignaller(RTSEMEVENTMULTI, RTTHREAD) noexcept {}
void RTSemEventMultiAddSignaller(RTSEMEVENTMULTI, RTTHREAD) noexcept {}
void RTSemEventMultiRemoveSignaller(RTSEMEVENTMULTI, RTTHREAD) noexcept {}

uint32_t rtSemEventMultiWaiterCount(RTSEMEVENTMULTI hEventMultiSem) noexcept
{
    return isLive(hEventMultiSem) ? rtEventCoreWaiterCount(&hEventMultiSem->Core) : 0;
}
