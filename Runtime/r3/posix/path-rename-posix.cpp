// Renaming and moving files and directories.
//
// Linux notes:
// - Without RTFILEMOVE_FLAGS_REPLACE the rename is renameat2 with RENAME_NOREPLACE, so an
//   existing target is never replaced, not even by a racing creator. Where the file system
//   refuses the flag, a file is renamed by linking the new name (which fails on an existing
//   target) and unlinking the old one; a directory then falls back to a check and a rename.
// - Moves across file systems copy the file and delete the source; directories are not moved
//   across file systems (VERR_NOT_SAME_DEVICE).
#include <rt/err.h>
#include <rt/file.h>
#include <rt/path.h>

#include "fs-posix.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace {

int renameNoReplace(const char *pszSrc, const char *pszDst, bool fIsDir) noexcept
{
    if (renameat2(AT_FDCWD, pszSrc, AT_FDCWD, pszDst, RENAME_NOREPLACE) == 0)
        return VINF_SUCCESS;
    if (errno != EINVAL && errno != ENOSYS)
        return rtFsErrnoStatus();

    if (!fIsDir)
    {
        if (link(pszSrc, pszDst) != 0)
            return rtFsErrnoStatus();
        if (unlink(pszSrc) != 0)
        {
            int const rc = rtFsErrnoStatus();
            unlink(pszDst);
            return rc;
        }
        return VINF_SUCCESS;
    }
    struct stat St;
    if (lstat(pszDst, &St) == 0)
        return VERR_ALREADY_EXISTS;
    return rename(pszSrc, pszDst) == 0 ? VINF_SUCCESS : rtFsErrnoStatus();
}

int moveByCopy(const char *pszSrc, const char *pszDst, unsigned fRename) noexcept
{
    if (fRename & RTFILEMOVE_FLAGS_REPLACE)
    {
        int rc = RTFileDelete(pszDst);
        if (RT_FAILURE(rc) && rc != VERR_FILE_NOT_FOUND)
            return rc;
    }
    int rc = RTFileCopyEx(pszSrc, pszDst, 0, nullptr, nullptr);
    if (RT_FAILURE(rc))
    {
        // A partial copy is ours to remove unless the target existed before (then the copy failed opening it).
        if (rc != VERR_ALREADY_EXISTS)
            RTFileDelete(pszDst);
        return rc;
    }
    return RTFileDelete(pszSrc);
}

} // namespace

int rtPathRenameWorker(const char *pszSrc, const char *pszDst, unsigned fRename, RTFMODE fExpectedType,
                       bool fCopyAllowed) noexcept
{
    struct stat St;
    if (lstat(pszSrc, &St) != 0)
        return rtFsErrnoStatus();
    bool const fIsDir = S_ISDIR(St.st_mode);
    if (fExpectedType == RTFS_TYPE_DIRECTORY && !fIsDir)
        return VERR_NOT_A_DIRECTORY;
    if (fExpectedType != 0 && fExpectedType != RTFS_TYPE_DIRECTORY && fIsDir)
        return VERR_IS_A_DIRECTORY;

    int rc;
    if (fRename & RTFILEMOVE_FLAGS_REPLACE)
        rc = rename(pszSrc, pszDst) == 0 ? VINF_SUCCESS : rtFsErrnoStatus();
    else
        rc = renameNoReplace(pszSrc, pszDst, fIsDir);
    if (rc == VERR_NOT_SAME_DEVICE && fCopyAllowed && S_ISREG(St.st_mode))
        rc = moveByCopy(pszSrc, pszDst, fRename);
    return rc;
}

int RTPathRename(const char *pszSrc, const char *pszDst, unsigned fRename) noexcept
{
    if (!RT_VALID_PTR(pszSrc) || !RT_VALID_PTR(pszDst))
        return VERR_INVALID_POINTER;
    if (!*pszSrc || !*pszDst || (fRename & ~RTFILEMOVE_FLAGS_REPLACE))
        return VERR_INVALID_PARAMETER;
    return rtPathRenameWorker(pszSrc, pszDst, fRename, 0, false);
}

int RTFileRename(const char *pszSrc, const char *pszDst, unsigned fRename) noexcept
{
    if (!RT_VALID_PTR(pszSrc) || !RT_VALID_PTR(pszDst))
        return VERR_INVALID_POINTER;
    if (fRename & ~RTFILEMOVE_FLAGS_REPLACE)
        return VERR_INVALID_PARAMETER;
    return rtPathRenameWorker(pszSrc, pszDst, fRename, RTFS_TYPE_FILE, false);
}

int RTFileMove(const char *pszSrc, const char *pszDst, unsigned fMove) noexcept
{
    if (!RT_VALID_PTR(pszSrc) || !RT_VALID_PTR(pszDst))
        return VERR_INVALID_POINTER;
    if (fMove & ~RTFILEMOVE_FLAGS_REPLACE)
        return VERR_INVALID_PARAMETER;
    return rtPathRenameWorker(pszSrc, pszDst, fMove, RTFS_TYPE_FILE, true);
}
