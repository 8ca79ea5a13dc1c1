// Messages of command-line programs: each line starts with the program's name and a severity
// word; errors and warnings go to standard error, information to standard output.
#pragma once

#include <cstdarg>

/** Sets the name in front of every line (at most 126 characters are used). */
int RTMsgSetProgName(const char *pszFormat, ...) noexcept;

int RTMsgError(const char *pszFormat, ...) noexcept;
int RTMsgErrorV(const char *pszFormat, va_list va) noexcept;
int RTMsgWarning(const char *pszFormat, ...) noexcept;
int RTMsgWarningV(const char *pszFormat, va_list va) noexcept;
int RTMsgInfo(const char *pszFormat, ...) noexcept;
int RTMsgInfoV(const char *pszFormat, va_list va) noexcept;
/** Prints as RTMsgError and returns rcExit, so main can return it. */
int RTMsgErrorExit(int rcExit, const char *pszFormat, ...) noexcept;
int RTMsgErrorExitV(int rcExit, const char *pszFormat, va_list va) noexcept;
/** Prints as RTMsgError and returns rc. */
int RTMsgErrorRc(int rc, const char *pszFormat, ...) noexcept;
int RTMsgErrorRcV(int rc, const char *pszFormat, va_list va) noexcept;
/** Reports a failed runtime initialisation on standard error and returns the exit code 3. */
int RTMsgInitFailure(int rcRTR3Init) noexcept;
