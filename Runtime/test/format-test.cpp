// The format engine, RTStrFormatNumber and the printing functions.
#include <rt/format.h>
#include <rt/string.h>

#include "../common/string/strprintf-internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string fmtV(const char *pszFormat, va_list va)
{
    char szBuf[512];
    RTStrPrintfV(szBuf, sizeof(szBuf), pszFormat, va);
    return szBuf;
}

std::string fmt(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    std::string str = fmtV(pszFormat, va);
    va_end(va);
    return str;
}

struct Row
{
    const char *pszFormat;
    std::string strActual;
    const char *pszExpected;
};

template <typename... Args>
Row row(const char *pszExpected, const char *pszFormat, Args... args)
{
    return { pszFormat, fmt(pszFormat, args...), pszExpected };
}

TEST(RTStrPrintf, DirectivesFlagsAndSizes)
{
    const Row aRows[] = {
        // characters, widths and flags
        row("%|A|  B|C  |", "%%|%c|%3c|%-3c|", 'A', 'B', 'C'),
        row("42|   42|42   |00042", "%d|%5d|%-5d|%05d", 42, 42, 42, 42),
        row("+5| 5|   +5|+5   | 0005", "%+d|% d|%+5d|%-+5d|% 05d", 5, 5, 5, 5, 5),
        row("5|5", "%+u|% x", 5, 5),
        row("-0042|-42", "%05d|%d", -42, -42),
        row("42   |", "%*d|", -5, 42),
        row("   42|", "%*d|", 5, 42),
        row("0", "%.0d", 0),
        row("      00042", "%8.5d", 42),
        // bases
        row("ff FF 0xff 10 010", "%x %X %#x %o %#o", 255, 255, 255, 8, 8),
        row("00|0x0", "%#o|%#x", 0, 0),
        row("FFFFCFC7", "%X", -12345),
        // the blank as thousands separator; zero padding wins over it
        row("1 234 567", "%'d", 1234567),
        row("00001234", "%'08d", 1234),
        row("123|-1 234", "%'d|%'d", 123, -1234),
        row("1 234 567 890 123", "%'lld", 1234567890123LL),
        // size letters: 'l' is 32 bits on every host, 'h' and 'hh' do not truncate
        row("-1", "%ld", 0xFFFFFFFFUL),
        row("4294967295", "%lu", 0xFFFFFFFFUL),
        row("4294967295", "%lld", UINT64_C(0xFFFFFFFF)),
        row("4294967295", "%Lu", UINT64_C(0xFFFFFFFF)),
        row("-4294967296|-8589934592", "%lld|%lld", -4294967296LL, -8589934592LL),
        row("-9223372036854775808", "%jd", INT64_MIN),
        row("18446744073709551615", "%zu", SIZE_MAX),
        row("300", "%hhd", 300),
        row("ffffffffffffffff", "%hx", -1),
        row("65535", "%hu", 65535),
        // pointers
        row("0000000000001234", "%p", reinterpret_cast<void *>(0x1234)),
        row("00001234", "%8p", reinterpret_cast<void *>(0x1234)),
        row("1234                |", "%-20p|", reinterpret_cast<void *>(0x1234)),
        row("0x00000000001234", "%#p", reinterpret_cast<void *>(0x1234)),
        // strings
        row("  abc|", "%5.3s|", "abcdef"),
        row("abc  |", "%-5s|", "abc"),
        row("[]", "[%.*s]", -1, "abc"),
        row("[ab]", "[%.*s]", 2, "abc"),
        row("<NULL>", "%s", static_cast<const char *>(nullptr)),
        row("<NULL>", "%s", reinterpret_cast<const char *>(4095)),
        row("<NULL>|", "%hs|", static_cast<const char *>(nullptr)),
        // unknown letters are dropped without taking an argument
        row("[]", "[%5%]"),
        row("|", "%q|"),
        row("64d", "%I64d", 5),
        row("a1b", "a%w%db", 1),
        // switching the format string abandons the rest of the old one
        row("x[9]", "x%My", "[%d]", 9),
        // a format ending inside a directive stops there
        row("abc", "abc%5l"),
        row("abc", "abc%"),
    };
    for (const Row &r : aRows)
        EXPECT_EQ(r.strActual, r.pszExpected) << "format: " << r.pszFormat;
}

