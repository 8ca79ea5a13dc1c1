// Loading modules that are checked first: the file and every folder above it must be out of
// reach of other users before the module is mapped. For plug-ins and the program's private
// modules (extension packs, the remote display library, the console's modules).
#pragma once

#include <rt/err.h>
#include <rt/ldr.h>

/**
 * Checks that pszFilename (absolute) can only be changed by root or the calling user: every
 * folder from "/" down and the file itself are owned by root or the user and not writable by
 * group or others, except a root-owned folder with the sticky bit (such as /tmp); the file is
 * a regular file and not a symbolic link. On failure pErrInfo (optional) gets the reason.
 */
int SUPR3HardenedVerifyPlugIn(const char *pszFilename, PRTERRORINFO pErrInfo) noexcept;

/**
 * Checks the folder pszDirPath (absolute) by the same rules: the folders above it and the
 * folder itself, which must not be a symbolic link. With fRecursive every folder below it as
 * well, where no symbolic link and nothing but folders and regular files may be
 * (VERR_SUPLIB_SYMLINKS_ARE_NOT_PERMITTED, VERR_SUPLIB_NOT_DIR_NOT_FILE); with fCheckFiles the
 * owner and mode rules also apply to those files. The message names the path at fault.
 */
int SUPR3HardenedVerifyDir(const char *pszDirPath, bool fRecursive, bool fCheckFiles, PRTERRORINFO pErrInfo) noexcept;

/** Verifies the module at pszFilename (a path) and loads it; see RTLdrLoadEx. */
int SUPR3HardenedLdrLoadPlugIn(const char *pszFilename, RTLDRHANDLE *phLdrMod, PRTERRORINFO pErrInfo) noexcept;

/**
 * Loads a module by bare name from the program's private architecture folder only (never
 * from the library search path), verified first; a name without an extension gets
 * RTLdrGetSuff(). VERR_INVALID_PARAMETER for a name with a path or fFlags other than 0.
 */
int SUPR3HardenedLdrLoadAppPriv(const char *pszFilename, RTLDRHANDLE *phLdrMod, uint32_t fFlags,
                                PRTERRORINFO pErrInfo) noexcept;
