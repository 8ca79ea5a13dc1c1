// The volume manager: the disk's callbacks, the map found on it, and volume handles that each
// hold a reference to their manager.
#include "dvm-internal.h"

#include <rt/string.h>

#include <atomic>
#include <new>

// Presents a disk, reached through the caller's read and write callbacks, as a list of volumes
// accessed by volume-relative offset. A manager is created first, then its map is opened, which
// fills the volume list, and only then can volume handles be queried. A volume handle is an index
// into that list plus a counted reference to the manager, so the manager stays alive until its
// last volume handle is gone. Handles are checked by magic number, and reads and writes are
// checked against the volume's size before a callback runs.
struct RTDVMINTERNAL
{
    uint32_t u32Magic = 0;
    std::atomic<uint32_t> cRefs{1};
    DvmDiskView Disk{};
    // Kept apart from Disk, so the format openers, which are handed Disk and the volume list, get
    // no write callback.
    PFNDVMWRITE pfnWrite = nullptr;
    // Null until RTDvmMapOpen succeeds, so it doubles as the flag that the map is open.
    const char *pszFormat = nullptr;
    std::vector<DvmVolumeEntry> Volumes;
};

struct RTDVMVOLUMEINTERNAL
{
    uint32_t u32Magic;
    std::atomic<uint32_t> cRefs{1};
    RTDVMINTERNAL *pMgr;
    size_t iVolume;
};

namespace {

constexpr uint32_t kMgrMagic = 0x19700528;
constexpr uint32_t kVolMagic = 0x19720814;

bool validMgr(RTDVM h) noexcept
{
    return h && h->u32Magic == kMgrMagic;
}

bool validVol(RTDVMVOLUME h) noexcept
{
    return h && h->u32Magic == kVolMagic;
}

const DvmVolumeEntry *entryOf(RTDVMVOLUME h) noexcept
{
    // Volumes is not refilled after a successful open, so the index in the handle stays in range
    // and the returned pointer stays valid while the handle is held.
    return validVol(h) ? &h->pMgr->Volumes[h->iVolume] : nullptr;
}

int volumeAt(RTDVM hVolMgr, size_t iVolume, PRTDVMVOLUME phVol) noexcept
{
    auto *pVol = new (std::nothrow) RTDVMVOLUMEINTERNAL{kVolMagic, {1}, hVolMgr, iVolume};
    if (!pVol)
        return VERR_NO_MEMORY;
    // Taken only once the allocation has succeeded, so the failure path has no reference to give
    // back. RTDvmVolumeRelease drops it.
    RTDvmRetain(hVolMgr);
    *phVol = pVol;
    return VINF_SUCCESS;
}

bool inVolume(const DvmVolumeEntry &Entry, uint64_t off, size_t cb) noexcept
{
    // Subtracting after the first test avoids off + cb, which could wrap. With cbVolume 1000 and
    // off 900, 100 bytes remain, so cb 200 fails; off 1000 with cb 0 passes.
    return off <= Entry.cbVolume && cb <= Entry.cbVolume - off;
}

} // namespace

// The new manager starts with one reference, owned by the caller. pvUser must stay usable until
// the last reference is gone, including those held by volumes.
int RTDvmCreate(PRTDVM phVolMgr, PFNDVMREAD pfnRead, PFNDVMWRITE pfnWrite, uint64_t cbDisk, uint64_t cbSector,
                uint32_t fFlags, void *pvUser) noexcept
{
    if (!phVolMgr || !pfnRead || !pfnWrite)
        return VERR_INVALID_POINTER;
    *phVolMgr = NIL_RTDVM;
    // The last test is zero only for powers of two, which leaves 512, 1024, 2048 and 4096. For
    // 3072, 3072 & 3071 gives 2048, so it is refused.
    if (fFlags != 0 || cbSector < 512 || cbSector > 4096 || (cbSector & (cbSector - 1)))
        return VERR_INVALID_PARAMETER;
    auto *pMgr = new (std::nothrow) RTDVMINTERNAL;
    if (!pMgr)
        return VERR_NO_MEMORY;
    pMgr->u32Magic = kMgrMagic;
    pMgr->Disk = DvmDiskView{pfnRead, pvUser, cbDisk, cbSector};
    pMgr->pfnWrite = pfnWrite;
    *phVolMgr = pMgr;
    return VINF_SUCCESS;
}

