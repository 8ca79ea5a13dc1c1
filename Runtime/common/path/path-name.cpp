// Path strings: the file name, the extension, stripping and parsing. Pure byte operations on
// the caller's text; both separators and the volume colon count everywhere.
//
// Linux notes:
// - '\' separates here as it does in every other path string operation, so a Linux name that
//   contains a backslash is split at it. The runtime itself only ever writes '/'.
#include <rt/path.h>

#include "path-internal.h"

#include <cstring>

const char *RTPathFilename(const char *pszPath) noexcept
{
    const char *pszName = pszPath;
    for (const char *psz = pszPath; *psz; psz++)
        if (RTPATH_IS_SEP(*psz))
            pszName = psz + 1;
    return *pszName ? pszName : nullptr;
}

const char *RTPathExt(const char *pszPath) noexcept
{
    const char *pszExt = nullptr;
    for (const char *psz = pszPath; *psz; psz++)
    {
        if (RTPATH_IS_SEP(*psz))
            pszExt = nullptr;
        else if (*psz == '.')
            pszExt = psz;
    }
    return pszExt;
}

bool RTPathHaveExt(const char *pszPath) noexcept
{
    return RTPathExt(pszPath) != nullptr;
}

bool RTPathHavePath(const char *pszPath) noexcept
{
    return std::strpbrk(pszPath, "/\\:") != nullptr;
}

void RTPathStripFilename(char *pszPath) noexcept
{
    char *pszLastSep = nullptr;
    char *pszRootEnd = pszPath;
    for (char *psz = pszPath; *psz; psz++)
    {
        if (RTPATH_IS_SLASH(*psz))
            pszLastSep = psz;
        else if (*psz == ':')
        {
            pszRootEnd = RTPATH_IS_SLASH(psz[1]) ? psz + 1 : psz;
            pszLastSep = psz + 1;
        }
    }

    if (!pszLastSep)
    {
        pszPath[0] = '.';
        pszPath[1] = '\0';
    }
    else if (pszLastSep == pszRootEnd)
        pszLastSep[1] = '\0';
    else
        pszLastSep[0] = '\0';
}

size_t RTPathStripTrailingSlash(char *pszPath) noexcept
{
    size_t cch = std::strlen(pszPath);
    while (cch > 1 && RTPATH_IS_SLASH(pszPath[cch - 1]))
    {
        if (cch == 3 && pszPath[1] == ':' && rtPathIsDriveLetter(pszPath[0]))
            break;
        pszPath[--cch] = '\0';
    }
    return cch;
}

size_t RTPathParse(const char *pszPath, size_t *pcchDir, ssize_t *poffName, ssize_t *poffSuff) noexcept
{
    size_t offName = 0;
    ssize_t offLastDot = -1;
    ssize_t offRoot = 0;
    size_t cch = 0;
    for (; pszPath[cch]; cch++)
    {
        char const ch = pszPath[cch];
        if (RTPATH_IS_SEP(ch))
        {
            offName = cch + 1;
            if (ch == ':')
                offRoot = 1;
        }
        else if (ch == '.')
            offLastDot = static_cast<ssize_t>(cch);
    }

    bool const fHaveName = offName < cch;
    if (poffName)
        *poffName = fHaveName ? static_cast<ssize_t>(offName) : -1;
    if (poffSuff)
        *poffSuff = fHaveName && offLastDot > static_cast<ssize_t>(offName) ? offLastDot : -1;
    if (pcchDir)
    {
        // Step back from the character before the name over the separators that end the
        // directory part, but never into the root.
        ssize_t off = static_cast<ssize_t>(offName) - 1;
        while (off >= offRoot && RTPATH_IS_SLASH(pszPath[off]))
            off--;
        *pcchDir = static_cast<size_t>((off > offRoot ? off : offRoot) + 1);
    }
    return cch;
}

void RTPathStripExt(char *pszPath) noexcept
{
    if (char *pszExt = const_cast<char *>(RTPathExt(pszPath)))
        *pszExt = '\0';
}
