// Message threads: the input queue and the in-process list of one thread under its critical
// section, two multi-release events (a message was queued; a waited-for message completed),
// and the runtime thread that runs the handler.
//
// A thread that finds its queue empty watches the count of posts, up to 100 us with the pause
// hint between its looks, before it sleeps on the queued event: the poster's wake-up call and
// the woken thread's way back onto a processor cost tens of microseconds, as much as a call
// that moves a megabyte. It never yields the processor while it watches (a yield on a
// processor shared with other work hands it over for a whole time slice). The thread learns
// whether watching pays: after two watches in a row that saw no post, it sleeps at once but
// for every sixteenth wait, which watches again; a watch that sees a post makes them all watch
// again. So a thread whose messages come seldom spends a processor's 100 us on two waits in a
// row and then on one in sixteen.
//
// Lock order: a thread's m_critsect before the object pool lock, never the other way round.
#include <hgcm/hgcm-thread.h>

#include "hgcm-critsect.h"
#include "hgcm-internal-error.h"

#include <rt/asm.h>
#include <rt/critsect.h>
#include <rt/err.h>
#include <rt/semevent.h>
#include <rt/thread.h>
#include <rt/time.h>

#include <new>

namespace {

/** How long a watch for a post lasts at most... */
constexpr uint64_t kcNsHgcmWatch = 100000;
/** ...reading the clock after every this many looks. */
constexpr uint32_t kcHgcmWatchPausesPerClock = 64;
/** Watches in a row that saw no post, after which the thread sleeps at once... */
constexpr uint32_t kcHgcmWatchMissesMax = 2;
/** ...but for every this many waits, which watch again. */
constexpr uint32_t kcHgcmWatchProbeEvery = 16;

} // namespace

class HGCMThread : public HGCMObject
{
public:
    HGCMThread() noexcept : HGCMObject(HGCMOBJ_THREAD) {}
    ~HGCMThread() override;

    int Initialize(uint32_t u32ThreadHandle, const char *pszThreadName, PFNHGCMTHREAD pfnThread, void *pvUser) noexcept;
    int MsgAlloc(uint32_t *pu32MsgHandle, uint32_t u32MsgId, PFNHGCMNEWMSGALLOC pfnNewMessage) noexcept;
    int MsgPost(HGCMMsgCore *pMsg, PFNHGCMMSGCALLBACK pfnCallback, bool fWait) noexcept;
    int MsgGet(HGCMMsgCore **ppMsg) noexcept;
    void MsgComplete(HGCMMsgCore *pMsg, int32_t result) noexcept;
    /** Waits for the runtime thread to end (at most once). */
    int Wait(uint32_t cMillies) noexcept;

private:
    static int hgcmWorkerThreadFunc(RTTHREAD hThreadSelf, void *pvUser) noexcept;
    /** Watches for a post after the one counted as cSeen, as the thread's recent watches say it
     *  pays; true when one came. */
    bool watchForPost(uint32_t cSeen) noexcept;
    void unlink(HGCMMsgCore *&pHead, HGCMMsgCore *&pTail, HGCMMsgCore *pMsg) noexcept;
    void append(HGCMMsgCore *&pHead, HGCMMsgCore *&pTail, HGCMMsgCore *pMsg) noexcept;

    PFNHGCMTHREAD m_pfnThread = nullptr;
    void *m_pvUser = nullptr;
    /** The runtime thread, until it has been waited for. */
    RTTHREAD m_thread = NIL_RTTHREAD;
    RTSEMEVENTMULTI m_eventThread = NIL_RTSEMEVENTMULTI;
    RTSEMEVENTMULTI m_eventSend = NIL_RTSEMEVENTMULTI;
    std::atomic<int32_t> m_i32MessagesProcessed{0};
    /** Messages queued so far (wrapping), counted after each is in the queue. */
    std::atomic<uint32_t> m_cPosted{0};
    /** The handler's waits in a row that had to sleep; the handler's thread's alone. */
    uint32_t m_cWatchMisses = 0;
    RTCRITSECTION m_critsect{};
    HGCMMsgCore *m_pMsgInputQueueHead = nullptr;
    HGCMMsgCore *m_pMsgInputQueueTail = nullptr;
    HGCMMsgCore *m_pMsgInProcessHead = nullptr;
    HGCMMsgCore *m_pMsgInProcessTail = nullptr;
    uint32_t m_handle = 0;
};

HGCMMsgCore::~HGCMMsgCore()
{
    if (m_pThread)
        m_pThread->Dereference();
}

