// Reports of broken internal invariants of host-guest communication. They do not happen in
// correct use; each goes to the runtime's assertion report with the expression and the
// function it names, and the caller then fails its operation. Nothing stops the process.
#pragma once


struct HgcmAssertSite
{
    // The caller's file and line come from the compiler's builtins (std::source_location is
    // missing from the standard library some of the tree's compilers use).
    HgcmAssertSite(const char *pszExpr, const char *pszFunction, const char *pszFile = __builtin_FILE(),
                   unsigned uLine = __builtin_LINE()) noexcept
        : pszExpr(pszExpr), pszFunction(pszFunction), pszFile(pszFile), uLine(uLine)
    {
    }
    const char *pszExpr;
    const char *pszFunction;
    const char *pszFile;
    unsigned uLine;
};

/** The first part of the report names the site; a format, when given, makes the second part. */
void hgcmInternalError(const HgcmAssertSite &Site, const char *pszFormat = nullptr, ...) noexcept;
