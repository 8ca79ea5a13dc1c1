// Pack names, their folder form, versions and module names.
#include <main/ext-pack-util.h>

#include <rt/err.h>
#include <rt/path.h>

namespace {

bool extPackIsAsciiAlnum(char ch) noexcept
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

bool extPackIsDigit(char ch) noexcept
{
    return ch >= '0' && ch <= '9';
}

/** Length of the run of name characters (letters, digits and chExtra) within cchMax. */
size_t extPackNameRun(const char *psz, size_t cchMax, char chExtra) noexcept
{
    size_t off = 0;
    while (off < cchMax && psz[off] && (extPackIsAsciiAlnum(psz[off]) || psz[off] == chExtra))
        off++;
    return off;
}

/** True when the first cchMax characters (or all) are 3 to 64 name characters and nothing else. */
bool extPackIsValidNameForm(const char *psz, size_t cchMax, char chExtra) noexcept
{
    if (!psz)
        return false;
    size_t const cch = extPackNameRun(psz, cchMax, chExtra);
    if (cch < cchMax && psz[cch] != '\0')
        return false;
    return cch >= kcchExtPackNameMin && cch <= kcchExtPackNameMax;
}

} // namespace

void ExtPackDesc::reset()
{
    // Plug-in entries are never made (descriptors do not list them), so there is nothing to free.
    name.cleanup();
    description.cleanup();
    version.cleanup();
    revision = 0;
    mainModule.cleanup();
    qrdeModule.cleanup();
    plugInCount = 0;
    plugIns = nullptr;
    showLicense = false;
}

bool isValidExtPackName(const char *pszName) noexcept
{
    return extPackIsValidNameForm(pszName, RTSTR_MAX, ' ');
}

bool isValidMangledExtPackName(const char *pszMangledName, size_t cchMax) noexcept
{
    return extPackIsValidNameForm(pszMangledName, cchMax, '_');
}

std::optional<RTCString> mangleExtPackName(const char *pszName)
{
    if (!isValidExtPackName(pszName))
        return std::nullopt;
    RTCString str(pszName);
    for (char *pch = str.mutableRaw(); pch && *pch; pch++)
        if (*pch == ' ')
            *pch = '_';
    return str;
}

std::optional<RTCString> unmangleExtPackName(const char *pszMangledName, size_t cchMax)
{
    if (!isValidMangledExtPackName(pszMangledName, cchMax))
        return std::nullopt;
    RTCString str(pszMangledName, extPackNameRun(pszMangledName, cchMax, '_'));
    for (char *pch = str.mutableRaw(); pch && *pch; pch++)
        if (*pch == '_')
            *pch = ' ';
    if (!isValidExtPackName(str.c_str()))
        return std::nullopt;
    return str;
}

int calcExtPackDir(char *pszExtPackDir, size_t cbExtPackDir, const char *pszParentDir, const char *pszName)
{
    if (!isValidExtPackName(pszName))
        return VERR_INTERNAL_ERROR_5;
    std::optional<RTCString> strMangled = mangleExtPackName(pszName);
    if (!strMangled)
        return VERR_INTERNAL_ERROR_4;
    return RTPathJoin(pszExtPackDir, cbExtPackDir, pszParentDir, strMangled->c_str());
}

std::optional<RTCString> extractExtPackNameFromTarballPath(const char *pszTarball)
{
    const char *pszFilename = pszTarball ? RTPathFilename(pszTarball) : nullptr;
    if (!pszFilename)
        return std::nullopt;
    size_t const cch = extPackNameRun(pszFilename, RTSTR_MAX, '_');
    if (cch < kcchExtPackNameMin || cch > kcchExtPackNameMax)
        return std::nullopt;
    return unmangleExtPackName(pszFilename, cch);
}

bool isValidExtPackVersion(const char *pszVersion) noexcept
{
    if (!pszVersion || !extPackIsDigit(*pszVersion))
        return false;
    const char *psz = pszVersion;
    for (;;)
    {
        while (extPackIsDigit(*psz))
            psz++;
        if (*psz != '.')
            break;
        psz++;
        if (!extPackIsDigit(*psz))
            return false;           // a dot ends a group only when another group follows
    }
    if (*psz == '-' || *psz == '_')
    {
        psz++;
        while ((*psz >= 'A' && *psz <= 'Z') || extPackIsDigit(*psz) || *psz == '-' || *psz == '_')
            psz++;
    }
    if (*psz == 'r')
    {
        psz++;
        while (extPackIsDigit(*psz))
            psz++;
    }
    return *psz == '\0';
}

bool isValidExtPackModuleName(const char *pszName) noexcept
{
    if (!pszName || !*pszName)
        return false;
    for (const char *psz = pszName; *psz; psz++)
        if (!extPackIsAsciiAlnum(*psz) && *psz != '-' && *psz != '_')
            return false;
    return true;
}
