// The platform's error numbers that the stand-ins here answer with (GetLastError, the
// registry's results).
#pragma once

namespace win {

inline constexpr long ERROR_SUCCESS = 0;
inline constexpr long ERROR_FILE_NOT_FOUND = 2;
inline constexpr long ERROR_PATH_NOT_FOUND = 3;
inline constexpr long ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr long ERROR_ACCESS_DENIED = 5;
inline constexpr long ERROR_INVALID_HANDLE = 6;
inline constexpr long ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr long ERROR_OUTOFMEMORY = 14;
inline constexpr long ERROR_WRITE_PROTECT = 19;
inline constexpr long ERROR_GEN_FAILURE = 31;
inline constexpr long ERROR_FILE_EXISTS = 80;
inline constexpr long ERROR_INVALID_PARAMETER = 87;
inline constexpr long ERROR_DISK_FULL = 112;
inline constexpr long ERROR_NEGATIVE_SEEK = 131;
inline constexpr long ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr long ERROR_MORE_DATA = 234;

} // namespace win
