// Case folding: the generated tables, case-insensitive comparison and search, and in-place
// conversion of UTF-8 and UTF-16; the combining marks.
#include <rt/uni.h>
#include <rt/utf16.h>
#include <rt/utf8.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

TEST(UniMarks, TheMarksOfEachKindAndTheirNeighbours)
{
    struct { RTUNICP cp; bool fMark; } const aCases[] = {
        { 0x02FF, false }, { 0x0300, true }, { 0x0301, true }, { 0x036F, true }, { 0x0370, false },
        { 0x0488, true },   // enclosing (Me)
        { 0x0903, true },   // spacing (Mc)
        { 0x093C, true }, { 0x093D, false },
        { 0x20DD, true },   // enclosing circle
        { 0x200F, false }, { 0x0020, false }, { 'a', false }, { 0x00E1, false },
        { 0xFE20, true }, { 0xFE2F, true }, { 0xFE30, false },
        { 0x1D165, true },  // musical symbol combining stem
        { 0xE0100, true }, { 0xE01EF, true }, { 0xE01F0, false }, // the last run
        { 0x10FFFF, false }, { RTCP_INVALID, false },
    };
    for (const auto &rCase : aCases)
        EXPECT_EQ(RTUniCpIsMark(rCase.cp), rCase.fMark) << std::hex << rCase.cp;
}

TEST(UniCaseTables, MappingsOfTheUnicode41Repertoire)
{
    struct { RTUNICP cp; RTUNICP cpUpper; RTUNICP cpLower; } const aCases[] = {
        { 'a', 'A', 'a' },
        { 'A', 'A', 'a' },
        { 0x00B5, 0x039C, 0x00B5 },   // micro sign
        { 0x0130, 0x0130, 0x0069 },   // capital I with dot above
        { 0x0131, 0x0049, 0x0131 },   // dotless i
        { 0x017F, 0x0053, 0x017F },   // long s
        { 0x01C5, 0x01C4, 0x01C6 },   // title case dz with caron
        { 0x03C2, 0x03A3, 0x03C2 },   // final sigma
        { 0x0586, 0x0556, 0x0586 },   // last of the first upper-case range
        { 0x0587, 0x0587, 0x0587 },
        { 0x10A0, 0x10A0, 0x2D00 },   // Georgian capital
        { 0x10D0, 0x10D0, 0x10D0 },   // its upper case came after 4.1
        { 0x1E00, 0x1E00, 0x1E01 },
        { 0x212A, 0x212A, 0x006B },   // Kelvin sign
        { 0x2126, 0x2126, 0x03C9 },   // ohm sign
        { 0x24E9, 0x24CF, 0x24E9 },
        { 0x2D25, 0x10C5, 0x2D25 },
        { 0xFF5A, 0xFF3A, 0xFF5A },
        { 0x10400, 0x10400, 0x10428 }, // Deseret
        { 0x1044F, 0x10427, 0x1044F },
        // Characters or targets assigned after 4.1 keep their own value.
        { 0x0180, 0x0180, 0x0180 },   // upper case U+0243 came in 5.0
        { 0x023A, 0x023A, 0x023A },   // lower case U+2C65 came in 5.0 (and is longer in UTF-8)
        { 0x1E9E, 0x1E9E, 0x1E9E },   // capital sharp s came in 5.1
        { 0x2C65, 0x2C65, 0x2C65 },
        { 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF },
        { 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF },
    };
    for (const auto &c : aCases)
    {
        EXPECT_EQ(c.cpUpper, RTUniCpToUpper(c.cp)) << std::hex << c.cp;
        EXPECT_EQ(c.cpLower, RTUniCpToLower(c.cp)) << std::hex << c.cp;
    }
}

TEST(Utf8CaseCompare, CaseRulesAndDifferences)
{
    struct { const char *pszName; const char *psz1; const char *psz2; int iExpected; } const aCases[] = {
        { "ASCII",                   "ABC", "abc", 0 },
        { "I with dot above and i",  "\xC4\xB0", "i", 0 },
        { "final sigma and sigma",   "\xCF\x82", "\xCF\x83", 0 },
        { "Kelvin sign and k",       "\xE2\x84\xAA", "k", 0 },
        { "Deseret",                 "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", 0 },
        { "nulls",                   nullptr, nullptr, 0 },
        { "null first",              nullptr, "", -1 },
        { "null second",             "", nullptr, 1 },
        { "lowered difference",      "a", "C", 'a' - 'c' },
        { "e acute and E",           "\xC3\xA9", "E", 0xE9 - 'e' },
        { "longer first",            "abc", "AB", 'c' },
        // From a bad sequence on the rest is compared byte-wise (-1/0/1).
        { "bad byte in the first",   "A\xFF", "aA", 1 },
        { "bad byte in the second",  "A\xC3\xA9", "a\xC3", 1 },
    };
    for (const auto &c : aCases)
        EXPECT_EQ(c.iExpected, RTStrICmp(c.psz1, c.psz2)) << c.pszName;
}

TEST(Utf8CaseCompare, BudgetCountsBytesOfTheFirstString)
{
    struct { const char *pszName; const char *psz1; const char *psz2; size_t cchMax; int iExpected; } const aCases[] = {
        { "zero budget",            "abc", "xyz", 0, 0 },
        { "within the budget",      "ABCx", "abcy", 3, 0 },
        { "past the budget",        "ABCx", "abcy", 4, 'x' - 'y' },
        { "case pair in budget",    "a\xC3\xA9", "A\xC3\x89", 3, 0 },
        { "budget ends inside",     "a\xC3\xA9", "a\xC3\xA8", 2, 0 },  // byte-wise, first byte only
        { "shorter second",         "abc", "AB", 3, 'c' },
        { "null first",             nullptr, "a", 1, -1 },
    };
    for (const auto &c : aCases)
        EXPECT_EQ(c.iExpected, RTStrNICmp(c.psz1, c.psz2, c.cchMax)) << c.pszName;
}

