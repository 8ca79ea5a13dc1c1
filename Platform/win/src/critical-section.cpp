// The platform's critical section: the owner is handed over directly from the leaving thread
// to the head of a queue of waiters, each of which sleeps on a condition of its own, so the
// section goes round in arrival order and a leave wakes exactly one thread.
#include <win/critical-section.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace win {
namespace {

struct Waiter
{
    std::condition_variable Wakeup;
    bool fGranted = false;
    Waiter *pNext = nullptr;
};

struct WaitQueue
{
    std::mutex Lock;
    bool fOwned = false;
    Waiter *pHead = nullptr;
    Waiter *pTail = nullptr;
};

uintptr_t selfId() noexcept
{
    return static_cast<uintptr_t>(pthread_self());
}

long addLockCount(LPCRITICAL_SECTION pCritSect, long iDelta) noexcept
{
    return __atomic_add_fetch(&pCritSect->LockCount, iDelta, __ATOMIC_ACQ_REL);
}

uintptr_t ownerOf(LPCRITICAL_SECTION pCritSect) noexcept
{
    return __atomic_load_n(&pCritSect->OwningThread, __ATOMIC_ACQUIRE);
}

} // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION pCritSect) noexcept
{
    pCritSect->LockCount = -1;
    pCritSect->RecursionCount = 0;
    pCritSect->OwningThread = 0;
    pCritSect->pWaiters = new WaitQueue;
}

void EnterCriticalSection(LPCRITICAL_SECTION pCritSect) noexcept
{
    uintptr_t const idSelf = selfId();
    if (ownerOf(pCritSect) == idSelf)
    {
        addLockCount(pCritSect, 1);
        pCritSect->RecursionCount++;
        return;
    }
    auto *pQueue = static_cast<WaitQueue *>(pCritSect->pWaiters);
    {
        // The count rises under the queue's lock: a thread whose enter has raised it is in the
        // queue before any thread that enters later.
        std::unique_lock Guard(pQueue->Lock);
        addLockCount(pCritSect, 1);
        if (!pQueue->fOwned)
            pQueue->fOwned = true;
        else
        {
            Waiter Me;
            if (pQueue->pTail)
                pQueue->pTail->pNext = &Me;
            else
                pQueue->pHead = &Me;
            pQueue->pTail = &Me;
            Me.Wakeup.wait(Guard, [&Me] { return Me.fGranted; });
        }
    }
    __atomic_store_n(&pCritSect->OwningThread, idSelf, __ATOMIC_RELEASE);
    pCritSect->RecursionCount = 1;
}

void LeaveCriticalSection(LPCRITICAL_SECTION pCritSect) noexcept
{
    if (ownerOf(pCritSect) != selfId())
        return;   // only the owner leaves; there is no status to report the misuse with
    if (--pCritSect->RecursionCount > 0)
    {
        addLockCount(pCritSect, -1);
        return;
    }
    __atomic_store_n(&pCritSect->OwningThread, uintptr_t(0), __ATOMIC_RELEASE);
    auto *pQueue = static_cast<WaitQueue *>(pCritSect->pWaiters);
    {
        // The waiter's record lives on its stack: it is woken while the queue is locked, so it
        // cannot return (and drop the record) before the notification is done.
        std::lock_guard Guard(pQueue->Lock);
        if (Waiter *pNext = pQueue->pHead)
        {
            pQueue->pHead = pNext->pNext;
            if (!pQueue->pHead)
                pQueue->pTail = nullptr;
            pNext->fGranted = true;
            pNext->Wakeup.notify_one();
        }
        else
            pQueue->fOwned = false;
        addLockCount(pCritSect, -1);
    }
}

void DeleteCriticalSection(LPCRITICAL_SECTION pCritSect) noexcept
{
    delete static_cast<WaitQueue *>(pCritSect->pWaiters);
    pCritSect->pWaiters = nullptr;
    pCritSect->LockCount = -1;
    pCritSect->OwningThread = 0;
    pCritSect->RecursionCount = 0;
}

} // namespace win
