// Time: calendar conversions, normalisation, text form and the clocks.
#include <rt/err.h>
#include <rt/time.h>

#include "../common/time/time-internal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <sstream>
#include <string>

namespace {

// Checks the runtime's time functions against a second calendar computed by formula, against fixed
// expected text and against readings of the system clocks. The calendar helpers turn a day number
// and a time of day into an expected record, and describe() prints a record on one line so that a
// mismatch shows the differing field. Thin wrappers around the explode, implode, normalise and
// text calls check the returned pointer and hand back plain values. The local-time tests change TZ
// for the whole process, so their fixture saves it before and restores it after.
constexpr int64_t kNanoPerSec = 1000000000;
constexpr int64_t kNanoPerDay = 86400 * kNanoPerSec;

// An independent proleptic Gregorian calendar (days since 1970-01-01 <-> civil date), to
// check the runtime's table-driven one against.
struct Civil
{
    int64_t iYear;
    unsigned uMonth;
    unsigned uDay;
};

// Works in 400-year eras of 146097 days. 2000-02-29 becomes year 1999 of the shifted calendar: era
// 4, year of era 399, day of year 365, day of era 146096, and 4 * 146097 + 146096 - 719468 =
// 11016.
int64_t daysFromCivil(int64_t iYear, unsigned uMonth, unsigned uDay)
{
    // Counts January and February with the year before, so a year starts on March 1 and the leap
    // day falls at its very end, where it shifts no other month.
    iYear -= uMonth <= 2;
    // Division truncates towards zero, so negative years are moved down first: -1 gives era -1 and
    // year of era 399, not era 0 and a negative remainder.
    int64_t const iEra = (iYear >= 0 ? iYear : iYear - 399) / 400;
    auto const uYearOfEra = static_cast<unsigned>(iYear - iEra * 400);
    // Month lengths from March on repeat as 31, 30, 31, 30, 31, which is 153 days per five months;
    // the integer division yields the days before the month, e.g. 337 before February.
    unsigned const uDayOfYear = (153 * (uMonth > 2 ? uMonth - 3 : uMonth + 9) + 2) / 5 + uDay - 1;
    unsigned const uDayOfEra = uYearOfEra * 365 + uYearOfEra / 4 - uYearOfEra / 100 + uDayOfYear;
    return iEra * 146097 + static_cast<int64_t>(uDayOfEra) - 719468;
}

// The inverse of daysFromCivil(), through the same March-based eras: 11016 gives era 4, day of era
// 146096, year of era 399 and day of year 365, which is February 29, 2000.
Civil civilFromDays(int64_t iDays)
{
    iDays += 719468;
    int64_t const iEra = (iDays >= 0 ? iDays : iDays - 146096) / 146097;
    auto const uDayOfEra = static_cast<unsigned>(iDays - iEra * 146097);
    // Takes out the leap days before dividing by 365. The last term matters only on the final day
    // of an era: without it, day 146096 would give year 400 instead of 399.
    unsigned const uYearOfEra = (uDayOfEra - uDayOfEra / 1460 + uDayOfEra / 36524 - uDayOfEra / 146096) / 365;
    unsigned const uDayOfYear = uDayOfEra - (365 * uYearOfEra + uYearOfEra / 4 - uYearOfEra / 100);
    unsigned const uMp = (5 * uDayOfYear + 2) / 153;
    unsigned const uDay = uDayOfYear - (153 * uMp + 2) / 5 + 1;
    unsigned const uMonth = uMp < 10 ? uMp + 3 : uMp - 9;
    // January and February belong to the next civil year, which undoes the shift made in
    // daysFromCivil().
    return { static_cast<int64_t>(uYearOfEra) + iEra * 400 + (uMonth <= 2), uMonth, uDay };
}

// 0 Monday to 6 Sunday.
unsigned weekDayOfDays(int64_t iDays)
{
    // Day 0 was a Thursday, which is 3 when Monday is 0. The remainder is negative for early days:
    // day -4 gives -1, which becomes 6, a Sunday.
    int64_t const iMod = (iDays + 3) % 7;
    return static_cast<unsigned>(iMod < 0 ? iMod + 7 : iMod);
}

bool isLeapRef(int64_t iYear)
{
    return daysFromCivil(iYear + 1, 1, 1) - daysFromCivil(iYear, 1, 1) == 366;
}

/** The record the reference calendar expects for a day and a time of day. */
RTEXPLODEDTIME expectedRecord(int64_t iDays, int64_t iNanoOfDay)
{
    Civil const civil = civilFromDays(iDays);
    RTEXPLODEDTIME time = {};
    time.i32Year = static_cast<int32_t>(civil.iYear);
    time.u8Month = static_cast<uint8_t>(civil.uMonth);
    time.u8MonthDay = static_cast<uint8_t>(civil.uDay);
    // Year days count from 1, hence the + 1: January 1 is day 1, not 0.
    time.u16YearDay = static_cast<uint16_t>(iDays - daysFromCivil(civil.iYear, 1, 1) + 1);
    time.u8WeekDay = static_cast<uint8_t>(weekDayOfDays(iDays));
    time.u8Hour = static_cast<uint8_t>(iNanoOfDay / (3600 * kNanoPerSec));
    time.u8Minute = static_cast<uint8_t>(iNanoOfDay / (60 * kNanoPerSec) % 60);
    time.u8Second = static_cast<uint8_t>(iNanoOfDay / kNanoPerSec % 60);
    time.u32Nanosecond = static_cast<uint32_t>(iNanoOfDay % kNanoPerSec);
    time.fFlags = RTEXPLODEDTIME_TYPE_UTC | (isLeapRef(civil.iYear) ? RTEXPLODEDTIME_LEAP_YEAR : RTEXPLODEDTIME_COMMON_YEAR);
    return time;
}

// The expected strings in the tests spell out this exact format, so a change here breaks them. The
// 8-bit fields are widened because a stream would print them as characters. Flags are in hex: f82
// is a UTC record in a common year, f42 one in a leap year, f83 a local one in a common year.
std::string describe(const RTEXPLODEDTIME &t)
{
    std::ostringstream os;
    os << t.i32Year << "-" << unsigned(t.u8Month) << "-" << unsigned(t.u8MonthDay) << " yd" << t.u16YearDay
       << " wd" << unsigned(t.u8WeekDay) << " " << unsigned(t.u8Hour) << ":" << unsigned(t.u8Minute) << ":"
       << unsigned(t.u8Second) << "." << t.u32Nanosecond << " f" << std::hex << t.fFlags << std::dec
       << " off" << t.offUTC;
    return os.str();
}

// Compares the fields directly, so the day-by-day loop formats text only when a record differs.
bool sameRecord(const RTEXPLODEDTIME &a, const RTEXPLODEDTIME &b)
{
    return a.i32Year == b.i32Year && a.u8Month == b.u8Month && a.u8WeekDay == b.u8WeekDay
        && a.u16YearDay == b.u16YearDay && a.u8MonthDay == b.u8MonthDay && a.u8Hour == b.u8Hour
        && a.u8Minute == b.u8Minute && a.u8Second == b.u8Second && a.u32Nanosecond == b.u32Nanosecond
        && a.fFlags == b.fFlags && a.offUTC == b.offUTC;
}

RTEXPLODEDTIME explode(int64_t iValue)
{
    RTTIMEVALUE const value = { iValue };
    // Left uninitialised on purpose of the check: a field the runtime does not set would show up
    // as garbage in the comparison.
    RTEXPLODEDTIME time;
    EXPECT_EQ(RTTimeExplode(&time, &value), &time);
    return time;
}

// A refused record becomes nullopt, so a table of cases can hold expected values and expected
// refusals side by side.
std::optional<int64_t> implode(const RTEXPLODEDTIME &time)
{
    // The pattern lets the failure path below tell an untouched output from one that was written.
    RTTIMEVALUE value = { 0x5A5A5A5A };
    PRTTIMEVALUE const pRet = RTTimeImplode(&value, &time);
    if (!pRet)
    {
        EXPECT_EQ(value.i64NanoSinceEpoch, 0x5A5A5A5A) << "a failed implode wrote its output";
        return std::nullopt;
    }
    EXPECT_EQ(pRet, &value);
    return value.i64NanoSinceEpoch;
}

// Month, month day and year day are taken as given, even when they contradict each other, since
// several tests depend on such records. The week day stays 0 and no leap or common year flag is
// set.
RTEXPLODEDTIME utcRecord(int32_t iYear, unsigned uMonth, unsigned uMonthDay, unsigned uYearDay,
                         unsigned uHour = 0, unsigned uMinute = 0, unsigned uSecond = 0, uint32_t uNano = 0)
{
    RTEXPLODEDTIME time = {};
    time.i32Year = iYear;
    time.u8Month = static_cast<uint8_t>(uMonth);
    time.u8MonthDay = static_cast<uint8_t>(uMonthDay);
    time.u16YearDay = static_cast<uint16_t>(uYearDay);
    time.u8Hour = static_cast<uint8_t>(uHour);
    time.u8Minute = static_cast<uint8_t>(uMinute);
    time.u8Second = static_cast<uint8_t>(uSecond);
    time.u32Nanosecond = uNano;
    time.fFlags = RTEXPLODEDTIME_TYPE_UTC;
    return time;
}

TEST(RTTime, LeapYears)
{
    static const struct
    {
        int32_t iYear;
        bool fLeap;
    } s_aCases[] = {
        { 2000, true }, { 2004, true }, { 1900, false }, { 2100, false }, { 2011, false },
        { 0, true }, { -4, true }, { -1, false }, { -100, false }, { -400, true },
        { INT32_MAX, false }, { INT32_MIN, true },
    };
    // Year 0 is a leap year here and the 400-year rule runs on below it: -400 is one, -100 is not.
    for (auto const &c : s_aCases)
        EXPECT_EQ(RTTimeIsLeapYear(c.iYear), c.fLeap) << c.iYear;
}

TEST(RTTime, ExplodesKnownValues)
{
    RTEXPLODEDTIME const epoch = explode(0);
    EXPECT_EQ(describe(epoch), "1970-1-1 yd1 wd3 0:0:0.0 f82 off0");
    // Negative values must round down to the earlier day; truncating towards zero would place -1
    // on January 1, 1970.
    EXPECT_EQ(describe(explode(-1)), "1969-12-31 yd365 wd2 23:59:59.999999999 f82 off0");
    // 951782400 seconds are 11016 days, and February 29 is year day 31 + 29 = 60.
    EXPECT_EQ(describe(explode(951782400 * kNanoPerSec)), "2000-2-29 yd60 wd1 0:0:0.0 f42 off0");
    EXPECT_EQ(describe(explode(INT64_MIN)), "1677-9-21 yd264 wd1 0:12:43.145224192 f82 off0");
    EXPECT_EQ(describe(explode(INT64_MAX)), "2262-4-11 yd101 wd4 23:47:16.854775807 f82 off0");
}

TEST(RTTime, ImplodeChecksEveryField)
{
    static const struct
    {
        RTEXPLODEDTIME time;
        std::optional<int64_t> value;
    } s_aCases[] = {
        { utcRecord(2262, 4, 11, 101, 23, 47, 16, 854775807), INT64_MAX },
        { utcRecord(2262, 4, 11, 101, 23, 47, 16, 854775808), std::nullopt },
        { utcRecord(1677, 9, 21, 264, 0, 12, 43, 145224192), INT64_MIN },
        { utcRecord(1677, 9, 21, 264, 0, 12, 43, 145224191), std::nullopt },
        { utcRecord(1677, 12, 31, 365, 12), -9214646400 * kNanoPerSec + 12 * 3600 * kNanoPerSec },
        { utcRecord(1676, 6, 1, 153), std::nullopt },
        { utcRecord(2263, 1, 1, 1), std::nullopt },
        // Month fields are not read: year day 60 of 2000 is February 29.
        { utcRecord(2000, 1, 1, 60), 951782400 * kNanoPerSec },
        { utcRecord(2000, 12, 31, 366), 978220800 * kNanoPerSec },
        { utcRecord(2001, 12, 31, 366), std::nullopt },
        { utcRecord(2001, 1, 1, 0), std::nullopt },
        { utcRecord(2001, 1, 1, 1, 24), std::nullopt },
        { utcRecord(2001, 1, 1, 1, 0, 60), std::nullopt },
        { utcRecord(2001, 1, 1, 1, 0, 0, 60), std::nullopt },
        { utcRecord(2001, 1, 1, 1, 0, 0, 0, 1000000000), std::nullopt },
    };
    // The first four cases sit on the two ends of the 64-bit range: nanosecond 854775807 gives
    // INT64_MAX and one more is refused, and likewise one below INT64_MIN. Year day 366 passes for
    // 2000 but not for 2001.
    for (auto const &c : s_aCases)
        EXPECT_EQ(implode(c.time), c.value) << describe(c.time);

    // A local record is taken as if it were UTC.
    RTEXPLODEDTIME local = utcRecord(1970, 1, 1, 1, 1);
    local.fFlags = RTEXPLODEDTIME_TYPE_LOCAL;
    local.offUTC = 120;
    // Only the hour counts. Applying the 120-minute offset would give -3600 seconds instead of
    // 3600.
    EXPECT_EQ(implode(local), 3600 * kNanoPerSec);

    RTTIMEVALUE value;
    EXPECT_EQ(RTTimeImplode(&value, nullptr), nullptr);
    EXPECT_EQ(RTTimeImplode(nullptr, &local), nullptr);
}

// Every day of the range, at the start, the middle and the end of the day (as far as the
// value range reaches), against the reference calendar, and back.
TEST(RTTime, ExplodeAndImplodeRoundTripOverTheWholeRange)
{
    // The days holding INT64_MIN and INT64_MAX. Both are only partly in range: the first begins at
    // 0:12:43 and the last ends at 23:47:16, so some of their sample times are skipped below.
    constexpr int64_t kFirstDay = -106752, kLastDay = 106751;
    static const int64_t s_aiNanoOfDay[] = { 0, 43200 * kNanoPerSec + 123456789, kNanoPerDay - 1 };
    for (int64_t iDay = kFirstDay; iDay <= kLastDay; iDay++)
    {
        for (int64_t const iNanoOfDay : s_aiNanoOfDay)
        {
            // Midnight of day -106752 lies below INT64_MIN, so the product needs 128 bits to be
            // tested against the range without overflowing.
            __int128 const iWide = static_cast<__int128>(iDay) * kNanoPerDay + iNanoOfDay;
            if (iWide < INT64_MIN || iWide > INT64_MAX)
                continue;
            auto const iValue = static_cast<int64_t>(iWide);
            RTTIMEVALUE const value = { iValue };
            RTEXPLODEDTIME time;
            RTTimeExplode(&time, &value);
            RTEXPLODEDTIME const expected = expectedRecord(iDay, iNanoOfDay);
            // FAIL leaves the test at the first mismatch; the loop covers more than 600,000
            // values, and a systematic error would otherwise flood the output.
            if (!sameRecord(time, expected))
                FAIL() << iValue << ": got " << describe(time) << ", expected " << describe(expected);
            RTTIMEVALUE back;
            if (!RTTimeImplode(&back, &time) || back.i64NanoSinceEpoch != iValue)
                FAIL() << iValue << " does not implode back from " << describe(time);
        }
    }

    // Every value is accepted, including the ends; random ones come back exactly.
    std::mt19937_64 rng(4711);
    for (int i = 0; i < 100000; i++)
    {
        // The cast spreads the generator's unsigned values over negative and positive times alike.
        auto const iValue = static_cast<int64_t>(rng());
        ASSERT_EQ(implode(explode(iValue)), iValue);
    }
    EXPECT_EQ(implode(explode(INT64_MIN)), INT64_MIN);
    EXPECT_EQ(implode(explode(INT64_MAX)), INT64_MAX);
}

TEST(RTTime, ExplodesEveryLeapDay)
{
    int cLeapDays = 0;
    // 1678 and 2261 are the first and last years that lie wholly inside the value range.
    for (int32_t iYear = 1678; iYear <= 2261; iYear++)
    {
        if (!RTTimeIsLeapYear(iYear))
            continue;
        cLeapDays++;
        RTEXPLODEDTIME const time = explode(daysFromCivil(iYear, 2, 29) * kNanoPerDay);
        // Cuts the text before the week day, so only the date and the year day are compared.
        EXPECT_EQ(describe(time).substr(0, describe(time).find(" wd")), std::to_string(iYear) + "-2-29 yd60");
        EXPECT_EQ(time.fFlags, RTEXPLODEDTIME_TYPE_UTC | RTEXPLODEDTIME_LEAP_YEAR);
        RTEXPLODEDTIME const next = explode(daysFromCivil(iYear, 3, 1) * kNanoPerDay);
        EXPECT_EQ(next.u16YearDay, 61);
    }
    EXPECT_EQ(cLeapDays, 141);   // 146 years divisible by 4, less 1700, 1800, 1900, 2100 and 2200
}

// Works on its own copy, so the caller's record stays as it was and the result can go straight
// into describe().
RTEXPLODEDTIME normalized(RTEXPLODEDTIME time)
{
    EXPECT_EQ(RTTimeNormalize(&time), &time) << describe(time);
    return time;
}

TEST(RTTime, NormalizesKnownRecords)
{
    // Date from month and month day.
    EXPECT_EQ(describe(normalized(utcRecord(2011, 2, 29, 0))), "2011-3-1 yd60 wd1 0:0:0.0 f82 off0");
    EXPECT_EQ(describe(normalized(utcRecord(2012, 2, 29, 0))), "2012-2-29 yd60 wd2 0:0:0.0 f42 off0");
    // Month 14 of 2011 is February 2012. Its 31st day is two past the 29 of that leap year, so
    // March 2, year day 31 + 29 + 2 = 62.
    EXPECT_EQ(describe(normalized(utcRecord(2011, 14, 31, 0))), "2012-3-2 yd62 wd4 0:0:0.0 f42 off0");
    // Date from the year day.
    EXPECT_EQ(describe(normalized(utcRecord(2011, 0, 0, 32))), "2011-2-1 yd32 wd1 0:0:0.0 f82 off0");
    EXPECT_EQ(describe(normalized(utcRecord(2011, 0, 0, 366))), "2012-1-1 yd1 wd6 0:0:0.0 f42 off0");
    // A non-zero year day wins over month and month day: day 32 gives February 1, and May 5 is
    // ignored.
    EXPECT_EQ(describe(normalized(utcRecord(2011, 5, 5, 32))), "2011-2-1 yd32 wd1 0:0:0.0 f82 off0");
    // Time of day carries into the date.
    EXPECT_EQ(describe(normalized(utcRecord(2011, 12, 31, 365, 23, 59, 59, 1000000000))),
              "2012-1-1 yd1 wd6 0:0:0.0 f42 off0");
    // The nanoseconds add 4 seconds, making 129, or 2 minutes and 9 seconds; 202 minutes are 3
    // hours and 22 minutes; 52 hours are 2 days and 4 hours. Year day 59 + 2 = 61 is March 1 in
    // 2012.
    EXPECT_EQ(describe(normalized(utcRecord(2012, 2, 28, 59, 49, 200, 125, 4294967295))),
              "2012-3-1 yd61 wd3 4:22:9.294967295 f42 off0");
    // Years outside the table get their week day counted.
    EXPECT_EQ(describe(normalized(utcRecord(1, 1, 1, 0))), "1-1-1 yd1 wd0 0:0:0.0 f82 off0");
    EXPECT_EQ(describe(normalized(utcRecord(10000, 0, 0, 1))), "10000-1-1 yd1 wd5 0:0:0.0 f42 off0");
    EXPECT_EQ(describe(normalized(utcRecord(-1, 12, 31, 0))), "-1-12-31 yd365 wd4 0:0:0.0 f82 off0");
}

TEST(RTTime, NormalizeRefusesWhatItCannotWorkOut)
{
    RTEXPLODEDTIME local = utcRecord(2011, 1, 1, 1);
    local.fFlags = RTEXPLODEDTIME_TYPE_LOCAL;
    RTEXPLODEDTIME offset = utcRecord(2011, 1, 1, 1);
    offset.offUTC = 60;
    RTEXPLODEDTIME undefinedFlag = utcRecord(2011, 1, 1, 1);
    undefinedFlag.fFlags |= 0x100;
    // Besides the three records above, the list holds dates with neither a year day nor a complete
    // month and day, and two that would carry past year INT32_MAX, one through month 13 and one
    // through hour 24 of December 31.
    for (RTEXPLODEDTIME time : { local, offset, undefinedFlag, utcRecord(2011, 0, 1, 0), utcRecord(2011, 1, 0, 0),
                                 utcRecord(INT32_MAX, 13, 1, 0), utcRecord(INT32_MAX, 12, 31, 0, 24) })
    {
        RTEXPLODEDTIME const before = time;
        EXPECT_EQ(RTTimeNormalize(&time), nullptr) << describe(before);
    }
    EXPECT_EQ(RTTimeNormalize(nullptr), nullptr);
}

TEST(RTTime, NormalizeSetsExactlyOneYearKind)
{
    RTEXPLODEDTIME time = utcRecord(2012, 3, 1, 61);
    time.fFlags = RTEXPLODEDTIME_COMMON_YEAR;   // wrong for 2012, and no type yet
    // The wrong flag must be removed as well as the right one added, so the whole flag word is
    // compared.
    EXPECT_EQ(normalized(time).fFlags, RTEXPLODEDTIME_TYPE_UTC | RTEXPLODEDTIME_LEAP_YEAR);
}

// Random overflowing records against the reference: the date is the first of the month
// (or January 1) plus the surplus days, the time of day carries upwards.
TEST(RTTime, NormalizeAgreesWithTheReferenceCalendar)
{
    std::mt19937 rng(99);
    for (int i = 0; i < 20000; i++)
    {
        auto const iYear = static_cast<int32_t>(rng() % 20001) - 10000;
        bool const fByYearDay = rng() % 2;
        // Month and day start at 1, because 0 means absent; a year day of 0 selects the month
        // path. The order in which the arguments draw random numbers is unspecified, so the
        // expected values below are taken from the finished record.
        RTEXPLODEDTIME time = utcRecord(iYear, 1 + rng() % 255, 1 + rng() % 255, fByYearDay ? 1 + rng() % 65535 : 0,
                                        rng() % 256, rng() % 256, rng() % 256, static_cast<uint32_t>(rng()));
        // In the month path, surplus months become years first: month 14 gives 13 / 12 = 1 year
        // more and month 13 % 12 + 1 = 2.
        int64_t iDays;
        if (fByYearDay)
            iDays = daysFromCivil(iYear, 1, 1) + time.u16YearDay - 1;
        else
            iDays = daysFromCivil(iYear + (time.u8Month - 1) / 12, (time.u8Month - 1) % 12 + 1, 1) + time.u8MonthDay - 1;
        int64_t const iNano = ((time.u8Hour * INT64_C(60) + time.u8Minute) * 60 + time.u8Second) * kNanoPerSec
                            + time.u32Nanosecond;
        // The largest time of day, 255 hours plus its minutes and seconds, carries 10 days into
        // the date; the remainder is a valid time within one day.
        RTEXPLODEDTIME const expected = expectedRecord(iDays + iNano / kNanoPerDay, iNano % kNanoPerDay);
        RTEXPLODEDTIME const before = time;
        ASSERT_EQ(RTTimeNormalize(&time), &time) << describe(before);
        ASSERT_EQ(describe(time), describe(expected)) << describe(before);
    }
}

// cb is the size reported to the runtime and must not exceed the 64 bytes of sz. A null result
// becomes "<null>", so that refusals compare like any other text.
std::string toString(const RTEXPLODEDTIME &time, size_t cb = 64)
{
    char sz[64];
    char *psz = RTTimeToString(&time, sz, cb);
    if (!psz)
        return "<null>";
    EXPECT_EQ(psz, sz);
    return psz;
}

TEST(RTTime, TextForm)
{
    RTEXPLODEDTIME const utc = utcRecord(2011, 10, 12, 285, 8, 9, 10, 123);
    EXPECT_EQ(toString(utc), "2011-10-12T08:09:10.000000123Z");
    // The text has 30 characters, so 31 bytes with the terminator are just enough and 30 are not.
    EXPECT_EQ(toString(utc, 31), "2011-10-12T08:09:10.000000123Z");
    EXPECT_EQ(toString(utc, 30), "<null>");
    EXPECT_EQ(toString(utc, 0), "<null>");

    RTEXPLODEDTIME local = utc;
    local.fFlags = RTEXPLODEDTIME_TYPE_LOCAL;
    local.offUTC = 120;
    EXPECT_EQ(toString(local), "2011-10-12T08:09:10.000000123+0200");
    // A numeric offset takes five characters where Z takes one: 34 in all, so 35 bytes are needed.
    EXPECT_EQ(toString(local, 34), "<null>");
    local.offUTC = -330;
    // The sign is written once for the whole offset: -330 minutes are 5 hours and 30 minutes, not
    // -05 and -30.
    EXPECT_EQ(toString(local), "2011-10-12T08:09:10.000000123-0530");
    local.offUTC = 0;
    EXPECT_EQ(toString(local), "2011-10-12T08:09:10.000000123Z");
    // The offset's hours take exactly two digits; 100 hours or more has no text form.
    local.offUTC = 5999;
    EXPECT_EQ(toString(local), "2011-10-12T08:09:10.000000123+9959");
    // 6000 minutes are 100 hours, the first offset too wide. INT32_MIN is included because its
    // magnitude does not fit in 32 signed bits.
    for (int32_t offUTC : { 6000, -6000, 6059, INT32_MAX, INT32_MIN })
    {
        local.offUTC = offUTC;
        EXPECT_EQ(toString(local), "<null>") << offUTC;
    }
    local.offUTC = 0;
    RTEXPLODEDTIME utcWithOffset = utc;
    utcWithOffset.offUTC = 60;
    // The offset of a record marked UTC is left out of the text.
    EXPECT_EQ(toString(utcWithOffset), "2011-10-12T08:09:10.000000123Z");

    // A cut-off text is never a result, however its last characters look.
    RTEXPLODEDTIME longYear = local;
    longYear.i32Year = INT32_MIN;
    longYear.offUTC = 60;
    EXPECT_EQ(toString(longYear), "-2147483648-10-12T08:09:10.000000123+0100");
    // The eleven-character year makes the text 41 characters long, so 42 bytes are the least that
    // hold it and each smaller size must be refused.
    for (size_t cb = 1; cb <= 41; cb++)
        EXPECT_EQ(toString(longYear, cb), "<null>") << cb;
    longYear.fFlags = RTEXPLODEDTIME_TYPE_UTC;
    EXPECT_EQ(toString(longYear), "-2147483648-10-12T08:09:10.000000123Z");
    EXPECT_EQ(toString(longYear, 17), "<null>");

    char sz[40];
    RTTIMEVALUE value = { 0 };
    EXPECT_STREQ(RTTimeSpecToString(&value, sz, sizeof(sz)), "1970-01-01T00:00:00.000000000Z");
    value.i64NanoSinceEpoch = INT64_MIN;
    EXPECT_STREQ(RTTimeSpecToString(&value, sz, sizeof(sz)), "1677-09-21T00:12:43.145224192Z");
}

int64_t readClock(clockid_t idClock)
{
    timespec ts;
    clock_gettime(idClock, &ts);
    return ts.tv_sec * kNanoPerSec + ts.tv_nsec;
}

// The monotonic clocks are CLOCK_MONOTONIC itself: 64-bit nanoseconds that never wrap.
TEST(RTTime, MonotonicClocksAreTheSystemMonotonicClockInNanoseconds)
{
    // The readings are taken in a fixed order between two direct ones, so each must be no smaller
    // than the one before. Reordering these lines would invalidate the comparisons below.
    uint64_t const uBefore = static_cast<uint64_t>(readClock(CLOCK_MONOTONIC));
    uint64_t const uSystemNano = RTTimeSystemNanoTS();
    uint64_t const uNano = RTTimeNanoTS();
    uint64_t const uSystemMilli = RTTimeSystemMilliTS();
    uint64_t const uMilli = RTTimeMilliTS();
    uint64_t const uAfter = static_cast<uint64_t>(readClock(CLOCK_MONOTONIC));
    EXPECT_LE(uBefore, uSystemNano);
    EXPECT_LE(uSystemNano, uNano);
    EXPECT_LE(uNano, uAfter);
    // Whole-number division keeps the order, so the outer readings still bracket the milliseconds
    // after both are cut down.
    EXPECT_LE(uBefore / 1000000, uSystemMilli);
    EXPECT_LE(uSystemMilli, uMilli);
    EXPECT_LE(uMilli, uAfter / 1000000);

    // Finer than milliseconds, and never backwards.
    bool fSubMilli = false;
    uint64_t uPrev = RTTimeNanoTS();
    for (int i = 0; i < 1000; i++)
    {
        uint64_t const uNow = RTTimeNanoTS();
        ASSERT_GE(uNow, uPrev);
        // A clock merely scaled up from milliseconds would give multiples of 1000000 on all the
        // readings and leave this false.
        fSubMilli |= uNow % 1000000 != 0;
        uPrev = uNow;
    }
    EXPECT_TRUE(fSubMilli);
}

TEST(RTTime, WallClockIsTheSystemRealTimeClockInNanoseconds)
{
    int64_t const iBefore = readClock(CLOCK_REALTIME);
    RTTIMEVALUE now;
    EXPECT_EQ(RTTimeNow(&now), &now);
    int64_t const iAfter = readClock(CLOCK_REALTIME);
    EXPECT_LE(iBefore, now.i64NanoSinceEpoch);
    EXPECT_LE(now.i64NanoSinceEpoch, iAfter);
}

TEST(RTTime, ProgramClocksCountFromTheStart)
{
    uint64_t const uBefore = RTTimeNanoTS();
    // Sets the start anew between two readings, so the test knows the bounds of uStart; it has to
    // come before the program clocks are read.
    rtTimeInitProgramStart();
    uint64_t const uStart = RTTimeProgramStartNanoTS();
    uint64_t const uProgramNano = RTTimeProgramNanoTS();
    uint64_t const uProgramMicro = RTTimeProgramMicroTS();
    uint64_t const uAfter = RTTimeNanoTS();
    EXPECT_LE(uBefore, uStart);
    EXPECT_LE(uStart, uAfter);
    EXPECT_LE(uProgramNano, uAfter - uStart);
    EXPECT_LE(uProgramMicro, (uAfter - uStart) / 1000 + 1);
    // The + 1 leaves room for rounding and for the two arguments being evaluated in either order.
    EXPECT_LE(RTTimeProgramMilliTS(), (RTTimeNanoTS() - uStart) / 1000000 + 1);
    // Holds because less than a second is expected to pass since the start was set above.
    EXPECT_EQ(RTTimeProgramSecTS(), 0u);
}

// Local time follows TZ, looked at again on every call. Each test sets its own zone and
// puts the old one back.
class RTTimeLocal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char *pszOld = std::getenv("TZ");
        // Copies the text, since a later setenv may invalidate the pointer from getenv. An unset
        // TZ is kept apart from an empty one, because the two are restored differently.
        m_oldTz = pszOld ? std::optional<std::string>(pszOld) : std::nullopt;
    }
    void TearDown() override
    {
        if (m_oldTz)
            setenv("TZ", m_oldTz->c_str(), 1);
        else
            unsetenv("TZ");
        // Makes the C library take up the restored zone, so later tests do not run with this
        // one's.
        tzset();
    }
    static void setZone(const char *pszTz) { setenv("TZ", pszTz, 1); }

