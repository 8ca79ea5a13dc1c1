// Service records: the manager and service handles, and the records kept under the guest
// registry's services key (image path, display name, type, start, error control, description).
//
// Linux notes:
// - The records live in the guest's registry stand-in, which a guest machine's programs share;
//   the manager's own database and its locks do not exist, and only the local machine is known.
// - Group, dependencies, account and password are accepted and not kept.
#include <winsvc/winsvc.h>

#include <winreg/winreg.h>

#include <cstring>
#include <string>

struct QuilScHandle
{
    bool fManager = false;
    std::string name;
};

namespace {

thread_local uint32_t t_uLastError = 0;

template <class T>
T failWith(uint32_t uError, T result) noexcept
{
    t_uLastError = uError;
    return result;
}

bool validName(const char *pszName)
{
    return pszName && *pszName && !std::strpbrk(pszName, "\\/");
}

std::string recordKey(const std::string &name)
{
    return std::string(kszQuilSvcServicesKey) + "\\" + name;
}

bool recordExists(const std::string &name)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, recordKey(name).c_str(), 0, KEY_READ, &hKey) != QUIL_REG_ERROR_SUCCESS)
        return false;
    RegCloseKey(hKey);
    return true;
}

long setString(HKEY hKey, const char *pszValue, const char *psz)
{
    return RegSetValueExA(hKey, pszValue, 0, REG_SZ, psz, static_cast<uint32_t>(std::strlen(psz) + 1));
}

long setDword(HKEY hKey, const char *pszValue, uint32_t u)
{
    return RegSetValueExA(hKey, pszValue, 0, REG_DWORD, &u, sizeof(u));
}

/** Writes the fields given (SERVICE_NO_CHANGE and null skip one); a platform error. */
long writeRecord(const std::string &name, uint32_t uType, uint32_t uStart, uint32_t uErrorControl,
                 const char *pszImagePath, const char *pszDisplayName)
{
    HKEY hKey = nullptr;
    long lErr = RegCreateKeyExA(HKEY_LOCAL_MACHINE, recordKey(name).c_str(), KEY_WRITE, &hKey);
    if (lErr != QUIL_REG_ERROR_SUCCESS)
        return lErr;
    if (uType != SERVICE_NO_CHANGE && !lErr)
        lErr = setDword(hKey, "Type", uType);
    if (uStart != SERVICE_NO_CHANGE && !lErr)
        lErr = setDword(hKey, "Start", uStart);
    if (uErrorControl != SERVICE_NO_CHANGE && !lErr)
        lErr = setDword(hKey, "ErrorControl", uErrorControl);
    if (pszImagePath && !lErr)
        lErr = setString(hKey, "ImagePath", pszImagePath);
    if (pszDisplayName && !lErr)
        lErr = setString(hKey, "DisplayName", pszDisplayName);
    RegCloseKey(hKey);
    return lErr;
}

} // namespace

uint32_t GetLastError() noexcept
{
    return t_uLastError;
}

void SetLastError(uint32_t uError) noexcept
{
    t_uLastError = uError;
}

SC_HANDLE OpenSCManagerA(const char *pszMachine, const char *, uint32_t) noexcept
{
    if (pszMachine && *pszMachine)
        return failWith(QUIL_SVC_ERROR_ACCESS_DENIED, SC_HANDLE{});   // no remote managers
    auto *pHandle = new QuilScHandle;
    pHandle->fManager = true;
    return failWith(QUIL_SVC_ERROR_SUCCESS, pHandle);
}

SC_HANDLE OpenServiceA(SC_HANDLE hManager, const char *pszName, uint32_t) noexcept
{
    if (!hManager || !hManager->fManager)
        return failWith(QUIL_SVC_ERROR_INVALID_HANDLE, SC_HANDLE{});
    if (!validName(pszName))
        return failWith(QUIL_SVC_ERROR_INVALID_NAME, SC_HANDLE{});
    if (!recordExists(pszName))
        return failWith(QUIL_SVC_ERROR_SERVICE_DOES_NOT_EXIST, SC_HANDLE{});
    auto *pHandle = new QuilScHandle;
    pHandle->name = pszName;
    return failWith(QUIL_SVC_ERROR_SUCCESS, pHandle);
}

