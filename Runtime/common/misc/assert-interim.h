// Reports of broken invariants in the two parts the runtime's assertions use, written to
// standard error. Stands in until the runtime's assertion service exists.
#pragma once

/** The first part: expression and source position. */
void rtAssertInterimMsg1(const char *pszExpr, unsigned uLine, const char *pszFile, const char *pszFunction) noexcept;
/** The second part: free text through the runtime's format engine. */
void rtAssertInterimMsg2(const char *pszFormat, ...) noexcept;
/** A release assertion: both parts, then the process stops. */
[[noreturn]] void rtAssertInterimPanic() noexcept;
