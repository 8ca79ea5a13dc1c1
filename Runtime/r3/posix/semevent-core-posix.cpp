// The core of both event semaphores.
#include <rt/err.h>
#include <rt/time.h>

#include "semevent-core.h"
#include "semevent-internal.h"

#include <algorithm>

void rtEventCoreInit(RTEVENTCORE *pCore) noexcept
{
    pthread_mutex_init(&pCore->Mtx, nullptr);
    pCore->fSignalled = false;
    pCore->Waiters = RTWAITQUEUE{ nullptr, nullptr };
    pCore->uHeir.store(RTSEMEVENTHEIR_NONE, std::memory_order_relaxed);
}

void rtEventCoreTerm(RTEVENTCORE *pCore) noexcept
{
    // A signaller may still be on its way out of the lock.
    pthread_mutex_lock(&pCore->Mtx);
    pthread_mutex_unlock(&pCore->Mtx);
    pthread_mutex_destroy(&pCore->Mtx);
}

void rtEventCoreSignal(RTEVENTCORE *pCore, bool fAutoReset) noexcept
{
    // The released blocks are granted after the lock is left, so that a woken thread does not
    // find it still held (its next step is often a reset or another wait on this event). Off
    // the queue, a block is linked into the list of this call only, and its owner waits for the
    // grant before it returns even when it timed out meanwhile.
    RTWAITBLOCK *pHead = nullptr;
    RTWAITBLOCK **ppTail = &pHead;
    pthread_mutex_lock(&pCore->Mtx);
    if (!fAutoReset)
        pCore->fSignalled = true;
    while (RTWAITBLOCK *pWait = pCore->Waiters.popFront())
    {
        *ppTail = pWait;
        ppTail = &pWait->pNext;
        if (fAutoReset)
            break;
    }
    if (fAutoReset && !pHead)
        pCore->fSignalled = true;
    pthread_mutex_unlock(&pCore->Mtx);
    while (RTWAITBLOCK *pWait = pHead)
    {
        pHead = pWait->pNext;   // read before the grant: the owner may reuse the block after it
        pWait->pNext = nullptr;
        rtWaitBlockGrant(pWait);
    }
}

void rtEventCoreReset(RTEVENTCORE *pCore) noexcept
{
    pthread_mutex_lock(&pCore->Mtx);
    pCore->fSignalled = false;
    pthread_mutex_unlock(&pCore->Mtx);
}

int rtEventCoreWait(RTEVENTCORE *pCore, bool fAutoReset, uint64_t uDeadlineNs, RTEVENTWATCH *pWatch) noexcept
{
    pthread_mutex_lock(&pCore->Mtx);
    if (pCore->fSignalled)
    {
        if (fAutoReset)
            pCore->fSignalled = false;
        pthread_mutex_unlock(&pCore->Mtx);
        return VINF_SUCCESS;
    }
    if (uDeadlineNs != RTWAIT_NO_DEADLINE && RTTimeNanoTS() >= uDeadlineNs)
    {
        pthread_mutex_unlock(&pCore->Mtx);
        return VERR_TIMEOUT;
    }
    RTWAITBLOCK *pWait = rtWaitBlockSelf();
    rtWaitBlockPrepare(pWait);
    pCore->Waiters.append(pWait);
    pthread_mutex_unlock(&pCore->Mtx);

    // No watch while every processor is taken: the signaller would wait for this one.
    uint64_t cNsSpin = pWatch && pWatch->cNs && rtWaitSpareProcessor() ? pWatch->cNs : 0;
    if (cNsSpin && uDeadlineNs != RTWAIT_NO_DEADLINE)
    {
        uint64_t const uNow = RTTimeNanoTS();   // the watch ends with the wait's deadline
        cNsSpin = uNow < uDeadlineNs ? std::min(cNsSpin, uDeadlineNs - uNow) : 0;
    }
    if (pWatch)
    {
        pWatch->fQueued = true;
        pWatch->fCaught = cNsSpin && rtWaitBlockSpinForGrant(pWait, cNsSpin);
    }
    int rc = rtWaitBlockSleep(pWait, uDeadlineNs);
    if (rc != VINF_SUCCESS)
    {
        pthread_mutex_lock(&pCore->Mtx);
        bool const fQueued = pWait->fQueued;
        if (fQueued)
            pCore->Waiters.remove(pWait);
        pthread_mutex_unlock(&pCore->Mtx);
        if (!fQueued)
        {
            // Released while it timed out or was alerted: the signal is ours. Its grant may
            // still be on the way; take it, so that it cannot end a later wait. Keep an alert
            // for the next wait.
            rtWaitBlockAwaitGrant(pWait);
            if (rc == VERR_INTERRUPTED)
                rtWaitBlockAlert(pWait);
            rc = VINF_SUCCESS;
        }
    }
    return rc;
}

