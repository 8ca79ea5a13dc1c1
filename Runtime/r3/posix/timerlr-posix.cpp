// Low-resolution timers on a thread of their own that sleeps on a condition variable.
#include <rt/timer.h>

#include <rt/err.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

struct RTTIMERLRINT
{
    using Clock = std::chrono::steady_clock;

    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
    PFNRTTIMERLR pfnTimer = nullptr;
    void *pvUser = nullptr;
    std::chrono::milliseconds interval{0};
    Clock::time_point next;
    uint64_t iTick = 0;
    bool fActive = false;
    bool fDestroy = false;
    /** Destroyed from its own callback: the thread frees the timer when it ends. */
    bool fSelfDelete = false;

    void run()
    {
        runLoop();
        if (fSelfDelete)
            delete this;
    }

    void runLoop()
    {
        std::unique_lock guard(lock);
        while (!fDestroy)
        {
            if (!fActive)
            {
                wake.wait(guard);
                continue;
            }
            if (wake.wait_until(guard, next) != std::cv_status::timeout && Clock::now() < next)
                continue; // a start, stop or destroy changed the plan: look again
            if (fDestroy || !fActive || Clock::now() < next)
                continue;
            uint64_t const iThisTick = ++iTick;
            // A late tick is not made up: the next one comes an interval after this one.
            next += interval;
            Clock::time_point const now = Clock::now();
            if (next <= now)
                next = now + interval;
            guard.unlock();
            pfnTimer(this, pvUser, iThisTick);
            guard.lock();
        }
    }
};

int RTTimerLRCreate(RTTIMERLR *phTimerLR, uint32_t cMsInterval, PFNRTTIMERLR pfnTimer, void *pvUser) noexcept
{
    if (!phTimerLR || !pfnTimer || !cMsInterval)
        return VERR_INVALID_PARAMETER;
    *phTimerLR = NIL_RTTIMERLR;
    auto *pTimer = new (std::nothrow) RTTIMERLRINT;
    if (!pTimer)
        return VERR_NO_MEMORY;
    pTimer->pfnTimer = pfnTimer;
    pTimer->pvUser = pvUser;
    pTimer->interval = std::chrono::milliseconds(cMsInterval);
    pTimer->next = RTTIMERLRINT::Clock::now() + pTimer->interval;
    pTimer->fActive = true;
    try
    {
        // The thread's first step takes the lock: it sees the handle stored.
        std::lock_guard guard(pTimer->lock);
        pTimer->thread = std::thread([pTimer] { pTimer->run(); });
    }
    catch (const std::exception &)
    {
        delete pTimer;
        return VERR_NO_MEMORY;
    }
    *phTimerLR = pTimer;
    return VINF_SUCCESS;
}

int RTTimerLRStart(RTTIMERLR hTimerLR, uint64_t u64First) noexcept
{
    if (!hTimerLR)
        return VERR_INVALID_HANDLE;
    std::lock_guard guard(hTimerLR->lock);
    if (hTimerLR->fDestroy)
        return VERR_INVALID_HANDLE;
    if (hTimerLR->fActive)
        return VERR_TIMER_ACTIVE;
    auto const first = u64First ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::nanoseconds(u64First))
                                : std::chrono::duration_cast<std::chrono::steady_clock::duration>(hTimerLR->interval);
    hTimerLR->next = RTTIMERLRINT::Clock::now() + first;
    hTimerLR->iTick = 0;
    hTimerLR->fActive = true;
    hTimerLR->wake.notify_all();
    return VINF_SUCCESS;
}

int RTTimerLRStop(RTTIMERLR hTimerLR) noexcept
{
    if (!hTimerLR)
        return VERR_INVALID_HANDLE;
    std::lock_guard guard(hTimerLR->lock);
    if (hTimerLR->fDestroy)
        return VERR_INVALID_HANDLE;
    if (!hTimerLR->fActive)
        return VERR_TIMER_SUSPENDED;
    hTimerLR->fActive = false;
    hTimerLR->wake.notify_all();
    return VINF_SUCCESS;
}

int RTTimerLRDestroy(RTTIMERLR hTimerLR) noexcept
{
    if (!hTimerLR)
        return VINF_SUCCESS;
    bool const fOwnThread = hTimerLR->thread.get_id() == std::this_thread::get_id();
    {
        std::lock_guard guard(hTimerLR->lock);
        hTimerLR->fDestroy = true;
        hTimerLR->fActive = false;
        hTimerLR->fSelfDelete = fOwnThread;
        hTimerLR->wake.notify_all();
    }
    if (fOwnThread)
    {
        // Called from the callback: the thread frees the timer once the callback returns.
        hTimerLR->thread.detach();
        return VINF_SUCCESS;
    }
    hTimerLR->thread.join();
    delete hTimerLR;
    return VINF_SUCCESS;
}
