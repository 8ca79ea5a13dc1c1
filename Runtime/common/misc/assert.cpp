// Assertion reports: the exported buffers of the last report, the outputs and the switches.
#include <rt/assert.h>
#include <rt/env.h>
#include <rt/err.h>
#include <rt/format.h>
#include <rt/log.h>
#include <rt/types.h>

#include <atomic>
#include <cstdio>
#include <cstring>

extern "C" {
char g_szRTAssertMsg1[1024];
char g_szRTAssertMsg2[4096];
const char *volatile g_pszRTAssertExpr;
const char *volatile g_pszRTAssertFile;
const char *volatile g_pszRTAssertFunction;
uint32_t volatile g_u32RTAssertLine;
}

namespace {

std::atomic<uint32_t> g_cchRTAssertMsg2{0};
std::atomic<bool> g_fQuiet{false};
std::atomic<bool> g_fMayPanic{true};

constexpr char g_szMsg1Format[] = "\n!!Assertion Failed!!\nExpression: %s\nLocation  : %s(%d) %s\n";

/** Keeps errno as the caller saw it while a report is written. */
class ErrVarsKeeper
{
public:
    ErrVarsKeeper() noexcept { RTErrVarsSave(&m_Vars); }
    ~ErrVarsKeeper() { RTErrVarsRestore(&m_Vars); }
    ErrVarsKeeper(const ErrVarsKeeper &) = delete;
    ErrVarsKeeper &operator=(const ErrVarsKeeper &) = delete;

private:
    RTERRORVARS m_Vars;
};

void writeMsg2(const char *pszFormat, va_list va) noexcept
{
    if (g_fQuiet.load(std::memory_order_relaxed))
        return;
    ErrVarsKeeper Keeper;
    // Every output formats its own copy of the argument list. Unlike the first part, the
    // second goes to both loggers.
    va_list vaCopy;
    if (PRTLOGGER pRelLogger = RTLogRelDefaultInstance())
    {
        va_copy(vaCopy, va);
        RTLogRelPrintfV(pszFormat, vaCopy);
        va_end(vaCopy);
        RTLogFlush(pRelLogger);
    }
    if (PRTLOGGER pLogger = RTLogDefaultInstance())
    {
        va_copy(vaCopy, va);
        RTLogLoggerV(pLogger, pszFormat, vaCopy);
        va_end(vaCopy);
        RTLogFlush(pLogger);
    }

    char szMsg[4096];
    va_copy(vaCopy, va);
    RTStrPrintfV(szMsg, sizeof(szMsg), pszFormat, vaCopy);
    va_end(vaCopy);
    std::fprintf(stderr, "%s", szMsg);
    std::fflush(stderr);
}

} // namespace

void RTAssertMsg1(const char *pszExpr, unsigned uLine, const char *pszFile, const char *pszFunction) noexcept
{
    g_pszRTAssertExpr = pszExpr;
    g_pszRTAssertFile = pszFile;
    g_pszRTAssertFunction = pszFunction;
    g_u32RTAssertLine = uLine;
    RTStrPrintf(g_szRTAssertMsg1, sizeof(g_szRTAssertMsg1), g_szMsg1Format, pszExpr, pszFile,
                static_cast<int>(uLine), pszFunction);
    if (g_fQuiet.load(std::memory_order_relaxed))
        return;
    ErrVarsKeeper Keeper;
    // The first part goes to one logger only: the release logger when there is one.
    if (PRTLOGGER pRelLogger = RTLogRelDefaultInstance())
    {
        RTLogRelPrintf(g_szMsg1Format, pszExpr, pszFile, static_cast<int>(uLine), pszFunction);
        RTLogFlush(pRelLogger);
    }
    else if (PRTLOGGER pLogger = RTLogDefaultInstance())
    {
        RTLogLogger(pLogger, nullptr, g_szMsg1Format, pszExpr, pszFile, static_cast<int>(uLine), pszFunction);
        RTLogFlush(pLogger);
    }
    // The C library would dereference a bad pointer: those are replaced first.
    std::fprintf(stderr, g_szMsg1Format, RT_VALID_PTR(pszExpr) ? pszExpr : "<none>",
                 RT_VALID_PTR(pszFile) ? pszFile : "<none>", static_cast<int>(uLine),
                 RT_VALID_PTR(pszFunction) ? pszFunction : "");
    std::fflush(stderr);
}

void RTAssertMsg2V(const char *pszFormat, va_list va) noexcept
{
    va_list vaCopy;
    va_copy(vaCopy, va);
    size_t const cch = RTStrPrintfV(g_szRTAssertMsg2, sizeof(g_szRTAssertMsg2), pszFormat, vaCopy);
    va_end(vaCopy);
    g_cchRTAssertMsg2.exchange(static_cast<uint32_t>(cch));
    writeMsg2(pszFormat, va);
}

void RTAssertMsg2AddV(const char *pszFormat, va_list va) noexcept
{
    uint32_t const cchOld = g_cchRTAssertMsg2.load();
    if (cchOld < sizeof(g_szRTAssertMsg2) - 4)
    {
        va_list vaCopy;
        va_copy(vaCopy, va);
        size_t const cch = RTStrPrintfV(&g_szRTAssertMsg2[cchOld], sizeof(g_szRTAssertMsg2) - cchOld, pszFormat, vaCopy);
        va_end(vaCopy);
        g_cchRTAssertMsg2.exchange(static_cast<uint32_t>(cchOld + cch));
    }
    writeMsg2(pszFormat, va);
}

bool RTAssertSetQuiet(bool fQuiet) noexcept
{
    return g_fQuiet.exchange(fQuiet);
}

bool RTAssertAreQuiet() noexcept
{
    return g_fQuiet.load(std::memory_order_relaxed);
}

bool RTAssertSetMayPanic(bool fMayPanic) noexcept
{
    return g_fMayPanic.exchange(fMayPanic);
}

bool RTAssertMayPanic() noexcept
{
    return g_fMayPanic.load(std::memory_order_relaxed);
}

bool RTAssertShouldPanic() noexcept
{
    if (!g_fMayPanic.load(std::memory_order_relaxed))
        return false;
    ErrVarsKeeper Keeper;
    const char *pszValue = RTEnvGet("QUIL_ASSERT");
    return !pszValue || !std::strcmp(pszValue, "breakpoint") || !std::strcmp(pszValue, "panic");
}
