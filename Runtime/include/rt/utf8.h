// UTF-8 strings: the accepted dialect, code-point access, comparison, case folding and the
// conversions from UTF-8 to UTF-16, code-point arrays and Latin-1.
//
// The dialect (what the validator and the decoders accept), by lead byte:
//   0x00-0x7F  1 byte   0x00-0x7F
//   0xC0-0xDF  2 bytes  0x80-0x7FF
//   0xE0-0xEF  3 bytes  0x800-0xD7FF and 0xE000-0xFFFD; surrogates are
//                       VERR_CODE_POINT_SURROGATE, 0xFFFE/0xFFFF VERR_CODE_POINT_ENDIAN_INDICATOR
//   0xF0-0xF7  4 bytes  0x10000-0x1FFFFF (also above 0x10FFFF)
//   0xF8-0xFB  5 bytes  0x200000-0x3FFFFFF
//   0xFC-0xFD  6 bytes  0x4000000-0x7FFFFFFF
// Everything else, overlong forms, bad continuation bytes and sequences cut by the terminator or
// the length limit are VERR_INVALID_UTF8_ENCODING. Only the conversions to UTF-16 refuse code
// points above 0x10FFFF (VERR_CANT_RECODE_AS_UTF16).
//
// Lengths named cch count bytes without the terminator; functions taking one stop at the
// terminator or after cch bytes, whichever comes first, and RTSTR_MAX means no limit.
//
// The Ex conversions share one buffer protocol. The first pass validates and measures; its
// result (in output units, without the terminator) is stored through the optional length
// pointer, even when the call then fails for lack of room. When the given size is non-zero and
// *ppOut is not null, the caller's buffer is used and must be larger than the length, else
// VERR_BUFFER_OVERFLOW with nothing written. Otherwise *ppOut is set to null and a buffer of
// max(size, length + 1) units is allocated, so a caller can ask for spare room. Output is always
// terminated. A failed call frees what it allocated and leaves *ppOut null in that case.
// Strings these functions allocate are released with RTStrFree, UTF-16 strings with
// RTUtf16Free and code-point arrays with RTMemFree.
#pragma once

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/uni.h>

// ---- Validation and counting ----------------------------------------------------------------

/** RTStrValidateEncodingEx flag: the terminator must lie within the first cch bytes. */
inline constexpr uint32_t RTSTR_VALIDATE_ENCODING_ZERO_TERMINATED = UINT32_C(1);

int RTStrValidateEncoding(const char *psz) noexcept;
/**
 * Validates at most cch bytes. fFlags is 0 or RTSTR_VALIDATE_ENCODING_ZERO_TERMINATED (else
 * VERR_INVALID_PARAMETER); with the flag, a text that passes but has no terminator within cch
 * bytes is VERR_BUFFER_OVERFLOW.
 */
int RTStrValidateEncodingEx(const char *psz, size_t cch, uint32_t fFlags) noexcept;
bool RTStrIsValidEncoding(const char *psz) noexcept;

/** Number of code points; 0 for a bad string. */
size_t RTStrUniLen(const char *psz) noexcept;
/** Stores the number of code points, or 0 on failure, when pcCps is given. */
int RTStrUniLenEx(const char *psz, size_t cch, size_t *pcCps) noexcept;
/** UTF-16 units needed, without the terminator; 0 for a bad string. */
size_t RTStrCalcUtf16Len(const char *psz) noexcept;
/** Stores the UTF-16 units needed, or all bits set on failure, when pcwc is given. */
int RTStrCalcUtf16LenEx(const char *psz, size_t cch, size_t *pcwc) noexcept;
/** Latin-1 bytes needed; 0 for a bad string or one holding a code point above 0xFF. */
size_t RTStrCalcLatin1Len(const char *psz) noexcept;
/** Stores the Latin-1 bytes needed, or all bits set on failure, when pcch is given. */
int RTStrCalcLatin1LenEx(const char *psz, size_t cch, size_t *pcch) noexcept;

// ---- Single code points ---------------------------------------------------------------------

/**
 * Decodes the code point at *ppsz and moves *ppsz past it. On failure *pCp is RTCP_INVALID and
 * *ppsz moves one byte, so a caller that goes on resynchronises byte by byte. A terminator is
 * decoded as 0 and stepped over like any other byte.
 */
int RTStrGetCpExInternal(const char **ppsz, PRTUNICP pCp) noexcept;
/**
 * The same within *pcch remaining bytes, which it decreases: with *pcch already 0 it returns
 * VERR_END_OF_STRING and moves nothing; a sequence longer than *pcch is
 * VERR_INVALID_UTF8_ENCODING.
 */
int RTStrGetCpNExInternal(const char **ppsz, size_t *pcch, PRTUNICP pCp) noexcept;
/** The code point at psz, RTCP_INVALID for a bad sequence. */
RTUNICP RTStrGetCpInternal(const char *psz) noexcept;
/**
 * Encodes cp (1 to 6 bytes; the caller provides room for 6) and returns the position after it.
 * Surrogates, 0xFFFE, 0xFFFF and values above 0x7FFFFFFF are written as the single byte 0x7F.
 */
char *RTStrPutCpInternal(char *psz, RTUNICP cp) noexcept;
/**
 * The start of the code point that ends at psz, or pszStart when psz is not after it or the
 * bytes before psz are not a well-formed sequence.
 */
