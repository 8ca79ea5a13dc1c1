// Simple wildcard matching ("*" and "?") and lists of alternatives separated by "|".
#include <rt/string.h>

namespace {

/** Both texts have their final lengths (no terminator inside). */
bool matchSpans(const char *pchPattern, size_t cchPattern, const char *pchString, size_t cchString) noexcept
{
    size_t offPat = 0;
    size_t offStr = 0;
    size_t offStar = SIZE_MAX;   // pattern offset of the last "*" seen
    size_t offStarStr = 0;       // where that "*" started to take string characters
    while (offStr < cchString)
    {
        if (offPat < cchPattern && pchPattern[offPat] == '*')
        {
            offStar = offPat++;
            offStarStr = offStr;
        }
        else if (offPat < cchPattern && (pchPattern[offPat] == '?' || pchPattern[offPat] == pchString[offStr]))
        {
            offPat++;
            offStr++;
        }
        else if (offStar != SIZE_MAX)
        {
            // Let the last "*" take one more character and retry from just after it.
            offPat = offStar + 1;
            offStr = ++offStarStr;
        }
        else
            return false;
    }

    bool fStar = offPat == cchPattern;
    for (; offPat < cchPattern; offPat++)
    {
        if (pchPattern[offPat] == '*')
            fStar = true;
        else if (pchPattern[offPat] != '?')
            return false;
    }
    return fStar;
}

} // namespace

bool RTStrSimplePatternNMatch(const char *pszPattern, size_t cchPattern, const char *pszString,
                              size_t cchString) noexcept
{
    return matchSpans(pszPattern, RTStrNLen(pszPattern, cchPattern), pszString, RTStrNLen(pszString, cchString));
}

bool RTStrSimplePatternMatch(const char *pszPattern, const char *pszString) noexcept
{
    return RTStrSimplePatternNMatch(pszPattern, RTSTR_MAX, pszString, RTSTR_MAX);
}

bool RTStrSimplePatternMultiMatch(const char *pszPatterns, size_t cchPatterns, const char *pszString,
                                  size_t cchString, size_t *poffPattern) noexcept
{
    cchPatterns = RTStrNLen(pszPatterns, cchPatterns);
    cchString = RTStrNLen(pszString, cchString);
    size_t offAlt = 0;
    for (;;)
    {
        size_t offEnd = offAlt;
        while (offEnd < cchPatterns && pszPatterns[offEnd] != '|')
            offEnd++;
        if (matchSpans(pszPatterns + offAlt, offEnd - offAlt, pszString, cchString))
        {
            if (poffPattern)
                *poffPattern = offAlt;
            return true;
        }
        if (offEnd >= cchPatterns)
            break;
        offAlt = offEnd + 1;
    }
    if (poffPattern)
        *poffPattern = ~static_cast<size_t>(0);
    return false;
}