void HGCMMsgCore::InitializeCore(uint32_t u32MsgId, HGCMThread *pThread) noexcept
{
    m_u32Msg = u32MsgId;
    m_pfnCallback = nullptr;
    m_pNext = m_pPrev = nullptr;
    m_fu32Flags.store(0, std::memory_order_relaxed);
    m_rcSend = VINF_SUCCESS;
    pThread->Reference();
    m_pThread = pThread;
}

HGCMThread::~HGCMThread()
{
    if (m_critsect.u32Magic == RTCRITSECT_MAGIC)
        RTCritSectDelete(&m_critsect);
    if (m_eventSend != NIL_RTSEMEVENTMULTI)
        RTSemEventMultiDestroy(m_eventSend);
    if (m_eventThread != NIL_RTSEMEVENTMULTI)
        RTSemEventMultiDestroy(m_eventThread);
}

int HGCMThread::hgcmWorkerThreadFunc(RTTHREAD hThreadSelf, void *pvUser) noexcept
{
    auto *pThread = static_cast<HGCMThread *>(pvUser);
    RTThreadUserSignal(hThreadSelf);
    pThread->m_pfnThread(pThread->m_handle, pThread->m_pvUser);
    // The reference Initialize took for this thread: the object outlives a handler that
    // returns after its handle was deleted.
    pThread->Dereference();
    return VINF_SUCCESS;
}

int HGCMThread::Initialize(uint32_t u32ThreadHandle, const char *pszThreadName, PFNHGCMTHREAD pfnThread,
                           void *pvUser) noexcept
{
    int rc = RTSemEventMultiCreate(&m_eventThread);
    if (RT_FAILURE(rc))
    {
        m_eventThread = NIL_RTSEMEVENTMULTI;
        return rc;
    }
    rc = RTSemEventMultiCreate(&m_eventSend);
    if (RT_FAILURE(rc))
    {
        m_eventSend = NIL_RTSEMEVENTMULTI;
        return rc;
    }
    rc = RTCritSectInit(&m_critsect);
    if (RT_FAILURE(rc))
    {
        m_critsect.u32Magic = 0;
        return rc;
    }
    m_pfnThread = pfnThread;
    m_pvUser = pvUser;
    m_handle = u32ThreadHandle;
    Reference();
    rc = RTThreadCreate(&m_thread, hgcmWorkerThreadFunc, this, 0, RTTHREADTYPE_HIGH, RTTHREADFLAGS_WAITABLE,
                        pszThreadName);
    if (RT_FAILURE(rc))
    {
        m_thread = NIL_RTTHREAD;
        Dereference();
        return rc;
    }
    return RTThreadUserWait(m_thread, 30000);
}

int HGCMThread::Wait(uint32_t cMillies) noexcept
{
    if (m_thread == NIL_RTTHREAD)
        return VINF_SUCCESS;
    int rc = RTThreadWait(m_thread, cMillies, nullptr);
    if (RT_SUCCESS(rc))
        m_thread = NIL_RTTHREAD;
    return rc;
}

void HGCMThread::append(HGCMMsgCore *&pHead, HGCMMsgCore *&pTail, HGCMMsgCore *pMsg) noexcept
{
    pMsg->m_pNext = nullptr;
    pMsg->m_pPrev = pTail;
    if (pTail)
        pTail->m_pNext = pMsg;
    else
        pHead = pMsg;
    pTail = pMsg;
}

void HGCMThread::unlink(HGCMMsgCore *&pHead, HGCMMsgCore *&pTail, HGCMMsgCore *pMsg) noexcept
{
    if (pMsg->m_pNext)
        pMsg->m_pNext->m_pPrev = pMsg->m_pPrev;
    else
        pTail = pMsg->m_pPrev;
    if (pMsg->m_pPrev)
        pMsg->m_pPrev->m_pNext = pMsg->m_pNext;
    else
        pHead = pMsg->m_pNext;
    pMsg->m_pNext = pMsg->m_pPrev = nullptr;
}

int HGCMThread::MsgAlloc(uint32_t *pu32MsgHandle, uint32_t u32MsgId, PFNHGCMNEWMSGALLOC pfnNewMessage) noexcept
{
    HGCMMsgCore *pMsg = pfnNewMessage(u32MsgId);
    if (!pMsg)
        return VERR_NO_MEMORY;
    pMsg->InitializeCore(u32MsgId, this);
    pMsg->Initialize();
    // From here the table owns the message until it is completed.
    uint32_t const u32Handle = hgcmObjGenerateHandle(pMsg);
    if (!u32Handle)
    {
        delete pMsg;
        return VERR_NO_MEMORY;
    }
    *pu32MsgHandle = u32Handle;
    return VINF_SUCCESS;
}

