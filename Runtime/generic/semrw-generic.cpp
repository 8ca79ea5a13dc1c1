// Read-write semaphores.
//
// Linux notes:
// - A request that is interrupted or whose event is signalled while the lock goes to another
//   thread waits again only for the time left of its timeout (at least 1 ms), never for the
//   whole timeout again.
#include <rt/critsect.h>
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/semevent.h>
#include <rt/semrw.h>
#include <rt/thread.h>
#include <rt/time.h>

#include <atomic>
#include <new>

namespace {

constexpr uint32_t kSemRWMagic = UINT32_C(0x19640707);
constexpr uint32_t kSemRWMagicDead = UINT32_C(0xE69BF8F8);

} // namespace

struct RTSEMRWINTERNAL
{
    uint32_t u32Magic;
    RTCRITSECTION CritSect;
    // Guarded by CritSect; the getters read them without it, relaxed.
    uint32_t cReaders;
    uint32_t cWrites;
    uint32_t cWriterReads;
    uint32_t cWritesWaiting;
    RTNATIVETHREAD Writer;
    RTSEMEVENTMULTI ReadEvent;
    RTSEMEVENT WriteEvent;
    bool fNeedResetReadEvent;
};

namespace {

template <typename T>
T relaxedLoad(T &rField) noexcept
{
    return std::atomic_ref<T>(rField).load(std::memory_order_relaxed);
}

template <typename T>
void relaxedStore(T &rField, T Value) noexcept
{
    std::atomic_ref<T>(rField).store(Value, std::memory_order_relaxed);
}

bool isLive(RTSEMRWINTERNAL *pThis) noexcept
{
    return RT_VALID_PTR(pThis) && relaxedLoad(pThis->u32Magic) == kSemRWMagic;
}

/** Measures what is left of a finite non-zero timeout. */
class TimeoutClock
{
public:
    explicit TimeoutClock(uint32_t cMillies) noexcept
        : m_cMillies(cMillies),
          m_uStartNs(cMillies != 0 && cMillies != RT_INDEFINITE_WAIT ? RTTimeNanoTS() : 0)
    {
    }

    /** The time for the next pass: the rest of the timeout, at least 1 ms. */
    uint32_t left() const noexcept
    {
        if (m_cMillies == 0 || m_cMillies == RT_INDEFINITE_WAIT)
            return m_cMillies;
        uint64_t const cElapsed = (RTTimeNanoTS() - m_uStartNs) / 1000000;
        return cElapsed + 1 >= m_cMillies ? 1 : static_cast<uint32_t>(m_cMillies - cElapsed);
    }

