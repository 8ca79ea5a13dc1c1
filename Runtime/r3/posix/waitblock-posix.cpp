// The per-thread wait block.
//
// Linux notes:
// - A wait on an event semaphore sleeps on a condition variable of the waiting thread's own
//   block; there is no platform event object. Signalled waiters are released in the order in
//   which they began to wait.
// - The interruption of a wait is the runtime's own alert (rtThreadAlert): it wakes the thread
//   through its block's condition variable and, for descriptor waits, its eventfd. No signals
//   are used.
#include <rt/err.h>
#include <rt/time.h>

#include "waitblock.h"
#include "../../common/misc/spin-internal.h"
#include "../../common/misc/thread-internal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

timespec timespecFromNano(uint64_t uNs) noexcept
{
    timespec ts;
    ts.tv_sec = static_cast<time_t>(uNs / 1000000000);
    ts.tv_nsec = static_cast<long>(uNs % 1000000000);
    return ts;
}

/** Pause tries of a waiter that spins for its grant before it yields between tries. */
constexpr uint32_t kWaitBlockPauseTries = 64;

/** fGranted is changed under the block's lock; a spinning owner reads it without the lock. */
void setGranted(RTWAITBLOCK *pWait, bool fGranted) noexcept
{
    std::atomic_ref<bool>(pWait->fGranted).store(fGranted, std::memory_order_release);
}

} // namespace

void rtWaitBlockInit(RTWAITBLOCK *pWait) noexcept
{
    pthread_mutex_init(&pWait->Mtx, nullptr);
    pthread_condattr_t Attr;
    pthread_condattr_init(&Attr);
    pthread_condattr_setclock(&Attr, CLOCK_MONOTONIC);
    pthread_cond_init(&pWait->Cond, &Attr);
    pthread_condattr_destroy(&Attr);
    pWait->fGranted = false;
    pWait->fAlerted = false;
    pWait->fdAlert = -1;
    pWait->pNext = nullptr;
    pWait->pPrev = nullptr;
    pWait->fQueued = false;
}

void rtWaitBlockTerm(RTWAITBLOCK *pWait) noexcept
{
    if (pWait->fdAlert >= 0)
        close(pWait->fdAlert);
    pWait->fdAlert = -1;
    pthread_cond_destroy(&pWait->Cond);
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
    pthread_mutex_lock(&pWait->Mtx);
    setGranted(pWait, false);
    pthread_mutex_unlock(&pWait->Mtx);
}

int rtWaitBlockSleep(RTWAITBLOCK *pWait, uint64_t uDeadlineNs) noexcept
{
    timespec const tsDeadline = timespecFromNano(uDeadlineNs);
    int rc = VINF_SUCCESS;
    pthread_mutex_lock(&pWait->Mtx);
    for (;;)
    {
        if (pWait->fGranted)
        {
            setGranted(pWait, false);
            rc = VINF_SUCCESS;
            break;
        }
        if (pWait->fAlerted)
        {
            pWait->fAlerted = false;
            if (pWait->fdAlert >= 0)
            {
                eventfd_t uIgnored;
                eventfd_read(pWait->fdAlert, &uIgnored);
            }
            rc = VERR_INTERRUPTED;
            break;
        }
        if (uDeadlineNs == RTWAIT_NO_DEADLINE)
            pthread_cond_wait(&pWait->Cond, &pWait->Mtx);
        else if (RTTimeNanoTS() >= uDeadlineNs
                 || pthread_cond_timedwait(&pWait->Cond, &pWait->Mtx, &tsDeadline) == ETIMEDOUT)
        {
            // One last look: a grant or alert that came with the timeout still counts.
            if (!pWait->fGranted && !pWait->fAlerted)
            {
                rc = VERR_TIMEOUT;
                break;
            }
        }
    }
    pthread_mutex_unlock(&pWait->Mtx);
    return rc;
}

bool rtWaitBlockSpinForGrant(RTWAITBLOCK *pWait, uint64_t cNsSpin) noexcept
{
    auto fnGranted = [pWait] { return std::atomic_ref<bool>(pWait->fGranted).load(std::memory_order_acquire); };
    return rtSpinUntil(fnGranted, kWaitBlockPauseTries, cNsSpin) != 0;
}

bool rtWaitBlockTakeGrant(RTWAITBLOCK *pWait) noexcept
{
    pthread_mutex_lock(&pWait->Mtx);
    bool const fGranted = pWait->fGranted;
    setGranted(pWait, false);
    pthread_mutex_unlock(&pWait->Mtx);
    return fGranted;
}

void rtWaitBlockGrant(RTWAITBLOCK *pWait) noexcept
{
    pthread_mutex_lock(&pWait->Mtx);
    setGranted(pWait, true);
    pthread_cond_signal(&pWait->Cond);
    pthread_mutex_unlock(&pWait->Mtx);
}

void rtWaitBlockAlert(RTWAITBLOCK *pWait) noexcept
{
    pthread_mutex_lock(&pWait->Mtx);
    pWait->fAlerted = true;
    if (pWait->fdAlert >= 0)
        eventfd_write(pWait->fdAlert, 1);
    pthread_cond_signal(&pWait->Cond);
    pthread_mutex_unlock(&pWait->Mtx);
}

bool rtWaitBlockTakeAlert(RTWAITBLOCK *pWait) noexcept
{
    pthread_mutex_lock(&pWait->Mtx);
    bool const fAlerted = pWait->fAlerted;
    pWait->fAlerted = false;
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
        if (pWait->fdAlert >= 0 && pWait->fAlerted)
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
