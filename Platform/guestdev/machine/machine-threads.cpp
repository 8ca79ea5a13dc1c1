// The machine's thread pools and the sets of work run on them.
//
// Linux notes:
// - A request handed to a thread that waits for work costs one wake-up; a thread of its own
//   cost a clone, its stack's first pages and, at its end, its simulated kernel thread's end
//   (the dispatcher's lock taken and every waiter woken). A thread ends after
//   kMachineThreadIdle without work, so what a burst started goes again.
#include "machine-threads.h"

#include <system_error>

namespace guestmachine {

void MachineThreadPool::joinEnded(std::unique_lock<std::mutex> &lock)
{
    if (m_Ended.empty())
        return;
    Workers ended;
    ended.splice(ended.end(), m_Ended);
    lock.unlock();
    for (Worker &ender : ended)
        ender.thread.join();
    ended.clear();
    lock.lock();
}

bool MachineThreadPool::Run(std::function<void()> &&work)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    joinEnded(lock);
    if (m_fEnding)
        return false;
    if (!m_Idle.empty())
    {
        // The thread that came back last takes it.
        auto const it = m_Idle.begin();
        it->work = std::move(work);
        m_Busy.splice(m_Busy.end(), m_Idle, it);
        it->cv.notify_one();
        return true;
    }
    if (m_Busy.size() >= m_cMax)
        return false;
    Workers::iterator it;
    try
    {
        it = m_Busy.emplace(m_Busy.end());
    }
    catch (const std::bad_alloc &)
    {
        return false;
    }
    it->work = std::move(work);
    try
    {
        // Started under the lock: the thread looks at its entry only once it holds its handle.
        it->thread = std::thread([this, it] { worker(it); });
    }
    catch (const std::exception &)   // no thread, or no memory for one
    {
        work = std::move(it->work);   // the caller's work goes back unrun
        m_Busy.erase(it);
        return false;
    }
    m_cStarted++;
    return true;
}

void MachineThreadPool::worker(Workers::iterator self)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;)
    {
        if (self->work)
        {
            std::function<void()> work = std::move(self->work);
            self->work = nullptr;
            lock.unlock();
            work();
            work = nullptr;   // what the work held goes before the thread takes more
            lock.lock();
        }
        if (m_fEnding)
        {
            m_Ended.splice(m_Ended.end(), m_Busy, self);
            break;
        }
        // Idle: the next work, or the end once none came for a while.
        m_Idle.splice(m_Idle.begin(), m_Busy, self);
        auto const tsEnd = std::chrono::steady_clock::now() + m_IdleEnd;
        while (!self->work && !m_fEnding)
            if (self->cv.wait_until(lock, tsEnd) == std::cv_status::timeout)
                break;
        if (self->work)
            continue;   // handed over (and moved among the busy ones) under the lock
        m_Ended.splice(m_Ended.end(), m_Idle, self);
        break;
    }
    m_EndedCv.notify_all();
}

size_t MachineThreadPool::Threads()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Busy.size() + m_Idle.size();
}

size_t MachineThreadPool::Idle()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Idle.size();
}

size_t MachineThreadPool::Started()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_cStarted;
}

void MachineThreadPool::EndAll()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    m_fEnding = true;
    for (Worker &idle : m_Idle)
        idle.cv.notify_one();
    m_EndedCv.wait(lock, [&] { return m_Busy.empty() && m_Idle.empty(); });
    joinEnded(lock);
}

bool MachineThreads::start(std::function<void()> work, size_t cMax)
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_cRunning >= cMax)
            return false;
        m_cRunning++;
    }
    bool fRun = false;
    try
    {
        fRun = m_Pool.Run([this, work = std::move(work)]() mutable {
            work();
            work = nullptr;   // what the work held goes before it counts as done
            std::lock_guard<std::mutex> guard(m_Lock);
            m_cRunning--;
            m_DoneCv.notify_all();   // under the lock: the set may go once it is let go
        });
    }
    catch (const std::bad_alloc &)
    {
    }
    if (!fRun)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_cRunning--;
        m_DoneCv.notify_all();
    }
    return fRun;
}

size_t MachineThreads::Running()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_cRunning;
}

void MachineThreads::JoinAll()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    m_DoneCv.wait(lock, [&] { return m_cRunning == 0; });
}

} // namespace guestmachine
