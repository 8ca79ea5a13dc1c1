// com::Bstr: owns one BSTR, null when empty; a null and a zero-length BSTR both count as
// empty. Conversions and copies raise std::bad_alloc when memory runs out or (with two
// release-log lines) when the UTF-8 text is invalid.
#pragma once

#include <com/bstr.h>

#include <cstddef>

class RTCString;

namespace com {

class Bstr
{
public:
    Bstr() noexcept = default;
    /** A copy of the text up to its first 0. */
    Bstr(CBSTR pwsz);
    Bstr(const Bstr &rThat) : Bstr(static_cast<CBSTR>(rThat.m_bstr)) {}
    Bstr(Bstr &&rThat) noexcept : m_bstr(rThat.m_bstr) { rThat.m_bstr = nullptr; }
    /** All of the UTF-8 text. */
    Bstr(const char *psz);
    /** Any runtime string, com::Utf8Str included. */
    Bstr(const RTCString &rThat);
    ~Bstr() { setNull(); }

    Bstr &operator=(CBSTR pwsz);
    Bstr &operator=(const Bstr &rThat) { return *this = static_cast<CBSTR>(rThat.m_bstr); }
    Bstr &operator=(Bstr &&rThat) noexcept;

    /** Converts at most cchMax bytes of UTF-8; null, empty text or cchMax 0 gives null. */
    void copyFromN(const char *psz, size_t cchMax);

    /** The BSTR to pass in; never null (a shared empty BSTR that nobody may free or change). */
    BSTR raw() const noexcept;
    bool isEmpty() const noexcept { return !m_bstr || !*m_bstr; }
    bool isNotEmpty() const noexcept { return !isEmpty(); }
    /** Characters up to the first 0. */
    size_t length() const noexcept;

    /** Stores a new copy into *pbstr (an allocated empty BSTR when null); nothing for a null pbstr. */
    void cloneTo(BSTR *pbstr) const;
    /** Hands the BSTR over (an allocated empty one when null) and forgets it. */
    void detachTo(BSTR *pbstr);
    /** For a call that returns a BSTR: the current one is freed first. */
    BSTR *asOutParam() noexcept;
    void setNull() noexcept;

    /** By text; null and empty are equal. */
    bool equals(const Bstr &rThat) const noexcept;
    friend bool operator==(const Bstr &a, const Bstr &b) noexcept { return a.equals(b); }

private:
    BSTR m_bstr = nullptr;
};

} // namespace com
