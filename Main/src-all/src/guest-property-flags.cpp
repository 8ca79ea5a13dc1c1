// Parsing and writing the flag text of guest properties.
#include <main/guest-property-flags.h>

#include <rt/errcodes.h>
#include <rt/log.h>
#include <rt/types.h>
#include <rt/utf8.h>

#include <cstring>

namespace guestProp {

namespace {

struct FlagName
{
    const char *pszName;
    uint32_t fFlags;
};

// Both the parser and the writer try the names in this order; READONLY comes before the two
// single read-only flags so that the writer never splits it.
constexpr FlagName g_aFlagNames[] = {
    {"TRANSIENT", TRANSIENT}, {"READONLY", READONLY}, {"RDONLYGUEST", RDONLYGUEST},
    {"RDONLYHOST", RDONLYHOST}, {"TRANSRESET", TRANSRESET},
};

const char *skipSpaces(const char *psz) noexcept
{
    while (*psz == ' ')
        ++psz;
    return psz;
}

} // namespace

int validateFlags(const char *pcszFlags, uint32_t *pfFlags) noexcept
{
    if (!RT_VALID_PTR(pfFlags))
        return VERR_INVALID_POINTER;
    uint32_t fFlags = 0;
    if (pcszFlags)
    {
        const char *psz = skipSpaces(pcszFlags);
        while (*psz)
        {
            const FlagName *pMatch = nullptr;
            for (const FlagName &r : g_aFlagNames)
                if (RTStrNICmp(psz, r.pszName, std::strlen(r.pszName)) == 0)
                {
                    pMatch = &r;
                    break;
                }
            if (!pMatch)
                return VERR_PARSE_ERROR;
            fFlags |= pMatch->fFlags;
            psz = skipSpaces(psz + std::strlen(pMatch->pszName));
            if (*psz == ',')
                ++psz;
            else if (*psz)
                return VERR_PARSE_ERROR;
            psz = skipSpaces(psz);
        }
    }
    *pfFlags = fFlags;
    return VINF_SUCCESS;
}

const char *flagName(uint32_t fFlag) noexcept
{
    for (const FlagName &r : g_aFlagNames)
        if (r.fFlags == fFlag)
            return r.pszName;
    return nullptr;
}

size_t flagNameLen(uint32_t fFlag) noexcept
{
    const char *pszName = flagName(fFlag);
    return pszName ? std::strlen(pszName) : 0;
}

int writeFlags(uint32_t fFlags, char *pszFlags) noexcept
{
    if (!RT_VALID_PTR(pszFlags))
    {
        RTLogRelPrintf("Assertion failed: %s\n", "VALID_PTR(pszFlags)");
        return VERR_INVALID_POINTER;
    }
    if (fFlags & ~uint32_t(ALLFLAGS))
        return VERR_INVALID_PARAMETER;
    if (fFlags & TRANSRESET)
        fFlags |= TRANSIENT;
    char *pszOut = pszFlags;
    for (const FlagName &r : g_aFlagNames)
        if ((fFlags & r.fFlags) == r.fFlags && r.fFlags)
        {
            size_t const cch = std::strlen(r.pszName);
            std::memcpy(pszOut, r.pszName, cch);
            pszOut += cch;
            fFlags &= ~r.fFlags;
            if (fFlags)
            {
                std::memcpy(pszOut, ", ", 2);
                pszOut += 2;
            }
        }
    *pszOut = '\0';
    return VINF_SUCCESS;
}

} // namespace guestProp
