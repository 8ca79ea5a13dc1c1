// Directories: creating, removing, renaming, flushing, and listing with an optional filter in
// the wildcard syntax ('*', '?', and the DOS star '<', question mark '>' and dot '"').
#pragma once

#include <rt/fs.h>

struct RTDIRINT;
using RTDIRHANDLE = RTDIRINT *;
inline constexpr RTDIRHANDLE NIL_RTDIRHANDLE = nullptr;

enum RTDIRFILTER : uint32_t
{
    RTDIRMATCH_NONE = 1,
    RTDIRMATCH_WINNT = 2,
    RTDIRMATCH_UNIX = 3,
    RTDIRMATCH_UNIX_UPCASED = 4,
};

inline constexpr uint32_t RTDIRLISTENTRY_TYPE_DIRECTORY = 4;
inline constexpr uint32_t RTDIRLISTENTRY_TYPE_FILE = 8;

/** A listing entry in brief. Callers may pass a shorter record: the name is only as long as needed. */
struct RTDIRLISTENTRY
{
    uint64_t INodeId;
    uint32_t enmType;
    uint16_t cbName;
    char szName[260];
};

/** A listing entry with the object record. */
struct RTDIRLISTENTRYEX
{
    RTFSOBJINFO Info;
    uint16_t shortNameLength;
    RTUTF16 shortName[14];
    uint16_t cbName;
    char szName[260];
};

/** The record sizes a read assumes when the caller gives none. */
inline constexpr size_t RTDIRLISTENTRY_DEFAULT_SIZE = 274;
inline constexpr size_t RTDIRLISTENTRYEX_DEFAULT_SIZE = 476;

int RTDirOpen(RTDIRHANDLE *phDir, const char *pszPath) noexcept;
/**
 * With RTDIRMATCH_WINNT the path's file name is the filter; a filter that matches nothing
 * fails with VERR_FILE_NOT_FOUND.
 */
int RTDirOpenFiltered(RTDIRHANDLE *phDir, const char *pszPath, RTDIRFILTER enmFilter) noexcept;
/**
 * The next entry; VERR_NO_MORE_FILES at the end. With pcbDirEntry the needed size is written
 * back; VERR_BUFFER_OVERFLOW keeps the entry for the next call.
 */
int RTDirRead(RTDIRHANDLE hDir, RTDIRLISTENTRY *pDirEntry, size_t *pcbDirEntry) noexcept;
int RTDirReadEx(RTDIRHANDLE hDir, RTDIRLISTENTRYEX *pDirEntry, size_t *pcbDirEntry,
                RTFSOBJATTRADD enmAdditionalAttribs, uint32_t fFlags) noexcept;
int RTDirClose(RTDIRHANDLE hDir) noexcept;

/** Whether the path names a directory (links followed). */
bool RTDirExists(const char *pszPath) noexcept;

/** Creates one directory with the mode's permission bits (0777 when it has none), less the umask. */
int RTDirCreate(const char *pszPath, RTFMODE fMode) noexcept;
/** Creates the directory and every missing parent; an existing directory is success. */
int RTDirCreateFullPath(const char *pszPath, RTFMODE fMode) noexcept;
/**
 * Creates a new directory named by the template, whose X characters are replaced in place by
 * lower-case letters and digits until the name is free; the permission bits of fMode (0700
 * for a private folder), less the umask. The X replaced are the longest run of X in the
 * file name (the last of equally long runs), so "nameXXXXXX", "XXX-name" and "name-XXXX.tmp"
 * all work; other X stay. VERR_INVALID_PARAMETER for a file name without X; on failure the
 * template keeps its X characters.
 */
int RTDirCreateTemp(char *pszTemplate, RTFMODE fMode) noexcept;
/**
 * Appends a number of cchDigits digits (1 to 18) to the path, after chSep unless it is 0,
 * and creates the directory with the mode: the lowest number not yet in use, so that the
 * buffer holds the created path. VERR_ALREADY_EXISTS when every number of that width is in
 * use and VERR_BUFFER_OVERFLOW when the name does not fit; the path is unchanged then.
 */
int RTDirCreateUniqueNumbered(char *pszPath, size_t cbSize, RTFMODE fMode, size_t cchDigits, char chSep) noexcept;
int RTDirRemove(const char *pszPath) noexcept;
/**
 * Removes the directory with everything in it. Links inside are removed, never followed; a
 * path that is not a directory is VERR_NOT_A_DIRECTORY. fFlags must be 0.
 */
int RTDirRemoveRecursive(const char *pszPath, uint32_t fFlags) noexcept;
/** As RTPathRename for a directory; VERR_NOT_A_DIRECTORY for anything else. */
int RTDirRename(const char *pszSrc, const char *pszDst, unsigned fRename) noexcept;
/** Writes the directory's entries to the disk. */
int RTDirFlush(const char *pszPath) noexcept;
/** Flushes the directory that holds pszChild. */
int RTDirFlushParent(const char *pszChild) noexcept;
