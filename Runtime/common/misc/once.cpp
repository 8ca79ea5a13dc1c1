// One-time initialisation.
#include <rt/err.h>
#include <rt/asm.h>
#include <rt/once.h>
#include <rt/semevent.h>
#include <rt/thread.h>

#include <atomic>

namespace {

// Lets one caller run a function while the others wait for its status, with iState deciding who
// does what. RTOnceSlow sends the caller that moves the record out of RTONCE_UNINITIALIZED to
// runOnce and the others to waitForOnce, where a waiter creates the shared event only if the
// function is still busy. cEventRefs counts the users of that event, and the last to leave
// destroys it. The status is stored before the state turns to a done one, so readers must load the
// state first.
std::atomic_ref<int32_t> stateOf(PRTONCE pOnce) noexcept
{
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(pOnce->iState));
}

std::atomic_ref<int32_t> usersOf(PRTONCE pOnce) noexcept
{
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(pOnce->cEventRefs));
}

std::atomic_ref<int32_t> statusOf(PRTONCE pOnce) noexcept
{
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(pOnce->rc));
}

std::atomic_ref<uint64_t> eventOf(PRTONCE pOnce) noexcept
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t &>(pOnce->hEventMulti));
}

RTSEMEVENTMULTI toEvent(uint64_t uHandle) noexcept
{
    return reinterpret_cast<RTSEMEVENTMULTI>(static_cast<uintptr_t>(uHandle));
}

uint64_t fromEvent(RTSEMEVENTMULTI hEvent) noexcept
{
    return reinterpret_cast<uintptr_t>(hEvent);
}

// On failure the state that was found is lost with the by-value iFrom, so callers reload it or try
// another transition.
bool changeState(PRTONCE pOnce, int32_t iFrom, int32_t iTo) noexcept
{
    return stateOf(pOnce).compare_exchange_strong(iFrom, iTo, std::memory_order_acq_rel);
}

bool isDone(int32_t iState) noexcept
{
    return iState == RTONCE_DONE || iState == RTONCE_DONE_CREATING_EVENT || iState == RTONCE_DONE_HAVE_EVENT;
}

bool isKnownState(int32_t iState) noexcept
{
    return (iState >= RTONCE_UNINITIALIZED && iState <= RTONCE_DONE_HAVE_EVENT) || iState == RTONCE_DONE;
}

/** Sleeps on the event for as long as the function runs; the wait's status does not matter. */
void sleepWhileBusy(PRTONCE pOnce, RTSEMEVENTMULTI hEvent) noexcept
{
    // Waits at least once even when the state is already RTONCE_DONE_HAVE_EVENT, because the
    // caller then still needs the finisher's signal.
    do
        RTSemEventMultiWaitNoResume(hEvent, RT_INDEFINITE_WAIT);
    while (stateOf(pOnce).load(std::memory_order_acquire) == RTONCE_BUSY_HAVE_EVENT);
}

/** Gives back one reference to the waiters' event; the last one destroys it. */
void dropEventUser(PRTONCE pOnce, RTSEMEVENTMULTI hEvent) noexcept
{
    // fetch_sub returns the old count: with two users the first gets 2 - 1 = 1 and leaves, the
    // second gets 0 and cleans up.
    if (usersOf(pOnce).fetch_sub(1) - 1 != 0)
        return;
    uint64_t uExpected = fromEvent(hEvent);
    eventOf(pOnce).compare_exchange_strong(uExpected, 0);
    changeState(pOnce, RTONCE_DONE_HAVE_EVENT, RTONCE_DONE);
    RTSemEventMultiDestroy(hEvent);
}

/** The winner's part: runs the function and tells the waiters. */
int runOnce(PRTONCE pOnce, PFNRTONCE pfnOnce, void *pvUser1, void *pvUser2) noexcept
{
    int const rcOnce = pfnOnce(pvUser1, pvUser2);
    statusOf(pOnce).exchange(rcOnce);
    if (   changeState(pOnce, RTONCE_BUSY_NO_EVENT, RTONCE_DONE)
        || changeState(pOnce, RTONCE_BUSY_SPIN, RTONCE_DONE)
        || changeState(pOnce, RTONCE_BUSY_CREATING_EVENT, RTONCE_DONE_CREATING_EVENT))
        return rcOnce;
    if (!changeState(pOnce, RTONCE_BUSY_HAVE_EVENT, RTONCE_DONE_HAVE_EVENT))
        return VERR_INTERNAL_ERROR_2;
    // The finisher holds an event reference while it signals, and gives it back afterwards so
    // that the last user destroys the event instead of leaving it to the record.
    usersOf(pOnce).fetch_add(1);
    RTSEMEVENTMULTI const hEvent = toEvent(eventOf(pOnce).load());
    // RTONCE_DONE goes in before the signal so that woken waiters find it and leave at once.
    stateOf(pOnce).store(RTONCE_DONE, std::memory_order_release);
    RTSemEventMultiSignal(hEvent);
    dropEventUser(pOnce, hEvent);
    return rcOnce;
}

