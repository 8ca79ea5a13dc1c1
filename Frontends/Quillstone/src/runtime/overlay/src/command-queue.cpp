// QuilVHWACommandQueue: posting from console threads, batches for the GUI thread.
//
// Linux notes: the waits for the GUI thread (a batch given back, a poster leaving postEvent) sleep
// on a condition variable that those events signal, instead of polling with fixed sleeps; and a
// frozen queue does not re-post its event on every pass (that would spin the GUI thread for the
// length of a save): the thaw that unfreezes it posts the event for what is pending.
#include <overlay/QuilVHWACommandQueue.h>

#include <rt/err.h>

#include <QCoreApplication>
#include <QObject>

// Carries commands, rectangles and callbacks from the threads that post them to the GUI thread,
// through a fixed pool of entries. post() moves an entry from the free list to the tail of the
// pending list and, where a new group starts, posts a Qt event to the target; the receiver
// detaches the list with takeBatch() and gives entries back through takeBatch() or returnBatch().
// One critical section guards the lists and flags, and m_fBusy marks a batch that is out.
// freeze(), thaw() and takeAllForReset() wait for that flag to clear, so the holder of a batch
// must not call them.
QuilVHWACommandQueue::QuilVHWACommandQueue(QObject *pTarget) : m_pTarget(pTarget)
{
    RTCritSectInit(&m_critSect);
    // Counting down pushes the highest index first, so entry 0 ends up at the head of the free
    // list.
    for (unsigned i = QUIL_VHWA_QUEUE_POOL; i-- > 0;)
    {
        m_aPool[i].next = m_pFree;
        m_pFree = &m_aPool[i];
    }
}

QuilVHWACommandQueue::~QuilVHWACommandQueue()
{
    RTCritSectDelete(&m_critSect);
}

// Runs outside the critical section, after the caller has raised m_cPosting inside it. The count
// drops only once the events are posted, which keeps setNotifyTarget() from returning while the
// old target is still in use here.
void QuilVHWACommandQueue::postEventTo(QObject *pTarget, unsigned cEvents)
{
    for (unsigned i = 0; i < cEvents; ++i)
        QCoreApplication::postEvent(pTarget, new QuilVHWACommandProcessEvent());
    RTCritSectEnter(&m_critSect);
    m_cPosting--;
    RTCritSectLeave(&m_critSect);
    m_cond.notify_all();
}

int QuilVHWACommandQueue::post(const QuilVHWAQueueEntry &entry, uint32_t fFlags)
{
    QObject *pNotify = nullptr;
    RTCritSectEnter(&m_critSect);
    QuilVHWAQueueEntry *pEntry = m_pFree;
    // The pool does not grow: with no entry free the caller gets an error and nothing is queued.
    if (!pEntry)
    {
        RTCritSectLeave(&m_critSect);
        return VERR_NO_MEMORY;
    }
    // The free list has to move on before the copy below, which overwrites the link.
    m_pFree = pEntry->next;
    *pEntry = entry;
    pEntry->next = nullptr;
    pEntry->afterResize = m_fResizeAsked;
    m_fResizeAsked = false;
    if (fFlags & QUIL_VHWA_POST_NEW_EVENT_BEFORE)
        m_fStartNewEvent = true;
    // An event is due when a new group was asked for, or when the queue is idle and empty.
    // Otherwise the entry joins what is there: with A, B and C posted and none taken yet, only A
    // gets an event and one takeBatch() returns all three.
    if (m_fStartNewEvent || (!m_fBusy && !m_pHead))
    {
        // Marked even when no event goes out now (no target, or frozen), so that pendingGroups()
        // can count the events owed later.
        pEntry->startsEvent = true;
        m_fStartNewEvent = false;
        if (m_pTarget && m_cFrozen == 0)
        {
            m_cPosting++;
            pNotify = m_pTarget;
        }
    }
    else
        pEntry->startsEvent = false;
    if (m_pTail)
        m_pTail->next = pEntry;
    else
        m_pHead = pEntry;
    m_pTail = pEntry;
    if (fFlags & QUIL_VHWA_POST_NEW_EVENT_AFTER)
        m_fStartNewEvent = true;
    RTCritSectLeave(&m_critSect);
    if (pNotify)
        postEventTo(pNotify, 1);
    return VINF_SUCCESS;
}

