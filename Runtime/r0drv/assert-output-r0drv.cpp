// Where the kernel build's assertion reports go: the kernel debugger's print routine, the second
// part in pieces of at most 255 characters. There are no loggers or standard error to write to,
// and no environment to veto a stop.
#include "assert-internal.h"

#include <rt/format.h>
#include <rt/r0/assert-panic.h>

#include <nt/rtl.h>

void rtAssertWriteMsg1(const char *pszFormat, const char *pszExpr, const char *pszFile, int iLine,
                       const char *pszFunction) noexcept
{
    DbgPrint(pszFormat, pszExpr, pszFile, iLine, pszFunction);
}

void rtAssertWriteMsg2(const char *pszFormat, va_list va) noexcept
{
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
