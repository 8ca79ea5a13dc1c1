// Where the user-mode build's assertion reports go: the loggers and standard error; and
// whether to stop, which QUIL_ASSERT may veto.
#include "assert-internal.h"

#include <rt/env.h>
#include <rt/err.h>
#include <rt/format.h>
#include <rt/log.h>
#include <rt/types.h>

#include <cstdio>
#include <cstring>

namespace {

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

} // namespace

void rtAssertWriteMsg1(const char *pszFormat, const char *pszExpr, const char *pszFile, int iLine,
                       const char *pszFunction) noexcept
{
    ErrVarsKeeper Keeper;
    // The first part goes to one logger only: the release logger when there is one.
    if (PRTLOGGER pRelLogger = RTLogRelDefaultInstance())
    {
        RTLogRelPrintf(pszFormat, pszExpr, pszFile, iLine, pszFunction);
        RTLogFlush(pRelLogger);
    }
    else if (PRTLOGGER pLogger = RTLogDefaultInstance())
    {
        RTLogLogger(pLogger, nullptr, pszFormat, pszExpr, pszFile, iLine, pszFunction);
        RTLogFlush(pLogger);
    }
    // The C library would dereference a bad pointer: those are replaced first.
    std::fprintf(stderr, pszFormat, RT_VALID_PTR(pszExpr) ? pszExpr : "<none>",
                 RT_VALID_PTR(pszFile) ? pszFile : "<none>", iLine,
                 RT_VALID_PTR(pszFunction) ? pszFunction : "");
    std::fflush(stderr);
}

void rtAssertWriteMsg2(const char *pszFormat, va_list va) noexcept
{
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

bool rtAssertShouldPanicNow() noexcept
{
    ErrVarsKeeper Keeper;
    const char *pszValue = RTEnvGet("QUIL_ASSERT");
    return !pszValue || !std::strcmp(pszValue, "breakpoint") || !std::strcmp(pszValue, "panic");
}
