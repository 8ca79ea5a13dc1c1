// Path helpers shared inside the runtime.
#pragma once

#include <cstddef>

/** An ASCII letter, as drive names use. */
constexpr bool rtPathIsDriveLetter(char ch) noexcept
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

/**
 * The length of the root that directory creation skips: 2 plus the server name for a
 * "\\server" path, 2 for a drive, else 0.
 */
size_t rtPathRootSpecLength(const char *pszPath) noexcept;
/** The length of the root that appending never trims into (drive, "/", UNC server and share). */
size_t rtPathAppendRootLength(const char *pszPath) noexcept;

/**
 * Records the running program's full path for RTPathExecDir and its siblings. The runtime's
 * initialisation calls it once before other threads run; tests call it directly. Null forgets
 * the path again. VERR_FILENAME_TOO_LONG when the path does not fit the program-path buffer.
 */
int rtPathSetProgramPath(const char *pszProgramPath) noexcept;