    bool expired() const noexcept
    {
        return m_cMillies != RT_INDEFINITE_WAIT && (RTTimeNanoTS() - m_uStartNs) / 1000000 >= m_cMillies;
    }

private:
    uint32_t m_cMillies;
    uint64_t m_uStartNs;
};

void takeWriteLock(RTSEMRWINTERNAL *pThis, RTNATIVETHREAD Self) noexcept
{
    if (pThis->fNeedResetReadEvent)
    {
        pThis->fNeedResetReadEvent = false;
        RTSemEventMultiReset(pThis->ReadEvent);
    }
    relaxedStore(pThis->cWrites, pThis->cWrites + 1);
    relaxedStore(pThis->Writer, Self);
}

int requestRead(RTSEMRWINTERNAL *pThis, uint32_t cMillies, bool fResume) noexcept
{
    if (!isLive(pThis))
        return VERR_INVALID_HANDLE;
    TimeoutClock const Clock(cMillies);
    RTNATIVETHREAD const Self = RTThreadNativeSelf();

    int rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    if (pThis->Writer == NIL_RTNATIVETHREAD)
    {
        relaxedStore(pThis->cReaders, pThis->cReaders + 1);
        RTCritSectLeave(&pThis->CritSect);
        return VINF_SUCCESS;
    }
    if (pThis->Writer == Self)
    {
        relaxedStore(pThis->cWriterReads, pThis->cWriterReads + 1);
        RTCritSectLeave(&pThis->CritSect);
        return VINF_SUCCESS;
    }
    RTCritSectLeave(&pThis->CritSect);
    if (cMillies == 0)
        return VERR_TIMEOUT;

    RTTHREAD const hSelf = RTThreadSelf();
    for (;;)
    {
        RTThreadBlocking(hSelf, RTTHREADSTATE_RW_READ, false);
        rc = fResume ? RTSemEventMultiWait(pThis->ReadEvent, Clock.left())
                     : RTSemEventMultiWaitNoResume(pThis->ReadEvent, Clock.left());
        RTThreadUnblocked(hSelf, RTTHREADSTATE_RW_READ);
        if (RT_FAILURE(rc) && rc != VERR_TIMEOUT)
            return rc;
        if (!isLive(pThis))
            return VERR_SEM_DESTROYED;
        int const rc2 = RTCritSectEnter(&pThis->CritSect);
        if (RT_FAILURE(rc2))
            return rc2;
        if (pThis->Writer == NIL_RTNATIVETHREAD)
        {
            relaxedStore(pThis->cReaders, pThis->cReaders + 1);
            RTCritSectLeave(&pThis->CritSect);
            return VINF_SUCCESS;
        }
        RTCritSectLeave(&pThis->CritSect);
        if (rc == VERR_TIMEOUT || Clock.expired())
            return VERR_TIMEOUT;
    }
}

int requestWrite(RTSEMRWINTERNAL *pThis, uint32_t cMillies, bool fResume) noexcept
{
    if (!isLive(pThis))
        return VERR_INVALID_HANDLE;
    TimeoutClock const Clock(cMillies);
    RTNATIVETHREAD const Self = RTThreadNativeSelf();

    int rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    if (   pThis->cReaders == 0
        && (   (pThis->cWrites != 0 && pThis->Writer == Self)
            || (pThis->cWrites == 0 && (pThis->cWritesWaiting == 0 || cMillies == 0))))
    {
        takeWriteLock(pThis, Self);
        RTCritSectLeave(&pThis->CritSect);
        return VINF_SUCCESS;
    }
    if (cMillies == 0)
    {
        RTCritSectLeave(&pThis->CritSect);
        return VERR_TIMEOUT;
    }
    pThis->cWritesWaiting++;
    RTCritSectLeave(&pThis->CritSect);

    RTTHREAD const hSelf = RTThreadSelf();
    for (;;)
    {
        RTThreadBlocking(hSelf, RTTHREADSTATE_RW_WRITE, false);
        rc = fResume ? RTSemEventWait(pThis->WriteEvent, Clock.left())
                     : RTSemEventWaitNoResume(pThis->WriteEvent, Clock.left());
        RTThreadUnblocked(hSelf, RTTHREADSTATE_RW_WRITE);
        if (RT_FAILURE(rc) && rc != VERR_TIMEOUT)
            break;
        if (!isLive(pThis))
        {
            rc = VERR_SEM_DESTROYED;
            break;
        }
        int const rc2 = RTCritSectEnter(&pThis->CritSect);
        if (RT_FAILURE(rc2))
        {
            rc = rc2;
            break;
        }
        if (pThis->cReaders == 0 && (pThis->cWrites == 0 || pThis->Writer == Self))
        {
            takeWriteLock(pThis, Self);
            pThis->cWritesWaiting--;
            RTCritSectLeave(&pThis->CritSect);
            return VINF_SUCCESS;
        }
        RTCritSectLeave(&pThis->CritSect);
        if (rc == VERR_TIMEOUT || Clock.expired())
        {
            rc = VERR_TIMEOUT;
            break;
        }
    }

    // Gave up: no longer waiting.
    if (isLive(pThis) && RT_SUCCESS(RTCritSectEnter(&pThis->CritSect)))
    {
        pThis->cWritesWaiting--;
        RTCritSectLeave(&pThis->CritSect);
    }
    return rc;
}

} // namespace

int RTSemRWCreate(RTSEMRW *phRWSem) noexcept
{
    return RTSemRWCreateEx(phRWSem, 0, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUBCLASS_NONE, "RTSemRW");
}

