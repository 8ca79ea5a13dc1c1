// The queue between the console threads that receive 2D acceleration commands and the GUI thread
// that runs them: a fixed pool of 2048 entries, groups of entries served by one event (type 1109)
// posted to the view, freezing around a save, and the taking of everything on a guest reset.
// Waits for the GUI thread (freeze, thaw, reset, a new view) sleep on a condition variable.
#pragma once

#include <rt/critsect.h>

#include <QEvent>
#include <QRect>

#include <atomic>
#include <condition_variable>
#include <cstdint>

class QObject;

/** The event that tells the GUI thread to take commands from the queue. */
inline constexpr int QUIL_VHWA_EVENT_PROCESS = QEvent::User + 109;

class QuilVHWACommandProcessEvent : public QEvent
{
public:
    QuilVHWACommandProcessEvent() : QEvent(QEvent::Type(QUIL_VHWA_EVENT_PROCESS)) {}
};

/** Entry kinds. */
enum QuilVHWAQueueKind : uint32_t
{
    QuilVHWAQueue_Rect = 1,
    QuilVHWAQueue_Command = 2,
    QuilVHWAQueue_Callback = 3,
};

using PFNQUILVHWACALLBACK = void (*)(void *pvArg1, void *pvArg2);

struct QuilVHWAQueueEntry
{
    QuilVHWAQueueEntry *next = nullptr;
    uint32_t kind = 0;
    uint8_t *command = nullptr;
    PFNQUILVHWACALLBACK callback = nullptr;
    void *arg1 = nullptr;
    void *arg2 = nullptr;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool startsEvent = false;
    /** The first entry posted after a resize was asked for: that resize is applied before it. */
    bool afterResize = false;
};

/** Posting flags. */
inline constexpr uint32_t QUIL_VHWA_POST_NEW_EVENT_BEFORE = 0x1;
inline constexpr uint32_t QUIL_VHWA_POST_NEW_EVENT_AFTER = 0x2;

inline constexpr unsigned QUIL_VHWA_QUEUE_POOL = 2048;

class QuilVHWACommandQueue
{
public:
    explicit QuilVHWACommandQueue(QObject *pTarget);
    ~QuilVHWACommandQueue();
    QuilVHWACommandQueue(const QuilVHWACommandQueue &) = delete;
    QuilVHWACommandQueue &operator=(const QuilVHWACommandQueue &) = delete;

    /** Queues an entry (copied from the template); VERR_NO_MEMORY when the pool is empty. */
    int post(const QuilVHWAQueueEntry &entry, uint32_t fFlags);
    int postCommand(uint8_t *pbCommand, uint32_t fFlags);
    int postRect(const QRect &rect, uint32_t fFlags);
    int postCallback(PFNQUILVHWACALLBACK pfn, void *pvArg1, void *pvArg2, uint32_t fFlags);

    /** Gives the processed entries back and takes everything pending (null: none, or frozen). */
    QuilVHWAQueueEntry *takeBatch(QuilVHWAQueueEntry **ppLast, QuilVHWAQueueEntry *pProcessedFirst,
                                  QuilVHWAQueueEntry *pProcessedLast);
    /** Gives the processed entries back and puts the unprocessed rest in front of the queue. */
    void returnBatch(QuilVHWAQueueEntry *pRestFirst, QuilVHWAQueueEntry *pRestLast,
                     QuilVHWAQueueEntry *pProcessedFirst, QuilVHWAQueueEntry *pProcessedLast);
    /** Takes everything pending once no batch is out; the queue stays busy until freeReset. */
    QuilVHWAQueueEntry *takeAllForReset(QuilVHWAQueueEntry **ppLast);
    /** Returns what takeAllForReset gave and clears the busy flag. */
    void freeReset(QuilVHWAQueueEntry *pFirst, QuilVHWAQueueEntry *pLast);

    /** Replaces the view events go to (null: none); waits until no poster is inside postEvent for
     *  the old one, then posts one event per pending group to the new one. */
    void setNotifyTarget(QObject *pTarget);
    /** Starts a new event with the next entry, which is marked to come after the resize (when a
     *  view is attached); whether a view is attached. */
    bool allowResize();
    /** Wait until no batch is out, then stop (or resume) handing out batches. */
    void freeze();
    void thaw();

    /** For saving (the queue is frozen): the posting count, the flag and the pending entries. */
    uint32_t postingCount() const noexcept { return m_cPosting.load(); }
    bool startNewEvent();
    template <class Fn> void forEachPending(Fn &&fn)
    {
        forEachPending(fn, [](const QuilVHWAQueueEntry &) { return true; });
    }
    /** As above, for the entries the filter accepts. */
    template <class Fn, class Filter> void forEachPending(Fn &&fn, Filter &&filter)
    {
        RTCritSectEnter(&m_critSect);
        for (QuilVHWAQueueEntry *p = m_pHead; p; p = p->next)
            if (filter(*p))
                fn(*p);
        RTCritSectLeave(&m_critSect);
    }
    unsigned freeCount();

private:
    struct Lockable
    {
        RTCRITSECTION *pCritSect;
        void lock() { RTCritSectEnter(pCritSect); }
        void unlock() { RTCritSectLeave(pCritSect); }
    };
    void freeList(QuilVHWAQueueEntry *pFirst, QuilVHWAQueueEntry *pLast);
    /** Events the pending entries need: one per group (the head always opens one). */
    unsigned pendingGroups() const noexcept;
    void postEventTo(QObject *pTarget, unsigned cEvents);

    RTCRITSECTION m_critSect;
    std::condition_variable_any m_cond;
    QuilVHWAQueueEntry *m_pHead = nullptr;
    QuilVHWAQueueEntry *m_pTail = nullptr;
    QObject *m_pTarget;
    std::atomic<uint32_t> m_cPosting{0};
    bool m_fStartNewEvent = false;
    bool m_fResizeAsked = false;
    bool m_fBusy = false;
    int32_t m_cFrozen = 0;
    QuilVHWAQueueEntry *m_pFree = nullptr;
    QuilVHWAQueueEntry m_aPool[QUIL_VHWA_QUEUE_POOL];
};
