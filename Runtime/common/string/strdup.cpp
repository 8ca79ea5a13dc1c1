// Duplicating strings onto the heap.
#include <rt/err.h>
#include <rt/string.h>

#include <cstring>

namespace {

char *dupBytes(const char *psz, size_t cch, const char *pszTag) noexcept
{
    auto *pszCopy = static_cast<char *>(RTMemAllocTag(cch + 1, pszTag));
    if (pszCopy)
    {
        std::memcpy(pszCopy, psz, cch);
        pszCopy[cch] = '\0';
    }
    return pszCopy;
}

} // namespace

char *RTStrDupTag(const char *psz, const char *pszTag) noexcept
{
    return dupBytes(psz, std::strlen(psz), pszTag);
}

int RTStrDupExTag(char **ppsz, const char *psz, const char *pszTag) noexcept
{
    char *pszCopy = RTStrDupTag(psz, pszTag);
    if (!pszCopy)
        return VERR_NO_MEMORY;
    *ppsz = pszCopy;
    return VINF_SUCCESS;
}

char *RTStrDupNTag(const char *psz, size_t cchMax, const char *pszTag) noexcept
{
    return dupBytes(psz, RTStrNLen(psz, cchMax), pszTag);
}
