// The %s directive of the format engine; the wide forms are in format-string-wide.cpp.
#include "format-internal.h"

#include <rt/string.h>

#include <cstring>

namespace rt::fmt {

namespace {

// Takes the one argument of a string directive as the type its size letter implies and prints it
// with its padding. formatString does the va_arg in the chosen branch, so the helpers get a plain
// pointer and never touch the argument list.
size_t formatUtf8(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, const char *psz, int cchWidth,
                  int cchPrecision, uint32_t fFlags) noexcept
{
    if (!RT_VALID_PTR(psz))
        psz = kszNull;
    // Both counts are in bytes. With a precision the scan stops there, so the text needs no
    // terminator within that length.
    size_t const cchText = cchPrecision < 0 ? std::strlen(psz) : RTStrNLen(psz, size_t(cchPrecision));
    size_t const cBlanks = blanksFor(cchWidth, cchText);
    size_t cch = 0;
    if (!(fFlags & RTSTRFMT_LEFT))
        cch += outputBlanks(pfnOutput, pvArgOutput, cBlanks);
    cch += pfnOutput(pvArgOutput, psz, cchText);
    if (fFlags & RTSTRFMT_LEFT)
        cch += outputBlanks(pfnOutput, pvArgOutput, cBlanks);
    return cch;
}

} // namespace

size_t formatString(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, va_list *pArgs, int cchWidth,
                    int cchPrecision, uint32_t fFlags, char chArgSize) noexcept
{
    switch (chArgSize)
    {
        case 'l':
            return formatUtf16(pfnOutput, pvArgOutput, va_arg(*pArgs, PCRTUTF16), cchWidth, cchPrecision, fFlags);
        case 'L':
            return formatCodePoints(pfnOutput, pvArgOutput, va_arg(*pArgs, PCRTUNICP), cchWidth, cchPrecision,
                                    fFlags);
        // Other size letters, such as h or z, have no effect on a string.
        default:
            return formatUtf8(pfnOutput, pvArgOutput, va_arg(*pArgs, const char *), cchWidth, cchPrecision, fFlags);
    }
}

} // namespace rt::fmt
