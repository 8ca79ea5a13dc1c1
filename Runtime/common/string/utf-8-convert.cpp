// UTF-8 to UTF-16 and to code-point arrays.
//
// Both make two passes: the validating length pass, which fails before anything is written
// or allocated, and an encoding pass over exactly the bytes the first pass accepted, which
// re-checks only the room left in the output.
#include <rt/utf8.h>

#include "utf-8-internal.h"
#include "utf-output.h"

using namespace rt::utf;

namespace {

/**
 * Widens the ASCII run at the start of [p, pEnd) into pwc, at most cwcRoom units; returns
 * the number of bytes consumed.
 */
size_t widenAscii(const unsigned char *p, const unsigned char *pEnd, PRTUTF16 pwc, size_t cwcRoom) noexcept
{
    const unsigned char *const pStart = p;
#if defined(__SSE2__)
    __m128i const vZero = _mm_setzero_si128();
    while (pEnd - p >= 16 && cwcRoom >= 16)
    {
        __m128i const v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        if (_mm_movemask_epi8(v))
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pwc), _mm_unpacklo_epi8(v, vZero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pwc + 8), _mm_unpackhi_epi8(v, vZero));
        p += 16;
        pwc += 16;
        cwcRoom -= 16;
    }
#endif
    while (p < pEnd && *p < 0x80 && cwcRoom > 0)
    {
        *pwc++ = *p++;
        cwcRoom--;
    }
    return static_cast<size_t>(p - pStart);
}

/** The encoding pass to UTF-16 over cb accepted bytes; terminates the output. */
int encodeUtf16(const char *psz, size_t cb, PRTUTF16 pwszOut, size_t cwcOut) noexcept
{
    auto p = reinterpret_cast<const unsigned char *>(psz);
    auto const pEnd = p + cb;
    PRTUTF16 pwc = pwszOut;
    PRTUTF16 const pwcLast = pwszOut + cwcOut - 1; // the terminator's place
    int rc = VINF_SUCCESS;
    while (p < pEnd)
    {
        if (pwc >= pwcLast)
        {
            rc = VERR_BUFFER_OVERFLOW; // out of room (only if the text changed under us)
            break;
        }
        unsigned const b0 = *p;
        if (b0 < 0x80)
        {
            // Short runs (blanks between words) unit by unit, long ones a block at a time.
            *pwc++ = static_cast<RTUTF16>(b0);
            p++;
            if (p < pEnd && *p < 0x80)
            {
                size_t const cbAscii = widenAscii(p, pEnd, pwc, static_cast<size_t>(pwcLast - pwc));
                p += cbAscii;
                pwc += cbAscii;
            }
            continue;
        }
        RTUNICP cp;
        size_t const cbSeq = decodeAccepted(p, static_cast<size_t>(pEnd - p), &cp);
        if (!cbSeq)
        {
            rc = VERR_BUFFER_OVERFLOW;
            break;
        }
        if (cp < 0x10000)
            *pwc++ = static_cast<RTUTF16>(cp);
        else
        {
            if (pwcLast - pwc < 2)
            {
                rc = VERR_BUFFER_OVERFLOW;
                break;
            }
            cp -= 0x10000;
            *pwc++ = static_cast<RTUTF16>(0xD800 | (cp >> 10));
            *pwc++ = static_cast<RTUTF16>(0xDC00 | (cp & 0x3FF));
        }
        p += cbSeq;
    }
    *pwc = 0;
    return rc;
}

/** The encoding pass to code points over cb accepted bytes; terminates the output. */
int encodeCps(const char *psz, size_t cb, PRTUNICP paCps, size_t cCps) noexcept
{
    auto p = reinterpret_cast<const unsigned char *>(psz);
    auto const pEnd = p + cb;
    PRTUNICP pCp = paCps;
    PRTUNICP const pCpLast = paCps + cCps - 1;
    int rc = VINF_SUCCESS;
    while (p < pEnd)
    {
        if (pCp >= pCpLast)
        {
            rc = VERR_BUFFER_OVERFLOW;
            break;
        }
        if (*p < 0x80)
            *pCp++ = *p++;
        else
        {
            size_t const cbSeq = decodeAccepted(p, static_cast<size_t>(pEnd - p), pCp);
            if (!cbSeq)
            {
                rc = VERR_BUFFER_OVERFLOW;
                break;
            }
            pCp++;
            p += cbSeq;
        }
    }
    *pCp = 0;
    return rc;
}

} // namespace

int RTStrToUtf16ExTag(const char *pszString, size_t cchString, PRTUTF16 *ppwsz, size_t cwc,
                      size_t *pcwc, const char *pszTag) noexcept
{
    ConvOutput<RTUTF16> Out(ppwsz, cwc);
    size_t cwcResult, cb;
    int rc = measureUtf16(pszString, cchString, &cwcResult, &cb);
    if (RT_SUCCESS(rc))
        rc = Out.prepare(cwcResult, pcwc, VERR_NO_UTF16_MEMORY, pszTag);
    if (RT_SUCCESS(rc))
        rc = encodeUtf16(pszString, cb, Out.buffer(), Out.size());
    return Out.commit(rc);
}

int RTStrToUtf16Tag(const char *pszString, PRTUTF16 *ppwszString, const char *pszTag) noexcept
{
    return RTStrToUtf16ExTag(pszString, RTSTR_MAX, ppwszString, 0, nullptr, pszTag);
}

int RTStrToUniEx(const char *pszString, size_t cchString, PRTUNICP *ppaCps, size_t cCps,
                 size_t *pcCps) noexcept
{
    ConvOutput<RTUNICP> Out(ppaCps, cCps);
    size_t cCpsResult, cb;
    int rc = measureCps(pszString, cchString, &cCpsResult, &cb);
    if (RT_SUCCESS(rc))
        rc = Out.prepare(cCpsResult, pcCps, VERR_NO_CODE_POINT_MEMORY, RTMEM_TAG_HERE);
    if (RT_SUCCESS(rc))
        rc = encodeCps(pszString, cb, Out.buffer(), Out.size());
    return Out.commit(rc);
}

int RTStrToUni(const char *pszString, PRTUNICP *ppaCps) noexcept
{
    return RTStrToUniEx(pszString, RTSTR_MAX, ppaCps, 0, nullptr);
}
