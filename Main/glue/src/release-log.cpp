// Release-log lines of the glue, and the conversion failures that write them.
#include "release-log.h"

#include <rt/cpp-string.h>
#include <rt/format.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <new>

namespace {

// Formats a log line into a fixed buffer and passes it to one process-wide sink, or to standard
// error while none is set. The conversion failure path writes its two lines through the same
// function before it throws.
PFNGLUELOGRELSINK g_pfnSink = nullptr;
void *g_pvSinkUser = nullptr;

} // namespace

void glueLogRel(const char *pszFormat, ...) noexcept
{
    // The size passed on bounds the formatted text, terminator included, so a line has at most
    // 1023 characters.
    char szLine[1024];
    va_list va;
    va_start(va, pszFormat);
    RTStrPrintfV(szLine, sizeof(szLine), pszFormat, va);
    va_end(va);
    if (g_pfnSink)
        g_pfnSink(g_pvSinkUser, szLine);
    else
        std::fputs(szLine, stderr);
}

void glueLogRelSetInterimSink(PFNGLUELOGRELSINK pfnSink, void *pvUser) noexcept
{
    g_pfnSink = pfnSink;
    g_pvSinkUser = pvUser;
}

void glueThrowConversionFailure(const char *pszFile, int iLine, const char *pszFunction, int rc, const void *pvInput,
                                size_t cbInput)
{
    glueLogRel("AssertLogRel %s(%d) %s: %s\n", pszFile, iLine, pszFunction, "");
    // The precision of a format argument is an int, hence the clamp to INT_MAX; three UTF-16 units
    // give 6 bytes to dump.
    glueLogRel("%Rrc %.*Rhxs\n", rc, static_cast<int>(cbInput < INT_MAX ? cbInput : INT_MAX), pvInput);
    throw std::bad_alloc();
}
