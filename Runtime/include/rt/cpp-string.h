// RTCString: a UTF-8 string with an explicit buffer, byte length and allocated size.
//
// An empty string owns no buffer (c_str() still returns ""), so empty strings cost nothing
// and there is no separate null state. Allocation failures raise std::bad_alloc. Lengths
// and positions count bytes.
#pragma once

#include <cstdarg>
#include <cstddef>

class RTCString
{
public:
    enum CaseSensitivity
    {
        CaseSensitive,
        CaseInsensitive
    };

    /** "Not found" from find() and "to the end" for substr(). */
    static constexpr size_t npos = ~size_t(0);

    RTCString() noexcept = default;
    RTCString(const char *psz);
    RTCString(const char *pch, size_t cch);
    RTCString(const RTCString &rThat);
    RTCString(RTCString &&rThat) noexcept;
    virtual ~RTCString();

    RTCString &operator=(const char *psz);
    RTCString &operator=(const RTCString &rThat);
    RTCString &operator=(RTCString &&rThat) noexcept;
    RTCString &assign(const char *pch, size_t cch);

    RTCString &append(const RTCString &rThat);
    RTCString &append(const char *psz);
    RTCString &append(const char *pch, size_t cch);
    RTCString &append(char ch);
    RTCString &operator+=(const RTCString &rThat) { return append(rThat); }
    RTCString &operator+=(const char *psz) { return append(psz); }
    RTCString &operator+=(char ch) { return append(ch); }

    /** Replaces the text with the output of the runtime's format engine (%R types included). */
    RTCString &printf(const char *pszFormat, ...);
    RTCString &printfV(const char *pszFormat, va_list va);

    /** Never null. */
    const char *c_str() const noexcept { return m_psz ? m_psz : ""; }
    size_t length() const noexcept { return m_cch; }
    size_t capacity() const noexcept { return m_cbAllocated; }
    bool isEmpty() const noexcept { return m_cch == 0; }
    bool isNotEmpty() const noexcept { return m_cch != 0; }
    /** The buffer for changes in place (null when empty); call jolt() afterwards. */
    char *mutableRaw() noexcept { return m_psz; }

    /** Makes room for cb bytes, terminator included; never shrinks. */
    void reserve(size_t cb);
    /** Recounts the length after a change in place; a string that became "" frees its buffer. */
    void jolt() noexcept;
    /** Frees the buffer: the string is empty. */
    void cleanup() noexcept;

    /** Byte-wise, or by lower-cased code points: negative, 0 or positive. Null counts as "". */
    int compare(const char *psz, CaseSensitivity cs = CaseSensitive) const noexcept;
    int compare(const RTCString &rThat, CaseSensitivity cs = CaseSensitive) const noexcept
    {
        return compare(rThat.c_str(), cs);
    }
    bool equals(const char *psz) const noexcept { return compare(psz) == 0; }
    bool equals(const RTCString &rThat) const noexcept;
    bool equalsIgnoreCase(const char *psz) const noexcept { return compare(psz, CaseInsensitive) == 0; }
    bool equalsIgnoreCase(const RTCString &rThat) const noexcept { return equalsIgnoreCase(rThat.c_str()); }

    bool startsWith(const RTCString &rThat, CaseSensitivity cs = CaseSensitive) const noexcept;
    bool endsWith(const RTCString &rThat, CaseSensitivity cs = CaseSensitive) const noexcept;
    bool contains(const RTCString &rThat, CaseSensitivity cs = CaseSensitive) const noexcept;
    /** The position of the first occurrence at or after offStart, or npos. "" is found at offStart. */
    size_t find(const char *pszNeedle, size_t offStart = 0) const noexcept;
    size_t find(const RTCString &rNeedle, size_t offStart = 0) const noexcept
    {
        return find(rNeedle.c_str(), offStart);
    }
    /** Up to cch bytes from offStart; empty when offStart lies beyond the end. */
    RTCString substr(size_t offStart, size_t cch = npos) const;

    /** Case conversion in place by code point; the text never grows. */
    RTCString &toUpper() noexcept;
    RTCString &toLower() noexcept;

    friend bool operator==(const RTCString &a, const RTCString &b) noexcept { return a.equals(b); }
    friend bool operator==(const RTCString &a, const char *b) noexcept { return a.equals(b); }
    friend bool operator<(const RTCString &a, const RTCString &b) noexcept { return a.compare(b) < 0; }
    friend bool operator>(const RTCString &a, const RTCString &b) noexcept { return a.compare(b) > 0; }

protected:
    char *m_psz = nullptr;
    size_t m_cch = 0;
    size_t m_cbAllocated = 0;
};

RTCString operator+(const RTCString &a, const RTCString &b);
RTCString operator+(const RTCString &a, const char *b);
