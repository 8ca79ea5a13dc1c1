// Which client and guest texts a settings file can carry. The file is XML 1.0: text that is
// not well-formed UTF-16, or holds characters XML cannot carry, would be written raw and make
// the machine unreadable at the next start, so setters refuse it up front.
#pragma once

#include <QuilAPI.h>

/** The condition text of the "Argument %s is invalid (must be %s)" refusal. */
inline constexpr const char kSettingsText[] = "text a settings file can hold";

/**
 * Whether the UTF-16 text is well formed and made of characters XML 1.0 allows: no lone
 * surrogate, no control character other than tab, line feed and carriage return, no
 * U+FFFE/U+FFFF. A null text passes.
 */
bool isSettingsText(CBSTR bstr) noexcept;
