// Paths: string operations that never touch the file system (both '/' and '\' separate, ':'
// ends a volume name), and the questions the file system answers about a path.
#pragma once

#include <rt/fs.h>

#include <sys/types.h>

/** Query flags: describe a symbolic link itself, or what it points to. */
inline constexpr uint32_t RTPATH_F_ON_LINK = 0x1;
inline constexpr uint32_t RTPATH_F_FOLLOW_LINK = 0x2;

/** Rename and move flag: replace an existing target. */
inline constexpr uint32_t RTFILEMOVE_FLAGS_REPLACE = 0x1;

/** The size of the buffers the runtime uses for full paths. */
inline constexpr size_t RTPATH_MAX = 4100;

constexpr bool RTPATH_IS_SLASH(char ch) noexcept { return ch == '/' || ch == '\\'; }
constexpr bool RTPATH_IS_SEP(char ch) noexcept { return ch == '/' || ch == '\\' || ch == ':'; }

// ---- String operations ----------------------------------------------------------------------

/** The file name (after the last '/', '\' or ':'), or null when it is empty. */
const char *RTPathFilename(const char *pszPath) noexcept;
inline char *RTPathFilename(char *pszPath) noexcept
{
    return const_cast<char *>(RTPathFilename(static_cast<const char *>(pszPath)));
}
/** The extension's '.' in the file name, or null. ".cfg" is all extension. */
const char *RTPathExt(const char *pszPath) noexcept;
bool RTPathHaveExt(const char *pszPath) noexcept;
/** Whether the path holds any of '/', '\' and ':'. */
bool RTPathHavePath(const char *pszPath) noexcept;
/**
 * Cuts the file name off in place: "a/b" becomes "a", "/x" becomes "/", "C:x" becomes "C:",
 * a path without a directory becomes "." (so the buffer must hold at least two bytes).
 */
void RTPathStripFilename(char *pszPath) noexcept;
/** Removes trailing separators in place (a drive root "C:\" stays); returns the new length. */
size_t RTPathStripTrailingSlash(char *pszPath) noexcept;
/**
 * Splits a path: the directory length, the offset of the file name (-1 when there is none)
 * and of its suffix's '.' (-1 when there is none). Returns the path's length.
 */
size_t RTPathParse(const char *pszPath, size_t *pcchDir, ssize_t *poffName, ssize_t *poffSuff) noexcept;
/**
 * Appends at most cchAppendMax bytes of pszAppend with one separator in between ('/' where
 * one is added). VERR_INVALID_PARAMETER when the buffer holds no terminator,
 * VERR_BUFFER_OVERFLOW (path unchanged) when the result does not fit.
 */
int RTPathAppendEx(char *pszPath, size_t cbPathDst, const char *pszAppend, size_t cchAppendMax) noexcept;
int RTPathAppend(char *pszPath, size_t cbPathDst, const char *pszAppend) noexcept;
/** Copies the base into the buffer and appends the component. */
int RTPathJoin(char *pszPathDst, size_t cbPathDst, const char *pszPathSrc, const char *pszAppend) noexcept;
/** As RTPathJoin into a new string (RTStrFree); null when memory runs out. */
char *RTPathJoinA(const char *pszPathSrc, const char *pszAppend) noexcept;
/** Turns every '/' into '\\' in place (a path for a Windows guest); returns pszPath. The
 *  separators are changed whatever fForce says: this host's own separator is '/'. */
char *RTPathChangeToDosSlashes(char *pszPath, bool fForce) noexcept;
/** Turns every '\\' into '/' in place; returns pszPath. */
char *RTPathChangeToUnixSlashes(char *pszPath, bool fForce) noexcept;
/**
 * The number of components: the root counts as one ("/" with every slash after it, a drive
 * with the slashes after it, "//server/share" with the slashes after it), then every run of
 * other characters between separators. 0 for an empty path.
 */
size_t RTPathCountComponents(const char *pszPath) noexcept;
/**
 * Copies the first cComponents components of pszSrc with the separators that follow each
 * (the whole path when it has fewer). VERR_BUFFER_OVERFLOW when they and the terminator do
 * not fit; the buffer then holds the empty string.
 */
