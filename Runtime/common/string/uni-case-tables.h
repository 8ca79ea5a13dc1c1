// The generated case tables and their lookup (built from unicode/case-mappings.txt).
#pragma once

#include <rt/types.h>

namespace rt::uni {

/**
 * One range of a case table: the mapping of every code point from cpFirst up to (not
 * including) cpEnd; a code point without a mapping holds its own value. A table is a list of
 * ranges in ascending order ended by a record whose cpEnd is UINT32_MAX.
 */
struct RTUNICASERANGE
{
    RTUNICP cpFirst;
    RTUNICP cpEnd;
    const RTUNICP *pacpValues;
};

extern const RTUNICASERANGE g_aUpperRanges[];
extern const RTUNICASERANGE g_aLowerRanges[];

/** The mapping of cp in a table; code points outside every range map to themselves. */
inline RTUNICP rtUniCaseLookup(const RTUNICASERANGE *pRange, RTUNICP cp) noexcept
{
    for (; pRange->cpEnd != UINT32_MAX; pRange++)
        if (cp < pRange->cpEnd)
            return cp >= pRange->cpFirst ? pRange->pacpValues[cp - pRange->cpFirst] : cp;
    return cp;
}

inline RTUNICP rtUniCpUpper(RTUNICP cp) noexcept { return rtUniCaseLookup(g_aUpperRanges, cp); }
inline RTUNICP rtUniCpLower(RTUNICP cp) noexcept { return rtUniCaseLookup(g_aLowerRanges, cp); }

/** The case-insensitive equality rule: equal, or equal upper cases, or equal lower cases. */
inline bool rtUniCpEqualIgnoringCase(RTUNICP cp1, RTUNICP cp2, int *piDiff) noexcept
{
    if (cp1 == cp2 || rtUniCpUpper(cp1) == rtUniCpUpper(cp2))
        return true;
    RTUNICP const cpLower1 = rtUniCpLower(cp1);
    RTUNICP const cpLower2 = rtUniCpLower(cp2);
    if (cpLower1 == cpLower2)
        return true;
    *piDiff = static_cast<int>(static_cast<int64_t>(cpLower1) - static_cast<int64_t>(cpLower2));
    return false;
}

} // namespace rt::uni
