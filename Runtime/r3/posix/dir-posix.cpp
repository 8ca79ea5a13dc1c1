// Creating, removing, renaming and flushing directories.
//
// Linux notes:
// - A created directory takes the mode's permission bits, or 0777 when the caller gave none,
//   less the umask (the mode normalised from 0 would give 0666, a directory only root could
//   enter). There is no not-content-indexed attribute to set.
// - RTDirCreateFullPath splits at '/' only and writes '/' back: '\' is a name character here.
//   A path that exists but is not a directory is VERR_ALREADY_EXISTS, not success. It makes
//   only the folders that are not there (asked from the end), so that a path with many
//   folders above it does not lock each of them for a create.
// - RTDirFlush and RTDirFlushParent fsync the directory, so a rename or creation in it is on
//   the disk when they return.
#include <rt/dir.h>
#include <rt/err.h>
#include <rt/path.h>
#include <rt/rand.h>
#include <rt/string.h>

#include "fs-posix.h"
#include "../../common/fs/fs-internal.h"
#include "../../common/path/path-internal.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// RTDirCreate, where an existing object counts as success; for the last component it must be
// a directory.
int createIfMissing(const char *pszPath, RTFMODE fMode, bool fLast) noexcept
{
    int rc = RTDirCreate(pszPath, fMode);
    if (rc != VERR_ALREADY_EXISTS)
        return rc;
    struct stat St;
    return !fLast || (stat(pszPath, &St) == 0 && S_ISDIR(St.st_mode)) ? VINF_SUCCESS : VERR_ALREADY_EXISTS;
}

} // namespace

bool RTDirExists(const char *pszPath) noexcept
{
    struct stat St;
    return RT_VALID_PTR(pszPath) && stat(pszPath, &St) == 0 && S_ISDIR(St.st_mode);
}

int RTDirCreate(const char *pszPath, RTFMODE fMode) noexcept
{
    RTFMODE const fComplete = rtFsModeComplete(fMode, pszPath, 0);
    if (!rtFsModeCheckConsistency(fComplete))
        return VERR_INVALID_FMODE;
    mode_t const fPerms = fMode & RTFS_UNIX_ALL_PERMS ? fMode & RTFS_UNIX_ALL_ACCESS_PERMS : 0777;
    return mkdir(pszPath, fPerms) == 0 ? VINF_SUCCESS : rtFsErrnoStatus();
}

int RTDirCreateTemp(char *pszTemplate, RTFMODE fMode) noexcept
{
    if (!pszTemplate)
        return VERR_INVALID_POINTER;
    char *pszName = RTPathFilename(pszTemplate);
    if (!pszName)
        return VERR_INVALID_PARAMETER;
    // The longest run of X in the name, the last one among equals.
    char *pchX = nullptr;
    size_t cchX = 0;
    for (char *pch = pszName; *pch;)
    {
        size_t cch = 0;
        while (pch[cch] == 'X')
            cch++;
        if (cch && cch >= cchX)
        {
            pchX = pch;
            cchX = cch;
        }
        pch += cch ? cch : 1;
    }
    if (!cchX)
        return VERR_INVALID_PARAMETER;

    // Lower case and digits only: a replacement never holds an X, and names stay distinct on
    // file systems that ignore case. Short runs try every name, from a random one on.
    static const char s_szChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t const cChars = sizeof(s_szChars) - 1;
    uint64_t cNames = 1;
    for (size_t i = 0; i < cchX && cNames <= 10000; i++)
        cNames *= cChars;
    bool const fEvery = cNames <= 10000;
    uint64_t uName = fEvery ? RTRandU64Ex(0, cNames - 1) : 0;
    unsigned const cTries = fEvery ? static_cast<unsigned>(cNames) : 10000;
    int rc = VERR_ALREADY_EXISTS;
    for (unsigned iTry = 0; iTry < cTries && rc == VERR_ALREADY_EXISTS; iTry++)
    {
        if (fEvery)
        {
            uint64_t u = (uName + iTry) % cNames;
            for (size_t i = 0; i < cchX; i++, u /= cChars)
                pchX[i] = s_szChars[u % cChars];
        }
        else
            for (size_t i = 0; i < cchX; i++)
                pchX[i] = s_szChars[RTRandU32Ex(0, static_cast<uint32_t>(cChars - 1))];
        rc = RTDirCreate(pszTemplate, fMode);
    }
    if (RT_FAILURE(rc))
        std::memset(pchX, 'X', cchX);
    return rc;
}

