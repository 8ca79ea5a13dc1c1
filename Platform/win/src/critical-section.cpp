// The platform's critical section as a ticket lock: an enter draws the next ticket, which fixes
// its place, and waits until the ticket is served; the last leave of the owner serves the next
// ticket. A waiter sleeps on one of a ring of wake-up words picked by its ticket, so a leave
// wakes the thread that is next (and at most the few whose tickets share its word).
#include <win/critical-section.h>

#include <rt/asm.h>

#include <pthread.h>

#include <atomic>

namespace win {
namespace {

constexpr uint32_t kcWakeWords = 64;
constexpr unsigned kcSpinsBeforeSleep = 200;

struct TicketQueue
{
    std::atomic<uint32_t> uNextTicket{0};
    alignas(64) std::atomic<uint32_t> uServing{0};
    struct alignas(64) WakeWord
    {
        std::atomic<uint32_t> uSeq{0};
    } aWake[kcWakeWords];
};

uintptr_t selfId() noexcept
{
    return static_cast<uintptr_t>(pthread_self());
}

void addLockCount(LPCRITICAL_SECTION pCritSect, long iDelta) noexcept
{
    __atomic_add_fetch(&pCritSect->LockCount, iDelta, __ATOMIC_ACQ_REL);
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
    pCritSect->pWaiters = new TicketQueue;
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
    auto *pQueue = static_cast<TicketQueue *>(pCritSect->pWaiters);
    // The ticket is drawn before the count rises: a thread whose enter has raised the count is
    // ahead of every thread that enters later.
    uint32_t const uTicket = pQueue->uNextTicket.fetch_add(1, std::memory_order_acq_rel);
    addLockCount(pCritSect, 1);
    for (unsigned cSpins = 0; pQueue->uServing.load(std::memory_order_acquire) != uTicket; cSpins++)
    {
        if (cSpins < kcSpinsBeforeSleep)
        {
            ASMNopPause();
            continue;
        }
        // The leave that serves us bumps the word after it stored the ticket it serves: read the
        // word first, then the ticket, and sleep only while the word still holds what was read.
        std::atomic<uint32_t> &uWake = pQueue->aWake[uTicket % kcWakeWords].uSeq;
        uint32_t const uSeq = uWake.load(std::memory_order_acquire);
        if (pQueue->uServing.load(std::memory_order_acquire) == uTicket)
            break;
        uWake.wait(uSeq, std::memory_order_acquire);
    }
    __atomic_store_n(&pCritSect->OwningThread, idSelf, __ATOMIC_RELEASE);
    pCritSect->RecursionCount = 1;
}

void LeaveCriticalSection(LPCRITICAL_SECTION pCritSect) noexcept
{
    if (ownerOf(pCritSect) != selfId())
        return;   // only the owner leaves; there is no status to report the misuse with
    addLockCount(pCritSect, -1);
    if (--pCritSect->RecursionCount > 0)
        return;
    __atomic_store_n(&pCritSect->OwningThread, uintptr_t(0), __ATOMIC_RELEASE);
    auto *pQueue = static_cast<TicketQueue *>(pCritSect->pWaiters);
    uint32_t const uNext = pQueue->uServing.load(std::memory_order_relaxed) + 1;
    pQueue->uServing.store(uNext, std::memory_order_release);
    std::atomic<uint32_t> &uWake = pQueue->aWake[uNext % kcWakeWords].uSeq;
    uWake.fetch_add(1, std::memory_order_acq_rel);
    uWake.notify_all();
}

void DeleteCriticalSection(LPCRITICAL_SECTION pCritSect) noexcept
{
    delete static_cast<TicketQueue *>(pCritSect->pWaiters);
    pCritSect->pWaiters = nullptr;
    pCritSect->LockCount = -1;
    pCritSect->OwningThread = 0;
    pCritSect->RecursionCount = 0;
}

} // namespace win
