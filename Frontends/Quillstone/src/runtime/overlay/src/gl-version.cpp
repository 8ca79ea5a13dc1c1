// parseGLVersion: the GL_VERSION string ("<major>.<minor>[.<release>][ <vendor text>]") as one
// number, (major << 16) | (minor << 8) | release.
#include <overlay/QuilGLCaps.h>

#include <cstdint>

namespace {

bool isBlank(char ch) noexcept
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}

/* Values beyond this are kept at it, so that a run of digits cannot overflow the sum. */
constexpr int64_t s_cMaxPart = int64_t(INT32_MAX) + 1;

/**
 * A minor or release number at p: its digits up to '.', the end or a blank, which is returned
 * in chEnd with p behind it; -1 when another character ends the digits.
 */
int64_t scanPart(const char *&p, char &chEnd) noexcept
{
    int64_t iValue = 0;
    for (;; ++p)
    {
        char const ch = *p;
        if (ch >= '0' && ch <= '9')
        {
            iValue = iValue * 10 + (ch - '0');
            if (iValue > s_cMaxPart)
                iValue = s_cMaxPart;
            continue;
        }
        if (ch != '.' && ch != '\0' && !isBlank(ch))
            return -1;
        chEnd = ch;
        if (ch != '\0')
            ++p;
        return iValue;
    }
}

} // namespace

int32_t parseGLVersion(const char *pszString) noexcept
{
    if (!pszString)
        return 0;
    const char *p = pszString;
    int64_t iMajor = 0;
    bool fMinorFollows = false;
    for (;; ++p)
    {
        char const ch = *p;
        if (ch >= '0' && ch <= '9')
        {
            iMajor = iMajor * 10 + (ch - '0');
            /* A major number that does not fit its field is no version. */
            if (iMajor > 0x7fff)
                return -1;
        }
        else if (iMajor == 0 && isBlank(ch))
            continue;
        else if (ch == '.')
        {
            fMinorFollows = true;
            ++p;
            break;
        }
        else if (ch == '\0' || isBlank(ch))
            break;
        else
        {
            iMajor = -1;
            break;
        }
    }
    if (iMajor == 0)
        return 0;
    int64_t iResult = iMajor * 65536;
    if (iMajor < 0)
        p = pszString; /* the minor scan starts over and stops at the offending character */
    else if (!fMinorFollows)
        return int32_t(iResult);

    char chEnd = '\0';
    int64_t const iMinor = scanPart(p, chEnd);
    if (iMinor < 0)
        return -1;
    iResult += iMinor * 256;
    if (chEnd == '.')
    {
        int64_t const iRelease = scanPart(p, chEnd);
        if (iRelease < 0)
            return -1;
        iResult += iRelease;
    }
    /* Unmasked fields may carry into the sign: such a number is no version either. */
    return iResult > INT32_MAX ? -1 : int32_t(iResult);
}