private:
    std::optional<std::string> m_oldTz;
};

TEST_F(RTTimeLocal, FixedOffsetZone)
{
    // POSIX zone strings count west as positive, so -05:30 means 5 hours and 30 minutes ahead of
    // UTC.
    setZone("XST-05:30");
    EXPECT_EQ(RTTimeLocalDeltaNano(), (5 * 3600 + 30 * 60) * kNanoPerSec);

    RTTIMEVALUE const epoch = { 0 };
    RTEXPLODEDTIME time;
    EXPECT_EQ(RTTimeLocalExplode(&time, &epoch), &time);
    EXPECT_EQ(describe(time), "1970-1-1 yd1 wd3 5:30:0.0 f83 off0");
    EXPECT_EQ(toString(time), "1970-01-01T05:30:00.000000000Z");   // the offset is not recorded

    // The end of the range moves past it without overflowing.
    RTTIMEVALUE const last = { INT64_MAX };
    // 23:47:16 plus 5:30 is 5:17:16 on the next day, a local time that no 64-bit value could hold.
    EXPECT_EQ(describe(*RTTimeLocalExplode(&time, &last)), "2262-4-12 yd102 wd5 5:17:16.854775807 f83 off0");

    RTTIMEVALUE utcNow, localNow;
    RTTimeNow(&utcNow);
    RTTimeLocalNow(&localNow);
    int64_t const iDelta = localNow.i64NanoSinceEpoch - utcNow.i64NanoSinceEpoch;
    // UTC is read first, so the difference is the zone's delta plus the time between the calls;
    // the upper bound allows ten seconds for a slow machine.
    EXPECT_GE(iDelta, RTTimeLocalDeltaNano());
    EXPECT_LT(iDelta, RTTimeLocalDeltaNano() + 10 * kNanoPerSec);
}

