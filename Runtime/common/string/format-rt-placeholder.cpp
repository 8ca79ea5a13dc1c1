// Stand-ins for the %R handlers until the runtime's format types are built: they skip the
// directive's letter (and a bracketed custom-type name), take no argument and print nothing.
// The format-type component replaces this file with its own definitions of both handlers.
#include <rt/format.h>

size_t rtStrFormatRuntimeType(RTSTROUTPUTFN, void *, const char **ppszFormat, va_list *, int, int, uint32_t,
                              char) noexcept
{
    ++*ppszFormat;
    return 0;
}

size_t rtStrFormatCustomType(RTSTROUTPUTFN, void *, const char **ppszFormat, va_list *, int, int, uint32_t,
                             char) noexcept
{
    const char *psz = *ppszFormat + 2;
    while (*psz != '\0' && *psz != ']')
        psz++;
    if (*psz == ']')
        psz++;
    *ppszFormat = psz;
    return 0;
}
