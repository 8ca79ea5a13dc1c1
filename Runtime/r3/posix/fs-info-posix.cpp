// File-system object records from what Linux says about an object.
//
// Linux notes:
// - The mode's Unix half is the object's own st_mode; the DOS attribute half is derived from it
//   (read-only without any write bit, hidden for a name that starts with '.').
// - The allocated size is the space the blocks take (st_blocks), the change time is the inode
//   change time, and the birth time is read where the file system records it (else 0).
// - The Unix additional attributes carry the real owner, group, link count, device and inode;
//   the owner and group kinds carry the id and its name from the user and group databases.
#include <rt/err.h>
#include <rt/string.h>

#include "fs-posix.h"
#include "../../common/fs/fs-internal.h"

#include <grp.h>
#include <pwd.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

namespace {

RTTIMEVALUE timeFromStatx(const struct statx_timestamp &Ts) noexcept
{
    return RTTIMEVALUE{Ts.tv_sec * INT64_C(1000000000) + Ts.tv_nsec};
}

// Scratch space for one user or group database record; a record that needs more leaves the
// name empty.
constexpr size_t kcbDbRecord = 8192;

void userName(uint32_t uid, char *pszName, size_t cbName) noexcept
{
    char abBuf[kcbDbRecord];
    passwd Pwd;
    passwd *pPwd = nullptr;
    if (getpwuid_r(uid, &Pwd, abBuf, sizeof(abBuf), &pPwd) == 0 && pPwd)
        RTStrCopy(pszName, cbName, pPwd->pw_name);
}

void groupName(uint32_t gid, char *pszName, size_t cbName) noexcept
{
    char abBuf[kcbDbRecord];
    group Grp;
    group *pGrp = nullptr;
    if (getgrgid_r(gid, &Grp, abBuf, sizeof(abBuf), &pGrp) == 0 && pGrp)
        RTStrCopy(pszName, cbName, pGrp->gr_name);
}

} // namespace

int rtFsStatx(int iDirFd, const char *pszPath, int fAtFlags, struct statx *pStx) noexcept
{
    if (statx(iDirFd, pszPath, fAtFlags | AT_NO_AUTOMOUNT, RTFS_STATX_MASK, pStx) != 0)
        return RTErrConvertFromErrno(static_cast<unsigned>(errno));
    return VINF_SUCCESS;
}

void rtFsObjInfoFromStatx(PRTFSOBJINFO pObjInfo, const struct statx &Stx, const char *pszName,
                          RTFSOBJATTRADD enmAdditionalAttribs) noexcept
{
    std::memset(pObjInfo, 0, sizeof(*pObjInfo));
    pObjInfo->cbObject = static_cast<int64_t>(Stx.stx_size);
    pObjInfo->allocatedSize = static_cast<int64_t>(Stx.stx_blocks * 512);
    pObjInfo->accessTime = timeFromStatx(Stx.stx_atime);
    pObjInfo->modificationTime = timeFromStatx(Stx.stx_mtime);
    pObjInfo->changeTime = timeFromStatx(Stx.stx_ctime);
    if (Stx.stx_mask & STATX_BTIME)
        pObjInfo->birthTime = timeFromStatx(Stx.stx_btime);
    pObjInfo->Attr.fMode = rtFsModeFromUnixBits(Stx.stx_mode, pszName);

    pObjInfo->Attr.additionalKind = enmAdditionalAttribs;
    switch (enmAdditionalAttribs)
    {
        case RTFSOBJATTRADD_UNIX:
        {
            RTFSOBJATTRUNIX &Unix = pObjInfo->Attr.u.Unix;
            Unix.uid = Stx.stx_uid;
            Unix.gid = Stx.stx_gid;
            Unix.cHardlinks = Stx.stx_nlink;
            Unix.INodeIdDevice = makedev(Stx.stx_dev_major, Stx.stx_dev_minor);
            Unix.INodeId = Stx.stx_ino;
            Unix.Device = makedev(Stx.stx_rdev_major, Stx.stx_rdev_minor);
            break;
        }
        case RTFSOBJATTRADD_UNIX_OWNER:
            pObjInfo->Attr.u.UnixOwner.uid = Stx.stx_uid;
            userName(Stx.stx_uid, pObjInfo->Attr.u.UnixOwner.szName, sizeof(pObjInfo->Attr.u.UnixOwner.szName));
            break;
        case RTFSOBJATTRADD_UNIX_GROUP:
            pObjInfo->Attr.u.UnixGroup.gid = Stx.stx_gid;
            groupName(Stx.stx_gid, pObjInfo->Attr.u.UnixGroup.szName, sizeof(pObjInfo->Attr.u.UnixGroup.szName));
            break;
        default: // nothing, or an extended-attribute size of 0
            break;
    }
}
