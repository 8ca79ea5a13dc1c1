// Internal failures of the extension pack code (a path that does not fit, a name that cannot be
// unmangled): a line in the release log and a plain result code, no error information.
#pragma once

#include <rt/log.h>

/** "AssertLogRel <file>(<line>) <function>: <expression>", then the status when it is a failure. */
inline void extPackLogAssertion(const char *pszExpr, const char *pszFile, int iLine, const char *pszFunction,
                                int vrc = 0) noexcept
{
    RTLogRelPrintf("AssertLogRel %s(%d) %s: %s\n", pszFile, iLine, pszFunction, pszExpr);
    if (vrc < 0)
        RTLogRelPrintf("%Rrc\n", vrc);
}
