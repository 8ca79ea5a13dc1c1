// Critical sections.
//
// A contended enter first tries to take the section as it comes free, before it counts itself
// as a waiter. Once counted it can only get the section by the direct hand-over of a leave,
// which costs a wake-up (10 to 20 us measured on a busy 8-core host) while the section stays
// reserved for a thread that is not running yet, and every thread that arrives meanwhile must
// count itself behind it: sleeping waiters turn a busy section into a queue that moves one
// wake-up at a time. The tries (rtSpinUntil) first pause, for an owner that runs on another
// processor and leaves within a moment; the number of pause tries adapts per thread to what
// recent successful tries needed, so that it shrinks where pausing rarely pays. After that the
// owner is taken not to be running (preempted, or a waiter still waking up to take over), and
// the tries yield the processor between them. The bound of all tries, kCritSectSpinNs, is a
// few wake-ups: spinning longer than a sleep and a wake-up would take cannot pay. A counted
// waiter, too, looks for its hand-over for a while (kCritSectWaitSpinNs) before it sleeps, so
// that a short queue moves without wake-ups. The uncontended enter only reads the count before
// its atomic add; the leave, the hand-over and the count's meaning are unchanged (a section that
// was handed to a waiter never reads free, so trying threads cannot take it from the waiter).
//
// Linux notes:
// - Waiters are handed the section in the order in which they began to wait: the section's
//   event releases its oldest waiter first.
// - A leave by a thread that does not own the section is refused with VERR_NOT_OWNER and
//   changes nothing; try-enter refuses a section that is not initialised.
#include <rt/assert.h>
#include <rt/critsect.h>
#include <rt/err.h>
#include <rt/thread.h>

#include "../common/misc/spin-internal.h"
#include "../r3/posix/semevent-internal.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace {

constexpr uint32_t kCritSectMagicDead = UINT32_C(0xE686FCD9);

template <typename T>
std::atomic_ref<T> atomicOf(volatile T &rField) noexcept
{
    return std::atomic_ref<T>(const_cast<T &>(rField));
}

uint32_t magicOf(PRTCRITSECTION pCritSect) noexcept
{
    return atomicOf(pCritSect->u32Magic).load(std::memory_order_relaxed);
}

RTNATIVETHREAD ownerOf(PRTCRITSECTION pCritSect) noexcept
{
    return atomicOf(pCritSect->NativeThreadOwner).load(std::memory_order_relaxed);
}

void takeOwnership(PRTCRITSECTION pCritSect, RTNATIVETHREAD NativeSelf) noexcept
{
    pCritSect->cNestings = 1;
    atomicOf(pCritSect->NativeThreadOwner).store(NativeSelf, std::memory_order_relaxed);
}

/** How long a contended enter tries before it counts itself as a waiter. */
constexpr uint64_t kCritSectSpinNs = 50000;
/** How long a counted waiter looks for its hand-over before it sleeps. */
constexpr uint64_t kCritSectWaitSpinNs = 20000;
/** The most pause tries before a contended enter yields between tries. */
constexpr uint32_t kCritSectPauseTriesMax = 256;

/** The calling thread's running average of the pause tries that took a section. */
thread_local uint32_t t_cCritSectPauseTriesAvg = kCritSectPauseTriesMax / 4;

/**
 * Tries to take a contended section without counting itself; VINF_SUCCESS with the section
 * owned, VERR_SEM_BUSY when the caller is to count itself and wait, VERR_SEM_DESTROYED.
 */
