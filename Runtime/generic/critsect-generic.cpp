// Critical sections.
//
// A section that a leave hands to a sleeping waiter turns into a queue that moves one wake-up at
// a time (10 to 30 us each on a busy host), reserved all the while for a thread that is not
// running yet. So a leave that finds waiters leaves the section open and lets the first waiter
// out of the event's line to look for it (the heir); while an heir is out, leaves wake nobody. A
// running thread that comes first takes an open section (most often the one that left it,
// entering again), and an heir that finds it taken goes back to the head of the line: among the
// waiters the order stays that of the line, the order in which they began to wait. A first in
// line that has waited kCritSectHeirPatienceNs since it joined the line is handed the section by
// the next leave (let out to look, it may get no processor while running threads keep taking the
// open section, and the whole line waits behind it); an heir that finds it taken after that
// long asks to be handed it, and the next leave gives it to that heir alone. A contended enter
// first tries for a short while (kCritSectSpinNs, with the processor's pause hint, for an owner
// that runs on another processor and leaves within a moment) before it counts itself as a waiter
// and sleeps; an heir looks as long. The owner field tells the states apart: all ones free or
// between owners, kOwnerOpen open, kOwnerHanded handed to the heir. The lock count keeps its
// meaning (an open section counts its waiters, so it never reads free), and the uncontended enter
// and leave are unchanged.
//
// Linux notes:
// - Waiters get the section in the order in which they began to wait: the section's event lets
//   its oldest waiter out first, and one that finds the section taken keeps its place. A thread
//   that has not begun to wait may take the section before them while their first wakes up,
//   unless that one has waited the patience: then the section is handed to it.
// - A leave by a thread that does not own the section is refused with VERR_NOT_OWNER and
//   changes nothing; try-enter refuses a section that is not initialised.
#include <rt/assert.h>
#include <rt/critsect.h>
#include <rt/err.h>
#include <rt/thread.h>
#include <rt/time.h>

#include "../common/misc/spin-internal.h"
#include "../r3/posix/semevent-internal.h"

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

/** The owner of a section open to its heir and to a running thread that comes first. */
constexpr RTNATIVETHREAD kOwnerOpen = NIL_RTNATIVETHREAD - 1;
/** The owner of a section handed to its heir, which asked for it. */
constexpr RTNATIVETHREAD kOwnerHanded = NIL_RTNATIVETHREAD - 2;

/** How long a contended enter tries before it counts itself as a waiter, and an heir looks. */
constexpr uint64_t kCritSectSpinNs = 4000;
/** How long a waiter waits, from when it joined the line, before it is handed the section,
 *  whatever running threads do meanwhile. */
constexpr uint64_t kCritSectHeirPatienceNs = 1000000;

RTSEMEVENT eventOf(PRTCRITSECTION pCritSect) noexcept
{
    return std::atomic_ref<RTSEMEVENT>(pCritSect->EventSem).load(std::memory_order_relaxed);
}

/** Takes an open section for the caller; its lock count does not count the caller yet. */
bool takeOpen(PRTCRITSECTION pCritSect, RTNATIVETHREAD NativeSelf) noexcept
{
    RTNATIVETHREAD Open = kOwnerOpen;
    if (ownerOf(pCritSect) != kOwnerOpen
        || !atomicOf(pCritSect->NativeThreadOwner).compare_exchange_strong(Open, NativeSelf, std::memory_order_acquire,
                                                                           std::memory_order_relaxed))
        return false;
    pCritSect->cNestings = 1;
    return true;
}

/**
 * Tries for a while to take a contended section without counting itself; VINF_SUCCESS with the
 * section owned, VERR_SEM_BUSY when the caller is to count itself and wait, VERR_SEM_DESTROYED.
 */
int spinForSection(PRTCRITSECTION pCritSect, RTNATIVETHREAD NativeSelf) noexcept
{
    int rc = VERR_SEM_BUSY;
    auto fnTryTake = [pCritSect, NativeSelf, &rc] {
        if (magicOf(pCritSect) != RTCRITSECT_MAGIC)
        {
            rc = VERR_SEM_DESTROYED;
            return true;
        }
        int32_t iFree = -1;
        if (atomicOf(pCritSect->cLockers).load(std::memory_order_relaxed) == iFree)
        {
            if (!atomicOf(pCritSect->cLockers).compare_exchange_strong(iFree, 0, std::memory_order_acquire,
                                                                        std::memory_order_relaxed))
                return false;
            if (magicOf(pCritSect) != RTCRITSECT_MAGIC)
            {
                // Deleted under the caller's feet: the count of a deleted section reads free.
                atomicOf(pCritSect->cLockers).store(-1, std::memory_order_relaxed);
                rc = VERR_SEM_DESTROYED;
                return true;
            }
            takeOwnership(pCritSect, NativeSelf);
            rc = VINF_SUCCESS;
            return true;
        }
        if (!takeOpen(pCritSect, NativeSelf))
            return false;
        atomicOf(pCritSect->cLockers).fetch_add(1, std::memory_order_relaxed);
        rc = VINF_SUCCESS;
        return true;
    };
    rtSpinUntil(fnTryTake, UINT32_MAX, kCritSectSpinNs);   // pausing all the way, no yields
    return rc;
}