const char *RTStrPrevCp(const char *pszStart, const char *psz) noexcept;

// ASCII stays inline; only multi-byte sequences call out.

inline RTUNICP RTStrGetCp(const char *psz) noexcept
{
    auto const uch = static_cast<unsigned char>(*psz);
    return uch < 0x80 ? uch : RTStrGetCpInternal(psz);
}

inline int RTStrGetCpEx(const char **ppsz, PRTUNICP pCp) noexcept
{
    auto const uch = static_cast<unsigned char>(**ppsz);
    if (uch < 0x80)
    {
        *pCp = uch;
        ++*ppsz;
        return VINF_SUCCESS;
    }
    return RTStrGetCpExInternal(ppsz, pCp);
}

inline int RTStrGetCpNEx(const char **ppsz, size_t *pcch, PRTUNICP pCp) noexcept
{
    if (*pcch != 0)
    {
        auto const uch = static_cast<unsigned char>(**ppsz);
        if (uch < 0x80)
        {
            *pCp = uch;
            ++*ppsz;
            --*pcch;
            return VINF_SUCCESS;
        }
    }
    return RTStrGetCpNExInternal(ppsz, pcch, pCp);
}

inline char *RTStrPutCp(char *psz, RTUNICP cp) noexcept
{
    if (cp < 0x80)
    {
        *psz = static_cast<char>(cp);
        return psz + 1;
    }
    return RTStrPutCpInternal(psz, cp);
}

// ---- Repair and comparison ------------------------------------------------------------------

/**
 * Replaces the lead byte of every sequence the decoder rejects with '?', in place, and returns
 * the number of bytes replaced.
 */
size_t RTStrPurgeEncoding(char *psz) noexcept;

/** Byte comparison: -1, 0 or 1. Null sorts before everything else, two nulls are equal. */
int RTStrCmp(const char *psz1, const char *psz2) noexcept;
/** Byte comparison of at most cchMax bytes: negative, 0 or positive. Null rules as RTStrCmp. */
int RTStrNCmp(const char *psz1, const char *psz2, size_t cchMax) noexcept;

/**
 * Case-insensitive comparison by code point: code points are equal when they or their upper
 * cases are; otherwise the result is the difference of their lower cases (any magnitude). From
 * the first bad sequence on, the rest is compared byte-wise (RTStrCmp).
 */
int RTStrICmp(const char *psz1, const char *psz2) noexcept;
/**
 * RTStrICmp over at most cchMax bytes of the first string; the second string may use as many
 * bytes as the first has left at each step. cchMax 0 compares equal.
 */
int RTStrNICmp(const char *psz1, const char *psz2, size_t cchMax) noexcept;
/**
 * The first place in the haystack where the needle occurs, ignoring case; the haystack for an
 * empty needle, null when not found or for a null argument.
 */
const char *RTStrIStr(const char *pszHaystack, const char *pszNeedle) noexcept;
inline char *RTStrIStr(char *pszHaystack, const char *pszNeedle) noexcept
{
    return const_cast<char *>(RTStrIStr(static_cast<const char *>(pszHaystack), pszNeedle));
}

/** Converts to lower case in place (the string may become shorter) and returns psz. */
char *RTStrToLower(char *psz) noexcept;
/** Converts to upper case in place (the string may become shorter) and returns psz. */
char *RTStrToUpper(char *psz) noexcept;

// ---- Conversions ----------------------------------------------------------------------------

int RTStrToUtf16Tag(const char *pszString, PRTUTF16 *ppwszString, const char *pszTag) noexcept;
int RTStrToUtf16ExTag(const char *pszString, size_t cchString, PRTUTF16 *ppwsz, size_t cwc,
                      size_t *pcwc, const char *pszTag) noexcept;

/** To a zero-terminated code-point array, released with RTMemFree. */
int RTStrToUni(const char *pszString, PRTUNICP *ppaCps) noexcept;
int RTStrToUniEx(const char *pszString, size_t cchString, PRTUNICP *ppaCps, size_t cCps,
                 size_t *pcCps) noexcept;

/** To Latin-1; a code point above 0xFF is VERR_NO_TRANSLATION. */
int RTStrToLatin1Tag(const char *pszString, char **ppszString, const char *pszTag) noexcept;
int RTStrToLatin1ExTag(const char *pszString, size_t cchString, char **ppsz, size_t cch,
                       size_t *pcch, const char *pszTag) noexcept;

inline int RTStrToUtf16(const char *pszString, PRTUTF16 *ppwszString,
                        const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTStrToUtf16Tag(pszString, ppwszString, pszTag);
}

inline int RTStrToUtf16Ex(const char *pszString, size_t cchString, PRTUTF16 *ppwsz, size_t cwc,
                          size_t *pcwc, const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTStrToUtf16ExTag(pszString, cchString, ppwsz, cwc, pcwc, pszTag);
}

inline int RTStrToLatin1(const char *pszString, char **ppszString,
                         const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTStrToLatin1Tag(pszString, ppszString, pszTag);
}

inline int RTStrToLatin1Ex(const char *pszString, size_t cchString, char **ppsz, size_t cch,
                           size_t *pcch, const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTStrToLatin1ExTag(pszString, cchString, ppsz, cch, pcch, pszTag);
}
