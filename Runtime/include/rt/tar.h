// Tar archives as files of members: an archive on disk read member by member, forward only,
// or written member by member.
//
// An archive opened for reading is outside input. RTTarOpen walks every member header once
// before it hands the archive out and refuses it when a member name is empty, absolute or has
// a ".." component, when a member is not a regular file, when a name occurs twice, or when the
// archive is truncated or damaged. Members are then reached in archive order: the current
// member's name (RTTarCurrentFile), moving on (RTTarSeekNextFile), opening the current member
// (RTTarFileOpenCurrentFile); its data is read at rising offsets.
//
// An archive opened for writing takes one member at a time: RTTarFileOpen creates it, writes
// go to a temporary file beside the archive, and RTTarFileClose adds the member with its final
// size (POSIX ustar headers; pax records where a name or size does not fit). RTTarClose ends
// the archive.
#pragma once

#include <rt/types.h>

struct RTTARINTERNAL;
struct RTTARFILEINTERNAL;
using RTTAR = RTTARINTERNAL *;
using PRTTAR = RTTAR *;
using RTTARFILE = RTTARFILEINTERNAL *;
using PRTTARFILE = RTTARFILE *;
inline constexpr RTTAR NIL_RTTAR = nullptr;
inline constexpr RTTARFILE NIL_RTTARFILE = nullptr;

/**
 * Opens the archive at pszTarball with the runtime's file-open flags fMode: reading
 * (RTFILE_O_READ, an existing file) or writing (RTFILE_O_WRITE, the file created as the flags
 * say; RTFILE_O_CREATE fails on an existing one). fStream says that members are read forward
 * only; reading needs it (VERR_NOT_SUPPORTED otherwise) and writing ignores it. The refusals
 * of reading: VERR_INVALID_NAME (empty name, ".." component), VERR_PATH_IS_NOT_RELATIVE,
 * VERR_UNEXPECTED_FS_OBJ_TYPE (links, directories, devices, FIFOs), VERR_DUPLICATE,
 * VERR_TAR_UNEXPECTED_EOS (cut short), VERR_TAR_CHKSUM_MISMATCH (a damaged header) and
 * VERR_TAR_NOT_USTAR_V00 (not a tar archive).
 */
int RTTarOpen(PRTTAR phTar, const char *pszTarball, uint32_t fMode, bool fStream) noexcept;
/**
 * Closes the archive; one being written gets its end blocks, and the first failure of its
 * writing is returned. VERR_INVALID_STATE (the archive stays open) while a member is open.
 * Null is ignored.
 */
int RTTarClose(RTTAR hTar) noexcept;

/** The current member's name (RTStrFree). VERR_TAR_END_OF_FILE after the last member. */
int RTTarCurrentFile(RTTAR hTar, char **ppszFilename) noexcept;
/** Moves on to the next member; VERR_TAR_END_OF_FILE when there is none. */
int RTTarSeekNextFile(RTTAR hTar) noexcept;
/**
 * Opens the current member for reading (fOpen with RTFILE_O_READ, without RTFILE_O_WRITE);
 * its name when ppszFilename is given (RTStrFree). It can be read until the archive moves on.
 */
int RTTarFileOpenCurrentFile(RTTAR hTar, PRTTARFILE phFile, char **ppszFilename, uint32_t fOpen) noexcept;

/**
 * Creates the member pszFilename in an archive opened for writing (fOpen with RTFILE_O_WRITE).
 * The name follows the reading rules (VERR_INVALID_NAME, VERR_PATH_IS_NOT_RELATIVE,
 * VERR_DUPLICATE); VERR_INVALID_STATE while another member is open.
 */
int RTTarFileOpen(RTTAR hTar, PRTTARFILE phFile, const char *pszFilename, uint32_t fOpen) noexcept;
/**
 * Closes the member; one being written is added to the archive now, and a failure to add it
 * is returned here and by every later call on the archive. Null is ignored.
 */
int RTTarFileClose(RTTARFILE hFile) noexcept;

/**
 * Reads at off, which may not lie below what was read of the member already
 * (VERR_INVALID_PARAMETER); bytes up to off are skipped. With pcbRead a read ends early only
 * at the member's end (0 bytes there); without it the whole count is read or VERR_EOF given.
 * VERR_INVALID_STATE once the archive moved on.
 */
int RTTarFileReadAt(RTTARFILE hFile, uint64_t off, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept;
/** Writes at off (gaps read as zeros); pcbWritten gets the whole count. */
int RTTarFileWriteAt(RTTARFILE hFile, uint64_t off, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) noexcept;
/** The member's size: from its header, or what was written (or set) so far. */
int RTTarFileGetSize(RTTARFILE hFile, uint64_t *pcbSize) noexcept;
/** Sets the size of a member being written; VERR_ACCESS_DENIED for one being read. */
int RTTarFileSetSize(RTTARFILE hFile, uint64_t cbSize) noexcept;
