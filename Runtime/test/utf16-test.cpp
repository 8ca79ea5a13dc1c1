// UTF-16: basics, single code points, and the conversions to UTF-8 and Latin-1.
#include <rt/string.h>
#include <rt/utf16.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Utf16Basics, LengthDuplicateCompare)
{
    EXPECT_EQ(0U, RTUtf16Len(nullptr));
    // The length counts units, not code points: one for the letter and two for the surrogate pair
    // make 3.
    EXPECT_EQ(3U, RTUtf16Len(u"a\U0001F600"));

    PRTUTF16 pwsz = RTUtf16Dup(u"caf\u00E9");
    ASSERT_NE(nullptr, pwsz);
    EXPECT_EQ(u"caf\u00E9", std::u16string(pwsz));
    RTUtf16Free(pwsz);

    // The extra room lies after the terminator (the sanitizers check the last unit).
    ASSERT_EQ(VINF_SUCCESS, RTUtf16DupEx(&pwsz, u"ab", 5));
    EXPECT_EQ(u"ab", std::u16string(pwsz));
    // Two letters, the terminator and 5 extra units make 8, so index 7 is the last unit the block
    // owns.
    pwsz[7] = 0;
    RTUtf16Free(pwsz);
    // SIZE_MAX extra units on top of the text cannot be counted without wrapping, so the call must
    // fail instead of allocating a small block.
    EXPECT_EQ(VERR_NO_MEMORY, RTUtf16DupEx(&pwsz, u"ab", SIZE_MAX));
    RTUtf16Free(nullptr);

    // The result is the difference between the first two units that differ, not a plain sign: 'a'
    // against 'c' gives -2. A terminator counts as 0, so "ab" against "a" gives 'b'. Null sorts
    // before the empty text, and two nulls are equal.
    struct { PCRTUTF16 pwsz1; PCRTUTF16 pwsz2; int iExpected; } const aCases[] = {
        { nullptr, nullptr, 0 },
        { nullptr, u"", -1 },
        { u"", nullptr, 1 },
        { u"abc", u"abc", 0 },
        { u"a", u"c", -2 },
        { u"ab", u"a", 'b' },
        { u"\uFFFD", u"a", 0xFFFD - 'a' }, // units compare unsigned
    };
    for (const auto &c : aCases)
        EXPECT_EQ(c.iExpected, RTUtf16Cmp(c.pwsz1, c.pwsz2));
}

TEST(Utf16CodePoints, DecodeAndEncode)
{
    // A failed decode steps one unit, so the 'x' after a lone high surrogate is left for the next
    // call. For the pair 0xD83D 0xDE00 the value is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, with
    // a step of 2.
    struct { const char *pszName; std::u16string str; int rc; RTUNICP cp; size_t cwcStep; } const aCases[] = {
        { "ASCII",            u"A",                    VINF_SUCCESS,                     0x41, 1 },
        { "U+FFFD",           u"\uFFFD",               VINF_SUCCESS,                     0xFFFD, 1 },
        { "pair",             u"\U0001F600",           VINF_SUCCESS,                     0x1F600, 2 },
        { "U+10FFFF",         u"\U0010FFFF",           VINF_SUCCESS,                     0x10FFFF, 2 },
        { "lone high",        { 0xD83D, u'x' },        VERR_INVALID_UTF16_ENCODING,      RTCP_INVALID, 1 },
        { "high at the end",  { 0xD83D },              VERR_INVALID_UTF16_ENCODING,      RTCP_INVALID, 1 },
        { "lone low",         { 0xDE00, 0xDE00 },      VERR_INVALID_UTF16_ENCODING,      RTCP_INVALID, 1 },
        { "U+FFFE",           { 0xFFFE },              VERR_CODE_POINT_ENDIAN_INDICATOR, RTCP_INVALID, 1 },
        { "U+FFFF",           { 0xFFFF },              VERR_CODE_POINT_ENDIAN_INDICATOR, RTCP_INVALID, 1 },
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        PCRTUTF16 pwsz = c.str.c_str();
        RTUNICP cp = 0;
        EXPECT_EQ(c.rc, RTUtf16GetCpExInternal(&pwsz, &cp));
        EXPECT_EQ(c.cp, cp);
        EXPECT_EQ(c.cwcStep, static_cast<size_t>(pwsz - c.str.c_str()));
        EXPECT_EQ(c.cp, RTUtf16GetCpInternal(c.str.c_str()));
    }

    // Values that UTF-16 cannot carry, and 0xFFFE, are written as the single unit 0x7F instead of
    // being reported, so the caller gets no error.
    struct { RTUNICP cp; std::u16string units; } const aPut[] = {
        { 0x41, u"A" },
        { 0xFFFD, u"\uFFFD" },
        { 0x10000, u"\U00010000" },
        { 0x10FFFF, u"\U0010FFFF" },
        { 0xD800, u"\x7F" },
        { 0xFFFE, u"\x7F" },
        { 0x110000, u"\x7F" },
    };
    for (const auto &c : aPut)
    {
        RTUTF16 awc[3] = {};
        PRTUTF16 pwszEnd = RTUtf16PutCpInternal(awc, c.cp);
        EXPECT_EQ(c.units, std::u16string(awc, pwszEnd)) << c.cp;
    }
}

