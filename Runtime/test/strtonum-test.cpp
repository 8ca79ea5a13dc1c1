// Text to integers: bases, signs, wrap-around and the informational statuses.
#include <rt/err.h>
#include <rt/strtonum.h>

#include <gtest/gtest.h>

namespace {

// Checks the RTStrTo* number parsers through their status, stored value and, for the 64-bit
// unsigned parser, end position. The tests share no state and go from that parser to the signed
// one, the narrower types, the Full forms that demand a whole-string match, and the plain forms
// that return only a value. Tables drive the broad cases, and a failing row prints its string. The
// same input can give different statuses in different families, so an expectation belongs to its
// own family.
TEST(RTStrToUInt64Ex, Table)
{
    static const struct
    {
        const char *psz;
        // Base 0 lets the prefix decide: "0100" is octal 64 and "0x1F" is 31, yet "08" gives 8
        // with both characters used.
        unsigned uBase;
        int rc;
        // The value is kept modulo 2^64 even with a warning: 0x10000000000000001 leaves 1. Minus
        // signs cancel in pairs, so "--5" is 5.
        uint64_t u64;
        // Offset where parsing stopped. For "0x" it is 1, since the 0 alone is the number and the
        // x trails; for "12 x" it is 2, before the space. A lone "-" is consumed although no digit
        // follows.
        size_t offEnd;
    } s_aCases[] = {
        { "0100", 0, VINF_SUCCESS, 64, 4 },
        { "0100", 10, VINF_SUCCESS, 100, 4 },
        { "08", 0, VINF_SUCCESS, 8, 2 },
        { "0", 0, VINF_SUCCESS, 0, 1 },
        { "0x1F", 0, VINF_SUCCESS, 31, 4 },
        { "0X1f", 16, VINF_SUCCESS, 31, 4 },
        { "1F", 16, VINF_SUCCESS, 31, 2 },
        { "0x", 0, VWRN_TRAILING_CHARS, 0, 1 },
        { "0xg", 16, VWRN_TRAILING_CHARS, 0, 1 },
        { "+-+5", 0, VINF_SUCCESS, 5, 4 },
        { "--5", 0, VINF_SUCCESS, 5, 3 },
        { "-5", 0, VWRN_NEGATIVE_UNSIGNED, UINT64_C(0xFFFFFFFFFFFFFFFB), 2 },
        { "18446744073709551615", 10, VINF_SUCCESS, UINT64_MAX, 20 },
        { "18446744073709551616", 10, VWRN_NUMBER_TOO_BIG, 0, 20 },
        { "-18446744073709551616", 10, VWRN_NUMBER_TOO_BIG, 0, 21 },
        { "0x10000000000000001", 0, VWRN_NUMBER_TOO_BIG, 1, 19 },
        { "18446744073709551616 x", 0, VWRN_NUMBER_TOO_BIG, 0, 20 },
        { "12 ", 0, VWRN_TRAILING_SPACES, 12, 2 },
        { "12 \t", 0, VWRN_TRAILING_SPACES, 12, 2 },
        { "12 x", 0, VWRN_TRAILING_CHARS, 12, 2 },
        { "12abc", 10, VWRN_TRAILING_CHARS, 12, 2 },
        { "12abc", 16, VINF_SUCCESS, 0x12abc, 5 },
        { "778", 8, VWRN_TRAILING_CHARS, 63, 2 },
        { "101", 2, VINF_SUCCESS, 5, 3 },
        { "z", 36, VINF_SUCCESS, 35, 1 },
        { "Zz", 36, VINF_SUCCESS, 35 * 36 + 35, 2 },
        { " 12", 0, VERR_NO_DIGITS, 0, 0 },
        { "", 0, VERR_NO_DIGITS, 0, 0 },
        { "-", 0, VERR_NO_DIGITS, 0, 1 },
        { "0x", 16, VWRN_TRAILING_CHARS, 0, 1 },
    };
    for (const auto &c : s_aCases)
    {
        // No row expects 42, so a parser that leaves the output untouched fails, including on
        // VERR_NO_DIGITS, where 0 must be stored.
        uint64_t u64 = 42;
        char *pszNext = nullptr;
        EXPECT_EQ(RTStrToUInt64Ex(c.psz, &pszNext, c.uBase, &u64), c.rc) << '"' << c.psz << "\" base " << c.uBase;
        EXPECT_EQ(u64, c.u64) << c.psz;
        EXPECT_EQ(size_t(pszNext - c.psz), c.offEnd) << c.psz;
    }
    // Both outputs are optional.
    EXPECT_EQ(RTStrToUInt64Ex("12", nullptr, 0, nullptr), VINF_SUCCESS);
}

TEST(RTStrToInt64Ex, SignedRange)
{
    // Out-of-range values wrap: -18446744073709551617 is -(2^64 + 1), which leaves -1.
    static const struct { const char *psz; int rc; int64_t i64; } s_aCases[] = {
        { "-5", VINF_SUCCESS, -5 },
        { "9223372036854775807", VINF_SUCCESS, INT64_MAX },
        { "9223372036854775808", VWRN_NUMBER_TOO_BIG, INT64_MIN },
        { "-9223372036854775808", VWRN_NUMBER_TOO_BIG, INT64_MIN },
        { "-9223372036854775807", VINF_SUCCESS, -INT64_MAX },
        { "-0x10", VINF_SUCCESS, -16 },
        { "-18446744073709551617", VWRN_NUMBER_TOO_BIG, -1 },
    };
    for (const auto &c : s_aCases)
    {
        int64_t i64 = 42;
        EXPECT_EQ(RTStrToInt64Ex(c.psz, nullptr, 0, &i64), c.rc) << c.psz;
        EXPECT_EQ(i64, c.i64) << c.psz;
    }
}

TEST(RTStrToNarrow, RangeChecksReplaceOtherWarnings)
{
    uint32_t u32 = 0;
    // As 64 bits, -5 is far above the 32-bit range, so the range warning takes the place of
    // VWRN_NEGATIVE_UNSIGNED; the low 32 bits are still stored.
    EXPECT_EQ(RTStrToUInt32Ex("-5", nullptr, 0, &u32), VWRN_NUMBER_TOO_BIG);
    EXPECT_EQ(u32, 0xFFFFFFFBu);
    EXPECT_EQ(RTStrToUInt32Ex("4294967295", nullptr, 0, &u32), VINF_SUCCESS);
    EXPECT_EQ(u32, UINT32_MAX);
    EXPECT_EQ(RTStrToUInt32Ex("4294967295 ", nullptr, 0, &u32), VWRN_TRAILING_SPACES);
    // 2^32 is out of range and has a trailing space; the range warning wins and the low 32 bits
    // are 0.
    EXPECT_EQ(RTStrToUInt32Ex("4294967296 ", nullptr, 0, &u32), VWRN_NUMBER_TOO_BIG);
    EXPECT_EQ(u32, 0u);

    uint16_t u16 = 0;
    EXPECT_EQ(RTStrToUInt16Ex("65535", nullptr, 0, &u16), VINF_SUCCESS);
    EXPECT_EQ(u16, 65535);
    int16_t i16 = 0;
    EXPECT_EQ(RTStrToInt16Ex("32768", nullptr, 0, &i16), VWRN_NUMBER_TOO_BIG);
    EXPECT_EQ(i16, -32768);

    int8_t i8 = 0;
    EXPECT_EQ(RTStrToInt8Ex("-129", nullptr, 0, &i8), VWRN_NUMBER_TOO_BIG);
    // The low byte of -129 is 0x7F, hence 127.
    EXPECT_EQ(i8, 127);
    EXPECT_EQ(RTStrToInt8Ex("-128", nullptr, 0, &i8), VINF_SUCCESS);
    EXPECT_EQ(i8, -128);

    uint8_t u8 = 0;
    EXPECT_EQ(RTStrToUInt8Full("300", 0, &u8), VWRN_NUMBER_TOO_BIG);
    // 300 is 0x12C, and its low byte 0x2C is 44.
    EXPECT_EQ(u8, 44);
    // Cleared so that the next 44 must come from the second call, which stores the value although
    // it returns an error.
    u8 = 0;
    EXPECT_EQ(RTStrToUInt8Full("300 ", 0, &u8), VERR_TRAILING_SPACES);
    EXPECT_EQ(u8, 44);
}

TEST(RTStrToFull, TheWholeStringMustBeTheNumber)
{
    // Trailing text is an error here and outranks the range and sign warnings, which otherwise
    // stay warnings.
    static const struct { const char *psz; unsigned uBase; int rc; } s_aCases[] = {
        { "12", 0, VINF_SUCCESS },
        { "12 ", 0, VERR_TRAILING_SPACES },
        { "12abc", 10, VERR_TRAILING_CHARS },
        { " 12", 0, VERR_NO_DIGITS },
        { "-5", 0, VWRN_NEGATIVE_UNSIGNED },
        { "-5 \t", 0, VERR_TRAILING_SPACES },
        { "18446744073709551616", 0, VWRN_NUMBER_TOO_BIG },
        { "18446744073709551616x", 0, VERR_TRAILING_CHARS },
    };
    for (const auto &c : s_aCases)
    {
        uint64_t u64;
        EXPECT_EQ(RTStrToUInt64Full(c.psz, c.uBase, &u64), c.rc) << c.psz;
    }
    int32_t i32 = 0;
    EXPECT_EQ(RTStrToInt32Full("-2147483648", 10, &i32), VINF_SUCCESS);
    EXPECT_EQ(i32, INT32_MIN);
    int64_t i64 = 0;
    EXPECT_EQ(RTStrToInt64Full("-12 ", 10, &i64), VERR_TRAILING_SPACES);
    EXPECT_EQ(i64, -12);
}

TEST(RTStrToPlain, BaseZeroErrorsGiveZeroWarningsAreIgnored)
{
    EXPECT_EQ(RTStrToUInt32("0x10"), 16u);
    // Without a 0x prefix, base 0 takes no hex letters, so there are no digits and the result is
    // 0.
    EXPECT_EQ(RTStrToUInt32("abc"), 0u);
    EXPECT_EQ(RTStrToInt32("-12xyz"), -12);
    EXPECT_EQ(RTStrToUInt8("300"), 44);
    EXPECT_EQ(RTStrToInt64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(RTStrToUInt64("010"), 8u);
    EXPECT_EQ(RTStrToInt16("-1"), -1);
    // 70000 - 65536 = 4464 is what remains in 16 bits.
    EXPECT_EQ(RTStrToUInt16("70000"), uint16_t(70000));
    EXPECT_EQ(RTStrToInt8(" 1"), 0);
}

} // namespace
