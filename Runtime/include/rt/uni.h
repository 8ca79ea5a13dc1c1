// Unicode code points: the decoders' rejection marker, the simple case mappings and the
// combining marks.
//
// The case mappings are the simple upper- and lower-case mappings of the Unicode 4.1
// repertoire inside the ranges the tables cover; every other code point maps to itself. No
// mapping makes the UTF-8 form of a code point longer, and none moves a code point into or out
// of the supplementary planes, which is what lets strings be case-converted in place.
#pragma once

#include <rt/types.h>

/** What the decoders store when a sequence is rejected. */
inline constexpr RTUNICP RTCP_INVALID = UINT32_C(0xFFFFFFFE);

/** The simple upper-case mapping of a code point. */
RTUNICP RTUniCpToUpper(RTUNICP cp) noexcept;
/** The simple lower-case mapping of a code point. */
RTUNICP RTUniCpToLower(RTUNICP cp) noexcept;

/** Whether a code point is a combining mark (general category Mn, Mc or Me). */
bool RTUniCpIsMark(RTUNICP cp) noexcept;
