// The disk volume manager: finds the volume map of a disk (MBR or GPT) and hands out its
// volumes, which read and write inside their own bounds and can be disks of their own.
//
// The disk is reached only through the caller's read and write callbacks, so that a volume of
// one manager can be the disk of another.
#pragma once

#include <cstddef>
#include <cstdint>

struct RTDVMINTERNAL;
struct RTDVMVOLUMEINTERNAL;
using RTDVM = RTDVMINTERNAL *;
using PRTDVM = RTDVM *;
using RTDVMVOLUME = RTDVMVOLUMEINTERNAL *;
using PRTDVMVOLUME = RTDVMVOLUME *;
inline constexpr RTDVM NIL_RTDVM = nullptr;
inline constexpr RTDVMVOLUME NIL_RTDVMVOLUME = nullptr;

/** Reads or writes cb bytes of the disk at off; returns a status. */
using PFNDVMREAD = int (*)(void *pvUser, uint64_t off, void *pvBuf, size_t cbRead);
using PFNDVMWRITE = int (*)(void *pvUser, uint64_t off, const void *pvBuf, size_t cbWrite);

/** What a volume holds, as its map entry says. */
enum RTDVMVOLTYPE : int
{
    RTDVMVOLTYPE_INVALID = 0,
    RTDVMVOLTYPE_UNKNOWN,
    RTDVMVOLTYPE_EXTENDED,
    RTDVMVOLTYPE_EFI_SYSTEM,
    RTDVMVOLTYPE_FAT12,
    RTDVMVOLTYPE_FAT16,
    RTDVMVOLTYPE_FAT32,
    RTDVMVOLTYPE_NTFS,
    RTDVMVOLTYPE_LINUX_NATIVE,
    RTDVMVOLTYPE_LINUX_SWAP,
    RTDVMVOLTYPE_LINUX_LVM,
    RTDVMVOLTYPE_LINUX_SOFTRAID,
    RTDVMVOLTYPE_END,
};

inline constexpr uint64_t RTDVMVOLUME_FLAGS_BOOTABLE = 0x1;
inline constexpr uint64_t RTDVMVOLUME_FLAGS_ACTIVE = 0x2;

/**
 * A manager for a disk of cbDisk bytes in sectors of cbSector bytes (a power of two from 512
 * to 4096); fFlags must be 0. The manager starts with one reference.
 */
int RTDvmCreate(PRTDVM phVolMgr, PFNDVMREAD pfnRead, PFNDVMWRITE pfnWrite, uint64_t cbDisk, uint64_t cbSector,
                uint32_t fFlags, void *pvUser) noexcept;
uint32_t RTDvmRetain(RTDVM hVolMgr) noexcept;
/** Drops a reference; the manager goes with the last one (each volume holds one). */
uint32_t RTDvmRelease(RTDVM hVolMgr) noexcept;

/**
 * Recognises the map: GPT (a protective MBR, then a header and an entry array whose CRC-32
 * values hold), else MBR (four primary entries; those that do not lie on the disk are left
 * out). VERR_NOT_SUPPORTED when the disk has neither, VERR_WRONG_ORDER when a map is open
 * already; read failures are returned.
 */
int RTDvmMapOpen(RTDVM hVolMgr) noexcept;
/** "GPT" or "MBR"; null before a map is open. */
const char *RTDvmMapGetFormat(RTDVM hVolMgr) noexcept;
uint32_t RTDvmMapGetValidVolumes(RTDVM hVolMgr) noexcept;
/** VERR_DVM_MAP_EMPTY when the map holds no volume. */
int RTDvmMapQueryFirstVolume(RTDVM hVolMgr, PRTDVMVOLUME phVol) noexcept;
/** VERR_DVM_MAP_NO_VOLUME after the last one. */
int RTDvmMapQueryNextVolume(RTDVM hVolMgr, RTDVMVOLUME hVol, PRTDVMVOLUME phVolNext) noexcept;

uint32_t RTDvmVolumeRetain(RTDVMVOLUME hVol) noexcept;
uint32_t RTDvmVolumeRelease(RTDVMVOLUME hVol) noexcept;
uint64_t RTDvmVolumeGetSize(RTDVMVOLUME hVol) noexcept;
/** A string to free with RTStrFree: the GPT entry's name. VERR_NOT_SUPPORTED for MBR volumes. */
int RTDvmVolumeQueryName(RTDVMVOLUME hVol, char **ppszVolName) noexcept;
RTDVMVOLTYPE RTDvmVolumeGetType(RTDVMVOLUME hVol) noexcept;
/** RTDVMVOLUME_FLAGS_*. */
uint64_t RTDvmVolumeGetFlags(RTDVMVOLUME hVol) noexcept;
/** Reads or writes inside the volume: VERR_OUT_OF_RANGE beyond its end. */
int RTDvmVolumeRead(RTDVMVOLUME hVol, uint64_t off, void *pvBuf, size_t cbRead) noexcept;
int RTDvmVolumeWrite(RTDVMVOLUME hVol, uint64_t off, const void *pvBuf, size_t cbWrite) noexcept;

/** A printable name of the type. */
const char *RTDvmVolumeTypeGetDescr(RTDVMVOLTYPE enmVolType) noexcept;