TEST(RTStrPrintf, WideStrings)
{
    static const RTUTF16 s_awszPair[] = { 0x61, 0xD83D, 0xDE00, 0x62, 0 };
    static const RTUTF16 s_awszLone[] = { 0x61, 0xD83D, 0x62, 0 };
    static const RTUTF16 s_awszOnlyPair[] = { 0xD83D, 0xDE00, 0 };
    static const RTUTF16 s_awszNonChar[] = { 0x61, 0xFFFE, 0x62, 0 };
    static const RTUNICP s_auszCps[] = { 0x61, 0x20AC, 0x1F600, 0 };
    const Row aRows[] = {
        row("abc     |", "%-8.3ls|", u"abcdef"),
        row("a\xF0\x9F\x98\x80" "b", "%ls", s_awszPair),
        row("a|", "%ls|", s_awszLone),
        row("    \xF0\x9F\x98\x80|", "%5ls|", s_awszOnlyPair),
        row("a|", "%ls|", s_awszNonChar),
        row("a\xF0\x9F\x98\x80|", "%.2ls|", s_awszPair),
        row("<NULL>", "%ls", static_cast<PCRTUTF16>(nullptr)),
        row("a\xE2\x82\xAC\xF0\x9F\x98\x80|", "%Ls|", s_auszCps),
        row("  a\xE2\x82\xAC|", "%4.2Ls|", s_auszCps),
        row("<NULL>  |", "%-8Ls|", static_cast<PCRTUNICP>(nullptr)),
        // the current code page (UTF-8 here); text that does not convert prints 0x7F per character
        row("   ab|", "%5S|", "ab"),
        row("\xC3\xA9   |", "%-4lS|", u"\u00e9"),
        row("  \x7F\x7F|", "%4S|", "\xC3\x28"),
        row("|<NULL>", "|%S", static_cast<const char *>(nullptr)),
        row("7", "%LS%d", s_auszCps, 7),
    };
    for (const Row &r : aRows)
        EXPECT_EQ(r.strActual, r.pszExpected) << "format: " << r.pszFormat;
}

TEST(RTStrPrintf, PointerPlausibility)
{
    // %s prints "<NULL>" for the pointers this test rejects instead of reading them.
    EXPECT_FALSE(RT_VALID_PTR(uintptr_t(0)));
    EXPECT_FALSE(RT_VALID_PTR(uintptr_t(4095)));
    EXPECT_TRUE(RT_VALID_PTR(uintptr_t(4096)));
    EXPECT_FALSE(RT_VALID_PTR(uintptr_t(0) - 4096));
    EXPECT_FALSE(RT_VALID_PTR(uintptr_t(0) - 4097));
    EXPECT_TRUE(RT_VALID_PTR((uintptr_t(1) << 47) - 1));
    EXPECT_FALSE(RT_VALID_PTR(uintptr_t(1) << 47));
}

TEST(RTStrPrintf, FieldsWiderThanTheNumberBufferAreComplete)
{
    std::string const strWide = fmt("%100d|", 42);
    EXPECT_EQ(strWide, std::string(98, ' ') + "42|");
    std::string const strLeft = fmt("%-100d|", -42);
    EXPECT_EQ(strLeft, "-42" + std::string(97, ' ') + "|");
    std::string const strPrec = fmt("%#.70x", 0x2a);
    EXPECT_EQ(strPrec, "0x" + std::string(68, '0') + "2a");
    std::string const strZero = fmt("%080d", -1);
    EXPECT_EQ(strZero, "-" + std::string(78, '0') + "1");
}

