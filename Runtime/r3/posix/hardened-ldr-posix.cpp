// Verified loading of plug-ins and private modules.
//
// Linux notes:
// - The check walks the folders of the file's real location (symbolic links inside the path
//   are resolved first, so their targets are what is checked); only the file itself must not
//   be a symbolic link.
// - An owner is acceptable when it is root or the effective user; a folder writable by group
//   or others passes only when root owns it and its sticky bit is set (/tmp).
// - Loading goes through RTLdrLoadEx: dlopen with RTLD_NOW | RTLD_LOCAL.
// - A folder checked with everything below it admits no symbolic link at all below it, and
//   only folders and regular files: a link or a device there could lead a later open
//   elsewhere.
#include <rt/hardened-ldr.h>

#include <rt/path.h>
#include <rt/string.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int fail(PRTERRORINFO pErrInfo, int rc, const char *pszFormat, const char *pszPath)
{
    if (pErrInfo)
        RTErrInfoSetF(pErrInfo, rc, pszFormat, pszPath);
    return rc;
}

/** The owner and mode rules for one component. */
int checkObject(const std::string &strPath, const struct stat &rSt, bool fDir, PRTERRORINFO pErrInfo)
{
    if (rSt.st_uid != 0 && rSt.st_uid != geteuid())
        return fail(pErrInfo, VERR_SUPLIB_OWNER_NOT_ROOT, "The owner is not root nor the user: '%s'", strPath.c_str());
    bool const fStickyRootDir = fDir && rSt.st_uid == 0 && (rSt.st_mode & S_ISVTX);
    if ((rSt.st_mode & S_IWGRP) && !fStickyRootDir)
        return fail(pErrInfo, VERR_SUPLIB_WRITE_NON_SYS_GROUP, "The group may write to '%s'", strPath.c_str());
    if ((rSt.st_mode & S_IWOTH) && !fStickyRootDir)
        return fail(pErrInfo, VERR_SUPLIB_WORLD_WRITABLE, "Anyone may write to '%s'", strPath.c_str());
    return VINF_SUCCESS;
}

/**
 * Every folder from "/" down to strRealDir (resolved, no links left in it) against the owner
 * and mode rules.
 */
int checkFolderChain(const std::string &strRealDir, PRTERRORINFO pErrInfo)
{
    std::string strPrefix = "/";
    size_t off = 1;
    for (;;)
    {
        struct stat St;
        if (lstat(strPrefix.c_str(), &St) != 0)
            return fail(pErrInfo, VERR_SUPLIB_STAT_FAILED, "Cannot look at '%s'", strPrefix.c_str());
        if (!S_ISDIR(St.st_mode))
            return fail(pErrInfo, VERR_NOT_A_DIRECTORY, "Not a folder: '%s'", strPrefix.c_str());
        int const rc = checkObject(strPrefix, St, true, pErrInfo);
        if (RT_FAILURE(rc))
            return rc;
        if (off >= strRealDir.size())
            return VINF_SUCCESS;
        size_t const offNext = strRealDir.find('/', off);
        size_t const offEnd = offNext == std::string::npos ? strRealDir.size() : offNext;
        strPrefix = strRealDir.substr(0, offEnd);
        off = offEnd + 1;
    }
}

/**
 * The last component of an absolute path in its real folder: the folder's links resolved, the
 * name kept as it is (it may itself be a link, which the callers refuse).
 */
int realParentPath(const char *pszPath, std::string &strRealParent, std::string &strReal, PRTERRORINFO pErrInfo)
{
    if (!pszPath || !*pszPath)
        return fail(pErrInfo, VERR_INVALID_PARAMETER, "No path%s", "");
    if (pszPath[0] != '/')
        return fail(pErrInfo, VERR_SUPLIB_PATH_NOT_ABSOLUTE, "The path is not absolute: '%s'", pszPath);
    std::string const strPath(pszPath);
    size_t const offName = strPath.rfind('/');
    std::string const strName = strPath.substr(offName + 1);
    if (strName.empty() || strName == "." || strName == "..")
        return fail(pErrInfo, VERR_SUPLIB_PATH_NOT_CLEAN, "Not a file name: '%s'", pszPath);

    std::string const strParentGiven = offName == 0 ? std::string("/") : strPath.substr(0, offName);
    char szRealParent[PATH_MAX];
    if (!realpath(strParentGiven.c_str(), szRealParent))
        return fail(pErrInfo, RTErrConvertFromErrno(static_cast<unsigned>(errno)), "Cannot resolve the folder of '%s'",
                    pszPath);
    strRealParent = szRealParent;
    strReal = (strRealParent == "/" ? std::string() : strRealParent) + "/" + strName;
    return VINF_SUCCESS;
}

