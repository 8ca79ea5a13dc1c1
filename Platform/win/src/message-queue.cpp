// Thread message queues.
//
// Linux notes:
// - A queue belongs to the thread that created it and is removed when that thread ends, so a
//   post to an ended thread fails as it would for a thread without a queue.
// - MsgWaitForMultipleObjects waits for messages only; no handle of this system needs the
//   combined wait, so handles are refused.
// - There are no windows: translating and dispatching a message does nothing.
#include <win/message-queue.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace win {

namespace {

struct Queue
{
    std::mutex mutex;
    std::condition_variable cond;
    std::deque<MSG> messages;
};

/** The queues by thread id. */
struct Registry
{
    std::mutex mutex;
    std::map<uint32_t, std::shared_ptr<Queue>> queues;
};

/**
 * Never destroyed: a thread that ends while the process exits removes its queue from here after
 * the exit handlers have run.
 */
Registry &registry()
{
    static Registry *const s_pRegistry = new Registry;
    return *s_pRegistry;
}

/** Unregisters the thread's queue when the thread ends. */
struct QueueHolder
{
    std::shared_ptr<Queue> pQueue;
    uint32_t idThread = 0;
    ~QueueHolder()
    {
        if (!pQueue)
            return;
        Registry &rRegistry = registry();
        std::lock_guard<std::mutex> guard(rRegistry.mutex);
        rRegistry.queues.erase(idThread);
    }
};

thread_local QueueHolder g_holder;

Queue &ownQueue()
{
    if (!g_holder.pQueue)
    {
        auto pQueue = std::make_shared<Queue>();
        uint32_t const idThread = GetCurrentThreadId();
        {
            Registry &rRegistry = registry();
            std::lock_guard<std::mutex> guard(rRegistry.mutex);
            rRegistry.queues[idThread] = pQueue;
        }
        g_holder.idThread = idThread;
        g_holder.pQueue = std::move(pQueue);
    }
    return *g_holder.pQueue;
}

bool matches(const MSG &rMsg, uint32_t uMin, uint32_t uMax, bool fQuitAlways)
{
    if (uMin == 0 && uMax == 0)
        return true;
    if (fQuitAlways && rMsg.message == WM_QUIT)
        return true;
    return rMsg.message >= uMin && rMsg.message <= uMax;
}

/** Takes the first matching message; caller holds the queue's mutex. */
bool takeLocked(Queue &rQueue, MSG *pMsg, uint32_t uMin, uint32_t uMax, bool fRemove, bool fQuitAlways)
{
    for (auto it = rQueue.messages.begin(); it != rQueue.messages.end(); ++it)
        if (matches(*it, uMin, uMax, fQuitAlways))
        {
            if (pMsg)
                *pMsg = *it;
            if (fRemove)
                rQueue.messages.erase(it);
            return true;
        }
    return false;
}

} // namespace

uint32_t GetCurrentThreadId() noexcept
{
    return static_cast<uint32_t>(gettid());
}

bool PostThreadMessage(uint32_t idThread, uint32_t uMsg, uintptr_t wParam, intptr_t lParam) noexcept
{
    std::shared_ptr<Queue> pQueue;
    {
        Registry &rRegistry = registry();
        std::lock_guard<std::mutex> guard(rRegistry.mutex);
        auto it = rRegistry.queues.find(idThread);
        if (it == rRegistry.queues.end())
            return false;
        pQueue = it->second;
    }
    try
    {
        std::lock_guard<std::mutex> guard(pQueue->mutex);
        pQueue->messages.push_back(MSG{nullptr, uMsg, wParam, lParam});
    }
    catch (...)
    {
        return false;
    }
    pQueue->cond.notify_all();
    return true;
}

bool PeekMessage(MSG *pMsg, void *hwnd, uint32_t uMin, uint32_t uMax, uint32_t fRemove) noexcept
{
    if (hwnd)
        return false;
    try
    {
        Queue &rQueue = ownQueue();
        std::lock_guard<std::mutex> guard(rQueue.mutex);
        return takeLocked(rQueue, pMsg, uMin, uMax, fRemove & PM_REMOVE, false);
    }
    catch (...)
    {
        return false;
    }
}

int GetMessage(MSG *pMsg, void *hwnd, uint32_t uMin, uint32_t uMax) noexcept
{
    if (!pMsg || hwnd)
        return -1;
    try
    {
        Queue &rQueue = ownQueue();
        std::unique_lock<std::mutex> lock(rQueue.mutex);
        rQueue.cond.wait(lock, [&] { return takeLocked(rQueue, pMsg, uMin, uMax, true, true); });
    }
    catch (...)
    {
        return -1;
    }
    return pMsg->message == WM_QUIT ? 0 : 1;
}

uint32_t MsgWaitForMultipleObjects(uint32_t cHandles, const void *, bool, uint32_t cMillies, uint32_t) noexcept
{
    if (cHandles)
        return WAIT_FAILED;
    try
    {
        Queue &rQueue = ownQueue();
        std::unique_lock<std::mutex> lock(rQueue.mutex);
        auto const fnInput = [&] { return !rQueue.messages.empty(); };
        if (cMillies == INFINITE)
            rQueue.cond.wait(lock, fnInput);
        else if (!rQueue.cond.wait_for(lock, std::chrono::milliseconds(cMillies), fnInput))
            return WAIT_TIMEOUT;
    }
    catch (...)
    {
        return WAIT_FAILED;
    }
    return WAIT_OBJECT_0;
}

bool TranslateMessage(const MSG *) noexcept
{
    return false;
}

intptr_t DispatchMessage(const MSG *) noexcept
{
    return 0;
}

} // namespace win
