// com::Guid: one 16-byte UUID; the null UUID counts as empty. Built from text, an empty or
// unparsable text gives the null UUID.
#pragma once

#include <com/bstr.h>
#include <com/guid.h>
#include <rt/cpp-string.h>
#include <rt/uuid.h>

namespace com {

class Bstr;
class Utf8Str;

class Guid
{
public:
    Guid() noexcept : m_Uuid() {}
    Guid(const GUID &rGuid) noexcept : m_Guid(rGuid) {}
    Guid(const RTUUIDVALUE &rUuid) noexcept : m_Uuid(rUuid) {}
    /** The 36-character form, with or without braces. */
    explicit Guid(const char *psz) noexcept;
    explicit Guid(const RTCString &rStr) noexcept;
    explicit Guid(CBSTR pwsz) noexcept;
    explicit Guid(const Bstr &rStr) noexcept;

    /** 36 characters, no braces. */
    Utf8Str toString() const;
    /** "{", the 36 characters and "}": the form of UUID attributes in settings files. */
    Utf8Str toStringCurly() const;
    /** The 36 characters as UTF-16; null for the null UUID. */
    Bstr toUtf16() const;

    bool isEmpty() const noexcept;
    bool isNotEmpty() const noexcept { return !isEmpty(); }
    /** Copies the value when pGuid is not null. */
    void cloneTo(GUID *pGuid) const noexcept;
    const GUID &ref() const noexcept { return m_Guid; }
    const RTUUIDVALUE &raw() const noexcept { return m_Uuid; }

    friend bool operator==(const Guid &a, const Guid &b) noexcept { return RTUuidCompare(&a.m_Uuid, &b.m_Uuid) == 0; }
    friend bool operator<(const Guid &a, const Guid &b) noexcept { return RTUuidCompare(&a.m_Uuid, &b.m_Uuid) < 0; }

private:
    // The two types have one layout: the runtime works on one view, the COM side on the other.
    union
    {
        RTUUIDVALUE m_Uuid;
        GUID m_Guid;
    };
    static_assert(sizeof(RTUUIDVALUE) == sizeof(GUID));
};

} // namespace com
