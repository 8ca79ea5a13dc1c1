// Verified loading of plug-ins and private modules.
//
// Linux notes:
// - The check walks the folders of the file's real location (symbolic links inside the path
//   are resolved first, so their targets are what is checked); only the file itself must not
//   be a symbolic link.
// - An owner is acceptable when it is root or the effective user; a folder writable by group
//   or others passes only when root owns it and its sticky bit is set (/tmp).
// - Loading goes through RTLdrLoadEx: dlopen with RTLD_NOW | RTLD_LOCAL.
#include <rt/hardened-ldr.h>

#include <rt/path.h>
#include <rt/string.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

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

} // namespace

int SUPR3HardenedVerifyPlugIn(const char *pszFilename, PRTERRORINFO pErrInfo) noexcept
{
    if (!pszFilename || !*pszFilename)
        return fail(pErrInfo, VERR_INVALID_PARAMETER, "No file name%s", "");
    if (pszFilename[0] != '/')
        return fail(pErrInfo, VERR_SUPLIB_PATH_NOT_ABSOLUTE, "The path is not absolute: '%s'", pszFilename);
    try
    {
        std::string const strFile(pszFilename);
        size_t const offName = strFile.rfind('/');
        std::string const strName = strFile.substr(offName + 1);
        if (strName.empty() || strName == "." || strName == "..")
            return fail(pErrInfo, VERR_SUPLIB_PATH_NOT_CLEAN, "Not a file name: '%s'", pszFilename);

        // The folders as they really are.
        std::string const strDirGiven = offName == 0 ? std::string("/") : strFile.substr(0, offName);
        char szRealDir[PATH_MAX];
        if (!realpath(strDirGiven.c_str(), szRealDir))
            return fail(pErrInfo, RTErrConvertFromErrno(static_cast<unsigned>(errno)), "Cannot resolve the folder of '%s'",
                        pszFilename);
        std::string const strRealDir(szRealDir);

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
                break;
            size_t const offNext = strRealDir.find('/', off);
            size_t const offEnd = offNext == std::string::npos ? strRealDir.size() : offNext;
            strPrefix = strRealDir.substr(0, offEnd);
            off = offEnd + 1;
        }

        std::string const strReal = (strRealDir == "/" ? std::string() : strRealDir) + "/" + strName;
        struct stat St;
        if (lstat(strReal.c_str(), &St) != 0)
            return fail(pErrInfo, RTErrConvertFromErrno(static_cast<unsigned>(errno)), "Cannot look at '%s'",
                        strReal.c_str());
        if (S_ISLNK(St.st_mode))
            return fail(pErrInfo, VERR_SUPLIB_SYMLINKS_ARE_NOT_PERMITTED, "A symbolic link: '%s'", strReal.c_str());
        if (!S_ISREG(St.st_mode))
            return fail(pErrInfo, VERR_SUPLIB_NOT_DIR_NOT_FILE, "Not a regular file: '%s'", strReal.c_str());
        return checkObject(strReal, St, false, pErrInfo);
    }
    catch (...)
    {
        return fail(pErrInfo, VERR_NO_MEMORY, "Out of memory checking '%s'", pszFilename);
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