int HGCMThread::MsgPost(HGCMMsgCore *pMsg, PFNHGCMMSGCALLBACK pfnCallback, bool fWait) noexcept
{
    int rc = hgcmCritSectEnter(&m_critsect);
    if (RT_FAILURE(rc))
        return rc;
    pMsg->m_pfnCallback = pfnCallback;
    if (fWait)
        pMsg->m_fu32Flags.fetch_or(HGCM_MSG_F_WAIT, std::memory_order_relaxed);
    append(m_pMsgInputQueueHead, m_pMsgInputQueueTail, pMsg);
    m_cPosted.fetch_add(1, std::memory_order_release);
    RTCritSectLeave(&m_critsect);
    RTSemEventMultiSignal(m_eventThread);
    if (!fWait)
        return VINF_SUCCESS;

    // The send event is shared by every waiter of this thread: each checks its own message
    // after every wake-up, and at least every second.
    while (!(pMsg->m_fu32Flags.load(std::memory_order_acquire) & HGCM_MSG_F_PROCESSED))
    {
        RTSemEventMultiWait(m_eventSend, 1000);
        if (pMsg->m_fu32Flags.load(std::memory_order_acquire) & HGCM_MSG_F_PROCESSED)
            break;
        RTThreadYield();
    }
    if (m_i32MessagesProcessed.fetch_sub(1) - 1 == 0)
    {
        RTSemEventMultiReset(m_eventSend);
        // A completion that counted itself while this waiter was resetting signalled before the
        // reset: signal again, so that its waiter does not sleep out the second.
        if (m_i32MessagesProcessed.load() != 0)
            RTSemEventMultiSignal(m_eventSend);
    }
    return pMsg->m_rcSend;
}

bool HGCMThread::watchForPost(uint32_t cSeen) noexcept
{
    uint32_t const cMisses = m_cWatchMisses;
    bool const fWatch = cMisses < kcHgcmWatchMissesMax
                     || (cMisses - kcHgcmWatchMissesMax) % kcHgcmWatchProbeEvery == kcHgcmWatchProbeEvery - 1;
    if (fWatch)
    {
        uint64_t const uEnd = RTTimeNanoTS() + kcNsHgcmWatch;
        for (uint32_t i = 1; m_cPosted.load(std::memory_order_acquire) == cSeen; i++)
        {
            ASMNopPause();
            if (i % kcHgcmWatchPausesPerClock == 0 && RTTimeNanoTS() >= uEnd)
                break;
        }
        if (m_cPosted.load(std::memory_order_acquire) != cSeen)
        {
            m_cWatchMisses = 0;
            return true;
        }
    }
    if (cMisses < UINT32_MAX)
        m_cWatchMisses = cMisses + 1;
    return false;
}

int HGCMThread::MsgGet(HGCMMsgCore **ppMsg) noexcept
{
    bool fMayWatch = true;   // one watch a call: one that saw a post leads to the queue at once
    for (;;)
    {
        int rc = hgcmCritSectEnter(&m_critsect);
        if (RT_FAILURE(rc))
            return rc;
        if (HGCMMsgCore *pMsg = m_pMsgInputQueueHead)
        {
            unlink(m_pMsgInputQueueHead, m_pMsgInputQueueTail, pMsg);
            append(m_pMsgInProcessHead, m_pMsgInProcessTail, pMsg);
            pMsg->m_fu32Flags.fetch_or(HGCM_MSG_F_IN_PROCESS, std::memory_order_relaxed);
            RTCritSectLeave(&m_critsect);
            *ppMsg = pMsg;
            return VINF_SUCCESS;
        }
        uint32_t const cPosted = m_cPosted.load(std::memory_order_relaxed);
        RTCritSectLeave(&m_critsect);
        if (fMayWatch)
        {
            fMayWatch = false;
            if (watchForPost(cPosted))
                continue;
        }
        // A post after the reset signals again, so nothing queued is missed.
        RTSemEventMultiWait(m_eventThread, RT_INDEFINITE_WAIT);
        RTSemEventMultiReset(m_eventThread);
    }
}

