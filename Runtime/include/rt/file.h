// Files: opening with the runtime's flag word, reading, writing, seeking, locking, sizes, times,
// modes, renaming and copying with progress.
#pragma once

#include <rt/fs.h>

/** A file handle: the descriptor itself, 64 bits wide; nil is all ones. */
using RTFILEHANDLE = uint64_t;
inline constexpr RTFILEHANDLE NIL_RTFILEHANDLE = ~UINT64_C(0);

// The open-flag word. Only the low 32 bits carry flags; the upper 32 are dropped.
inline constexpr uint64_t RTFILE_O_READ = 0x1;
inline constexpr uint64_t RTFILE_O_WRITE = 0x2;
inline constexpr uint64_t RTFILE_O_READWRITE = 0x3;
inline constexpr uint64_t RTFILE_O_ACCESS_MASK = 0x3;
inline constexpr uint64_t RTFILE_O_APPEND = 0x4;
inline constexpr uint64_t RTFILE_O_DENY_READ = 0x10;
inline constexpr uint64_t RTFILE_O_DENY_WRITE = 0x20;
inline constexpr uint64_t RTFILE_O_DENY_READWRITE = 0x30;
inline constexpr uint64_t RTFILE_O_DENY_ALL = RTFILE_O_DENY_READWRITE;
inline constexpr uint64_t RTFILE_O_SHARE_DELETE = 0x40;
inline constexpr uint64_t RTFILE_O_DENY_NONE = 0x80;
inline constexpr uint64_t RTFILE_O_DENY_MASK = 0xF0;
inline constexpr uint64_t RTFILE_O_OPEN_CREATE = 0x100;
inline constexpr uint64_t RTFILE_O_CREATE = 0x200;
inline constexpr uint64_t RTFILE_O_CREATE_REPLACE = 0x300;
inline constexpr uint64_t RTFILE_O_OPEN = 0x700;
inline constexpr uint64_t RTFILE_O_ACTION_MASK = 0x700;
inline constexpr uint64_t RTFILE_O_NOT_CONTENT_INDEXED = 0x800;
inline constexpr uint64_t RTFILE_O_TRUNCATE = 0x1000;
inline constexpr uint64_t RTFILE_O_INHERIT = 0x2000;
inline constexpr uint64_t RTFILE_O_WRITE_THROUGH = 0x8000;
inline constexpr uint64_t RTFILE_O_ACCESS_ATTR_DEFAULT = 0x0;
inline constexpr uint64_t RTFILE_O_ACCESS_ATTR_READ = 0x10000;
inline constexpr uint64_t RTFILE_O_ACCESS_ATTR_WRITE = 0x20000;
inline constexpr uint64_t RTFILE_O_ACCESS_ATTR_READWRITE = 0x30000;
inline constexpr uint64_t RTFILE_O_ACCESS_ATTR_MASK = 0x30000;
inline constexpr uint64_t RTFILE_O_ASYNC_IO = 0x40000;
inline constexpr uint64_t RTFILE_O_NO_CACHE = 0x80000;
inline constexpr unsigned RTFILE_O_CREATE_MODE_SHIFT = 20;
inline constexpr uint64_t RTFILE_O_CREATE_MODE_MASK = 0x1FF00000;

inline constexpr unsigned RTFILE_SEEK_BEGIN = 0;
inline constexpr unsigned RTFILE_SEEK_CURRENT = 1;
inline constexpr unsigned RTFILE_SEEK_END = 2;

inline constexpr unsigned RTFILE_LOCK_READ = 0x0;
inline constexpr unsigned RTFILE_LOCK_WRITE = 0x1;
inline constexpr unsigned RTFILE_LOCK_IMMEDIATELY = 0x0;
inline constexpr unsigned RTFILE_LOCK_WAIT = 0x2;

inline constexpr uint32_t RTFILECOPY_FLAGS_NO_SRC_DENY_WRITE = 0x1;
inline constexpr uint32_t RTFILECOPY_FLAGS_NO_DST_DENY_WRITE = 0x2;

/** Copy progress: the percent done (0-100); a failure status stops the copy and is returned. */
using PFNRTPROGRESS = int (*)(unsigned uPercentage, void *pvUser);

int RTFileOpen(RTFILEHANDLE *pFile, const char *pszFilename, uint64_t fOpen) noexcept;
/** Opens the null device with the access (RTFILE_O_READ, _WRITE or _READWRITE). */
int RTFileOpenBitBucket(RTFILEHANDLE *phFile, uint64_t fAccess) noexcept;
/** Adds (fSet) or removes (fMask) RTFILE_O_WRITE_THROUGH for every later open of one access kind. */
int RTFileSetForceFlags(unsigned fOpenForAccess, unsigned fSet, unsigned fMask) noexcept;
int RTFileFromNative(RTFILEHANDLE *pFile, intptr_t uNative) noexcept;
intptr_t RTFileToNative(RTFILEHANDLE File) noexcept;
int RTFileClose(RTFILEHANDLE File) noexcept;
bool RTFileIsValid(RTFILEHANDLE File) noexcept;

/**
 * Reads cbToRead bytes. With pcbRead the call ends after one successful read (0 bytes at the
 * end of the file); without it the whole size is read or VERR_EOF is returned.
 */