TEST(RTStrFormatNumber, Examples)
{
    static const struct
    {
        uint64_t u64;
        unsigned uBase;
        int cchWidth, cchPrecision;
        unsigned fFlags;
        const char *pszExpected;
    } s_aCases[] = {
        { 42, 10, -1, -1, 0, "42" },
        { 42, 10, 8, -1, 0, "      42" },
        { 42, 10, 8, -1, RTSTRFMT_LEFT, "42      " },
        { 42, 10, 8, -1, RTSTRFMT_ZEROPAD, "00000042" },
        { uint32_t(-42), 10, 8, -1, RTSTRFMT_VALSIGNED | RTSTRFMT_ZEROPAD, "-0000042" },
        { 42, 10, 8, -1, RTSTRFMT_VALSIGNED | RTSTRFMT_BLANK | RTSTRFMT_ZEROPAD, " 0000042" },
        { 42, 10, 8, -1, RTSTRFMT_VALSIGNED | RTSTRFMT_PLUS, "     +42" },
        { 42, 16, 8, -1, RTSTRFMT_SPECIAL | RTSTRFMT_ZEROPAD, "0x00002a" },
        { 255, 16, -1, -1, RTSTRFMT_SPECIAL | RTSTRFMT_CAPITAL, "0XFF" },
        { 8, 8, -1, -1, RTSTRFMT_SPECIAL, "010" },
        { 1234567, 10, 12, -1, RTSTRFMT_THOUSAND_SEP, "   1 234 567" },
        { 1234, 10, -1, 8, RTSTRFMT_THOUSAND_SEP, "0001 234" },
        { 0x80000000, 10, -1, -1, RTSTRFMT_VALSIGNED, "-2147483648" },
        { 0x80000000, 10, -1, -1, RTSTRFMT_VALSIGNED | RTSTRFMT_64BIT, "2147483648" },
        { 42, 10, -5, -1, 0, "42" },
        { 1234567, 16, -1, -1, RTSTRFMT_THOUSAND_SEP, "12d687" },
        { UINT64_MAX, 2, -1, -1, 0, "1111111111111111111111111111111111111111111111111111111111111111" },
        { 35, 16, 4, -1, RTSTRFMT_LEFT | RTSTRFMT_ZEROPAD, "23  " },
    };
    for (const auto &c : s_aCases)
    {
        char szBuf[128];
        int const cch = RTStrFormatNumber(szBuf, c.u64, c.uBase, c.cchWidth, c.cchPrecision, c.fFlags);
        EXPECT_STREQ(szBuf, c.pszExpected) << c.u64 << " base " << c.uBase << " flags " << c.fFlags;
        EXPECT_EQ(cch, int(std::strlen(c.pszExpected)));
    }
}

/** Records every piece the engine hands over, and the end-of-output calls. */
struct Recorder
{
    std::vector<std::string> aPieces;
    unsigned cEndCalls = 0;
    size_t cbAccept = SIZE_MAX;     ///< the most the callback claims to accept per piece

    static size_t output(void *pvArg, const char *pachChars, size_t cbChars)
    {
        auto *pThis = static_cast<Recorder *>(pvArg);
        if (!pachChars && cbChars == 0)
        {
            pThis->cEndCalls++;
            return 0;
        }
        pThis->aPieces.emplace_back(pachChars, cbChars);
        return cbChars < pThis->cbAccept ? cbChars : pThis->cbAccept;
    }

    std::string joined() const
    {
        std::string str;
        for (const std::string &strPiece : aPieces)
            str += strPiece;
        return str;
    }
};

size_t formatNested(Recorder &rec, const char *pszOuter, const char *pszNested, ...)
{
    va_list va;
    va_start(va, pszNested);
    // The nested list goes by the address of this function's own va_list.
    size_t const cch = RTStrFormat(Recorder::output, &rec, nullptr, nullptr, pszOuter, pszNested, &va, 77);
    va_end(va);
    return cch;
}

TEST(RTStrFormatV, NestedFormatsEndTheirOwnOutputAndLeaveTheCallersList)
{
    Recorder rec;
    size_t const cch = formatNested(rec, "<%N>%d", "%s=%d", "x", 5);
    EXPECT_EQ(rec.joined(), "<x=5>77");
    EXPECT_EQ(cch, 7u);
    EXPECT_EQ(rec.cEndCalls, 2u);
}

// A format pointer that fails the pointer test prints what %s prints for it.
TEST(RTStrFormatV, NullNestedFormatsPrintLikeNullStrings)
{
    auto const pszLow = reinterpret_cast<const char *>(uintptr_t(4095));
    for (const char *pszBad : { static_cast<const char *>(nullptr), pszLow })
    {
        EXPECT_EQ(fmt("x%My", pszBad), "x<NULL>");
        Recorder rec;
        size_t const cch = formatNested(rec, "<%N>%d", pszBad);
        EXPECT_EQ(rec.joined(), "<<NULL>>77");
        EXPECT_EQ(cch, 10u);
    }
}

