// The dispatch pool. Nested calls between processes can block any number of threads at once,
// so the pool has no upper bound; it only warns once when it gets unusually large. A burst's
// threads go back soon after it: the thread that became idle last takes the next job, so the
// others stay idle, and those beyond a few end after a couple of seconds of it.
#include "dispatch-pool.h"

#include <rt/log.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
# include <malloc.h>
#endif

namespace com::rpc {

namespace {

/** Idle threads beyond kcKeptIdle end after kIdleExcessExit, the kept ones after kIdleExit. */
constexpr auto kIdleExit = std::chrono::seconds(60);
constexpr auto kIdleExcessExit = std::chrono::seconds(2);
constexpr size_t kcKeptIdle = 4;
/** This many threads ended since the pool was largest: the heap's free memory goes back. */
constexpr unsigned kcThreadsTrim = 32;
constexpr unsigned kcThreadsWarn = 256;

class DispatchPool
{
public:
    void post(std::function<void()> job)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        if (!m_idle.empty())
        {
            handToIdleLocked(std::move(job));
            return;
        }
        m_jobs.push_back(std::move(job));
        ++m_cThreads;
        if (m_cThreads > m_cThreadsPeak)
            m_cThreadsPeak = m_cThreads;
        if (m_cThreads == kcThreadsWarn)
            RTLogRelPrintf("COM transport: %u threads serve incoming calls\n", m_cThreads);
        guard.unlock();
        try
        {
            std::thread([this] { work(); }).detach();
        }
        catch (...)
        {
            // The job waits for a thread that went idle meanwhile, or the next one done with a
            // job; without any thread, it fails.
            guard.lock();
            --m_cThreads;
            if (!m_jobs.empty() && !m_idle.empty())
            {
                std::function<void()> waiting = std::move(m_jobs.front());
                m_jobs.pop_front();
                handToIdleLocked(std::move(waiting));
            }
            else if (!m_cThreads && !m_jobs.empty())
            {
                m_jobs.pop_back();
                throw;
            }
        }
    }

private:
    /** An idle thread, listed in m_idle until a job is handed to it or it ends. */
    struct Idler
    {
        std::condition_variable cv;
        std::function<void()> job;
        bool fHanded = false;
    };

    /** Hands the job to the thread idle the shortest time (the ones idle longer may end). The
     *  lock stays held until it is woken: the idle thread's record is gone once it took a job. */
    void handToIdleLocked(std::function<void()> job)
    {
        Idler *pIdler = m_idle.back();
        m_idle.pop_back();
        pIdler->job = std::move(job);
        pIdler->fHanded = true;
        pIdler->cv.notify_one();
    }

    void work() noexcept
    {
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;)
        {
            std::function<void()> job;
            if (!m_jobs.empty())
            {
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            else if (!waitIdle(guard, &job))
                break;
            guard.unlock();
            job();
            job = nullptr;
            guard.lock();
        }
        --m_cThreads;
        // Once a burst's threads have ended, the memory their heap arenas hold free goes back.
        bool const fTrim = m_idle.size() <= kcKeptIdle && m_cThreadsPeak - m_cThreads >= kcThreadsTrim;
        if (fTrim)
            m_cThreadsPeak = m_cThreads;
        guard.unlock();
#if defined(__GLIBC__)
        if (fTrim)
            malloc_trim(0);
#endif
    }

    /** Waits idle for a job handed over; false when the thread is to end instead. */
    bool waitIdle(std::unique_lock<std::mutex> &guard, std::function<void()> *pJob)
    {
        Idler self;
        m_idle.push_back(&self);
        auto const tsIdle = std::chrono::steady_clock::now();
        for (;;)
        {
            self.cv.wait_for(guard, kIdleExcessExit, [&] { return self.fHanded; });
            if (self.fHanded)
            {
                *pJob = std::move(self.job);
                return true;
            }
            if (m_idle.size() > kcKeptIdle || std::chrono::steady_clock::now() - tsIdle >= kIdleExit)
                break;
        }
        // Still listed: nobody handed it a job while the lock was held.
        std::erase(m_idle, &self);
        return false;
    }

