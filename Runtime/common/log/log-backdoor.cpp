// The variadic form of the backdoor printer; each build that has one supplies the list form.
#include <rt/log.h>

size_t RTLogBackdoorPrintf(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    size_t const cch = RTLogBackdoorPrintfV(pszFormat, va);
    va_end(va);
    return cch;
}
