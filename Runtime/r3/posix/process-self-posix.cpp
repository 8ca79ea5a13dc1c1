// The calling process's identity: its id, and the program path that initialisation recorded.
#include <rt/process.h>

#include "../init-internal.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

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

char *RTProcGetExecutablePath(char *pszExecPath, size_t cbExecPath) noexcept
{
    const char *pszPath = rtR3ProgramPath();
    size_t const cchPath = std::strlen(pszPath);
    if (cchPath == 0 || !RT_VALID_PTR(pszExecPath) || cchPath >= cbExecPath)
        return nullptr;
    std::memcpy(pszExecPath, pszPath, cchPath + 1);
    return pszExecPath;
}

const char *RTProcShortName() noexcept
{
    return rtR3ProgramPath() + rtR3ProgramNameOffset();
}
