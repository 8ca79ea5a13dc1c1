// The core of both event semaphores.
#include <rt/err.h>
#include <rt/time.h>

#include "semevent-core.h"

void rtEventCoreInit(RTEVENTCORE *pCore) noexcept
{
    pthread_mutex_init(&pCore->Mtx, nullptr);
    pCore->fSignalled = false;
    pCore->Waiters = RTWAITQUEUE{ nullptr, nullptr };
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
    pthread_mutex_lock(&pCore->Mtx);
    if (fAutoReset)
    {
        if (RTWAITBLOCK *pWait = pCore->Waiters.popFront())
            rtWaitBlockGrant(pWait);
        else
            pCore->fSignalled = true;
    }
    else
    {
        pCore->fSignalled = true;
        while (RTWAITBLOCK *pWait = pCore->Waiters.popFront())
            rtWaitBlockGrant(pWait);
    }
    pthread_mutex_unlock(&pCore->Mtx);
}

void rtEventCoreReset(RTEVENTCORE *pCore) noexcept
{
    pthread_mutex_lock(&pCore->Mtx);
    pCore->fSignalled = false;
    pthread_mutex_unlock(&pCore->Mtx);
}

int rtEventCoreWait(RTEVENTCORE *pCore, bool fAutoReset, uint64_t uDeadlineNs, uint64_t cNsSpin) noexcept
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

    if (cNsSpin)
        rtWaitBlockSpinForGrant(pWait, cNsSpin);
    int rc = rtWaitBlockSleep(pWait, uDeadlineNs);
    if (rc != VINF_SUCCESS)
    {
        pthread_mutex_lock(&pCore->Mtx);
        if (pWait->fQueued)
            pCore->Waiters.remove(pWait);
        else
        {
            // Granted while it timed out or was alerted: the signal is ours; keep an alert for
            // the next wait.
            rtWaitBlockTakeGrant(pWait);
            if (rc == VERR_INTERRUPTED)
                rtWaitBlockAlert(pWait);
            rc = VINF_SUCCESS;
        }
        pthread_mutex_unlock(&pCore->Mtx);
    }
    return rc;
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
