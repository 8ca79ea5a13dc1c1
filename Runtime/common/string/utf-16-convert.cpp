// UTF-16 to UTF-8 and to Latin-1.
#include <rt/utf16.h>

#include "utf-16-internal.h"
#include "utf-output.h"

using namespace rt::utf;

namespace {

/**
 * The length pass to UTF-8 over at most cwc units: the bytes needed and the units examined
 * (up to the terminator or the limit).
 */
int measureUtf8(PCRTUTF16 pwsz, size_t cwc, size_t *pcch, size_t *pcwcExamined) noexcept
{
    size_t cch = 0;
    size_t iwc = 0;
    // The limit is tested before each read, so a string without a terminator is fine as long as
    // cwc units are readable. With cwc 0 nothing is read and both results are 0.
    for (; iwc < cwc; iwc++)
    {
        RTUNICP const wc = pwsz[iwc];
        if (wc < 0x80)
        {
            if (!wc)
                break;
            cch += 1;
        }
        else if (wc < 0x800)
            cch += 2;
        else if (wc >= 0xFFFE)
            return VERR_CODE_POINT_ENDIAN_INDICATOR;
        else if (!isSurrogate(wc))
            cch += 3;
        else
        {
            // The bound is tested before the following unit is read. A high surrogate in the last
            // place within cwc therefore fails like a lone one, even if its other half lies just
            // past the limit.
            if (!isHighSurrogate(wc) || iwc + 1 >= cwc || !isLowSurrogate(pwsz[iwc + 1]))
                return VERR_INVALID_UTF16_ENCODING;
            // A pair takes four bytes for two units, and the extra step below skips the low half:
            // 0xD83D 0xDE00 adds 4 to cch and 2 to iwc.
            cch += 4;
            iwc++;
        }
    }
    *pcch = cch;
    *pcwcExamined = iwc;
    // The outputs are set only on success, so callers check the status before using them.
    return VINF_SUCCESS;
}

/** The encoding pass over the cwc units the first pass accepted; terminates the output. */
int encodeUtf8(PCRTUTF16 pwsz, size_t cwc, char *pszOut, size_t cchOut) noexcept
{
    auto p = reinterpret_cast<unsigned char *>(pszOut);
    // cchOut counts the terminator and must be at least 1. All room checks measure against this
    // place, so the final '\0' fits even after an overflow.
    auto const pLast = p + cchOut - 1; // the terminator's place
    int rc = VINF_SUCCESS;
    // There is no terminator test here: cwc must be the count the length pass examined, not the
    // caller's limit.
    for (size_t iwc = 0; iwc < cwc; iwc++)
    {
        RTUNICP cp = pwsz[iwc];
        if (cp < 0x80)
        {
            if (p >= pLast)
            {
                rc = VERR_BUFFER_OVERFLOW;
                break;
            }
            *p++ = static_cast<unsigned char>(cp);
        }
        else if (cp < 0x800)
        {
            // The whole sequence has to fit before its first byte is written, so an overflow never
            // leaves a partial character at the end.
            if (pLast - p < 2)
            {
                rc = VERR_BUFFER_OVERFLOW;
                break;
            }
            *p++ = static_cast<unsigned char>(0xC0 | (cp >> 6));
            *p++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        }
        else if (!isSurrogate(cp) || iwc + 1 >= cwc)
        {
            if (pLast - p < 3)
            {
                rc = VERR_BUFFER_OVERFLOW;
                break;
            }
            *p++ = static_cast<unsigned char>(0xE0 | (cp >> 12));
            *p++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            *p++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        }
        else
        {
            if (pLast - p < 4)
            {
                rc = VERR_BUFFER_OVERFLOW;
                break;
            }
            // The branch above takes a surrogate in the last position, so this read stays within
            // cwc. The pair 0xD83D 0xDE00 gives 0x1F600, written as F0 9F 98 80.
            cp = pairToCp(cp, pwsz[++iwc]);
            *p++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
            *p++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            *p++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            *p++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        }
    }
    *p = '\0';
    return rc;
}

/** The length pass to Latin-1: every unit must be below 0x100. */
int measureLatin1(PCRTUTF16 pwsz, size_t cwc, size_t *pcch) noexcept
{
    size_t iwc = 0;
    for (; iwc < cwc && pwsz[iwc]; iwc++)
    {
        RTUNICP const wc = pwsz[iwc];
        if (wc < 0x100)
            continue;
        // Only the first unit from 0x100 up is classified, and it ends the pass. A lone 0xD800 is
        // an encoding error, while 0x20AC or a complete pair is valid text that Latin-1 cannot
        // hold.
        if (wc >= 0xFFFE)
            return VERR_CODE_POINT_ENDIAN_INDICATOR;
        if (isSurrogate(wc)
            && (!isHighSurrogate(wc) || iwc + 1 >= cwc || !isLowSurrogate(pwsz[iwc + 1])))
            return VERR_INVALID_UTF16_ENCODING;
        return VERR_NO_TRANSLATION;
    }
    *pcch = iwc;
    return VINF_SUCCESS;
}

} // namespace

