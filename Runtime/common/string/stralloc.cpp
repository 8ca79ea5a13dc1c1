// Allocation, reallocation and release of heap strings.
#include <rt/err.h>
#include <rt/string.h>

char *RTStrAllocTag(size_t cb, const char *pszTag) noexcept
{
    auto *psz = static_cast<char *>(RTMemAllocTag(cb ? cb : 1, pszTag));
    if (psz)
        psz[0] = '\0';
    return psz;
}

int RTStrAllocExTag(char **ppsz, size_t cb, const char *pszTag) noexcept
{
    *ppsz = RTStrAllocTag(cb, pszTag);
    return *ppsz ? VINF_SUCCESS : VERR_NO_STR_MEMORY;
}

int RTStrReallocTag(char **ppsz, size_t cbNew, const char *pszTag) noexcept
{
    if (cbNew == 0)
    {
        RTStrFree(*ppsz);
        *ppsz = nullptr;
        return VINF_SUCCESS;
    }
    if (!*ppsz)
    {
        auto *psz = static_cast<char *>(RTMemAllocTag(cbNew, pszTag));
        if (!psz)
            return VERR_NO_STR_MEMORY;
        psz[0] = '\0';
        psz[cbNew - 1] = '\0';
        *ppsz = psz;
        return VINF_SUCCESS;
    }
    auto *psz = static_cast<char *>(RTMemReallocTag(*ppsz, cbNew, pszTag));
    if (!psz)
        return VERR_NO_STR_MEMORY;
    psz[cbNew - 1] = '\0';
    *ppsz = psz;
    return VINF_SUCCESS;
}

void RTStrFree(char *psz) noexcept
{
    RTMemFree(psz);
}
