// Symbolic links on Linux.
//
// Linux notes:
// - Links have no type: RTSymlinkCreate checks the type for a valid value and stores nothing.
#include <rt/err.h>
#include <rt/symlink.h>

#include "fs-posix.h"

#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

/** VINF_SUCCESS when the path is a link, VERR_NOT_SYMLINK for another object, else the error. */
int checkIsLink(const char *pszPath, struct stat &St) noexcept
{
    // lstat looks at the link itself. stat would follow it, so a link to a file would count as no
    // link and a dangling one would fail.
    if (lstat(pszPath, &St) != 0)
        return rtFsErrnoStatus();
    return S_ISLNK(St.st_mode) ? VINF_SUCCESS : VERR_NOT_SYMLINK;
}

} // namespace

int RTSymlinkCreate(const char *pszSymlink, const char *pszTarget, RTSYMLINKTYPE enmType) noexcept
{
    if (!pszSymlink || !pszTarget)
        return VERR_INVALID_POINTER;
    // RTSYMLINKTYPE_UNKNOWN is the last valid type, so the upper bound lets it through.
    if (!*pszSymlink || !*pszTarget || enmType <= RTSYMLINKTYPE_INVALID || enmType > RTSYMLINKTYPE_UNKNOWN)
        return VERR_INVALID_PARAMETER;
    // The target text is stored as given and need not exist.
    return symlink(pszTarget, pszSymlink) == 0 ? VINF_SUCCESS : rtFsErrnoStatus();
}

int RTSymlinkDelete(const char *pszSymlink) noexcept
{
    if (!pszSymlink)
        return VERR_INVALID_POINTER;
    struct stat St;
    // unlink would remove a regular file just as readily, so other objects must be turned away
    // first.
    int const rc = checkIsLink(pszSymlink, St);
    if (RT_FAILURE(rc))
        return rc;
    return unlink(pszSymlink) == 0 ? VINF_SUCCESS : rtFsErrnoStatus();
}

bool RTSymlinkExists(const char *pszPath) noexcept
{
    struct stat St;
    return pszPath && lstat(pszPath, &St) == 0 && S_ISLNK(St.st_mode);
}

bool RTSymlinkIsDangling(const char *pszPath) noexcept
{
    struct stat St;
    // Without this check a missing path would fail stat with ENOENT and pass for a dangling link.
    if (!RTSymlinkExists(pszPath))
        return false;
    // stat follows the link. Other failures, such as EACCES, do not prove the target missing and
    // give false.
    return stat(pszPath, &St) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

int RTSymlinkRead(const char *pszSymlink, char *pszTarget, size_t cbTarget) noexcept
{
    if (!pszSymlink || !pszTarget)
        return VERR_INVALID_POINTER;
    struct stat St;
    int const rc = checkIsLink(pszSymlink, St);
    if (RT_FAILURE(rc))
        return rc;

    // The size lstat reports may be 0 (some file systems) or stale: read until it fits.
    std::vector<char> Buf;
    // readlink cuts silently, so only a result shorter than the buffer is known to be complete. A
    // reported size of 10 gives 11 bytes; if the target has since grown to 15, all 11 are filled
    // and the next round uses 22.
    for (size_t cbBuf = St.st_size > 0 ? size_t(St.st_size) + 1 : 256;; cbBuf *= 2)
    {
        try
        {
            Buf.resize(cbBuf);
        }
        catch (...)
        {
            return VERR_NO_MEMORY;
        }
        ssize_t const cch = readlink(pszSymlink, Buf.data(), cbBuf);
        // EINVAL here means the path stopped being a link after the check above.
        if (cch < 0)
            return errno == EINVAL ? VERR_NOT_SYMLINK : rtFsErrnoStatus();
        if (size_t(cch) < cbBuf)
        {
            size_t const cchTarget = size_t(cch);
            if (cchTarget + 1 <= cbTarget)
            {
                std::memcpy(pszTarget, Buf.data(), cchTarget);
                pszTarget[cchTarget] = '\0';
                return VINF_SUCCESS;
            }
            // A short buffer gets a terminated prefix: with cbTarget 5, four bytes and the
            // terminator. At 0 nothing is written, as cbTarget - 1 would wrap.
            if (cbTarget)
            {
                std::memcpy(pszTarget, Buf.data(), cbTarget - 1);
                pszTarget[cbTarget - 1] = '\0';
            }
            return VERR_BUFFER_OVERFLOW;
        }
    }
}
