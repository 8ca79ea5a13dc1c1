// The installed guest software: its version texts and its folder from the install record in the
// guest's registry, or the built-in version when no record exists.
#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <winreg/winreg.h>

#include <rt/err.h>
#include <rt/string.h>

#include <cstring>

namespace {

/** Where the install record may be, first found wins. */
const char *const g_apszQuglR3InstallKeys[] = {
    "SOFTWARE\\ZeltWk\\Quillstone Duver Edorazuvi",
    "SOFTWARE\\Wow6432Node\\ZeltWk\\Quillstone Duver Edorazuvi",
    "SOFTWARE\\Mol\\Quillstone Duver Edorazuvi",
    "SOFTWARE\\Wow6432Node\\Mol\\Quillstone Duver Edorazuvi",
    "SOFTWARE\\Mol\\Yoma Quillstone Duver Edorazuvi",
    "SOFTWARE\\Wow6432Node\\Mol\\Yoma Quillstone Duver Edorazuvi",
};

/** Opens the install record; the platform error of the last path tried when none opens. */
long quglR3OpenInstallKey(HKEY *phKey)
{
    long lErr = QUIL_REG_ERROR_FILE_NOT_FOUND;
    for (const char *pszKey : g_apszQuglR3InstallKeys)
    {
        lErr = RegOpenKeyExA(HKEY_LOCAL_MACHINE, pszKey, 0, KEY_READ, phKey);
        if (lErr == QUIL_REG_ERROR_SUCCESS)
            break;
    }
    return lErr;
}

/** A string value of at most cbMax bytes, always terminated, duplicated into *ppsz. */
int quglR3QueryString(HKEY hKey, const char *pszValue, uint32_t cbMax, char **ppsz)
{
    char achBuf[262];
    uint32_t cb = cbMax;
    uint32_t uType = 0;
    std::memset(achBuf, 0, sizeof(achBuf));
    long lErr = RegQueryValueExA(hKey, pszValue, nullptr, &uType, achBuf, &cb);
    if (lErr != QUIL_REG_ERROR_SUCCESS)
        return RTErrConvertFromWin32(static_cast<unsigned>(lErr));
    if (uType != REG_SZ)
        return VERR_INVALID_PARAMETER;
    *ppsz = RTStrDup(achBuf);
    return *ppsz ? VINF_SUCCESS : VERR_NO_MEMORY;
}

} // namespace

int QuglR3GetAdditionsVersion(char **ppszVer, char **ppszVerExt, char **ppszRev) noexcept
{
    char **const appsz[] = {ppszVer, ppszVerExt, ppszRev};
    for (char **ppsz : appsz)
        if (ppsz)
            *ppsz = nullptr;

    auto const freeAll = [&] {
        for (char **ppsz : appsz)
            if (ppsz)
            {
                RTStrFree(*ppsz);
                *ppsz = nullptr;
            }
    };

    HKEY hKey = nullptr;
    if (quglR3OpenInstallKey(&hKey) != QUIL_REG_ERROR_SUCCESS)
    {
        static const char *const s_apszBuiltIn[] = {"4.1.0", "4.1.0_Nox", "38065"};
        for (size_t i = 0; i < 3; i++)
            if (appsz[i] && !(*appsz[i] = RTStrDup(s_apszBuiltIn[i])))
            {
                freeAll();
                return VERR_NO_MEMORY;
            }
        return VINF_SUCCESS;
    }

    static const char *const s_apszValues[] = {"Version", "VersionExt", "Revision"};
    int rc = VINF_SUCCESS;
    for (size_t i = 0; i < 3 && RT_SUCCESS(rc); i++)
        if (appsz[i])
            rc = quglR3QueryString(hKey, s_apszValues[i], 32, appsz[i]);
    long const lErrClose = RegCloseKey(hKey);
    if (RT_SUCCESS(rc) && lErrClose != QUIL_REG_ERROR_SUCCESS)
        rc = RTErrConvertFromWin32(static_cast<unsigned>(lErrClose));
    if (RT_FAILURE(rc))
        freeAll();
    return rc;
}

int QuglR3GetAdditionsInstallationPath(char **ppszPath) noexcept
{
    HKEY hKey = nullptr;
    long lErr = quglR3OpenInstallKey(&hKey);
    if (lErr != QUIL_REG_ERROR_SUCCESS)
        return RTErrConvertFromWin32(static_cast<unsigned>(lErr));
    char *pszPath = nullptr;
    int rc = quglR3QueryString(hKey, "InstallDir", 260, &pszPath);
    long const lErrClose = RegCloseKey(hKey);
    if (RT_SUCCESS(rc))
    {
        for (char *pch = pszPath; *pch; pch++)
            if (*pch == '\\')
                *pch = '/';
        *ppszPath = pszPath;
        if (lErrClose != QUIL_REG_ERROR_SUCCESS)
            rc = RTErrConvertFromWin32(static_cast<unsigned>(lErrClose));
    }
    return rc;
}
