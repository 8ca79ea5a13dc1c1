// The file API over POSIX descriptors (see win/fileapi.h).
#include <win/fileapi.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace win {
namespace {

constexpr uint32_t kFileMagic = 0x46494c45;

struct FileObject
{
    uint32_t u32Magic;
    int fd;
    bool fRead;
    bool fWrite;
};

thread_local DWORD t_dwLastError = ERROR_SUCCESS;

DWORD fromErrno(int iErr) noexcept
{
    switch (iErr)
    {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case EACCES: case EPERM: case EISDIR: return ERROR_ACCESS_DENIED;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EROFS: return ERROR_WRITE_PROTECT;
        case EEXIST: return ERROR_FILE_EXISTS;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case ENOSPC: case EDQUOT: return ERROR_DISK_FULL;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        default: return ERROR_GEN_FAILURE;
    }
}

BOOL fail(DWORD dwError) noexcept
{
    t_dwLastError = dwError;
    return 0;
}

BOOL failErrno() noexcept
{
    return fail(fromErrno(errno));
}

FileObject *fileOf(HANDLE h) noexcept
{
    auto *pFile = static_cast<FileObject *>(h);
    return h && h != INVALID_HANDLE_VALUE && pFile->u32Magic == kFileMagic ? pFile : nullptr;
}

} // namespace

HANDLE CreateFileA(const char *pszFileName, DWORD fDesiredAccess, DWORD /*fShareMode*/, void * /*pSecurityAttributes*/,
                   DWORD dwCreationDisposition, DWORD /*fFlagsAndAttributes*/, HANDLE /*hTemplateFile*/) noexcept
{
    if (!pszFileName || !*pszFileName)
    {
        fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    bool const fRead = fDesiredAccess & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
    bool fWrite = fDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA);
    bool const fAppend = !fWrite && (fDesiredAccess & FILE_APPEND_DATA);
    if (fAppend && (fDesiredAccess & (FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA)) == (FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA))
        fWrite = true;

    int fFlags = O_CLOEXEC | O_NOCTTY;
    fFlags |= fRead && fWrite ? O_RDWR : fWrite ? O_WRONLY : O_RDONLY;
    if (fAppend)
        fFlags |= O_APPEND;
    switch (dwCreationDisposition)
    {
        case CREATE_ALWAYS: fFlags |= O_CREAT | O_TRUNC; break;
        case OPEN_EXISTING: break;
        default:
            fail(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
    }
    auto *pFile = new (std::nothrow) FileObject{kFileMagic, -1, fRead || !fWrite, fWrite};
    if (!pFile)
    {
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    pFile->fd = open(pszFileName, fFlags, 0666);
    if (pFile->fd < 0)
    {
        failErrno();
        delete pFile;
        return INVALID_HANDLE_VALUE;
    }
    return pFile;
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, LARGE_INTEGER *pNewFilePointer,
                      DWORD dwMoveMethod) noexcept
{
    FileObject *pFile = fileOf(hFile);
    if (!pFile)
        return fail(ERROR_INVALID_HANDLE);
    int iWhence;
    switch (dwMoveMethod)
    {
        case FILE_BEGIN: iWhence = SEEK_SET; break;
        case FILE_CURRENT: iWhence = SEEK_CUR; break;
        case FILE_END: iWhence = SEEK_END; break;
        default: return fail(ERROR_INVALID_PARAMETER);
    }
    off_t const off = lseek(pFile->fd, liDistanceToMove.QuadPart, iWhence);
    if (off < 0)
        return errno == EINVAL ? fail(ERROR_NEGATIVE_SEEK) : failErrno();
    if (pNewFilePointer)
        pNewFilePointer->QuadPart = off;
    return 1;
}

BOOL WriteFile(HANDLE hFile, const void *pvBuffer, DWORD cbToWrite, DWORD *pcbWritten, void *pOverlapped) noexcept
{
    if (pcbWritten)
        *pcbWritten = 0;
    FileObject *pFile = fileOf(hFile);
    if (!pFile)
        return fail(ERROR_INVALID_HANDLE);
    if (pOverlapped || (!pvBuffer && cbToWrite))
        return fail(ERROR_INVALID_PARAMETER);
    if (!pFile->fWrite)
        return fail(ERROR_ACCESS_DENIED);
    auto const *pb = static_cast<const uint8_t *>(pvBuffer);
    DWORD cbDone = 0;
    while (cbDone < cbToWrite)
    {
        ssize_t const cb = write(pFile->fd, pb + cbDone, cbToWrite - cbDone);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb <= 0)
        {
            if (pcbWritten)
                *pcbWritten = cbDone;
            return cb == 0 ? fail(ERROR_DISK_FULL) : failErrno();
        }
        cbDone += DWORD(cb);
    }
    if (pcbWritten)
        *pcbWritten = cbDone;
    return 1;
}

BOOL ReadFile(HANDLE hFile, void *pvBuffer, DWORD cbToRead, DWORD *pcbRead, void *pOverlapped) noexcept
{
    if (pcbRead)
        *pcbRead = 0;
    FileObject *pFile = fileOf(hFile);
    if (!pFile)
        return fail(ERROR_INVALID_HANDLE);
    if (pOverlapped || (!pvBuffer && cbToRead))
        return fail(ERROR_INVALID_PARAMETER);
    if (!pFile->fRead)
        return fail(ERROR_ACCESS_DENIED);
    auto *pb = static_cast<uint8_t *>(pvBuffer);
    DWORD cbDone = 0;
    while (cbDone < cbToRead)
    {
        ssize_t const cb = read(pFile->fd, pb + cbDone, cbToRead - cbDone);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb < 0)
            return failErrno();
        if (cb == 0)
            break;
        cbDone += DWORD(cb);
    }
    if (pcbRead)
        *pcbRead = cbDone;
    return 1;
}

BOOL CloseHandle(HANDLE hObject) noexcept
{
    FileObject *pFile = fileOf(hObject);
    if (!pFile)
        return fail(ERROR_INVALID_HANDLE);
    pFile->u32Magic = ~kFileMagic;
    int const iRc = close(pFile->fd);
    int const iErr = errno;
    delete pFile;
    // The descriptor is gone whatever close says; only a failed write-back is worth telling.
    return iRc == 0 || iErr == EINTR ? 1 : fail(fromErrno(iErr));
}

BOOL DeleteFileA(const char *pszFileName) noexcept
{
    if (!pszFileName || !*pszFileName)
        return fail(ERROR_INVALID_PARAMETER);
    return unlink(pszFileName) == 0 ? 1 : failErrno();
}

DWORD GetLastError() noexcept
{
    return t_dwLastError;
}

void SetLastError(DWORD dwError) noexcept
{
    t_dwLastError = dwError;
}

} // namespace win
