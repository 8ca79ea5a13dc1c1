// The machine's thread sets.
#include "machine-threads.h"

#include <system_error>

namespace guestmachine {

std::list<MachineThreads::Entry> MachineThreads::endedLocked()
{
    std::list<Entry> ended;
    for (auto it = m_Threads.begin(); it != m_Threads.end();)
    {
        auto const next = std::next(it);
        if (it->fDone)
            ended.splice(ended.end(), m_Threads, it);
        it = next;
    }
    return ended;
}

bool MachineThreads::start(std::function<void()> work, size_t cMax)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    {
        std::list<Entry> ended = endedLocked();
        lock.unlock();
        for (Entry &entry : ended)
            entry.thread.join();
        lock.lock();
    }
    if (m_cRunning >= cMax)
        return false;
    auto const it = m_Threads.emplace(m_Threads.end());   // no memory: bad_alloc, for Start
    try
    {
        // Started under the lock: the thread marks its entry only once it holds its handle.
        it->thread = std::thread([this, it, work = std::move(work)]() mutable {
            work();
            work = nullptr;   // what the work held goes before the thread counts as ended
            std::lock_guard<std::mutex> guard(m_Lock);
            it->fDone = true;
            m_cRunning--;
        });
    }
    catch (const std::exception &)   // no thread, or no memory for one
    {
        m_Threads.erase(it);
        return false;
    }
    m_cRunning++;
    return true;
}

size_t MachineThreads::Running()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_cRunning;
}

void MachineThreads::JoinAll()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    std::list<Entry> all;
    all.splice(all.end(), m_Threads);
    lock.unlock();
    for (Entry &entry : all)
        entry.thread.join();
}

} // namespace guestmachine
