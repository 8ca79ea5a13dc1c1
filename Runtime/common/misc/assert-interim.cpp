// Interim reports of broken invariants, on standard error.
#include <rt/format.h>

#include "assert-interim.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// Writes a broken invariant's position and text straight to standard error, flushing after each
// part so that both are out before rtAssertInterimPanic aborts.
void rtAssertInterimMsg1(const char *pszExpr, unsigned uLine, const char *pszFile, const char *pszFunction) noexcept
{
    std::fprintf(stderr, "\n!!Assertion Failed!!\nExpression: %s\nLocation  : %s(%u) %s\n",
                 pszExpr ? pszExpr : "<none>", pszFile ? pszFile : "<none>", uLine,
                 pszFunction ? pszFunction : "");
    std::fflush(stderr);
}

void rtAssertInterimMsg2(const char *pszFormat, ...) noexcept
{
    char szMsg[1024];
    va_list va;
    va_start(va, pszFormat);
    // The result is bounded by the buffer and then printed with fputs, so a percent sign in it is
    // not interpreted again.
    RTStrPrintfV(szMsg, sizeof(szMsg), pszFormat, va);
    va_end(va);
    std::fputs(szMsg, stderr);
    std::fflush(stderr);
}

void rtAssertInterimPanic() noexcept
{
    std::abort();
}
