// The timer module's copies of small string functions: it links no runtime of its own, and
// these are not among the driver's exports.
#pragma once

#include <cstddef>

namespace diag {
size_t RTStrNLen(const char *psz, size_t cchMax) noexcept;
/** Copies at most cchMaxSrc characters; truncates to the buffer with VERR_BUFFER_OVERFLOW. */
int RTStrCopyEx(char *pszDst, size_t cbDst, const char *pszSrc, size_t cchMaxSrc) noexcept;
} // namespace diag
