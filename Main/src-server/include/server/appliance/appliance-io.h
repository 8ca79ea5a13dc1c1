// The appliance's I/O callback sets for the disk library and for its own whole-file reads
// and writes: plain files ("Appliance::IOFile"), the members of an open tar archive
// ("Appliance::IOTar"), and a SHA-1 set that sits on either of them, moves every byte through
// a 2 MiB ring served by a "SHA1-Worker" thread and digests what passes.
//
// The caller builds the chain: it registers the lower set in a Sha1Storage's interface list
// (interface type I/O) and hands the SHA-1 set, with that Sha1Storage as its user pointer, to
// the disk library or to readFileIntoMemory and writeBufferToFile. The tables come from the
// runtime heap and are freed with RTMemFree.
#pragma once

#include <rt/cpp-string.h>

#include <cstddef>
#include <cstdint>

struct VDINTERFACE;
struct VDINTERFACEIO;

/** Interface names under which the lower sets are registered. */
inline constexpr char kszApplianceIoFileName[] = "Appliance::IOFile";
inline constexpr char kszApplianceIoTarName[] = "Appliance::IOTar";

/** The state a SHA-1 chain shares, owned by its caller: the user pointer of the SHA-1 set. */
struct Sha1Storage
{
    /** Head of the interface list holding the lower set. */
    VDINTERFACE *lowerInterfaces = nullptr;
    /** Whether to digest what passes. */
    bool createDigest = false;
    /** The digest of the file closed last (40 lower-case hexadecimal digits), when digesting. */
    RTCString digest;
};

/** The plain-file set (its user pointer is not used); null when memory runs out. */
VDINTERFACEIO *createFileIoCallbacks() noexcept;
/**
 * The plain-file set for the files of a package folder: a read opens only a plain file, never
 * through a symbolic link, a FIFO or a device (VERR_UNEXPECTED_FS_OBJ_TYPE); or null.
 */
VDINTERFACEIO *createPackageFileIoCallbacks() noexcept;
/** The set over the members of an archive opened with RTTarOpen (its user pointer); or null. */
VDINTERFACEIO *createTarIoCallbacks() noexcept;
/** The SHA-1 set (its user pointer is a Sha1Storage); null when memory runs out. */
VDINTERFACEIO *createSha1IoCallbacks() noexcept;

/**
 * Reads the whole file at pszFilename through the set into a new runtime heap buffer
 * (RTMemFree) and its size. An empty file gives no buffer and size 0; a file of more than
 * 64 MiB is refused with VERR_FILE_TOO_BIG.
 */
int readFileIntoMemory(const char *pszFilename, void **ppvBuf, size_t *pcbSize, VDINTERFACEIO *pCallbacks,
                       void *pvUser) noexcept;

/**
 * Creates the file pszFilename through the set (it must not exist) and writes cbSize (> 0)
 * bytes into it. The first failure of a write or, after all were written, of the close.
 */
int writeBufferToFile(const char *pszFilename, const void *pvBuf, size_t cbSize, VDINTERFACEIO *pCallbacks,
                      void *pvUser) noexcept;
