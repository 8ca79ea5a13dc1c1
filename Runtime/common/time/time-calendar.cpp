// Conversions between time values and calendar records, and normalisation of records.
#include <rt/time.h>

#include "time-calendar.h"

using namespace rt::time;

namespace {

constexpr int64_t kNanoPerDay = 86400 * kNanoPerSec;

// The days whose every nanosecond fits a time value, and the part of the first and last
// day that does.
constexpr int64_t kFirstDay = -106752;
constexpr int64_t kLastDay = 106751;
constexpr uint64_t kFirstDayMinNano = UINT64_C(763145224192);
constexpr uint64_t kLastDayMaxNano = UINT64_C(85636854775807);
static_assert((kFirstDay + 1) * kNanoPerDay - (kNanoPerDay - int64_t(kFirstDayMinNano)) == INT64_MIN);
static_assert(kLastDay * kNanoPerDay + int64_t(kLastDayMaxNano) == INT64_MAX);

// Division rounding toward minus infinity, with a remainder in [0, iDivisor).
struct FloorDiv
{
    int64_t iQuotient;
    int64_t iRemainder;
};

constexpr FloorDiv floorDiv(int64_t iValue, int64_t iDivisor) noexcept
{
    int64_t iQuotient = iValue / iDivisor;
    int64_t iRemainder = iValue % iDivisor;
    if (iRemainder < 0)
    {
        iRemainder += iDivisor;
        iQuotient--;
    }
    return { iQuotient, iRemainder };
}

uint32_t yearKindFlag(bool fLeap) noexcept
{
    return fLeap ? RTEXPLODEDTIME_LEAP_YEAR : RTEXPLODEDTIME_COMMON_YEAR;
}

struct MonthAndDay
{
    unsigned uMonth;
    unsigned uMonthDay;
};

// The month whose start is the last one not after the year day, and the day within it.
MonthAndDay monthOfYearDay(unsigned uYearDay, bool fLeap) noexcept
{
    const uint16_t *paiStart = monthStarts(fLeap);
    unsigned iMonth = 0;
    while (iMonth < 11 && paiStart[iMonth + 1] <= uYearDay)
        iMonth++;
    return { iMonth + 1, uYearDay - paiStart[iMonth] + 1 };
}

} // namespace

bool RTTimeIsLeapYear(int32_t i32Year) noexcept
{
    return isLeapYear(i32Year);
}

void rt::time::explodeSeconds(RTEXPLODEDTIME &time, int64_t iSeconds, uint32_t uNanosecond) noexcept
{
    time = {};
    time.fFlags = RTEXPLODEDTIME_TYPE_UTC;
    time.offUTC = 0;

    auto const [iMinutes, iSecond] = floorDiv(iSeconds, 60);
    auto const [iHours, iMinute] = floorDiv(iMinutes, 60);
    auto const [iDayNumber, iHour] = floorDiv(iHours, 24);
    time.u32Nanosecond = uNanosecond;
    time.u8Second = static_cast<uint8_t>(iSecond);
    time.u8Minute = static_cast<uint8_t>(iMinute);
    time.u8Hour = static_cast<uint8_t>(iHour);
    time.u8WeekDay = weekDayOf(iDayNumber);

    // From an estimate to the year whose start is the last one not after the day.
    int64_t iYear = 1970 + iDayNumber / 365;
    while (yearStartDay(iYear + 1) <= iDayNumber)
        iYear++;
    while (yearStartDay(iYear) > iDayNumber)
        iYear--;
    time.i32Year = static_cast<int32_t>(iYear);

    auto const uYearDay = static_cast<unsigned>(iDayNumber - yearStartDay(iYear) + 1);
    bool const fLeap = isLeapYear(iYear);
    time.u16YearDay = static_cast<uint16_t>(uYearDay);
    time.fFlags |= yearKindFlag(fLeap);
    auto const [uMonth, uMonthDay] = monthOfYearDay(uYearDay, fLeap);
    time.u8Month = static_cast<uint8_t>(uMonth);
    time.u8MonthDay = static_cast<uint8_t>(uMonthDay);
}

PRTEXPLODEDTIME RTTimeExplode(PRTEXPLODEDTIME pTime, PCRTTIMEVALUE pTimeSpec) noexcept
{
    auto const [iSeconds, iNano] = floorDiv(pTimeSpec->i64NanoSinceEpoch, kNanoPerSec);
    explodeSeconds(*pTime, iSeconds, static_cast<uint32_t>(iNano));
    return pTime;
}

PRTTIMEVALUE RTTimeImplode(PRTTIMEVALUE pTimeSpec, PCRTEXPLODEDTIME pTime) noexcept
{
    if (!RT_VALID_PTR(pTimeSpec) || !RT_VALID_PTR(pTime))
        return nullptr;
    if (   pTime->u32Nanosecond >= kNanoPerSec
        || pTime->u8Second >= 60
        || pTime->u8Minute >= 60
        || pTime->u8Hour >= 24
        || pTime->i32Year < 1677
        || pTime->i32Year > 2262
        || pTime->u16YearDay < 1
        || pTime->u16YearDay > daysInYear(pTime->i32Year))
        return nullptr;

    int64_t const iDayNumber = yearStartDay(pTime->i32Year) + pTime->u16YearDay - 1;
    if (iDayNumber < kFirstDay || iDayNumber > kLastDay)
        return nullptr;
    uint64_t const uNanoOfDay = ((pTime->u8Hour * UINT64_C(60) + pTime->u8Minute) * 60 + pTime->u8Second)
                              * kNanoPerSec + pTime->u32Nanosecond;
    if (iDayNumber == kLastDay && uNanoOfDay > kLastDayMaxNano)
        return nullptr;
    if (iDayNumber == kFirstDay && uNanoOfDay < kFirstDayMinNano)
        return nullptr;

    // The first day's product alone is below the 64-bit range; the sum is not, so add
    // modulo 2^64.
    uint64_t const uValue = static_cast<uint64_t>(iDayNumber) * static_cast<uint64_t>(kNanoPerDay) + uNanoOfDay;
    pTimeSpec->i64NanoSinceEpoch = static_cast<int64_t>(uValue);
    return pTimeSpec;
}

