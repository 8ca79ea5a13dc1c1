// Stripping white space: ' ' and the control characters 0x09 to 0x0D.
#include <rt/string.h>

#include <cstring>

namespace {

bool isWhite(char ch) noexcept
{
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

} // namespace

const char *RTStrStripL(const char *psz) noexcept
{
    while (isWhite(*psz))
        psz++;
    return psz;
}

char *RTStrStripR(char *psz) noexcept
{
    // A string of nothing but white space ends up empty, its first byte included.
    char *pch = psz + std::strlen(psz);
    while (pch != psz && isWhite(pch[-1]))
        *--pch = '\0';
    return psz;
}

char *RTStrStrip(char *psz) noexcept
{
    psz = RTStrStripL(psz);
    RTStrStripR(psz);
    return psz;
}
