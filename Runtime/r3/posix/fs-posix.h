// Linux helpers shared by the file, directory and path code.
#pragma once

#include <rt/err.h>
#include <rt/fs.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

/** The runtime status of the calling thread's errno. */
inline int rtFsErrnoStatus() noexcept
{
    return RTErrConvertFromErrno(static_cast<unsigned>(errno));
}

/** The statx fields the runtime reads. */
inline constexpr unsigned RTFS_STATX_MASK = STATX_BASIC_STATS | STATX_BTIME;

/**
 * Asks for the object at dirfd/pszPath (AT_* flags as statx takes them); the error is
 * converted from errno.
 */
int rtFsStatx(int iDirFd, const char *pszPath, int fAtFlags, struct statx *pStx) noexcept;

/**
 * Fills an object record from what statx answered. The name (may be null) only decides the
 * hidden attribute. The additional attributes follow the requested kind.
 */
void rtFsObjInfoFromStatx(PRTFSOBJINFO pObjInfo, const struct statx &Stx, const char *pszName,
                          RTFSOBJATTRADD enmAdditionalAttribs) noexcept;

/** Additional-attribute kinds 1 to 5. */
constexpr bool rtFsIsValidAttrAdd(RTFSOBJATTRADD enmAdd) noexcept
{
    return enmAdd >= RTFSOBJATTRADD_NOTHING && enmAdd <= RTFSOBJATTRADD_EASIZE;
}

/** A time value as the timespec that futimens and utimensat take. */
inline timespec rtFsTimespecFromTime(const RTTIMEVALUE &Time) noexcept
{
    timespec Ts;
    Ts.tv_sec = static_cast<time_t>(Time.i64NanoSinceEpoch / 1000000000);
    Ts.tv_nsec = static_cast<long>(Time.i64NanoSinceEpoch % 1000000000);
    if (Ts.tv_nsec < 0)
    {
        Ts.tv_nsec += 1000000000;
        Ts.tv_sec--;
    }
    return Ts;
}

/**
 * Renames pszSrc to pszDst; an existing target is replaced only with RTFILEMOVE_FLAGS_REPLACE.
 * fExpectedType RTFS_TYPE_DIRECTORY refuses a source that is not a directory, any other
 * non-zero type refuses a directory, 0 takes any object. With fCopyAllowed a file is moved
 * across file systems by copying and deleting.
 */
int rtPathRenameWorker(const char *pszSrc, const char *pszDst, unsigned fRename, RTFMODE fExpectedType,
                       bool fCopyAllowed) noexcept;
