// UUID values: the null test, ordering and the text form in UTF-8 and UTF-16.
#include <rt/err.h>
#include <rt/uuid.h>

#include <cstring>
#include <type_traits>

namespace {

// Indexed by a value from 0 to 15. Text is written in lower case, while hexValue accepts both
// cases.
constexpr char kHexDigits[] = "0123456789abcdef";

// Offsets of the dashes in the 36-character text.
constexpr bool isDashPos(size_t off) noexcept
{
    // The groups have 8, 4, 4, 4 and 12 digits, so each dash lies one group and one dash after the
    // last: 8, 8 + 1 + 4 = 13, then 18 and 23.
    return off == 8 || off == 13 || off == 18 || off == 23;
}

// Value of a hexadecimal digit, or -1. Works on any code unit: UTF-16 units above 0xFF
// are no digits.
template <typename Ch>
int hexValue(Ch ch) noexcept
{
    // Going through the unsigned type of the same width avoids sign extension: a char of 0xE9
    // becomes 233. Nothing is cut off either, so the UTF-16 unit 0x0130 is not taken for '0'
    // (0x30).
    auto const u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Ch>>(ch));
    if (u >= '0' && u <= '9')
        return static_cast<int>(u - '0');
    if (u >= 'a' && u <= 'f')
        return static_cast<int>(u - 'a' + 10);
    if (u >= 'A' && u <= 'F')
        return static_cast<int>(u - 'A' + 10);
    return -1;
}

// The 16 bytes of the UUID in text order: time_low, time_mid and time_hi_and_version
// most significant byte first, then the rest in memory order.
void toTextOrder(const RTUUIDVALUE &uuid, uint8_t (&ab)[16]) noexcept
{
    // Shifting gives the same bytes on any host byte order: 0x12345678 becomes 12 34 56 78.
    ab[0] = static_cast<uint8_t>(uuid.u32TimeLow >> 24);
    ab[1] = static_cast<uint8_t>(uuid.u32TimeLow >> 16);
    ab[2] = static_cast<uint8_t>(uuid.u32TimeLow >> 8);
    ab[3] = static_cast<uint8_t>(uuid.u32TimeLow);
    ab[4] = static_cast<uint8_t>(uuid.u16TimeMid >> 8);
    ab[5] = static_cast<uint8_t>(uuid.u16TimeMid);
    ab[6] = static_cast<uint8_t>(uuid.u16TimeHiAndVersion >> 8);
    ab[7] = static_cast<uint8_t>(uuid.u16TimeHiAndVersion);
    ab[8] = uuid.u8ClockSeqHiAndReserved;
    ab[9] = uuid.u8ClockSeqLow;
    std::memcpy(&ab[10], uuid.au8Node, 6);
}

// The exact reverse of toTextOrder; a change to one needs the same change in the other.
RTUUIDVALUE fromTextOrder(const uint8_t (&ab)[16]) noexcept
{
    RTUUIDVALUE uuid;
    // The casts matter: a plain byte is promoted to int, where 0x80 shifted by 24 does not fit.
    uuid.u32TimeLow = uint32_t(ab[0]) << 24 | uint32_t(ab[1]) << 16 | uint32_t(ab[2]) << 8 | ab[3];
    uuid.u16TimeMid = static_cast<uint16_t>(ab[4] << 8 | ab[5]);
    uuid.u16TimeHiAndVersion = static_cast<uint16_t>(ab[6] << 8 | ab[7]);
    uuid.u8ClockSeqHiAndReserved = ab[8];
    uuid.u8ClockSeqLow = ab[9];
    std::memcpy(uuid.au8Node, &ab[10], 6);
    return uuid;
}

// Shared by both text encodings. cchOut counts characters including the terminator, so at least 37
// are needed; on failure nothing is written.
template <typename Ch>
int uuidToText(PCRTUUIDVALUE pUuid, Ch *pchOut, size_t cchOut) noexcept
{
    if (!RT_VALID_PTR(pUuid) || !RT_VALID_PTR(pchOut) || cchOut < RTUUID_STR_LENGTH)
        return VERR_INVALID_PARAMETER;
    uint8_t ab[16];
    toTextOrder(*pUuid, ab);
    size_t iByte = 0;
    for (size_t off = 0; off < RTUUID_STR_LENGTH - 1; off++)
    {
        if (isDashPos(off))
        {
            pchOut[off] = Ch('-');
            continue;
        }
        // iByte counts hexadecimal digits, not bytes. An even count takes the high half and an odd
        // one the low half: digit 5 is the low half of ab[2].
        uint8_t const b = ab[iByte / 2];
        pchOut[off] = Ch(kHexDigits[iByte % 2 ? b & 0xF : b >> 4]);
        iByte++;
    }
    pchOut[RTUUID_STR_LENGTH - 1] = Ch(0);
    return VINF_SUCCESS;
}

