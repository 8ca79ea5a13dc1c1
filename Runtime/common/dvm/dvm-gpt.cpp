// The GPT volume map: a protective MBR, the header in the second sector and the entry array
// it names, each checked by its CRC-32.
#include "dvm-internal.h"

#include <rt/crc.h>
#include <rt/string.h>
#include <rt/utf16.h>

#include <cstring>
#include <vector>

namespace {

// Turns a GUID partition table into a list of volumes. rtDvmGptOpen checks the protective MBR,
// then the header's signature, size and CRC, then the ranges of its fields and the CRC of the
// entry array, each step relying on the ones before it. Malformed data gives VERR_NOT_SUPPORTED,
// while read and memory failures keep their own status. Volumes is replaced only at the very end,
// so a failure leaves the caller's list as it was.
constexpr size_t kMinHeaderSize = 92;
constexpr size_t kMinEntrySize = 128;
// Together with the 4096-byte limit on an entry, this holds the array to 16 MiB.
constexpr uint32_t kMaxEntries = 4096;

struct TypeGuid
{
    uint8_t ab[16];
    RTDVMVOLTYPE enmType;
};

// Type GUIDs in their on-disk byte order (the first three fields little-endian).
const TypeGuid g_aTypes[] = {
    {{0x28, 0x73, 0x2a, 0xc1, 0x1f, 0xf8, 0xd2, 0x11, 0xba, 0x4b, 0x00, 0xa0, 0xc9, 0x3e, 0xc9, 0x3b}, RTDVMVOLTYPE_EFI_SYSTEM},
    {{0xaf, 0x3d, 0xc6, 0x0f, 0x83, 0x84, 0x72, 0x47, 0x8e, 0x79, 0x3d, 0x69, 0xd8, 0x47, 0x7d, 0xe4}, RTDVMVOLTYPE_LINUX_NATIVE},
    {{0x6d, 0xfd, 0x57, 0x06, 0xab, 0xa4, 0xc4, 0x43, 0x84, 0xe5, 0x09, 0x33, 0xc8, 0x4b, 0x4f, 0x4f}, RTDVMVOLTYPE_LINUX_SWAP},
    {{0x79, 0xd3, 0xd6, 0xe6, 0x07, 0xf5, 0xc2, 0x44, 0xa2, 0x3c, 0x23, 0x8f, 0x2a, 0x3d, 0xf9, 0x28}, RTDVMVOLTYPE_LINUX_LVM},
    {{0x0f, 0x88, 0x9d, 0xa1, 0xfc, 0x05, 0x3b, 0x4d, 0xa0, 0x06, 0x74, 0x3f, 0x0f, 0x84, 0x91, 0x1e}, RTDVMVOLTYPE_LINUX_SOFTRAID},
};

RTDVMVOLTYPE typeOf(const uint8_t *pbGuid) noexcept
{
    for (const TypeGuid &Type : g_aTypes)
        if (!std::memcmp(Type.ab, pbGuid, 16))
            return Type.enmType;
    return RTDVMVOLTYPE_UNKNOWN;
}

bool hasProtectiveEntry(const uint8_t *pbMbr) noexcept
{
    if (pbMbr[510] != 0x55 || pbMbr[511] != 0xaa)
        return false;
    // The type is byte 4 of each 16-byte entry, so bytes 450, 466, 482 and 498 are tested and one
    // match is enough.
    for (unsigned i = 0; i < 4; i++)
        if (pbMbr[446 + i * 16 + 4] == 0xee)
            return true;
    return false;
}

/** The entry's name: up to 36 UTF-16 units, ending at the first zero. */
int nameOf(const uint8_t *pbName, std::string &strName) noexcept
{
    // One unit more than the field holds, so a name that fills all 36 can still be terminated.
    RTUTF16 awc[37];
    size_t cwc = 0;
    for (; cwc < 36; cwc++)
    {
        // Building the unit from single bytes makes it independent of host byte order and
        // alignment.
        awc[cwc] = static_cast<RTUTF16>(pbName[cwc * 2] | (pbName[cwc * 2 + 1] << 8));
        if (!awc[cwc])
            break;
    }
    awc[cwc] = 0;
    char *psz = nullptr;
    int rc = RTUtf16ToUtf8ExTag(awc, cwc, &psz, 0, nullptr, "dvm-gpt");
    if (RT_FAILURE(rc))
        return rc;
    // The assignment can throw in a noexcept function, and psz must be freed either way.
    try
    {
        strName = psz;
    }
    catch (...)
    {
        rc = VERR_NO_MEMORY;
    }
    RTStrFree(psz);
    return rc;
}

} // namespace

