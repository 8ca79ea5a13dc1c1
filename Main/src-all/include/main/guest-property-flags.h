// The flag word of a guest property and its text form ("TRANSIENT, RDONLYGUEST"), shared by
// the server (the machine's guest property members, its settings loader and writer) and the
// console library (its guest property calls and the property service's set-up).
#pragma once

#include <cstddef>
#include <cstdint>

namespace guestProp {

enum ePropFlags : uint32_t
{
    NILFLAG = 0,
    TRANSIENT = 0x02,
    RDONLYGUEST = 0x04,
    RDONLYHOST = 0x08,
    READONLY = RDONLYGUEST | RDONLYHOST,
    TRANSRESET = 0x10,
    ALLFLAGS = TRANSIENT | READONLY | TRANSRESET,
};

/** Room writeFlags needs: the longest text ("TRANSIENT, RDONLYGUEST, TRANSRESET") and its zero. */
inline constexpr size_t MAX_FLAGS_LEN = 35;

/**
 * Parses a comma-separated list of flag names (any letter case, spaces around names and
 * commas, a trailing comma allowed); null or blank text is no flag. VERR_PARSE_ERROR for any
 * other text, VERR_INVALID_POINTER for a bad output; *pfFlags is written only on success.
 */
int validateFlags(const char *pcszFlags, uint32_t *pfFlags) noexcept;

/**
 * Writes the text of a flag word into pszFlags (MAX_FLAGS_LEN bytes at least). READONLY stands
 * for both read-only flags; TRANSRESET implies TRANSIENT. VERR_INVALID_PARAMETER for bits
 * outside ALLFLAGS (the buffer is left alone), VERR_INVALID_POINTER for a bad buffer.
 */
int writeFlags(uint32_t fFlags, char *pszFlags) noexcept;

/** The name of one flag value (TRANSIENT ... TRANSRESET); null for any other value. */
const char *flagName(uint32_t fFlag) noexcept;

/** The length of flagName's text; 0 for any other value. */
size_t flagNameLen(uint32_t fFlag) noexcept;

} // namespace guestProp