/** The waiters' loop; hEvent is the waiter's own event reference, if it got one. */
int waitForOnce(PRTONCE pOnce, RTSEMEVENTMULTI &hEvent) noexcept
{
    uint32_t cSpins = 0;
    for (;;)
    {
        int32_t const iState = stateOf(pOnce).load(std::memory_order_acquire);
        switch (iState)
        {
            case RTONCE_BUSY_NO_EVENT:
            {
                if (!changeState(pOnce, RTONCE_BUSY_NO_EVENT, RTONCE_BUSY_CREATING_EVENT))
                    break;
                if (RT_FAILURE(RTSemEventMultiCreate(&hEvent)))
                {
                    hEvent = NIL_RTSEMEVENTMULTI;
                    // Without an event the waiters poll in RTONCE_BUSY_SPIN; the second transition
                    // covers a function that finished during the failed creation.
                    if (   !changeState(pOnce, RTONCE_BUSY_CREATING_EVENT, RTONCE_BUSY_SPIN)
                        && !changeState(pOnce, RTONCE_DONE_CREATING_EVENT, RTONCE_DONE))
                        return VERR_INTERNAL_ERROR_4;
                    break;
                }
                // Handle and count must be in place before RTONCE_BUSY_HAVE_EVENT is published,
                // since joiners use both once they see that state.
                eventOf(pOnce).store(fromEvent(hEvent));
                usersOf(pOnce).fetch_add(1);
                if (changeState(pOnce, RTONCE_BUSY_CREATING_EVENT, RTONCE_BUSY_HAVE_EVENT))
                    break;
                // The function finished while the event was being made.
                if (!changeState(pOnce, RTONCE_DONE_CREATING_EVENT, RTONCE_DONE))
                    return VERR_INTERNAL_ERROR_5;
                // The state never reached RTONCE_BUSY_HAVE_EVENT, so nobody else joined and the
                // event can go directly; the nil handle keeps RTOnceSlow from dropping the
                // reference a second time.
                eventOf(pOnce).store(0);
                usersOf(pOnce).fetch_sub(1);
                RTSemEventMultiDestroy(hEvent);
                hEvent = NIL_RTSEMEVENTMULTI;
                break;
            }

            case RTONCE_BUSY_CREATING_EVENT:
            case RTONCE_BUSY_SPIN:
                cSpins += 2;
                // cSpins runs 2, 4, 6, 8, so three passes yield and the fourth sleeps for a
                // millisecond.
                if (cSpins % 8 == 0)
                    RTThreadSleep(1);
                else
                    RTThreadYield();
                break;

            case RTONCE_BUSY_HAVE_EVENT:
            {
                if (hEvent != NIL_RTSEMEVENTMULTI)
                {
                    sleepWhileBusy(pOnce, hEvent);
                    break;
                }
                int32_t cUsers = usersOf(pOnce).load();
                bool fJoined = false;
                // A count of zero means the last user is already destroying the event, so joining
                // only raises a positive count, for example 2 to 3; a failed exchange reloads
                // cUsers.
                while (cUsers > 0 && stateOf(pOnce).load(std::memory_order_acquire) == RTONCE_BUSY_HAVE_EVENT)
                {
                    if (usersOf(pOnce).compare_exchange_weak(cUsers, cUsers + 1))
                    {
                        fJoined = true;
                        break;
                    }
                    ASMNopPause();
                }
                if (!fJoined)
                    break;
                hEvent = toEvent(eventOf(pOnce).load());
                if (hEvent == NIL_RTSEMEVENTMULTI)
                    return VERR_INTERNAL_ERROR_2;
                sleepWhileBusy(pOnce, hEvent);
                break;
            }

            case RTONCE_DONE_CREATING_EVENT:
            case RTONCE_DONE:
                return VINF_SUCCESS;

            case RTONCE_DONE_HAVE_EVENT:
                if (hEvent == NIL_RTSEMEVENTMULTI)
                    return VINF_SUCCESS;
                // A waiter with a reference stays until RTONCE_DONE: leaving now could drop the
                // last one and destroy the event before the finisher has taken its own.
                sleepWhileBusy(pOnce, hEvent);
                break;

            // Also reached when the record is reset under a waiter, as RTONCE_UNINITIALIZED has no
            // case.
            default:
                return VERR_INTERNAL_ERROR_3;
        }
    }
}

} // namespace

int RTOnceSlow(PRTONCE pOnce, PFNRTONCE pfnOnce, void *pvUser1, void *pvUser2) noexcept
{
    int32_t const iState = stateOf(pOnce).load(std::memory_order_acquire);
    if (isDone(iState))
        return statusOf(pOnce).load(std::memory_order_relaxed);
    if (!isKnownState(iState))
        return VERR_INTERNAL_ERROR;
    if (iState == RTONCE_UNINITIALIZED && changeState(pOnce, RTONCE_UNINITIALIZED, RTONCE_BUSY_NO_EVENT))
        return runOnce(pOnce, pfnOnce, pvUser1, pvUser2);

    RTSEMEVENTMULTI hEvent = NIL_RTSEMEVENTMULTI;
    int const rc = waitForOnce(pOnce, hEvent);
    // Comes before the status check so that a failed wait gives back its reference too.
    if (hEvent != NIL_RTSEMEVENTMULTI)
        dropEventUser(pOnce, hEvent);
    if (RT_FAILURE(rc))
        return rc;
    return statusOf(pOnce).load(std::memory_order_relaxed);
}

// Touches neither the event nor its count, so no thread may still be running or waiting on the
// record.
void RTOnceReset(PRTONCE pOnce) noexcept
{
    statusOf(pOnce).exchange(VERR_INTERNAL_ERROR);
    stateOf(pOnce).exchange(RTONCE_UNINITIALIZED);
}