int QuilVHWACommandQueue::postCommand(uint8_t *pbCommand, uint32_t fFlags)
{
    QuilVHWAQueueEntry entry;
    entry.kind = QuilVHWAQueue_Command;
    entry.command = pbCommand;
    return post(entry, fFlags);
}

int QuilVHWACommandQueue::postRect(const QRect &rect, uint32_t fFlags)
{
    QuilVHWAQueueEntry entry;
    entry.kind = QuilVHWAQueue_Rect;
    entry.left = rect.left();
    entry.top = rect.top();
    entry.right = rect.right();
    entry.bottom = rect.bottom();
    return post(entry, fFlags);
}

int QuilVHWACommandQueue::postCallback(PFNQUILVHWACALLBACK pfn, void *pvArg1, void *pvArg2, uint32_t fFlags)
{
    QuilVHWAQueueEntry entry;
    entry.kind = QuilVHWAQueue_Callback;
    entry.callback = pfn;
    entry.arg1 = pvArg1;
    entry.arg2 = pvArg2;
    return post(entry, fFlags);
}

// The caller holds the critical section. The head counts even when unmarked: a list of unmarked,
// marked, unmarked gives 2.
unsigned QuilVHWACommandQueue::pendingGroups() const noexcept
{
    unsigned cEvents = 0;
    for (QuilVHWAQueueEntry *p = m_pHead; p; p = p->next)
        if (p->startsEvent || p == m_pHead)
            cEvents++;
    return cEvents;
}

// Splices a whole chain in without walking it, so pLast must be the end of the chain that starts
// at pFirst. The caller holds the critical section.
void QuilVHWACommandQueue::freeList(QuilVHWAQueueEntry *pFirst, QuilVHWAQueueEntry *pLast)
{
    if (!pFirst)
        return;
    pLast->next = m_pFree;
    m_pFree = pFirst;
}

// The result is null, with *ppLast left as it was, when the queue is frozen or empty. The busy
// state lasts over repeated calls, until one finds nothing pending or returnBatch() ends it.
QuilVHWAQueueEntry *QuilVHWACommandQueue::takeBatch(QuilVHWAQueueEntry **ppLast, QuilVHWAQueueEntry *pProcessedFirst,
                                                    QuilVHWAQueueEntry *pProcessedLast)
{
    QuilVHWAQueueEntry *pFirst = nullptr;
    RTCritSectEnter(&m_critSect);
    freeList(pProcessedFirst, pProcessedLast);
    bool fSignal = false;
    if (m_cFrozen == 0)
    {
        if (m_pHead)
        {
            pFirst = m_pHead;
            *ppLast = m_pTail;
            m_pHead = m_pTail = nullptr;
            m_fBusy = true;
        }
        else
        {
            // Waiters are woken only when busy really changes to idle here.
            fSignal = m_fBusy;
            m_fBusy = false;
        }
    }
    RTCritSectLeave(&m_critSect);
    if (fSignal)
        m_cond.notify_all();
    return pFirst;
}

void QuilVHWACommandQueue::returnBatch(QuilVHWAQueueEntry *pRestFirst, QuilVHWAQueueEntry *pRestLast,
                                       QuilVHWAQueueEntry *pProcessedFirst, QuilVHWAQueueEntry *pProcessedLast)
{
    RTCritSectEnter(&m_critSect);
    freeList(pProcessedFirst, pProcessedLast);
    if (pRestFirst)
    {
        // The unprocessed rest was taken before anything now pending was posted, so it goes back
        // in front to keep the order.
        pRestLast->next = m_pHead;
        if (!m_pHead)
            m_pTail = pRestLast;
        m_pHead = pRestFirst;
    }
    m_fBusy = false;
    RTCritSectLeave(&m_critSect);
    m_cond.notify_all();
}

