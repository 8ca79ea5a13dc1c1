// Files on Linux descriptors.
//
// Linux notes:
// - The handle is the descriptor. Every descriptor is close-on-exec unless RTFILE_O_INHERIT
//   asks for inheritance.
// - Sharing (RTFILE_O_DENY_*) is checked for a valid value and otherwise not enforced: Linux
//   has no share modes. RTFILE_O_NOT_CONTENT_INDEXED and the attribute-access bits are
//   checked and have no effect.
// - RTFILE_O_NO_CACHE and RTFILE_O_ASYNC_IO are accepted and change nothing (O_DIRECT would
//   fail every unaligned read); RTFILE_O_WRITE_THROUGH is O_DSYNC.
// - A created file takes the create-mode bits when they are not 0, else 0666, less the umask.
// - Reads and writes that the system refuses are not retried in smaller pieces, and a write
//   beyond the largest file size is reported as VERR_FILE_TOO_BIG by the system itself.
// - Locks are open-file-description locks: they conflict between separate opens of a file,
//   also inside one process, never between the users of one handle. A length of 0 names no
//   bytes, which Linux cannot lock: VERR_INVALID_PARAMETER. A region that runs past the
//   largest offset locks to the end of the file and beyond. Changing a lock's kind is one
//   atomic step: when it fails the old lock stays (VERR_FILE_LOCK_VIOLATION), so
//   VERR_FILE_LOCK_LOST does not occur.
// - RTFileSetMode applies the permission, set-id and sticky bits; the attribute half has no
//   counterpart. RTFileSetTimes cannot set the birth or change time.
// - A file to be read whole is opened without waiting (a FIFO's open would wait for a writer
//   for ever) and must be a regular file.
#include <rt/err.h>
#include <rt/file.h>
#include <rt/path.h>

#include "fs-posix.h"
#include "../../common/file/file-internal.h"
#include "../../common/fs/fs-internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

bool toFd(RTFILEHANDLE File, int &fd) noexcept
{
    if (File > static_cast<RTFILEHANDLE>(INT_MAX))
        return false;
    fd = static_cast<int>(File);
    return true;
}

int posixOpenFlags(uint32_t fOpen) noexcept
{
    int fFlags = 0;
    switch (fOpen & RTFILE_O_ACCESS_MASK)
    {
        case RTFILE_O_READ: fFlags = O_RDONLY; break;
        case RTFILE_O_WRITE: fFlags = O_WRONLY; break;
        default: fFlags = O_RDWR; break;
    }
    if ((fOpen & RTFILE_O_APPEND) && (fOpen & RTFILE_O_WRITE))
        fFlags |= O_APPEND;
    switch (fOpen & RTFILE_O_ACTION_MASK)
    {
        case RTFILE_O_OPEN_CREATE: fFlags |= O_CREAT; break;
        case RTFILE_O_CREATE: fFlags |= O_CREAT | O_EXCL; break;
        case RTFILE_O_CREATE_REPLACE: fFlags |= O_CREAT | O_TRUNC; break;
        default: break;
    }
    if (fOpen & RTFILE_O_TRUNCATE)
        fFlags |= O_TRUNC;
    if (!(fOpen & RTFILE_O_INHERIT))
        fFlags |= O_CLOEXEC;
    if (fOpen & RTFILE_O_WRITE_THROUGH)
        fFlags |= O_DSYNC;
    return fFlags | O_NOCTTY;
}

int lockRegion(RTFILEHANDLE File, unsigned fLock, short iType, int64_t offLock, uint64_t cbLock) noexcept
{
    int fd;
    if (!toFd(File, fd))
        return VERR_INVALID_HANDLE;
    if (offLock < 0 || cbLock == 0)
        return VERR_INVALID_PARAMETER;

    struct flock Lock = {};
    Lock.l_type = iType;
    Lock.l_whence = SEEK_SET;
    Lock.l_start = offLock;
    Lock.l_len = cbLock > static_cast<uint64_t>(INT64_MAX - offLock) ? 0 : static_cast<off_t>(cbLock);
    int const iCmd = fLock & RTFILE_LOCK_WAIT ? F_OFD_SETLKW : F_OFD_SETLK;
    int rcSys;
    do
        rcSys = fcntl(fd, iCmd, &Lock);
    while (rcSys != 0 && errno == EINTR);
    if (rcSys == 0)
        return VINF_SUCCESS;
    if (errno == EAGAIN || errno == EACCES)
        return VERR_FILE_LOCK_VIOLATION;
    return rtFsErrnoStatus();
}

