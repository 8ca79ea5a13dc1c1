// The UTF-8 dialect: validation, counting, single code points, stepping back and purging.
#include <rt/utf8.h>

#include "utf-8-internal.h"

using namespace rt::utf;

namespace rt::utf {

namespace {

/**
 * The validating walk of the length passes. The text is measured first (the terminator and
 * the limit end it alike: a sequence cut by either is invalid), so the walk itself only has to
 * watch one end and can skip ASCII runs a block at a time.
 */
template <bool fUtf16>
int measure(const char *psz, size_t cch, size_t *pcUnits, size_t *pcb) noexcept
{
    size_t const cb = boundedLength(psz, cch);
    auto p = reinterpret_cast<const unsigned char *>(psz);
    auto const pEnd = p + cb;
    size_t cUnits = 0;
    while (p < pEnd)
    {
        if (*p < 0x80)
        {
            // Short runs (blanks between words) byte by byte, long ones a block at a time.
            p++;
            cUnits++;
            if (p < pEnd && *p < 0x80)
            {
                const unsigned char *pNonAscii = asciiEnd(p, pEnd);
                cUnits += static_cast<size_t>(pNonAscii - p);
                p = pNonAscii;
            }
            continue;
        }
        RTUNICP cp;
        size_t cbSeq;
        int rc = decodeSeq(p, static_cast<size_t>(pEnd - p), &cp, &cbSeq);
        if (RT_FAILURE(rc))
            return rc;
        if constexpr (fUtf16)
        {
            if (cp > 0x10FFFF)
                return VERR_CANT_RECODE_AS_UTF16;
            cUnits += cp >= 0x10000 ? 2 : 1;
        }
        else
            cUnits++;
        p += cbSeq;
    }
    *pcUnits = cUnits;
    *pcb = cb;
    return VINF_SUCCESS;
}

} // namespace

int measureCps(const char *psz, size_t cch, size_t *pcCps, size_t *pcb) noexcept
{
    return measure<false>(psz, cch, pcCps, pcb);
}

int measureUtf16(const char *psz, size_t cch, size_t *pcwc, size_t *pcb) noexcept
{
    return measure<true>(psz, cch, pcwc, pcb);
}

} // namespace rt::utf

// ---- Validation and counting ----------------------------------------------------------------

int RTStrValidateEncoding(const char *psz) noexcept
{
    return RTStrValidateEncodingEx(psz, RTSTR_MAX, 0);
}

int RTStrValidateEncodingEx(const char *psz, size_t cch, uint32_t fFlags) noexcept
{
    if (fFlags & ~RTSTR_VALIDATE_ENCODING_ZERO_TERMINATED)
        return VERR_INVALID_PARAMETER;
    size_t cCps, cb;
    int rc = measureCps(psz, cch, &cCps, &cb);
    if (RT_SUCCESS(rc) && (fFlags & RTSTR_VALIDATE_ENCODING_ZERO_TERMINATED) && cb >= cch)
        rc = VERR_BUFFER_OVERFLOW;
    return rc;
}

bool RTStrIsValidEncoding(const char *psz) noexcept
{
    return RT_SUCCESS(RTStrValidateEncodingEx(psz, RTSTR_MAX, 0));
}

size_t RTStrUniLen(const char *psz) noexcept
{
    size_t cCps, cb;
    return RT_SUCCESS(measureCps(psz, RTSTR_MAX, &cCps, &cb)) ? cCps : 0;
}

int RTStrUniLenEx(const char *psz, size_t cch, size_t *pcCps) noexcept
{
    size_t cCps = 0, cb;
    int rc = measureCps(psz, cch, &cCps, &cb);
    if (pcCps)
        *pcCps = RT_SUCCESS(rc) ? cCps : 0;
    return rc;
}

size_t RTStrCalcUtf16Len(const char *psz) noexcept
{
    size_t cwc, cb;
    return RT_SUCCESS(measureUtf16(psz, RTSTR_MAX, &cwc, &cb)) ? cwc : 0;
}

int RTStrCalcUtf16LenEx(const char *psz, size_t cch, size_t *pcwc) noexcept
{
    size_t cwc = 0, cb;
    int rc = measureUtf16(psz, cch, &cwc, &cb);
    if (pcwc)
        *pcwc = RT_SUCCESS(rc) ? cwc : ~size_t(0);
    return rc;
}

// ---- Single code points ---------------------------------------------------------------------

