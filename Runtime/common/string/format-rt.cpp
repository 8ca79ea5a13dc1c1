// The %R directives: the dispatcher over the group letter, status codes (%Rrc ...), Windows
// errors (%Rwc ...) and COM results (%Rhrc ...). The other groups live in the format-rt-*.cpp
// files beside this one; the kernel build has a dispatcher of its own.
//
// Output is composed piece by piece into the caller's callback and never through a nested
// RTStrFormat, which would send the caller an early end-of-output call.
#include "errmsg-internal.h"
#include "format-rt-internal.h"

#include <rt/err.h>

namespace rt::fmt {

namespace {

// A code the tables lack gets its text in a buffer of this directive's own, never in the
// lookups' slots: those are shared by every thread, so another thread's unknown code could
// replace the text before it is printed.

void formatStatus(RtOutput &out, RtDirective &dir) noexcept
{
    int const rc = va_arg(*dir.pArgs, int);
    char szUnknown[rt::err::kcbUnknownText];
    RTSTATUSMSG unknown = { szUnknown, szUnknown, szUnknown, 0 };
    PCRTSTATUSMSG pMsg = rt::err::findStatus(rc);
    if (!pMsg)
    {
        rt::err::unknownStatusText(szUnknown, rc);
        pMsg = &unknown;
    }
    switch (takeLetter(dir.psz))
    {
        case 'c': out.put(pMsg->pszDefine); break;
        case 's': out.put(pMsg->pszMsgShort); break;
        case 'f': out.put(pMsg->pszMsgFull); break;
        case 'a':
            out.put(pMsg->pszDefine);
            out.put(" (", 2);
            out.putNumber(static_cast<uint64_t>(static_cast<int64_t>(rc)), 10, -1, -1,
                          RTSTRFMT_VALSIGNED | RTSTRFMT_32BIT);
            out.put(") - ", 4);
            out.put(pMsg->pszMsgFull);
            break;
        default:
            break;
    }
}

/** %Rw and %Rhr: Windows errors and COM results share one table and its rules. */
void formatWinError(RtOutput &out, RtDirective &dir) noexcept
{
    uint32_t const uCode = va_arg(*dir.pArgs, uint32_t);
    char szUnknown[rt::err::kcbUnknownText];
    RTWINERRMSG unknown = { szUnknown, szUnknown, 0 };
    PCRTWINERRMSG pWrapped;
    PCRTWINERRMSG pMsg = rt::err::findWinError(static_cast<int32_t>(uCode), &pWrapped);
    if (!pMsg)
    {
        rt::err::unknownWinErrorText(szUnknown, static_cast<int32_t>(uCode), pWrapped);
        pMsg = &unknown;
    }
    switch (takeLetter(dir.psz))
    {
        case 'c': out.put(pMsg->pszDefine); break;
        case 'f': out.put(pMsg->pszMsgFull); break;
        case 'a':
            out.put(pMsg->pszDefine);
            out.put(" (0x", 4);
            out.putNumber(uCode, 16, 8, -1, RTSTRFMT_ZEROPAD | RTSTRFMT_CAPITAL | RTSTRFMT_32BIT);
            out.put(") - ", 4);
            out.put(pMsg->pszMsgFull);
            break;
        default:
            break;
    }
}

/** 'h': COM results (hr) and hex bytes (hx). */
void formatHGroup(RtOutput &out, RtDirective &dir) noexcept
{
    switch (takeLetter(dir.psz))
    {
        case 'r': formatWinError(out, dir); break;
        case 'x': formatHexBytes(out, dir); break;
        default: break;
    }
}

} // namespace

} // namespace rt::fmt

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
            dir.psz++;
            formatStatus(out, dir);
            break;
        case 'w':
            dir.psz++;
            formatWinError(out, dir);
            break;
        case 'h':
            dir.psz++;
            formatHGroup(out, dir);
            break;
        case 'b': formatFileName(out, dir); break;
        case 'f': formatFunctionName(out, dir); break;
        case 'M': formatXml(out, dir); break;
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