int rtDvmGptOpen(const DvmDiskView &Disk, std::vector<DvmVolumeEntry> &Volumes) noexcept
{
    size_t const cbSector = size_t(Disk.cbSector);
    // Both the MBR sector and the header sector have to exist before they are read.
    if (Disk.cbDisk < 2 * Disk.cbSector)
        return VERR_NOT_SUPPORTED;
    std::vector<uint8_t> abSectors;
    try
    {
        abSectors.resize(2 * cbSector);
    }
    catch (...)
    {
        return VERR_NO_MEMORY;
    }
    int rc = Disk.read(0, abSectors.data(), abSectors.size());
    if (RT_FAILURE(rc))
        return rc;
    if (!hasProtectiveEntry(abSectors.data()))
        return VERR_NOT_SUPPORTED;

    uint8_t *pbHdr = &abSectors[cbSector];
    if (std::memcmp(pbHdr, "EFI PART", 8))
        return VERR_NOT_SUPPORTED;
    size_t const cbHdr = size_t(rtDvmLe(&pbHdr[12], 4));
    // The lower bound puts every field read below, up to byte 91, under the CRC; the upper one
    // keeps the CRC within the sector that was read.
    if (cbHdr < kMinHeaderSize || cbHdr > cbSector)
        return VERR_NOT_SUPPORTED;
    uint32_t const uHdrCrc = uint32_t(rtDvmLe(&pbHdr[16], 4));
    // The header CRC is defined with its own field as zero, so the stored value is saved first and
    // then cleared.
    std::memset(&pbHdr[16], 0, 4);
    if (RTCrc32(pbHdr, cbHdr) != uHdrCrc)
        return VERR_NOT_SUPPORTED;

    uint64_t const cSectors = Disk.cbDisk / Disk.cbSector;
    uint64_t const uFirstUsable = rtDvmLe(&pbHdr[40], 8);
    uint64_t const uLastUsable = rtDvmLe(&pbHdr[48], 8);
    uint64_t const uEntriesLba = rtDvmLe(&pbHdr[72], 8);
    uint32_t const cEntries = uint32_t(rtDvmLe(&pbHdr[80], 4));
    uint32_t const cbEntry = uint32_t(rtDvmLe(&pbHdr[84], 4));
    uint32_t const uEntriesCrc = uint32_t(rtDvmLe(&pbHdr[88], 4));
    // Sectors 0 and 1 hold the MBR and the header, so the array starts at 2 or later. Keeping
    // uEntriesLba below cSectors also stops the subtraction that follows from wrapping.
    if (cEntries > kMaxEntries || cbEntry < kMinEntrySize || cbEntry % 8 || cbEntry > 4096 || uEntriesLba < 2
        || uEntriesLba >= cSectors || uLastUsable >= cSectors || uFirstUsable > uLastUsable)
        return VERR_NOT_SUPPORTED;
    uint64_t const cbEntries = uint64_t(cEntries) * cbEntry;
    // Neither side can overflow: the left multiplies two small checked values in 64 bits, and the
    // right is at most the disk size.
    if (cbEntries > (cSectors - uEntriesLba) * Disk.cbSector)
        return VERR_NOT_SUPPORTED;

    std::vector<uint8_t> abEntries;
    try
    {
        abEntries.resize(size_t(cbEntries));
    }
    catch (...)
    {
        return VERR_NO_MEMORY;
    }
    rc = Disk.read(uEntriesLba * Disk.cbSector, abEntries.data(), abEntries.size());
    if (RT_FAILURE(rc))
        return rc;
    if (RTCrc32(abEntries.data(), abEntries.size()) != uEntriesCrc)
        return VERR_NOT_SUPPORTED;

    std::vector<DvmVolumeEntry> Found;
    static const uint8_t s_abUnused[16] = {};
    for (uint32_t i = 0; i < cEntries; i++)
    {
        // Steps by the header's entry size, which may be larger than the 128 bytes used here.
        const uint8_t *pb = &abEntries[size_t(i) * cbEntry];
        // An all-zero type GUID marks an unused slot, and used ones may follow it.
        if (!std::memcmp(pb, s_abUnused, 16))
            continue;
        uint64_t const uFirst = rtDvmLe(&pb[32], 8);
        uint64_t const uLast = rtDvmLe(&pb[40], 8);
        // One used entry outside the usable range rejects the whole map, not just that volume.
        if (uFirst < uFirstUsable || uLast > uLastUsable || uLast < uFirst)
            return VERR_NOT_SUPPORTED;
        DvmVolumeEntry Entry;
        Entry.offStart = uFirst * Disk.cbSector;
        // The last sector is inclusive: 2048 to 4095 is 2048 sectors, or 1 MiB at 512 bytes each.
        Entry.cbVolume = (uLast - uFirst + 1) * Disk.cbSector;
        Entry.enmType = typeOf(pb);
        // Attribute bit 2: bootable by legacy firmware.
        Entry.fFlags = rtDvmLe(&pb[48], 8) & 0x4 ? RTDVMVOLUME_FLAGS_BOOTABLE : 0;
        // A name that is not valid UTF-16 leaves the volume without one.
        Entry.fHasName = RT_SUCCESS(nameOf(&pb[56], Entry.strName));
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
