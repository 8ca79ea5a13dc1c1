// The wide string directives of the format engine: %ls (UTF-16) and %Ls (32-bit code
// points), emitted as UTF-8 one code point per callback call.
#include "format-internal.h"

#include <rt/err.h>
#include <rt/utf16.h>
#include <rt/utf8.h>

namespace rt::fmt {

namespace {

// Prints wide text in two passes over the same string. The first counts the code points up to the
// precision, the terminator or, for UTF-16, the first unit that does not decode. Leading blanks
// need that count before a character goes out, and the second pass emits just that many. Width and
// precision therefore count code points, not UTF-8 bytes or UTF-16 units.
size_t outputCodePoint(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, RTUNICP uc) noexcept
{
    char achCp[8];
    char *pchEnd = RTStrPutCpInternal(achCp, uc);
    return pfnOutput(pvArgOutput, achCp, size_t(pchEnd - achCp));
}

} // namespace

size_t formatUtf16(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, PCRTUTF16 pwsz, int cchWidth,
                   int cchPrecision, uint32_t fFlags) noexcept
{
    if (!RT_VALID_PTR(pwsz))
        pwsz = kwszNull;

    size_t const cMax = maxCount(cchPrecision);
    size_t cCps = 0;
    // A surrogate pair is one step here, so U+1F600 fills one column although it is two units.
    for (PCRTUTF16 pwszCur = pwsz; cCps < cMax; cCps++)
    {
        RTUNICP uc;
        if (RT_FAILURE(RTUtf16GetCpExInternal(&pwszCur, &uc)) || uc == 0)
            break;
    }

    size_t const cBlanks = blanksFor(cchWidth, cCps);
    size_t cch = 0;
    if (!(fFlags & RTSTRFMT_LEFT))
        cch += outputBlanks(pfnOutput, pvArgOutput, cBlanks);
    PCRTUTF16 pwszCur = pwsz;
    for (size_t i = 0; i < cCps; i++)
    {
        RTUNICP uc;
        // These code points all decoded in the counting pass, so the status needs no second test.
        RTUtf16GetCpExInternal(&pwszCur, &uc);
        cch += outputCodePoint(pfnOutput, pvArgOutput, uc);
    }
    if (fFlags & RTSTRFMT_LEFT)
        cch += outputBlanks(pfnOutput, pvArgOutput, cBlanks);
    return cch;
}

size_t formatCodePoints(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, PCRTUNICP pusz, int cchWidth,
                        int cchPrecision, uint32_t fFlags) noexcept
{
    if (!RT_VALID_PTR(pusz))
        pusz = kauszNull;
    size_t const cMax = maxCount(cchPrecision);
    size_t cCps = 0;
    // The bound is tested before the read, so an array as long as the precision needs no
    // terminator.
    while (cCps < cMax && pusz[cCps] != 0)
        cCps++;

    size_t const cBlanks = blanksFor(cchWidth, cCps);
    size_t cch = 0;
    if (!(fFlags & RTSTRFMT_LEFT))
        cch += outputBlanks(pfnOutput, pvArgOutput, cBlanks);
    for (size_t i = 0; i < cCps; i++)
        cch += outputCodePoint(pfnOutput, pvArgOutput, pusz[i]);
    if (fFlags & RTSTRFMT_LEFT)
        cch += outputBlanks(pfnOutput, pvArgOutput, cBlanks);
    return cch;
}

} // namespace rt::fmt
