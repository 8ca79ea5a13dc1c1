// The listing filter: preparing a pattern and matching names against it.
#pragma once

#include <rt/types.h>

/** Matches a UTF-8 name against a prepared pattern (upper-cased code points ending in 0). */
using PFNRTDIRMATCH = bool (*)(const char *pszName, PCRTUNICP puszFilter) noexcept;

/**
 * Prepares the pattern in place (upper-cases all but the wildcards, folds runs of '*') and
 * picks its matcher; null when every name matches.
 */
PFNRTDIRMATCH rtDirFilterPrepare(PRTUNICP puszFilter) noexcept;
