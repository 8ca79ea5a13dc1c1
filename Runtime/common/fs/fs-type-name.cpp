// Names of file-system types.
#include <rt/format.h>
#include <rt/fs.h>

#include <atomic>

namespace {

// Maps a file-system type to its name by table index; a value outside the enum is formatted as a
// number into one of four shared buffers used in turn.
constexpr const char *g_apszNames[] = {
    "unknown", "udf",   "iso9660", "fuse", "quilshf", "ext",   "ext2", "ext3",   "ext4",
    "xfs",     "cifs",  "smbfs",   "tmpfs", "sysfs",  "proc",  "ntfs", "fat",    "zfs",
    "ufs",     "nfs",   "hfs",     "autofs", "devfs", "hpfs",  "jfs",  "end",
};
static_assert(sizeof(g_apszNames) / sizeof(g_apszNames[0]) == RTFSTYPE_END + 1);

// Such a string is overwritten after four more unknown types, so callers must not keep it.
char g_aszUnknown[4][64];
std::atomic<uint32_t> g_iUnknown{0};

} // namespace

const char *RTFsTypeName(RTFSTYPE enmType) noexcept
{
    if (enmType >= RTFSTYPE_UNKNOWN && enmType <= RTFSTYPE_END)
        return g_apszNames[enmType];
    // The counter's wrap at 2^32 keeps the rotation intact, as 4 divides it.
    char *pszBuf = g_aszUnknown[(g_iUnknown.fetch_add(1, std::memory_order_relaxed) + 1) % 4];
    RTStrPrintf(pszBuf, sizeof(g_aszUnknown[0]), "type=%d", static_cast<int>(enmType));
    return pszBuf;
}
