// The Win32 registry calls that user-mode libraries of the host make to read the machine's
// configuration: open a key below HKEY_LOCAL_MACHINE, read its string values, close it. The
// keys live in the COM stand-in's registry store, under the key "HKEY_LOCAL_MACHINE"; results
// are Win32 error numbers.
#pragma once

#include <win/winerror.h>

#include <cstdint>

namespace win {

struct RegKey; ///< an open key
using HKEY = RegKey *;

inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t(0x80000002));

inline constexpr uint32_t KEY_READ = 0x20019;
inline constexpr uint32_t REG_SZ = 1;

/** The result code of a Win32 error number: 0x8007xxxx, S_OK (0) for ERROR_SUCCESS. */
constexpr int32_t HRESULT_FROM_WIN32(long lErr) noexcept
{
    return lErr <= 0 ? static_cast<int32_t>(lErr)
                     : static_cast<int32_t>((static_cast<uint32_t>(lErr) & 0xffff) | 0x80070000u);
}

/**
 * Opens pwszSubKey below hKey (HKEY_LOCAL_MACHINE or a key opened here) for reading; an empty or
 * null sub-key opens hKey again. ERROR_FILE_NOT_FOUND when the key does not exist,
 * ERROR_ACCESS_DENIED for any access beyond KEY_READ, ERROR_INVALID_HANDLE for another root.
 */
long RegOpenKeyExW(HKEY hKey, const char16_t *pwszSubKey, uint32_t fOptions, uint32_t fAccess, HKEY *phResult) noexcept;
long RegCloseKey(HKEY hKey) noexcept;
/**
 * A string value (REG_SZ) in UTF-16 with its terminator; *pcbData is its size in bytes.
 * ERROR_FILE_NOT_FOUND for a missing value; with too small a buffer ERROR_MORE_DATA and the size
 * needed in *pcbData; a null pbData only asks for the size.
 */
long RegQueryValueExW(HKEY hKey, const char16_t *pwszValueName, uint32_t *puReserved, uint32_t *puType,
                      uint8_t *pbData, uint32_t *pcbData) noexcept;

} // namespace win