int RTStrGetCpExInternal(const char **ppsz, PRTUNICP pCp) noexcept
{
    auto const p = reinterpret_cast<const unsigned char *>(*ppsz);
    if (*p < 0x80)
    {
        *pCp = *p;
        ++*ppsz;
        return VINF_SUCCESS;
    }
    // No limit but the terminator, which fails the continuation test before anything after
    // it is read.
    size_t cb;
    int rc = decodeSeq(p, SIZE_MAX, pCp, &cb);
    if (RT_FAILURE(rc))
    {
        *pCp = RTCP_INVALID;
        cb = 1;
    }
    *ppsz += cb;
    return rc;
}

int RTStrGetCpNExInternal(const char **ppsz, size_t *pcch, PRTUNICP pCp) noexcept
{
    if (*pcch == 0)
    {
        *pCp = RTCP_INVALID;
        return VERR_END_OF_STRING;
    }
    auto const p = reinterpret_cast<const unsigned char *>(*ppsz);
    size_t cb = 1;
    int rc = VINF_SUCCESS;
    if (*p < 0x80)
        *pCp = *p;
    else
    {
        rc = decodeSeq(p, *pcch, pCp, &cb);
        if (RT_FAILURE(rc))
        {
            *pCp = RTCP_INVALID;
            cb = 1;
        }
    }
    *ppsz += cb;
    *pcch -= cb;
    return rc;
}

RTUNICP RTStrGetCpInternal(const char *psz) noexcept
{
    RTUNICP cp;
    RTStrGetCpExInternal(&psz, &cp);
    return cp;
}

char *RTStrPutCpInternal(char *psz, RTUNICP cp) noexcept
{
    auto p = reinterpret_cast<unsigned char *>(psz);
    size_t cb;
    unsigned char bLead;
    if (cp < 0x80)
    {
        *p = static_cast<unsigned char>(cp);
        return psz + 1;
    }
    if (cp < 0x800)
        cb = 2, bLead = 0xC0;
    else if (cp < 0x10000)
    {
        if (cp - 0xD800 < 0x800 || cp >= 0xFFFE)
        {
            *p = 0x7F;
            return psz + 1;
        }
        cb = 3, bLead = 0xE0;
    }
    else if (cp < 0x200000)
        cb = 4, bLead = 0xF0;
    else if (cp < 0x4000000)
        cb = 5, bLead = 0xF8;
    else if (cp <= 0x7FFFFFFF)
        cb = 6, bLead = 0xFC;
    else
    {
        *p = 0x7F;
        return psz + 1;
    }
    for (size_t i = cb - 1; i > 0; i--, cp >>= 6)
        p[i] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    p[0] = static_cast<unsigned char>(bLead | cp);
    return psz + cb;
}

const char *RTStrPrevCp(const char *pszStart, const char *psz) noexcept
{
    if (psz <= pszStart)
        return pszStart;
    auto const pStart = reinterpret_cast<const unsigned char *>(pszStart);
    auto p = reinterpret_cast<const unsigned char *>(psz) - 1;
    if (*p < 0x80)
        return psz - 1;
    if (*p & 0x40)
        return pszStart; // a lead byte with nothing after it

    // Walk back over at most five continuation bytes; the byte before them must be the lead
    // of a sequence of exactly that length.
    size_t cContinuation = 0;
    while (isContinuation(*p))
    {
        if (++cContinuation > 5 || p == pStart)
            return pszStart;
        p--;
    }
    static constexpr unsigned char s_abMask[6] = { 0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE };
    unsigned char const bMask = s_abMask[cContinuation];
    if ((*p & bMask) == static_cast<unsigned char>(bMask << 1))
        return reinterpret_cast<const char *>(p);
    return pszStart;
}

// ---- Repair and comparison ------------------------------------------------------------------

size_t RTStrPurgeEncoding(char *psz) noexcept
{
    size_t cReplaced = 0;
    const char *pszCur = psz;
    for (;;)
    {
        const char *pszSeq = pszCur;
        RTUNICP cp;
        if (RT_FAILURE(RTStrGetCpEx(&pszCur, &cp)))
        {
            psz[pszSeq - psz] = '?';
            cReplaced++;
        }
        else if (cp == 0)
            break;
    }
    return cReplaced;
}

int RTStrCmp(const char *psz1, const char *psz2) noexcept
{
    if (psz1 == psz2)
        return 0;
    if (!psz1)
        return -1;
    if (!psz2)
        return 1;
    int const iDiff = std::strcmp(psz1, psz2);
    return iDiff < 0 ? -1 : iDiff > 0 ? 1 : 0;
}

int RTStrNCmp(const char *psz1, const char *psz2, size_t cchMax) noexcept
{
    if (psz1 == psz2)
        return 0;
    if (!psz1)
        return -1;
    if (!psz2)
        return 1;
    return std::strncmp(psz1, psz2, cchMax);
}
