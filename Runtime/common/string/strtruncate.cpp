// Truncating heap strings.
#include <rt/err.h>
#include <rt/string.h>

namespace {

/** Blocks are only shrunk when at least this much would go back to the heap. */
constexpr size_t kShrinkSlack = 64;

} // namespace

int RTStrATruncateTag(char **ppsz, size_t cchNew, const char *pszTag) noexcept
{
    char *psz = *ppsz;
    if (cchNew == 0)
    {
        if (psz && psz[0] != '\0')
        {
            psz[0] = '\0';
            // A failed shrink keeps the old block, which is still a valid empty string.
            if (auto *pszNew = static_cast<char *>(RTMemReallocTag(psz, 1, pszTag)))
                *ppsz = pszNew;
        }
        return VINF_SUCCESS;
    }

    if (!RT_VALID_PTR(psz) || cchNew >= RTSTR_MAX - kShrinkSlack)
        return VERR_OUT_OF_RANGE;
    const char *pszEnd = RTStrEnd(psz, cchNew + kShrinkSlack - 1);
    if (pszEnd && size_t(pszEnd - psz) < cchNew)
        return VERR_OUT_OF_RANGE;
    psz[cchNew] = '\0';
    if (!pszEnd)
        if (auto *pszNew = static_cast<char *>(RTMemReallocTag(psz, cchNew + 1, pszTag)))
            *ppsz = pszNew;
    return VINF_SUCCESS;
}