uint32_t RTDvmRetain(RTDVM hVolMgr) noexcept
{
    return validMgr(hVolMgr) ? ++hVolMgr->cRefs : UINT32_MAX;
}

uint32_t RTDvmRelease(RTDVM hVolMgr) noexcept
{
    if (hVolMgr == NIL_RTDVM)
        return 0;
    if (!validMgr(hVolMgr))
        return UINT32_MAX;
    uint32_t const cRefs = --hVolMgr->cRefs;
    if (cRefs == 0)
    {
        hVolMgr->u32Magic = ~kMgrMagic;
        delete hVolMgr;
    }
    return cRefs;
}

int RTDvmMapOpen(RTDVM hVolMgr) noexcept
{
    if (!validMgr(hVolMgr))
        return VERR_INVALID_HANDLE;
    if (hVolMgr->pszFormat)
        return VERR_WRONG_ORDER;
    // GPT is tried first because a GPT disk also carries a protective MBR, which the MBR opener
    // could otherwise take for the real map.
    static const struct
    {
        const char *pszName;
        int (*pfnOpen)(const DvmDiskView &, std::vector<DvmVolumeEntry> &) noexcept;
    } s_aFormats[] = {{"GPT", rtDvmGptOpen}, {"MBR", rtDvmMbrOpen}};
    for (const auto &Format : s_aFormats)
    {
        int const rc = Format.pfnOpen(hVolMgr->Disk, hVolMgr->Volumes);
        // Only this status moves on to the next format; any other failure ends the search and goes
        // to the caller.
        if (rc == VERR_NOT_SUPPORTED)
            continue;
        if (RT_SUCCESS(rc))
            hVolMgr->pszFormat = Format.pszName;
        return rc;
    }
    return VERR_NOT_SUPPORTED;
}

const char *RTDvmMapGetFormat(RTDVM hVolMgr) noexcept
{
    return validMgr(hVolMgr) ? hVolMgr->pszFormat : nullptr;
}

uint32_t RTDvmMapGetValidVolumes(RTDVM hVolMgr) noexcept
{
    return validMgr(hVolMgr) ? static_cast<uint32_t>(hVolMgr->Volumes.size()) : 0;
}

int RTDvmMapQueryFirstVolume(RTDVM hVolMgr, PRTDVMVOLUME phVol) noexcept
{
    if (!validMgr(hVolMgr))
        return VERR_INVALID_HANDLE;
    if (!phVol)
        return VERR_INVALID_POINTER;
    if (!hVolMgr->pszFormat)
        return VERR_WRONG_ORDER;
    if (hVolMgr->Volumes.empty())
        return VERR_DVM_MAP_EMPTY;
    return volumeAt(hVolMgr, 0, phVol);
}

// Yields a new handle and leaves the reference of hVol alone, so a caller walking the map has both
// to release.
int RTDvmMapQueryNextVolume(RTDVM hVolMgr, RTDVMVOLUME hVol, PRTDVMVOLUME phVolNext) noexcept
{
    if (!validMgr(hVolMgr) || !validVol(hVol) || hVol->pMgr != hVolMgr)
        return VERR_INVALID_HANDLE;
    if (!phVolNext)
        return VERR_INVALID_POINTER;
    if (hVol->iVolume + 1 >= hVolMgr->Volumes.size())
        return VERR_DVM_MAP_NO_VOLUME;
    return volumeAt(hVolMgr, hVol->iVolume + 1, phVolNext);
}

uint32_t RTDvmVolumeRetain(RTDVMVOLUME hVol) noexcept
{
    return validVol(hVol) ? ++hVol->cRefs : UINT32_MAX;
}

uint32_t RTDvmVolumeRelease(RTDVMVOLUME hVol) noexcept
{
    if (hVol == NIL_RTDVMVOLUME)
        return 0;
    if (!validVol(hVol))
        return UINT32_MAX;
    uint32_t const cRefs = --hVol->cRefs;
    if (cRefs == 0)
    {
        // Read before the delete, because the reference to the manager is dropped last and may
        // free the manager too.
        RTDVMINTERNAL *pMgr = hVol->pMgr;
        hVol->u32Magic = ~kVolMagic;
        delete hVol;
        RTDvmRelease(pMgr);
    }
    return cRefs;
}