// Checks the whole text before anything is stored, so a bad text leaves the UUID as it was.
// The text is read character by character: the terminator fails every test, so nothing
// past it is ever read.
template <typename Ch>
int uuidFromText(PRTUUIDVALUE pUuid, const Ch *pch) noexcept
{
    if (!RT_VALID_PTR(pUuid) || !RT_VALID_PTR(pch))
        return VERR_INVALID_PARAMETER;
    // An opening brace makes the closing one compulsory. A closing brace alone fails later, where
    // the terminator is expected.
    bool const fBraces = *pch == Ch('{');
    if (fBraces)
        pch++;

    // Must start as zeros, because the digits are merged in with OR.
    uint8_t ab[16] = {};
    size_t iNibble = 0;
    for (size_t off = 0; off < RTUUID_STR_LENGTH - 1; off++)
    {
        if (isDashPos(off))
        {
            if (pch[off] != Ch('-'))
                return VERR_INVALID_UUID_FORMAT;
            continue;
        }
        int const iValue = hexValue(pch[off]);
        if (iValue < 0)
            return VERR_INVALID_UUID_FORMAT;
        // The first digit of a pair fills the high half: "a7" gives 0xA0 and then 0xA7.
        ab[iNibble / 2] |= static_cast<uint8_t>(iNibble % 2 ? iValue : iValue << 4);
        iNibble++;
    }
    size_t offEnd = RTUUID_STR_LENGTH - 1;
    // offEnd advances only when there are braces, since the right side is not evaluated otherwise.
    // The terminator is then expected at 37 instead of 36.
    if (fBraces && pch[offEnd++] != Ch('}'))
        return VERR_INVALID_UUID_FORMAT;
    if (pch[offEnd] != Ch(0))
        return VERR_INVALID_UUID_FORMAT;

    *pUuid = fromTextOrder(ab);
    return VINF_SUCCESS;
}

template <typename T>
int compareNumbers(T a, T b) noexcept
{
    // Compares instead of subtracting, as an unsigned difference can wrap: 0 - 0xFFFFFFFF would
    // give 1 for the smaller value.
    return a < b ? -1 : a > b ? 1 : 0;
}

} // namespace

int RTUuidClear(PRTUUIDVALUE pUuid) noexcept
{
    if (!RT_VALID_PTR(pUuid))
        return VERR_INVALID_PARAMETER;
    std::memset(pUuid, 0, sizeof(*pUuid));
    return VINF_SUCCESS;
}

bool RTUuidIsNull(PCRTUUIDVALUE pUuid) noexcept
{
    // A bad pointer counts as the null UUID, which RTUuidCompare relies on.
    if (!RT_VALID_PTR(pUuid))
        return true;
    static constexpr RTUUIDVALUE s_NullUuid = {};
    return std::memcmp(pUuid, &s_NullUuid, sizeof(*pUuid)) == 0;
}

int RTUuidCompare(PCRTUUIDVALUE pUuid1, PCRTUUIDVALUE pUuid2) noexcept
{
    if (pUuid1 == pUuid2)
        return 0;
    // A null pointer equals the null UUID and sorts before every other one.
    if (!pUuid1)
        return RTUuidIsNull(pUuid2) ? 0 : -1;
    if (!pUuid2)
        return RTUuidIsNull(pUuid1) ? 0 : 1;
    if (!RT_VALID_PTR(pUuid1))
        return -1;
    if (!RT_VALID_PTR(pUuid2))
        return 1;

    // The fields are compared as numbers, which matches the order of the text. Comparing raw
    // memory would differ on a little-endian host, where 0x00000100 would sort before 0x00000001.
    if (int const iDiff = compareNumbers(pUuid1->u32TimeLow, pUuid2->u32TimeLow))
        return iDiff;
    if (int const iDiff = compareNumbers(pUuid1->u16TimeMid, pUuid2->u16TimeMid))
        return iDiff;
    if (int const iDiff = compareNumbers(pUuid1->u16TimeHiAndVersion, pUuid2->u16TimeHiAndVersion))
        return iDiff;
    if (int const iDiff = compareNumbers(pUuid1->u8ClockSeqHiAndReserved, pUuid2->u8ClockSeqHiAndReserved))
        return iDiff;
    if (int const iDiff = compareNumbers(pUuid1->u8ClockSeqLow, pUuid2->u8ClockSeqLow))
        return iDiff;
    for (size_t i = 0; i < sizeof(pUuid1->au8Node); i++)
        if (int const iDiff = compareNumbers(pUuid1->au8Node[i], pUuid2->au8Node[i]))
            return iDiff;
    return 0;
}

int RTUuidToStr(PCRTUUIDVALUE pUuid, char *pszString, size_t cchString) noexcept
{
    return uuidToText(pUuid, pszString, cchString);
}

// cwcString counts UTF-16 units, not bytes.
int RTUuidToUtf16(PCRTUUIDVALUE pUuid, PRTUTF16 pwszString, size_t cwcString) noexcept
{
    return uuidToText(pUuid, pwszString, cwcString);
}

int RTUuidFromStr(PRTUUIDVALUE pUuid, const char *pszString) noexcept
{
    return uuidFromText(pUuid, pszString);
}

int RTUuidFromUtf16(PRTUUIDVALUE pUuid, PCRTUTF16 pwszString) noexcept
{
    return uuidFromText(pUuid, pwszString);
}

int RTUuidCompareStr(PCRTUUIDVALUE pUuid1, const char *pszString2) noexcept
{
    if (!RT_VALID_PTR(pUuid1))
        return -1;
    RTUUIDVALUE Uuid2;
    // Text that can't be parsed gives 1, so it is never reported as equal.
    if (!RT_VALID_PTR(pszString2) || RT_FAILURE(RTUuidFromStr(&Uuid2, pszString2)))
        return 1;
    return RTUuidCompare(pUuid1, &Uuid2);
}

int RTUuidCompare2Strs(const char *pszString1, const char *pszString2) noexcept
{
    if (!RT_VALID_PTR(pszString1))
        return -1;
    if (!RT_VALID_PTR(pszString2))
        return 1;
    RTUUIDVALUE Uuid1, Uuid2;
    // The first text is judged first, so two bad texts give -1.
    if (RT_FAILURE(RTUuidFromStr(&Uuid1, pszString1)))
        return -1;
    if (RT_FAILURE(RTUuidFromStr(&Uuid2, pszString2)))
        return 1;
    return RTUuidCompare(&Uuid1, &Uuid2);
}