int spinForSection(PRTCRITSECTION pCritSect, RTNATIVETHREAD NativeSelf) noexcept
{
    int rc = VERR_SEM_BUSY;
    auto fnTryTake = [pCritSect, &rc] {
        if (magicOf(pCritSect) != RTCRITSECT_MAGIC)
        {
            rc = VERR_SEM_DESTROYED;
            return true;
        }
        int32_t iFree = -1;
        if (atomicOf(pCritSect->cLockers).load(std::memory_order_relaxed) != iFree
            || !atomicOf(pCritSect->cLockers).compare_exchange_strong(iFree, 0, std::memory_order_acquire,
                                                                       std::memory_order_relaxed))
            return false;
        rc = VINF_SUCCESS;
        return true;
    };
    uint32_t const cAvg = t_cCritSectPauseTriesAvg;
    uint32_t const cPauseTries = std::min(2 * cAvg + 16, kCritSectPauseTriesMax);
    uint32_t const cTries = rtSpinUntil(fnTryTake, cPauseTries, kCritSectSpinNs);
    // The average follows the tries that paid while pausing and decays when pausing did not pay.
    t_cCritSectPauseTriesAvg = cTries && cTries < cPauseTries ? cAvg + (int32_t(cTries) - int32_t(cAvg)) / 8
                                                              : cAvg - cAvg / 8;
    if (rc != VINF_SUCCESS)
        return rc;
    if (magicOf(pCritSect) != RTCRITSECT_MAGIC)
    {
        // Deleted under the caller's feet: the count of a deleted section reads free.
        atomicOf(pCritSect->cLockers).store(-1, std::memory_order_relaxed);
        return VERR_SEM_DESTROYED;
    }
    takeOwnership(pCritSect, NativeSelf);
    return VINF_SUCCESS;
}

/** The waiting part of enter: the lock count already counts the caller. */
int waitForHandOver(PRTCRITSECTION pCritSect) noexcept
{
    RTTHREAD const hSelf = RTThreadSelf();
    for (;;)
    {
        RTThreadBlocking(hSelf, RTTHREADSTATE_CRITSECT, false);
        RTSEMEVENT const hEvent = std::atomic_ref<RTSEMEVENT>(pCritSect->EventSem).load(std::memory_order_relaxed);
        int const rc = rtSemEventWaitSpinning(hEvent, kCritSectWaitSpinNs);
        RTThreadUnblocked(hSelf, RTTHREADSTATE_CRITSECT);
        if (magicOf(pCritSect) != RTCRITSECT_MAGIC)
            return VERR_SEM_DESTROYED;
        if (RT_SUCCESS(rc))
            return VINF_SUCCESS;
    }
}

} // namespace

int RTCritSectInit(PRTCRITSECTION pCritSect) noexcept
{
    return RTCritSectInitEx(pCritSect, 0, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUBCLASS_NONE, "RTCritSect");
}

int RTCritSectInitEx(PRTCRITSECTION pCritSect, uint32_t fFlags, RTLOCKVALCLASS, uint32_t, const char *, ...) noexcept
{
    if (fFlags > 15)
        return VERR_INVALID_PARAMETER;
    pCritSect->fFlags = fFlags;
    pCritSect->cNestings = 0;
    atomicOf(pCritSect->cLockers).store(-1, std::memory_order_relaxed);
    atomicOf(pCritSect->NativeThreadOwner).store(NIL_RTNATIVETHREAD, std::memory_order_relaxed);
    pCritSect->pValidatorRec = nullptr;
    RTSEMEVENT hEvent = NIL_RTSEMEVENT;
    int const rc = RTSemEventCreateEx(&hEvent,
                                      RTSEMEVENT_CREATE_NO_VALIDATION
                                      | (fFlags & RTCRITSECTION_F_BOOTSTRAP ? RTSEMEVENT_CREATE_BOOTSTRAP : 0),
                                      NIL_RTLOCKVALCLASS, nullptr);
    if (RT_FAILURE(rc))
    {
        RTLockValidatorRecExclDestroy(&pCritSect->pValidatorRec);
        pCritSect->EventSem = NIL_RTSEMEVENT;
        atomicOf(pCritSect->u32Magic).store(static_cast<uint32_t>(rc), std::memory_order_release);
        return rc;
    }
    pCritSect->EventSem = hEvent;
    atomicOf(pCritSect->u32Magic).store(RTCRITSECT_MAGIC, std::memory_order_release);
    return VINF_SUCCESS;
}

uint32_t RTCritSectSetSubClass(PRTCRITSECTION, uint32_t) noexcept
{
    return RTLOCKVAL_SUBCLASS_INVALID;
}

