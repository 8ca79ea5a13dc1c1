// The host version check: compares the host's version, published as a guest property, with the
// installed guest software and remembers the host version last reported.
#include <QuilGuestR3Lib/QuglR3GuestProp.h>
#include <QuilGuestR3Lib/QuglR3HostVersion.h>
#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <rt/err.h>
#include <rt/log.h>
#include <rt/string.h>

#include <cstring>

namespace {

const char g_szQuglR3LastChecked[] = "/Quillstone/GuestAdd/HostVerLastChecked";

} // namespace

int QuglR3HostVersionLastCheckedLoad(uint32_t idClient, char **ppszVer) noexcept
{
    return QuglR3GuestPropReadValueAlloc(idClient, g_szQuglR3LastChecked, ppszVer);
}

int QuglR3HostVersionLastCheckedStore(uint32_t idClient, const char *pszVer) noexcept
{
    return QuglR3GuestPropWriteValue(idClient, g_szQuglR3LastChecked, pszVer);
}

int QuglR3HostVersionCheckForUpdate(uint32_t idClient, bool *pfUpdate, char **ppszHostVersion,
                                    char **ppszGuestVersion) noexcept
{
    *ppszHostVersion = nullptr;
    *ppszGuestVersion = nullptr;
    *pfUpdate = true;

    char *pszCheck = nullptr;
    int rc = QuglR3GuestPropReadValueAlloc(idClient, "/Quillstone/GuestAdd/CheckHostVersion", &pszCheck);
    if (RT_SUCCESS(rc))
    {
        if (!std::strcmp(pszCheck, "0"))
        {
            RTLogRelPrintf("No host version update check performed (disabled).\n");
            *pfUpdate = false;
        }
        QuglR3GuestPropReadValueFree(pszCheck);
    }
    else if (rc != VERR_NOT_FOUND)
        return rc;
    rc = VINF_SUCCESS;

    // One pass: each step either decides or fetches what the comparison needs.
    if (*pfUpdate)
    {
        rc = QuglR3GuestPropReadValueAlloc(idClient, "/Quillstone/HostInfo/QuilVer", ppszHostVersion);
        if (RT_SUCCESS(rc))
        {
            char *pszLast = nullptr;
            rc = QuglR3HostVersionLastCheckedLoad(idClient, &pszLast);
            if (RT_SUCCESS(rc))
            {
                if (!std::strcmp(pszLast, *ppszHostVersion))
                    *pfUpdate = false;
                QuglR3GuestPropReadValueFree(pszLast);
            }
            else if (rc == VERR_NOT_FOUND)
                rc = VINF_SUCCESS;
        }
        if (RT_SUCCESS(rc))
            rc = QuglR3GetAdditionsVersion(ppszGuestVersion, nullptr, nullptr);
    }

    if (RT_SUCCESS(rc) && *pfUpdate)
    {
        if (RTStrVersionCompare(*ppszHostVersion, *ppszGuestVersion) < 1)
            *pfUpdate = false;
        else
            RTLogRelPrintf("Duver Edorazuvi update found! Please upgrade this machine to the latest Duver Edorazuvi.\n");
    }
    if (RT_FAILURE(rc))
    {
        QuglR3GuestPropReadValueFree(*ppszHostVersion);
        RTStrFree(*ppszGuestVersion);
        *ppszHostVersion = nullptr;
        *ppszGuestVersion = nullptr;
    }
    return rc;
}
