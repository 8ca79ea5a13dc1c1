// Critical sections.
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


#include <atomic>
#include <cstdlib>

namespace {

constexpr uint32_t kMagicDead = UINT32_C(0xE686FCD9);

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

/** The waiting part of enter: the lock count already counts the caller. */
int waitForHandOver(PRTCRITSECTION pCritSect) noexcept
{
    RTTHREAD const hSelf = RTThreadSelf();
    for (;;)
    {
        RTThreadBlocking(hSelf, RTTHREADSTATE_CRITSECT, false);
        RTSEMEVENT const hEvent = std::atomic_ref<RTSEMEVENT>(pCritSect->EventSem).load(std::memory_order_relaxed);
        int const rc = RTSemEventWait(hEvent, RT_INDEFINITE_WAIT);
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
    atomicOf(pCritSect->u32Magic).exchange(kMagicDead);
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
