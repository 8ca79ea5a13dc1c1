// Listing directories.
//
// Linux notes:
// - The directory is read with readdir and the filter is applied to each name; a filter that
//   matches nothing fails the open with VERR_FILE_NOT_FOUND, found by reading ahead to the
//   first match. Entries come in the file system's order, "." and ".." included.
// - The directory path gets a '/' appended unless it already ends in '/'; ':' and '\' are
//   name characters here, and the filter is split off at any of '/', '\' and ':'.
// - Entries have no short name (its length is 0) and no inode id in the brief form; the full
//   form describes the entry itself, not what a link points to.
#include <rt/dir.h>
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/path.h>
#include <rt/string.h>
#include <rt/utf8.h>

#include "fs-posix.h"
#include "../../common/dir/dir-match.h"

#include <dirent.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

struct RTDIRINT
{
    uint32_t u32Magic;
    RTDIRFILTER enmFilter;
    PFNRTDIRMATCH pfnMatch;
    PRTUNICP puszFilter;
    DIR *pDir;
    bool fEntryPending;
    bool fPendingIsDir;
    char *pszName;          ///< The pending or last entry's name (heap string).
    size_t cchName;
    char szPath[RTPATH_MAX];
};

namespace {

constexpr uint32_t kDirMagic = 0x19291112;
constexpr uint32_t kDirMagicDead = 0x19291113;
constexpr size_t kcbBriefMin = 16;
constexpr size_t kcbExMin = 218;
static_assert(offsetof(RTDIRLISTENTRY, szName) == 14);
static_assert(offsetof(RTDIRLISTENTRYEX, szName) == 216);

bool isLive(RTDIRHANDLE hDir) noexcept
{
    return RT_VALID_PTR(hDir) && hDir->u32Magic == kDirMagic;
}

void freeDir(RTDIRHANDLE hDir) noexcept
{
    hDir->u32Magic = kDirMagicDead;
    if (hDir->pDir)
        closedir(hDir->pDir);
    RTStrFree(hDir->pszName);
    RTMemFree(hDir->puszFilter);
    RTMemFree(hDir);
}

bool entryIsDir(RTDIRHANDLE hDir, const dirent *pEnt) noexcept
{
    if (pEnt->d_type != DT_UNKNOWN)
        return pEnt->d_type == DT_DIR;
    struct stat St;
    return fstatat(dirfd(hDir->pDir), pEnt->d_name, &St, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(St.st_mode);
}

// Reads ahead to the next entry the filter lets through and makes it pending.
int fetchNext(RTDIRHANDLE hDir) noexcept
{
    RTStrFree(hDir->pszName);
    hDir->pszName = nullptr;
    for (;;)
    {
        errno = 0;
        const dirent *pEnt = readdir(hDir->pDir);
        if (!pEnt)
            return errno ? RTErrConvertFromErrno(static_cast<unsigned>(errno)) : VERR_NO_MORE_FILES;
        if (hDir->pfnMatch && !hDir->pfnMatch(pEnt->d_name, hDir->puszFilter))
            continue;
        int rc = RTStrValidateEncoding(pEnt->d_name);
        if (RT_FAILURE(rc))
            return rc;
        hDir->pszName = RTStrDupTag(pEnt->d_name, RTMEM_TAG_HERE);
        if (!hDir->pszName)
            return VERR_NO_STR_MEMORY;
        hDir->cchName = std::strlen(hDir->pszName);
        hDir->fPendingIsDir = entryIsDir(hDir, pEnt);
        hDir->fEntryPending = true;
        return VINF_SUCCESS;
    }
}

int openListing(RTDIRHANDLE *phDir, const char *pszPath, RTDIRFILTER enmFilter, const char *pszFilter) noexcept
{
    auto *pDir = static_cast<RTDIRINT *>(RTMemAllocZTag(sizeof(RTDIRINT), RTMEM_TAG_HERE));
    if (!pDir)
        return VERR_NO_MEMORY;
    pDir->u32Magic = kDirMagic;
    pDir->enmFilter = pszFilter ? enmFilter : RTDIRMATCH_NONE;

    // The directory is the path before the filter, or the current one when the filter is all of it.
    int rc;
    if (!pszFilter)
        rc = RTPathReal(pszPath, pDir->szPath, sizeof(pDir->szPath) - 1);
    else if (pszFilter == pszPath)
        rc = RTPathReal(".", pDir->szPath, sizeof(pDir->szPath) - 1);
    else
    {
        char *pszDirPart = RTStrDupNTag(pszPath, static_cast<size_t>(pszFilter - pszPath), RTMEM_TAG_HERE);
        rc = pszDirPart ? RTPathReal(pszDirPart, pDir->szPath, sizeof(pDir->szPath) - 1) : VERR_NO_MEMORY;
        RTStrFree(pszDirPart);
    }
    if (RT_SUCCESS(rc))
    {
        size_t const cchPath = std::strlen(pDir->szPath);
        if (pDir->szPath[cchPath - 1] != '/')
            std::memcpy(&pDir->szPath[cchPath], "/", 2);
        if (pszFilter && std::strlen(pDir->szPath) + std::strlen(pszFilter) + 1 > RTPATH_MAX)
            rc = VERR_FILENAME_TOO_LONG;
    }
    if (RT_SUCCESS(rc) && pszFilter)
    {
        rc = RTStrToUni(pszFilter, &pDir->puszFilter);
        if (RT_SUCCESS(rc))
            pDir->pfnMatch = rtDirFilterPrepare(pDir->puszFilter);
    }
    if (RT_SUCCESS(rc))
    {
        pDir->pDir = opendir(pDir->szPath);
        if (!pDir->pDir)
            rc = RTErrConvertFromErrno(static_cast<unsigned>(errno));
    }
    if (RT_SUCCESS(rc))
    {
        rc = fetchNext(pDir);
        if (rc == VERR_NO_MORE_FILES)
            rc = pDir->pfnMatch ? VERR_FILE_NOT_FOUND : VINF_SUCCESS;
    }
    if (RT_FAILURE(rc))
    {
        freeDir(pDir);
        return rc;
    }
    *phDir = pDir;
    return VINF_SUCCESS;
}

// Shared start of both reads: checks, the pending entry and the size protocol.
int readPending(RTDIRHANDLE hDir, const void *pvEntry, size_t *pcbDirEntry, size_t cbMin, size_t cbHeader,
                size_t cbDefault) noexcept
{
    if (!isLive(hDir) || !RT_VALID_PTR(pvEntry))
        return VERR_INVALID_PARAMETER;
    size_t cbEntry = cbDefault;
    if (pcbDirEntry)
    {
        if (!RT_VALID_PTR(pcbDirEntry) || *pcbDirEntry < cbMin)
            return VERR_INVALID_PARAMETER;
        cbEntry = *pcbDirEntry;
    }
    if (!hDir->fEntryPending)
    {
        int rc = fetchNext(hDir);
        if (RT_FAILURE(rc))
            return rc;
    }
    size_t const cbNeeded = cbHeader + hDir->cchName + 1;
    if (pcbDirEntry)
        *pcbDirEntry = cbNeeded;
    if (cbEntry < cbNeeded)
        return VERR_BUFFER_OVERFLOW;
    hDir->fEntryPending = false;
    return VINF_SUCCESS;
}

} // namespace

int RTDirOpen(RTDIRHANDLE *phDir, const char *pszPath) noexcept
{
    if (!RT_VALID_PTR(phDir) || !RT_VALID_PTR(pszPath))
        return VERR_INVALID_POINTER;
    return openListing(phDir, pszPath, RTDIRMATCH_NONE, nullptr);
}

int RTDirOpenFiltered(RTDIRHANDLE *phDir, const char *pszPath, RTDIRFILTER enmFilter) noexcept
{
    if (!RT_VALID_PTR(phDir) || !RT_VALID_PTR(pszPath))
        return VERR_INVALID_POINTER;
    switch (enmFilter)
    {
        case RTDIRMATCH_NONE:
            return openListing(phDir, pszPath, RTDIRMATCH_NONE, nullptr);
        case RTDIRMATCH_WINNT:
            return openListing(phDir, pszPath, RTDIRMATCH_WINNT, RTPathFilename(pszPath));
        case RTDIRMATCH_UNIX:
        case RTDIRMATCH_UNIX_UPCASED:
            return VERR_NOT_IMPLEMENTED;
        default:
            return VERR_INVALID_PARAMETER;
    }
}

int RTDirRead(RTDIRHANDLE hDir, RTDIRLISTENTRY *pDirEntry, size_t *pcbDirEntry) noexcept
{
    int rc = readPending(hDir, pDirEntry, pcbDirEntry, kcbBriefMin, offsetof(RTDIRLISTENTRY, szName),
                         RTDIRLISTENTRY_DEFAULT_SIZE);
    if (RT_FAILURE(rc))
        return rc;
    pDirEntry->INodeId = 0;
    pDirEntry->enmType = hDir->fPendingIsDir ? RTDIRLISTENTRY_TYPE_DIRECTORY : RTDIRLISTENTRY_TYPE_FILE;
    pDirEntry->cbName = static_cast<uint16_t>(hDir->cchName);
    std::memcpy(pDirEntry->szName, hDir->pszName, hDir->cchName + 1);
    return VINF_SUCCESS;
}

int RTDirReadEx(RTDIRHANDLE hDir, RTDIRLISTENTRYEX *pDirEntry, size_t *pcbDirEntry,
                RTFSOBJATTRADD enmAdditionalAttribs, uint32_t fFlags) noexcept
{
    if (!rtFsIsValidAttrAdd(enmAdditionalAttribs) || (fFlags != RTPATH_F_ON_LINK && fFlags != RTPATH_F_FOLLOW_LINK))
        return VERR_INVALID_PARAMETER;
    int rc = readPending(hDir, pDirEntry, pcbDirEntry, kcbExMin, offsetof(RTDIRLISTENTRYEX, szName),
                         RTDIRLISTENTRYEX_DEFAULT_SIZE);
    if (RT_FAILURE(rc))
        return rc;
    struct statx Stx;
    rc = rtFsStatx(dirfd(hDir->pDir), hDir->pszName, AT_SYMLINK_NOFOLLOW, &Stx);
    if (RT_FAILURE(rc))
        return rc;
    rtFsObjInfoFromStatx(&pDirEntry->Info, Stx, hDir->pszName, enmAdditionalAttribs);
    pDirEntry->shortNameLength = 0;
    std::memset(pDirEntry->shortName, 0, sizeof(pDirEntry->shortName));
    pDirEntry->cbName = static_cast<uint16_t>(hDir->cchName);
    std::memcpy(pDirEntry->szName, hDir->pszName, hDir->cchName + 1);
    return VINF_SUCCESS;
}

int RTDirClose(RTDIRHANDLE hDir) noexcept
{
    if (!isLive(hDir))
        return VERR_INVALID_PARAMETER;
    freeDir(hDir);
    return VINF_SUCCESS;
}
