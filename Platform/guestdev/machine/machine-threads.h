// The machine's threads: a pool of them that runs pieces of work (a thread that finished one
// waits a while for the next, then ends), and sets of work run on a pool that are waited for
// together: a connection's requests, the machine's connections' ends, the host-guest calls. Work
// that cannot get a thread is the caller's to refuse, never the end of the process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace guestmachine {

/** How long a pool's thread that has nothing to run waits for work before it ends. */
inline constexpr std::chrono::seconds kMachineThreadIdle{5};

class MachineThreadPool
{
public:
    /** At most cMax threads at once; one idle for idle ends. */
    explicit MachineThreadPool(size_t cMax, std::chrono::milliseconds idle = kMachineThreadIdle)
        : m_cMax(cMax), m_IdleEnd(idle)
    {
    }
    /** Waits for the work under way and ends every thread (EndAll). */
    ~MachineThreadPool() { EndAll(); }
    MachineThreadPool(const MachineThreadPool &) = delete;
    MachineThreadPool &operator=(const MachineThreadPool &) = delete;

    /** Runs the work on an idle thread, or on a new one while fewer than the most run; false
     *  (nothing run) when all of them are busy or no thread can start (nor memory be had). The
     *  work never waits for a thread: a thread is there for it when this returns true. */
    bool Run(std::function<void()> &&work);
    /** The threads now, and those of them that wait for work. */
    size_t Threads();
    size_t Idle();
    /** The threads it started since it was made. */
    size_t Started();
    /** Waits for the work under way, then ends every thread (the threads' own state, as the
     *  simulated kernel's of each, goes with them); the pool runs nothing more after. */
    void EndAll();

private:
    /** A thread and the work handed to it. */
    struct Worker
    {
        std::thread thread;
        std::condition_variable cv;     ///< work was handed to it, or the pool ends
        std::function<void()> work;     ///< what it runs next (none: it waits)
    };
    using Workers = std::list<Worker>;
    void worker(Workers::iterator self);
    /** Joins the threads that ended (the lock held by lock, let go meanwhile). */
    void joinEnded(std::unique_lock<std::mutex> &lock);

    size_t const m_cMax;
    std::chrono::milliseconds const m_IdleEnd;
    std::mutex m_Lock;
    std::condition_variable m_EndedCv;   ///< a thread ended
    Workers m_Busy;    ///< the threads that run work
    /** The threads that wait for work, the one that came back last first: work goes to it, so
     *  that a trickle of work keeps few threads and the others end. */
    Workers m_Idle;
    Workers m_Ended;   ///< the threads that ended, to be joined
    size_t m_cStarted = 0;
    bool m_fEnding = false;
};

class MachineThreads
{
public:
    explicit MachineThreads(MachineThreadPool &pool) : m_Pool(pool) {}
    ~MachineThreads() { JoinAll(); }
    MachineThreads(const MachineThreads &) = delete;
    MachineThreads &operator=(const MachineThreads &) = delete;

    /** Runs the work on a thread of the pool once fewer than cMax of this set run; false (the
     *  work dropped, nothing run) when that many run or the pool has no thread for it (nor memory
     *  be had for it). What the work held goes before it counts as done. */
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

    MachineThreadPool &m_Pool;
    std::mutex m_Lock;
    std::condition_variable m_DoneCv;
    size_t m_cRunning = 0;
};

} // namespace guestmachine
