// Allocation and release of heap strings.
#include <rt/string.h>

char *RTStrAllocTag(size_t cb, const char *pszTag) noexcept
{
    auto *psz = static_cast<char *>(RTMemAllocTag(cb ? cb : 1, pszTag));
    if (psz)
        psz[0] = '\0';
    return psz;
}

void RTStrFree(char *psz) noexcept
{
    RTMemFree(psz);
}
