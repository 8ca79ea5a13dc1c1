// The dispatch pool. Nested calls between processes can block any number of threads at once,
// so the pool has no upper bound; it only warns once when it gets unusually large.
#include "dispatch-pool.h"

#include <rt/log.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace com::rpc {

namespace {

constexpr auto kIdleExit = std::chrono::seconds(60);
constexpr unsigned kcThreadsWarn = 256;

class DispatchPool
{
public:
    void post(std::function<void()> job)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_jobs.push_back(std::move(job));
        if (m_cIdle > m_jobs.size() - 1)
        {
            m_cond.notify_one();
            return;
        }
        ++m_cThreads;
        if (m_cThreads == kcThreadsWarn)
            RTLogRelPrintf("COM transport: %u threads serve incoming calls\n", m_cThreads);
        guard.unlock();
        std::thread([this] { work(); }).detach();
    }

private:
    void work() noexcept
    {
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;)
        {
            ++m_cIdle;
            bool const fWork = m_cond.wait_for(guard, kIdleExit, [this] { return !m_jobs.empty(); });
            --m_cIdle;
            if (!fWork)
                break;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            guard.unlock();
            job();
            job = nullptr;
            guard.lock();
        }
        --m_cThreads;
    }

    std::mutex m_lock;
    std::condition_variable m_cond;
    std::deque<std::function<void()>> m_jobs;
    size_t m_cIdle = 0;
    unsigned m_cThreads = 0;
};

DispatchPool &pool()
{
    // Never destroyed: detached workers may still wait on it while the process exits.
    static DispatchPool *s_pPool = new DispatchPool;
    return *s_pPool;
}

} // namespace

void postToPool(std::function<void()> job)
{
    pool().post(std::move(job));
}

} // namespace com::rpc
