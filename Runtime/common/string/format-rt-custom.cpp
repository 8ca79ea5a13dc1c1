// Custom format types: the registry of up to 64 named handlers and the %R[name] directive.
//
// The registry takes no lock; types are registered during start-up and deregistered at
// shutdown. The count changes only after an entry is complete, and the handler and user
// pointer are atomics, so a formatting thread that sees an entry sees all of it.
#include "format-rt-internal.h"

#include <rt/err.h>
#include <rt/format-type.h>

#include <atomic>

namespace {

struct CustomType
{
    uint8_t cchName;
    char szName[RTSTRFORMATTYPE_MAX_NAME + 1];
    std::atomic<RTSTRFORMATTYPEFN> pfnHandler;
    std::atomic<void *> pvUser;
};

/** The entries in use are the first g_cTypes ones, sorted by compareName. */
CustomType g_aTypes[RTSTRFORMATTYPE_MAX_TYPES];
std::atomic<uint32_t> g_cTypes{0};

/** Bytes over the shorter length; on an equal prefix the shorter name comes first. */
int compareName(const char *pchName, size_t cchName, const CustomType &type) noexcept
{
    size_t const cchMin = cchName < type.cchName ? cchName : type.cchName;
    int const iDiff = std::memcmp(pchName, type.szName, cchMin);
    if (iDiff != 0)
        return iDiff;
    return cchName < type.cchName ? -1 : cchName > type.cchName ? 1 : 0;
}

/** The index of the entry, or -1. */
int findType(const char *pchName, size_t cchName) noexcept
{
    int iLow = 0;
    int iHigh = int(g_cTypes.load()) - 1;
    while (iLow <= iHigh)
    {
        int const iMid = iLow + (iHigh - iLow) / 2;
        int const iDiff = compareName(pchName, cchName, g_aTypes[iMid]);
        if (iDiff == 0)
            return iMid;
        if (iDiff < 0)
            iHigh = iMid - 1;
        else
            iLow = iMid + 1;
    }
    return -1;
}

void copyType(CustomType &dst, const CustomType &src) noexcept
{
    dst.cchName = src.cchName;
    std::memcpy(dst.szName, src.szName, sizeof(dst.szName));
    dst.pfnHandler.store(src.pfnHandler.load());
    dst.pvUser.store(src.pvUser.load());
}

void clearType(CustomType &type) noexcept
{
    type.cchName = 0;
    std::memset(type.szName, 0, sizeof(type.szName));
    type.pfnHandler.store(nullptr);
    type.pvUser.store(nullptr);
}

} // namespace

int RTStrFormatTypeRegister(const char *pszType, RTSTRFORMATTYPEFN pfnHandler, void *pvUser) noexcept
{
    // A missing name or handler would only fail later, inside some unrelated print.
    if (!RT_VALID_PTR(pszType) || !pfnHandler)
        return VERR_INVALID_PARAMETER;
    size_t const cchType = strnlen(pszType, RTSTRFORMATTYPE_MAX_NAME + 1);
    if (cchType > RTSTRFORMATTYPE_MAX_NAME)
        return VERR_INVALID_PARAMETER;
    uint32_t const cTypes = g_cTypes.load();
    if (cTypes >= RTSTRFORMATTYPE_MAX_TYPES)
        return VERR_TOO_MANY_OPEN_FILES;

    uint32_t iNew = 0;
    for (; iNew < cTypes; iNew++)
    {
        int const iDiff = compareName(pszType, cchType, g_aTypes[iNew]);
        if (iDiff == 0)
            return VERR_ALREADY_EXISTS;
        if (iDiff < 0)
            break;
    }
    for (uint32_t i = cTypes; i > iNew; i--)
        copyType(g_aTypes[i], g_aTypes[i - 1]);

    CustomType &type = g_aTypes[iNew];
    clearType(type);
    std::memcpy(type.szName, pszType, cchType + 1);
    type.cchName = static_cast<uint8_t>(cchType);
    type.pvUser.store(pvUser);
    type.pfnHandler.store(pfnHandler);
    g_cTypes.fetch_add(1);
    return VINF_SUCCESS;
}

int RTStrFormatTypeDeregister(const char *pszType) noexcept
{
    if (!RT_VALID_PTR(pszType))
        return VERR_FILE_NOT_FOUND;
    int const iType = findType(pszType, std::strlen(pszType));
    if (iType < 0)
        return VERR_FILE_NOT_FOUND;
    uint32_t const cTypes = g_cTypes.load();
    for (uint32_t i = uint32_t(iType); i + 1 < cTypes; i++)
        copyType(g_aTypes[i], g_aTypes[i + 1]);
    clearType(g_aTypes[cTypes - 1]);
    g_cTypes.fetch_sub(1);
    return VINF_SUCCESS;
}

int RTStrFormatTypeSetUser(const char *pszType, void *pvUser) noexcept
{
    if (!RT_VALID_PTR(pszType))
        return VERR_FILE_NOT_FOUND;
    int const iType = findType(pszType, std::strlen(pszType));
    if (iType < 0)
        return VERR_FILE_NOT_FOUND;
    g_aTypes[iType].pvUser.exchange(pvUser);
    return VINF_SUCCESS;
}

size_t rtStrFormatCustomType(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, const char **ppszFormat, va_list *pArgs,
                             int cchWidth, int cchPrecision, uint32_t fFlags, char /*chArgSize*/) noexcept
{
    if ((*ppszFormat)[0] != 'R' || (*ppszFormat)[1] != '[')
        return 0;
    const void *pvValue = va_arg(*pArgs, const void *);

    // A name cut short by the end of the format, a directive or another bracket is no name:
    // the text after "R[" goes on as ordinary format text.
    const char *const pszName = *ppszFormat + 2;
    const char *psz = pszName;
    while (*psz != ']' && *psz != '\0' && *psz != '%' && *psz != '[')
        psz++;
    if (*psz != ']')
    {
        *ppszFormat = pszName;
        return 0;
    }
    *ppszFormat = psz + 1;
    size_t const cchName = size_t(psz - pszName);

    int const iType = findType(pszName, cchName);
    if (iType < 0)
    {
        size_t cch = pfnOutput(pvArgOutput, "<missing:%R[", 12);
        cch += pfnOutput(pvArgOutput, pszName, cchName);
        cch += pfnOutput(pvArgOutput, "]>", 2);
        return cch;
    }

    CustomType &type = g_aTypes[iType];
    std::atomic_thread_fence(std::memory_order_seq_cst);
    RTSTRFORMATTYPEFN const pfnHandler = type.pfnHandler.load();
    void *const pvUser = type.pvUser.load();
    return pfnHandler(pfnOutput, pvArgOutput, type.szName, pvValue, cchWidth, cchPrecision, fFlags, pvUser);
}
