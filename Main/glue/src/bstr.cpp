// com::Bstr: copies, conversion from UTF-8 and handing out.
#include <glue/bstr.h>

#include <rt/cpp-string.h>
#include <rt/err.h>
#include <rt/string.h>
#include <rt/utf16.h>
#include <rt/utf8.h>

#include "conversion-failure.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace com {

namespace {

// What raw() hands out for a null string: laid out like an allocated BSTR of length 0, so
// that SysStringLen and friends read valid memory. It never reaches SysFreeString.
struct EmptyBstr
{
    uint32_t cb;
    OLECHAR wsz[1];
};
constinit EmptyBstr g_EmptyBstr = {0, {0}};
// SysStringLen reads the length from the four bytes right before the text, so there must be no
// padding between the two fields.
static_assert(offsetof(EmptyBstr, wsz) == sizeof(uint32_t));

// Null stays null, so a null result never means failure; exhausted memory throws instead. The copy
// ends at the first 0.
BSTR allocCopy(CBSTR pwsz)
{
    if (!pwsz)
        return nullptr;
    BSTR bstr = SysAllocString(pwsz);
    if (!bstr)
        throw std::bad_alloc();
    return bstr;
}

BSTR allocEmpty()
{
    BSTR bstr = SysAllocStringLen(nullptr, 0);
    if (!bstr)
        throw std::bad_alloc();
    return bstr;
}

} // namespace

Bstr::Bstr(CBSTR pwsz) : m_bstr(allocCopy(pwsz))
{
}

Bstr::Bstr(const char *psz)
{
    copyFromN(psz, RTSTR_MAX);
}

Bstr::Bstr(const RTCString &rThat)
{
    copyFromN(rThat.c_str(), rThat.length());
}

Bstr &Bstr::operator=(CBSTR pwsz)
{
    if (pwsz != m_bstr)
    {
        // Copies before freeing: if the allocation throws, the old text is kept, and pwsz may
        // point into the old buffer.
        BSTR bstrNew = allocCopy(pwsz);
        setNull();
        m_bstr = bstrNew;
    }
    return *this;
}

Bstr &Bstr::operator=(Bstr &&rThat) noexcept
{
    if (&rThat != this)
    {
        setNull();
        m_bstr = rThat.m_bstr;
        rThat.m_bstr = nullptr;
    }
    return *this;
}

// Measures, allocates, then converts. The old text goes first, so the string is null after any
// exception, as it is for null or empty input.
void Bstr::copyFromN(const char *psz, size_t cchMax)
{
    setNull();
    if (!psz || !*psz || cchMax == 0)
        return;
    size_t cwc = 0;
    int rc = RTStrCalcUtf16LenEx(psz, cchMax, &cwc);
    if (RT_FAILURE(rc))
        glueThrowConversionFailure(__FILE__, __LINE__, "com::Bstr::copyFromN", rc, psz, RTStrNLen(psz, cchMax));
    // Keeps the cast to UINT below from cutting the length.
    if (cwc > UINT32_MAX)
        throw std::bad_alloc();
    BSTR bstr = SysAllocStringLen(nullptr, static_cast<UINT>(cwc));
    if (!bstr)
        throw std::bad_alloc();
    PRTUTF16 pwszOut = bstr;
    // The room is cwc + 1 because SysAllocStringLen adds a terminator. A two-byte UTF-8 "é" gives
    // cwc 1 and room for 2 units.
    rc = RTStrToUtf16Ex(psz, cchMax, &pwszOut, cwc + 1, nullptr);
    if (RT_FAILURE(rc))
    {
        SysFreeString(bstr);
        throw std::bad_alloc();
    }
    m_bstr = bstr;
}

// Never null. The result stays owned by this object or is the shared empty text, so callers must
// not free it.
BSTR Bstr::raw() const noexcept
{
    return m_bstr ? m_bstr : g_EmptyBstr.wsz;
}

size_t Bstr::length() const noexcept
{
    return RTUtf16Len(m_bstr);
}

void Bstr::cloneTo(BSTR *pbstr) const
{
    if (!pbstr)
        return;
    *pbstr = m_bstr ? allocCopy(m_bstr) : allocEmpty();
}

// Passes ownership on without a copy; the caller frees the result. pbstr must be valid.
void Bstr::detachTo(BSTR *pbstr)
{
    if (!m_bstr)
        m_bstr = allocEmpty();
    *pbstr = m_bstr;
    m_bstr = nullptr;
}

// Frees the old text first, since the callee overwrites the pointer without freeing it.
BSTR *Bstr::asOutParam() noexcept
{
    setNull();
    return &m_bstr;
}

void Bstr::setNull() noexcept
{
    SysFreeString(m_bstr);
    m_bstr = nullptr;
}

// Compares through raw(), so null and empty strings are equal.
bool Bstr::equals(const Bstr &rThat) const noexcept
{
    return RTUtf16Cmp(raw(), rThat.raw()) == 0;
}

} // namespace com
