// com::Utf8Str: the UTF-8 text of the API server and of the settings records, convertible to
// and from the UTF-16 BSTRs of the API boundary. An empty string owns no buffer; there is no
// separate null state.
//
// Conversions raise std::bad_alloc both when memory runs out and when the text is invalid
// (the latter also writes two lines to the release log).
#pragma once

#include <com/bstr.h>
#include <rt/cpp-string.h>

#include <utility>

namespace com {

class Bstr;

class Utf8Str : public RTCString
{
public:
    Utf8Str() noexcept = default;
    Utf8Str(const char *psz) : RTCString(psz) {}
    Utf8Str(const char *pch, size_t cch) : RTCString(pch, cch) {}
    Utf8Str(const RTCString &rThat) : RTCString(rThat) {}
    Utf8Str(RTCString &&rThat) noexcept : RTCString(std::move(rThat)) {}
    Utf8Str(const Utf8Str &rThat) = default;
    Utf8Str(Utf8Str &&rThat) noexcept = default;
    /** UTF-16 text up to its first 0; null or empty gives the empty string. */
    Utf8Str(CBSTR pwsz) { copyFrom(pwsz); }
    Utf8Str(const Bstr &rThat);

    Utf8Str &operator=(const Utf8Str &rThat) = default;
    Utf8Str &operator=(Utf8Str &&rThat) noexcept = default;
    Utf8Str &operator=(const RTCString &rThat);
    Utf8Str &operator=(const char *psz);
    Utf8Str &operator=(CBSTR pwsz) { return assignBstr(pwsz); }
    Utf8Str &operator=(const Bstr &rThat);

    /** Replaces the text with the UTF-16 text converted (null or empty: empty). */
    void copyFrom(CBSTR pwsz);
    Utf8Str &assignBstr(CBSTR pwsz);
    Utf8Str &assignUtf16(CBSTR pwsz) { return assignBstr(pwsz); }

    /**
     * Stores a new BSTR with the text into *pbstr; an empty string gives an allocated empty
     * BSTR, never null. Nothing happens for a null pbstr.
     */
    void cloneTo(BSTR *pbstr) const;

    // Path cuts: nothing on an empty string; the length is recounted.
    Utf8Str &stripTrailingSlash();
    /** Keeps the directory part. */
    Utf8Str &stripFilename();
    /** Keeps only the file name; a path without one becomes empty. */
    Utf8Str &stripPath();
    Utf8Str &stripExt();
};

/** A Utf8Str made by the runtime's format engine (%R types included). */
class Utf8StrFmt : public Utf8Str
{
public:
    explicit Utf8StrFmt(const char *pszFormat, ...);
};

} // namespace com