int RTCritSectEnter(PRTCRITSECTION pCritSect) noexcept
{
    if (magicOf(pCritSect) != RTCRITSECT_MAGIC)
        return VERR_SEM_DESTROYED;
    if (pCritSect->fFlags & RTCRITSECTION_F_NOP)
        return VINF_SUCCESS;

    RTNATIVETHREAD const NativeSelf = RTThreadNativeSelf();
    if (atomicOf(pCritSect->cLockers).load(std::memory_order_relaxed) >= 0 && ownerOf(pCritSect) != NativeSelf)
    {
        int const rc = spinForSection(pCritSect, NativeSelf);
        if (rc != VERR_SEM_BUSY)
            return rc;
    }
    if (atomicOf(pCritSect->cLockers).fetch_add(1, std::memory_order_acq_rel) + 1 > 0)
    {
        // The owner's own stores are the only ones that can make this true.
        if (ownerOf(pCritSect) == NativeSelf)
        {
            if (pCritSect->fFlags & RTCRITSECTION_F_NO_NESTING)
            {
                atomicOf(pCritSect->cLockers).fetch_sub(1, std::memory_order_relaxed);
                return VERR_SEM_NESTED;
            }
            pCritSect->cNestings++;
            return VINF_SUCCESS;
        }
        int const rc = waitForHandOver(pCritSect);
        if (RT_FAILURE(rc))
            return rc;
    }
    takeOwnership(pCritSect, NativeSelf);
    return VINF_SUCCESS;
}

int RTCritSectEnterDebug(PRTCRITSECTION pCritSect, RTHCUINTPTR, const char *, unsigned, const char *) noexcept
{
    return RTCritSectEnter(pCritSect);
}

int RTCritSectTryEnter(PRTCRITSECTION pCritSect) noexcept
{
    // Unlike the plain reading, the magic is tested: a deleted section's free lock count would
    // otherwise let try-enter report success on it.
    if (magicOf(pCritSect) != RTCRITSECT_MAGIC)
        return VERR_SEM_DESTROYED;
    if (pCritSect->fFlags & RTCRITSECTION_F_NOP)
        return VINF_SUCCESS;

    RTNATIVETHREAD const NativeSelf = RTThreadNativeSelf();
    int32_t iExpected = -1;
    if (atomicOf(pCritSect->cLockers).compare_exchange_strong(iExpected, 0, std::memory_order_acq_rel))
    {
        takeOwnership(pCritSect, NativeSelf);
        return VINF_SUCCESS;
    }
    if (ownerOf(pCritSect) == NativeSelf)
    {
        if (pCritSect->fFlags & RTCRITSECTION_F_NO_NESTING)
            return VERR_SEM_NESTED;
        atomicOf(pCritSect->cLockers).fetch_add(1, std::memory_order_relaxed);
        pCritSect->cNestings++;
        return VINF_SUCCESS;
    }
    return VERR_SEM_BUSY;
}

int RTCritSectTryEnterDebug(PRTCRITSECTION pCritSect, RTHCUINTPTR, const char *, unsigned, const char *) noexcept
{
    return RTCritSectTryEnter(pCritSect);
}

int RTCritSectLeave(PRTCRITSECTION pCritSect) noexcept
{
    if (pCritSect->fFlags & RTCRITSECTION_F_NOP)
        return VINF_SUCCESS;
    // A leave by another thread would hand over a section its owner still uses.
    if (ownerOf(pCritSect) != RTThreadNativeSelf())
        return VERR_NOT_OWNER;

    if (--pCritSect->cNestings > 0)
    {
        atomicOf(pCritSect->cLockers).fetch_sub(1, std::memory_order_release);
        return VINF_SUCCESS;
    }
    atomicOf(pCritSect->NativeThreadOwner).store(NIL_RTNATIVETHREAD, std::memory_order_relaxed);
    if (atomicOf(pCritSect->cLockers).fetch_sub(1, std::memory_order_acq_rel) - 1 >= 0)
    {
        int const rc = RTSemEventSignal(std::atomic_ref<RTSEMEVENT>(pCritSect->EventSem).load(std::memory_order_relaxed));
        if (RT_FAILURE(rc))
        {
            RTAssertMsg1Weak("RT_SUCCESS(rc)", __LINE__, __FILE__, "RTCritSectLeave");
            RTAssertMsg2Weak("RTSemEventSignal -> %Rrc\n", rc);
            std::abort();
        }
    }
    return VINF_SUCCESS;
}

