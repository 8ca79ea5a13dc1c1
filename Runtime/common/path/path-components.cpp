// Path strings: counting and copying leading components.
#include <rt/err.h>
#include <rt/path.h>

#include "path-internal.h"

#include <cstring>

namespace {

size_t skipSlashes(const char *pszPath, size_t off) noexcept
{
    while (RTPATH_IS_SLASH(pszPath[off]))
        off++;
    return off;
}

size_t skipName(const char *pszPath, size_t off) noexcept
{
    while (pszPath[off] && !RTPATH_IS_SLASH(pszPath[off]))
        off++;
    return off;
}

/** The length of the root component with the slashes that follow it; 0 when there is none. */
size_t rootComponentLength(const char *pszPath) noexcept
{
    if (RTPATH_IS_SLASH(pszPath[0]) && RTPATH_IS_SLASH(pszPath[1]) && pszPath[2] && !RTPATH_IS_SLASH(pszPath[2]))
    {
        // "//server/share": the server and the share make one component.
        size_t off = skipSlashes(pszPath, skipName(pszPath, 2));
        return skipSlashes(pszPath, skipName(pszPath, off));
    }
    if (rtPathIsDriveLetter(pszPath[0]) && pszPath[1] == ':')
        return skipSlashes(pszPath, 2);
    return skipSlashes(pszPath, 0);
}

/** The length of the first cComponents components with their trailing slashes. */
size_t componentsLength(const char *pszPath, size_t cComponents, size_t *pcFound) noexcept
{
    size_t cFound = 0;
    size_t off = 0;
    if (cComponents > 0 && *pszPath)
    {
        off = rootComponentLength(pszPath);
        if (off == 0)
            off = skipSlashes(pszPath, skipName(pszPath, 0));
        cFound = 1;
    }
    while (cFound < cComponents && pszPath[off])
    {
        off = skipSlashes(pszPath, skipName(pszPath, off));
        cFound++;
    }
    if (pcFound)
        *pcFound = cFound;
    return off;
}

} // namespace

size_t RTPathCountComponents(const char *pszPath) noexcept
{
    if (!pszPath)
        return 0;
    size_t cFound;
    componentsLength(pszPath, SIZE_MAX, &cFound);
    return cFound;
}

int RTPathCopyComponents(char *pszDst, size_t cbDst, const char *pszSrc, size_t cComponents) noexcept
{
    if (!pszDst || !pszSrc)
        return VERR_INVALID_POINTER;
    size_t const cch = componentsLength(pszSrc, cComponents, nullptr);
    if (cch + 1 > cbDst)
    {
        if (cbDst)
            *pszDst = '\0';
        return VERR_BUFFER_OVERFLOW;
    }
    std::memmove(pszDst, pszSrc, cch);
    pszDst[cch] = '\0';
    return VINF_SUCCESS;
}
