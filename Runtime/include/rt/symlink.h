// Symbolic links: creating, detecting, reading and deleting them.
#pragma once

#include <cstddef>

/** What a link points at. Linux links carry no type: it is accepted and not stored. */
enum RTSYMLINKTYPE : int
{
    RTSYMLINKTYPE_INVALID = 0,
    RTSYMLINKTYPE_DIR = 1,
    RTSYMLINKTYPE_FILE = 2,
    RTSYMLINKTYPE_UNKNOWN = 3,
};

/** Creates the link pszSymlink holding pszTarget as given; the target need not exist. */
int RTSymlinkCreate(const char *pszSymlink, const char *pszTarget, RTSYMLINKTYPE enmType) noexcept;
/** Deletes the link: VERR_FILE_NOT_FOUND when there is none, VERR_NOT_SYMLINK for another object. */
int RTSymlinkDelete(const char *pszSymlink) noexcept;
/** Whether the path itself is a symbolic link. */
bool RTSymlinkExists(const char *pszPath) noexcept;
/** Whether the path is a symbolic link whose target does not exist. */
bool RTSymlinkIsDangling(const char *pszPath) noexcept;
/**
 * Copies the link's target text with its terminator. VERR_BUFFER_OVERFLOW when it does not
 * fit: the buffer holds as much of the text as fits, terminated. VERR_NOT_SYMLINK when the
 * path is not a link.
 */
int RTSymlinkRead(const char *pszSymlink, char *pszTarget, size_t cbTarget) noexcept;