int RTSemRWCreateEx(RTSEMRW *phRWSem, uint32_t fFlags, RTLOCKVALCLASS, uint32_t, const char *, ...) noexcept
{
    if (fFlags & ~RTSEMRW_CREATE_NO_VALIDATION)
        return VERR_INVALID_PARAMETER;
    void *pv = RTMemAllocTag(sizeof(RTSEMRWINTERNAL), RTMEM_TAG_HERE);
    if (!pv)
        return VERR_NO_MEMORY;
    auto *pThis = new (pv) RTSEMRWINTERNAL{};
    int rc = RTSemEventCreateEx(&pThis->WriteEvent, RTSEMEVENT_CREATE_NO_VALIDATION, NIL_RTLOCKVALCLASS, nullptr);
    if (RT_SUCCESS(rc))
    {
        rc = RTSemEventMultiCreateEx(&pThis->ReadEvent, RTSEMEVENTMULTI_CREATE_NO_VALIDATION, NIL_RTLOCKVALCLASS, nullptr);
        if (RT_SUCCESS(rc))
        {
            rc = RTCritSectInitEx(&pThis->CritSect, RTCRITSECTION_F_NO_VALIDATION, NIL_RTLOCKVALCLASS,
                                  RTLOCKVAL_SUBCLASS_NONE, nullptr);
            if (RT_SUCCESS(rc))
            {
                rc = RTSemEventMultiSignal(pThis->ReadEvent);
                if (RT_SUCCESS(rc))
                {
                    pThis->Writer = NIL_RTNATIVETHREAD;
                    pThis->fNeedResetReadEvent = true;
                    std::atomic_ref<uint32_t>(pThis->u32Magic).store(kSemRWMagic, std::memory_order_release);
                    *phRWSem = pThis;
                    return VINF_SUCCESS;
                }
                RTCritSectDelete(&pThis->CritSect);
            }
            RTSemEventMultiDestroy(pThis->ReadEvent);
        }
        RTSemEventDestroy(pThis->WriteEvent);
    }
    RTMemFree(pThis);
    return rc;
}

int RTSemRWDestroy(RTSEMRW hRWSem) noexcept
{
    if (hRWSem == NIL_RTSEMRW)
        return VINF_SUCCESS;
    if (!isLive(hRWSem))
        return VERR_INVALID_HANDLE;
    RTSEMRWINTERNAL *pThis = hRWSem;
    if (RT_FAILURE(RTCritSectTryEnter(&pThis->CritSect)))
        return VERR_SEM_BUSY;
    if (pThis->cReaders != 0 || pThis->cWrites != 0)
    {
        RTCritSectLeave(&pThis->CritSect);
        return VERR_SEM_BUSY;
    }
    std::atomic_ref<uint32_t>(pThis->u32Magic).exchange(kSemRWMagicDead);
    relaxedStore(pThis->cReaders, UINT32_MAX);
    RTSemEventMultiDestroy(pThis->ReadEvent);
    pThis->ReadEvent = NIL_RTSEMEVENTMULTI;
    RTSemEventDestroy(pThis->WriteEvent);
    pThis->WriteEvent = NIL_RTSEMEVENT;
    RTCritSectLeave(&pThis->CritSect);
    RTCritSectDelete(&pThis->CritSect);
    RTMemFree(pThis);
    return VINF_SUCCESS;
}

uint32_t RTSemRWSetSubClass(RTSEMRW, uint32_t) noexcept
{
    return RTLOCKVAL_SUBCLASS_INVALID;
}

int RTSemRWRequestRead(RTSEMRW hRWSem, uint32_t cMillies) noexcept
{
    return requestRead(hRWSem, cMillies, true);
}

int RTSemRWRequestReadNoResume(RTSEMRW hRWSem, uint32_t cMillies) noexcept
{
    return requestRead(hRWSem, cMillies, false);
}

int RTSemRWRequestReadDebug(RTSEMRW hRWSem, uint32_t cMillies, RTHCUINTPTR, const char *, unsigned, const char *) noexcept
{
    return requestRead(hRWSem, cMillies, true);
}

int RTSemRWRequestReadNoResumeDebug(RTSEMRW hRWSem, uint32_t cMillies, RTHCUINTPTR, const char *, unsigned,
                                    const char *) noexcept
{
    return requestRead(hRWSem, cMillies, false);
}

