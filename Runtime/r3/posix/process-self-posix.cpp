// The calling process's id.
#include <rt/process.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace {

// A forked child has its own id: pthread_atfork clears the cache there.
std::atomic<RTPROCESS> g_ProcessSelf{NIL_RTPROCESS};

void forgetProcessSelf() noexcept
{
    g_ProcessSelf.store(NIL_RTPROCESS, std::memory_order_relaxed);
}

} // namespace

RTPROCESS RTProcSelf() noexcept
{
    RTPROCESS Process = g_ProcessSelf.load(std::memory_order_relaxed);
    if (Process == NIL_RTPROCESS)
    {
        static int const s_rcAtFork = pthread_atfork(nullptr, nullptr, forgetProcessSelf);
        (void)s_rcAtFork;
        Process = static_cast<RTPROCESS>(getpid());
        g_ProcessSelf.store(Process, std::memory_order_relaxed);
    }
    return Process;
}
