// %Rbn and %Rfn: the last component of a source path and the function name in a function
// signature, as assertion and lock-validator lines print them.
#include "format-rt-internal.h"

namespace rt::fmt {

namespace {

/** Both separators are recognised whatever the host: the paths come from any compiler. */
bool isPathSeparator(char ch) noexcept
{
    return ch == '/' || ch == '\\' || ch == ':';
}

bool isBlank(char ch) noexcept
{
    return ch == ' ' || ch == '\t';
}

/** Takes the pointer argument for a letter 'n' after the group letter; false otherwise. */
bool takeNameArgument(RtDirective &dir, const char *&psz) noexcept
{
    dir.psz++;
    if (takeLetter(dir.psz) != 'n')
        return false;
    psz = va_arg(*dir.pArgs, const char *);
    return true;
}

} // namespace

void formatFileName(RtOutput &out, RtDirective &dir) noexcept
{
    const char *pszPath;
    if (!takeNameArgument(dir, pszPath))
        return;
    if (!RT_VALID_PTR(pszPath))
    {
        out.put("<null>");
        return;
    }

    // Separators at the very end do not start a name: "a/b//" gives "b//" and "/" gives "/".
    const char *pszName = pszPath;
    for (const char *psz = pszPath; *psz != '\0';)
    {
        if (!isPathSeparator(*psz))
        {
            psz++;
            continue;
        }
        while (isPathSeparator(*psz))
            psz++;
        if (*psz == '\0')
            break;
        pszName = psz;
    }
    out.put(pszName);
}

void formatFunctionName(RtOutput &out, RtDirective &dir) noexcept
{
    const char *pszSignature;
    if (!takeNameArgument(dir, pszSignature))
        return;
    if (!RT_VALID_PTR(pszSignature))
    {
        out.put("<null>");
        return;
    }

    // The last word before the parameter list: "int __cdecl foo(int a)" gives "foo".
    const char *pszName = pszSignature;
    const char *psz = pszSignature;
    while (*psz != '\0' && *psz != '(')
    {
        if (!isBlank(*psz))
        {
            psz++;
            continue;
        }
        while (isBlank(*psz) || *psz == '(')
            psz++;
        if (*psz == '\0')
            break;
        pszName = psz;
    }
    out.put(pszName, size_t(psz - pszName));
}

} // namespace rt::fmt
