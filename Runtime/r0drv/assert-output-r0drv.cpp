// Where the kernel build's assertion reports go: the kernel debugger's print routine, the second
// part in pieces of at most 255 characters. There are no loggers or standard error to write to,
// and no environment to veto a stop. The guest build (QUIL_R0_GUEST) first sends the same text
// to the host through the log port.
#include "assert-internal.h"

#include <rt/err.h>
#include <rt/format.h>
#include <rt/log.h>
#include <rt/r0/assert-panic.h>

#include <nt/rtl.h>

void rtAssertWriteMsg1(const char *pszFormat, const char *pszExpr, const char *pszFile, int iLine,
                       const char *pszFunction) noexcept
{
#ifdef QUIL_R0_GUEST
    RTERRORVARS SavedErrVars;
    RTErrVarsSave(&SavedErrVars);
    RTLogBackdoorPrintf(pszFormat, pszExpr, pszFile, iLine, pszFunction);
#endif
    DbgPrint(pszFormat, pszExpr, pszFile, iLine, pszFunction);
#ifdef QUIL_R0_GUEST
    RTErrVarsRestore(&SavedErrVars);
#endif
}

void rtAssertWriteMsg2(const char *pszFormat, va_list va) noexcept
{
#ifdef QUIL_R0_GUEST
    va_list vaPort;
    va_copy(vaPort, va);
    RTLogBackdoorPrintfV(pszFormat, vaPort);
    va_end(vaPort);
#endif
    char szMsg[256];
    va_list vaCopy;
    va_copy(vaCopy, va);
    RTStrPrintfV(szMsg, sizeof(szMsg), pszFormat, vaCopy);
    va_end(vaCopy);
    DbgPrint("%s", szMsg);
}

bool rtAssertShouldPanicNow() noexcept
{
    return true;
}

void RTR0AssertPanicSystem()
{
    KeBugCheckEx(0x000000E2 /* MANUALLY_INITIATED_CRASH */, 0, 0, 0, 0);
}
