// Calendar arithmetic shared by the calendar functions: leap years, month tables and the
// number of days from 1970-01-01 to the first day of a year.
#pragma once

#include <rt/time.h>

#include <array>
#include <cstdint>

namespace rt::time {

inline constexpr int64_t kNanoPerSec = 1000000000;

constexpr bool isLeapYear(int64_t iYear) noexcept
{
    return iYear % 4 == 0 && (iYear % 100 != 0 || iYear % 400 == 0);
}

constexpr unsigned daysInYear(int64_t iYear) noexcept
{
    return isLeapYear(iYear) ? 366 : 365;
}

/** Year day of the first day of each month; the 13th entry is the day after the year. */
inline constexpr uint16_t g_aiMonthStartCommon[13] = { 1, 32, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366 };
inline constexpr uint16_t g_aiMonthStartLeap[13] = { 1, 32, 61, 92, 122, 153, 183, 214, 245, 275, 306, 336, 367 };
inline constexpr uint8_t g_acDaysInMonthCommon[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
inline constexpr uint8_t g_acDaysInMonthLeap[12] = { 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };

constexpr const uint16_t *monthStarts(bool fLeap) noexcept
{
    return fLeap ? g_aiMonthStartLeap : g_aiMonthStartCommon;
}

constexpr const uint8_t *daysInMonths(bool fLeap) noexcept
{
    return fLeap ? g_acDaysInMonthLeap : g_acDaysInMonthCommon;
}

/** The years the year-start table covers. */
inline constexpr int32_t kFirstTableYear = 1670;
inline constexpr int32_t kLastTableYear = 2269;

/** Days from 1970-01-01 to January 1 of each year kFirstTableYear..kLastTableYear. */
inline constexpr std::array<int32_t, kLastTableYear - kFirstTableYear + 1> g_aoffYearStart = [] {
    std::array<int32_t, kLastTableYear - kFirstTableYear + 1> aoff{};
    constexpr size_t i1970 = 1970 - kFirstTableYear;
    for (size_t i = i1970 + 1; i < aoff.size(); i++)
        aoff[i] = aoff[i - 1] + static_cast<int32_t>(daysInYear(kFirstTableYear + static_cast<int32_t>(i) - 1));
    for (size_t i = i1970; i-- > 0;)
        aoff[i] = aoff[i + 1] - static_cast<int32_t>(daysInYear(kFirstTableYear + static_cast<int32_t>(i)));
    return aoff;
}();
static_assert(g_aoffYearStart.front() == -109572 && g_aoffYearStart.back() == 109208);

/** Leap years in [1, n] for n >= 0, continued to negative n so that differences still count. */
constexpr int64_t leapYearsThrough(int64_t n) noexcept
{
    auto const floorDiv = [](int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); };
    return floorDiv(n, 4) - floorDiv(n, 100) + floorDiv(n, 400);
}

/** Days from 1970-01-01 to January 1 of a year, counted: 365 a year plus the leap days between. */
constexpr int64_t countedYearStartDay(int64_t iYear) noexcept
{
    return 365 * (iYear - 1970) + leapYearsThrough(iYear - 1) - leapYearsThrough(1969);
}

// The count and the table agree over the whole table, so years outside it continue it.
static_assert([] {
    for (int32_t iYear = kFirstTableYear; iYear <= kLastTableYear; iYear++)
        if (countedYearStartDay(iYear) != g_aoffYearStart[static_cast<size_t>(iYear - kFirstTableYear)])
            return false;
    return true;
}());

/** Days from 1970-01-01 to January 1 of any year: the table where it reaches, else counted. */
constexpr int64_t yearStartDay(int64_t iYear) noexcept
{
    if (iYear >= kFirstTableYear && iYear <= kLastTableYear)
        return g_aoffYearStart[static_cast<size_t>(iYear - kFirstTableYear)];
    return countedYearStartDay(iYear);
}

/** 0 Monday to 6 Sunday; 1970-01-01 was a Thursday. */
constexpr uint8_t weekDayOf(int64_t iDayNumber) noexcept
{
    int64_t const iMod = (iDayNumber + 3) % 7;
    return static_cast<uint8_t>(iMod < 0 ? iMod + 7 : iMod);
}

/**
 * Splits whole seconds since 1970 and a nanosecond (0 to 999,999,999) into a UTC record. Takes
 * seconds so that callers may move a time value a few hours beyond its range first.
 */
void explodeSeconds(RTEXPLODEDTIME &time, int64_t iSeconds, uint32_t uNanosecond) noexcept;

} // namespace rt::time
