// Program messages: "<program>: error: <text>" lines on standard error, "info: " lines on
// standard output.
#include <rt/err.h>
#include <rt/format.h>
#include <rt/message.h>
#include <rt/stream.h>
#include <rt/string.h>

#include "../../r3/init-internal.h"

#include <atomic>
#include <cstring>

namespace {

// Set once at program start, before threads run, as the programs do; read by every message.
std::atomic<const char *> g_pszProgName{nullptr};
char g_szProgName[128];

/** The executable's file name as initialisation recorded it. */
const char *executableName() noexcept
{
    return rtR3ProgramPath() + rtR3ProgramNameOffset();
}

/** The name set by RTMsgSetProgName, else the executable's (looked up each time: a later
 *  initialisation with another program path moves it). */
const char *programName() noexcept
{
    const char *pszName = g_pszProgName.load(std::memory_order_acquire);
    return pszName ? pszName : executableName();
}

void printMessage(PRTSTREAM pStream, const char *pszPrefix, const char *pszFormat, va_list va) noexcept
{
    if (!*pszFormat || !std::strcmp(pszFormat, "\n"))
    {
        RTStrmPutStr(pStream, "\n");
        return;
    }
    const char *pszName = programName();
    char *pszMsg = nullptr;
    va_list vaCopy;
    va_copy(vaCopy, va);
    int const cch = RTStrAPrintfV(&pszMsg, pszFormat, vaCopy);
    va_end(vaCopy);
    if (cch >= 0)
    {
        // Every line gets the name and the prefix; an empty line stays empty, and a newline at
        // the very end adds no line.
        for (const char *psz = pszMsg; *psz;)
        {
            const char *pszEnd = std::strchr(psz, '\n');
            size_t const cchLine = pszEnd ? static_cast<size_t>(pszEnd - psz) : std::strlen(psz);
            if (cchLine)
                RTStrmPrintf(pStream, "%s: %s%.*s\n", pszName, pszPrefix, static_cast<int>(cchLine), psz);
            else
                RTStrmPutStr(pStream, "\n");
            if (!pszEnd)
                break;
            psz = pszEnd + 1;
        }
        RTStrFree(pszMsg);
        return;
    }
    // Out of memory: print straight from the format, a second pass over the arguments.
    RTStrmPrintf(pStream, "%s: %s", pszName, pszPrefix);
    va_copy(vaCopy, va);
    RTStrmPrintfV(pStream, pszFormat, vaCopy);
    va_end(vaCopy);
    if (!std::strchr(pszFormat, '\n'))
        RTStrmPutStr(pStream, "\n");
}

} // namespace

int RTMsgSetProgName(const char *pszFormat, ...) noexcept
{
    // A message printed while the name is being formatted uses the executable's name.
    g_pszProgName.store(nullptr, std::memory_order_release);
    va_list va;
    va_start(va, pszFormat);
    RTStrPrintfV(g_szProgName, sizeof(g_szProgName) - 1, pszFormat, va);
    va_end(va);
    g_pszProgName.store(g_szProgName, std::memory_order_release);
    return VINF_SUCCESS;
}

int RTMsgErrorV(const char *pszFormat, va_list va) noexcept
{
    printMessage(g_pStdErr, "error: ", pszFormat, va);
    return VINF_SUCCESS;
}

int RTMsgError(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    int const rcRet = RTMsgErrorV(pszFormat, va);
    va_end(va);
    return rcRet;
}

int RTMsgWarningV(const char *pszFormat, va_list va) noexcept
{
    printMessage(g_pStdErr, "warning: ", pszFormat, va);
    return VINF_SUCCESS;
}

int RTMsgWarning(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    int const rcRet = RTMsgWarningV(pszFormat, va);
    va_end(va);
    return rcRet;
}

int RTMsgInfoV(const char *pszFormat, va_list va) noexcept
{
    printMessage(g_pStdOut, "info: ", pszFormat, va);
    return VINF_SUCCESS;
}

int RTMsgInfo(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    int const rcRet = RTMsgInfoV(pszFormat, va);
    va_end(va);
    return rcRet;
}

int RTMsgErrorExitV(int rcExit, const char *pszFormat, va_list va) noexcept
{
    printMessage(g_pStdErr, "error: ", pszFormat, va);
    return rcExit;
}

int RTMsgErrorExit(int rcExit, const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    int const rcRet = RTMsgErrorExitV(rcExit, pszFormat, va);
    va_end(va);
    return rcRet;
}

int RTMsgErrorRcV(int rc, const char *pszFormat, va_list va) noexcept
{
    printMessage(g_pStdErr, "error: ", pszFormat, va);
    return rc;
}

int RTMsgErrorRc(int rc, const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    int const rcRet = RTMsgErrorRcV(rc, pszFormat, va);
    va_end(va);
    return rcRet;
}

int RTMsgInitFailure(int rcRTR3Init) noexcept
{
    const char *pszPath = rtR3ProgramPath();
    size_t const offName = rtR3ProgramNameOffset();
    if (*pszPath && offName > 0 && offName < std::strlen(pszPath))
        RTStrmPrintf(g_pStdErr, "%s: fatal error: RTR3Init: %Rrc\n", pszPath + offName, rcRTR3Init);
    else
        RTStrmPrintf(g_pStdErr, "fatal error: RTR3Init: %Rrc\n", rcRTR3Init);
    return 3;
}
