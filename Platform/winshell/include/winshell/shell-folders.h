// The guest shell's folder lookup as its programs call it: a user's special folders by their
// numbers, UTF-16 paths, result codes of the component model.
#pragma once

#include <cstdint>

inline constexpr int CSIDL_PERSONAL = 0x05;   ///< the user's documents
inline constexpr int CSIDL_APPDATA = 0x1A;    ///< the user's application data
inline constexpr uint32_t SHGFP_TYPE_CURRENT = 0;
inline constexpr int32_t QUIL_SHELL_S_OK = 0;
inline constexpr int32_t QUIL_SHELL_E_FAIL = static_cast<int32_t>(0x80004005);
/** The characters a folder path may take, its terminator included. */
inline constexpr unsigned QUIL_SHELL_MAX_PATH = 260;

/** The folder's path into pwszPath (QUIL_SHELL_MAX_PATH characters); E_FAIL when the folder
 *  cannot be determined, does not exist or does not fit. */
int32_t SHGetFolderPathW(void *hwnd, int iFolder, void *hToken, uint32_t fFlags, char16_t *pwszPath);
