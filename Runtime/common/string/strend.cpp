// Finding the terminator and substrings.
#include <rt/string.h>

#include <cstring>

const char *RTStrEnd(const char *psz, size_t cchMax) noexcept
{
    // Searched in chunks so that a limit of RTSTR_MAX never overflows the end address.
    constexpr size_t kChunk = (SIZE_MAX / 2) & ~size_t(15);
    while (cchMax > kChunk)
    {
        if (const void *pv = std::memchr(psz, '\0', kChunk))
            return static_cast<const char *>(pv);
        psz += kChunk;
        cchMax -= kChunk;
    }
    return static_cast<const char *>(std::memchr(psz, '\0', cchMax));
}

size_t RTStrNLen(const char *psz, size_t cchMax) noexcept
{
    const char *pszEnd = RTStrEnd(psz, cchMax);
    return pszEnd ? size_t(pszEnd - psz) : cchMax;
}

const char *RTStrStr(const char *pszHaystack, const char *pszNeedle) noexcept
{
    if (!pszHaystack || !pszNeedle)
        return nullptr;
    return std::strstr(pszHaystack, pszNeedle);
}
