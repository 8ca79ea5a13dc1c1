// The Win32 registry calls over the COM stand-in's registry store.
//
// Linux notes:
// - The machine's keys are the store's keys under "HKEY_LOCAL_MACHINE": one per-user file (see
//   com/registry.h) rather than a system database, and only reading is offered.
// - Values are strings only (REG_SZ), as the store keeps them.
// - An open key is its path: each query reads the store as it is at that moment, so a key removed
//   after it was opened answers ERROR_FILE_NOT_FOUND for its values.
#include <win/registry.h>

#include <com/registry.h>
#include <rt/string.h>
#include <rt/utf16.h>
#include <rt/utf8.h>

#include <cstring>
#include <new>
#include <string>

namespace win {

struct RegKey
{
    std::string strPath;
};

namespace {

constexpr char g_szRegLocalMachine[] = "HKEY_LOCAL_MACHINE";
constexpr long g_lRegErrorBadDb = 1009; // ERROR_BADDB: the store cannot be read

/** The store path of an open key or root; false for anything else. */
bool regKeyPath(HKEY hKey, std::string &rstrPath)
{
    if (hKey == HKEY_LOCAL_MACHINE)
        rstrPath = g_szRegLocalMachine;
    else if (hKey && (reinterpret_cast<uintptr_t>(hKey) & ~uintptr_t(0xf)) != 0x80000000u) // not another root
        rstrPath = hKey->strPath;
    else
        return false;
    return true;
}

/** UTF-16 to UTF-8; false for text that is not valid UTF-16. */
bool regUtf8(const char16_t *pwsz, std::string &rstr)
{
    rstr.clear();
    if (!pwsz || !*pwsz)
        return true;
    char *psz = nullptr;
    if (RTUtf16ToUtf8(pwsz, &psz) < 0)
        return false;
    rstr = psz;
    RTStrFree(psz);
    return true;
}

} // namespace

long RegOpenKeyExW(HKEY hKey, const char16_t *pwszSubKey, uint32_t fOptions, uint32_t fAccess, HKEY *phResult) noexcept
{
    if (!phResult || fOptions != 0)
        return ERROR_INVALID_PARAMETER;
    *phResult = nullptr;
    if ((fAccess & ~KEY_READ) != 0)
        return ERROR_ACCESS_DENIED;
    try
    {
        std::string strPath, strSubKey;
        if (!regKeyPath(hKey, strPath))
            return ERROR_INVALID_HANDLE;
        if (!regUtf8(pwszSubKey, strSubKey))
            return ERROR_INVALID_PARAMETER;
        if (!strSubKey.empty())
            strPath += '\\' + strSubKey;
        com::RegistryTree tree;
        if (FAILED(com::registryRead(com::registryPath(), tree)))
            return g_lRegErrorBadDb;
        if (!tree.keyExists(strPath))
            return ERROR_FILE_NOT_FOUND;
        *phResult = new RegKey{std::move(strPath)};
        return ERROR_SUCCESS;
    }
    catch (const std::bad_alloc &)
    {
        return ERROR_OUTOFMEMORY;
    }
}

long RegCloseKey(HKEY hKey) noexcept
{
    if (hKey == HKEY_LOCAL_MACHINE)
        return ERROR_SUCCESS;
    std::string strPath;
    if (!regKeyPath(hKey, strPath))
        return ERROR_INVALID_HANDLE;
    delete hKey;
    return ERROR_SUCCESS;
}

long RegQueryValueExW(HKEY hKey, const char16_t *pwszValueName, uint32_t *puReserved, uint32_t *puType,
                      uint8_t *pbData, uint32_t *pcbData) noexcept
{
    if (puReserved || (pbData && !pcbData))
        return ERROR_INVALID_PARAMETER;
    try
    {
        std::string strPath, strName;
        if (!regKeyPath(hKey, strPath))
            return ERROR_INVALID_HANDLE;
        if (!regUtf8(pwszValueName, strName))
            return ERROR_INVALID_PARAMETER;
        com::RegistryTree tree;
        if (FAILED(com::registryRead(com::registryPath(), tree)))
            return g_lRegErrorBadDb;
        const std::string *pstrValue = tree.value(strPath, strName);
        if (!pstrValue)
            return ERROR_FILE_NOT_FOUND;
        char16_t *pwszValue = nullptr;
        if (RTStrToUtf16(pstrValue->c_str(), &pwszValue) < 0)
            return g_lRegErrorBadDb;
        uint32_t const cbValue = static_cast<uint32_t>((RTUtf16Len(pwszValue) + 1) * sizeof(char16_t));
        long lErr = ERROR_SUCCESS;
        if (pbData && *pcbData < cbValue)
            lErr = ERROR_MORE_DATA;
        else if (pbData)
            std::memcpy(pbData, pwszValue, cbValue);
        RTUtf16Free(pwszValue);
        if (puType)
            *puType = REG_SZ;
        if (pcbData)
            *pcbData = cbValue;
        return lErr;
    }
    catch (const std::bad_alloc &)
    {
        return ERROR_OUTOFMEMORY;
    }
}

} // namespace win
