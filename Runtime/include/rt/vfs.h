// Virtual file-system objects: I/O streams, files (over an open runtime file or in memory),
// streams of archive members, and the gzip and tar readers that make them.
//
// Every object is counted: the functions that hand one out give the caller a reference, which
// it gives back with the matching release (null handles are ignored). A member that a stream of
// members hands out reads from that stream, so it can be read only until the next member is
// asked for; its information stays.
#pragma once

#include <rt/file.h>

struct RTVFSOBJINTERNAL;
struct RTVFSIOSTREAMINTERNAL;
struct RTVFSFILEINTERNAL;
struct RTVFSFSSTREAMINTERNAL;

using RTVFSOBJ = RTVFSOBJINTERNAL *;
using RTVFSIOSTREAM = RTVFSIOSTREAMINTERNAL *;
using RTVFSFILE = RTVFSFILEINTERNAL *;
using RTVFSFSSTREAM = RTVFSFSSTREAMINTERNAL *;
using PRTVFSOBJ = RTVFSOBJ *;
using PRTVFSIOSTREAM = RTVFSIOSTREAM *;
using PRTVFSFILE = RTVFSFILE *;
using PRTVFSFSSTREAM = RTVFSFSSTREAM *;

inline constexpr RTVFSOBJ NIL_RTVFSOBJ = nullptr;
inline constexpr RTVFSIOSTREAM NIL_RTVFSIOSTREAM = nullptr;
inline constexpr RTVFSFILE NIL_RTVFSFILE = nullptr;
inline constexpr RTVFSFSSTREAM NIL_RTVFSFSSTREAM = nullptr;

/** The kinds of objects; the member stream names each member's kind with one of them. */
enum RTVFSOBJTYPE : int
{
    RTVFSOBJTYPE_INVALID = 0,
    RTVFSOBJTYPE_BASE,          ///< an object with information only
    RTVFSOBJTYPE_VFS,
    RTVFSOBJTYPE_FS_STREAM,
    RTVFSOBJTYPE_IO_STREAM,     ///< a regular file member
    RTVFSOBJTYPE_DIR,           ///< a directory member
    RTVFSOBJTYPE_FILE,
    RTVFSOBJTYPE_SYMLINK,       ///< a symbolic link member
    RTVFSOBJTYPE_HARDLINK,      ///< a member that names an earlier member's content
    RTVFSOBJTYPE_SPECIAL,       ///< a FIFO, device or socket member (the mode tells which)
    RTVFSOBJTYPE_END
};
using PRTVFSOBJTYPE = RTVFSOBJTYPE *;

// ---- Objects --------------------------------------------------------------------------------

/** The new count; UINT32_MAX for a null handle. */
uint32_t RTVfsObjRetain(RTVFSOBJ hVfsObj) noexcept;
/** The remaining count (0: the object is gone); 0 for a null handle. */
uint32_t RTVfsObjRelease(RTVFSOBJ hVfsObj) noexcept;
RTVFSOBJTYPE RTVfsObjGetType(RTVFSOBJ hVfsObj) noexcept;
/** The object's information; VERR_NOT_SUPPORTED for objects that have none (decompressors). */
int RTVfsObjQueryInfo(RTVFSOBJ hVfsObj, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) noexcept;
/** A new reference to the object as an I/O stream (files are streams too), or null. */
RTVFSIOSTREAM RTVfsObjToIoStream(RTVFSOBJ hVfsObj) noexcept;
/** A new reference to the object as a file, or null when it is none. */
RTVFSFILE RTVfsObjToFile(RTVFSOBJ hVfsObj) noexcept;
/** A new reference to the file as a plain object; null for a null handle. */
RTVFSOBJ RTVfsObjFromFile(RTVFSFILE hVfsFile) noexcept;

// ---- I/O streams ----------------------------------------------------------------------------

uint32_t RTVfsIoStrmRetain(RTVFSIOSTREAM hVfsIos) noexcept;
uint32_t RTVfsIoStrmRelease(RTVFSIOSTREAM hVfsIos) noexcept;

/**
 * A stream (in fact a file) over an open runtime file, reading from its current position.
 * fOpen holds the access the file was opened with (RTFILE_O_READ for reading). With
 * fLeaveOpen the file stays open when the stream goes, else the stream closes it.
 */
int RTVfsIoStrmFromRTFile(RTFILEHANDLE hFile, uint64_t fOpen, bool fLeaveOpen, PRTVFSIOSTREAM phVfsIos) noexcept;

/**
 * Reads from the stream. Without pcbRead exactly cbToRead bytes come, or VERR_EOF when the
 * stream ends first (what was there is consumed). With it, up to cbToRead bytes come and
 * VINF_EOF says that the stream ended before cbToRead (*pcbRead may be 0).
 */
