// UTF-16 strings: length, duplication, comparison, code-point access, case folding and the
// conversions from UTF-16 to UTF-8 and Latin-1.
//
// A UTF-16 string is a zero-terminated array of RTUTF16 (char16_t) units; lengths named cwc
// count units. A high surrogate (0xD800-0xDBFF) followed by a low surrogate (0xDC00-0xDFFF)
// encodes 0x10000 + ((high & 0x3FF) << 10 | (low & 0x3FF)); any other surrogate is an encoding
// error, and 0xFFFE/0xFFFF are refused as endian indicators. The Ex conversions follow the
// buffer protocol described in rt/utf8.h. UTF-16 strings are released with RTUtf16Free.
#pragma once

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/uni.h>

/** Number of units before the terminator; 0 for null. */
size_t RTUtf16Len(PCRTUTF16 pwsz) noexcept;
/** Releases a UTF-16 string; null is ignored. */
void RTUtf16Free(PRTUTF16 pwsz) noexcept;

/** A copy, or null when out of memory. */
PRTUTF16 RTUtf16DupTag(PCRTUTF16 pwsz, const char *pszTag) noexcept;
/** A copy with room for cwcExtra more units after the terminator; VERR_NO_MEMORY on failure. */
int RTUtf16DupExTag(PRTUTF16 *ppwszDst, PCRTUTF16 pwszSrc, size_t cwcExtra, const char *pszTag) noexcept;

/**
 * Unit comparison: the difference of the first differing units, 0 when equal. Null sorts before
 * everything else, two nulls are equal.
 */
int RTUtf16Cmp(PCRTUTF16 pwsz1, PCRTUTF16 pwsz2) noexcept;
/**
 * Case-insensitive comparison by code point: code points are equal when they or their upper
 * cases are; otherwise the result is the difference of their lower cases. Where a surrogate
 * does not belong to a well-formed pair in both strings, the units are compared as they are.
 */
int RTUtf16ICmp(PCRTUTF16 pwsz1, PCRTUTF16 pwsz2) noexcept;

/**
 * RTUtf16ICmp for sorting names shown to a user: 0 exactly when the strings are equal
 * ignoring case.
 */
int RTUtf16LocaleICmp(PCRTUTF16 pwsz1, PCRTUTF16 pwsz2) noexcept;

/** Converts to lower case in place and returns pwsz; bad surrogates are left as they are. */
PRTUTF16 RTUtf16ToLower(PRTUTF16 pwsz) noexcept;
/** Converts to upper case in place and returns pwsz; bad surrogates are left as they are. */
PRTUTF16 RTUtf16ToUpper(PRTUTF16 pwsz) noexcept;

/** The code point at pwsz; RTCP_INVALID for a lone surrogate, 0xFFFE or 0xFFFF. */
RTUNICP RTUtf16GetCpInternal(PCRTUTF16 pwsz) noexcept;
/**
 * Decodes the code point at *ppwsz and moves past it (one or two units). A bad surrogate is
 * VERR_INVALID_UTF16_ENCODING, 0xFFFE/0xFFFF VERR_CODE_POINT_ENDIAN_INDICATOR; on failure *pCp
 * is RTCP_INVALID and the cursor moves one unit.
 */
int RTUtf16GetCpExInternal(PCRTUTF16 *ppwsz, PRTUNICP pCp) noexcept;
/**
 * Encodes cp as one unit or a surrogate pair and returns the position after it. Surrogates,
 * 0xFFFE, 0xFFFF and values above 0x10FFFF are written as the single unit 0x007F.
 */
PRTUTF16 RTUtf16PutCpInternal(PRTUTF16 pwsz, RTUNICP cp) noexcept;

/** UTF-8 bytes needed, without the terminator; 0 for a bad string. */
size_t RTUtf16CalcUtf8Len(PCRTUTF16 pwsz) noexcept;
/** Stores the UTF-8 bytes needed within cwc units, or all bits set on failure, when pcch is given. */
int RTUtf16CalcUtf8LenEx(PCRTUTF16 pwsz, size_t cwc, size_t *pcch) noexcept;
int RTUtf16ToUtf8Tag(PCRTUTF16 pwszString, char **ppszString, const char *pszTag) noexcept;
int RTUtf16ToUtf8ExTag(PCRTUTF16 pwszString, size_t cwcString, char **ppsz, size_t cch,
                       size_t *pcch, const char *pszTag) noexcept;

/** Latin-1 bytes needed; 0 when a unit is 0x100 or above. */
size_t RTUtf16CalcLatin1Len(PCRTUTF16 pwsz) noexcept;
/** Stores the Latin-1 bytes needed within cwc units, or all bits set on failure, when pcch is given. */
int RTUtf16CalcLatin1LenEx(PCRTUTF16 pwsz, size_t cwc, size_t *pcch) noexcept;
/**
 * To Latin-1: a unit of 0x100 or above fails, with VERR_CODE_POINT_ENDIAN_INDICATOR for
 * 0xFFFE/0xFFFF, VERR_INVALID_UTF16_ENCODING for a bad surrogate and VERR_NO_TRANSLATION for
 * everything else, well-formed pairs included.
 */
int RTUtf16ToLatin1Tag(PCRTUTF16 pwszString, char **ppszString, const char *pszTag) noexcept;
int RTUtf16ToLatin1ExTag(PCRTUTF16 pwszString, size_t cwcString, char **ppsz, size_t cch,
                         size_t *pcch, const char *pszTag) noexcept;

inline PRTUTF16 RTUtf16Dup(PCRTUTF16 pwsz, const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTUtf16DupTag(pwsz, pszTag);
}

inline int RTUtf16DupEx(PRTUTF16 *ppwszDst, PCRTUTF16 pwszSrc, size_t cwcExtra,
                        const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTUtf16DupExTag(ppwszDst, pwszSrc, cwcExtra, pszTag);
}

inline int RTUtf16ToUtf8(PCRTUTF16 pwszString, char **ppszString,
                         const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTUtf16ToUtf8Tag(pwszString, ppszString, pszTag);
}

inline int RTUtf16ToUtf8Ex(PCRTUTF16 pwszString, size_t cwcString, char **ppsz, size_t cch,
                           size_t *pcch, const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTUtf16ToUtf8ExTag(pwszString, cwcString, ppsz, cch, pcch, pszTag);
}

inline int RTUtf16ToLatin1(PCRTUTF16 pwszString, char **ppszString,
                           const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTUtf16ToLatin1Tag(pwszString, ppszString, pszTag);
}

inline int RTUtf16ToLatin1Ex(PCRTUTF16 pwszString, size_t cwcString, char **ppsz, size_t cch,
                             size_t *pcch, const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTUtf16ToLatin1ExTag(pwszString, cwcString, ppsz, cch, pcch, pszTag);
}