TEST(RTStrFormatV, PiecesBlanksAndTotals)
{
    Recorder rec;
    EXPECT_EQ(RTStrFormat(Recorder::output, &rec, nullptr, nullptr, ""), 0u);
    EXPECT_TRUE(rec.aPieces.empty());
    EXPECT_EQ(rec.cEndCalls, 1u);

    // Padding blanks are one call each; strings and numbers one call for the whole.
    Recorder rec2;
    EXPECT_EQ(RTStrFormat(Recorder::output, &rec2, nullptr, nullptr, "a%4s|%-3d.", "xy", 7), 10u);
    std::vector<std::string> const aExpected = { "a", " ", " ", "xy", "|", "7  ", "." };
    EXPECT_EQ(rec2.aPieces, aExpected);
    EXPECT_EQ(rec2.cEndCalls, 1u);

    // Wide strings go out one code point per call.
    Recorder rec4;
    RTStrFormat(Recorder::output, &rec4, nullptr, nullptr, "%ls", u"a\u00e9");
    std::vector<std::string> const aExpected4 = { "a", "\xC3\xA9" };
    EXPECT_EQ(rec4.aPieces, aExpected4);

    // The total is what the callback reported, not what was offered.
    Recorder rec3;
    rec3.cbAccept = 1;
    EXPECT_EQ(RTStrFormat(Recorder::output, &rec3, nullptr, nullptr, "abc%sdef", "123"), 3u);
}

/** Handles %Z (prints its int argument in brackets with the parse state) and leaves %Y alone. */
size_t directiveCallback(void *pvArg, RTSTROUTPUTFN pfnOutput, void *pvArgOutput, const char **ppszFormat,
                         va_list *pArgs, int cchWidth, int cchPrecision, unsigned fFlags, char chArgSize)
{
    ++*static_cast<unsigned *>(pvArg);
    if (**ppszFormat != 'Z')
        return 0;
    ++*ppszFormat;
    char szBuf[64];
    size_t const cch = RTStrPrintf(szBuf, sizeof(szBuf), "[%d w%d p%d f%#x %c]", va_arg(*pArgs, int), cchWidth,
                                   cchPrecision, fFlags, chArgSize ? chArgSize : '0');
    return pfnOutput(pvArgOutput, szBuf, cch);
}

TEST(RTStrPrintfEx, UnknownLettersGoToTheDirectiveCallback)
{
    unsigned cCalls = 0;
    char szBuf[128];
    size_t const cch = RTStrPrintfEx(directiveCallback, &cCalls, szBuf, sizeof(szBuf), "%Z|%-5.2hhZ|%Y|%d", 1, 2, 3);
    EXPECT_STREQ(szBuf, "[1 w-1 p-1 f0x0 0]|[2 w5 p2 f0x182 H]|Y|3");
    EXPECT_EQ(cch, std::strlen(szBuf));
    EXPECT_EQ(cCalls, 3u);

    // A zero-size buffer: nothing written, the engine not even started.
    cCalls = 0;
    char chSentinel = 'S';
    EXPECT_EQ(RTStrPrintfEx(directiveCallback, &cCalls, &chSentinel, 0, "%Z", 1), 0u);
    EXPECT_EQ(chSentinel, 'S');
    EXPECT_EQ(cCalls, 0u);
}

TEST(RTStrPrintf, CutsAtTheBufferAndTerminates)
{
    char szBuf[8];
    std::memset(szBuf, 'X', sizeof(szBuf));
    EXPECT_EQ(RTStrPrintf(szBuf, 4, "%s", "abcdef"), 3u);
    EXPECT_STREQ(szBuf, "abc");
    EXPECT_EQ(szBuf[4], 'X');

    EXPECT_EQ(RTStrPrintf(szBuf, 1, "abc"), 0u);
    EXPECT_EQ(szBuf[0], '\0');

    std::memset(szBuf, 'X', sizeof(szBuf));
    EXPECT_EQ(RTStrPrintf(szBuf, 0, "abc"), 0u);
    EXPECT_EQ(szBuf[0], 'X');
}

