// The per-thread wait block: what a thread sleeps on while it waits for an event semaphore, and
// what the runtime's alert wakes.
//
// A waiter puts its block on the event's queue and sleeps on the block; the signaller takes the
// block off the queue under the event's lock and grants it after that lock is left. The grant is
// a single store to the block's state word and a wake of the word: the woken thread finds no lock
// of the signaller's held, and the signaller touches no memory of the block after the store (the
// owner may be gone by then). The alert wakes the block's owner with VERR_INTERRUPTED
// wherever it sleeps; an alert that finds it awake stays pending until its next wait. Descriptor
// waits ask for the block's eventfd and poll it beside their own descriptors.
#pragma once

#include <rt/types.h>

#include <pthread.h>

struct RTWAITBLOCK
{
    pthread_mutex_t Mtx;            ///< guards the alert's eventfd
    uint32_t fState;                ///< RTWAITBLOCK_F_*, atomic; the word the owner sleeps on
    int fdAlert;                    ///< eventfd made on first request, -1 before; guarded by Mtx
    // The event queue's links; guarded by the lock of the event the block is queued on.
    RTWAITBLOCK *pNext;
    RTWAITBLOCK *pPrev;
    bool fQueued;
    uint64_t uLineSinceNs;          ///< when its owner joined a critical section's line (RTTimeNanoTS)
};

/** RTWAITBLOCK::fState: granted, alerted. */
inline constexpr uint32_t RTWAITBLOCK_F_GRANTED = 1;
inline constexpr uint32_t RTWAITBLOCK_F_ALERTED = 2;

/** No deadline. */
inline constexpr uint64_t RTWAIT_NO_DEADLINE = UINT64_MAX;

void rtWaitBlockInit(RTWAITBLOCK *pWait) noexcept;
void rtWaitBlockTerm(RTWAITBLOCK *pWait) noexcept;

/** The calling thread's block: its thread record's, else one of its own. */
RTWAITBLOCK *rtWaitBlockSelf() noexcept;

/** Clears a grant left from an earlier wait; call before queueing the block. */
void rtWaitBlockPrepare(RTWAITBLOCK *pWait) noexcept;
/**
 * Sleeps until the block is granted (VINF_SUCCESS), alerted (VERR_INTERRUPTED, the alert
 * consumed) or the deadline of RTTimeNanoTS passes (VERR_TIMEOUT). A grant wins over an alert.
 */
int rtWaitBlockSleep(RTWAITBLOCK *pWait, uint64_t uDeadlineNs) noexcept;
/**
 * Busy-waits up to cNsSpin for a grant or an alert without sleeping or consuming it; true when
 * the grant came. The block must be queued already; rtWaitBlockSleep then takes what came
 * without sleeping.
 */
bool rtWaitBlockSpinForGrant(RTWAITBLOCK *pWait, uint64_t cNsSpin) noexcept;
/**
 * Whether a processor stands idle for the thread that is to signal, so that watching for the
 * signal before sleeping can pay; on a host with every processor taken a watch only delays it.
 */
bool rtWaitSpareProcessor() noexcept;
/**
 * Waits without a deadline for a grant that is on its way (the block left its queue) and
 * consumes it: after this the signaller no longer touches the block.
 */
void rtWaitBlockAwaitGrant(RTWAITBLOCK *pWait) noexcept;
/** Grants the block; call with no lock held that the owner may want once it wakes. */
void rtWaitBlockGrant(RTWAITBLOCK *pWait) noexcept;
void rtWaitBlockAlert(RTWAITBLOCK *pWait) noexcept;
/** Whether an alert was pending; consumes it (and empties the eventfd). */
bool rtWaitBlockTakeAlert(RTWAITBLOCK *pWait) noexcept;
/** The eventfd that becomes readable on an alert, for descriptor waits; -1 when none can be made. */
int rtWaitBlockAlertFd(RTWAITBLOCK *pWait) noexcept;

/** A deadline cMillies from now; RT_INDEFINITE_WAIT gives none. */
uint64_t rtWaitDeadlineFromMillies(uint32_t cMillies) noexcept;

/** FIFO queue of wait blocks, guarded by its owner's lock. */
struct RTWAITQUEUE
{
    RTWAITBLOCK *pHead;
    RTWAITBLOCK *pTail;

    void append(RTWAITBLOCK *pWait) noexcept;
    /** Puts the block first, before those that began to wait after it did. */
    void prepend(RTWAITBLOCK *pWait) noexcept;
    void remove(RTWAITBLOCK *pWait) noexcept;
    RTWAITBLOCK *popFront() noexcept;
};
