// The MBR volume map: four primary entries in the first sector. An extended entry is a volume
// like the others; the next table sits in its first sector, where a manager over that volume
// finds it.
#include "dvm-internal.h"

#include <cstring>

namespace {

constexpr size_t kMbrSize = 512;
constexpr size_t kOffEntries = 446;
constexpr size_t kEntrySize = 16;

RTDVMVOLTYPE typeOf(uint8_t bType) noexcept
{
    switch (bType)
    {
        case 0x01: return RTDVMVOLTYPE_FAT12;
        case 0x04: case 0x06: case 0x0e: return RTDVMVOLTYPE_FAT16;
        case 0x0b: case 0x0c: return RTDVMVOLTYPE_FAT32;
        case 0x07: return RTDVMVOLTYPE_NTFS;
        case 0x05: case 0x0f: case 0x85: return RTDVMVOLTYPE_EXTENDED;
        case 0x82: return RTDVMVOLTYPE_LINUX_SWAP;
        case 0x83: return RTDVMVOLTYPE_LINUX_NATIVE;
        case 0x8e: return RTDVMVOLTYPE_LINUX_LVM;
        case 0xfd: return RTDVMVOLTYPE_LINUX_SOFTRAID;
        case 0xef: return RTDVMVOLTYPE_EFI_SYSTEM;
        default: return RTDVMVOLTYPE_UNKNOWN;
    }
}

} // namespace

int rtDvmMbrOpen(const DvmDiskView &Disk, std::vector<DvmVolumeEntry> &Volumes) noexcept
{
    if (Disk.cbDisk < kMbrSize)
        return VERR_NOT_SUPPORTED;
    uint8_t abMbr[kMbrSize];
    int rc = Disk.read(0, abMbr, sizeof(abMbr));
    if (RT_FAILURE(rc))
        return rc;
    if (abMbr[510] != 0x55 || abMbr[511] != 0xaa)
        return VERR_NOT_SUPPORTED;

    // Every entry must be well formed; a protective entry belongs to GPT. An entry that does
    // not lie on this disk is left out: the link to the next table of an extended chain counts
    // from the chain's start, which lies before a nested table's own disk.
    uint64_t const cSectors = Disk.cbDisk / Disk.cbSector;
    std::vector<DvmVolumeEntry> Found;
    for (unsigned i = 0; i < 4; i++)
    {
        const uint8_t *pb = &abMbr[kOffEntries + i * kEntrySize];
        uint8_t const bStatus = pb[0];
        uint8_t const bType = pb[4];
        uint64_t const uFirst = rtDvmLe(&pb[8], 4);
        uint64_t const cEntrySectors = rtDvmLe(&pb[12], 4);
        if (bStatus != 0x00 && bStatus != 0x80)
            return VERR_NOT_SUPPORTED;
        if (bType == 0x00 || cEntrySectors == 0)
            continue;
        if (bType == 0xee || uFirst == 0)
            return VERR_NOT_SUPPORTED;
        if (uFirst > cSectors || cEntrySectors > cSectors - uFirst)
            continue;
        DvmVolumeEntry Entry;
        Entry.offStart = uFirst * Disk.cbSector;
        Entry.cbVolume = cEntrySectors * Disk.cbSector;
        Entry.enmType = typeOf(bType);
        Entry.fFlags = bStatus == 0x80 ? RTDVMVOLUME_FLAGS_BOOTABLE | RTDVMVOLUME_FLAGS_ACTIVE : 0;
        try
        {
            Found.push_back(std::move(Entry));
        }
        catch (...)
        {
            return VERR_NO_MEMORY;
        }
    }
    Volumes = std::move(Found);
    return VINF_SUCCESS;
}
