// The format engine: walks the format string and hands every piece of output to the
// caller's output callback.
//
// The argument list is always reached through a pointer to a local copy: a va_list
// parameter is an array that has decayed to a pointer on some hosts, so its address is not
// a va_list pointer.
#include "format-internal.h"

#include <climits>

namespace rt::fmt {

// Turns a format string and its arguments into a series of callback calls. Both public entry
// points lead to formatWorker, which sends literal text in runs, parses flags, width, precision,
// size and letter in that order, and then runs the code for that letter. Everything that needs an
// argument advances one va_list through the same pointer, so arguments are taken strictly in the
// order of the directives. The totals add up what the callback returns, not the lengths handed to
// it.
size_t outputBlanks(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, size_t cch) noexcept
{
    // bufferOutput is recognised by its address and gets the whole run in one step; another
    // callback gets the blanks one at a time.
    if (pfnOutput == bufferOutput)
        return bufferOutputRun(static_cast<BufferOutput *>(pvArgOutput), ' ', cch);
    size_t cchDone = 0;
    while (cch-- > 0)
        cchDone += pfnOutput(pvArgOutput, " ", 1);
    return cchDone;
}

constexpr size_t kNumberBuffer = 64;

/** Emits cch copies of ch in pieces of up to 64. */
static size_t outputRun(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, char ch, size_t cch) noexcept
{
    char achRun[kNumberBuffer];
    for (char &c : achRun)
        c = ch;
    size_t cchDone = 0;
    while (cch > 0)
    {
        size_t const cchPiece = cch < sizeof(achRun) ? cch : sizeof(achRun);
        cchDone += pfnOutput(pvArgOutput, achRun, cchPiece);
        cch -= cchPiece;
    }
    return cchDone;
}

size_t outputNumber(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, uint64_t u64Value, unsigned uBase,
                    int cchWidth, int cchPrecision, uint32_t fFlags) noexcept
{
    NumberParts parts;
    layoutNumber(parts, u64Value, uBase, cchWidth, cchPrecision, fFlags);
    if (parts.length() < kNumberBuffer)
    {
        char szNum[kNumberBuffer];
        size_t const cch = writeNumber(szNum, parts);
        return pfnOutput(pvArgOutput, szNum, cch);
    }

    // A field wider than the number buffer is streamed rather than cut.
    size_t cch = outputRun(pfnOutput, pvArgOutput, ' ', parts.cLeadingBlanks);
    if (parts.cchPrefix)
        cch += pfnOutput(pvArgOutput, parts.achPrefix, parts.cchPrefix);
    cch += outputRun(pfnOutput, pvArgOutput, '0', parts.cZeros);
    // Holds the digits only, since the zeros went out above. A 64-bit value has at most 22 digits
    // in octal, the smallest base the directives here use.
    char achDigits[96];
    writeDigits(achDigits, parts);
    cch += pfnOutput(pvArgOutput, achDigits, parts.cchDigits);
    cch += outputRun(pfnOutput, pvArgOutput, ' ', parts.cTrailingBlanks);
    return cch;
}

namespace {

size_t outputChar(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, char ch, int cchWidth, uint32_t fFlags) noexcept
{
    // The character fills one column itself: a width of 5 gives 4 blanks, while 1, 0 or the -1 of
    // no width gives none.
    size_t const cBlanks = cchWidth > 1 ? size_t(cchWidth) - 1 : 0;
    size_t cch = 0;
    if (!(fFlags & RTSTRFMT_LEFT))
        cch += outputBlanks(pfnOutput, pvArgOutput, cBlanks);
    cch += pfnOutput(pvArgOutput, &ch, 1);
    if (fFlags & RTSTRFMT_LEFT)
        cch += outputBlanks(pfnOutput, pvArgOutput, cBlanks);
    return cch;
}

/** Reads a run of decimal digits, saturating at INT_MAX. */
int readDecimal(const char *&psz) noexcept
{
    int iValue = 0;
    while (*psz >= '0' && *psz <= '9')
    {
        int const iDigit = *psz++ - '0';
        // The test comes before the multiplication, so the int cannot overflow. For 2147483648 the
        // value is 214748364 when the 8 arrives; (INT_MAX - 8) / 10 is 214748363, so the result
        // becomes INT_MAX and stays there while the remaining digits are consumed.
        iValue = iValue > (INT_MAX - iDigit) / 10 ? INT_MAX : iValue * 10 + iDigit;
    }
    return iValue;
}

/** The integer argument of a d/i/u/o/x/X directive, widened by the rules of its size letter. */
uint64_t takeInteger(va_list *pArgs, char chArgSize, bool fSigned, uint32_t &fFlags) noexcept
{
    switch (chArgSize)
    {
        case 'z': case 't':     // pointer-sized: a 32-bit build passes 32 bits
            if constexpr (sizeof(size_t) == 8)
            {
                fFlags |= RTSTRFMT_64BIT;
                return va_arg(*pArgs, uint64_t);
            }
            fFlags |= RTSTRFMT_32BIT;
            if (fSigned)
                return uint64_t(int64_t(va_arg(*pArgs, int32_t)));
            return va_arg(*pArgs, uint32_t);
        case 'L': case 'j':
            fFlags |= RTSTRFMT_64BIT;
            return va_arg(*pArgs, uint64_t);
        case 'h':
            fFlags |= RTSTRFMT_16BIT;
            // A short arrives promoted to int, so an int is read; the flag carries the real width
            // on to outputNumber.
            return uint64_t(int64_t(va_arg(*pArgs, int)));
        case 'H':
            fFlags |= RTSTRFMT_8BIT;
            return uint64_t(int64_t(va_arg(*pArgs, int)));
        default: // none and 'l': 32 bits on every host
            fFlags |= RTSTRFMT_32BIT;
            // -1 widens to FFFFFFFFFFFFFFFF for %d, while %u gets 00000000FFFFFFFF from the same
            // bits.
            if (fSigned)
                return uint64_t(int64_t(va_arg(*pArgs, int32_t)));
            return va_arg(*pArgs, uint32_t);
    }
}

size_t formatWorker(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, RTSTRFORMATFN pfnFormat,
                    void *pvArgFormat, const char *pszFormat, va_list *pArgs) noexcept
{
    size_t cchTotal = 0;
    // pszLiteral marks the start of text not yet sent and psz the reading position. A plain
    // character moves only psz, so a whole run goes out in one call.
    const char *pszLiteral = pszFormat;
    const char *psz = pszFormat;
    for (;;)
    {
        char ch = *psz;
        if (ch == '\0')
            break;
        if (ch != '%')
        {
            psz++;
            continue;
        }

        if (psz != pszLiteral)
            cchTotal += pfnOutput(pvArgOutput, pszLiteral, size_t(psz - pszLiteral));
        psz++;
        if (*psz == '%')
        {
            // The second percent sign becomes the first character of the next run: "100%% done"
            // goes out as "100" and "% done".
            pszLiteral = psz++;
            continue;
        }

        // Flags.
        uint32_t fFlags = 0;
        // Inside the switch, continue belongs to this loop and steps to the next character; the
        // break after the switch ends the scan at the first one that is not a flag. Flags may come
        // in any order.
        for (;; psz++)
        {
            switch (*psz)
            {
                case ' ':  fFlags |= RTSTRFMT_BLANK; continue;
                case '#':  fFlags |= RTSTRFMT_SPECIAL; continue;
                case '\'': fFlags |= RTSTRFMT_THOUSAND_SEP; continue;
                case '+':  fFlags |= RTSTRFMT_PLUS; continue;
                case '-':  fFlags |= RTSTRFMT_LEFT; continue;
                case '0':  fFlags |= RTSTRFMT_ZEROPAD; continue;
                default: break;
            }
            break;
        }

        // Width.
        int cchWidth = -1;
        // A leading 0 was already taken as a flag, so a width starts at 1: %08x is zero padding
        // with a width of 8.
        if (*psz >= '1' && *psz <= '9')
        {
            cchWidth = readDecimal(psz);
            fFlags |= RTSTRFMT_WIDTH;
        }
        else if (*psz == '*')
        {
            psz++;
            int const iArg = va_arg(*pArgs, int);
            if (iArg < 0)
            {
                // A negative width argument means left alignment: -12 acts as 12 with the minus
                // flag. INT_MIN has no positive counterpart in an int, so it becomes INT_MAX.
                fFlags |= RTSTRFMT_LEFT;
                cchWidth = iArg == INT_MIN ? INT_MAX : -iArg;
            }
            else
                cchWidth = iArg;
            fFlags |= RTSTRFMT_WIDTH;
        }

        // Precision.
        int cchPrecision = -1;
        if (*psz == '.')
        {
            psz++;
            if (*psz == '*')
            {
                psz++;
                cchPrecision = va_arg(*pArgs, int);
            }
            else
                cchPrecision = readDecimal(psz);
            // A dot without digits has already given 0, and a negative argument is raised to 0,
            // which keeps -1 for a directive with no precision.
            if (cchPrecision < 0)
                cchPrecision = 0;
            fFlags |= RTSTRFMT_PRECISION;
        }

        // Size.
        char chArgSize = 0;
        switch (*psz)
        {
            case 'l':
                chArgSize = psz[1] == 'l' ? 'L' : 'l';
                psz += chArgSize == 'L' ? 2 : 1;
                break;
            case 'h':
                chArgSize = psz[1] == 'h' ? 'H' : 'h';
                psz += chArgSize == 'H' ? 2 : 1;
                break;
            case 'L': case 'j': case 'z': case 't':
                chArgSize = *psz++;
                break;
            default:
                break;
        }

        // The letter. A format that ends inside a directive drops the directive.
        const char *const pszLetter = psz;
        ch = *psz;
        if (ch == '\0')
        {
            // Moves the literal start to the terminator, so the final flush finds nothing left:
            // "ab%-5" prints just "ab".
            pszLiteral = psz;
            break;
        }
        psz++;
        switch (ch)
        {
            case 'c':
                cchTotal += outputChar(pfnOutput, pvArgOutput, char(va_arg(*pArgs, int)), cchWidth, fFlags);
                break;

            case 's':
                cchTotal += formatString(pfnOutput, pvArgOutput, pArgs, cchWidth, cchPrecision, fFlags, chArgSize);
                break;

            case 'S':
                cchTotal += formatStringCurrentCP(pfnOutput, pvArgOutput, pArgs, cchWidth, cchPrecision, fFlags,
                                                  chArgSize);
                break;

            case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
            {
                bool const fSigned = ch == 'd' || ch == 'i';
                unsigned uBase = 10;
                if (fSigned)
                    fFlags |= RTSTRFMT_VALSIGNED;
                else if (ch == 'o')
                    uBase = 8;
                else if (ch != 'u')
                {
                    uBase = 16;
                    if (ch == 'X')
                        fFlags |= RTSTRFMT_CAPITAL;
                }
                // takeInteger adds the size flag to fFlags, so it has to run before the flags are
                // passed on.
                uint64_t const u64 = takeInteger(pArgs, chArgSize, fSigned, fFlags);
                cchTotal += outputNumber(pfnOutput, pvArgOutput, u64, uBase, cchWidth, cchPrecision, fFlags);
                break;
            }

            case 'p':
            {
                uint64_t const u64 = reinterpret_cast<uintptr_t>(va_arg(*pArgs, void *));
                // Without a width or other flags a pointer shows 16 digits on every host: 0x1000
                // prints as 0000000000001000.
                if (!(fFlags & RTSTRFMT_WIDTH))
                    cchWidth = 16;
                fFlags |= RTSTRFMT_ZEROPAD | RTSTRFMT_64BIT;
                cchTotal += outputNumber(pfnOutput, pvArgOutput, u64, 16, cchWidth, cchPrecision, fFlags);
                break;
            }

            case 'M':
            {
                // The rest of this format is abandoned; the new one goes on with the same list.
                // A format pointer that fails the pointer test prints what %s prints for it.
                const char *pszNew = va_arg(*pArgs, const char *);
                // The assignment after the switch moves pszLiteral to the new text too, so both
                // pointers stay in one string.
                psz = RT_VALID_PTR(pszNew) ? pszNew : kszNull;
                break;
            }

            case 'N':
            {
                const char *pszNested = va_arg(*pArgs, const char *);
                va_list *pvaNested = va_arg(*pArgs, va_list *);
                // Both arguments are off the list before this test, so a bad format pointer does
                // not shift the directives that follow.
                if (!RT_VALID_PTR(pszNested))
                {
                    cchTotal += pfnOutput(pvArgOutput, kszNull, sizeof(kszNull) - 1);
                    break;
                }
                // The nested format reads from a copy, so the list behind the pointer keeps its
                // position for its owner.
                va_list vaNested;
                va_copy(vaNested, *pvaNested);
                cchTotal += formatWorker(pfnOutput, pvArgOutput, pfnFormat, pvArgFormat, pszNested, &vaNested);
                va_end(vaNested);
                break;
            }

            case 'R':
            {
                // psz is already past the R and shows whether a bracket follows, while the
                // handler's cursor starts on the R itself.
                const char *pszCursor = pszLetter;
                cchTotal += *psz == '['
                          ? rtStrFormatCustomType(pfnOutput, pvArgOutput, &pszCursor, pArgs, cchWidth, cchPrecision,
                                                  fFlags, chArgSize)
                          : rtStrFormatRuntimeType(pfnOutput, pvArgOutput, &pszCursor, pArgs, cchWidth, cchPrecision,
                                                   fFlags, chArgSize);
                // A handler that did not move leaves the R as text.
                psz = pszCursor;
                pszLiteral = pszCursor;
                if (pszCursor == pszLetter)
                    psz++;
                continue;
            }

            default:
                if (pfnFormat)
                {
                    const char *pszCursor = pszLetter;
                    cchTotal += pfnFormat(pvArgFormat, pfnOutput, pvArgOutput, &pszCursor, pArgs, cchWidth,
                                          cchPrecision, fFlags, chArgSize);
                    psz = pszCursor;
                    pszLiteral = pszCursor;
                    // Stepping past the letter keeps it from being parsed again. In "%5%" the
                    // letter is itself a percent sign, which would otherwise open a new directive.
                    if (pszCursor == pszLetter)
                        psz++;
                    continue;
                }
                // With no handler an unknown letter is dropped along with its directive, and no
                // argument is taken for the letter.
                break;
        }
        pszLiteral = psz;
    }

    if (psz != pszLiteral)
        cchTotal += pfnOutput(pvArgOutput, pszLiteral, size_t(psz - pszLiteral));
    pfnOutput(pvArgOutput, nullptr, 0);
    return cchTotal;
}

} // namespace

} // namespace rt::fmt

size_t RTStrFormatV(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, RTSTRFORMATFN pfnFormat, void *pvArgFormat,
                    const char *pszFormat, va_list args) noexcept
{
    va_list vaCopy;
    va_copy(vaCopy, args);
    size_t const cch = rt::fmt::formatWorker(pfnOutput, pvArgOutput, pfnFormat, pvArgFormat, pszFormat, &vaCopy);
    va_end(vaCopy);
    return cch;
}

size_t RTStrFormat(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, RTSTRFORMATFN pfnFormat, void *pvArgFormat,
                   const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    // va is a true local va_list here, so its address can be passed without a copy.
    size_t const cch = rt::fmt::formatWorker(pfnOutput, pvArgOutput, pfnFormat, pvArgFormat, pszFormat, &va);
    va_end(va);
    return cch;
}
