// com::Utf8Str: conversion from and to UTF-16, and the path cuts.
#include <glue/bstr.h>
#include <glue/utf8str.h>

#include <rt/err.h>
#include <rt/path.h>
#include <rt/utf16.h>
#include <rt/utf8.h>

#include "conversion-failure.h"

#include <cstring>
#include <new>

namespace com {

// Fills UTF-8 strings from UTF-16 input and cuts paths inside the string's own buffer. Conversions
// from a Bstr end in copyFrom, which empties the string first and then either takes over a newly
// converted buffer or throws. The path cuts change the bytes in place, so each calls jolt()
// afterwards to bring the stored length back in line with the text.
Utf8Str::Utf8Str(const Bstr &rThat)
{
    copyFrom(rThat.raw());
}

Utf8Str &Utf8Str::operator=(const RTCString &rThat)
{
    RTCString::operator=(rThat);
    return *this;
}

Utf8Str &Utf8Str::operator=(const char *psz)
{
    RTCString::operator=(psz);
    return *this;
}

Utf8Str &Utf8Str::operator=(const Bstr &rThat)
{
    return assignBstr(rThat.raw());
}

void Utf8Str::copyFrom(CBSTR pwsz)
{
    // Emptied before anything can fail: null or empty input leaves an empty string, and a throw
    // does not leave the old text behind.
    cleanup();
    if (!pwsz || !*pwsz)
        return;
    char *psz = nullptr;
    size_t cch = 0;
    // With psz null the function allocates the buffer itself, and the string takes ownership of it
    // below.
    int rc = RTUtf16ToUtf8Ex(pwsz, RTSTR_MAX, &psz, 0, &cch);
    if (RT_SUCCESS(rc))
    {
        m_psz = psz;
        m_cch = cch;
        // One more than the length, for the terminator: "abc" gives m_cch 3 and m_cbAllocated 4.
        m_cbAllocated = cch + 1;
        return;
    }
    // Lack of memory is thrown without a log line; other statuses are logged with the input bytes
    // first.
    if (rc == VERR_NO_STR_MEMORY || rc == VERR_NO_MEMORY)
        throw std::bad_alloc();
    glueThrowConversionFailure(__FILE__, __LINE__, "com::Utf8Str::copyFrom", rc, pwsz,
                               RTUtf16Len(pwsz) * sizeof(RTUTF16));
}

Utf8Str &Utf8Str::assignBstr(CBSTR pwsz)
{
    cleanup();
    copyFrom(pwsz);
    return *this;
}

void Utf8Str::cloneTo(BSTR *pbstr) const
{
    if (!pbstr)
        return;
    // The temporary gives up its buffer, so the caller owns the BSTR and must free it.
    Bstr(*this).detachTo(pbstr);
}

Utf8Str &Utf8Str::stripTrailingSlash()
{
    if (m_psz)
    {
        RTPathStripTrailingSlash(m_psz);
        jolt();
    }
    return *this;
}

Utf8Str &Utf8Str::stripFilename()
{
    if (m_psz)
    {
        // The cut writes "." for a bare name: make sure two bytes are there.
        reserve(2);
        RTPathStripFilename(m_psz);
        jolt();
    }
    return *this;
}

Utf8Str &Utf8Str::stripPath()
{
    if (m_psz)
    {
        const char *pszName = RTPathFilename(m_psz);
        // A path without a file name, such as "/a/b/", becomes the empty string.
        if (!pszName)
            cleanup();
        else if (pszName != m_psz)
        {
            // Source and target overlap, which memcpy does not allow. For "/usr/lib" this moves 4
            // bytes, "lib" and its terminator, to the front.
            std::memmove(m_psz, pszName, std::strlen(pszName) + 1);
            jolt();
        }
    }
    return *this;
}

Utf8Str &Utf8Str::stripExt()
{
    if (m_psz)
    {
        RTPathStripExt(m_psz);
        jolt();
    }
    return *this;
}

Utf8StrFmt::Utf8StrFmt(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    try
    {
        printfV(pszFormat, va);
    }
    catch (...)
    {
        // printfV can throw, and va_end has to run on that way out too.
        va_end(va);
        throw;
    }
    va_end(va);
}

} // namespace com
