// Command lines: splitting one string into an argument vector, and joining a vector into one
// string quoted for the Microsoft C runtime's parser or for a Bourne shell.
#pragma once

#include <rt/mem.h>

/** Joining styles. */
inline constexpr uint32_t RTOPTIONARGV_QUOTE_MS_CRT = 0;
inline constexpr uint32_t RTOPTIONARGV_QUOTE_BOURNE_SH = 1;

/**
 * Splits a command line at the separators (NULL: blank, tab, line feed, carriage return).
 * A single or double quote groups everything up to the same quote character and is dropped;
 * there is no escape character. On success *ppapszArgv is a NULL-terminated vector (release
 * it with RTGetOptArgvFree) and *pcArgs the number of arguments; on failure neither is
 * written. VERR_INVALID_PARAMETER for an empty separator set; UTF-8 decoding statuses for
 * bad text in either string.
 */
int RTGetOptArgvFromString(char ***ppapszArgv, int *pcArgs, const char *pszCmdLine,
                           const char *pszSeparators) noexcept;
/** Releases a vector from RTGetOptArgvFromString; NULL is accepted. */
void RTGetOptArgvFree(char **papszArgv) noexcept;

/**
 * Joins a NULL-terminated vector with single blanks, quoting the arguments that need it in
 * the given style. *ppszCmdLine receives a heap string (release with RTStrFree).
 */
int RTGetOptArgvToString(char **ppszCmdLine, const char *const *papszArgv, uint32_t fFlags) noexcept;
/**
 * RTGetOptArgvToString, then converted to UTF-16 (release with RTUtf16Free); adds the
 * conversion's statuses.
 */
int RTGetOptArgvToUtf16String(PRTUTF16 *ppwszCmdLine, const char *const *papszArgv, uint32_t fFlags) noexcept;
