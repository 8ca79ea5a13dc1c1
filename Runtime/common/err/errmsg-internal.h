// The message lookups without their slots, for the format engine. The slots that answer
// unknown codes are shared by every thread, so a text printed from one may already name
// another thread's code; the engine looks codes up here and writes such texts into a buffer
// of its own instead.
#pragma once

#include <rt/err.h>

namespace rt::err {

/** Room for the text of a code without a record of its own, terminator included. */
inline constexpr size_t kcbUnknownText = 64;

/** The record RTErrGet answers for rc, or null when it would answer from a slot. */
PCRTSTATUSMSG findStatus(int rc) noexcept;

/**
 * The record whose code is exactly rc, or null; then *ppWrapped is the record named after
 * rc's low 16 bits, or null when there is none either.
 */
PCRTWINERRMSG findWinError(int32_t rc, PCRTWINERRMSG *ppWrapped) noexcept;

/** The text of a status code without a record: "Unknown Status 0x...". */
void unknownStatusText(char (&szText)[kcbUnknownText], int rc) noexcept;

/** The text of a Windows error or COM result without an exact record, named after pWrapped if given. */
void unknownWinErrorText(char (&szText)[kcbUnknownText], int32_t rc, PCRTWINERRMSG pWrapped) noexcept;

} // namespace rt::err
