// The file mode word (RTFMODE), the file-system object record (RTFSOBJINFO) that file, directory
// and path queries fill in, file-system types and their names.
#pragma once

#include <rt/time.h>

/**
 * File mode: bits 0-8 the Unix permissions, 9-11 set-user, set-group and sticky, 12-15 the
 * object type, 16-30 the DOS attribute bits shifted left by RTFS_DOS_SHIFT.
 */
using RTFMODE = uint32_t;

inline constexpr RTFMODE RTFS_UNIX_MASK = 0xFFFF;
inline constexpr RTFMODE RTFS_UNIX_ALL_PERMS = 0x1FF;
inline constexpr RTFMODE RTFS_UNIX_ALL_ACCESS_PERMS = 0xFFF;
inline constexpr RTFMODE RTFS_UNIX_IXUSR = 0x40;

inline constexpr RTFMODE RTFS_TYPE_MASK = 0xF000;
inline constexpr RTFMODE RTFS_TYPE_FIFO = 0x1000;
inline constexpr RTFMODE RTFS_TYPE_DEV_CHAR = 0x2000;
inline constexpr RTFMODE RTFS_TYPE_DIRECTORY = 0x4000;
inline constexpr RTFMODE RTFS_TYPE_DEV_BLOCK = 0x6000;
inline constexpr RTFMODE RTFS_TYPE_FILE = 0x8000;
inline constexpr RTFMODE RTFS_TYPE_SYMLINK = 0xA000;
inline constexpr RTFMODE RTFS_TYPE_SOCKET = 0xC000;

inline constexpr unsigned RTFS_DOS_SHIFT = 16;
inline constexpr RTFMODE RTFS_DOS_MASK = 0x7FFF0000;
inline constexpr RTFMODE RTFS_DOS_READONLY = 0x10000;
inline constexpr RTFMODE RTFS_DOS_HIDDEN = 0x20000;
inline constexpr RTFMODE RTFS_DOS_SYSTEM = 0x40000;
inline constexpr RTFMODE RTFS_DOS_DIRECTORY = 0x100000;
inline constexpr RTFMODE RTFS_DOS_ARCHIVED = 0x200000;
inline constexpr RTFMODE RTFS_DOS_DEVICE = 0x400000;
inline constexpr RTFMODE RTFS_DOS_NORMAL = 0x800000;
inline constexpr RTFMODE RTFS_DOS_REPARSE_POINT = 0x4000000;

constexpr bool RTFS_IS_FILE(RTFMODE fMode) noexcept { return (fMode & RTFS_TYPE_MASK) == RTFS_TYPE_FILE; }
constexpr bool RTFS_IS_DIRECTORY(RTFMODE fMode) noexcept { return (fMode & RTFS_TYPE_MASK) == RTFS_TYPE_DIRECTORY; }
constexpr bool RTFS_IS_SYMLINK(RTFMODE fMode) noexcept { return (fMode & RTFS_TYPE_MASK) == RTFS_TYPE_SYMLINK; }

/** The kind of the additional attributes a query fills in. */
enum RTFSOBJATTRADD : uint32_t
{
    RTFSOBJATTRADD_NOTHING = 1,
    RTFSOBJATTRADD_UNIX = 2,
    RTFSOBJATTRADD_UNIX_OWNER = 3,
    RTFSOBJATTRADD_UNIX_GROUP = 4,
    RTFSOBJATTRADD_EASIZE = 5,
};

struct RTFSOBJATTRUNIX
{
    uint32_t uid;
    uint32_t gid;
    uint32_t cHardlinks;
    uint32_t INodeIdDevice;
    uint64_t INodeId;
    uint32_t fFlags;
    uint32_t GenerationId;
    uint32_t Device;
};

struct RTFSOBJATTRUNIXOWNER
{
    uint32_t uid;
    char szName[124];
};

struct RTFSOBJATTRUNIXGROUP
{
    uint32_t gid;
    char szName[124];
};

/** The attribute block: the mode and the additional attributes of the requested kind. */
struct RTFSOBJATTR
{
    RTFMODE fMode;
    RTFSOBJATTRADD additionalKind;
    union
    {
        RTFSOBJATTRUNIX Unix;
        RTFSOBJATTRUNIXOWNER UnixOwner;
        RTFSOBJATTRUNIXGROUP UnixGroup;
        struct { uint64_t cb; } EASize;
        uint8_t abPadding[128];
    } u;
};

/** What a query says about a file-system object. */
struct RTFSOBJINFO
{
    int64_t cbObject;
    int64_t allocatedSize;
    RTTIMEVALUE accessTime;
    RTTIMEVALUE modificationTime;
    RTTIMEVALUE changeTime;
    RTTIMEVALUE birthTime;
    RTFSOBJATTR Attr;
};
static_assert(sizeof(RTFSOBJINFO) == 184);
using PRTFSOBJINFO = RTFSOBJINFO *;
using PCRTFSOBJINFO = const RTFSOBJINFO *;

/** File-system types, named by RTFsTypeName. */
enum RTFSTYPE : int
{
    RTFSTYPE_UNKNOWN = 0,
    RTFSTYPE_UDF, RTFSTYPE_ISO9660, RTFSTYPE_FUSE, RTFSTYPE_QUILSHF, RTFSTYPE_EXT, RTFSTYPE_EXT2,
    RTFSTYPE_EXT3, RTFSTYPE_EXT4, RTFSTYPE_XFS, RTFSTYPE_CIFS, RTFSTYPE_SMBFS, RTFSTYPE_TMPFS,
    RTFSTYPE_SYSFS, RTFSTYPE_PROC, RTFSTYPE_NTFS, RTFSTYPE_FAT, RTFSTYPE_ZFS, RTFSTYPE_UFS,
    RTFSTYPE_NFS, RTFSTYPE_HFS, RTFSTYPE_AUTOFS, RTFSTYPE_DEVFS, RTFSTYPE_HPFS, RTFSTYPE_JFS,
    RTFSTYPE_END,
};

/**
 * The name of a file-system type. An unknown value gives "type=<n>" in one of four static
 * buffers used in turn: print it before four further unknown types are named.
 */
const char *RTFsTypeName(RTFSTYPE enmType) noexcept;

/**
 * The type of the file system pszFsPath (an existing file or directory) lies on: VINF_SUCCESS
 * with the type (RTFSTYPE_UNKNOWN for one without a name here), or the failure of the lookup
 * (the type then reads RTFSTYPE_UNKNOWN).
 */
int RTFsQueryType(const char *pszFsPath, RTFSTYPE *penmType) noexcept;