    std::mutex m_lock;
    std::deque<std::function<void()>> m_jobs;   ///< jobs for threads being started
    std::vector<Idler *> m_idle;                ///< idle threads, the last idle one last
    unsigned m_cThreads = 0;
    unsigned m_cThreadsPeak = 0;
};

DispatchPool &pool()
{
    // Never destroyed: detached workers may still wait on it while the process exits.
    static DispatchPool *s_pPool = new DispatchPool;
    return *s_pPool;
}

/**
 * Looks at the watched jobs once a millisecond and posts the slow ones' fallbacks. Sleeps while
 * nothing is watched, so only the first job after a quiet spell pays for waking it.
 */
class SlowJobWatch
{
public:
    uint64_t watch(std::function<void()> onSlow)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        uint64_t const idTicket = m_idNext++;
        m_entries.push_back(Entry{idTicket, 0, std::move(onSlow)});
        if (!m_fStarted)
        {
            m_fStarted = true;
            std::thread([this] { run(); }).detach();
        }
        else if (m_fSleeping)
            m_cond.notify_one();
        return idTicket;
    }

    /** Takes a job's fallback out at once, as if it had been found slow; null when it was. */
    std::function<void()> takeNow(uint64_t idTicket) noexcept
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->idTicket == idTicket)
            {
                std::function<void()> onSlow = std::move(it->onSlow);
                m_entries.erase(it);
                return onSlow;
            }
        return nullptr;
    }

    /** False when the job was found slow (its fallback is on its way). */
    bool unwatch(uint64_t idTicket) noexcept
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->idTicket == idTicket)
            {
                m_entries.erase(it);
                return true;
            }
        return false;
    }

private:
    struct Entry
    {
        uint64_t idTicket;
        unsigned cTicks;
        std::function<void()> onSlow;
    };

    static constexpr auto kTick = std::chrono::milliseconds(1);

    void run() noexcept
    {
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;)
        {
            if (m_entries.empty())
            {
                m_fSleeping = true;
                m_cond.wait(guard, [this] { return !m_entries.empty(); });
                m_fSleeping = false;
            }
            m_cond.wait_for(guard, kTick);
            // A job is slow once it has been seen on two ticks: it ran for at least one whole tick.
            std::vector<std::function<void()>> slow;
            for (auto it = m_entries.begin(); it != m_entries.end();)
                if (++it->cTicks >= 2)
                {
                    slow.push_back(std::move(it->onSlow));
                    it = m_entries.erase(it);
                }
                else
                    ++it;
            guard.unlock();
            for (auto &onSlow : slow)
                pool().post(std::move(onSlow));
            guard.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<Entry> m_entries;
    uint64_t m_idNext = 1;
    bool m_fStarted = false;
    bool m_fSleeping = false;
};

SlowJobWatch &slowJobWatch()
{
    // Never destroyed, like the pool.
    static SlowJobWatch *s_pWatch = new SlowJobWatch;
    return *s_pWatch;
}

} // namespace

void postToPool(std::function<void()> job)
{
    pool().post(std::move(job));
}

namespace {
/** The ticket of the watched job the current thread runs (0: none). */
thread_local uint64_t t_idWatchedJob = 0;
} // namespace

bool runWatched(const std::function<void()> &job, std::function<void()> onSlow)
{
    uint64_t const idTicket = slowJobWatch().watch(std::move(onSlow));
    uint64_t const idOuter = std::exchange(t_idWatchedJob, idTicket);
    job();
    t_idWatchedJob = idOuter;
    return slowJobWatch().unwatch(idTicket);
}

void handOffReadingBeforeWait() noexcept
{
    if (!t_idWatchedJob)
        return;
    std::function<void()> onSlow = slowJobWatch().takeNow(t_idWatchedJob);
    if (!onSlow)
        return;
    try
    {
        pool().post(std::move(onSlow));
    }
    catch (...)
    {
        // The fallback is gone with the failed post; the call itself still runs to its end.
    }
}

} // namespace com::rpc
