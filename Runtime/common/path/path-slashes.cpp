// Separator conversion for paths meant for another system (a guest's).
//
// Linux notes:
// - Both conversions run whether forced or not: the separator the path's own system uses
//   decides, not this host's ('/').
#include <rt/path.h>

namespace {

char *pathChangeSlashes(char *pszPath, char chFrom, char chTo) noexcept
{
    if (pszPath)
        for (char *pch = pszPath; *pch; pch++)
            if (*pch == chFrom)
                *pch = chTo;
    return pszPath;
}

} // namespace

char *RTPathChangeToDosSlashes(char *pszPath, bool) noexcept
{
    return pathChangeSlashes(pszPath, '/', '\\');
}

char *RTPathChangeToUnixSlashes(char *pszPath, bool) noexcept
{
    return pathChangeSlashes(pszPath, '\\', '/');
}
