// Reports of broken internal invariants of host-guest communication. They do not happen in
// correct use; each goes to the runtime's assertion report with the expression and the
// function it names, and the caller then fails its operation. Nothing stops the process.
#pragma once

#include <source_location>

struct HgcmAssertSite
{
    HgcmAssertSite(const char *pszExpr, const char *pszFunction,
                   std::source_location Where = std::source_location::current()) noexcept
        : pszExpr(pszExpr), pszFunction(pszFunction), Where(Where)
    {
    }
    const char *pszExpr;
    const char *pszFunction;
    std::source_location Where;
};

/** The first part of the report names the site; a format, when given, makes the second part. */
void hgcmInternalError(const HgcmAssertSite &Site, const char *pszFormat = nullptr, ...) noexcept;
