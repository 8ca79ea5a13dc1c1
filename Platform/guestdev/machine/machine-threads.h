// A set of threads that each run one piece of work and are joined once they are done: a
// connection's requests, or the machine's connections. A thread that cannot start is the
// caller's to refuse, never the end of the process.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace guestmachine {

class MachineThreads
{
public:
    MachineThreads() = default;
    ~MachineThreads() { JoinAll(); }
    MachineThreads(const MachineThreads &) = delete;
    MachineThreads &operator=(const MachineThreads &) = delete;

    /** Runs the work on a thread of its own once fewer than cMax run; false (the work dropped,
     *  nothing run) when that many run or no thread can start (nor memory be had for it). Those
     *  that ended are joined first, so what ended leaves nothing behind. */
    template <class Fn>
    bool Start(Fn &&work, size_t cMax)
    {
        try
        {
            return start(std::function<void()>(std::forward<Fn>(work)), cMax);
        }
        catch (const std::bad_alloc &)
        {
            return false;
        }
    }
    /** How many run now. */
    size_t Running();
    /** Waits for all of them. */
    void JoinAll();

private:
    bool start(std::function<void()> work, size_t cMax);

    struct Entry
    {
        std::thread thread;
        bool fDone = false;
    };
    /** Takes the entries of the threads that ended out of the list (the caller joins them). */
    std::list<Entry> endedLocked();

    std::mutex m_Lock;
    std::list<Entry> m_Threads;
    size_t m_cRunning = 0;
};

} // namespace guestmachine
