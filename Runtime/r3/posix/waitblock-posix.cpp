// The per-thread wait block.
//
// Linux notes:
// - A wait on an event semaphore sleeps on a futex word of the waiting thread's own block; there
//   is no platform event object. Signalled waiters are released in the order in which they began
//   to wait. A grant is an atomic store to the word and a futex wake: the woken thread needs no
//   lock the signaller still holds, so it does not block again at once (a condition variable
//   signalled under its mutex made the woken thread wait for that mutex, and a signaller that
//   the wake preempted kept it).
// - Timed waits sleep to an absolute deadline of CLOCK_MONOTONIC, the clock of RTTimeNanoTS.
// - The interruption of a wait is the runtime's own alert (rtThreadAlert): it wakes the thread
//   through its block's futex word and, for descriptor waits, its eventfd. No signals are used.
#include <rt/err.h>
#include <rt/time.h>

#include "waitblock.h"
#include "../../common/misc/spin-internal.h"
#include "../../common/misc/thread-internal.h"

#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

namespace {

/** The block of a thread that has no thread record; freed when the thread ends. */
struct OwnWaitBlock
{
    RTWAITBLOCK Wait;
    OwnWaitBlock() noexcept { rtWaitBlockInit(&Wait); }
    ~OwnWaitBlock() { rtWaitBlockTerm(&Wait); }
};

/** Pause tries of a waiter that spins for its grant before it yields between tries. */
constexpr uint32_t kWaitBlockPauseTries = 64;

std::atomic_ref<uint32_t> state(RTWAITBLOCK *pWait) noexcept
{
    return std::atomic_ref<uint32_t>(pWait->fState);
}

/** Sleeps while the word still holds uSeen, up to the deadline; returns on any change, a
 *  spurious wake or the deadline. */
void sleepOnState(RTWAITBLOCK *pWait, uint32_t uSeen, uint64_t uDeadlineNs) noexcept
{
    if (uDeadlineNs == RTWAIT_NO_DEADLINE)
        syscall(SYS_futex, &pWait->fState, FUTEX_WAIT_PRIVATE, uSeen, nullptr, nullptr, 0);
    else
    {
        timespec ts;
        ts.tv_sec = static_cast<time_t>(uDeadlineNs / 1000000000);
        ts.tv_nsec = static_cast<long>(uDeadlineNs % 1000000000);
        // The bit-set form takes an absolute time of CLOCK_MONOTONIC. A 32-bit build whose
        // time_t is 64 bits wide needs the call that takes such a time.
#ifdef SYS_futex_time64
        long const nrFutex = sizeof(ts.tv_sec) > sizeof(long) ? SYS_futex_time64 : SYS_futex;
#else
        long const nrFutex = SYS_futex;
#endif
        syscall(nrFutex, &pWait->fState, FUTEX_WAIT_BITSET_PRIVATE, uSeen, &ts, nullptr, FUTEX_BITSET_MATCH_ANY);
    }
}

/** Wakes the owner sleeping on the word. Only the word's address is passed: the block may be
 *  gone already, which a futex wake tolerates (a spurious wake of whatever lives there now). */
void wakeOwner(uint32_t *pu32State) noexcept
{
    syscall(SYS_futex, pu32State, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace

void rtWaitBlockInit(RTWAITBLOCK *pWait) noexcept
{
    pthread_mutex_init(&pWait->Mtx, nullptr);
    pWait->fState = 0;
    pWait->fdAlert = -1;
    pWait->pNext = nullptr;
    pWait->pPrev = nullptr;
    pWait->fQueued = false;
    pWait->uLineSinceNs = 0;
}

void rtWaitBlockTerm(RTWAITBLOCK *pWait) noexcept
{
    if (pWait->fdAlert >= 0)
        close(pWait->fdAlert);
    pWait->fdAlert = -1;
    pthread_mutex_destroy(&pWait->Mtx);
}

RTWAITBLOCK *rtWaitBlockSelf() noexcept
{
    if (RTWAITBLOCK *pWait = rtThreadSelfWaitBlock())
        return pWait;
    thread_local OwnWaitBlock t_Own;
    return &t_Own.Wait;
}

void rtWaitBlockPrepare(RTWAITBLOCK *pWait) noexcept
{
    state(pWait).fetch_and(~RTWAITBLOCK_F_GRANTED, std::memory_order_acq_rel);
}

int rtWaitBlockSleep(RTWAITBLOCK *pWait, uint64_t uDeadlineNs) noexcept
{
    for (;;)
    {
        uint32_t const fSeen = state(pWait).load(std::memory_order_acquire);
        if (fSeen & RTWAITBLOCK_F_GRANTED)
        {
            state(pWait).fetch_and(~RTWAITBLOCK_F_GRANTED, std::memory_order_acq_rel);
            return VINF_SUCCESS;
        }
        if ((fSeen & RTWAITBLOCK_F_ALERTED) && rtWaitBlockTakeAlert(pWait))
            return VERR_INTERRUPTED;
        if (uDeadlineNs != RTWAIT_NO_DEADLINE && RTTimeNanoTS() >= uDeadlineNs)
        {
            // One last look: a grant or alert that came with the timeout still counts.
            if (state(pWait).load(std::memory_order_acquire) & (RTWAITBLOCK_F_GRANTED | RTWAITBLOCK_F_ALERTED))
                continue;
            return VERR_TIMEOUT;
        }
        sleepOnState(pWait, fSeen, uDeadlineNs);
    }
}

bool rtWaitBlockSpinForGrant(RTWAITBLOCK *pWait, uint64_t cNsSpin) noexcept
{
    // An alert ends the watch too: the sleep that follows takes it at once.
    auto fnCame = [pWait] {
        return (state(pWait).load(std::memory_order_acquire) & (RTWAITBLOCK_F_GRANTED | RTWAITBLOCK_F_ALERTED)) != 0;
    };
    rtSpinUntil(fnCame, kWaitBlockPauseTries, cNsSpin);
    return (state(pWait).load(std::memory_order_acquire) & RTWAITBLOCK_F_GRANTED) != 0;
}

void rtWaitBlockAwaitGrant(RTWAITBLOCK *pWait) noexcept
{
    for (;;)
    {
        uint32_t const fSeen = state(pWait).load(std::memory_order_acquire);
        if (fSeen & RTWAITBLOCK_F_GRANTED)
        {
            state(pWait).fetch_and(~RTWAITBLOCK_F_GRANTED, std::memory_order_acq_rel);
            return;
        }
        sleepOnState(pWait, fSeen, RTWAIT_NO_DEADLINE);
    }
}

void rtWaitBlockGrant(RTWAITBLOCK *pWait) noexcept
{
    uint32_t *pu32State = &pWait->fState;
    state(pWait).fetch_or(RTWAITBLOCK_F_GRANTED, std::memory_order_release);
    wakeOwner(pu32State);
}

void rtWaitBlockAlert(RTWAITBLOCK *pWait) noexcept
{
    pthread_mutex_lock(&pWait->Mtx);
    state(pWait).fetch_or(RTWAITBLOCK_F_ALERTED, std::memory_order_release);
    if (pWait->fdAlert >= 0)
        eventfd_write(pWait->fdAlert, 1);
    pthread_mutex_unlock(&pWait->Mtx);
    wakeOwner(&pWait->fState);
}

bool rtWaitBlockTakeAlert(RTWAITBLOCK *pWait) noexcept
{
    pthread_mutex_lock(&pWait->Mtx);
    bool const fAlerted
        = (state(pWait).fetch_and(~RTWAITBLOCK_F_ALERTED, std::memory_order_acq_rel) & RTWAITBLOCK_F_ALERTED) != 0;
    if (fAlerted && pWait->fdAlert >= 0)
    {
        eventfd_t uIgnored;
        eventfd_read(pWait->fdAlert, &uIgnored);
    }
    pthread_mutex_unlock(&pWait->Mtx);
    return fAlerted;
}

int rtWaitBlockAlertFd(RTWAITBLOCK *pWait) noexcept
{
    pthread_mutex_lock(&pWait->Mtx);
    if (pWait->fdAlert < 0)
    {
        pWait->fdAlert = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (pWait->fdAlert >= 0 && (state(pWait).load(std::memory_order_acquire) & RTWAITBLOCK_F_ALERTED))
            eventfd_write(pWait->fdAlert, 1);
    }
    int const fd = pWait->fdAlert;
    pthread_mutex_unlock(&pWait->Mtx);
    return fd;
}

uint64_t rtWaitDeadlineFromMillies(uint32_t cMillies) noexcept
{
    if (cMillies == RT_INDEFINITE_WAIT)
        return RTWAIT_NO_DEADLINE;
    return RTTimeNanoTS() + static_cast<uint64_t>(cMillies) * 1000000;
}

void RTWAITQUEUE::append(RTWAITBLOCK *pWait) noexcept
{
    pWait->pNext = nullptr;
    pWait->pPrev = pTail;
    if (pTail)
        pTail->pNext = pWait;
    else
        pHead = pWait;
    pTail = pWait;
    pWait->fQueued = true;
}

void RTWAITQUEUE::prepend(RTWAITBLOCK *pWait) noexcept
{
    pWait->pPrev = nullptr;
    pWait->pNext = pHead;
    if (pHead)
        pHead->pPrev = pWait;
    else
        pTail = pWait;
    pHead = pWait;
    pWait->fQueued = true;
}

void RTWAITQUEUE::remove(RTWAITBLOCK *pWait) noexcept
{
    if (pWait->pPrev)
        pWait->pPrev->pNext = pWait->pNext;
    else
        pHead = pWait->pNext;
    if (pWait->pNext)
        pWait->pNext->pPrev = pWait->pPrev;
    else
        pTail = pWait->pPrev;
    pWait->pNext = nullptr;
    pWait->pPrev = nullptr;
    pWait->fQueued = false;
}

RTWAITBLOCK *RTWAITQUEUE::popFront() noexcept
{
    RTWAITBLOCK *pWait = pHead;
    if (pWait)
        remove(pWait);
    return pWait;
}