void rtEventCoreReleaseHeir(RTEVENTCORE *pCore) noexcept
{
    RTWAITBLOCK *pWait = nullptr;
    pthread_mutex_lock(&pCore->Mtx);
    if (pCore->uHeir.load(std::memory_order_relaxed) != RTSEMEVENTHEIR_OUT)
    {
        pWait = pCore->Waiters.popFront();
        if (!pWait)
            pCore->fSignalled = true;   // a counted waiter is on its way to the line
        pCore->uHeir.store(RTSEMEVENTHEIR_OUT, std::memory_order_seq_cst);
    }
    pthread_mutex_unlock(&pCore->Mtx);
    if (pWait)
        rtWaitBlockGrant(pWait);   // after the lock, as in rtEventCoreSignal
}

bool rtEventCoreHandToPatientHeir(RTEVENTCORE *pCore, uint64_t uJoinedBeforeNs, void (*pfnHand)(void *),
                                  void *pvUser) noexcept
{
    RTWAITBLOCK *pWait = nullptr;
    pthread_mutex_lock(&pCore->Mtx);
    RTWAITBLOCK *pFirst = pCore->Waiters.pHead;
    if (pFirst && pFirst->uLineSinceNs < uJoinedBeforeNs
        && pCore->uHeir.load(std::memory_order_relaxed) != RTSEMEVENTHEIR_OUT)
    {
        pWait = pCore->Waiters.popFront();
        pCore->uHeir.store(RTSEMEVENTHEIR_OUT, std::memory_order_seq_cst);
    }
    pthread_mutex_unlock(&pCore->Mtx);
    if (!pWait)
        return false;
    pfnHand(pvUser);          // before the heir wakes to find it
    rtWaitBlockGrant(pWait);  // after the lock, as in rtEventCoreSignal
    return true;
}

void rtEventCoreWaitInLine(RTEVENTCORE *pCore, bool fBack, bool fWants, bool (*pfnOpen)(void *), void *pvUser) noexcept
{
    RTWAITBLOCK *pWait = rtWaitBlockSelf();
    pthread_mutex_lock(&pCore->Mtx);
    if (pCore->fSignalled)
    {
        pCore->fSignalled = false;
        pthread_mutex_unlock(&pCore->Mtx);
        return;
    }
    rtWaitBlockPrepare(pWait);
    if (fBack)
    {
        pCore->Waiters.prepend(pWait);
        pCore->uHeir.store(fWants ? RTSEMEVENTHEIR_WANTS : RTSEMEVENTHEIR_NONE, std::memory_order_seq_cst);
    }
    else
    {
        pWait->uLineSinceNs = RTTimeNanoTS();
        pCore->Waiters.append(pWait);
    }
    pthread_mutex_unlock(&pCore->Mtx);
    // A leave that came while this heir was out woke nobody: the heir sees what it left open.
    if (fBack && pfnOpen(pvUser))
        rtEventCoreReleaseHeir(pCore);

    // Only a release takes the block off the line, and every release grants it: the grant is
    // consumed here, whatever else wakes the sleep.
    bool fAlerted = false;
    while (rtWaitBlockSleep(pWait, RTWAIT_NO_DEADLINE) == VERR_INTERRUPTED)
        fAlerted = true;
    if (fAlerted)
        rtWaitBlockAlert(pWait);   // for the next wait that an alert may end
}

uint32_t rtEventCoreWaiterCount(RTEVENTCORE *pCore) noexcept
{
    uint32_t cWaiters = 0;
    pthread_mutex_lock(&pCore->Mtx);
    for (RTWAITBLOCK *pWait = pCore->Waiters.pHead; pWait; pWait = pWait->pNext)
        cWaiters++;
    pthread_mutex_unlock(&pCore->Mtx);
    return cWaiters;
}