namespace {

// A record being normalised: the fields that can carry, in ranges that cannot overflow.
class Normalizer
{
public:
    explicit Normalizer(const RTEXPLODEDTIME &time) noexcept
        : m_iYear(time.i32Year), m_fLeap(isLeapYear(time.i32Year)),
          m_uMonth(time.u8Month), m_uMonthDay(time.u8MonthDay), m_uYearDay(time.u16YearDay)
    {
    }

    void dateFromYearDay() noexcept
    {
        if (isConsistent())
            return;
        while (m_uYearDay > daysInYear(m_iYear))
        {
            m_uYearDay -= daysInYear(m_iYear);
            nextYear();
        }
        auto const [uMonth, uMonthDay] = monthOfYearDay(m_uYearDay, m_fLeap);
        m_uMonth = uMonth;
        m_uMonthDay = uMonthDay;
    }

    bool dateFromMonth() noexcept
    {
        if (m_uMonth == 0 || m_uMonthDay == 0)
            return false;
        while (m_uMonth > 12)
        {
            m_uMonth -= 12;
            nextYear();
        }
        while (m_uMonthDay > daysInMonths(m_fLeap)[m_uMonth - 1])
        {
            m_uMonthDay -= daysInMonths(m_fLeap)[m_uMonth - 1];
            if (++m_uMonth > 12)
            {
                m_uMonth = 1;
                nextYear();
            }
        }
        m_uYearDay = monthStarts(m_fLeap)[m_uMonth - 1] + m_uMonthDay - 1;
        return true;
    }

    void nextDay() noexcept
    {
        m_uYearDay++;
        if (++m_uMonthDay <= daysInMonths(m_fLeap)[m_uMonth - 1])
            return;
        m_uMonthDay = 1;
        if (++m_uMonth <= 12)
            return;
        m_uMonth = 1;
        m_uYearDay = 1;
        nextYear();
    }

    /** False when the year has run past the range of the record's field. */
    bool store(RTEXPLODEDTIME &time) const noexcept
    {
        if (m_iYear > INT32_MAX)
            return false;
        time.i32Year = static_cast<int32_t>(m_iYear);
        time.u8Month = static_cast<uint8_t>(m_uMonth);
        time.u8MonthDay = static_cast<uint8_t>(m_uMonthDay);
        time.u16YearDay = static_cast<uint16_t>(m_uYearDay);
        time.u8WeekDay = weekDayOf(yearStartDay(m_iYear) + m_uYearDay - 1);
        // Exactly one year kind, whatever the record claimed before.
        time.fFlags &= ~(RTEXPLODEDTIME_LEAP_YEAR | RTEXPLODEDTIME_COMMON_YEAR);
        time.fFlags |= yearKindFlag(m_fLeap);
        return true;
    }

private:
    bool isConsistent() const noexcept
    {
        return m_uMonth >= 1 && m_uMonth <= 12
            && m_uMonthDay != 0 && m_uMonthDay <= daysInMonths(m_fLeap)[m_uMonth - 1]
            && m_uYearDay == monthStarts(m_fLeap)[m_uMonth - 1] + m_uMonthDay - 1u;
    }

    void nextYear() noexcept
    {
        m_iYear++;
        m_fLeap = isLeapYear(m_iYear);
    }

    int64_t m_iYear;
    bool m_fLeap;
    unsigned m_uMonth;
    unsigned m_uMonthDay;
    unsigned m_uYearDay;
};

} // namespace

PRTEXPLODEDTIME RTTimeNormalize(PRTEXPLODEDTIME pTime) noexcept
{
    if (!RT_VALID_PTR(pTime))
        return nullptr;
    if (   (pTime->fFlags & ~UINT32_C(0xFF))
        || (pTime->fFlags & RTEXPLODEDTIME_TYPE_MASK) == RTEXPLODEDTIME_TYPE_LOCAL
        || pTime->offUTC != 0)
        return nullptr;

    Normalizer date(*pTime);
    if (pTime->u16YearDay != 0)
        date.dateFromYearDay();
    else if (!date.dateFromMonth())
        return nullptr;

    // Carry the time of day upwards in 32 bits; whole days move the date.
    uint32_t uNano = pTime->u32Nanosecond;
    uint32_t uSecond = pTime->u8Second;
    while (uNano > 999999999)
    {
        uNano -= 1000000000;
        uSecond++;
    }
    uint32_t uMinute = pTime->u8Minute + uSecond / 60;
    uSecond %= 60;
    uint32_t uHour = pTime->u8Hour + uMinute / 60;
    uMinute %= 60;
    while (uHour > 23)
    {
        uHour -= 24;
        date.nextDay();
    }

    if (!date.store(*pTime))
        return nullptr;
    pTime->u32Nanosecond = uNano;
    pTime->u8Second = static_cast<uint8_t>(uSecond);
    pTime->u8Minute = static_cast<uint8_t>(uMinute);
    pTime->u8Hour = static_cast<uint8_t>(uHour);
    pTime->fFlags |= RTEXPLODEDTIME_TYPE_UTC;
    return pTime;
}
