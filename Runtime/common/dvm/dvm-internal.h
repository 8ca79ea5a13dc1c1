// The volume manager's map readers.
#pragma once

#include <rt/dvm.h>
#include <rt/err.h>

#include <string>
#include <vector>

/** One volume of a map, in bytes from the start of the disk. */
struct DvmVolumeEntry
{
    uint64_t offStart = 0;
    uint64_t cbVolume = 0;
    RTDVMVOLTYPE enmType = RTDVMVOLTYPE_UNKNOWN;
    uint64_t fFlags = 0;
    bool fHasName = false;
    std::string strName;
};

/** The disk as a map reader sees it. */
struct DvmDiskView
{
    PFNDVMREAD pfnRead;
    void *pvUser;
    uint64_t cbDisk;
    uint64_t cbSector;

    int read(uint64_t off, void *pvBuf, size_t cb) const noexcept
    {
        if (off > cbDisk || cb > cbDisk - off)
            return VERR_OUT_OF_RANGE;
        return pfnRead(pvUser, off, pvBuf, cb);
    }
};

/**
 * Each reader fills the volumes when the disk holds its map and returns VINF_SUCCESS,
 * VERR_NOT_SUPPORTED when it does not, or a read failure.
 */
int rtDvmMbrOpen(const DvmDiskView &Disk, std::vector<DvmVolumeEntry> &Volumes) noexcept;
int rtDvmGptOpen(const DvmDiskView &Disk, std::vector<DvmVolumeEntry> &Volumes) noexcept;

/** Reads the little-endian value at pb. */
inline uint64_t rtDvmLe(const uint8_t *pb, unsigned cb) noexcept
{
    uint64_t u = 0;
    for (unsigned i = cb; i-- > 0;)
        u = (u << 8) | pb[i];
    return u;
}
