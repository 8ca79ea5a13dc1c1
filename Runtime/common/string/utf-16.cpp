// UTF-16 basics: length, release, duplication, comparison and single code points.
#include <rt/utf16.h>

#include "utf-16-internal.h"

#include <cstring>

using namespace rt::utf;

size_t RTUtf16Len(PCRTUTF16 pwsz) noexcept
{
    if (!pwsz)
        return 0;
    PCRTUTF16 pwc = pwsz;
    while (*pwc)
        pwc++;
    return static_cast<size_t>(pwc - pwsz);
}

void RTUtf16Free(PRTUTF16 pwsz) noexcept
{
    RTMemTmpFree(pwsz);
}

int RTUtf16DupExTag(PRTUTF16 *ppwszDst, PCRTUTF16 pwszSrc, size_t cwcExtra, const char *pszTag) noexcept
{
    size_t const cwc = RTUtf16Len(pwszSrc) + 1;
    // Dividing the maximum keeps the check itself from overflowing, and it guarantees that the
    // byte count below fits a size_t. cwcExtra comes on top of the terminator.
    if (cwcExtra > SIZE_MAX / sizeof(RTUTF16) - cwc)
        return VERR_NO_MEMORY;
    auto pwszDst = static_cast<PRTUTF16>(RTMemAllocTag((cwc + cwcExtra) * sizeof(RTUTF16), pszTag));
    if (!pwszDst)
        return VERR_NO_MEMORY;
    // The extra units are not filled in, and *ppwszDst is written only once the copy is complete.
    std::memcpy(pwszDst, pwszSrc, cwc * sizeof(RTUTF16));
    *ppwszDst = pwszDst;
    return VINF_SUCCESS;
}

PRTUTF16 RTUtf16DupTag(PCRTUTF16 pwsz, const char *pszTag) noexcept
{
    PRTUTF16 pwszDst = nullptr;
    return RT_SUCCESS(RTUtf16DupExTag(&pwszDst, pwsz, 0, pszTag)) ? pwszDst : nullptr;
}

int RTUtf16Cmp(PCRTUTF16 pwsz1, PCRTUTF16 pwsz2) noexcept
{
    if (pwsz1 == pwsz2)
        return 0;
    if (!pwsz1)
        return -1;
    if (!pwsz2)
        return 1;
    for (;; pwsz1++, pwsz2++)
    {
        RTUTF16 const wc1 = *pwsz1;
        RTUTF16 const wc2 = *pwsz2;
        // The order is by unit, not by code point: 0xE000 sorts above a pair starting with 0xD83D,
        // though the pair encodes the larger code point.
        if (wc1 != wc2)
            return static_cast<int>(wc1) - static_cast<int>(wc2);
        if (!wc1)
            return 0;
    }
}

int RTUtf16GetCpExInternal(PCRTUTF16 *ppwsz, PRTUNICP pCp) noexcept
{
    PCRTUTF16 const pwc = *ppwsz;
    RTUNICP const wc = pwc[0];
    // The terminator counts as a code point too: it yields 0 and the position moves past it, so
    // callers must stop there themselves.
    if (wc < 0xD800 || (wc >= 0xE000 && wc < 0xFFFE))
    {
        *pCp = wc;
        *ppwsz = pwc + 1;
        return VINF_SUCCESS;
    }
    *pCp = RTCP_INVALID;
    *ppwsz = pwc + 1;
    // The position has already moved one unit, so a caller can carry on after a bad one.
    if (wc >= 0xFFFE)
        return VERR_CODE_POINT_ENDIAN_INDICATOR;
    // pwc[1] exists: wc is not the terminator.
    if (!isHighSurrogate(wc) || !isLowSurrogate(pwc[1]))
        return VERR_INVALID_UTF16_ENCODING;
    *pCp = pairToCp(wc, pwc[1]);
    *ppwsz = pwc + 2;
    return VINF_SUCCESS;
}

RTUNICP RTUtf16GetCpInternal(PCRTUTF16 pwsz) noexcept
{
    RTUNICP cp;
    // The status can be dropped because cp is set on every path, to RTCP_INVALID for malformed
    // input. Only the local pointer moves.
    RTUtf16GetCpExInternal(&pwsz, &cp);
    return cp;
}

PRTUTF16 RTUtf16PutCpInternal(PRTUTF16 pwsz, RTUNICP cp) noexcept
{
    if (cp < 0xD800 || (cp >= 0xE000 && cp < 0xFFFE))
    {
        *pwsz = static_cast<RTUTF16>(cp);
        return pwsz + 1;
    }
    if (cp >= 0x10000 && cp <= 0x10FFFF)
    {
        // 0x1F600 becomes 0xF600, whose upper bits 0x3D give 0xD83D and lower ten bits 0x200 give
        // 0xDE00. The caller needs room for two units.
        cp -= 0x10000;
        pwsz[0] = static_cast<RTUTF16>(0xD800 | (cp >> 10));
        pwsz[1] = static_cast<RTUTF16>(0xDC00 | (cp & 0x3FF));
        return pwsz + 2;
    }
    *pwsz = 0x7F;
    // Surrogate values, 0xFFFE, 0xFFFF and anything above 0x10FFFF end up here and are replaced by
    // 0x7F.
    return pwsz + 1;
}
