// Flag texts and name patterns of the guest-property service.
#include "gp-text.h"

#include <hgsvc/guest-prop-svc.h>

#include <rt/err.h>

#include <strings.h>

namespace gpsvc {

namespace {

struct GpFlagName
{
    const char *pszName;
    uint32_t fFlags;
};

// In the order a flag text is written: READONLY before its two halves, so that 0x0C is
// written as the one word.
constexpr GpFlagName g_aGpFlagNames[] = {
    {"TRANSIENT", QUIL_GP_F_TRANSIENT},     {"READONLY", QUIL_GP_F_READONLY},
    {"RDONLYGUEST", QUIL_GP_F_RDONLYGUEST}, {"RDONLYHOST", QUIL_GP_F_RDONLYHOST},
    {"TRANSRESET", QUIL_GP_F_TRANSRESET},
};

bool gpIsSeparator(char ch)
{
    return ch == ',' || ch == ' ' || ch == '\t';
}

/** Glob matching of one alternative, iterative with one back-track point per '*'. */
bool gpMatchOne(std::string_view strPattern, std::string_view strName)
{
    size_t iPat = 0, iName = 0;
    size_t iStarPat = std::string_view::npos, iStarName = 0;
    while (iName < strName.size())
    {
        if (iPat < strPattern.size() && (strPattern[iPat] == '?' || strPattern[iPat] == strName[iName]))
        {
            ++iPat;
            ++iName;
        }
        else if (iPat < strPattern.size() && strPattern[iPat] == '*')
        {
            iStarPat = iPat++;
            iStarName = iName;
        }
        else if (iStarPat != std::string_view::npos)
        {
            iPat = iStarPat + 1;
            iName = ++iStarName;
        }
        else
            return false;
    }
    while (iPat < strPattern.size() && strPattern[iPat] == '*')
        ++iPat;
    return iPat == strPattern.size();
}

} // namespace

int parseFlags(std::string_view strFlags, uint32_t *pfFlags)
{
    uint32_t fFlags = 0;
    size_t off = 0;
    while (off < strFlags.size())
    {
        if (gpIsSeparator(strFlags[off]))
        {
            ++off;
            continue;
        }
        size_t offEnd = off;
        while (offEnd < strFlags.size() && !gpIsSeparator(strFlags[offEnd]))
            ++offEnd;
        std::string_view const strWord = strFlags.substr(off, offEnd - off);
        bool fFound = false;
        for (GpFlagName const &flag : g_aGpFlagNames)
            if (strWord.size() == std::char_traits<char>::length(flag.pszName)
                && !strncasecmp(strWord.data(), flag.pszName, strWord.size()))
            {
                fFlags |= flag.fFlags;
                fFound = true;
                break;
            }
        if (!fFound)
            return VERR_PARSE_ERROR;
        off = offEnd;
    }
    if (fFlags & QUIL_GP_F_TRANSRESET)
        fFlags |= QUIL_GP_F_TRANSIENT;
    *pfFlags = fFlags;
    return VINF_SUCCESS;
}

std::string writeFlags(uint32_t fFlags)
{
    if (fFlags & QUIL_GP_F_TRANSRESET)
        fFlags |= QUIL_GP_F_TRANSIENT;
    std::string str;
    for (GpFlagName const &flag : g_aGpFlagNames)
        if ((fFlags & flag.fFlags) == flag.fFlags)
        {
            str += flag.pszName;
            fFlags &= ~flag.fFlags;
            if (fFlags)
                str += ", ";
        }
    return str;
}

bool matchPattern(std::string_view strPattern, std::string_view strName)
{
    if (strPattern.empty())
        return true;
    for (;;)
    {
        size_t const offBar = strPattern.find('|');
        if (gpMatchOne(strPattern.substr(0, offBar), strName))
            return true;
        if (offBar == std::string_view::npos)
            return false;
        strPattern.remove_prefix(offBar + 1);
    }
}

} // namespace gpsvc
