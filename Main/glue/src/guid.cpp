// com::Guid: parsing and the text forms.
#include <glue/bstr.h>
#include <glue/guid.h>
#include <glue/utf8str.h>

#include <rt/err.h>

#include <iterator>

namespace com {

// Converts interface ids between binary and text, in UTF-8 and UTF-16. Null, empty and malformed
// text all end as the null id, so constructors report no failure and callers test isEmpty().
Guid::Guid(const char *psz) noexcept : m_Uuid()
{
    if (psz && *psz && RT_FAILURE(RTUuidFromStr(&m_Uuid, psz)))
        RTUuidClear(&m_Uuid);
}

Guid::Guid(const RTCString &rStr) noexcept : Guid(rStr.c_str())
{
}

Guid::Guid(CBSTR pwsz) noexcept : m_Uuid()
{
    if (pwsz && *pwsz && RT_FAILURE(RTUuidFromUtf16(&m_Uuid, pwsz)))
        RTUuidClear(&m_Uuid);
}

Guid::Guid(const Bstr &rStr) noexcept : Guid(static_cast<CBSTR>(rStr.raw()))
{
}

Utf8Str Guid::toString() const
{
    char szUuid[RTUUID_STR_LENGTH];
    RTUuidToStr(&m_Uuid, szUuid, sizeof(szUuid));
    return Utf8Str(szUuid);
}

Utf8Str Guid::toStringCurly() const
{
    char szUuid[RTUUID_STR_LENGTH + 2] = "{";
    RTUuidToStr(&m_Uuid, &szUuid[1], RTUUID_STR_LENGTH);
    // RTUUID_STR_LENGTH includes the terminator: 36 characters fill indexes 1 to 36, the brace
    // replaces the 0 at 37, and a new 0 follows at 38.
    szUuid[RTUUID_STR_LENGTH] = '}';
    szUuid[RTUUID_STR_LENGTH + 1] = '\0';
    return Utf8Str(szUuid);
}

Bstr Guid::toUtf16() const
{
    // The null id becomes a null string here, whereas toString() prints its zeros.
    if (isEmpty())
        return Bstr();
    RTUTF16 wszUuid[RTUUID_STR_LENGTH];
    RTUuidToUtf16(&m_Uuid, wszUuid, std::size(wszUuid));
    return Bstr(static_cast<CBSTR>(wszUuid));
}

bool Guid::isEmpty() const noexcept
{
    return RTUuidIsNull(&m_Uuid);
}

void Guid::cloneTo(GUID *pGuid) const noexcept
{
    if (pGuid)
        *pGuid = m_Guid;
}

} // namespace com
