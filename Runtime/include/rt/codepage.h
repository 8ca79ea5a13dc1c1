// Conversions between UTF-8 and the current code page: the character set of the calling
// thread's locale. Results come from temporary memory and are released with RTStrFree; an empty
// input gives an allocated empty string. Note the output argument comes first.
#pragma once

#include <rt/err.h>
#include <rt/mem.h>

int RTStrUtf8ToCurrentCPTag(char **ppszOut, const char *pszIn, const char *pszTag) noexcept;
int RTStrCurrentCPToUtf8Tag(char **ppszOut, const char *pszIn, const char *pszTag) noexcept;

inline int RTStrUtf8ToCurrentCP(char **ppszOut, const char *pszIn,
                                const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTStrUtf8ToCurrentCPTag(ppszOut, pszIn, pszTag);
}

inline int RTStrCurrentCPToUtf8(char **ppszOut, const char *pszIn,
                                const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTStrCurrentCPToUtf8Tag(ppszOut, pszIn, pszTag);
}
