// Reports of broken internal invariants: a first part naming the failed expression and its
// place in the source, a second part of free text. The caller decides what happens after a
// report: it asks RTAssertShouldPanic whether to stop in the debugger.
#pragma once

#include <cstdarg>
#include <cstdint>

// The last report, for debuggers and crash handlers.
extern "C" {
extern char g_szRTAssertMsg1[1024];
extern char g_szRTAssertMsg2[4096];
extern const char *volatile g_pszRTAssertExpr;
extern const char *volatile g_pszRTAssertFile;
extern const char *volatile g_pszRTAssertFunction;
extern uint32_t volatile g_u32RTAssertLine;
}

/** Starts a report: expression, line, file and function. */
void RTAssertMsg1(const char *pszExpr, unsigned uLine, const char *pszFile, const char *pszFunction) noexcept;
/** Starts the second part of a report. */
void RTAssertMsg2V(const char *pszFormat, va_list va) noexcept;
/** Appends to the second part of a report. */
void RTAssertMsg2AddV(const char *pszFormat, va_list va) noexcept;

// The replaceable forms, which the runtime's own code calls. A program that wants its own
// reporting defines them; the runtime's forward to the functions above.
void RTAssertMsg1Weak(const char *pszExpr, unsigned uLine, const char *pszFile, const char *pszFunction) noexcept;
void RTAssertMsg2Weak(const char *pszFormat, ...) noexcept;
void RTAssertMsg2WeakV(const char *pszFormat, va_list va) noexcept;
void RTAssertMsg2AddWeak(const char *pszFormat, ...) noexcept;
void RTAssertMsg2AddWeakV(const char *pszFormat, va_list va) noexcept;

/** Silences reports (the buffers above are still filled); returns the previous setting. */
bool RTAssertSetQuiet(bool fQuiet) noexcept;
bool RTAssertAreQuiet() noexcept;
/** Allows or forbids stopping in the debugger after a report; returns the previous setting. */
bool RTAssertSetMayPanic(bool fMayPanic) noexcept;
bool RTAssertMayPanic() noexcept;
/**
 * Whether the caller should stop in the debugger now: never when may-panic is off; otherwise
 * when QUIL_ASSERT is unset or holds exactly "breakpoint" or "panic".
 */
bool RTAssertShouldPanic() noexcept;