/**
 * The object at an absolute path: the folders above it checked from "/", the object itself
 * looked at (*pSt) without following a link, and refused when it is one; strReal is its path
 * with the folders resolved.
 */
int checkPathDownTo(const char *pszPath, std::string &strReal, struct stat &rSt, PRTERRORINFO pErrInfo)
{
    std::string strRealParent;
    int rc = realParentPath(pszPath, strRealParent, strReal, pErrInfo);
    if (RT_SUCCESS(rc))
        rc = checkFolderChain(strRealParent, pErrInfo);
    if (RT_FAILURE(rc))
        return rc;
    if (lstat(strReal.c_str(), &rSt) != 0)
        return fail(pErrInfo, RTErrConvertFromErrno(static_cast<unsigned>(errno)), "Cannot look at '%s'",
                    strReal.c_str());
    if (S_ISLNK(rSt.st_mode))
        return fail(pErrInfo, VERR_SUPLIB_SYMLINKS_ARE_NOT_PERMITTED, "A symbolic link: '%s'", strReal.c_str());
    return VINF_SUCCESS;
}

/**
 * What lies below the folder strDir (checked already): no links, only folders and regular
 * files, folders (and files when fCheckFiles) under the owner and mode rules. The names of a
 * folder are read first and its handle closed, so that the walk holds one handle at a time.
 */
int checkFolderTree(const std::string &strDir, bool fCheckFiles, PRTERRORINFO pErrInfo)
{
    std::vector<std::string> aNames;
    {
        DIR *pDir = opendir(strDir.c_str());
        if (!pDir)
            return fail(pErrInfo, VERR_SUPLIB_DIR_ENUM_FAILED, "Cannot read the folder '%s'", strDir.c_str());
        errno = 0;
        while (struct dirent *pEntry = readdir(pDir))
        {
            if (strcmp(pEntry->d_name, ".") != 0 && strcmp(pEntry->d_name, "..") != 0)
                aNames.emplace_back(pEntry->d_name);
            errno = 0;
        }
        int const iErr = errno;
        closedir(pDir);
        if (iErr != 0)
            return fail(pErrInfo, VERR_SUPLIB_DIR_ENUM_FAILED, "Cannot read the folder '%s'", strDir.c_str());
    }
    for (std::string const &strName : aNames)
    {
        std::string const strPath = strDir + "/" + strName;
        if (strPath.size() >= RTPATH_MAX)
            return fail(pErrInfo, VERR_SUPLIB_PATH_TOO_LONG, "The path is too long: '%s'", strPath.c_str());
        struct stat St;
        if (lstat(strPath.c_str(), &St) != 0)
            return fail(pErrInfo, VERR_SUPLIB_STAT_ENUM_FAILED, "Cannot look at '%s'", strPath.c_str());
        int rc = VINF_SUCCESS;
        if (S_ISLNK(St.st_mode))
            rc = fail(pErrInfo, VERR_SUPLIB_SYMLINKS_ARE_NOT_PERMITTED, "A symbolic link: '%s'", strPath.c_str());
        else if (S_ISDIR(St.st_mode))
        {
            rc = checkObject(strPath, St, true, pErrInfo);
            if (RT_SUCCESS(rc))
                rc = checkFolderTree(strPath, fCheckFiles, pErrInfo);
        }
        else if (!S_ISREG(St.st_mode))
            rc = fail(pErrInfo, VERR_SUPLIB_NOT_DIR_NOT_FILE, "Not a folder nor a regular file: '%s'", strPath.c_str());
        else if (fCheckFiles)
            rc = checkObject(strPath, St, false, pErrInfo);
        if (RT_FAILURE(rc))
            return rc;
    }
    return VINF_SUCCESS;
}

} // namespace

