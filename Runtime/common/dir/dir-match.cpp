// The listing filter: exact and wildcard matching of names, folded to upper case.
#include <rt/uni.h>
#include <rt/utf8.h>

#include "dir-match.h"

#include <memory>

namespace {

// Tests names against a listing pattern that rtDirFilterPrepare must first have upper-cased in
// place. It returns the matcher to use: exactMatch for plain patterns, which decodes the name
// while comparing, or wildcardMatch, which converts the name to code points and starts baseMatch.
// baseMatch walks name and pattern in step and turns to starMatch or dosStarMatch at a star. These
// call back into it for the rest, passing on a depth count that bounds the recursion.
constexpr RTUNICP kDosStar = '<';
constexpr RTUNICP kDosQm = '>';
constexpr RTUNICP kDosDot = '"';
// Keeps a pattern with many stars from running down the stack; a branch that gets this deep counts
// as no match.
constexpr unsigned kMaxDepth = 256;

bool isWildcard(RTUNICP uc) noexcept
{
    return uc == '*' || uc == '?' || uc == kDosStar || uc == kDosQm || uc == kDosDot;
}

bool equal(RTUNICP ucName, RTUNICP ucFilter) noexcept
{
    // Only the name is folded here, because the pattern already is.
    return RTUniCpToUpper(ucName) == ucFilter;
}

// The name has ended: the rest of the pattern must be able to match nothing.
bool matchesEmpty(PCRTUNICP puszFilter) noexcept
{
    // '?' is missing from the list because it must take a character.
    for (; *puszFilter; puszFilter++)
        if (*puszFilter != kDosQm && *puszFilter != kDosStar && *puszFilter != '*' && *puszFilter != kDosDot)
            return false;
    return true;
}

bool baseMatch(unsigned uDepth, PCRTUNICP pucName, PCRTUNICP pucFilter) noexcept;
bool dosStarMatch(unsigned uDepth, PCRTUNICP pucName, PCRTUNICP pucFilter) noexcept;

// Matches what follows a '*' by trying the next pattern character at each later place in the name.
bool starMatch(unsigned uDepth, PCRTUNICP pucName, PCRTUNICP pucFilter) noexcept
{
    if (uDepth >= kMaxDepth)
        return false;
    for (;;)
    {
        RTUNICP uf = *pucFilter;
        switch (uf)
        {
            case 0:
                return true;
            case '*':
                pucFilter++;
                continue;
            case '?':
            {
                // Each '?' in the run takes one character and the stars between them add nothing,
                // so "?*?" needs two characters and then accepts any remainder.
                size_t cQm = 0;
                while (*pucFilter == '?' || *pucFilter == '*')
                    cQm += *pucFilter++ == '?';
                for (; cQm > 0; cQm--, pucName++)
                    if (!*pucName)
                        return false;
                if (!*pucFilter)
                    return true;
                continue;
            }
            case kDosStar:
                // The '*' may take any number of characters, so '<' is tried from every position,
                // the end of the name included.
                for (PCRTUNICP puc = pucName;; puc++)
                {
                    if (dosStarMatch(uDepth + 1, puc, pucFilter + 1))
                        return true;
                    if (!*puc)
                        return false;
                }
            case kDosQm:
                if (matchesEmpty(pucFilter))
                    return true;
                if (*pucName)
                    for (PCRTUNICP puc = pucName + 1;; puc++)
                    {
                        // Here '>' takes one character, after the star has taken none or more.
                        if (baseMatch(uDepth + 1, puc, pucFilter + 1))
                            return true;
                        if (!*puc)
                            break;
                    }
                // As a last attempt, baseMatch takes '>' at the current position, where it may
                // also match nothing before a dot.
                return baseMatch(uDepth + 1, pucName, pucFilter + 1);
            case kDosDot:
                if (matchesEmpty(pucFilter))
                    return true;
                // The rest of the pattern needs more than an empty match, so '"' is searched for
                // like a plain dot.
                uf = '.';
                [[fallthrough]];
            default:
                // "a.b.txt" against "*.TXT" fails at the first dot, since "b.txt" is not "TXT",
                // and succeeds at the second.
                for (PCRTUNICP puc = pucName; *puc; puc++)
                    if (equal(*puc, uf) && baseMatch(uDepth + 1, puc + 1, pucFilter + 1))
                        return true;
                return false;
        }
    }
}

// Matches what follows a '<', which reaches no further than the last dot in the rest of the name.
// Without a dot it acts like '*'.
bool dosStarMatch(unsigned uDepth, PCRTUNICP pucName, PCRTUNICP pucFilter) noexcept
{
    if (uDepth >= kMaxDepth)
        return false;
    PCRTUNICP pucLastDot = nullptr;
    for (PCRTUNICP puc = pucName; *puc; puc++)
        if (*puc == '.')
            pucLastDot = puc;
    if (!pucLastDot)
        return starMatch(uDepth, pucName, pucFilter);

    RTUNICP const uf = *pucFilter;
    // A closing '<' accepts "A." but not "A.B", because text would be left after the last dot.
    if (uf == 0)
        return pucLastDot[1] == 0;
    if (isWildcard(uf))
    {
        // Tries '<' with one character up to and including the last dot, and only then with none.
        for (PCRTUNICP puc = pucName + 1; puc <= pucLastDot + 1; puc++)
            if (baseMatch(uDepth + 1, puc, pucFilter))
                return true;
        return baseMatch(uDepth + 1, pucName, pucFilter);
    }
    // One past the last dot may already be the terminator, hence the extra test of *puc.
    for (PCRTUNICP puc = pucName; puc <= pucLastDot + 1 && *puc; puc++)
        if (equal(*puc, uf) && baseMatch(uDepth + 1, puc + 1, pucFilter + 1))
            return true;
    return false;
}

bool baseMatch(unsigned uDepth, PCRTUNICP pucName, PCRTUNICP pucFilter) noexcept
{
    if (uDepth >= kMaxDepth)
        return false;
    for (;;)
    {
        RTUNICP const uc = *pucName;
        RTUNICP const uf = *pucFilter;
        switch (uf)
        {
            case kDosDot:
                if (uc == '.')
                    break;
                // At the end of the name '"' matches nothing, as long as the rest of the pattern
                // can do so too.
                return uc == 0 && matchesEmpty(pucFilter);
            case '*':
                return starMatch(uDepth + 1, pucName, pucFilter + 1);
            case kDosStar:
                return dosStarMatch(uDepth + 1, pucName, pucFilter + 1);
            case kDosQm:
                if (uc == 0)
                    return matchesEmpty(pucFilter);
                if (uc == '.')
                {
                    // '>' does not take a dot, so the remaining run of '>' and '<' is skipped.
                    // With "ab.txt" and ">>>>.TXT", the third '>' meets the dot, the fourth is
                    // skipped and both sides go on after their dots.
                    PCRTUNICP puc = pucFilter + 1;
                    while (*puc == kDosQm || *puc == kDosStar)
                        puc++;
                    if (*puc == kDosDot || *puc == '.')
                    {
                        pucName++;
                        pucFilter = puc + 1;
                    }
                    else
                        pucFilter = puc; // the '>' matched nothing; the '.' is still to match
                    continue;
                }
                break;
            case '?':
                if (uc == 0)
                    return false;
                break;
            default:
                if (!equal(uc, uf))
                    return false;
                // Both sides are 0 here, so name and pattern ended together.
                if (uc == 0)
                    return true;
                break;
        }
        pucName++;
        pucFilter++;
    }
}

struct UniFree
{
    void operator()(RTUNICP *pa) const noexcept { RTMemFree(pa); }
};

bool toCodePoints(const char *pszName, std::unique_ptr<RTUNICP, UniFree> &pauc) noexcept
{
    PRTUNICP pa = nullptr;
    if (RT_FAILURE(RTStrToUni(pszName, &pa)))
        return false;
    pauc.reset(pa);
    return true;
}

bool wildcardMatch(const char *pszName, PCRTUNICP puszFilter) noexcept
{
    std::unique_ptr<RTUNICP, UniFree> pauc;
    // A name that cannot be converted counts as no match.
    return toCodePoints(pszName, pauc) && baseMatch(0, pauc.get(), puszFilter);
}

bool exactMatch(const char *pszName, PCRTUNICP puszFilter) noexcept
{
    for (;; puszFilter++)
    {
        RTUNICP uc;
        if (RT_FAILURE(RTStrGetCpEx(&pszName, &uc)))
            return false;
        if (uc != *puszFilter && RTUniCpToUpper(uc) != *puszFilter)
            return false;
        // The comparison above passed, so the pattern has ended as well.
        if (uc == 0)
            return true;
    }
}

} // namespace

PFNRTDIRMATCH rtDirFilterPrepare(PRTUNICP puszFilter) noexcept
{
    // These two patterns accept every name, so the caller can do without a matcher.
    if ((puszFilter[0] == '*' && puszFilter[1] == 0)
        || (puszFilter[0] == kDosStar && puszFilter[1] == kDosDot && puszFilter[2] == '.' && puszFilter[3] == 0))
        return nullptr;

    bool fWildcards = false;
    PRTUNICP pucDst = puszFilter;
    // Folding only shortens the pattern, so the write position never passes the read position:
    // "a**b" becomes "A*B".
    for (PCRTUNICP pucSrc = puszFilter; *pucSrc; pucSrc++)
    {
        RTUNICP const uc = *pucSrc;
        if (isWildcard(uc))
        {
            fWildcards = true;
            if (uc == '*' && pucDst > puszFilter && pucDst[-1] == '*')
                continue;
            *pucDst++ = uc;
        }
        else
            *pucDst++ = RTUniCpToUpper(uc);
    }
    *pucDst = 0;
    return fWildcards ? wildcardMatch : exactMatch;
}
