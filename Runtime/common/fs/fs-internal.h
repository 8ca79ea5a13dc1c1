// Mode-word helpers shared by the file, directory and path code.
#pragma once

#include <rt/fs.h>

/**
 * The mode for DOS attribute bits (already shifted into the upper half): read for all, a
 * directory or a file (executable when the name ends in .exe, .bat, .com, .cmd or .btm), a
 * link for a reparse point, and write for all unless read-only. cchName 0 measures the name.
 */
RTFMODE rtFsModeFromDosAttribs(RTFMODE fMode, const char *pszName, size_t cchName) noexcept;
/** The DOS attribute half for a mode with only its Unix half (hidden for a dot name). */
RTFMODE rtFsModeFromUnixBits(RTFMODE fMode, const char *pszName) noexcept;
/** Fills in whichever half, and the type, a caller left out. */
RTFMODE rtFsModeComplete(RTFMODE fMode, const char *pszName, size_t cchName) noexcept;
/** A type is set, and it is a directory exactly when the DOS directory bit is. */
bool rtFsModeCheck(RTFMODE fMode) noexcept;
/** The same, but a mode without a type passes. */
bool rtFsModeCheckConsistency(RTFMODE fMode) noexcept;