int SUPR3HardenedVerifyDir(const char *pszDirPath, bool fRecursive, bool fCheckFiles, PRTERRORINFO pErrInfo) noexcept
{
    try
    {
        std::string strReal;
        struct stat St;
        int rc = checkPathDownTo(pszDirPath, strReal, St, pErrInfo);
        if (RT_FAILURE(rc))
            return rc;
        if (S_ISREG(St.st_mode))
            return fail(pErrInfo, VERR_SUPLIB_IS_FILE, "A file, not a folder: '%s'", strReal.c_str());
        if (!S_ISDIR(St.st_mode))
            return fail(pErrInfo, VERR_SUPLIB_NOT_DIR_NOT_FILE, "Not a folder nor a regular file: '%s'",
                        strReal.c_str());
        rc = checkObject(strReal, St, true, pErrInfo);
        if (RT_SUCCESS(rc) && fRecursive)
            rc = checkFolderTree(strReal, fCheckFiles, pErrInfo);
        return rc;
    }
    catch (...)
    {
        return fail(pErrInfo, VERR_NO_MEMORY, "Out of memory checking '%s'", pszDirPath ? pszDirPath : "");
    }
}

int SUPR3HardenedVerifyPlugIn(const char *pszFilename, PRTERRORINFO pErrInfo) noexcept
{
    try
    {
        std::string strReal;
        struct stat St;
        int const rc = checkPathDownTo(pszFilename, strReal, St, pErrInfo);
        if (RT_FAILURE(rc))
            return rc;
        if (!S_ISREG(St.st_mode))
            return fail(pErrInfo, VERR_SUPLIB_NOT_DIR_NOT_FILE, "Not a regular file: '%s'", strReal.c_str());
        return checkObject(strReal, St, false, pErrInfo);
    }
    catch (...)
    {
        return fail(pErrInfo, VERR_NO_MEMORY, "Out of memory checking '%s'", pszFilename ? pszFilename : "");
    }
}

int SUPR3HardenedLdrLoadPlugIn(const char *pszFilename, RTLDRHANDLE *phLdrMod, PRTERRORINFO pErrInfo) noexcept
{
    if (!RT_VALID_PTR(phLdrMod))
        return VERR_INVALID_POINTER;
    *phLdrMod = NIL_RTLDRHANDLE;
    char szAbs[RTPATH_MAX];
    int rc = RTPathAbs(pszFilename, szAbs, sizeof(szAbs));
    if (RT_FAILURE(rc))
        return fail(pErrInfo, rc, "Invalid module path '%s'", pszFilename ? pszFilename : "");
    rc = SUPR3HardenedVerifyPlugIn(szAbs, pErrInfo);
    if (RT_FAILURE(rc))
        return rc;
    return RTLdrLoadEx(szAbs, phLdrMod, 0, pErrInfo);
}

int SUPR3HardenedLdrLoadAppPriv(const char *pszFilename, RTLDRHANDLE *phLdrMod, uint32_t fFlags,
                                PRTERRORINFO pErrInfo) noexcept
{
    if (!RT_VALID_PTR(phLdrMod))
        return VERR_INVALID_POINTER;
    *phLdrMod = NIL_RTLDRHANDLE;
    if (!RT_VALID_PTR(pszFilename) || !*pszFilename || RTPathHavePath(pszFilename) || fFlags != 0)
        return fail(pErrInfo, VERR_INVALID_PARAMETER, "Not a bare module name: '%s'",
                    RT_VALID_PTR(pszFilename) ? pszFilename : "");
    char szPath[RTPATH_MAX];
    int rc = RTPathAppPrivateArch(szPath, sizeof(szPath));
    if (RT_SUCCESS(rc))
        rc = RTPathAppend(szPath, sizeof(szPath), pszFilename);
    if (RT_SUCCESS(rc) && !RTPathExt(pszFilename))
        rc = RTStrCat(szPath, sizeof(szPath), RTLdrGetSuff());
    if (RT_FAILURE(rc))
        return fail(pErrInfo, rc, "Cannot form the path of the module '%s'", pszFilename);
    rc = SUPR3HardenedVerifyPlugIn(szPath, pErrInfo);
    if (RT_FAILURE(rc))
        return rc;
    return RTLdrLoadEx(szPath, phLdrMod, 0, pErrInfo);
}
