// Bounded string copies.
#include <rt/err.h>
#include <rt/string.h>

#include <cstring>

int RTStrCopy(char *pszDst, size_t cbDst, const char *pszSrc) noexcept
{
    size_t const cchSrc = std::strlen(pszSrc);
    if (cchSrc < cbDst)
    {
        std::memcpy(pszDst, pszSrc, cchSrc + 1);
        return VINF_SUCCESS;
    }
    if (cbDst != 0)
    {
        std::memcpy(pszDst, pszSrc, cbDst - 1);
        pszDst[cbDst - 1] = '\0';
    }
    return VERR_BUFFER_OVERFLOW;
}
