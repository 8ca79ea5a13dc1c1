// Between the assertion reports' buffers and switches and the outputs of this build.
#pragma once

#include <cstdarg>

/** Writes a report's first part (not called when quiet). */
void rtAssertWriteMsg1(const char *pszFormat, const char *pszExpr, const char *pszFile, int iLine,
                       const char *pszFunction) noexcept;
/** Writes a piece of a report's second part (not called when quiet). */
void rtAssertWriteMsg2(const char *pszFormat, va_list va) noexcept;
/** Whether this build stops in the debugger after a report, given that may-panic is on. */
bool rtAssertShouldPanicNow() noexcept;
