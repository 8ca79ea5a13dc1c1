// BoolFilter: a yes/no criterion typed as text (the remote-state criterion of a USB device
// filter), kept with the text exactly as it was given so that it reads back unchanged.
#pragma once

#include <glue/bstr.h>

#include <cstddef>

class BoolFilter
{
public:
    /** No criterion at all: matches nothing. */
    BoolFilter() noexcept = default;
    /** Parses the text (null allowed); raises std::bad_alloc when the copy cannot be made. */
    explicit BoolFilter(CBSTR aText);
    BoolFilter &operator=(CBSTR aText);

    bool isNull() const noexcept { return mfNull; }
    bool isValid() const noexcept { return mfValid; }
    /** Where the last parse failed; always 0 (the whole text is one word). */
    size_t errorPosition() const noexcept { return mcchErrorPos; }
    /** The text as given; an empty text is kept as absent (null). */
    const com::Bstr &text() const noexcept { return mText; }
    /**
     * Null or invalid: false. Absent or empty text: true for both values. Else whether the
     * word names aValue ("true", "yes", "1" or "false", "no", "0", exactly so).
     */
    bool isMatch(bool aValue) const noexcept;

private:
    void parse(CBSTR aText) noexcept;

    bool mfNull = true;
    bool mfValid = false;
    bool mfValue = false;
    bool mfAny = false;
    size_t mcchErrorPos = 0;
    com::Bstr mText;
};