TEST(Utf16Convert, ToUtf8RefusesBadUnits)
{
    // The limit counts UTF-16 units. Ending it inside a surrogate pair leaves a lone high
    // surrogate, which is an encoding error and not a shorter result.
    struct { const char *pszName; std::u16string str; size_t cwc; int rc; const char *pszUtf8; } const aCases[] = {
        { "mixed",            u"a\u00E9\u20AC\U0001F600", RTSTR_MAX, VINF_SUCCESS, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" },
        { "limit",            u"abc",                    2,         VINF_SUCCESS, "ab" },
        { "lone low",         { u'a', 0xDC00 },          RTSTR_MAX, VERR_INVALID_UTF16_ENCODING, nullptr },
        { "high, no low",     { 0xD800, u'a' },          RTSTR_MAX, VERR_INVALID_UTF16_ENCODING, nullptr },
        { "high at the end",  { u'a', 0xD800 },          RTSTR_MAX, VERR_INVALID_UTF16_ENCODING, nullptr },
        { "pair cut by limit", u"\U0001F600",            1,         VERR_INVALID_UTF16_ENCODING, nullptr },
        { "U+FFFE",           { 0xFFFE },                RTSTR_MAX, VERR_CODE_POINT_ENDIAN_INDICATOR, nullptr },
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        size_t cch = 42;
        EXPECT_EQ(c.rc, RTUtf16CalcUtf8LenEx(c.str.c_str(), c.cwc, &cch));
        EXPECT_EQ(c.pszUtf8 ? std::strlen(c.pszUtf8) : ~size_t(0), cch);
        // A non-null pointer that no heap owns: with size 0 the call must ignore it and allocate,
        // and on failure set it to null, or the RTStrFree below would be given a stack address.
        char *psz = reinterpret_cast<char *>(&cch);
        EXPECT_EQ(c.rc, RTUtf16ToUtf8ExTag(c.str.c_str(), c.cwc, &psz, 0, nullptr, "test"));
        if (c.pszUtf8)
        {
            EXPECT_STREQ(c.pszUtf8, psz);
        }
        else
        {
            EXPECT_EQ(nullptr, psz);
        }
        RTStrFree(psz);
    }
    EXPECT_EQ(0U, RTUtf16CalcUtf8Len(u"\xDC00"));

    // The caller's buffer: too small fails before writing, after reporting the length.
    char ach[4] = { 'x', 'x', 'x', 'x' };
    char *psz = ach;
    size_t cch = 0;
    // Four bytes of text fill the buffer and leave no room for the terminator. The reported 4
    // leaves the terminator out, so a retry needs 5.
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, RTUtf16ToUtf8ExTag(u"\U0001F600", RTSTR_MAX, &psz, sizeof(ach), &cch, "test"));
    EXPECT_EQ(4U, cch);
    EXPECT_EQ('x', ach[0]);
    // Three bytes and the terminator fit exactly. psz must still point to ach after the failed
    // call, or the result would not land there.
    EXPECT_EQ(VINF_SUCCESS, RTUtf16ToUtf8ExTag(u"\u20AC", RTSTR_MAX, &psz, sizeof(ach), &cch, "test"));
    EXPECT_STREQ("\xE2\x82\xAC", ach);
}

TEST(Utf16Convert, ToLatin1)
{
    // Two kinds of refusal: well-formed text above U+00FF has no translation, while malformed text
    // and U+FFFF keep their own encoding status.
    struct { const char *pszName; std::u16string str; int rc; const char *pszLatin1; } const aCases[] = {
        { "up to U+00FF", u"A\u00E9\u00FF",         VINF_SUCCESS, "A\xE9\xFF" },
        { "U+0100",       u"a\u0100",               VERR_NO_TRANSLATION, nullptr },
        { "pair",         u"\U0001F600",            VERR_NO_TRANSLATION, nullptr },
        { "lone low",     { 0xDC00 },               VERR_INVALID_UTF16_ENCODING, nullptr },
        { "lone high",    { 0xD800, u'a' },         VERR_INVALID_UTF16_ENCODING, nullptr },
        { "U+FFFF",       { 0xFFFF },               VERR_CODE_POINT_ENDIAN_INDICATOR, nullptr },
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        size_t cch = 42;
        EXPECT_EQ(c.rc, RTUtf16CalcLatin1LenEx(c.str.c_str(), RTSTR_MAX, &cch));
        EXPECT_EQ(c.pszLatin1 ? std::strlen(c.pszLatin1) : ~size_t(0), cch);
        EXPECT_EQ(c.pszLatin1 ? std::strlen(c.pszLatin1) : 0U, RTUtf16CalcLatin1Len(c.str.c_str()));
        char *psz = nullptr;
        // Set again because the length pass above has overwritten it.
        cch = 42;
        EXPECT_EQ(c.rc, RTUtf16ToLatin1ExTag(c.str.c_str(), RTSTR_MAX, &psz, 0, &cch, "test"));
        if (c.pszLatin1)
            EXPECT_STREQ(c.pszLatin1, psz);
        else
        {
            EXPECT_EQ(nullptr, psz);
            EXPECT_EQ(42U, cch); // reported only after a successful scan
        }
        RTStrFree(psz);
    }
}

} // namespace