size_t RTUtf16CalcUtf8Len(PCRTUTF16 pwsz) noexcept
{
    size_t cch, cwc;
    // Zero means either an empty string or one that cannot be encoded; RTUtf16CalcUtf8LenEx tells
    // the two apart.
    return RT_SUCCESS(measureUtf8(pwsz, RTSTR_MAX, &cch, &cwc)) ? cch : 0;
}

int RTUtf16CalcUtf8LenEx(PCRTUTF16 pwsz, size_t cwc, size_t *pcch) noexcept
{
    size_t cch = 0, cwcExamined;
    int rc = measureUtf8(pwsz, cwc, &cch, &cwcExamined);
    // On failure the length becomes the largest size_t, so it cannot pass for the 0 of an empty
    // string.
    if (pcch)
        *pcch = RT_SUCCESS(rc) ? cch : ~size_t(0);
    return rc;
}

int RTUtf16ToUtf8ExTag(PCRTUTF16 pwszString, size_t cwcString, char **ppsz, size_t cch,
                       size_t *pcch, const char *pszTag) noexcept
{
    ConvOutput<char> Out(ppsz, cch);
    size_t cchResult, cwc;
    int rc = measureUtf8(pwszString, cwcString, &cchResult, &cwc);
    // Malformed input has already failed by now, before any output is prepared. cchResult leaves
    // out the terminator.
    if (RT_SUCCESS(rc))
        rc = Out.prepare(cchResult, pcch, VERR_NO_STR_MEMORY, pszTag);
    // cwc replaces cwcString here because the limit may lie far beyond the terminator.
    if (RT_SUCCESS(rc))
        rc = encodeUtf8(pwszString, cwc, Out.buffer(), Out.size());
    return Out.commit(rc);
}

int RTUtf16ToUtf8Tag(PCRTUTF16 pwszString, char **ppszString, const char *pszTag) noexcept
{
    // With RTSTR_MAX as the limit the terminator ends the input, so the string must have one.
    return RTUtf16ToUtf8ExTag(pwszString, RTSTR_MAX, ppszString, 0, nullptr, pszTag);
}

size_t RTUtf16CalcLatin1Len(PCRTUTF16 pwsz) noexcept
{
    size_t cch;
    return RT_SUCCESS(measureLatin1(pwsz, RTSTR_MAX, &cch)) ? cch : 0;
}

int RTUtf16CalcLatin1LenEx(PCRTUTF16 pwsz, size_t cwc, size_t *pcch) noexcept
{
    size_t cch = 0;
    int rc = measureLatin1(pwsz, cwc, &cch);
    if (pcch)
        *pcch = RT_SUCCESS(rc) ? cch : ~size_t(0);
    return rc;
}

int RTUtf16ToLatin1ExTag(PCRTUTF16 pwszString, size_t cwcString, char **ppsz, size_t cch,
                         size_t *pcch, const char *pszTag) noexcept
{
    ConvOutput<char> Out(ppsz, cch);
    size_t cchResult;
    int rc = measureLatin1(pwszString, cwcString, &cchResult);
    if (RT_SUCCESS(rc))
        rc = Out.prepare(cchResult, pcch, VERR_NO_STR_MEMORY, pszTag);
    if (RT_FAILURE(rc))
        return rc;
    char *const pszOut = Out.buffer();
    // The length pass accepted only units below 0x100, so the cast loses nothing: 0x00E9 becomes
    // the byte 0xE9. Each unit yields one byte, which is the count prepare was given.
    for (size_t i = 0; i < cchResult; i++)
        pszOut[i] = static_cast<char>(pwszString[i]);
    pszOut[cchResult] = '\0';
    return Out.commit(VINF_SUCCESS);
}

int RTUtf16ToLatin1Tag(PCRTUTF16 pwszString, char **ppszString, const char *pszTag) noexcept
{
    return RTUtf16ToLatin1ExTag(pwszString, RTSTR_MAX, ppszString, 0, nullptr, pszTag);
}
