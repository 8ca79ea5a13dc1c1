// The guest's registry as its programs call it: open, create, query, set and delete keys and
// values under the local-machine and current-user roots, platform error numbers as results.
#pragma once

#include <cstdint>

struct QuilRegKey;
using HKEY = QuilRegKey *;

inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t(0x80000001));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t(0x80000002));

inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;

inline constexpr uint32_t KEY_READ = 0x20019;
inline constexpr uint32_t KEY_WRITE = 0x20006;
inline constexpr uint32_t KEY_WOW64_64KEY = 0x100;

inline constexpr long QUIL_REG_ERROR_SUCCESS = 0;
inline constexpr long QUIL_REG_ERROR_FILE_NOT_FOUND = 2;
inline constexpr long QUIL_REG_ERROR_INVALID_HANDLE = 6;
inline constexpr long QUIL_REG_ERROR_INVALID_PARAMETER = 87;
inline constexpr long QUIL_REG_ERROR_MORE_DATA = 234;
inline constexpr long QUIL_REG_ERROR_NO_MORE_ITEMS = 259;

long RegOpenKeyExA(HKEY hKey, const char *pszSubKey, uint32_t fOptions, uint32_t fAccess, HKEY *phResult);
/** Creates the key and its missing parents, or opens it. */
long RegCreateKeyExA(HKEY hKey, const char *pszSubKey, uint32_t fAccess, HKEY *phResult);
long RegCloseKey(HKEY hKey);
/** With too small a buffer: ERROR_MORE_DATA and the size needed in *pcbData. */
long RegQueryValueExA(HKEY hKey, const char *pszValue, uint32_t *puReserved, uint32_t *puType, void *pvData,
                      uint32_t *pcbData);
long RegSetValueExA(HKEY hKey, const char *pszValue, uint32_t uReserved, uint32_t uType, const void *pvData,
                    uint32_t cbData);
long RegDeleteValueA(HKEY hKey, const char *pszValue);
/** Deletes a key without subkeys. */
long RegDeleteKeyA(HKEY hKey, const char *pszSubKey);
/** The name of the subkey at an index; ERROR_NO_MORE_ITEMS past the last. */
long RegEnumKeyA(HKEY hKey, uint32_t iIndex, char *pszName, uint32_t cchName);
