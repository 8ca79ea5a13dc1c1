// Numbered directories and removing a directory with its contents.
//
// Linux notes:
// - RTDirRemoveRecursive walks the tree through descriptors (openat with O_NOFOLLOW,
//   unlinkat): a link inside is removed as a link, and a directory swapped for a link while
//   the walk runs is not entered. Trailing slashes are dropped first: "top/" would make the
//   kernel resolve a link named top to its target, whose contents are not ours to remove. A
//   path whose last component is then "." or ".." ("top/.", "top/..") is refused
//   (VERR_INVALID_PARAMETER, what the final rmdir would answer): the kernel would follow top
//   there as well.
#include <rt/dir.h>
#include <rt/err.h>

#include "fs-posix.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

int RTDirCreateUniqueNumbered(char *pszPath, size_t cbSize, RTFMODE fMode, size_t cchDigits, char chSep) noexcept
{
    if (!pszPath)
        return VERR_INVALID_POINTER;
    if (cchDigits < 1 || cchDigits > 18)
        return VERR_INVALID_PARAMETER;
    size_t const cchPath = strnlen(pszPath, cbSize);
    if (cchPath >= cbSize)
        return VERR_INVALID_PARAMETER;
    size_t const cchSep = chSep ? 1 : 0;
    if (cchPath + cchSep + cchDigits + 1 > cbSize)
        return VERR_BUFFER_OVERFLOW;

    uint64_t cNumbers = 1;
    for (size_t i = 0; i < cchDigits; i++)
        cNumbers *= 10;
    if (chSep)
        pszPath[cchPath] = chSep;
    char *pszNumber = &pszPath[cchPath + cchSep];
    for (uint64_t u = 0; u < cNumbers; u++)
    {
        /* u stays below 10^cchDigits, so its text has exactly cchDigits digits. */
        char szNumber[24];
        std::snprintf(szNumber, sizeof(szNumber), "%0*llu", int(cchDigits), static_cast<unsigned long long>(u));
        std::memcpy(pszNumber, szNumber, cchDigits + 1);
        int const rc = RTDirCreate(pszPath, fMode);
        if (rc != VERR_ALREADY_EXISTS)
        {
            if (RT_FAILURE(rc))
                pszPath[cchPath] = '\0';
            return rc;
        }
    }
    pszPath[cchPath] = '\0';
    return VERR_ALREADY_EXISTS;
}

namespace {

/** Removes everything inside the open directory iDirFd, which it closes. */
int removeContents(int iDirFd) noexcept
{
    DIR *pDir = fdopendir(iDirFd);
    if (!pDir)
    {
        int const rc = rtFsErrnoStatus();
        close(iDirFd);
        return rc;
    }
    int rc = VINF_SUCCESS;
    for (;;)
    {
        errno = 0;
        dirent *pEnt = readdir(pDir);
        if (!pEnt)
        {
            if (errno)
                rc = rtFsErrnoStatus();
            break;
        }
        const char *pszName = pEnt->d_name;
        if (!std::strcmp(pszName, ".") || !std::strcmp(pszName, ".."))
            continue;
        if (unlinkat(dirfd(pDir), pszName, 0) == 0)
            continue;
        if (errno != EISDIR && errno != EPERM)
        {
            rc = rtFsErrnoStatus();
            break;
        }
        int const iSubFd = openat(dirfd(pDir), pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (iSubFd < 0)
        {
            rc = rtFsErrnoStatus();
            break;
        }
        rc = removeContents(iSubFd);
        if (RT_FAILURE(rc))
            break;
        if (unlinkat(dirfd(pDir), pszName, AT_REMOVEDIR) != 0)
        {
            rc = rtFsErrnoStatus();
            break;
        }
    }
    closedir(pDir);
    return rc;
}

} // namespace

int RTDirRemoveRecursive(const char *pszPath, uint32_t fFlags) noexcept
{
    if (!pszPath)
        return VERR_INVALID_POINTER;
    if (fFlags != 0)
        return VERR_INVALID_PARAMETER;
    std::string strPath;
    try
    {
        strPath = pszPath;
    }
    catch (...)
    {
        return VERR_NO_MEMORY;
    }
    // The root keeps its one slash.
    while (strPath.size() > 1 && strPath.back() == '/')
        strPath.pop_back();
    std::string_view const svPath(strPath);
    size_t const offLast = svPath.rfind('/');
    std::string_view const svLast = offLast == std::string_view::npos ? svPath : svPath.substr(offLast + 1);
    if (svLast == "." || svLast == "..")
        return VERR_INVALID_PARAMETER;
    int const iFd = open(strPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (iFd < 0)
        return errno == ENOTDIR || errno == ELOOP ? VERR_NOT_A_DIRECTORY : rtFsErrnoStatus();
    int const rc = removeContents(iFd);
    if (RT_FAILURE(rc))
        return rc;
    return rmdir(strPath.c_str()) == 0 ? VINF_SUCCESS : rtFsErrnoStatus();
}
