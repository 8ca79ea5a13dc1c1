// Numbers to text: RTStrFormatNumber and the layout the engine shares with it.
#include "format-internal.h"

namespace rt::fmt {

namespace {

unsigned countDigits(uint64_t u64, unsigned uBase) noexcept
{
    if (u64 == 0)
        return 1;
    unsigned const cBits = 64 - unsigned(__builtin_clzll(u64));
    switch (uBase)
    {
        case 16: return (cBits + 3) / 4;
        case 8:  return (cBits + 2) / 3;
        case 2:  return cBits;
        case 10:
        {
            unsigned cDigits = 1;
            for (uint64_t uLimit = 10; cDigits < 20 && u64 >= uLimit; uLimit *= 10)
                cDigits++;
            return cDigits;
        }
        default:
        {
            unsigned cDigits = 0;
            do
            {
                u64 /= uBase;
                cDigits++;
            } while (u64);
            return cDigits;
        }
    }
}

constexpr char kachDecimalPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/** Digits from the least significant end, backwards from pchEnd. */
template <typename T, unsigned kBase>
void putDigits(char *pchEnd, T uValue, const char *pszDigits, bool fGroup) noexcept
{
    char *pch = pchEnd;
    if (kBase == 10 && !fGroup)
    {
        // Two digits per division.
        while (uValue >= 100)
        {
            unsigned const uPair = unsigned(uValue % 100);
            uValue /= 100;
            pch -= 2;
            pch[0] = kachDecimalPairs[uPair * 2];
            pch[1] = kachDecimalPairs[uPair * 2 + 1];
        }
        if (uValue >= 10)
        {
            pch -= 2;
            pch[0] = kachDecimalPairs[uValue * 2];
            pch[1] = kachDecimalPairs[uValue * 2 + 1];
        }
        else
            *--pch = char('0' + uValue);
        return;
    }
    if (!fGroup)
    {
        do
        {
            *--pch = pszDigits[uValue % kBase];
            uValue /= kBase;
        } while (uValue);
        return;
    }
    unsigned cInGroup = 0;
    do
    {
        if (cInGroup == 3)
        {
            *--pch = ' ';
            cInGroup = 0;
        }
        *--pch = pszDigits[uValue % kBase];
        uValue /= kBase;
        cInGroup++;
    } while (uValue);
}

template <typename T>
void putDigitsAnyBase(char *pchEnd, T uValue, unsigned uBase, const char *pszDigits) noexcept
{
    char *pch = pchEnd;
    do
    {
        *--pch = pszDigits[uValue % uBase];
        uValue /= uBase;
    } while (uValue);
}

template <typename T>
void putMagnitude(char *pchEnd, T uValue, unsigned uBase, const char *pszDigits, bool fGroup) noexcept
{
    // Constant divisors let the compiler replace the division by a multiplication.
    switch (uBase)
    {
        case 10: return putDigits<T, 10>(pchEnd, uValue, pszDigits, fGroup);
        case 16: return putDigits<T, 16>(pchEnd, uValue, pszDigits, false);
        case 8:  return putDigits<T, 8>(pchEnd, uValue, pszDigits, false);
        default: return putDigitsAnyBase<T>(pchEnd, uValue, uBase, pszDigits);
    }
}

char *fill(char *pch, char ch, size_t cch) noexcept
{
    while (cch-- > 0)
        *pch++ = ch;
    return pch;
}

} // namespace

void layoutNumber(NumberParts &parts, uint64_t u64Value, unsigned uiBase, int cchWidth,
                  int cchPrecision, uint32_t fFlags) noexcept
{
    // A base outside 2..16 has no digit set; keep the arithmetic defined.
    if (uiBase < 2 || uiBase > 16)
        uiBase = 10;
    if (fFlags & RTSTRFMT_LEFT)
        fFlags &= ~RTSTRFMT_ZEROPAD;
    if ((fFlags & RTSTRFMT_THOUSAND_SEP) && (uiBase != 10 || (fFlags & RTSTRFMT_ZEROPAD)))
        fFlags &= ~RTSTRFMT_THOUSAND_SEP;

    bool fNegative = false;
    if (fFlags & RTSTRFMT_VALSIGNED)
    {
        if ((u64Value >> 32) != 0 || (fFlags & RTSTRFMT_64BIT))
        {
            fNegative = (u64Value >> 63) != 0;
            if (fNegative)
                u64Value = 0 - u64Value;
        }
        else
        {
            fNegative = (u64Value >> 31) & 1;
            if (fNegative)
                u64Value = static_cast<uint32_t>(0 - static_cast<uint32_t>(u64Value));
        }
    }

    parts.uMagnitude = u64Value;
    parts.uBase = uiBase;
    parts.pszDigitSet = fFlags & RTSTRFMT_CAPITAL ? "0123456789ABCDEF" : "0123456789abcdef";
    unsigned const cDigits = countDigits(u64Value, uiBase);
    parts.fGroup = (fFlags & RTSTRFMT_THOUSAND_SEP) && cDigits > 3;
    parts.cchDigits = parts.fGroup ? cDigits + (cDigits - 1) / 3 : cDigits;

    unsigned cchPrefix = 0;
    if (fFlags & RTSTRFMT_VALSIGNED)
    {
        if (fNegative)
            parts.achPrefix[cchPrefix++] = '-';
        else if (fFlags & RTSTRFMT_PLUS)
            parts.achPrefix[cchPrefix++] = '+';
        else if (fFlags & RTSTRFMT_BLANK)
            parts.achPrefix[cchPrefix++] = ' ';
    }
    if ((fFlags & RTSTRFMT_SPECIAL) && (uiBase == 8 || uiBase == 16))
    {
        parts.achPrefix[cchPrefix++] = '0';
        if (uiBase == 16)
            parts.achPrefix[cchPrefix++] = fFlags & RTSTRFMT_CAPITAL ? 'X' : 'x';
    }
    parts.cchPrefix = cchPrefix;

    // Width padding; the zeros of the precision come on top of the width, not within it.
    int64_t const cRemaining = int64_t(cchWidth) - cchPrefix - parts.cchDigits;
    int64_t cPrecision = cchPrecision;
    parts.cLeadingBlanks = 0;
    parts.cTrailingBlanks = 0;
    parts.cZeros = 0;
    if (cRemaining > 0)
    {
        if (fFlags & RTSTRFMT_ZEROPAD)
        {
            parts.cZeros = size_t(cRemaining);
            cPrecision -= cRemaining;
        }
        else if (fFlags & RTSTRFMT_LEFT)
            parts.cTrailingBlanks = size_t(cRemaining);
        else
            parts.cLeadingBlanks = size_t(cRemaining);
    }
    if (cPrecision > int64_t(parts.cchDigits))
        parts.cZeros += size_t(cPrecision - parts.cchDigits);
}

void writeDigits(char *pch, const NumberParts &parts) noexcept
{
    char *pchEnd = pch + parts.cchDigits;
    if ((parts.uMagnitude >> 32) == 0)
        putMagnitude<uint32_t>(pchEnd, uint32_t(parts.uMagnitude), parts.uBase, parts.pszDigitSet, parts.fGroup);
    else
        putMagnitude<uint64_t>(pchEnd, parts.uMagnitude, parts.uBase, parts.pszDigitSet, parts.fGroup);
}

size_t writeNumber(char *psz, const NumberParts &parts) noexcept
{
    char *pch = fill(psz, ' ', parts.cLeadingBlanks);
    for (unsigned i = 0; i < parts.cchPrefix; i++)
        *pch++ = parts.achPrefix[i];
    pch = fill(pch, '0', parts.cZeros);
    writeDigits(pch, parts);
    pch = fill(pch + parts.cchDigits, ' ', parts.cTrailingBlanks);
    *pch = '\0';
    return size_t(pch - psz);
}

} // namespace rt::fmt

int RTStrFormatNumber(char *psz, uint64_t u64Value, unsigned uiBase, int cchWidth, int cchPrecision,
                      unsigned fFlags) noexcept
{
    rt::fmt::NumberParts parts;
    rt::fmt::layoutNumber(parts, u64Value, uiBase, cchWidth, cchPrecision, fFlags);
    return static_cast<int>(rt::fmt::writeNumber(psz, parts));
}