int RTCritSectEnterMultiple(size_t cCritSects, PRTCRITSECTION *papCritSects) noexcept
{
    if (cCritSects == 0)
        return VERR_INVALID_PARAMETER;

    // Leaves the sections below iEnd in reverse order.
    auto leaveBelow = [papCritSects](size_t iEnd) {
        while (iEnd-- > 0)
            RTCritSectLeave(papCritSects[iEnd]);
    };
    constexpr size_t kNone = ~size_t(0);

    // First pass: take all without waiting.
    size_t iBlocking = kNone;
    for (size_t i = 0; i < cCritSects; i++)
    {
        if (papCritSects[i]->fFlags & RTCRITSECTION_F_NOP)
            continue;
        int const rc = RTCritSectTryEnter(papCritSects[i]);
        if (RT_FAILURE(rc))
        {
            leaveBelow(i);
            if (rc != VERR_SEM_BUSY)
                return rc;
            iBlocking = i;
            break;
        }
    }
    if (iBlocking == kNone)
        return VINF_SUCCESS;

    for (uint32_t cPasses = 0;; cPasses++)
    {
        if (cPasses > 10000)
            RTThreadSleep(cPasses % 3);
        // Nothing else is held while waiting for the blocking section.
        int rc = RTCritSectEnter(papCritSects[iBlocking]);
        if (RT_FAILURE(rc))
            return rc;

        size_t iFailed = kNone;
        for (size_t i = 0; i < cCritSects; i++)
        {
            if (i == iBlocking || (papCritSects[i]->fFlags & RTCRITSECTION_F_NOP))
                continue;
            rc = RTCritSectTryEnter(papCritSects[i]);
            if (RT_FAILURE(rc))
            {
                iFailed = i;
                break;
            }
        }
        if (iFailed == kNone)
            return VINF_SUCCESS;

        // The blocking section is among those below the failed one unless it lies beyond it.
        if (iBlocking > iFailed)
            RTCritSectLeave(papCritSects[iBlocking]);
        leaveBelow(iFailed);
        if (rc != VERR_SEM_BUSY)
            return rc;
        iBlocking = iFailed;
    }
}

int RTCritSectEnterMultipleDebug(size_t cCritSects, PRTCRITSECTION *papCritSects, RTHCUINTPTR, const char *,
                                 unsigned, const char *) noexcept
{
    return RTCritSectEnterMultiple(cCritSects, papCritSects);
}

int RTCritSectLeaveMultiple(size_t cCritSects, PRTCRITSECTION *papCritSects) noexcept
{
    for (size_t i = 0; i < cCritSects; i++)
        RTCritSectLeave(papCritSects[i]);
    return VINF_SUCCESS;
}

int RTCritSectDelete(PRTCRITSECTION pCritSect) noexcept
{
    atomicOf(pCritSect->u32Magic).exchange(kCritSectMagicDead);
    pCritSect->fFlags = 0;
    pCritSect->cNestings = 0;
    atomicOf(pCritSect->NativeThreadOwner).store(NIL_RTNATIVETHREAD, std::memory_order_relaxed);
    RTSEMEVENT const hEvent = std::atomic_ref<RTSEMEVENT>(pCritSect->EventSem).exchange(NIL_RTSEMEVENT);

    // One signal more than the count of waiters: enough to wake each of them.
    while (atomicOf(pCritSect->cLockers).fetch_sub(1) >= 0)
        RTSemEventSignal(hEvent);
    atomicOf(pCritSect->cLockers).exchange(-1);

    int const rc = RTSemEventDestroy(hEvent);
    RTLockValidatorRecExclDestroy(&pCritSect->pValidatorRec);
    return rc;
}
