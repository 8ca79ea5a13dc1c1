// The text form of a point in time: "2011-10-12T08:09:10.000000123Z", or with the offset
// "+0200" in place of the "Z" for a local record that carries one.
#include <rt/time.h>

#include <rt/format.h>

#include <cstdlib>
#include <cstring>

namespace {

// Room for the longest text: an 11-character year, 3-digit fields, a 10-digit nanosecond
// and an offset of up to 35,791,394 hours.
constexpr size_t kMaxTimeText = 64;

// The offset's hours have exactly two digits: from 100 hours on the sign would no longer
// stand five characters before the end, and the text is no result.
constexpr uint32_t kMaxOffsetMinutes = 100 * 60 - 1;

bool hasPrintableOffset(const RTEXPLODEDTIME &time) noexcept
{
    return (time.fFlags & RTEXPLODEDTIME_TYPE_MASK) != RTEXPLODEDTIME_TYPE_LOCAL || time.offUTC == 0
        || std::llabs(static_cast<long long>(time.offUTC)) <= kMaxOffsetMinutes;
}

size_t formatTime(const RTEXPLODEDTIME &time, char (&szText)[kMaxTimeText]) noexcept
{
    if ((time.fFlags & RTEXPLODEDTIME_TYPE_MASK) == RTEXPLODEDTIME_TYPE_LOCAL && time.offUTC != 0)
    {
        uint32_t const uOffset = static_cast<uint32_t>(std::llabs(static_cast<long long>(time.offUTC)));
        return RTStrPrintf(szText, sizeof(szText), "%RI32-%02u-%02uT%02u:%02u:%02u.%09RU32%c%02u%02u",
                           time.i32Year, time.u8Month, time.u8MonthDay, time.u8Hour, time.u8Minute,
                           time.u8Second, time.u32Nanosecond, time.offUTC > 0 ? '+' : '-',
                           uOffset / 60, uOffset % 60);
    }
    return RTStrPrintf(szText, sizeof(szText), "%RI32-%02u-%02uT%02u:%02u:%02u.%09RU32Z", time.i32Year,
                       time.u8Month, time.u8MonthDay, time.u8Hour, time.u8Minute, time.u8Second,
                       time.u32Nanosecond);
}

} // namespace

char *RTTimeToString(PCRTEXPLODEDTIME pTime, char *psz, size_t cb) noexcept
{
    char szText[kMaxTimeText];
    size_t const cchText = formatTime(*pTime, szText);

    // The buffer gets as much of the text as fits, always terminated. Only the whole text
    // is a result: judging a cut-off text by its last characters would let a dash of a
    // long year pass for the offset's sign.
    if (cb == 0)
        return nullptr;
    size_t const cchCopy = cchText < cb ? cchText : cb - 1;
    std::memcpy(psz, szText, cchCopy);
    psz[cchCopy] = '\0';
    return cchCopy == cchText && hasPrintableOffset(*pTime) ? psz : nullptr;
}

char *RTTimeSpecToString(PCRTTIMEVALUE pTimeSpec, char *psz, size_t cb) noexcept
{
    RTEXPLODEDTIME time;
    return RTTimeToString(RTTimeExplode(&time, pTimeSpec), psz, cb);
}
