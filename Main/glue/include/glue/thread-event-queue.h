// Thread event queues: any thread hands an event object to the queue's owner thread, which runs
// the event's handler and deletes it. Handlers run on the owner thread, one at a time, in
// posting order.
#pragma once

#include <cstdint>

namespace win {
struct MSG;
}

namespace com {

/** An event for a thread event queue; once posted, the queue owns and deletes it. */
class Event
{
public:
    Event() = default;
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;
    virtual ~Event() = default;
    /** Runs on the queue's owner thread. The result is not used. */
    virtual void *handler() { return nullptr; }
};

class ThreadEventQueue
{
public:
    /** A queue owned by the calling thread; makes sure the thread has a message queue. */
    ThreadEventQueue();
    ThreadEventQueue(const ThreadEventQueue &) = delete;
    ThreadEventQueue &operator=(const ThreadEventQueue &) = delete;
    ~ThreadEventQueue() = default;

    /** The main COM thread's queue, or null (see com::initializeCom). */
    static ThreadEventQueue *mainQueue() noexcept;

    /** Hands pEvent to the owner thread; false when refused (the event stays the caller's). */
    bool postEvent(Event *pEvent) noexcept;
    /** Makes the owner's processEvents return VERR_INTERRUPTED after the events posted before. */
    int interrupt() noexcept;

    /**
     * Runs posted events on the owner thread. cMsTimeout 0 runs what waits; a finite time-out
     * waits for the first message when none waits; RT_INDEFINITE_WAIT runs events until an
     * interrupt or WM_QUIT. VERR_TIMEOUT when nothing came, VERR_INTERRUPTED, success, or
     * VERR_INVALID_CONTEXT on a thread other than the owner.
     */
    int processEvents(uint32_t cMsTimeout) noexcept;
    /** Takes every waiting message without blocking (see processEvents). */
    int processPendingEvents() noexcept;
    /** Handles one message: runs and deletes an event, or reports an interrupt or WM_QUIT. */
    static int dispatchMessage(const win::MSG *pMsg, int rc) noexcept;

    uint32_t ownerThreadId() const noexcept { return m_idOwner; }

private:
    uint32_t m_idOwner;
};

} // namespace com
