// Time: points in time as nanoseconds since 1970, the calendar form, the text form, the wall
// clock, local time and the monotonic clocks (system, general purpose and program clocks).
#pragma once

#include <rt/types.h>

/**
 * A point in time: signed nanoseconds since 1970-01-01 00:00:00 UTC (negative before), from
 * 1677-09-21 00:12:43.145224192 to 2262-04-11 23:47:16.854775807.
 */
struct RTTIMEVALUE
{
    int64_t i64NanoSinceEpoch;
};
using PRTTIMEVALUE = RTTIMEVALUE *;
using PCRTTIMEVALUE = const RTTIMEVALUE *;

/** A point in time split into Gregorian calendar fields. */
struct RTEXPLODEDTIME
{
    int32_t i32Year;
    uint8_t u8Month;        ///< 1 to 12.
    uint8_t u8WeekDay;      ///< 0 Monday to 6 Sunday.
    uint16_t u16YearDay;    ///< 1 to 366.
    uint8_t u8MonthDay;     ///< 1 to 31.
    uint8_t u8Hour;         ///< 0 to 23.
    uint8_t u8Minute;       ///< 0 to 59.
    uint8_t u8Second;       ///< 0 to 59.
    uint32_t u32Nanosecond; ///< 0 to 999,999,999.
    uint32_t fFlags;        ///< RTEXPLODEDTIME_* flags.
    int32_t offUTC;         ///< Minutes; local time = UTC + offset. 0 for UTC records.
};
using PRTEXPLODEDTIME = RTEXPLODEDTIME *;
using PCRTEXPLODEDTIME = const RTEXPLODEDTIME *;

inline constexpr uint32_t RTEXPLODEDTIME_TYPE_MASK = 0x3;
inline constexpr uint32_t RTEXPLODEDTIME_TYPE_UTC = 2;
inline constexpr uint32_t RTEXPLODEDTIME_TYPE_LOCAL = 3;
inline constexpr uint32_t RTEXPLODEDTIME_LEAP_YEAR = 0x40;
inline constexpr uint32_t RTEXPLODEDTIME_COMMON_YEAR = 0x80;

// Calendar.

/** Gregorian leap year, extended backwards (years 0 and -4 are leap years). */
bool RTTimeIsLeapYear(int32_t i32Year) noexcept;
/** Splits any time value into a UTC record. */
PRTEXPLODEDTIME RTTimeExplode(PRTEXPLODEDTIME pTime, PCRTTIMEVALUE pTimeSpec) noexcept;
/**
 * Joins a record into a time value from its year, year day and time of day (month, month
 * day, week day, flags and offset are not read). Null when the record is out of range.
 */
PRTTIMEVALUE RTTimeImplode(PRTTIMEVALUE pTimeSpec, PCRTEXPLODEDTIME pTime) noexcept;
/**
 * Brings a UTC record with overflowing fields back into range (from the year day when it is
 * not 0, else from month and month day) and fills in the derived fields. Null for local
 * records, a non-zero offset, undefined flags or a date that cannot be worked out.
 */
PRTEXPLODEDTIME RTTimeNormalize(PRTEXPLODEDTIME pTime) noexcept;
/**
 * "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ", or with "+HHMM"/"-HHMM" for a local record with an offset.
 * Returns the buffer, or null when the whole text does not fit.
 */
char *RTTimeToString(PCRTEXPLODEDTIME pTime, char *psz, size_t cb) noexcept;
/** RTTimeExplode, then RTTimeToString: always the "Z" form. */
char *RTTimeSpecToString(PCRTTIMEVALUE pTimeSpec, char *psz, size_t cb) noexcept;

// Wall clock.

/** The current UTC time. */
PRTTIMEVALUE RTTimeNow(PRTTIMEVALUE pTime) noexcept;
/** Sets the system's UTC time (needs the privilege to do so). */
int RTTimeSet(PCRTTIMEVALUE pTime) noexcept;
/** The current local time, as if it were UTC. */
PRTTIMEVALUE RTTimeLocalNow(PRTTIMEVALUE pTime) noexcept;
/** Local standard time minus UTC in nanoseconds; daylight saving time is not applied. */
int64_t RTTimeLocalDeltaNano() noexcept;
/**
 * The time as local calendar fields with the daylight-saving rules of that date. The type is
 * RTEXPLODEDTIME_TYPE_LOCAL and the offset stays 0.
 */
PRTEXPLODEDTIME RTTimeLocalExplode(PRTEXPLODEDTIME pTime, PCRTTIMEVALUE pTimeSpec) noexcept;

// Monotonic clocks: never go backwards and never wrap.

uint64_t RTTimeSystemNanoTS() noexcept;
uint64_t RTTimeSystemMilliTS() noexcept;
/** The general-purpose clocks for time-outs and time stamps: the system clocks. */
uint64_t RTTimeNanoTS() noexcept;
uint64_t RTTimeMilliTS() noexcept;

/** Time since the runtime's initialisation (since 0 before it). */
uint64_t RTTimeProgramNanoTS() noexcept;
uint64_t RTTimeProgramMicroTS() noexcept;
uint64_t RTTimeProgramMilliTS() noexcept;
uint64_t RTTimeProgramSecTS() noexcept;
/** RTTimeNanoTS at the runtime's initialisation; 0 before it. */
uint64_t RTTimeProgramStartNanoTS() noexcept;
