// The platform's file API in the subset console programs use to open, position, read, write,
// close and delete files, over POSIX descriptors, with the platform's error numbers through
// GetLastError. It stands alone: the target QuilWin-file links nothing of the runtime.
//
// Linux notes:
// - Access: GENERIC_READ, GENERIC_ALL or FILE_READ_DATA read; GENERIC_WRITE, GENERIC_ALL or
//   FILE_WRITE_DATA write. FILE_APPEND_DATA without the data-write rights opens for appending:
//   it writes when the mask also holds FILE_WRITE_ATTRIBUTES and FILE_WRITE_EA (the generic
//   write rights less FILE_WRITE_DATA, 0x120114); beside GENERIC_READ alone (0x80000004) the
//   handle only reads and refuses writes with ERROR_ACCESS_DENIED. A mask that neither reads
//   nor writes opens for reading.
// - Sharing (FILE_SHARE_*) is accepted and not enforced; the attributes, the security record
//   and the template are not used.
// - Only CREATE_ALWAYS (create or truncate) and OPEN_EXISTING are taken; other dispositions
//   are ERROR_INVALID_PARAMETER.
// - The last error is the platform number of the errno a call failed with (a small table;
//   numbers without an entry are ERROR_GEN_FAILURE).
#pragma once

#include <win/winerror.h>

#include <cstdint>

namespace win {

using DWORD = uint32_t;
using BOOL = int32_t;
using HANDLE = void *;

union LARGE_INTEGER
{
    struct
    {
        uint32_t LowPart;
        int32_t HighPart;
    } u;
    int64_t QuadPart;
};

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t(0));

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_ALL = 0x10000000;
inline constexpr DWORD FILE_READ_DATA = 0x0001;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002;
inline constexpr DWORD FILE_APPEND_DATA = 0x0004;
inline constexpr DWORD FILE_WRITE_EA = 0x0010;
inline constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;
inline constexpr DWORD READ_CONTROL = 0x00020000;
inline constexpr DWORD SYNCHRONIZE = 0x00100000;

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;

inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;


/** INVALID_HANDLE_VALUE on failure. */
HANDLE CreateFileA(const char *pszFileName, DWORD fDesiredAccess, DWORD fShareMode, void *pSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD fFlagsAndAttributes, HANDLE hTemplateFile) noexcept;
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, LARGE_INTEGER *pNewFilePointer,
                      DWORD dwMoveMethod) noexcept;
/** Writes at the position, or at the end for a handle that appends; the overlapped record must be null. */
BOOL WriteFile(HANDLE hFile, const void *pvBuffer, DWORD cbToWrite, DWORD *pcbWritten, void *pOverlapped) noexcept;
/** Reads at the position; at the end it succeeds with 0 bytes. */
BOOL ReadFile(HANDLE hFile, void *pvBuffer, DWORD cbToRead, DWORD *pcbRead, void *pOverlapped) noexcept;
BOOL CloseHandle(HANDLE hObject) noexcept;
BOOL DeleteFileA(const char *pszFileName) noexcept;
/** The calling thread's last error. */
DWORD GetLastError() noexcept;
void SetLastError(DWORD dwError) noexcept;

} // namespace win