TEST(Utf8CaseSearch, FindsEitherCaseForm)
{
    const char *pszHaystack = "Hello wide world";
    EXPECT_EQ(pszHaystack + 11, RTStrIStr(pszHaystack, "WORLD"));
    EXPECT_EQ(pszHaystack, RTStrIStr(pszHaystack, ""));
    EXPECT_EQ(nullptr, RTStrIStr(pszHaystack, "worlds"));
    EXPECT_EQ(nullptr, RTStrIStr(static_cast<const char *>(nullptr), "a"));
    EXPECT_EQ(nullptr, RTStrIStr(pszHaystack, nullptr));

    const char *pszGreek = "xx\xC3\x89T\xC3\x89";        // "xxÉTÉ"
    EXPECT_EQ(pszGreek + 2, RTStrIStr(pszGreek, "\xC3\xA9t\xC3\xA9"));
    const char *pszBad = "\xFF" "abc";
    EXPECT_EQ(pszBad + 2, RTStrIStr(pszBad, "B"));
}

TEST(Utf8CaseConvert, InPlaceAndNeverLonger)
{
    struct { const char *pszName; std::string in; bool fUpper; std::string out; } const aCases[] = {
        { "dotless i shrinks",     "x\xC4\xB1y", true, "XIY" },
        { "Kelvin sign shrinks",   "\xE2\x84\xAA", false, "k" },
        { "Latin and Greek",       "ABC\xC3\x89\xCE\xA3", false, "abc\xC3\xA9\xCF\x83" },
        { "Deseret",               "\xF0\x90\x90\xBC", true, "\xF0\x90\x90\x94" },
        { "bad bytes pass",        "a\xFF" "b\xC3", true, "A\xFF" "B\xC3" },
        { "no mapping",            "\xE6\x97\xA5 1", true, "\xE6\x97\xA5 1" },
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        // Exactly sized, so the sanitizers see any write past the input.
        auto buf = std::make_unique<char[]>(c.in.size() + 1);
        std::memcpy(buf.get(), c.in.c_str(), c.in.size() + 1);
        char *psz = c.fUpper ? RTStrToUpper(buf.get()) : RTStrToLower(buf.get());
        EXPECT_EQ(buf.get(), psz);
        EXPECT_EQ(c.out, psz);
    }
}

TEST(Utf16CaseCompare, CaseRulesAndSurrogates)
{
    struct { const char *pszName; std::u16string str1; std::u16string str2; int iExpected; } const aCases[] = {
        { "ASCII",                  u"ABC", u"abc", 0 },
        { "I with dot above and i", u"\u0130", u"i", 0 },
        { "final sigma and sigma",  u"\u03C2x", u"\u03C3X", 0 },
        { "Kelvin sign and k",      u"\u212A", u"k", 0 },
        { "lowered difference",     u"a", u"C", 'a' - 'c' },
        { "Deseret pair",           u"\U00010414z", u"\U0001043CZ", 0 },
        { "different high units",   u"\U00010400", u"\U0001D400", 0x10428 - 0x1D400 },
        { "lone low in the first",  { 0xDC00 }, { 0xD800, 0xDC00 }, 0xDC00 - 0xD800 },
    };
    for (const auto &c : aCases)
        EXPECT_EQ(c.iExpected, RTUtf16ICmp(c.str1.c_str(), c.str2.c_str())) << c.pszName;
    EXPECT_EQ(0, RTUtf16ICmp(nullptr, nullptr));
    EXPECT_EQ(-1, RTUtf16ICmp(nullptr, u""));
    EXPECT_EQ(1, RTUtf16ICmp(u"", nullptr));
}

TEST(Utf16CaseCompare, SurrogatesPairOnlyWhenBothStringsHoldAPair)
{
    // A lone low surrogate at the end of the second string must not be paired with its
    // terminator (which would read past it and call the strings equal so far).
    auto const pwsz2 = std::make_unique<RTUTF16[]>(2);
    pwsz2[0] = 0xDC01;
    pwsz2[1] = 0;
    RTUTF16 const awc1[] = { 0xD801, 0xDC28, 0 };
    EXPECT_EQ(0xD801 - 0xDC01, RTUtf16ICmp(awc1, pwsz2.get()));

    // Two lone high surrogates are not the pair U+10428.
    RTUTF16 const awc2[] = { 0xD801, 0xD800, 0 };
    EXPECT_EQ(0xDC28 - 0xD800, RTUtf16ICmp(awc1, awc2));
}

TEST(Utf16CaseConvert, UnitsAndPairs)
{
    struct { const char *pszName; std::u16string in; bool fUpper; std::u16string out; } const aCases[] = {
        { "Latin",                  u"\u00C0Bc", false, u"\u00E0bc" },
        { "Deseret pair",           u"\U0001043C!", true, u"\U00010414!" },
        { "pair without mapping",   u"\U0001F600a", true, u"\U0001F600A" },
        { "lone high surrogate",    { 0xD801, u'a' }, true, { 0xD801, u'A' } },
        { "lone low surrogate",     { 0xDC3C, u'a' }, true, { 0xDC3C, u'A' } },
        { "high at the end",        { u'a', 0xD801 }, true, { u'A', 0xD801 } },
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        std::u16string str = c.in;
        PRTUTF16 pwsz = c.fUpper ? RTUtf16ToUpper(str.data()) : RTUtf16ToLower(str.data());
        EXPECT_EQ(str.data(), pwsz);
        EXPECT_EQ(c.out, str);
    }
}

} // namespace
