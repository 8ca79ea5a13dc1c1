// The guest system's calls the router and its providers make beside the network calls: the
// calling thread's last error, drive links (DOS devices: "\??\X:") and devices opened by name
// ("\\.\Name") for their controls, all through the guest device port.
#pragma once

#include <cstdint>

namespace mpr {

using HANDLE = void *;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t(0));

inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr uint32_t ERROR_NOT_SUPPORTED = 50;

inline constexpr uint32_t DDD_RAW_TARGET_PATH = 0x1;
inline constexpr uint32_t DDD_REMOVE_DEFINITION = 0x2;
inline constexpr uint32_t DDD_EXACT_MATCH_ON_REMOVE = 0x4;
inline constexpr uint32_t DDD_NO_BROADCAST_SYSTEM = 0x8;

inline constexpr uint32_t GENERIC_READ = 0x80000000;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr uint32_t FILE_SHARE_READ = 0x1;
inline constexpr uint32_t FILE_SHARE_WRITE = 0x2;
inline constexpr uint32_t OPEN_EXISTING = 3;

uint32_t GetLastError() noexcept;
void SetLastError(uint32_t uError) noexcept;

/** Links, or with DDD_REMOVE_DEFINITION unlinks, a drive ("X:", any letter case) and a raw
 *  target path; false with the last error set. Only raw target paths are taken. */
bool DefineDosDeviceW(uint32_t fFlags, const char16_t *pwszDevice, const char16_t *pwszTarget) noexcept;
/** The drive's target, terminated twice, in cchMax characters: the characters written, or 0
 *  with the last error (ERROR_FILE_NOT_FOUND: no link). A null device (listing) is not taken. */
uint32_t QueryDosDeviceW(const char16_t *pwszDevice, char16_t *pwszTarget, uint32_t cchMax) noexcept;

/** Opens a device ("\\.\Name") of the guest machine; INVALID_HANDLE_VALUE and the last error
 *  when it cannot. Access, sharing and disposition are the caller's record only. */
HANDLE CreateFileW(const char16_t *pwszName, uint32_t fAccess, uint32_t fShare, void *pSecurity,
                   uint32_t uDisposition, uint32_t fAttributes, HANDLE hTemplate) noexcept;
/** One control; false with the last error. The overlapped record must be null. */
bool DeviceIoControl(HANDLE hDevice, uint32_t uCode, const void *pvIn, uint32_t cbIn, void *pvOut, uint32_t cbOut,
                     uint32_t *pcbReturned, void *pOverlapped) noexcept;
bool CloseHandle(HANDLE hObject) noexcept;

} // namespace mpr