SC_HANDLE CreateServiceA(SC_HANDLE hManager, const char *pszName, const char *pszDisplayName, uint32_t,
                         uint32_t uType, uint32_t uStart, uint32_t uErrorControl, const char *pszImagePath,
                         const char *, uint32_t *pidTag, const char *, const char *, const char *) noexcept
{
    if (!hManager || !hManager->fManager)
        return failWith(QUIL_SVC_ERROR_INVALID_HANDLE, SC_HANDLE{});
    if (!validName(pszName))
        return failWith(QUIL_SVC_ERROR_INVALID_NAME, SC_HANDLE{});
    if (!pszImagePath || !*pszImagePath)
        return failWith(QUIL_SVC_ERROR_INVALID_PARAMETER, SC_HANDLE{});
    if (recordExists(pszName))
        return failWith(QUIL_SVC_ERROR_SERVICE_EXISTS, SC_HANDLE{});
    if (long lErr = writeRecord(pszName, uType, uStart, uErrorControl, pszImagePath,
                                pszDisplayName ? pszDisplayName : pszName))
        return failWith(static_cast<uint32_t>(lErr), SC_HANDLE{});
    if (pidTag)
        *pidTag = 0;
    auto *pHandle = new QuilScHandle;
    pHandle->name = pszName;
    return failWith(QUIL_SVC_ERROR_SUCCESS, pHandle);
}

bool ChangeServiceConfigA(SC_HANDLE hService, uint32_t uType, uint32_t uStart, uint32_t uErrorControl,
                          const char *pszImagePath, const char *, uint32_t *pidTag, const char *, const char *,
                          const char *, const char *pszDisplayName) noexcept
{
    if (!hService || hService->fManager)
        return failWith(QUIL_SVC_ERROR_INVALID_HANDLE, false);
    if (!recordExists(hService->name))
        return failWith(QUIL_SVC_ERROR_SERVICE_DOES_NOT_EXIST, false);
    if (long lErr = writeRecord(hService->name, uType, uStart, uErrorControl, pszImagePath, pszDisplayName))
        return failWith(static_cast<uint32_t>(lErr), false);
    if (pidTag)
        *pidTag = 0;
    return failWith(QUIL_SVC_ERROR_SUCCESS, true);
}

bool ChangeServiceConfig2A(SC_HANDLE hService, uint32_t uLevel, void *pvInfo) noexcept
{
    if (!hService || hService->fManager)
        return failWith(QUIL_SVC_ERROR_INVALID_HANDLE, false);
    if (uLevel != SERVICE_CONFIG_DESCRIPTION || !pvInfo)
        return failWith(QUIL_SVC_ERROR_INVALID_PARAMETER, false);
    HKEY hKey = nullptr;
    long lErr = RegOpenKeyExA(HKEY_LOCAL_MACHINE, recordKey(hService->name).c_str(), 0, KEY_WRITE, &hKey);
    if (lErr != QUIL_REG_ERROR_SUCCESS)
        return failWith(QUIL_SVC_ERROR_SERVICE_DOES_NOT_EXIST, false);
    const char *pszDescription = static_cast<const SERVICE_DESCRIPTIONA *>(pvInfo)->lpDescription;
    lErr = pszDescription ? setString(hKey, "Description", pszDescription) : RegDeleteValueA(hKey, "Description");
    RegCloseKey(hKey);
    if (lErr == QUIL_REG_ERROR_FILE_NOT_FOUND && !pszDescription)
        lErr = QUIL_REG_ERROR_SUCCESS;
    return failWith(static_cast<uint32_t>(lErr), lErr == QUIL_REG_ERROR_SUCCESS);
}

bool DeleteService(SC_HANDLE hService) noexcept
{
    if (!hService || hService->fManager)
        return failWith(QUIL_SVC_ERROR_INVALID_HANDLE, false);
    HKEY hServices = nullptr;
    long lErr = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kszQuilSvcServicesKey, 0, KEY_WRITE, &hServices);
    if (lErr == QUIL_REG_ERROR_SUCCESS)
    {
        lErr = RegDeleteKeyA(hServices, hService->name.c_str());
        RegCloseKey(hServices);
    }
    if (lErr == QUIL_REG_ERROR_FILE_NOT_FOUND)
        lErr = QUIL_SVC_ERROR_SERVICE_DOES_NOT_EXIST;
    return failWith(static_cast<uint32_t>(lErr), lErr == QUIL_REG_ERROR_SUCCESS);
}

bool CloseServiceHandle(SC_HANDLE h) noexcept
{
    if (!h)
        return failWith(QUIL_SVC_ERROR_INVALID_HANDLE, false);
    delete h;
    return failWith(QUIL_SVC_ERROR_SUCCESS, true);
}