int RTVfsIoStrmRead(RTVFSIOSTREAM hVfsIos, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept;
int RTVfsIoStrmQueryInfo(RTVFSIOSTREAM hVfsIos, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) noexcept;
/** A new reference to the stream as a file, or null when it is none. */
RTVFSFILE RTVfsIoStrmToFile(RTVFSIOSTREAM hVfsIos) noexcept;

/** RTVfsIoStrmValidateUtf8Encoding: RFC 3629 (no surrogates, nothing above U+10FFFF). */
inline constexpr uint32_t RTVFS_VALIDATE_UTF8_BY_RTC_3629 = 0x1;
/** RTVfsIoStrmValidateUtf8Encoding: a zero byte is refused. */
inline constexpr uint32_t RTVFS_VALIDATE_UTF8_NO_NULL = 0x2;
inline constexpr uint32_t RTVFS_VALIDATE_UTF8_VALID_MASK = 0x3;

/**
 * Reads the stream to its end and checks that it is UTF-8: well-formed sequences in their
 * shortest form, a sequence may be split across reads but not cut by the end. Without
 * RTVFS_VALIDATE_UTF8_BY_RTC_3629 the original definition's five- and six-byte forms and the
 * surrogate range pass. VERR_INVALID_UTF8_ENCODING with the offset of the offending
 * sequence in *poffError (when given); a read failure gives its own status.
 */
int RTVfsIoStrmValidateUtf8Encoding(RTVFSIOSTREAM hVfsIos, uint32_t fFlags, uint64_t *poffError) noexcept;

/**
 * Reads the rest of the stream into a new in-memory file positioned at its start. fFlags
 * holds the access of the new file (RTFILE_O_READ; writing is not offered). The file's
 * information is the stream's (when it has any) with the size of what was read.
 */
int RTVfsMemorizeIoStreamAsFile(RTVFSIOSTREAM hVfsIos, uint64_t fFlags, PRTVFSFILE phVfsFile) noexcept;

// ---- Files ----------------------------------------------------------------------------------

uint32_t RTVfsFileRetain(RTVFSFILE hVfsFile) noexcept;
uint32_t RTVfsFileRelease(RTVFSFILE hVfsFile) noexcept;
/** An in-memory file holding a copy of cbBuf bytes at pvBuf; fFlags as for memorizing. */
int RTVfsFileFromBuffer(uint64_t fFlags, const void *pvBuf, size_t cbBuf, PRTVFSFILE phVfsFile) noexcept;
/** Reads at the file's position; the rules of RTVfsIoStrmRead. */
int RTVfsFileRead(RTVFSFILE hVfsFile, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept;
/** uMethod is RTFILE_SEEK_BEGIN, _CURRENT or _END; VERR_NEGATIVE_SEEK before the start. */
int RTVfsFileSeek(RTVFSFILE hVfsFile, int64_t offSeek, unsigned uMethod, uint64_t *poffActual) noexcept;
int RTVfsFileQuerySize(RTVFSFILE hVfsFile, uint64_t *pcbSize) noexcept;
int RTVfsFileQueryInfo(RTVFSFILE hVfsFile, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) noexcept;
/** A new reference to the file as an I/O stream (reading at the file's position). */
RTVFSIOSTREAM RTVfsFileToIoStream(RTVFSFILE hVfsFile) noexcept;

// ---- Streams of members ---------------------------------------------------------------------

uint32_t RTVfsFsStrmRetain(RTVFSFSSTREAM hVfsFss) noexcept;
uint32_t RTVfsFsStrmRelease(RTVFSFSSTREAM hVfsFss) noexcept;

/**
 * The next member: its name (a heap string, RTStrFree), kind and object, each optional. The
 * end is VERR_EOF; a failure is final (every later call gives it again), so no member is ever
 * skipped.
 */
int RTVfsFsStrmNext(RTVFSFSSTREAM hVfsFss, char **ppszName, PRTVFSOBJTYPE penmType, PRTVFSOBJ phVfsObj) noexcept;

// ---- gzip and tar ---------------------------------------------------------------------------

/**
 * A stream of the decompressed bytes of a gzip stream (RFC 1952; fFlags 0). The first
 * member's header is read here: input that is not gzip gives VERR_ZIP_BAD_HEADER. Members
 * that follow one another read as one stream; each one's CRC-32 and length are checked.
 * Damaged or cut data, and bytes after the last member, give VERR_ZIP_CORRUPTED.
 */
int RTZipGzipDecompressIoStream(RTVFSIOSTREAM hVfsIosIn, uint32_t fFlags, PRTVFSIOSTREAM phVfsIosOut) noexcept;

/**
 * The members of a tar archive (ustar, pax, GNU and old forms; fFlags 0) read from the
 * stream, which must already be decompressed. Names are the archive's bytes, long ones in
 * full; sizes come from pax records and base-256 fields. Regular files are I/O streams,
 * directories DIR; links, FIFOs, devices and sockets come out as their own kinds. After the
 * last member the rest of the input is read, so that a damaged end of the stream beneath is
 * reported instead of VERR_EOF.
 */
int RTZipTarFsStreamFromIoStream(RTVFSIOSTREAM hVfsIosIn, uint32_t fFlags, PRTVFSFSSTREAM phVfsFss) noexcept;
