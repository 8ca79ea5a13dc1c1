// Internal error reports through the runtime's assertion report.
#include "hgcm-internal-error.h"

#include <rt/assert.h>

#include <cstdarg>

// A null pszFormat reports the site alone; otherwise the formatted text follows as a second
// message, after the expression and its location.
void hgcmInternalError(const HgcmAssertSite &Site, const char *pszFormat, ...) noexcept
{
    RTAssertMsg1Weak(Site.pszExpr, Site.uLine, Site.pszFile, Site.pszFunction);
    if (pszFormat)
    {
        va_list va;
        va_start(va, pszFormat);
        RTAssertMsg2WeakV(pszFormat, va);
        va_end(va);
    }
}
