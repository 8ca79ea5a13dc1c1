// File helpers shared inside the runtime.
#pragma once

#include <rt/file.h>

/**
 * Checks an open-flag word and brings it into its working form: the low 32 bits with the
 * force flags of its access kind applied, action 0 as RTFILE_O_OPEN and sharing 0 as
 * RTFILE_O_DENY_NONE. VERR_INVALID_PARAMETER for a word the runtime does not accept.
 */
int rtFileRecalcAndValidateFlags(uint64_t *pfOpen) noexcept;

/**
 * Opens a file to be read whole: only a regular file, and without waiting for anything (a
 * FIFO would wait for a writer): VERR_NOT_A_FILE for anything else, VERR_IS_A_DIRECTORY for a
 * directory. fOpen holds RTFILE_O_DENY_* bits at most; the handle reads blocking as usual.
 */
int rtFileOpenRegularForRead(RTFILEHANDLE *pFile, const char *pszFilename, uint64_t fOpen) noexcept;
