// Paths: what Linux says about them.
//
// Linux notes:
// - RTPathAbs resolves '.', '..' and repeated separators by the text alone, with '/' as the
//   only separator; RTPathReal asks realpath, which also resolves symbolic links.
// - The home directory is "HOME", else the user database's entry, whichever is a directory.
// - The documents directory is the user's XDG documents directory (from user-dirs.dirs), else
//   "Documents" in the home directory when that exists.
// - Object information comes from statx (see the file-system record notes); a path's link
//   count is the real one.
// - RTPathSetTimesEx with RTPATH_F_ON_LINK sets the times of a link itself.
#include <rt/env.h>
#include <rt/err.h>
#include <rt/path.h>
#include <rt/string.h>

#include "fs-posix.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace {

bool isDirectory(const char *pszPath) noexcept
{
    struct stat St;
    return stat(pszPath, &St) == 0 && S_ISDIR(St.st_mode);
}

struct CFree
{
    void operator()(void *pv) const noexcept { std::free(pv); }
};

// Appends one component to the absolute path being built, resolving "." and "..".
void absAddComponent(char *pszAbs, size_t &cchAbs, const char *pchComp, size_t cchComp, bool &fTooLong) noexcept
{
    if (cchComp == 0 || (cchComp == 1 && pchComp[0] == '.'))
        return;
    if (cchComp == 2 && pchComp[0] == '.' && pchComp[1] == '.')
    {
        while (cchAbs > 1 && pszAbs[cchAbs - 1] != '/')
            cchAbs--;
        if (cchAbs > 1)
            cchAbs--;
        pszAbs[cchAbs] = '\0';
        return;
    }
    size_t const cchSep = cchAbs > 1 ? 1 : 0;
    if (cchAbs + cchSep + cchComp >= RTPATH_MAX)
    {
        fTooLong = true;
        return;
    }
    if (cchSep)
        pszAbs[cchAbs++] = '/';
    std::memcpy(&pszAbs[cchAbs], pchComp, cchComp);
    cchAbs += cchComp;
    pszAbs[cchAbs] = '\0';
}

bool absAddPath(char *pszAbs, size_t &cchAbs, const char *pszPath, bool &fTooLong) noexcept
{
    while (*pszPath && !fTooLong)
    {
        const char *pszEnd = std::strchr(pszPath, '/');
        size_t const cch = pszEnd ? static_cast<size_t>(pszEnd - pszPath) : std::strlen(pszPath);
        absAddComponent(pszAbs, cchAbs, pszPath, cch, fTooLong);
        pszPath += cch;
        while (*pszPath == '/')
            pszPath++;
    }
    return !fTooLong;
}

// "HOME"-relative value of the XDG documents entry, e.g. XDG_DOCUMENTS_DIR="$HOME/Documents".
bool xdgDocumentsDir(const char *pszHome, char *pszDir, size_t cbDir) noexcept
{
    char szConfig[RTPATH_MAX];
    const char *pszConfigHome = RTEnvGet("XDG_CONFIG_HOME");
    int rc = pszConfigHome && *pszConfigHome == '/'
           ? RTPathJoin(szConfig, sizeof(szConfig), pszConfigHome, "user-dirs.dirs")
           : RTPathJoin(szConfig, sizeof(szConfig), pszHome, ".config/user-dirs.dirs");
    if (RT_FAILURE(rc))
        return false;
    std::unique_ptr<FILE, int (*)(FILE *)> pFile(std::fopen(szConfig, "re"), std::fclose);
    if (!pFile)
        return false;

    static const char s_szKey[] = "XDG_DOCUMENTS_DIR=\"";
    char szLine[RTPATH_MAX];
    while (std::fgets(szLine, sizeof(szLine), pFile.get()))
    {
        if (std::strncmp(szLine, s_szKey, sizeof(s_szKey) - 1) != 0)
            continue;
        char *pszValue = szLine + sizeof(s_szKey) - 1;
        char *pszQuote = std::strchr(pszValue, '"');
        if (!pszQuote)
            return false;
        *pszQuote = '\0';
        if (std::strncmp(pszValue, "$HOME", 5) == 0)
        {
            // "$HOME/" alone means the directory is switched off.
            if (std::strcmp(pszValue + 5, "/") == 0 || !pszValue[5])
                return false;
            return RT_SUCCESS(RTPathJoin(pszDir, cbDir, pszHome, pszValue + 5));
        }
        return *pszValue == '/' && RT_SUCCESS(RTStrCopy(pszDir, cbDir, pszValue));
    }
    return false;
}

} // namespace