int RTFileRead(RTFILEHANDLE File, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept;
/** Writes cbToWrite bytes; without pcbWritten the whole size is written or the call fails. */
int RTFileWrite(RTFILEHANDLE File, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) noexcept;
int RTFileReadAt(RTFILEHANDLE File, int64_t off, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept;
int RTFileWriteAt(RTFILEHANDLE File, int64_t off, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) noexcept;
int RTFileSeek(RTFILEHANDLE File, int64_t offSeek, unsigned uMethod, uint64_t *poffActual) noexcept;
/** The current position, or all ones when it cannot be read. */
uint64_t RTFileTell(RTFILEHANDLE File) noexcept;
int RTFileFlush(RTFILEHANDLE File) noexcept;
int RTFileGetSize(RTFILEHANDLE File, uint64_t *pcbSize) noexcept;
/** Sets the end of the file; the position is left where it was. */
int RTFileSetSize(RTFILEHANDLE File, uint64_t cbSize) noexcept;
int RTFileGetMaxSizeEx(RTFILEHANDLE File, uint64_t *pcbMax) noexcept;
uint64_t RTFileGetMaxSize(RTFILEHANDLE File) noexcept;
int RTFileQueryFsSizes(RTFILEHANDLE File, int64_t *pcbTotal, int64_t *pcbFree, uint32_t *pcbBlock,
                       uint32_t *pcbSector) noexcept;

/** Locks a region (fLock: RTFILE_LOCK_WRITE for exclusive, RTFILE_LOCK_WAIT to wait). */
int RTFileLock(RTFILEHANDLE File, unsigned fLock, int64_t offLock, uint64_t cbLock) noexcept;
int RTFileUnlock(RTFILEHANDLE File, int64_t offLock, uint64_t cbLock) noexcept;
/** Turns the lock of a region into the other kind; VERR_FILE_LOCK_VIOLATION keeps the old one. */
int RTFileChangeLock(RTFILEHANDLE File, unsigned fLock, int64_t offLock, uint64_t cbLock) noexcept;

int RTFileQueryInfo(RTFILEHANDLE File, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAdditionalAttribs) noexcept;
/** Sets the given times (null leaves one as it is); change and birth times cannot be set. */
int RTFileSetTimes(RTFILEHANDLE File, PCRTTIMEVALUE pAccessTime, PCRTTIMEVALUE pModificationTime,
                   PCRTTIMEVALUE pChangeTime, PCRTTIMEVALUE pBirthTime) noexcept;
/** Applies the permission bits of the (normalised) mode. */
int RTFileSetMode(RTFILEHANDLE File, RTFMODE fMode) noexcept;

int RTFileDelete(const char *pszFilename) noexcept;
/** Renames a file (not a directory); an existing target is replaced only with RTFILEMOVE_FLAGS_REPLACE. */
int RTFileRename(const char *pszSrc, const char *pszDst, unsigned fRename) noexcept;
/** As RTFileRename, and across file systems by copying and deleting. */
int RTFileMove(const char *pszSrc, const char *pszDst, unsigned fMove) noexcept;
/** Whether the path names a regular file (links followed). */
bool RTFileExists(const char *pszPath) noexcept;

/** RTFileReadAllEx flags: the RTFILE_O_DENY_* bits of the open, and a terminator after the data. */
inline constexpr uint32_t RTFILE_RDALL_O_DENY_MASK = 0xF0;
inline constexpr uint32_t RTFILE_RDALL_F_TRAILING_ZERO_BYTE = 0x80000000;
inline constexpr uint32_t RTFILE_RDALL_VALID_MASK = RTFILE_RDALL_O_DENY_MASK | RTFILE_RDALL_F_TRAILING_ZERO_BYTE;

/**
 * Reads the file from offset off to its end into one new block (released with
 * RTFileReadAllFree). More than cbMax bytes is VERR_FILE_TOO_BIG, so an endless or huge file
 * is refused rather than read; files that report no size (/proc) are read until their end
 * all the same. Only regular files are read: anything else (a FIFO, a device) is
 * VERR_NOT_A_FILE, a directory VERR_IS_A_DIRECTORY, found without waiting on it. With
 * RTFILE_RDALL_F_TRAILING_ZERO_BYTE a 0 byte follows the data, not counted in *pcbFile.
 */
int RTFileReadAllEx(const char *pszFilename, int64_t off, int64_t cbMax, uint32_t fFlags, void **ppvFile,
                    size_t *pcbFile) noexcept;
void RTFileReadAllFree(void *pvFile, size_t cbFile) noexcept;

int RTFileCopyByHandlesEx(RTFILEHANDLE FileSrc, RTFILEHANDLE FileDst, PFNRTPROGRESS pfnProgress,
                          void *pvUser) noexcept;
int RTFileCopyByHandles(RTFILEHANDLE FileSrc, RTFILEHANDLE FileDst) noexcept;
/** Copies into a new file; an existing destination is not overwritten. */
int RTFileCopyEx(const char *pszSrc, const char *pszDst, uint32_t fFlags, PFNRTPROGRESS pfnProgress,
                 void *pvUser) noexcept;
