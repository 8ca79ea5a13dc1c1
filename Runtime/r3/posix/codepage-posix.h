// Runtime-internal view of the current code page: the codeset resolution and the conversions
// for a given codeset, which the tests drive with codesets no installed locale uses.
#pragma once

namespace rt::cp {

/** The codeset the current code page stands for; the C/POSIX locale's ASCII reads as UTF-8. */
const char *currentCodeset() noexcept;
/** True when the codeset is handled as UTF-8 without the platform codec. */
bool isUtf8Codeset(const char *pszCodeset) noexcept;

/** UTF-8 to the codeset; pszIn is not empty. The result is temporary memory. */
int utf8ToCodeset(char **ppszOut, const char *pszIn, const char *pszCodeset, const char *pszTag) noexcept;
/** The codeset to UTF-8; pszIn is not empty. */
int codesetToUtf8(char **ppszOut, const char *pszIn, const char *pszCodeset, const char *pszTag) noexcept;

} // namespace rt::cp