int RTSemRWReleaseRead(RTSEMRW hRWSem) noexcept
{
    if (!isLive(hRWSem))
        return VERR_INVALID_HANDLE;
    RTSEMRWINTERNAL *pThis = hRWSem;
    int rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    if (pThis->Writer == NIL_RTNATIVETHREAD)
    {
        if (pThis->cReaders == 0)
            rc = VERR_NOT_OWNER;
        else
        {
            relaxedStore(pThis->cReaders, pThis->cReaders - 1);
            if (pThis->cReaders == 0 && pThis->cWritesWaiting > 0)
                rc = RTSemEventSignal(pThis->WriteEvent);
        }
    }
    else if (pThis->Writer == RTThreadNativeSelf())
    {
        if (pThis->cWriterReads == 0)
            rc = VERR_NOT_OWNER;
        else
            relaxedStore(pThis->cWriterReads, pThis->cWriterReads - 1);
    }
    else
        rc = VERR_NOT_OWNER;
    RTCritSectLeave(&pThis->CritSect);
    return rc;
}

int RTSemRWRequestWrite(RTSEMRW hRWSem, uint32_t cMillies) noexcept
{
    return requestWrite(hRWSem, cMillies, true);
}

int RTSemRWRequestWriteNoResume(RTSEMRW hRWSem, uint32_t cMillies) noexcept
{
    return requestWrite(hRWSem, cMillies, false);
}

int RTSemRWRequestWriteDebug(RTSEMRW hRWSem, uint32_t cMillies, RTHCUINTPTR, const char *, unsigned, const char *) noexcept
{
    return requestWrite(hRWSem, cMillies, true);
}

int RTSemRWRequestWriteNoResumeDebug(RTSEMRW hRWSem, uint32_t cMillies, RTHCUINTPTR, const char *, unsigned,
                                     const char *) noexcept
{
    return requestWrite(hRWSem, cMillies, false);
}

int RTSemRWReleaseWrite(RTSEMRW hRWSem) noexcept
{
    if (!isLive(hRWSem))
        return VERR_INVALID_HANDLE;
    RTSEMRWINTERNAL *pThis = hRWSem;
    int rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    if (pThis->Writer != RTThreadNativeSelf())
    {
        RTCritSectLeave(&pThis->CritSect);
        return VERR_NOT_OWNER;
    }
    relaxedStore(pThis->cWrites, pThis->cWrites - 1);
    if (pThis->cWrites == 0)
    {
        if (pThis->cWriterReads > 0)
        {
            relaxedStore(pThis->cWrites, 1u);
            RTCritSectLeave(&pThis->CritSect);
            return VERR_WRONG_ORDER;
        }
        relaxedStore(pThis->Writer, NIL_RTNATIVETHREAD);
    }
    if (pThis->cWritesWaiting > 0)
        rc = RTSemEventSignal(pThis->WriteEvent);
    else
    {
        rc = RTSemEventMultiSignal(pThis->ReadEvent);
        pThis->fNeedResetReadEvent = true;
    }
    RTCritSectLeave(&pThis->CritSect);
    return rc;
}

bool RTSemRWIsWriteOwner(RTSEMRW hRWSem) noexcept
{
    if (!isLive(hRWSem))
        return false;
    return relaxedLoad(hRWSem->Writer) == RTThreadNativeSelf();
}

bool RTSemRWIsReadOwner(RTSEMRW hRWSem, bool fWannaHear) noexcept
{
    if (!isLive(hRWSem))
        return false;
    RTNATIVETHREAD const Writer = relaxedLoad(hRWSem->Writer);
    if (Writer == RTThreadNativeSelf())
        return true;
    if (Writer != NIL_RTNATIVETHREAD)
        return false;
    return relaxedLoad(hRWSem->cReaders) == 0 ? false : fWannaHear;
}

uint32_t RTSemRWGetWriteRecursion(RTSEMRW hRWSem) noexcept
{
    return isLive(hRWSem) ? relaxedLoad(hRWSem->cWrites) : 0;
}

uint32_t RTSemRWGetWriterReadRecursion(RTSEMRW hRWSem) noexcept
{
    return isLive(hRWSem) ? relaxedLoad(hRWSem->cWriterReads) : 0;
}

uint32_t RTSemRWGetReadCount(RTSEMRW hRWSem) noexcept
{
    return isLive(hRWSem) ? relaxedLoad(hRWSem->cReaders) : 0;
}