int RTPathCopyComponents(char *pszDst, size_t cbDst, const char *pszSrc, size_t cComponents) noexcept;
/** Cuts the extension (see RTPathExt) off in place. */
void RTPathStripExt(char *pszPath) noexcept;
/** Whether the path begins at the file-system root ('/'). */
bool RTPathStartsWithRoot(const char *pszPath) noexcept;
/**
 * Orders two paths: 0 when they name the same path. Case-sensitive; repeated separators and
 * a trailing one count as one or none, and a separator sorts before every other byte, so the
 * order is that of the directory tree. Null sorts first.
 */
int RTPathCompare(const char *pszPath1, const char *pszPath2) noexcept;
/**
 * Whether pszPath is pszParentPath or lies under it, by whole components: "/vms/Alpha2" does
 * not start with "/vms/Alpha". False for a null or empty parent.
 */
bool RTPathStartsWith(const char *pszPath, const char *pszParentPath) noexcept;

// ---- Questions to the file system -----------------------------------------------------------

/** The absolute form, '.' and '..' resolved by the text alone; links are not followed. */
int RTPathAbs(const char *pszPath, char *pszAbsPath, size_t cbAbsPath) noexcept;
/** RTPathAbs with a relative path taken relative to pszBase (null: the current directory). */
int RTPathAbsEx(const char *pszBase, const char *pszPath, char *pszAbsPath, size_t cbAbsPath) noexcept;
/** The absolute form with links resolved; the object must exist. */
int RTPathReal(const char *pszPath, char *pszRealPath, size_t cbRealPath) noexcept;
int RTPathGetCurrent(char *pszPath, size_t cbPath) noexcept;
int RTPathSetCurrent(const char *pszPath) noexcept;
/** The first of "HOME" and the user database's home directory that is a directory. */
int RTPathUserHome(char *pszPath, size_t cchPath) noexcept;
/** The user's documents directory. */
int RTPathUserDocuments(char *pszPath, size_t cchPath) noexcept;
/** The first of "ZRT_TMPDIR", "TMP", "TEMP" and "USERPROFILE" that is set, else "/tmp". */
int RTPathTemp(char *pszPath, size_t cchPath) noexcept;
/** The running program's directory; VERR_WRONG_ORDER before the program path is recorded. */
int RTPathExecDir(char *pszPath, size_t cchPath) noexcept;
int RTPathAppPrivateNoArch(char *pszPath, size_t cchPath) noexcept;
int RTPathAppPrivateArch(char *pszPath, size_t cchPath) noexcept;
int RTPathAppPrivateArchTop(char *pszPath, size_t cchPath) noexcept;
int RTPathSharedLibs(char *pszPath, size_t cchPath) noexcept;
int RTPathAppDocs(char *pszPath, size_t cchPath) noexcept;

int RTPathQueryInfoEx(const char *pszPath, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAdditionalAttribs,
                      uint32_t fFlags) noexcept;
int RTPathQueryInfo(const char *pszPath, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAdditionalAttribs) noexcept;
int RTPathGetMode(const char *pszPath, RTFMODE *pfMode) noexcept;
/** Sets the given times (null leaves one as it is); the change time cannot be set. */
int RTPathSetTimesEx(const char *pszPath, PCRTTIMEVALUE pAccessTime, PCRTTIMEVALUE pModificationTime,
                     PCRTTIMEVALUE pChangeTime, PCRTTIMEVALUE pBirthTime, uint32_t fFlags) noexcept;
int RTPathSetTimes(const char *pszPath, PCRTTIMEVALUE pAccessTime, PCRTTIMEVALUE pModificationTime,
                   PCRTTIMEVALUE pChangeTime, PCRTTIMEVALUE pBirthTime) noexcept;
bool RTPathExists(const char *pszPath) noexcept;
bool RTPathExistsEx(const char *pszPath, uint32_t fFlags) noexcept;
/** Renames a file or directory; an existing target is replaced only with RTFILEMOVE_FLAGS_REPLACE. */
int RTPathRename(const char *pszSrc, const char *pszDst, unsigned fRename) noexcept;
