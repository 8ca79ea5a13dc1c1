// The disk image library: a container holds a chain of images, the base at position 0 and each
// differencing image on top of the one below; reads see the topmost data, writes go to the top.
#pragma once

#include <ddu/vd-backend-info.h>
#include <ddu/vd-ifs.h>
#include <rt/uuid.h>

/** A container of one image chain. */
struct VDISK;
using PVDISK = VDISK *;

// Open flags, ORed as needed.
inline constexpr unsigned VD_OPEN_FLAGS_NORMAL = 0x0;
inline constexpr unsigned VD_OPEN_FLAGS_READONLY = 0x1;
/** Information only: the header is read, no data; the stored parent UUID may be wrong. */
inline constexpr unsigned VD_OPEN_FLAGS_INFO = 0x8;
inline constexpr unsigned VD_OPEN_FLAGS_SHAREABLE = 0x20;
inline constexpr unsigned VD_OPEN_FLAGS_SEQUENTIAL = 0x40;
inline constexpr unsigned VD_OPEN_FLAGS_MASK = 0x69;

// Image flags (the API's medium variant bits).
inline constexpr unsigned VD_IMAGE_FLAGS_NONE = 0x0;
inline constexpr unsigned VD_VMDK_IMAGE_FLAGS_STREAM_OPTIMIZED = 0x4;
inline constexpr unsigned VD_IMAGE_FLAGS_FIXED = 0x10000;
inline constexpr unsigned VD_IMAGE_FLAGS_DIFF = 0x20000;

/** "The last image" as a position. */
inline constexpr unsigned VD_LAST_IMAGE = 0xFFFFFFFFU;

/** Disk geometry; zeros let the library choose (it stores none). */
struct VDGEOMETRY
{
    uint32_t cCylinders;
    uint32_t cHeads;
    uint32_t cSectors;
};
using PCVDGEOMETRY = const VDGEOMETRY *;

int VDCreate(PVDINTERFACE pVDIfsDisk, VDTYPE enmType, PVDISK *ppDisk) noexcept;
/** Closes every image and frees the container; a null container is accepted. */
int VDDestroy(PVDISK pDisk) noexcept;
/** Unloads the back ends; nothing is loaded dynamically, so this only checks for leaks. */
int VDShutdown() noexcept;

int VDOpen(PVDISK pDisk, const char *pszBackend, const char *pszFilename, unsigned uOpenFlags,
           PVDINTERFACE pVDIfsImage) noexcept;
/** Closes the top image; with fDelete its storage is removed, also after a read-only open. */
int VDClose(PVDISK pDisk, bool fDelete) noexcept;
int VDCloseAll(PVDISK pDisk) noexcept;

int VDCreateBase(PVDISK pDisk, const char *pszBackend, const char *pszFilename, uint64_t cbSize,
                 unsigned uImageFlags, const char *pszComment, PCVDGEOMETRY pPCHSGeometry,
                 PCVDGEOMETRY pLCHSGeometry, PCRTUUIDVALUE pUuid, unsigned uOpenFlags, PVDINTERFACE pVDIfsImage,
                 PVDINTERFACE pVDIfsOperation) noexcept;
/**
 * A new differencing image on top. Without a parent UUID it takes the top image's, or a fresh
 * one (stored into the top image when it keeps UUIDs) when that image has none.
 */
int VDCreateDiff(PVDISK pDisk, const char *pszBackend, const char *pszFilename, unsigned uImageFlags,
                 const char *pszComment, PCRTUUIDVALUE pUuid, PCRTUUIDVALUE pParentUuid, unsigned uOpenFlags,
                 PVDINTERFACE pVDIfsImage, PVDINTERFACE pVDIfsOperation) noexcept;

/**
 * Merges the images between the two positions, in either direction; the others are deleted. Its
 * progress reaches 100 once the data is merged, before any header changes or image goes: a stop
 * at that report is the last one taken, and leaves every image's header and file as it was.
 */
int VDMerge(PVDISK pDisk, unsigned nImageFrom, unsigned nImageTo, PVDINTERFACE pVDIfsOperation) noexcept;
/**
 * Writes what position nImage of the source shows into a new image of the target container (on
 * top of what it holds), or without a location into the target's top image.
 */
int VDCopy(PVDISK pDiskFrom, unsigned nImage, PVDISK pDiskTo, const char *pszBackend, const char *pszFilename,
           bool fMoveByRename, uint64_t cbSize, unsigned uImageFlags, PCRTUUIDVALUE pDstUuid, unsigned uOpenFlags,
           PVDINTERFACE pVDIfsOperation, PVDINTERFACE pDstVDIfsImage, PVDINTERFACE pDstVDIfsOperation) noexcept;
int VDCompact(PVDISK pDisk, unsigned nImage, PVDINTERFACE pVDIfsOperation) noexcept;
int VDResize(PVDISK pDisk, uint64_t cbSize, PCVDGEOMETRY pPCHSGeometry, PCVDGEOMETRY pLCHSGeometry,
             PVDINTERFACE pVDIfsOperation) noexcept;

int VDRead(PVDISK pDisk, uint64_t off, void *pvBuf, size_t cbRead) noexcept;
int VDWrite(PVDISK pDisk, uint64_t off, const void *pvBuf, size_t cbWrite) noexcept;
int VDFlush(PVDISK pDisk) noexcept;

unsigned VDGetCount(PVDISK pDisk) noexcept;
bool VDIsReadOnly(PVDISK pDisk) noexcept;
/** Logical size in bytes; 0 when there is no such image. */
uint64_t VDGetSize(PVDISK pDisk, unsigned nImage) noexcept;
/** Bytes the image takes on the host; 0 when there is no such image. */
uint64_t VDGetFileSize(PVDISK pDisk, unsigned nImage) noexcept;
int VDGetImageFlags(PVDISK pDisk, unsigned nImage, unsigned *puImageFlags) noexcept;
int VDGetUuid(PVDISK pDisk, unsigned nImage, PRTUUIDVALUE pUuid) noexcept;
int VDGetParentUuid(PVDISK pDisk, unsigned nImage, PRTUUIDVALUE pUuid) noexcept;
/** A null UUID pointer sets a fresh random one. */
int VDSetUuid(PVDISK pDisk, unsigned nImage, PCRTUUIDVALUE pUuid) noexcept;
int VDSetParentUuid(PVDISK pDisk, unsigned nImage, PCRTUUIDVALUE pUuid) noexcept;
/** Writes the chain through the disk list's message callback, when there is one. */
void VDDumpImages(PVDISK pDisk) noexcept;

/**
 * Detects the format of a file without blocking: the magic of each back end, then ISO 9660
 * ("RAW", DVD), then the floppy extensions ("RAW", floppy). *ppszFormat is freed with RTStrFree.
 */
int VDGetFormat(PVDINTERFACE pVDIfsDisk, PVDINTERFACE pVDIfsImage, const char *pszFilename, char **ppszFormat,
                VDTYPE *penmType) noexcept;