int RTDirCreateFullPath(const char *pszPath, RTFMODE fMode) noexcept
{
    char szAbs[RTPATH_MAX];
    int rc = RTPathAbs(pszPath, szAbs, sizeof(szAbs));
    if (RT_FAILURE(rc))
        return rc;

    char *psz = szAbs + rtPathRootSpecLength(szAbs);
    if (*psz == '/')
        psz++;
    if (!*psz)
        return VINF_SUCCESS;
    // The folders that are there are not made again: a mkdir of an existing folder takes the
    // lock of the folder above it (up to "/" and "/tmp"), which every name made there waits
    // for. The deepest one there is found from the end; the rest is made from it on.
    size_t const cchFirst = static_cast<size_t>(psz - szAbs);
    size_t cchThere = std::strlen(szAbs);
    for (;;)
    {
        char const chEnd = szAbs[cchThere];
        szAbs[cchThere] = '\0';
        struct stat St;
        bool const fThere = stat(szAbs, &St) == 0;
        szAbs[cchThere] = chEnd;
        if (fThere)
        {
            if (!chEnd)
                return S_ISDIR(St.st_mode) ? VINF_SUCCESS : VERR_ALREADY_EXISTS;
            psz = szAbs + cchThere + 1;
            break;
        }
        while (cchThere > cchFirst && szAbs[cchThere - 1] != '/')
            cchThere--;
        if (cchThere <= cchFirst)
            break; // none below the root: all from the first
        cchThere--; // the end of the component before
    }
    for (; (psz = std::strchr(psz, '/')) != nullptr; psz++)
    {
        *psz = '\0';
        rc = createIfMissing(szAbs, fMode, false);
        *psz = '/';
        if (RT_FAILURE(rc))
            return rc;
    }
    return createIfMissing(szAbs, fMode, true);
}

int RTDirRemove(const char *pszPath) noexcept
{
    return rmdir(pszPath) == 0 ? VINF_SUCCESS : rtFsErrnoStatus();
}

int RTDirRename(const char *pszSrc, const char *pszDst, unsigned fRename) noexcept
{
    if (!RT_VALID_PTR(pszSrc) || !RT_VALID_PTR(pszDst))
        return VERR_INVALID_POINTER;
    if (!*pszSrc || !*pszDst || (fRename & ~RTFILEMOVE_FLAGS_REPLACE))
        return VERR_INVALID_PARAMETER;
    return rtPathRenameWorker(pszSrc, pszDst, fRename, RTFS_TYPE_DIRECTORY, false);
}

int RTDirFlush(const char *pszPath) noexcept
{
    int const fd = open(pszPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return rtFsErrnoStatus();
    int rc = fsync(fd) == 0 ? VINF_SUCCESS : rtFsErrnoStatus();
    // Some file systems cannot sync a directory; there is nothing more to write then.
    if (rc == VERR_INVALID_PARAMETER)
        rc = VINF_SUCCESS;
    close(fd);
    return rc;
}

int RTDirFlushParent(const char *pszChild) noexcept
{
    char szPath[RTPATH_MAX];
    int rc = RTStrCopy(szPath, sizeof(szPath), pszChild);
    if (RT_FAILURE(rc))
        return rc;
    RTPathStripFilename(szPath);
    return RTDirFlush(szPath);
}
