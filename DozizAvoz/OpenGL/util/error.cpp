// Reporting: crError, crWarning, crInfo and crDebug, steered by CR_* environment variables.
//
// Linux notes:
// - The pending platform error of CR_WINDOWS_ERRORS is the calling thread's errno; its text is
//   strerror's. The variable and the "Windows ERROR" block keep their names.
// - CR_GUI_ERROR shows no message box: there is no desktop to own one.
// - CR_DEBUG_ON_ERROR stops in the debugger (SIGTRAP) only when a tracer is attached; without
//   one the signal would end the process by signal instead of the promised status 1.
// - crError raises SIGTERM only when the process handles it (the handler runs first); under
//   the default disposition SIGTERM would end the process by signal, not with status 1.
// - The process designation is the process id.
#include "cr_environment.h"
#include "cr_error.h"
#include "cr_hostname.h"
#include "cr_process.h"
#include "cr_string.h"
#include "cr_threads.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Each report formats into storage of its own (the stack), so concurrent reports never share
// a buffer. Texts are cut at kTextMax characters.
constexpr size_t kTextSize = 8092;
constexpr size_t kTextMax = kTextSize - 1;
constexpr size_t kDebugFileNameSize = 1000;
constexpr size_t kHostNameSize = 256;

std::atomic<int> g_warningsEnabled{1};

struct Suffixes
{
    bool canada = false;
    bool sweden = false;
    bool australia = false;
};
Suffixes g_suffixes;
std::once_flag g_suffixOnce;

void lookUpSuffixes()
{
    std::call_once(g_suffixOnce, [] {
        g_suffixes.canada = crGetenv("CR_CANADA") != nullptr;
        g_suffixes.sweden = crGetenv("CR_SWEDEN") != nullptr;
        g_suffixes.australia = crGetenv("CR_AUSTRALIA") != nullptr || crGetenv("CR_AUSSIE") != nullptr;
    });
}

std::mutex g_hostMutex;
char g_hostName[kHostNameSize];
CRpid g_pid;

enum DebugState
{
    kDebugPending,
    kDebugOn,
    kDebugOff,
};
std::atomic<int> g_debugState{kDebugPending};
std::mutex g_debugMutex;
FILE *g_debugSink;

/** Appends a printf-style text at offset off of a kTextSize buffer, cutting what does not fit. */
size_t appendV(char *pszBuf, size_t off, const char *format, va_list args)
{
    if (off >= kTextMax)
        return kTextMax;
    int const cch = vsnprintf(pszBuf + off, kTextSize - off, format, args);
    if (cch < 0)
        return off;
    return off + static_cast<size_t>(cch) < kTextMax ? off + static_cast<size_t>(cch) : kTextMax;
}

size_t append(char *pszBuf, size_t off, const char *format, ...) __attribute__((format(printf, 3, 4)));
size_t append(char *pszBuf, size_t off, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    off = appendV(pszBuf, off, format, args);
    va_end(args);
    return off;
}

/** One line with its suffixes, written by a single write and flushed. */
void outputLine(FILE *stream, const char *pszText)
{
    char szLine[kTextSize + 64];
    int cch = snprintf(szLine, sizeof(szLine), "%s%s%s%s\n", pszText,
                       g_suffixes.sweden ? " BORK BORK BORK!" : "",
                       g_suffixes.canada ? ", eh?" : "",
                       g_suffixes.australia ? ", mate!" : "");
    if (cch < 0)
        return;
    if (static_cast<size_t>(cch) >= sizeof(szLine))
    {
        cch = sizeof(szLine) - 1;
        szLine[cch - 1] = '\n';
    }
    fwrite(szLine, 1, static_cast<size_t>(cch), stream);
    fflush(stream);
}

/**
 * The platform error block that starts error and debug texts when CR_WINDOWS_ERRORS is set and
 * an error is pending; returns the offset after it, 0 when there is none.
 */
size_t platformErrorBlock(int iErr, char *pszBuf, const char *pszRule, const char *pszKind)
{
    if (iErr == 0 || crGetenv("CR_WINDOWS_ERRORS") == nullptr)
        return 0;
    errno = 0;
    char szError[kTextSize];
    snprintf(szError, sizeof(szError), "err=%d", iErr);
    char szMsg[kTextSize];
    const char *pszMsg = strerror_r(iErr, szMsg, sizeof(szMsg));
    if (pszMsg)
    {
        crStrncpy(szError, pszMsg, kTextMax);
        szError[kTextMax] = '\0';
    }
    size_t cch = strlen(szError);
    while (cch > 0 && (szError[cch - 1] == ' ' || (szError[cch - 1] >= '\t' && szError[cch - 1] <= '\r')))
        szError[--cch] = '\0';
    return append(pszBuf, 0, "\t-----------------------\n\tWindows ERROR: %s\n\t%s\nCR %s(%s:%lu): ",
                  szError, pszRule, pszKind, g_hostName, g_pid);
}

