// Latin-1 strings: zero-terminated bytes, each byte the code point of the same value. Their
// conversions to UTF-8 and UTF-16 cannot fail except for lack of memory or room; the Ex forms
// follow the buffer protocol described in rt/utf8.h.
#pragma once

#include <rt/err.h>
#include <rt/mem.h>

/** UTF-8 bytes needed: one per byte below 0x80, two per other byte. */
size_t RTLatin1CalcUtf8Len(const char *psz) noexcept;
/** Always VINF_SUCCESS; stores the UTF-8 bytes needed for at most cch bytes when pcch is given. */
int RTLatin1CalcUtf8LenEx(const char *psz, size_t cch, size_t *pcch) noexcept;
int RTLatin1ToUtf8Tag(const char *pszString, char **ppszString, const char *pszTag) noexcept;
int RTLatin1ToUtf8ExTag(const char *pszString, size_t cchString, char **ppsz, size_t cch,
                        size_t *pcch, const char *pszTag) noexcept;

/** UTF-16 units needed: the string length. */
size_t RTLatin1CalcUtf16Len(const char *psz) noexcept;
/** Always VINF_SUCCESS; stores the length within cch bytes when pcwc is given. */
int RTLatin1CalcUtf16LenEx(const char *psz, size_t cch, size_t *pcwc) noexcept;
int RTLatin1ToUtf16Tag(const char *pszString, PRTUTF16 *ppwszString, const char *pszTag) noexcept;
int RTLatin1ToUtf16ExTag(const char *pszString, size_t cchString, PRTUTF16 *ppwsz, size_t cwc,
                         size_t *pcwc, const char *pszTag) noexcept;

inline int RTLatin1ToUtf8(const char *pszString, char **ppszString,
                          const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTLatin1ToUtf8Tag(pszString, ppszString, pszTag);
}

inline int RTLatin1ToUtf8Ex(const char *pszString, size_t cchString, char **ppsz, size_t cch,
                            size_t *pcch, const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTLatin1ToUtf8ExTag(pszString, cchString, ppsz, cch, pcch, pszTag);
}

inline int RTLatin1ToUtf16(const char *pszString, PRTUTF16 *ppwszString,
                           const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTLatin1ToUtf16Tag(pszString, ppwszString, pszTag);
}

inline int RTLatin1ToUtf16Ex(const char *pszString, size_t cchString, PRTUTF16 *ppwsz, size_t cwc,
                             size_t *pcwc, const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTLatin1ToUtf16ExTag(pszString, cchString, ppwsz, cwc, pcwc, pszTag);
}
