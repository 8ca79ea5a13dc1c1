// The 128-bit UUID value: clearing, the null test, ordering, random creation and the
// 36-character text form in UTF-8 and UTF-16.
//
// Text form: lower-case hexadecimal groups 8-4-4-4-12. The first three groups are the
// numbers time_low, time_mid and time_hi_and_version (stored in host byte order), the last
// two groups the remaining eight bytes in memory order. Parsing accepts either case and one
// optional pair of braces, and nothing else: the text must end right after the UUID.
#pragma once

#include <rt/types.h>

/** A UUID with the memory layout of the platform's GUID. */
struct RTUUIDVALUE
{
    uint32_t u32TimeLow;
    uint16_t u16TimeMid;
    uint16_t u16TimeHiAndVersion;
    uint8_t u8ClockSeqHiAndReserved;
    uint8_t u8ClockSeqLow;
    uint8_t au8Node[6];
};
static_assert(sizeof(RTUUIDVALUE) == 16);
using PRTUUIDVALUE = RTUUIDVALUE *;
using PCRTUUIDVALUE = const RTUUIDVALUE *;

/** Size of a buffer for the text form and its terminator. */
inline constexpr size_t RTUUID_STR_LENGTH = 37;

/** Sets all 16 bytes to 0; VERR_INVALID_PARAMETER for an implausible pointer. */
int RTUuidClear(PRTUUIDVALUE pUuid) noexcept;
/** True for the null UUID and for an implausible pointer. */
bool RTUuidIsNull(PCRTUUIDVALUE pUuid) noexcept;
/**
 * -1, 0 or 1. The first three fields are compared as numbers, the last eight bytes one by
 * one. A NULL pointer stands for the null UUID; another implausible pointer sorts first
 * (as the first argument) or last (as the second).
 */
int RTUuidCompare(PCRTUUIDVALUE pUuid1, PCRTUUIDVALUE pUuid2) noexcept;

/** Writes the text form; the buffer must hold RTUUID_STR_LENGTH characters. */
int RTUuidToStr(PCRTUUIDVALUE pUuid, char *pszString, size_t cchString) noexcept;
int RTUuidToUtf16(PCRTUUIDVALUE pUuid, PRTUTF16 pwszString, size_t cwcString) noexcept;

/** Parses the text form; VERR_INVALID_UUID_FORMAT leaves the UUID untouched. */
int RTUuidFromStr(PRTUUIDVALUE pUuid, const char *pszString) noexcept;
int RTUuidFromUtf16(PRTUUIDVALUE pUuid, PCRTUTF16 pwszString) noexcept;

/** Orders a UUID against a text; an unparsable text sorts after every UUID. */
int RTUuidCompareStr(PCRTUUIDVALUE pUuid1, const char *pszString2) noexcept;
/** Orders two texts by their UUIDs; an unparsable text sorts first (as the first argument). */
int RTUuidCompare2Strs(const char *pszString1, const char *pszString2) noexcept;

/** A new random (version 4) UUID from the system's random source. */
int RTUuidCreate(PRTUUIDVALUE pUuid) noexcept;
