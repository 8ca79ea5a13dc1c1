// Case-insensitive comparison and in-place case conversion of UTF-16 strings.
//
// Linux notes:
// - RTUtf16LocaleICmp folds case with the runtime's own tables and orders by code point
//   instead of asking the user's locale: the answer no longer depends on the locale the
//   process was started in, and equality ignoring case is the same either way.
#include <rt/utf16.h>

#include "uni-case-tables.h"
#include "utf-16-internal.h"

using namespace rt::uni;
using namespace rt::utf;

int RTUtf16ICmp(PCRTUTF16 pwsz1, PCRTUTF16 pwsz2) noexcept
{
    if (pwsz1 == pwsz2)
        return 0;
    if (!pwsz1)
        return -1;
    if (!pwsz2)
        return 1;

    // Both strings advance in step, so an index valid in one is valid in the other up to the
    // first difference.
    PCRTUTF16 const pwszStart1 = pwsz1;
    for (;; pwsz1++, pwsz2++)
    {
        RTUNICP const wc1 = *pwsz1;
        RTUNICP const wc2 = *pwsz2;
        if (wc1 == wc2)
        {
            if (!wc1)
                return 0;
            continue;
        }

        RTUNICP cp1 = wc1;
        RTUNICP cp2 = wc2;
        if (isSurrogate(wc1) && isSurrogate(wc2))
        {
            // Surrogates are compared as code points only where both strings hold a
            // well-formed pair; checking the first string alone would let a lone surrogate
            // in the second pair up with whatever follows it, its terminator included.
            if (isHighSurrogate(wc1))
            {
                if (!isHighSurrogate(wc2) || !isLowSurrogate(pwsz1[1]) || !isLowSurrogate(pwsz2[1]))
                    return static_cast<int>(wc1) - static_cast<int>(wc2);
                pwsz1++;
                pwsz2++;
                cp1 = pairToCp(wc1, *pwsz1);
                cp2 = pairToCp(wc2, *pwsz2);
            }
            else
            {
                if (   pwsz1 == pwszStart1
                    || !isLowSurrogate(wc2)
                    || !isHighSurrogate(pwsz1[-1])
                    || !isHighSurrogate(pwsz2[-1]))
                    return static_cast<int>(wc1) - static_cast<int>(wc2);
                cp1 = pairToCp(pwsz1[-1], wc1);
                cp2 = pairToCp(pwsz2[-1], wc2);
            }
        }
        int iDiff;
        if (!rtUniCpEqualIgnoringCase(cp1, cp2, &iDiff))
            return iDiff;
    }
}

namespace {

PRTUTF16 convertCase(PRTUTF16 pwsz, const RTUNICASERANGE *paRanges) noexcept
{
    PRTUTF16 pwc = pwsz;
    while (*pwc)
    {
        RTUNICP const wc = *pwc;
        if (!isHighSurrogate(wc))
        {
            RTUNICP const cpMapped = rtUniCaseLookup(paRanges, wc);
            if (cpMapped < 0x10000)
                *pwc = static_cast<RTUTF16>(cpMapped);
            pwc++;
        }
        else if (isLowSurrogate(pwc[1]))
        {
            RTUNICP const cp = pairToCp(wc, pwc[1]);
            RTUNICP const cpMapped = rtUniCaseLookup(paRanges, cp);
            if (cpMapped != cp && cpMapped >= 0x10000)
                RTUtf16PutCpInternal(pwc, cpMapped);
            pwc += 2;
        }
        else
            pwc++;
    }
    return pwsz;
}

} // namespace

PRTUTF16 RTUtf16ToLower(PRTUTF16 pwsz) noexcept
{
    return convertCase(pwsz, g_aLowerRanges);
}

PRTUTF16 RTUtf16ToUpper(PRTUTF16 pwsz) noexcept
{
    return convertCase(pwsz, g_aUpperRanges);
}

int RTUtf16LocaleICmp(PCRTUTF16 pwsz1, PCRTUTF16 pwsz2) noexcept
{
    return RTUtf16ICmp(pwsz1, pwsz2);
}
