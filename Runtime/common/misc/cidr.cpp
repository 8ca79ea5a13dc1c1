// IPv4 networks in CIDR notation: decimal parts of 0 to 255 separated by single dots, then
// optionally '/' and a decimal prefix length; nothing may follow.
#include <rt/cidr.h>
#include <rt/err.h>

namespace {

/** Reads a decimal number of at most three digits and at most uMax; the end, or null. */
const char *cidrReadNumber(const char *psz, uint32_t uMax, uint32_t *puValue) noexcept
{
    uint32_t uValue = 0;
    unsigned cDigits = 0;
    for (; *psz >= '0' && *psz <= '9'; ++psz)
    {
        if (++cDigits > 3)
            return nullptr;
        uValue = uValue * 10 + uint32_t(*psz - '0');
    }
    if (cDigits == 0 || uValue > uMax)
        return nullptr;
    *puValue = uValue;
    return psz;
}

} // namespace

int RTCidrStrToIPv4(const char *pszAddress, uint32_t *pNetwork, uint32_t *pNetmask) noexcept
{
    if (!pszAddress || !pNetwork || !pNetmask)
        return VERR_INVALID_PARAMETER;
    uint32_t au32Parts[4];
    unsigned cParts = 0;
    const char *psz = pszAddress;
    for (;;)
    {
        if (cParts == 4)
            return VERR_INVALID_PARAMETER;
        psz = cidrReadNumber(psz, 255, &au32Parts[cParts]);
        if (!psz)
            return VERR_INVALID_PARAMETER;
        ++cParts;
        if (*psz != '.')
            break;
        ++psz;
    }

    uint32_t uNetwork = 0;
    for (unsigned i = 0; i < cParts; ++i)
        uNetwork |= au32Parts[i] << (24 - 8 * i);

    uint32_t cBits = 32;
    if (*psz == '/')
    {
        psz = cidrReadNumber(psz + 1, 32, &cBits);
        if (!psz || cBits == 0 || cBits > 8 * cParts || (cParts < 4 && au32Parts[0] == 0))
            return VERR_INVALID_PARAMETER;
    }
    else if (cParts != 4)
        return VERR_INVALID_PARAMETER;
    if (*psz != '\0')
        return VERR_INVALID_PARAMETER;

    uint32_t const uNetmask = cBits == 32 ? UINT32_MAX : ~(UINT32_MAX >> cBits);
    if (uNetwork & ~uNetmask)
        return VERR_INVALID_PARAMETER;
    *pNetwork = uNetwork;
    *pNetmask = uNetmask;
    return VINF_SUCCESS;
}