TEST_F(RTTimeLocal, DaylightSavingAppliesToExplodeButNotToTheDelta)
{
    // One hour ahead of UTC, and two from the last Sunday in March to the last Sunday in October.
    setZone("CET-1CEST,M3.5.0,M10.5.0/3");
    // The delta is the standard offset, whatever the date on which the test runs.
    EXPECT_EQ(RTTimeLocalDeltaNano(), 3600 * kNanoPerSec);

    // Both samples are noon UTC, so the local hour shows the offset directly: 13 in January and 14
    // in July.
    RTTIMEVALUE const winter = { daysFromCivil(2011, 1, 15) * kNanoPerDay + 12 * 3600 * kNanoPerSec };
    RTTIMEVALUE const summer = { daysFromCivil(2011, 7, 15) * kNanoPerDay + 12 * 3600 * kNanoPerSec };
    RTEXPLODEDTIME time;
    EXPECT_EQ(RTTimeLocalExplode(&time, &winter)->u8Hour, 13);
    EXPECT_EQ(RTTimeLocalExplode(&time, &summer)->u8Hour, 14);
    EXPECT_EQ(time.fFlags & RTEXPLODEDTIME_TYPE_MASK, RTEXPLODEDTIME_TYPE_LOCAL);

    // A new zone takes effect at the next call.
    setZone("UTC0");
    EXPECT_EQ(RTTimeLocalDeltaNano(), 0);
    EXPECT_EQ(RTTimeLocalExplode(&time, &summer)->u8Hour, 12);
}

} // namespace
