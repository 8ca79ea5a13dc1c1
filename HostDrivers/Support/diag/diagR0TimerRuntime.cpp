// The timer module's copies of small string functions.
#include "diagR0TimerRuntime.h"

#include "diagR0Imports.h"

#include <cstring>

namespace diag {

size_t RTStrNLen(const char *psz, size_t cchMax) noexcept
{
    size_t cch = 0;
    while (cch < cchMax && psz[cch])
        cch++;
    return cch;
}

int RTStrCopyEx(char *pszDst, size_t cbDst, const char *pszSrc, size_t cchMaxSrc) noexcept
{
    if (!cbDst)
        return DIAG_VERR_BUFFER_OVERFLOW;
    size_t const cchSrc = RTStrNLen(pszSrc, cchMaxSrc);
    if (cchSrc < cbDst)
    {
        memcpy(pszDst, pszSrc, cchSrc);
        pszDst[cchSrc] = '\0';
        return DIAG_VINF_SUCCESS;
    }
    memcpy(pszDst, pszSrc, cbDst - 1);
    pszDst[cbDst - 1] = '\0';
    return DIAG_VERR_BUFFER_OVERFLOW;
}

} // namespace diag
