// The texts of the guest-property service: flag words to and from their text form, and the
// name patterns of enumerations and waits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gpsvc {

/**
 * Reads a flag text: names separated by commas and blanks, in any letter case; "" is no
 * flag. VERR_PARSE_ERROR for an unknown name. TRANSRESET brings TRANSIENT with it.
 */
int parseFlags(std::string_view strFlags, uint32_t *pfFlags);

/** The text form: TRANSIENT, READONLY, RDONLYGUEST, RDONLYHOST, TRANSRESET joined by ", ". */
std::string writeFlags(uint32_t fFlags);

/**
 * Whether a name matches a pattern: '*' stands for any run of characters, '?' for one, and
 * '|' separates alternatives. An empty pattern matches every name.
 */
bool matchPattern(std::string_view strPattern, std::string_view strName);

} // namespace gpsvc