/** Whether the section is open: for the heir that goes back to the line. */
bool isOpen(void *pvCritSect) noexcept
{
    return atomicOf(static_cast<PRTCRITSECTION>(pvCritSect)->NativeThreadOwner).load(std::memory_order_seq_cst)
        == kOwnerOpen;
}

/** The waiting part of enter: the lock count already counts the caller. Ends owning the section. */
int waitForSection(PRTCRITSECTION pCritSect, RTNATIVETHREAD NativeSelf) noexcept
{
    RTTHREAD const hSelf = RTThreadSelf();
    bool fBack = false;
    uint64_t const uBegan = RTTimeNanoTS();
    for (;;)
    {
        RTSEMEVENT const hEvent = eventOf(pCritSect);
        bool const fWants = fBack && RTTimeNanoTS() - uBegan >= kCritSectHeirPatienceNs;
        RTThreadBlocking(hSelf, RTTHREADSTATE_CRITSECT, false);
        int const rc = rtSemEventWaitInLine(hEvent, fBack, fWants, isOpen, pCritSect);
        RTThreadUnblocked(hSelf, RTTHREADSTATE_CRITSECT);
        if (magicOf(pCritSect) != RTCRITSECT_MAGIC)
            return VERR_SEM_DESTROYED;
        if (RT_FAILURE(rc))
            continue;

        // Out of the line: the heir.
        std::atomic<uint32_t> *puHeir = rtSemEventHeir(hEvent);
        RTNATIVETHREAD Handed = kOwnerHanded;
        if (atomicOf(pCritSect->NativeThreadOwner).compare_exchange_strong(Handed, NativeSelf, std::memory_order_acquire,
                                                                           std::memory_order_relaxed))
        {
            pCritSect->cNestings = 1;
            if (puHeir)
                puHeir->store(RTSEMEVENTHEIR_NONE, std::memory_order_relaxed);
            return VINF_SUCCESS;
        }
        bool fDestroyed = false;
        auto fnTryTake = [pCritSect, NativeSelf, &fDestroyed] {
            fDestroyed = magicOf(pCritSect) != RTCRITSECT_MAGIC;
            return fDestroyed || takeOpen(pCritSect, NativeSelf);
        };
        if (rtSpinUntil(fnTryTake, UINT32_MAX, kCritSectSpinNs))
        {
            if (fDestroyed)
                return VERR_SEM_DESTROYED;
            if (puHeir)
                puHeir->store(RTSEMEVENTHEIR_NONE, std::memory_order_relaxed);
            return VINF_SUCCESS;
        }
        fBack = true;
    }
}

/** Reserves the section for the heir it is handed to, before the heir wakes. */
void handTheSection(void *pvCritSect) noexcept
{
    atomicOf(static_cast<PRTCRITSECTION>(pvCritSect)->NativeThreadOwner).store(kOwnerHanded, std::memory_order_release);
}

/**
 * A leave that finds waiters: hands the section to the heir that asked, or to the first in line
 * when it has waited long, else opens it to them.
 */
void openToWaiters(PRTCRITSECTION pCritSect) noexcept
{
    RTSEMEVENT const hEvent = eventOf(pCritSect);
    std::atomic<uint32_t> *puHeir = rtSemEventHeir(hEvent);
    int rc = VERR_INVALID_HANDLE;
    uint32_t uWants = RTSEMEVENTHEIR_WANTS;
    if (puHeir && puHeir->load(std::memory_order_relaxed) == RTSEMEVENTHEIR_WANTS
        && puHeir->compare_exchange_strong(uWants, RTSEMEVENTHEIR_OUT, std::memory_order_seq_cst))
    {
        // The heir asked, and it is first in line: the signal lets it out.
        atomicOf(pCritSect->NativeThreadOwner).store(kOwnerHanded, std::memory_order_release);
        rc = RTSemEventSignal(hEvent);
    }
    else if (puHeir)
    {
        // The first in line has waited long: it is handed the section at once, without a look
        // of its own first (let out to look, it may not get a processor while running threads
        // keep taking the open section, and the whole line waits behind it).
        if (puHeir->load(std::memory_order_relaxed) != RTSEMEVENTHEIR_OUT
            && rtSemEventHandToPatientHeir(hEvent, RTTimeNanoTS() - kCritSectHeirPatienceNs, handTheSection, pCritSect))
            return;
        // Against the heir that goes back to the line: either this sees it gone back, or the heir
        // sees the section open (both are sequentially consistent).
        atomicOf(pCritSect->NativeThreadOwner).store(kOwnerOpen, std::memory_order_seq_cst);
        rc = puHeir->load(std::memory_order_seq_cst) == RTSEMEVENTHEIR_OUT ? VINF_SUCCESS : rtSemEventReleaseHeir(hEvent);
    }
    if (RT_FAILURE(rc))
    {
        RTAssertMsg1Weak("RT_SUCCESS(rc)", __LINE__, __FILE__, "RTCritSectLeave");
        RTAssertMsg2Weak("RTSemEventSignal -> %Rrc\n", rc);
        std::abort();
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
        return waitForSection(pCritSect, NativeSelf);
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
        openToWaiters(pCritSect);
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