/** Reads the debug configuration on the first call; later calls wait until it is known. */
void configureDebug()
{
    char szName[kDebugFileNameSize];
    {
        std::lock_guard<std::mutex> lock(g_debugMutex);
        if (g_debugState.load(std::memory_order_acquire) != kDebugPending)
            return;
        const char *pszFile = crGetenv("CR_DEBUG_FILE");
        if (!pszFile)
        {
            g_debugSink = stderr;
            g_debugState.store(crGetenv("CR_DEBUG") ? kDebugOn : kDebugOff, std::memory_order_release);
            return;
        }
        snprintf(szName, sizeof(szName), "%s", pszFile);
        if (char *pszP = crStrstr(szName, "%p"))
            snprintf(pszP, sizeof(szName) - static_cast<size_t>(pszP - szName), "%lu", crGetPID());
        g_debugSink = fopen(szName, "we");
        if (g_debugSink)
        {
            g_debugState.store(kDebugOn, std::memory_order_release);
            return;
        }
        // No sink: the debug echo of the fatal report below is dropped.
        g_debugState.store(kDebugOff, std::memory_order_release);
    }
    crError("Couldn't open debug log %s", szName);
}

} // namespace

extern "C" void crUpdateHostInfo(void)
{
    std::lock_guard<std::mutex> lock(g_hostMutex);
    if (g_hostName[0] != '\0')
        return;
    if (crGetHostname(g_hostName, sizeof(g_hostName)) != 0)
        snprintf(g_hostName, sizeof(g_hostName), "????");
    if (char *pszDot = crStrchr(g_hostName, '.'))
        *pszDot = '\0';
    g_pid = crGetPID();
}

namespace {

void prepareReport()
{
    lookUpSuffixes();
    if (g_hostName[0] == '\0')
        crUpdateHostInfo();
}

/** Reports a line "<prefix><message>" to the debug sink and standard error. */
void reportV(const char *pszPrefix, const char *format, va_list args)
{
    prepareReport();
    char szText[kTextSize];
    size_t off = append(szText, 0, "%s", pszPrefix);
    appendV(szText, off, format, args);
    crDebug("%s", szText);
    outputLine(stderr, szText);
}

bool tracerAttached()
{
    FILE *pFile = fopen("/proc/self/status", "re");
    if (!pFile)
        return false;
    char szLine[256];
    bool fTraced = false;
    while (fgets(szLine, sizeof(szLine), pFile))
        if (strncmp(szLine, "TracerPid:", 10) == 0)
        {
            fTraced = strtol(szLine + 10, nullptr, 10) != 0;
            break;
        }
    fclose(pFile);
    return fTraced;
}

bool sigtermHandled()
{
    struct sigaction sa;
    if (sigaction(SIGTERM, nullptr, &sa) != 0)
        return false;
    if (sa.sa_flags & SA_SIGINFO)
        return true;
    return sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN;
}

} // namespace

namespace {
volatile sig_atomic_t g_fCrErrorReporting = 0;
}

extern "C" int crErrorIsReporting(void)
{
    return g_fCrErrorReporting;
}

extern "C" void crError(const char *format, ...)
{
    int const iErr = errno; // before the report's own calls can change it
    g_fCrErrorReporting = 1;
    prepareReport();
    char szText[kTextSize];
    size_t off = platformErrorBlock(iErr, szText, "----------------------", "Error");
    if (off == 0)
        off = append(szText, 0, "OpenGL Error: ");
    va_list args;
    va_start(args, format);
    appendV(szText, off, format, args);
    va_end(args);

    crDebug("%s", szText);
    outputLine(stderr, szText);
    if (crGetenv("CR_DEBUG_ON_ERROR") && tracerAttached())
        raise(SIGTRAP);
    if (sigtermHandled())
        raise(SIGTERM);
    exit(1);
}

extern "C" void crWarning(const char *format, ...)
{
    if (!g_warningsEnabled.load(std::memory_order_relaxed))
        return;
    va_list args;
    va_start(args, format);
    reportV("OpenGL Warning: ", format, args);
    va_end(args);
}

extern "C" void crInfo(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    reportV("OpenGL Info: ", format, args);
    va_end(args);
}

extern "C" void crDebug(const char *format, ...)
{
    int const iErr = errno; // before the configuration's own calls can change it
    int iState = g_debugState.load(std::memory_order_acquire);
    if (iState == kDebugPending)
    {
        configureDebug();
        iState = g_debugState.load(std::memory_order_acquire);
    }
    if (iState != kDebugOn)
        return;

    prepareReport();
    char szText[kTextSize];
    size_t off = platformErrorBlock(iErr, szText, "-----------------", "Debug");
    if (off == 0)
        off = append(szText, 0, "[0x%x] OpenGL Debug: ", crThreadID());
    va_list args;
    va_start(args, format);
    appendV(szText, off, format, args);
    va_end(args);
    outputLine(g_debugSink, szText);
}

extern "C" void crEnableWarnings(int onOff)
{
    g_warningsEnabled.store(onOff, std::memory_order_relaxed);
}
