// Path strings: appending and joining components, and the root lengths they respect.
#include <rt/err.h>
#include <rt/path.h>
#include <rt/string.h>

#include "path-internal.h"

#include <cstring>

namespace {

// Appends a component to a path in the caller's buffer, or joins two strings into a given or newly
// allocated one, with care for the separators at the seam. RTPathJoinA sizes a buffer for
// RTPathJoin, which copies the base and hands over to RTPathAppend, and that calls RTPathAppendEx
// without a length limit, so the seam rules live in one place. Both slash kinds count as
// separators. The root helpers only measure: the append asks one of them how far it may trim
// trailing separators.
bool startsWithDrive(const char *pszPath) noexcept
{
    return rtPathIsDriveLetter(pszPath[0]) && pszPath[1] == ':';
}

size_t skipNonSlashes(const char *pszPath, size_t off) noexcept
{
    while (pszPath[off] && !RTPATH_IS_SLASH(pszPath[off]))
        off++;
    return off;
}

} // namespace

size_t rtPathRootSpecLength(const char *pszPath) noexcept
{
    if (!pszPath || !*pszPath)
        return 0;
    // "//server/share" gives 8: two slashes and six name characters, without the share.
    if (RTPATH_IS_SLASH(pszPath[0]) && RTPATH_IS_SLASH(pszPath[1]))
        return skipNonSlashes(pszPath, 2);
    if (startsWithDrive(pszPath))
        return 2;
    return 0;
}

size_t rtPathAppendRootLength(const char *pszPath) noexcept
{
    if (!pszPath || !*pszPath)
        return 0;
    // "C:/x" gives 3 and "C:x" gives 2, as the slash belongs to the root only when present.
    if (startsWithDrive(pszPath))
        return RTPATH_IS_SLASH(pszPath[2]) ? 3 : 2;
    if (!RTPATH_IS_SLASH(pszPath[0]))
        return 0;
    if (!RTPATH_IS_SLASH(pszPath[1]) || !pszPath[2] || RTPATH_IS_SLASH(pszPath[2]))
        return 1;

    // A UNC root: the server name, the separators after it, the share name and one separator.
    size_t off = skipNonSlashes(pszPath, 2);
    // A server name with nothing after it has no share, so just the first slash counts as root.
    if (!pszPath[off])
        return 1;
    while (RTPATH_IS_SLASH(pszPath[off]))
        off++;
    off = skipNonSlashes(pszPath, off);
    if (RTPATH_IS_SLASH(pszPath[off]))
        off++;
    // For "//server/share/x" the server ends at 8, the share runs from 9 to 14, and its separator
    // makes the root 15.
    return off;
}

int RTPathAppendEx(char *pszPath, size_t cbPathDst, const char *pszAppend, size_t cchAppendMax) noexcept
{
    char *pszPathEnd = RTStrEnd(pszPath, cbPathDst);
    if (!pszPathEnd)
        return VERR_INVALID_PARAMETER;
    if (!pszAppend)
        return VINF_SUCCESS;
    size_t cchAppend = RTStrNLen(pszAppend, cchAppendMax);
    if (cchAppend == 0)
        return VINF_SUCCESS;

    size_t cchPath = static_cast<size_t>(pszPathEnd - pszPath);
    // Captures by reference, so the trimming of pszAppend and cchAppend further down takes effect
    // here. The size test precedes the first write, so an overflow leaves the path as it was:
    // "/usr" plus "bin" needs 4 + 1 + 3 + 1 = 9 bytes.
    auto appendAt = [&](size_t offWrite, const char *pszSep, size_t cchSep) -> int {
        if (offWrite + cchSep + cchAppend + 1 > cbPathDst)
            return VERR_BUFFER_OVERFLOW;
        std::memcpy(&pszPath[offWrite], pszSep, cchSep);
        std::memcpy(&pszPath[offWrite + cchSep], pszAppend, cchAppend);
        pszPath[offWrite + cchSep + cchAppend] = '\0';
        return VINF_SUCCESS;
    };

    if (cchPath == 0)
        return appendAt(0, "", 0);

    if (RTPATH_IS_SLASH(pszPath[cchPath - 1]))
    {
        // This may use up the whole component; the append then only writes the terminator, and
        // "a//" plus "/" becomes "a/".
        while (cchAppend > 0 && RTPATH_IS_SLASH(*pszAppend))
        {
            pszAppend++;
            cchAppend--;
        }
        // Keep exactly one of the path's trailing separators, but never cut into its root.
        size_t const cchRoot = rtPathAppendRootLength(pszPath);
        // The minimum of 1 also keeps the cchNew - 2 index below from wrapping.
        size_t const cchKeep = cchRoot > 1 ? cchRoot : 1;
        size_t cchNew = cchPath;
        while (cchNew > cchKeep && RTPATH_IS_SLASH(pszPath[cchNew - 2]))
            cchNew--;
        return appendAt(cchNew, "", 0);
    }

    if (RTPATH_IS_SLASH(*pszAppend))
    {
        // The component's own first slash serves as the separator, so one is left in place.
        while (cchAppend > 1 && RTPATH_IS_SLASH(pszAppend[1]))
        {
            pszAppend++;
            cchAppend--;
        }
        return appendAt(cchPath, "", 0);
    }

    // "C:" plus "x" must stay "C:x"; a slash would turn a drive-relative path into one from the
    // drive's root.
    if (cchPath == 2 && startsWithDrive(pszPath))
        return appendAt(cchPath, "", 0);
    return appendAt(cchPath, "/", 1);
}

int RTPathAppend(char *pszPath, size_t cbPathDst, const char *pszAppend) noexcept
{
    return RTPathAppendEx(pszPath, cbPathDst, pszAppend, RTSTR_MAX);
}

// When only the append overflows, the destination still holds the base path.
int RTPathJoin(char *pszPathDst, size_t cbPathDst, const char *pszPathSrc, const char *pszAppend) noexcept
{
    size_t const cchBase = std::strlen(pszPathSrc);
    if (cchBase >= cbPathDst)
        return VERR_BUFFER_OVERFLOW;
    std::memcpy(pszPathDst, pszPathSrc, cchBase + 1);
    return RTPathAppend(pszPathDst, cbPathDst, pszAppend);
}

// The caller owns the result and releases it with RTStrFree; null means that the allocation or the
// join failed.
char *RTPathJoinA(const char *pszPathSrc, const char *pszAppend) noexcept
{
    // The base, a separator, the component and the terminator: never less than the join needs.
    size_t const cbPath = std::strlen(pszPathSrc) + 1 + (pszAppend ? std::strlen(pszAppend) : 0) + 1;
    char *pszPath = RTStrAlloc(cbPath);
    if (pszPath && RT_FAILURE(RTPathJoin(pszPath, cbPath, pszPathSrc, pszAppend)))
    {
        RTStrFree(pszPath);
        pszPath = nullptr;
    }
    return pszPath;
}
