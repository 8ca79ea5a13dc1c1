// Texts from a pack file or the install helper on their way into API strings.
#pragma once

#include <glue/utf8str.h>

#include <cstddef>

/**
 * The cch bytes at pch as text a client can be shown: what is not UTF-8 of a code point UTF-16
 * can carry, and control characters other than line feed and tab, become '?'. Error texts name
 * pack members with the archive's raw bytes, and the helper's output is whatever it wrote.
 */
com::Utf8Str extPackSafeText(const char *pch, size_t cch);
