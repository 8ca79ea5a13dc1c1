// File helpers shared inside the runtime.
#pragma once

#include <rt/file.h>

/**
 * Checks an open-flag word and brings it into its working form: the low 32 bits with the
 * force flags of its access kind applied, action 0 as RTFILE_O_OPEN and sharing 0 as
 * RTFILE_O_DENY_NONE. VERR_INVALID_PARAMETER for a word the runtime does not accept.
 */
int rtFileRecalcAndValidateFlags(uint64_t *pfOpen) noexcept;
