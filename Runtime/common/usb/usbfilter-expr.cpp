// Numeric expressions and string patterns of filter fields.
//
// An expression is a list of items separated by "|", blanks allowed around items and numbers:
// N, N-M (both bounds, in either order) or -M (0 to M). Numbers are decimal, octal after a
// leading 0, hexadecimal after 0x; above 65535 they count as 65535 when matching.
#include "usbfilter-internal.h"

#include <rt/err.h>

namespace {

struct USBFLTEXPRITEM
{
    uint32_t uFirst;
    uint32_t uLast;
};

void usbfltSkipBlanks(std::string_view s, size_t &i) noexcept
{
    while (i < s.size() && usbfltIsBlank(s[i]))
        i++;
}

unsigned usbfltDigitValue(char ch) noexcept
{
    if (ch >= '0' && ch <= '9')
        return unsigned(ch - '0');
    if (ch >= 'a' && ch <= 'f')
        return unsigned(ch - 'a' + 10);
    if (ch >= 'A' && ch <= 'F')
        return unsigned(ch - 'A' + 10);
    return 16;
}

/** A number after optional blanks; VERR_NO_DIGITS when none starts here. Large values saturate. */
int usbfltParseNumber(std::string_view s, size_t &i, uint32_t &uValue) noexcept
{
    usbfltSkipBlanks(s, i);
    if (i >= s.size() || usbfltDigitValue(s[i]) > 9)
        return VERR_NO_DIGITS;
    unsigned uBase = 10;
    if (s[i] == '0' && i + 1 < s.size())
    {
        char const chNext = s[i + 1];
        if (chNext == 'x' || chNext == 'X')
        {
            if (i + 2 >= s.size() || usbfltDigitValue(s[i + 2]) > 15)
                return VERR_NO_DIGITS;
            uBase = 16;
            i += 2;
        }
        else if (usbfltDigitValue(chNext) <= 9)
        {
            if (chNext > '7')
                return VERR_NO_DIGITS;
            uBase = 8;
            i += 1;
        }
    }
    uint64_t u = 0;
    for (; i < s.size(); i++)
    {
        unsigned const uDigit = usbfltDigitValue(s[i]);
        if (uDigit >= uBase)
            break;
        u = u * uBase + uDigit;
        if (u > UINT32_MAX)
            u = UINT32_MAX;
    }
    uValue = static_cast<uint32_t>(u);
    return VINF_SUCCESS;
}

/** One item, without what follows it. */
int usbfltParseItem(std::string_view s, size_t &i, USBFLTEXPRITEM &item) noexcept
{
    usbfltSkipBlanks(s, i);
    if (i < s.size() && s[i] == '-')
    {
        i++;
        item.uFirst = 0;
        return usbfltParseNumber(s, i, item.uLast);
    }
    uint32_t uFirst;
    int rc = usbfltParseNumber(s, i, uFirst);
    if (RT_FAILURE(rc))
        return rc;
    usbfltSkipBlanks(s, i);
    uint32_t uLast = uFirst;
    if (i < s.size() && s[i] == '-')
    {
        i++;
        rc = usbfltParseNumber(s, i, uLast);
        if (RT_FAILURE(rc))
            return rc;
    }
    item.uFirst = uFirst < uLast ? uFirst : uLast;
    item.uLast = uFirst < uLast ? uLast : uFirst;
    return VINF_SUCCESS;
}

/** Moves past blanks and separators to where the next item would start. */
void usbfltSkipToItem(std::string_view s, size_t &i) noexcept
{
    while (i < s.size() && (usbfltIsBlank(s[i]) || s[i] == '|'))
        i++;
}

/** Parses one item and checks that only blanks stand between it and the next "|" or the end. */
int usbfltParseWholeItem(std::string_view s, size_t &i, USBFLTEXPRITEM &item) noexcept
{
    int rc = usbfltParseItem(s, i, item);
    if (RT_FAILURE(rc))
        return rc;
    usbfltSkipBlanks(s, i);
    return i >= s.size() || s[i] == '|' ? VINF_SUCCESS : VERR_INVALID_PARAMETER;
}

} // namespace

int usbfltExprCheck(std::string_view expr) noexcept
{
    if (expr.empty())
        return VINF_SUCCESS;                // matches nothing
    bool fAnyItem = false;
    for (size_t i = 0;;)
    {
        usbfltSkipToItem(expr, i);
        if (i >= expr.size())
            break;
        USBFLTEXPRITEM item;
        int rc = usbfltParseWholeItem(expr, i, item);
        if (RT_FAILURE(rc))
            return rc;
        fAnyItem = true;
    }
    return fAnyItem ? VINF_SUCCESS : VERR_INVALID_PARAMETER;
}

bool usbfltExprMatch(std::string_view expr, uint16_t uValue) noexcept
{
    for (size_t i = 0;;)
    {
        usbfltSkipToItem(expr, i);
        if (i >= expr.size())
            return false;
        USBFLTEXPRITEM item;
        if (RT_SUCCESS(usbfltParseWholeItem(expr, i, item)))
        {
            uint32_t const uFirst = item.uFirst > UINT16_MAX ? UINT16_MAX : item.uFirst;
            uint32_t const uLast = item.uLast > UINT16_MAX ? UINT16_MAX : item.uLast;
            if (uValue >= uFirst && uValue <= uLast)
                return true;
        }
        else
            while (i < expr.size() && expr[i] != '|')
                i++;
    }
}

bool usbfltPatternMatch(std::string_view pattern, std::string_view text) noexcept
{
    size_t ip = 0, it = 0;
    while (ip < pattern.size())
    {
        char const ch = pattern[ip];
        if (ch == '?')
        {
            ip++;
            if (it < text.size())
                it++;
        }
        else if (ch == '*')
        {
            // A star absorbs the stars and question marks right after it.
            while (ip < pattern.size() && (pattern[ip] == '*' || pattern[ip] == '?'))
                ip++;
            if (ip == pattern.size())
                return true;
            size_t cchRun = 0;
            while (ip + cchRun < pattern.size() && pattern[ip + cchRun] != '*' && pattern[ip + cchRun] != '?')
                cchRun++;
            std::string_view const run = pattern.substr(ip, cchRun);
            std::string_view const rest = text.substr(it);
            if (cchRun > rest.size())
                return false;
            if (ip + cchRun == pattern.size())
                return rest.ends_with(run);
            // The last occurrence is taken; no backtracking to earlier ones.
            size_t const off = rest.rfind(run);
            if (off == std::string_view::npos)
                return false;
            it += off + cchRun;
            ip += cchRun;
        }
        else
        {
            if (it >= text.size() || text[it] != ch)
                return false;
            it++;
            ip++;
        }
    }
    return it == text.size();
}

