// The host's own thread of a test host: work queued from any thread runs there in order, as a
// service thread runs its entries; what was queued can be waited for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace guestdev {

class HostWorkThread
{
public:
    HostWorkThread() : m_Thread([this] { Run(); }) {}
    /** Runs what was queued, then ends. */
    ~HostWorkThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_fStop = true;
        }
        m_Cv.notify_all();
        m_Thread.join();
    }
    HostWorkThread(const HostWorkThread &) = delete;
    HostWorkThread &operator=(const HostWorkThread &) = delete;

    void Queue(std::function<void()> work)
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Queue.push_back(std::move(work));
            m_cQueued++;
        }
        m_Cv.notify_all();
    }

    /** Waits until everything queued so far ran. */
    void Drain()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        uint64_t const cTarget = m_cQueued;
        m_Cv.wait(lock, [&] { return m_cDone >= cTarget; });
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        for (;;)
        {
            m_Cv.wait(lock, [this] { return m_fStop || !m_Queue.empty(); });
            if (m_Queue.empty())
                return;
            std::function<void()> work = std::move(m_Queue.front());
            m_Queue.pop_front();
            lock.unlock();
            work();
            lock.lock();
            m_cDone++;
            m_Cv.notify_all();
        }
    }

    std::mutex m_Lock;
    std::condition_variable m_Cv;
    std::deque<std::function<void()>> m_Queue;
    uint64_t m_cQueued = 0;
    uint64_t m_cDone = 0;
    bool m_fStop = false;
    std::thread m_Thread;   // last: started once everything else is in place
};

} // namespace guestdev
