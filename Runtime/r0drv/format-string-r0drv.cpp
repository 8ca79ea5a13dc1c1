// The wide string directives of the kernel build: %ls, %S and %Ls write each unit's low byte,
// one character per unit, without decoding. The drivers that print them log to a debugger
// that shows bytes.
#include "format-internal.h"

namespace rt::fmt {

namespace {

template <typename Unit>
size_t formatLowBytes(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, const Unit *pwsz, int cchWidth, int cchPrecision,
                      uint32_t fFlags) noexcept
{
    size_t const cMax = maxCount(cchPrecision);
    size_t cUnits = 0;
    while (cUnits < cMax && pwsz[cUnits] != 0)
        cUnits++;

    size_t const cBlanks = blanksFor(cchWidth, cUnits);
    size_t cch = 0;
    if (!(fFlags & RTSTRFMT_LEFT))
        cch += outputBlanks(pfnOutput, pvArgOutput, cBlanks);
    char achBuf[64];
    size_t cchBuf = 0;
    for (size_t i = 0; i < cUnits; i++)
    {
        achBuf[cchBuf++] = static_cast<char>(pwsz[i] & 0xFF);
        if (cchBuf == sizeof(achBuf) || i + 1 == cUnits)
        {
            cch += pfnOutput(pvArgOutput, achBuf, cchBuf);
            cchBuf = 0;
        }
    }
    if (fFlags & RTSTRFMT_LEFT)
        cch += outputBlanks(pfnOutput, pvArgOutput, cBlanks);
    return cch;
}

} // namespace

size_t formatUtf16(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, PCRTUTF16 pwsz, int cchWidth, int cchPrecision,
                   uint32_t fFlags) noexcept
{
    return formatLowBytes(pfnOutput, pvArgOutput, RT_VALID_PTR(pwsz) ? pwsz : kwszNull, cchWidth, cchPrecision,
                          fFlags);
}

size_t formatCodePoints(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, PCRTUNICP pusz, int cchWidth, int cchPrecision,
                        uint32_t fFlags) noexcept
{
    return formatLowBytes(pfnOutput, pvArgOutput, RT_VALID_PTR(pusz) ? pusz : kauszNull, cchWidth, cchPrecision,
                          fFlags);
}

/** %S is %ls whatever the size letter: the kernel has no current code page. */
size_t formatStringCurrentCP(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, va_list *pArgs, int cchWidth,
                             int cchPrecision, uint32_t fFlags, char) noexcept
{
    return formatString(pfnOutput, pvArgOutput, pArgs, cchWidth, cchPrecision, fFlags, 'l');
}

} // namespace rt::fmt