int RTPathAbs(const char *pszPath, char *pszAbsPath, size_t cbAbsPath) noexcept
{
    if (!*pszPath)
        return VERR_INVALID_PARAMETER;
    char szAbs[RTPATH_MAX] = "/";
    size_t cchAbs = 1;
    bool fTooLong = false;
    if (*pszPath != '/')
    {
        char szCwd[RTPATH_MAX];
        if (!getcwd(szCwd, sizeof(szCwd)))
            return errno == ERANGE ? VERR_FILENAME_TOO_LONG : rtFsErrnoStatus();
        absAddPath(szAbs, cchAbs, szCwd, fTooLong);
    }
    if (!absAddPath(szAbs, cchAbs, pszPath, fTooLong))
        return VERR_FILENAME_TOO_LONG;
    return RTStrCopy(pszAbsPath, cbAbsPath, szAbs);
}

int RTPathAbsEx(const char *pszBase, const char *pszPath, char *pszAbsPath, size_t cbAbsPath) noexcept
{
    if (!RT_VALID_PTR(pszPath) || !RT_VALID_PTR(pszAbsPath))
        return VERR_INVALID_POINTER;
    if (!pszBase || !*pszBase || *pszPath == '/')
        return RTPathAbs(pszPath, pszAbsPath, cbAbsPath);
    char szJoined[RTPATH_MAX];
    int rc = RTPathJoin(szJoined, sizeof(szJoined), pszBase, pszPath);
    if (RT_FAILURE(rc))
        return rc == VERR_BUFFER_OVERFLOW ? VERR_FILENAME_TOO_LONG : rc;
    return RTPathAbs(szJoined, pszAbsPath, cbAbsPath);
}

int RTPathReal(const char *pszPath, char *pszRealPath, size_t cbRealPath) noexcept
{
    std::unique_ptr<char, CFree> pszReal(realpath(pszPath, nullptr));
    if (!pszReal)
        return rtFsErrnoStatus();
    if (std::strlen(pszReal.get()) >= RTPATH_MAX)
        return VERR_FILENAME_TOO_LONG;
    return RTStrCopy(pszRealPath, cbRealPath, pszReal.get());
}

int RTPathGetCurrent(char *pszPath, size_t cbPath) noexcept
{
    char szCwd[RTPATH_MAX];
    if (!getcwd(szCwd, sizeof(szCwd)))
        return errno == ERANGE ? VERR_FILENAME_TOO_LONG : rtFsErrnoStatus();
    return RTStrCopy(pszPath, cbPath, szCwd);
}

int RTPathSetCurrent(const char *pszPath) noexcept
{
    if (!RT_VALID_PTR(pszPath))
        return VERR_INVALID_POINTER;
    if (!*pszPath)
        return VERR_INVALID_PARAMETER;
    return chdir(pszPath) == 0 ? VINF_SUCCESS : rtFsErrnoStatus();
}

int RTPathUserHome(char *pszPath, size_t cchPath) noexcept
{
    const char *pszHome = RTEnvGet("HOME");
    if (pszHome && *pszHome && isDirectory(pszHome))
        return RTStrCopy(pszPath, cchPath, pszHome);

    char abBuf[8192];
    passwd Pwd;
    passwd *pPwd = nullptr;
    if (getpwuid_r(geteuid(), &Pwd, abBuf, sizeof(abBuf), &pPwd) == 0 && pPwd && pPwd->pw_dir
        && isDirectory(pPwd->pw_dir))
        return RTStrCopy(pszPath, cchPath, pPwd->pw_dir);
    return VERR_PATH_NOT_FOUND;
}

int RTPathUserDocuments(char *pszPath, size_t cchPath) noexcept
{
    if (!RT_VALID_PTR(pszPath))
        return VERR_INVALID_POINTER;
    if (cchPath == 0)
        return VERR_INVALID_PARAMETER;
    char szHome[RTPATH_MAX];
    if (RT_FAILURE(RTPathUserHome(szHome, sizeof(szHome))))
        return VERR_PATH_NOT_FOUND;
    char szDocs[RTPATH_MAX];
    if (!xdgDocumentsDir(szHome, szDocs, sizeof(szDocs)))
    {
        if (RT_FAILURE(RTPathJoin(szDocs, sizeof(szDocs), szHome, "Documents")) || !isDirectory(szDocs))
            return VERR_PATH_NOT_FOUND;
    }
    return RTStrCopy(pszPath, cchPath, szDocs);
}