uint64_t RTDvmVolumeGetSize(RTDVMVOLUME hVol) noexcept
{
    const DvmVolumeEntry *pEntry = entryOf(hVol);
    return pEntry ? pEntry->cbVolume : 0;
}

int RTDvmVolumeQueryName(RTDVMVOLUME hVol, char **ppszVolName) noexcept
{
    const DvmVolumeEntry *pEntry = entryOf(hVol);
    if (!pEntry)
        return VERR_INVALID_HANDLE;
    if (!ppszVolName)
        return VERR_INVALID_POINTER;
    if (!pEntry->fHasName)
        return VERR_NOT_SUPPORTED;
    *ppszVolName = RTStrDup(pEntry->strName.c_str());
    return *ppszVolName ? VINF_SUCCESS : VERR_NO_MEMORY;
}

RTDVMVOLTYPE RTDvmVolumeGetType(RTDVMVOLUME hVol) noexcept
{
    const DvmVolumeEntry *pEntry = entryOf(hVol);
    return pEntry ? pEntry->enmType : RTDVMVOLTYPE_INVALID;
}

uint64_t RTDvmVolumeGetFlags(RTDVMVOLUME hVol) noexcept
{
    const DvmVolumeEntry *pEntry = entryOf(hVol);
    return pEntry ? pEntry->fFlags : 0;
}

int RTDvmVolumeRead(RTDVMVOLUME hVol, uint64_t off, void *pvBuf, size_t cbRead) noexcept
{
    const DvmVolumeEntry *pEntry = entryOf(hVol);
    if (!pEntry)
        return VERR_INVALID_HANDLE;
    if (!pvBuf && cbRead)
        return VERR_INVALID_POINTER;
    if (!inVolume(*pEntry, off, cbRead))
        return VERR_OUT_OF_RANGE;
    const DvmDiskView &Disk = hVol->pMgr->Disk;
    // A volume starting at byte 1048576, read at off 512, reaches disk byte 1049088.
    return Disk.pfnRead(Disk.pvUser, pEntry->offStart + off, pvBuf, cbRead);
}

int RTDvmVolumeWrite(RTDVMVOLUME hVol, uint64_t off, const void *pvBuf, size_t cbWrite) noexcept
{
    const DvmVolumeEntry *pEntry = entryOf(hVol);
    if (!pEntry)
        return VERR_INVALID_HANDLE;
    if (!pvBuf && cbWrite)
        return VERR_INVALID_POINTER;
    if (!inVolume(*pEntry, off, cbWrite))
        return VERR_OUT_OF_RANGE;
    RTDVMINTERNAL *pMgr = hVol->pMgr;
    return pMgr->pfnWrite(pMgr->Disk.pvUser, pEntry->offStart + off, pvBuf, cbWrite);
}

const char *RTDvmVolumeTypeGetDescr(RTDVMVOLTYPE enmVolType) noexcept
{
    switch (enmVolType)
    {
        case RTDVMVOLTYPE_UNKNOWN: return "Unknown";
        case RTDVMVOLTYPE_EXTENDED: return "Extended";
        case RTDVMVOLTYPE_EFI_SYSTEM: return "EFI system partition";
        case RTDVMVOLTYPE_FAT12: return "FAT12";
        case RTDVMVOLTYPE_FAT16: return "FAT16";
        case RTDVMVOLTYPE_FAT32: return "FAT32";
        case RTDVMVOLTYPE_NTFS: return "NTFS";
        case RTDVMVOLTYPE_LINUX_NATIVE: return "Linux native";
        case RTDVMVOLTYPE_LINUX_SWAP: return "Linux swap";
        case RTDVMVOLTYPE_LINUX_LVM: return "Linux logical volume";
        case RTDVMVOLTYPE_LINUX_SOFTRAID: return "Linux software RAID";
        // Also covers the type that RTDvmVolumeGetType returns for a bad handle, which is distinct
        // from an unknown type.
        default: return "Invalid";
    }
}
