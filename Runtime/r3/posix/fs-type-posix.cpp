// The type of the file system a path lies on, from what the kernel reports for it.
//
// Linux notes:
// - The type comes from statfs(2)'s magic number; ext2, ext3 and ext4 share one magic, which
//   reads as "ext4", and a file system with a magic of no listed type reads as unknown.
#include <rt/err.h>
#include <rt/fs.h>

#include <sys/vfs.h>

#include <cerrno>

namespace {

struct FsMagicType
{
    unsigned long uMagic;
    RTFSTYPE enmType;
};

constexpr FsMagicType g_aFsMagicTypes[] = {
    {0x4d44, RTFSTYPE_FAT},         {0xef53, RTFSTYPE_EXT4},      {0x58465342, RTFSTYPE_XFS},
    {0x01021994, RTFSTYPE_TMPFS},   {0x9fa0, RTFSTYPE_PROC},      {0x62656572, RTFSTYPE_SYSFS},
    {0x5346544e, RTFSTYPE_NTFS},    {0x65735546, RTFSTYPE_FUSE},  {0x6969, RTFSTYPE_NFS},
    {0xff534d42, RTFSTYPE_CIFS},    {0xfe534d42, RTFSTYPE_CIFS},  {0x517b, RTFSTYPE_SMBFS},
    {0x9660, RTFSTYPE_ISO9660},     {0x15013346, RTFSTYPE_UDF},   {0x2fc12fc1, RTFSTYPE_ZFS},
    {0x00011954, RTFSTYPE_UFS},     {0x4244, RTFSTYPE_HFS},       {0x0187, RTFSTYPE_AUTOFS},
    {0x1373, RTFSTYPE_DEVFS},       {0xf995e849, RTFSTYPE_HPFS},  {0x3153464a, RTFSTYPE_JFS},
};

} // namespace

int RTFsQueryType(const char *pszFsPath, RTFSTYPE *penmType) noexcept
{
    if (!penmType)
        return VERR_INVALID_POINTER;
    *penmType = RTFSTYPE_UNKNOWN;
    if (!pszFsPath || !*pszFsPath)
        return VERR_INVALID_PARAMETER;
    struct statfs Fs;
    if (statfs(pszFsPath, &Fs) != 0)
        return RTErrConvertFromErrno(static_cast<unsigned>(errno));
    // The magic is a signed word on some architectures: compare its low 32 bits.
    unsigned long const uMagic = static_cast<unsigned long>(Fs.f_type) & 0xffffffffUL;
    for (FsMagicType const &rEntry : g_aFsMagicTypes)
        if (rEntry.uMagic == uMagic)
        {
            *penmType = rEntry.enmType;
            break;
        }
    return VINF_SUCCESS;
}