int RTPathTemp(char *pszPath, size_t cchPath) noexcept
{
    for (const char *pszVar : {"ZRT_TMPDIR", "TMP", "TEMP", "USERPROFILE"})
        if (RTEnvExistEx(RTENV_DEFAULT, pszVar))
            return RTEnvGetEx(RTENV_DEFAULT, pszVar, pszPath, cchPath, nullptr);
    if (cchPath < 5)
        return VERR_BUFFER_OVERFLOW;
    std::memcpy(pszPath, "/tmp", 5);
    return VINF_SUCCESS;
}

int RTPathQueryInfoEx(const char *pszPath, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAdditionalAttribs,
                      uint32_t fFlags) noexcept
{
    if (!RT_VALID_PTR(pszPath) || !RT_VALID_PTR(pObjInfo))
        return VERR_INVALID_POINTER;
    if (!*pszPath || !rtFsIsValidAttrAdd(enmAdditionalAttribs)
        || (fFlags != RTPATH_F_ON_LINK && fFlags != RTPATH_F_FOLLOW_LINK))
        return VERR_INVALID_PARAMETER;
    struct statx Stx;
    int rc = rtFsStatx(AT_FDCWD, pszPath, fFlags == RTPATH_F_ON_LINK ? AT_SYMLINK_NOFOLLOW : 0, &Stx);
    if (RT_SUCCESS(rc))
        rtFsObjInfoFromStatx(pObjInfo, Stx, pszPath, enmAdditionalAttribs);
    return rc;
}

int RTPathQueryInfo(const char *pszPath, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAdditionalAttribs) noexcept
{
    return RTPathQueryInfoEx(pszPath, pObjInfo, enmAdditionalAttribs, RTPATH_F_ON_LINK);
}

int RTPathGetMode(const char *pszPath, RTFMODE *pfMode) noexcept
{
    if (!RT_VALID_PTR(pfMode))
        return VERR_INVALID_POINTER;
    RTFSOBJINFO Info;
    int rc = RTPathQueryInfoEx(pszPath, &Info, RTFSOBJATTRADD_NOTHING, RTPATH_F_FOLLOW_LINK);
    if (RT_SUCCESS(rc))
        *pfMode = Info.Attr.fMode;
    return rc;
}

int RTPathSetTimesEx(const char *pszPath, PCRTTIMEVALUE pAccessTime, PCRTTIMEVALUE pModificationTime,
                     PCRTTIMEVALUE pChangeTime, PCRTTIMEVALUE pBirthTime, uint32_t fFlags) noexcept
{
    if (!RT_VALID_PTR(pszPath) || (pAccessTime && !RT_VALID_PTR(pAccessTime))
        || (pModificationTime && !RT_VALID_PTR(pModificationTime)) || (pChangeTime && !RT_VALID_PTR(pChangeTime))
        || (pBirthTime && !RT_VALID_PTR(pBirthTime)))
        return VERR_INVALID_POINTER;
    if (!*pszPath || (fFlags != RTPATH_F_ON_LINK && fFlags != RTPATH_F_FOLLOW_LINK))
        return VERR_INVALID_PARAMETER;
    struct statx Stx;
    int const fAt = fFlags == RTPATH_F_ON_LINK ? AT_SYMLINK_NOFOLLOW : 0;
    int rc = rtFsStatx(AT_FDCWD, pszPath, fAt, &Stx);
    if (RT_FAILURE(rc) || (!pAccessTime && !pModificationTime))
        return rc;

    timespec aTimes[2];
    PCRTTIMEVALUE apTimes[2] = {pAccessTime, pModificationTime};
    for (unsigned i = 0; i < 2; i++)
        aTimes[i] = apTimes[i] ? rtFsTimespecFromTime(*apTimes[i]) : timespec{0, UTIME_OMIT};
    return utimensat(AT_FDCWD, pszPath, aTimes, fAt) == 0 ? VINF_SUCCESS : rtFsErrnoStatus();
}

int RTPathSetTimes(const char *pszPath, PCRTTIMEVALUE pAccessTime, PCRTTIMEVALUE pModificationTime,
                   PCRTTIMEVALUE pChangeTime, PCRTTIMEVALUE pBirthTime) noexcept
{
    return RTPathSetTimesEx(pszPath, pAccessTime, pModificationTime, pChangeTime, pBirthTime, RTPATH_F_ON_LINK);
}

bool RTPathExistsEx(const char *pszPath, uint32_t) noexcept
{
    struct stat St;
    return RT_VALID_PTR(pszPath) && *pszPath && lstat(pszPath, &St) == 0;
}

bool RTPathExists(const char *pszPath) noexcept
{
    return RTPathExistsEx(pszPath, RTPATH_F_FOLLOW_LINK);
}
