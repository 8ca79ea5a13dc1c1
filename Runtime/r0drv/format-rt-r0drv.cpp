// The %R dispatcher of the kernel build: a driver carries no status or Windows error texts and
// no XML escaping, so status codes print as numbers and the 'M' and 'w' groups are unknown.
#include "format-rt-internal.h"

size_t rtStrFormatRuntimeType(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, const char **ppszFormat, va_list *pArgs,
                              int cchWidth, int cchPrecision, uint32_t fFlags, char /*chArgSize*/) noexcept
{
    using namespace rt::fmt;
    if (**ppszFormat != 'R')
        return 0;

    RtOutput out(pfnOutput, pvArgOutput);
    RtDirective dir = { *ppszFormat + 1, pArgs, cchWidth, cchPrecision, fFlags };
    switch (*dir.psz)
    {
        case 'C': case 'G': case 'H': case 'I': case 'R': case 'T': case 'U': case 'X':
            formatTableType(out, dir);
            break;
        case 'r':
            // %Rrc, %Rrs, %Rrf and %Rra: the value as "%d"
            dir.psz++;
            switch (takeLetter(dir.psz))
            {
                case 'c': case 's': case 'f': case 'a':
                    out.putNumber(static_cast<uint64_t>(static_cast<int64_t>(va_arg(*dir.pArgs, int))), 10,
                                  -1, -1, RTSTRFMT_VALSIGNED | RTSTRFMT_32BIT);
                    break;
                default:
                    break;
            }
            break;
        case 'h':
            dir.psz++;
            if (takeLetter(dir.psz) == 'x')
                formatHexBytes(out, dir);
            break;
        case 'b': formatFileName(out, dir); break;
        case 'f': formatFunctionName(out, dir); break;
        case 'D': formatTimeSpec(out, dir); break;
        case 'A': formatX86Register(out, dir); break;
        default:
            // An unknown group letter ends the directive; a format ending in "%R" stays on
            // its terminator.
            takeLetter(dir.psz);
            break;
    }
    *ppszFormat = dir.psz;
    return out.finish();
}