short lockType(unsigned fLock) noexcept
{
    return fLock & RTFILE_LOCK_WRITE ? F_WRLCK : F_RDLCK;
}

} // namespace

int RTFileOpen(RTFILEHANDLE *pFile, const char *pszFilename, uint64_t fOpen) noexcept
{
    if (!RT_VALID_PTR(pFile) || !RT_VALID_PTR(pszFilename))
        return VERR_INVALID_PARAMETER;
    *pFile = NIL_RTFILEHANDLE;
    int rc = rtFileRecalcAndValidateFlags(&fOpen);
    if (RT_FAILURE(rc))
        return rc;

    mode_t fCreateMode = static_cast<mode_t>((fOpen & RTFILE_O_CREATE_MODE_MASK) >> RTFILE_O_CREATE_MODE_SHIFT);
    if (fCreateMode == 0)
        fCreateMode = 0666;
    int fd;
    do
        fd = open(pszFilename, posixOpenFlags(static_cast<uint32_t>(fOpen)), fCreateMode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return rtFsErrnoStatus();
    *pFile = static_cast<RTFILEHANDLE>(fd);
    return VINF_SUCCESS;
}

int rtFileOpenRegularForRead(RTFILEHANDLE *pFile, const char *pszFilename, uint64_t fOpen) noexcept
{
    *pFile = NIL_RTFILEHANDLE;
    fOpen |= RTFILE_O_READ | RTFILE_O_OPEN;
    int rc = rtFileRecalcAndValidateFlags(&fOpen);
    if (RT_FAILURE(rc))
        return rc;
    // Non-blocking only for the open: the type is known before anything waits on the file.
    int fd;
    do
        fd = open(pszFilename, posixOpenFlags(static_cast<uint32_t>(fOpen)) | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return rtFsErrnoStatus();
    struct stat st;
    if (fstat(fd, &st) != 0)
        rc = rtFsErrnoStatus();
    else if (S_ISDIR(st.st_mode))
        rc = VERR_IS_A_DIRECTORY;
    else if (!S_ISREG(st.st_mode))
        rc = VERR_NOT_A_FILE;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        rc = rtFsErrnoStatus();
    if (RT_FAILURE(rc))
    {
        close(fd);
        return rc;
    }
    *pFile = static_cast<RTFILEHANDLE>(fd);
    return VINF_SUCCESS;
}

int RTFileOpenBitBucket(RTFILEHANDLE *phFile, uint64_t fAccess) noexcept
{
    if (fAccess != RTFILE_O_READ && fAccess != RTFILE_O_WRITE && fAccess != RTFILE_O_READWRITE)
        return VERR_INVALID_PARAMETER;
    return RTFileOpen(phFile, "/dev/null", fAccess | RTFILE_O_OPEN | RTFILE_O_DENY_NONE);
}

int RTFileFromNative(RTFILEHANDLE *pFile, intptr_t uNative) noexcept
{
    *pFile = static_cast<RTFILEHANDLE>(uNative);
    return uNative < 0 || uNative > INT_MAX ? VERR_INVALID_HANDLE : VINF_SUCCESS;
}

intptr_t RTFileToNative(RTFILEHANDLE File) noexcept
{
    return static_cast<intptr_t>(File);
}

int RTFileClose(RTFILEHANDLE File) noexcept
{
    if (File == NIL_RTFILEHANDLE)
        return VINF_SUCCESS;
    int fd;
    if (!toFd(File, fd))
        return VERR_INVALID_HANDLE;
    // Linux releases the descriptor even when close reports EINTR: never close it twice.
    if (close(fd) != 0 && errno != EINTR)
        return rtFsErrnoStatus();
    return VINF_SUCCESS;
}

bool RTFileIsValid(RTFILEHANDLE File) noexcept
{
    int fd;
    return File != NIL_RTFILEHANDLE && toFd(File, fd) && fcntl(fd, F_GETFD) != -1;
}

int RTFileRead(RTFILEHANDLE File, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept
{
    if (pcbRead)
        *pcbRead = 0;
    if (cbToRead == 0)
        return VINF_SUCCESS;
    if (cbToRead > UINT32_MAX)
        return VERR_NUMBER_TOO_BIG;
    int fd;
    if (!toFd(File, fd))
        return VERR_INVALID_HANDLE;

    auto *pbBuf = static_cast<uint8_t *>(pvBuf);
    size_t cbDone = 0;
    while (cbDone < cbToRead)
    {
        ssize_t const cb = read(fd, pbBuf + cbDone, cbToRead - cbDone);
        if (cb < 0)
        {
            if (errno == EINTR)
                continue;
            return rtFsErrnoStatus();
        }
        if (pcbRead)
        {
            *pcbRead = static_cast<size_t>(cb);
            return VINF_SUCCESS;
        }
        if (cb == 0)
            return VERR_EOF;
        cbDone += static_cast<size_t>(cb);
    }
    return VINF_SUCCESS;
}

int RTFileWrite(RTFILEHANDLE File, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) noexcept
{
    if (pcbWritten)
        *pcbWritten = 0;
    if (cbToWrite == 0)
        return VINF_SUCCESS;
    if (cbToWrite > UINT32_MAX)
        return VERR_NUMBER_TOO_BIG;
    int fd;
    if (!toFd(File, fd))
        return VERR_INVALID_HANDLE;

    auto const *pbBuf = static_cast<const uint8_t *>(pvBuf);
    size_t cbDone = 0;
    while (cbDone < cbToWrite)
    {
        ssize_t const cb = write(fd, pbBuf + cbDone, cbToWrite - cbDone);
        if (cb < 0)
        {
            if (errno == EINTR)
                continue;
            return rtFsErrnoStatus();
        }
        if (pcbWritten)
        {
            *pcbWritten = static_cast<size_t>(cb);
            return VINF_SUCCESS;
        }
        if (cb == 0)
            return VERR_WRITE_ERROR;
        cbDone += static_cast<size_t>(cb);
    }
    return VINF_SUCCESS;
}

int RTFileReadAt(RTFILEHANDLE File, int64_t off, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept
{
    int rc = RTFileSeek(File, off, RTFILE_SEEK_BEGIN, nullptr);
    return RT_SUCCESS(rc) ? RTFileRead(File, pvBuf, cbToRead, pcbRead) : rc;
}

int RTFileWriteAt(RTFILEHANDLE File, int64_t off, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) noexcept
{
    int rc = RTFileSeek(File, off, RTFILE_SEEK_BEGIN, nullptr);
    return RT_SUCCESS(rc) ? RTFileWrite(File, pvBuf, cbToWrite, pcbWritten) : rc;
}

int RTFileSeek(RTFILEHANDLE File, int64_t offSeek, unsigned uMethod, uint64_t *poffActual) noexcept
{
    static const int s_aiWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (uMethod > RTFILE_SEEK_END)
        return VERR_INVALID_PARAMETER;
    int fd;
    if (!toFd(File, fd))
        return VERR_INVALID_HANDLE;
    off_t const offNew = lseek(fd, offSeek, s_aiWhence[uMethod]);
    if (offNew < 0)
        return rtFsErrnoStatus();
    if (poffActual)
        *poffActual = static_cast<uint64_t>(offNew);
    return VINF_SUCCESS;
}

uint64_t RTFileTell(RTFILEHANDLE File) noexcept
{
    uint64_t off;
    return RT_SUCCESS(RTFileSeek(File, 0, RTFILE_SEEK_CURRENT, &off)) ? off : ~UINT64_C(0);
}

int RTFileFlush(RTFILEHANDLE File) noexcept
{
    int fd;
    if (!toFd(File, fd))
        return VERR_INVALID_HANDLE;
    return fsync(fd) == 0 ? VINF_SUCCESS : rtFsErrnoStatus();
}

int RTFileGetSize(RTFILEHANDLE File, uint64_t *pcbSize) noexcept
{
    int fd;
    if (!toFd(File, fd))
        return VERR_INVALID_HANDLE;
    struct stat St;
    if (fstat(fd, &St) != 0)
        return rtFsErrnoStatus();
    *pcbSize = static_cast<uint64_t>(St.st_size);
    return VINF_SUCCESS;
}

int RTFileSetSize(RTFILEHANDLE File, uint64_t cbSize) noexcept
{
    int fd;
    if (!toFd(File, fd))
        return VERR_INVALID_HANDLE;
    if (cbSize > static_cast<uint64_t>(INT64_MAX))
        return VERR_FILE_TOO_BIG;
    return ftruncate(fd, static_cast<off_t>(cbSize)) == 0 ? VINF_SUCCESS : rtFsErrnoStatus();
}

int RTFileGetMaxSizeEx(RTFILEHANDLE, uint64_t *) noexcept
{
    return VERR_NOT_IMPLEMENTED;
}

uint64_t RTFileGetMaxSize(RTFILEHANDLE File) noexcept
{
    uint64_t cbMax;
    return RT_SUCCESS(RTFileGetMaxSizeEx(File, &cbMax)) ? cbMax : ~UINT64_C(0);
}

int RTFileQueryFsSizes(RTFILEHANDLE, int64_t *, int64_t *, uint32_t *, uint32_t *) noexcept
{
    return VERR_NOT_SUPPORTED;
}

int RTFileLock(RTFILEHANDLE File, unsigned fLock, int64_t offLock, uint64_t cbLock) noexcept
{
    if (fLock > 3)
        return VERR_INVALID_PARAMETER;
    return lockRegion(File, fLock, lockType(fLock), offLock, cbLock);
}

int RTFileUnlock(RTFILEHANDLE File, int64_t offLock, uint64_t cbLock) noexcept
{
    return lockRegion(File, 0, F_UNLCK, offLock, cbLock);
}

int RTFileChangeLock(RTFILEHANDLE File, unsigned fLock, int64_t offLock, uint64_t cbLock) noexcept
{
    if (fLock > 3)
        return VERR_INVALID_PARAMETER;
    // A new lock over a region this description holds replaces the old one atomically.
    return lockRegion(File, fLock, lockType(fLock), offLock, cbLock);
}

int RTFileQueryInfo(RTFILEHANDLE File, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAdditionalAttribs) noexcept
{
    int fd;
    if (File == NIL_RTFILEHANDLE || !RT_VALID_PTR(pObjInfo) || !rtFsIsValidAttrAdd(enmAdditionalAttribs))
        return VERR_INVALID_PARAMETER;
    if (!toFd(File, fd))
        return VERR_INVALID_HANDLE;
    struct statx Stx;
    int rc = rtFsStatx(fd, "", AT_EMPTY_PATH, &Stx);
    if (RT_SUCCESS(rc))
        rtFsObjInfoFromStatx(pObjInfo, Stx, nullptr, enmAdditionalAttribs);
    return rc;
}

int RTFileSetTimes(RTFILEHANDLE File, PCRTTIMEVALUE pAccessTime, PCRTTIMEVALUE pModificationTime,
                   PCRTTIMEVALUE, PCRTTIMEVALUE pBirthTime) noexcept
{
    if (!pAccessTime && !pModificationTime && !pBirthTime)
        return VINF_SUCCESS;
    int fd;
    if (!toFd(File, fd))
        return VERR_INVALID_HANDLE;
    timespec aTimes[2];
    PCRTTIMEVALUE apTimes[2] = {pAccessTime, pModificationTime};
    for (unsigned i = 0; i < 2; i++)
        aTimes[i] = apTimes[i] ? rtFsTimespecFromTime(*apTimes[i]) : timespec{0, UTIME_OMIT};
    return futimens(fd, aTimes) == 0 ? VINF_SUCCESS : rtFsErrnoStatus();
}

int RTFileSetMode(RTFILEHANDLE File, RTFMODE fMode) noexcept
{
    fMode = rtFsModeComplete(fMode, nullptr, 0);
    if (!rtFsModeCheck(fMode))
        return VERR_INVALID_PARAMETER;
    int fd;
    if (!toFd(File, fd))
        return VERR_INVALID_HANDLE;
    return fchmod(fd, fMode & RTFS_UNIX_ALL_ACCESS_PERMS) == 0 ? VINF_SUCCESS : rtFsErrnoStatus();
}

int RTFileDelete(const char *pszFilename) noexcept
{
    return unlink(pszFilename) == 0 ? VINF_SUCCESS : rtFsErrnoStatus();
}

bool RTFileExists(const char *pszPath) noexcept
{
    RTFSOBJINFO Info;
    return RT_SUCCESS(RTPathQueryInfoEx(pszPath, &Info, RTFSOBJATTRADD_NOTHING, RTPATH_F_FOLLOW_LINK))
        && RTFS_IS_FILE(Info.Attr.fMode)
        && !(Info.Attr.fMode & (RTFS_DOS_REPARSE_POINT | RTFS_DOS_DEVICE));
}