// Leaves the queue empty and busy; the caller owns the returned chain until it passes it to
// freeReset().
QuilVHWAQueueEntry *QuilVHWACommandQueue::takeAllForReset(QuilVHWAQueueEntry **ppLast)
{
    Lockable lockable{&m_critSect};
    std::unique_lock<Lockable> lock(lockable);
    QuilVHWAQueueEntry *pFirst = m_pHead, *pLast = m_pTail;
    // Detached before the wait, so the GUI thread cannot take these entries once its present batch
    // is done.
    m_pHead = m_pTail = nullptr;
    // The wait lets go of the critical section, so new posts and a returned rest can fill the list
    // again meanwhile.
    m_cond.wait(lock, [this] { return !m_fBusy; });
    if (m_pHead)
    {
        /* What came meanwhile goes in front of the first part. */
        m_pTail->next = pFirst;
        if (!pFirst)
            pLast = m_pTail;
        pFirst = m_pHead;
        m_pHead = m_pTail = nullptr;
    }
    // Busy now stands for the reset itself and holds off freeze() and thaw() until freeReset().
    m_fBusy = true;
    *ppLast = pLast;
    return pFirst;
}

void QuilVHWACommandQueue::freeReset(QuilVHWAQueueEntry *pFirst, QuilVHWAQueueEntry *pLast)
{
    QObject *pNotify = nullptr;
    unsigned cEvents = 0;
    RTCritSectEnter(&m_critSect);
    freeList(pFirst, pLast);
    m_fBusy = false;
    /* Entries posted during the reset rode on the busy queue: give them their event. */
    if (m_pTarget && m_cFrozen == 0 && (cEvents = pendingGroups()) != 0)
    {
        pNotify = m_pTarget;
        m_cPosting++;
    }
    RTCritSectLeave(&m_critSect);
    m_cond.notify_all();
    if (pNotify)
        postEventTo(pNotify, cEvents);
}

void QuilVHWACommandQueue::setNotifyTarget(QObject *pTarget)
{
    Lockable lockable{&m_critSect};
    std::unique_lock<Lockable> lock(lockable);
    if (pTarget == m_pTarget)
        return;
    if (m_pTarget)
    {
        // Cleared before the wait, so that post() starts no further events for the old target
        // while the critical section is free.
        m_pTarget = nullptr;
        m_cond.wait(lock, [this] { return m_cPosting.load() == 0; });
    }
    m_pTarget = pTarget;
    if (!pTarget)
        return;
    // A new target gets one event for each group already waiting; on a frozen queue thaw() posts
    // them instead.
    unsigned const cEvents = pendingGroups();
    if (!cEvents || m_cFrozen)
        return;
    m_cPosting++;
    lock.unlock();
    postEventTo(pTarget, cEvents);
}

// The next successful post() moves m_fResizeAsked into its entry's afterResize and clears it, so
// just that one entry carries the mark.
bool QuilVHWACommandQueue::allowResize()
{
    RTCritSectEnter(&m_critSect);
    m_fStartNewEvent = true;
    bool const fTarget = m_pTarget != nullptr;
    /* The resize's event goes to the view after this; what the console posts next must not run
     * before it, even when the GUI thread takes it in a pass that began earlier. */
    if (fTarget)
        m_fResizeAsked = true;
    RTCritSectLeave(&m_critSect);
    return fTarget;
}

void QuilVHWACommandQueue::freeze()
{
    Lockable lockable{&m_critSect};
    std::unique_lock<Lockable> lock(lockable);
    // After this wait no batch is out, and takeBatch() gives none while the count is above zero.
    m_cond.wait(lock, [this] { return !m_fBusy; });
    m_cFrozen++;
}

void QuilVHWACommandQueue::thaw()
{
    Lockable lockable{&m_critSect};
    std::unique_lock<Lockable> lock(lockable);
    m_cond.wait(lock, [this] { return !m_fBusy; });
    if (m_cFrozen > 0)
        m_cFrozen--;
    // Freezes nest: after two freeze() calls the first thaw() leaves the count at 1 and posts
    // nothing, and the second posts the events for what is pending.
    unsigned const cEvents = m_cFrozen || !m_pTarget ? 0 : pendingGroups();
    if (!cEvents)
        return;
    m_cPosting++;
    QObject *pTarget = m_pTarget;
    lock.unlock();
    postEventTo(pTarget, cEvents);
}

bool QuilVHWACommandQueue::startNewEvent()
{
    RTCritSectEnter(&m_critSect);
    bool const f = m_fStartNewEvent;
    RTCritSectLeave(&m_critSect);
    return f;
}

unsigned QuilVHWACommandQueue::freeCount()
{
    RTCritSectEnter(&m_critSect);
    unsigned c = 0;
    for (QuilVHWAQueueEntry *p = m_pFree; p; p = p->next)
        c++;
    RTCritSectLeave(&m_critSect);
    return c;
}