// The buffer printers take padding runs in one step, other callbacks a blank per call: both give
// the same text, and a buffer that ends inside a run keeps exactly the part before its end.
TEST(RTStrPrintf, PaddingRunsMatchTheCallbackTextAtEveryBufferSize)
{
    // Both formats take the same arguments: "name", -7, "ab", 'x', u"ab".
    for (const char *pszFormat : {"%20s|%-*s|%-3c|%8ls|", "%-20s|%*s|%5c|%-6ls|"})
    {
        Recorder rec;
        RTStrFormat(Recorder::output, &rec, nullptr, nullptr, pszFormat, "name", -7, "ab", 'x', u"ab");
        std::string const strFull = rec.joined();
        ASSERT_LT(strFull.size(), 63u);
        for (size_t cbBuf = 1; cbBuf <= strFull.size() + 1; cbBuf++)
        {
            char szBuf[64];
            std::memset(szBuf, 'X', sizeof(szBuf));
            size_t const cch = RTStrPrintf(szBuf, cbBuf, pszFormat, "name", -7, "ab", 'x', u"ab");
            std::string const strExpected = strFull.substr(0, cbBuf - 1);
            EXPECT_EQ(szBuf, strExpected) << pszFormat << " in " << cbBuf << " bytes";
            EXPECT_EQ(cch, strExpected.size()) << pszFormat << " in " << cbBuf << " bytes";
            EXPECT_EQ(szBuf[cbBuf], 'X') << pszFormat << " in " << cbBuf << " bytes";
        }
    }
}

int aprintf(char **ppsz, const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    int const cch = RTStrAPrintfV(ppsz, pszFormat, va);
    va_end(va);
    return cch;
}

TEST(RTStrAPrintfVTag, ShortAndLongResults)
{
    char *psz = nullptr;
    EXPECT_EQ(aprintf(&psz, "%d-%s", 42, "x"), 4);
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, "42-x");
    RTStrFree(psz);

    EXPECT_EQ(aprintf(&psz, ""), 0);
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, "");
    RTStrFree(psz);

    // One piece of 5000 characters: the stack buffer grows once.
    std::string const strLong(5000, 'q');
    EXPECT_EQ(aprintf(&psz, "%s", strLong.c_str()), 5000);
    ASSERT_NE(psz, nullptr);
    EXPECT_EQ(std::string(psz), strLong);
    RTStrFree(psz);

    // The stack part is copied over when a later piece does not fit.
    std::string const strFormat = std::string(1500, 'a') + "%d" + std::string(1500, 'b');
    EXPECT_EQ(aprintf(&psz, strFormat.c_str(), 7), 3001);
    ASSERT_NE(psz, nullptr);
    EXPECT_EQ(std::string(psz), std::string(1500, 'a') + "7" + std::string(1500, 'b'));
    RTStrFree(psz);

    // Thousands of small pieces across several growth steps ("%%" ends a piece).
    std::string strMany;
    for (int i = 0; i < 5000; i++)
        strMany += "ab%%";
    EXPECT_EQ(aprintf(&psz, strMany.c_str()), 15000);
    ASSERT_NE(psz, nullptr);
    EXPECT_EQ(std::strlen(psz), 15000u);
    EXPECT_EQ(std::string(psz, 6), "ab%ab%");
    RTStrFree(psz);
}

TEST(RTStrAPrintfVTag, GrowthRule)
{
    static const struct { size_t cbBuffer, cbChars, cbIncrement; } s_aCases[] = {
        { 2048, 5000, 8192 },               // the buffer's size is not larger than the piece
        { 2048, 100, 2048 },                // the buffer's size
        { 2048, 2048, 4096 },
        { 2048, 4097, 8192 },
        { 8 << 20, 10, 1 << 20 },           // at most 1 MiB
        { 8 << 20, 2 << 20, 2 << 20 },
        { 2048, 0x40000000, 0x40000000 },   // exactly 1 GiB is still allowed
        { 2048, 0x40000001, 0 },            // more is a failure
    };
    for (const auto &c : s_aCases)
        EXPECT_EQ(rt::fmt::allocGrowth(c.cbBuffer, c.cbChars), c.cbIncrement) << c.cbBuffer << "/" << c.cbChars;
}

} // namespace
