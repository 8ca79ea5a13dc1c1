// Case-insensitive comparison and search of UTF-8 strings, and in-place case conversion.
//
// None of these fail: from a bad sequence on the comparisons fall back to comparing bytes, the
// search skips the bad byte, and the conversions copy it through unchanged.
#include <rt/utf8.h>

#include "uni-case-tables.h"

#include <cstring>

using namespace rt::uni;

int RTStrICmp(const char *psz1, const char *psz2) noexcept
{
    if (psz1 == psz2)
        return 0;
    if (!psz1)
        return -1;
    if (!psz2)
        return 1;

    const char *const pszStart1 = psz1;
    for (;;)
    {
        RTUNICP cp1;
        if (RT_FAILURE(RTStrGetCpEx(&psz1, &cp1)))
            return RTStrCmp(psz1 - 1, psz2);
        RTUNICP cp2;
        if (RT_FAILURE(RTStrGetCpEx(&psz2, &cp2)))
            return RTStrCmp(RTStrPrevCp(pszStart1, psz1), psz2 - 1);
        int iDiff;
        if (!rtUniCpEqualIgnoringCase(cp1, cp2, &iDiff))
            return iDiff;
        if (cp1 == 0)
            return 0;
    }
}

int RTStrNICmp(const char *psz1, const char *psz2, size_t cchMax) noexcept
{
    if (cchMax == 0 || psz1 == psz2)
        return 0;
    if (!psz1)
        return -1;
    if (!psz2)
        return 1;

    // The budget is counted in bytes of the first string; the second may use, at each step,
    // what the first has left before that step.
    size_t cchLeft = cchMax;
    for (;;)
    {
        const char *const psz1Cur = psz1;
        const char *const psz2Cur = psz2;
        size_t const cchBefore = cchLeft;
        RTUNICP cp1;
        if (RT_FAILURE(RTStrGetCpNEx(&psz1, &cchLeft, &cp1)))
            return RTStrNCmp(psz1Cur, psz2Cur, cchBefore);
        size_t cch2 = cchBefore;
        RTUNICP cp2;
        if (RT_FAILURE(RTStrGetCpNEx(&psz2, &cch2, &cp2)))
            return RTStrNCmp(psz1Cur, psz2Cur, cchBefore);
        int iDiff;
        if (!rtUniCpEqualIgnoringCase(cp1, cp2, &iDiff))
            return iDiff;
        if (cp1 == 0 || cchLeft == 0)
            return 0;
    }
}

const char *RTStrIStr(const char *pszHaystack, const char *pszNeedle) noexcept
{
    if (!pszHaystack || !pszNeedle)
        return nullptr;
    if (!*pszNeedle)
        return pszHaystack;

    // Candidates are found by the two case forms of the needle's first code point; the rest of
    // the needle is then compared case-insensitively.
    RTUNICP cpFirst;
    RTStrGetCpEx(&pszNeedle, &cpFirst);
    RTUNICP const cpUpper = rtUniCpUpper(cpFirst);
    RTUNICP const cpLower = rtUniCpLower(cpFirst);
    size_t const cchRest = std::strlen(pszNeedle);
    for (;;)
    {
        const char *const pszCandidate = pszHaystack;
        RTUNICP cp;
        if (RT_FAILURE(RTStrGetCpEx(&pszHaystack, &cp)))
            continue;
        if (cp == 0)
            return nullptr;
        if ((cp == cpUpper || cp == cpLower) && RTStrNICmp(pszHaystack, pszNeedle, cchRest) == 0)
            return pszCandidate;
    }
}

namespace {

/**
 * Rewrites the string from its start with every valid code point mapped. No mapping makes a
 * code point's UTF-8 form longer (the table generator checks this), so the write position
 * never passes the read position.
 */
char *convertCase(char *psz, const RTUNICASERANGE *paRanges) noexcept
{
    const char *pszIn = psz;
    char *pszOut = psz;
    for (;;)
    {
        const char *const pszSeq = pszIn;
        RTUNICP cp;
        if (RT_SUCCESS(RTStrGetCpEx(&pszIn, &cp)))
        {
            pszOut = RTStrPutCp(pszOut, rtUniCaseLookup(paRanges, cp));
            if (cp == 0)
                break;
        }
        else
            *pszOut++ = *pszSeq;
    }
    return psz;
}

} // namespace

char *RTStrToLower(char *psz) noexcept
{
    return convertCase(psz, g_aLowerRanges);
}

char *RTStrToUpper(char *psz) noexcept
{
    return convertCase(psz, g_aUpperRanges);
}