void HGCMThread::MsgComplete(HGCMMsgCore *pMsg, int32_t result) noexcept
{
    if (pMsg->m_pThread != this)
    {
        hgcmInternalError({"pMsg->m_pThread == this", "HGCMThread::MsgComplete"});
        return;
    }
    if (!(pMsg->m_fu32Flags.load(std::memory_order_acquire) & HGCM_MSG_F_IN_PROCESS))
    {
        hgcmInternalError({"(pMsg->m_fu32Flags & HGCM_MSG_F_IN_PROCESS) != 0", "HGCMThread::MsgComplete"});
        return;
    }

    if (pMsg->m_pfnCallback)
        pMsg->m_pfnCallback(result, pMsg);

    // The message may go with its handle; it holds the last reference on this thread only when
    // the thread was already waited for. Keep the thread alive across the section.
    Reference();
    if (RT_SUCCESS(hgcmCritSectEnter(&m_critsect)))
    {
        unlink(m_pMsgInProcessHead, m_pMsgInProcessTail, pMsg);
        uint32_t const fFlags = pMsg->m_fu32Flags.load(std::memory_order_relaxed);
        bool const fWaited = (fFlags & HGCM_MSG_F_WAIT) != 0;
        if (fWaited)
        {
            m_i32MessagesProcessed.fetch_add(1);
            pMsg->m_rcSend = result;
        }
        pMsg->m_fu32Flags.store((fFlags & ~(HGCM_MSG_F_WAIT | HGCM_MSG_F_IN_PROCESS)) | HGCM_MSG_F_PROCESSED,
                                std::memory_order_release);
        hgcmObjDeleteHandle(pMsg->Handle());
        RTCritSectLeave(&m_critsect);
        if (fWaited)
            RTSemEventMultiSignal(m_eventSend);
    }
    Dereference();
}

int hgcmThreadCreate(uint32_t *pu32Handle, const char *pszThreadName, PFNHGCMTHREAD pfnThread, void *pvUser) noexcept
{
    auto *pThread = new (std::nothrow) HGCMThread();
    if (!pThread)
        return VERR_NO_MEMORY;
    uint32_t const u32Handle = hgcmObjGenerateHandle(pThread);
    if (!u32Handle)
    {
        delete pThread;
        return VERR_NO_MEMORY;
    }
    int rc = pThread->Initialize(u32Handle, pszThreadName, pfnThread, pvUser);
    if (RT_SUCCESS(rc))
        *pu32Handle = u32Handle;
    else
        hgcmObjDeleteHandle(u32Handle);
    return rc;
}

int hgcmThreadWait(uint32_t u32ThreadHandle) noexcept
{
    HGCMObjRef<HGCMThread> Thread(u32ThreadHandle, HGCMOBJ_THREAD);
    if (!Thread)
        return VERR_INVALID_HANDLE;
    int rc = Thread->Wait(5000);
    Thread.reset();
    hgcmObjDeleteHandle(u32ThreadHandle);
    return rc;
}

int hgcmMsgAlloc(uint32_t u32ThreadHandle, uint32_t *pu32MsgHandle, uint32_t u32MsgId,
                 PFNHGCMNEWMSGALLOC pfnNewMessage) noexcept
{
    if (!pu32MsgHandle)
        return VERR_INVALID_PARAMETER;
    HGCMObjRef<HGCMThread> Thread(u32ThreadHandle, HGCMOBJ_THREAD);
    if (!Thread)
        return VERR_INVALID_HANDLE;
    return Thread->MsgAlloc(pu32MsgHandle, u32MsgId, pfnNewMessage);
}

// The poster's own reference on the message spans the post, so it outlives its completion.

int hgcmMsgPostRef(HGCMMsgCore *pMsg, PFNHGCMMSGCALLBACK pfnCallback) noexcept
{
    int rc = pMsg->Thread()->MsgPost(pMsg, pfnCallback, false);
    return RT_SUCCESS(rc) ? VINF_HGCM_ASYNC_EXECUTE : rc;
}

int hgcmMsgSendRef(HGCMMsgCore *pMsg) noexcept
{
    return pMsg->Thread()->MsgPost(pMsg, nullptr, true);
}

int hgcmMsgPost(uint32_t u32MsgHandle, PFNHGCMMSGCALLBACK pfnCallback) noexcept
{
    HGCMObjRef<HGCMMsgCore> Msg(u32MsgHandle, HGCMOBJ_MSG);
    return Msg ? hgcmMsgPostRef(Msg.get(), pfnCallback) : VERR_INVALID_HANDLE;
}

int hgcmMsgSend(uint32_t u32MsgHandle) noexcept
{
    HGCMObjRef<HGCMMsgCore> Msg(u32MsgHandle, HGCMOBJ_MSG);
    return Msg ? hgcmMsgSendRef(Msg.get()) : VERR_INVALID_HANDLE;
}

int hgcmMsgGet(uint32_t u32ThreadHandle, HGCMMsgCore **ppMsg) noexcept
{
    if (!u32ThreadHandle || !ppMsg)
        return VERR_INVALID_PARAMETER;
    HGCMObjRef<HGCMThread> Thread(u32ThreadHandle, HGCMOBJ_THREAD);
    if (!Thread)
        return VERR_INVALID_HANDLE;
    return Thread->MsgGet(ppMsg);
}

void hgcmMsgComplete(HGCMMsgCore *pMsg, int32_t result) noexcept
{
    if (pMsg)
        pMsg->Thread()->MsgComplete(pMsg, result);
}
