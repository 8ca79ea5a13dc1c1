// Runtime initialisation of a user-mode program: program path, start time, the thread registry
// with the main thread, the exit hook.
//
// Linux notes:
// - The program path comes from /proc/self/exe (the platform's name of the running executable);
//   a path that does not fit the 4,068-byte buffer is VERR_BUFFER_OVERFLOW as before.
// - SIGPIPE is ignored: a write to a closed pipe or socket reports an error instead of ending the
//   process.
// - A second initialisation that arrives while the first is still running waits until the first
//   has finished, so that every successful return means an initialised runtime.
// - The support library's initialisation opens no driver in a user-mode program (the support
//   driver runs on the simulated kernel). For tests of the programs' start-up errors,
//   QUIL_TEST_SUPLIB_STATUS=<status> makes it return that failure after the runtime is up.
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/log.h>
#include <rt/path.h>

#include "../common/checksum/crypto-internal.h"
#include "../common/misc/thread-internal.h"
#include "../common/path/path-internal.h"
#include "../common/time/time-internal.h"
#include "init-internal.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

// The init count; changed under g_InitMtx, read by the exit hook without it.
std::atomic<int32_t> g_cUsers{0};
std::mutex g_InitMtx;

// The program path with the numbers RTPathParse gives for it. Written under g_InitMtx.
char g_szProgramPath[4068];
size_t g_cchProgramPath;
size_t g_cchProgramDir;
size_t g_offProgramName;

std::atomic<uint32_t> g_uProcessSelf{UINT32_MAX};

/** The path of the running executable as the platform reports it. */
int queryExecutablePath(char *pszPath, size_t cbPath) noexcept
{
    ssize_t const cch = readlink("/proc/self/exe", pszPath, cbPath);
    if (cch < 0)
        return RTErrConvertFromErrno(static_cast<unsigned>(errno));
    if (static_cast<size_t>(cch) >= cbPath)
        return VERR_BUFFER_OVERFLOW;
    pszPath[cch] = '\0';
    return VINF_SUCCESS;
}

/** Determines the program path; a failure leaves the old one in place. */
int setProgramPath(const char *pszProgramPath) noexcept
{
    char szPath[sizeof(g_szProgramPath)];
    if (pszProgramPath)
    {
        size_t const cch = std::strlen(pszProgramPath);
        if (cch >= sizeof(szPath))
            return VERR_BUFFER_OVERFLOW;
        std::memcpy(szPath, pszProgramPath, cch + 1);
    }
    else
    {
        int const rc = queryExecutablePath(szPath, sizeof(szPath));
        if (RT_FAILURE(rc))
            return rc;
    }
    ssize_t offName = -1;
    size_t cchDir = 0;
    size_t const cchPath = RTPathParse(szPath, &cchDir, &offName, nullptr);
    std::memcpy(g_szProgramPath, szPath, cchPath + 1);
    g_cchProgramPath = cchPath;
    g_cchProgramDir = cchDir;
    g_offProgramName = offName >= 0 ? static_cast<size_t>(offName) : cchPath;
    return rtPathSetProgramPath(g_szProgramPath);
}

void exitHook() noexcept
{
    if (g_cUsers.load() <= 0)
        return;
    if (PRTLOGGER pLogger = RTLogGetDefaultInstance())
        RTLogFlush(pLogger);
    if (PRTLOGGER pRelLogger = RTLogRelDefaultInstance())
        RTLogFlush(pRelLogger);
}

int initBody(const char *pszProgramPath) noexcept
{
    std::setlocale(LC_CTYPE, "");
    g_uProcessSelf.store(static_cast<uint32_t>(getpid()));

    int rc = rtThreadInit();
    if (RT_FAILURE(rc))
        return rc;

    rc = setProgramPath(pszProgramPath);
    if (RT_FAILURE(rc))
    {
        // Both lines go nowhere when the release logger is missing or disabled.
        RTLogRelPrintf("AssertLogRel %s(%d) %s: %s\n", __FILE__, __LINE__, "rtR3InitBody", "RT_SUCCESS_NP(rc)");
        RTLogRelPrintf("Failed to get executable directory path, rc=%Rrc!\n", rc);
        return rc;
    }

    rtTimeInitProgramStart();
    rtCryptoInit();
    std::signal(SIGPIPE, SIG_IGN);
    std::atexit(exitHook);
    return VINF_SUCCESS;
}

int initCommon(const char *pszProgramPath) noexcept
{
    std::lock_guard Lock(g_InitMtx);
    if (g_cUsers.load() > 0)
    {
        g_cUsers.fetch_add(1);
        return pszProgramPath ? setProgramPath(pszProgramPath) : VINF_SUCCESS;
    }
    int const rc = initBody(pszProgramPath);
    if (RT_SUCCESS(rc))
        g_cUsers.store(1);
    return rc;
}

} // namespace

int RTR3Init() noexcept
{
    return initCommon(nullptr);
}

int RTR3InitWithProgramPath(const char *pszProgramPath) noexcept
{
    return initCommon(pszProgramPath);
}

int RTR3InitEx(uint32_t iVersion, const char *pszProgramPath) noexcept
{
    if (iVersion != 0)
        return VERR_NOT_SUPPORTED;
    return initCommon(pszProgramPath);
}

namespace {

/** The failure QUIL_TEST_SUPLIB_STATUS asks for, or rc when it asks for none. */
int withTestSupLibStatus(int rc) noexcept
{
    const char *pszValue = std::getenv("QUIL_TEST_SUPLIB_STATUS");
    if (RT_FAILURE(rc) || !pszValue || !*pszValue)
        return rc;
    char *pszEnd = nullptr;
    errno = 0;
    long const lStatus = std::strtol(pszValue, &pszEnd, 10);
    if (errno || *pszEnd || lStatus >= 0 || lStatus < INT32_MIN)
        return rc;
    return static_cast<int>(lStatus);
}

} // namespace

int RTR3InitAndSUPLib() noexcept
{
    return withTestSupLibStatus(RTR3Init());
}

int RTR3InitAndSUPLibWithProgramPath(const char *pszProgramPath) noexcept
{
    return withTestSupLibStatus(RTR3InitWithProgramPath(pszProgramPath));
}

const char *rtR3ProgramPath() noexcept
{
    return g_szProgramPath;
}

size_t rtR3ProgramNameOffset() noexcept
{
    return g_offProgramName;
}

uint32_t rtR3CachedProcessId() noexcept
{
    return g_uProcessSelf.load(std::memory_order_relaxed);
}
