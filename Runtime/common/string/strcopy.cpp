// Bounded string copies.
#include <rt/err.h>
#include <rt/string.h>

#include <cstring>

namespace {

int copyBytes(char *pszDst, size_t cbDst, const char *pszSrc, size_t cchSrc) noexcept
{
    if (cchSrc < cbDst)
    {
        std::memcpy(pszDst, pszSrc, cchSrc);
        pszDst[cchSrc] = '\0';
        return VINF_SUCCESS;
    }
    if (cbDst != 0)
    {
        std::memcpy(pszDst, pszSrc, cbDst - 1);
        pszDst[cbDst - 1] = '\0';
    }
    return VERR_BUFFER_OVERFLOW;
}

} // namespace

int RTStrCopy(char *pszDst, size_t cbDst, const char *pszSrc) noexcept
{
    return copyBytes(pszDst, cbDst, pszSrc, std::strlen(pszSrc));
}

int RTStrCopyEx(char *pszDst, size_t cbDst, const char *pszSrc, size_t cchMaxSrc) noexcept
{
    return copyBytes(pszDst, cbDst, pszSrc, RTStrNLen(pszSrc, cchMaxSrc));
}

int RTStrCopyP(char **ppszDst, size_t *pcbDst, const char *pszSrc) noexcept
{
    size_t const cbDst = *pcbDst;
    if (cbDst == 0)
        return VERR_BUFFER_OVERFLOW;
    size_t const cchSrc = std::strlen(pszSrc);
    int const rc = copyBytes(*ppszDst, cbDst, pszSrc, cchSrc);
    size_t const cchCopied = RT_SUCCESS(rc) ? cchSrc : cbDst - 1;
    *ppszDst += cchCopied;
    *pcbDst -= cchCopied;
    return rc;
}

int RTStrCat(char *pszDst, size_t cbDst, const char *pszSrc) noexcept
{
    char *pszEnd = RTStrEnd(pszDst, cbDst);
    if (!pszEnd)
        return VERR_BUFFER_OVERFLOW;
    return RTStrCopy(pszEnd, cbDst - static_cast<size_t>(pszEnd - pszDst), pszSrc);
}

int RTStrCatEx(char *pszDst, size_t cbDst, const char *pszSrc, size_t cchMaxSrc) noexcept
{
    char *pszEnd = RTStrEnd(pszDst, cbDst);
    if (!pszEnd)
        return VERR_BUFFER_OVERFLOW;
    return RTStrCopyEx(pszEnd, cbDst - static_cast<size_t>(pszEnd - pszDst), pszSrc, cchMaxSrc);
}
