// Whether a processor stands idle right now, for the waits that watch for their signal before
// they sleep: watching pays only while the thread that is to signal can run beside the watcher.
//
// Linux notes:
// - The count of runnable threads is the host's, the fourth field of /proc/loadavg, against the
//   processors this process may run on (those of its affinity mask, at most 64). The file is read
//   at most once a millisecond, by whichever waiter finds the last look too old; the others take
//   that look.
// - Without /proc, or when the file cannot be read, a processor counts as idle: the waits then
//   watch as their own learning says.
#include <rt/process.h>
#include <rt/time.h>

#include "../posix/waitblock.h"

#include <atomic>
#include <bit>
#include <charconv>

#include <fcntl.h>
#include <unistd.h>

namespace {

/** How long one look at the runnable threads stands. */
constexpr uint64_t kcNsLookStands = 1000000;

/** The host's runnable threads now, or -1 when /proc/loadavg cannot be read. */
int runnableThreadsNow() noexcept
{
    static int const s_fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (s_fd < 0)
        return -1;
    char sz[128];
    ssize_t const cb = pread(s_fd, sz, sizeof(sz) - 1, 0);
    if (cb <= 0)
        return -1;
    // "0.52 0.58 0.59 3/421 12345": runnable/all after the third blank.
    char const *psz = sz, *const pszEnd = sz + cb;
    for (int cBlanks = 0; psz < pszEnd && cBlanks < 3; psz++)
        if (*psz == ' ')
            cBlanks++;
    int cRunnable = -1;
    return std::from_chars(psz, pszEnd, cRunnable).ec == std::errc() ? cRunnable : -1;
}

std::atomic<uint64_t> g_uNsLookEnds{0};
std::atomic<bool> g_fSpare{true};

} // namespace

bool rtWaitSpareProcessor() noexcept
{
    uint64_t const uNow = RTTimeNanoTS();
    uint64_t uEnds = g_uNsLookEnds.load(std::memory_order_relaxed);
    if (uNow >= uEnds && g_uNsLookEnds.compare_exchange_strong(uEnds, uNow + kcNsLookStands, std::memory_order_relaxed))
    {
        // The caller is one of the runnable threads: another processor has to be free.
        int const cRunnable = runnableThreadsNow();
        g_fSpare.store(cRunnable < 0 || cRunnable < std::popcount(RTProcGetAffinityMask()), std::memory_order_relaxed);
    }
    return g_fSpare.load(std::memory_order_relaxed);
}
