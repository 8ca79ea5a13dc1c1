// Appending to heap strings, one reallocation per call.
#include <rt/err.h>
#include <rt/string.h>

#include "checked-size.h"

#include <cstring>

namespace {

/** Grows *ppsz by cchAppend bytes and returns where they go, or null (*ppsz unchanged). */
char *growBy(char **ppsz, size_t cchAppend, size_t &cchOld, const char *pszTag) noexcept
{
    cchOld = *ppsz ? std::strlen(*ppsz) : 0;
    size_t cchNew, cbNew;
    if (!rt::mem::addSizes(cchOld, cchAppend, &cchNew) || !rt::mem::addSizes(cchNew, 1, &cbNew))
        return nullptr;
    auto *psz = static_cast<char *>(RTMemReallocTag(*ppsz, cbNew, pszTag));
    if (!psz)
        return nullptr;
    *ppsz = psz;
    return psz + cchOld;
}

int appendBytes(char **ppsz, const char *pszAppend, size_t cchAppend, const char *pszTag) noexcept
{
    size_t cchOld;
    char *pszDst = growBy(ppsz, cchAppend, cchOld, pszTag);
    if (!pszDst)
        return VERR_NO_STR_MEMORY;
    std::memcpy(pszDst, pszAppend, cchAppend);
    pszDst[cchAppend] = '\0';
    return VINF_SUCCESS;
}

} // namespace

int RTStrAAppendTag(char **ppsz, const char *pszAppend, const char *pszTag) noexcept
{
    if (!pszAppend)
        return VINF_SUCCESS;
    return appendBytes(ppsz, pszAppend, std::strlen(pszAppend), pszTag);
}

int RTStrAAppendNTag(char **ppsz, const char *pszAppend, size_t cchAppend, const char *pszTag) noexcept
{
    if (cchAppend == RTSTR_MAX)
        cchAppend = pszAppend ? std::strlen(pszAppend) : 0;
    if (cchAppend == 0)
        return VINF_SUCCESS;
    return appendBytes(ppsz, pszAppend, cchAppend, pszTag);
}

int RTStrAAppendExNVTag(char **ppsz, size_t cPairs, va_list va, const char *pszTag) noexcept
{
    if (cPairs == 0)
        return VINF_SUCCESS;

    // First pass: the total, so that the string is reallocated once.
    size_t cchTotal = 0;
    va_list vaSize;
    va_copy(vaSize, va);
    for (size_t i = 0; i < cPairs; i++)
    {
        const char *psz = va_arg(vaSize, const char *);
        size_t cch = va_arg(vaSize, size_t);
        if (cch == RTSTR_MAX)
            cch = psz ? std::strlen(psz) : 0;
        cchTotal = cch < RTSTR_MAX - cchTotal ? cchTotal + cch : RTSTR_MAX;
    }
    va_end(vaSize);

    size_t cchOld;
    char *pszDst = growBy(ppsz, cchTotal, cchOld, pszTag);
    if (!pszDst)
        return VERR_NO_STR_MEMORY;

    va_list vaCopy;
    va_copy(vaCopy, va);
    for (size_t i = 0; i < cPairs; i++)
    {
        const char *psz = va_arg(vaCopy, const char *);
        size_t cch = va_arg(vaCopy, size_t);
        if (cch == RTSTR_MAX)
            cch = psz ? std::strlen(psz) : 0;
        if (cch)
            std::memcpy(pszDst, psz, cch);
        pszDst += cch;
    }
    va_end(vaCopy);
    *pszDst = '\0';
    return VINF_SUCCESS;
}

int RTStrAAppendExN(char **ppsz, size_t cPairs, ...) noexcept
{
    va_list va;
    va_start(va, cPairs);
    int const rc = RTStrAAppendExNVTag(ppsz, cPairs, va, RTMEM_TAG_HERE);
    va_end(va);
    return rc;
}
