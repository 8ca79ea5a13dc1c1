// UTF-8: the dialect's validator and decoder, encoding, stepping back, purging, byte
// comparison, and the conversions to UTF-16 and code points with the Ex buffer protocol.
#include <rt/string.h>
#include <rt/utf16.h>
#include <rt/utf8.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The two statuses differ only for values above 0x10FFFF: the dialect accepts them as well formed,
// but no surrogate pair can hold them.
struct DialectCase
{
    const char *pszName;
    std::string bytes;
    int rcValidate;   ///< validator and single code-point decoder
    int rcUtf16;      ///< length pass and conversion to UTF-16
};

// Sequences may have up to six bytes, but a value must use its shortest form. "overlong three"
// carries 0x7FF, which two bytes can hold, so it is refused. Surrogates and U+FFFE/U+FFFF get
// statuses of their own, apart from malformed bytes.
const DialectCase g_aDialect[] = {
    { "ascii",                 "a",                              VINF_SUCCESS,                     VINF_SUCCESS },
    { "two bytes",             "\xC3\xA9",                       VINF_SUCCESS,                     VINF_SUCCESS },
    { "three bytes",           "\xE2\x82\xAC",                   VINF_SUCCESS,                     VINF_SUCCESS },
    { "U+FFFD",                "\xEF\xBF\xBD",                   VINF_SUCCESS,                     VINF_SUCCESS },
    { "four bytes",            "\xF0\x9F\x98\x80",               VINF_SUCCESS,                     VINF_SUCCESS },
    { "U+10FFFF",              "\xF4\x8F\xBF\xBF",               VINF_SUCCESS,                     VINF_SUCCESS },
    { "0x110000",              "\xF4\x90\x80\x80",               VINF_SUCCESS,                     VERR_CANT_RECODE_AS_UTF16 },
    { "five bytes",            "\xF8\x88\x80\x80\x80",           VINF_SUCCESS,                     VERR_CANT_RECODE_AS_UTF16 },
    { "six bytes, maximum",    "\xFD\xBF\xBF\xBF\xBF\xBF",       VINF_SUCCESS,                     VERR_CANT_RECODE_AS_UTF16 },
    { "overlong NUL",          "\xC0\x80",                       VERR_INVALID_UTF8_ENCODING,       VERR_INVALID_UTF8_ENCODING },
    { "overlong three",        "\xE0\x9F\xBF",                   VERR_INVALID_UTF8_ENCODING,       VERR_INVALID_UTF8_ENCODING },
    { "overlong four",         "\xF0\x8F\xBF\xBF",               VERR_INVALID_UTF8_ENCODING,       VERR_INVALID_UTF8_ENCODING },
    { "overlong five",         "\xF8\x80\x80\x80\x80",           VERR_INVALID_UTF8_ENCODING,       VERR_INVALID_UTF8_ENCODING },
    { "overlong six",          "\xFC\x83\xBF\xBF\xBF\xBF",       VERR_INVALID_UTF8_ENCODING,       VERR_INVALID_UTF8_ENCODING },
    { "encoded surrogate",     "\xED\xA0\x80",                   VERR_CODE_POINT_SURROGATE,        VERR_CODE_POINT_SURROGATE },
    { "encoded low surrogate", "\xED\xBF\xBF",                   VERR_CODE_POINT_SURROGATE,        VERR_CODE_POINT_SURROGATE },
    { "U+FFFE",                "\xEF\xBF\xBE",                   VERR_CODE_POINT_ENDIAN_INDICATOR, VERR_CODE_POINT_ENDIAN_INDICATOR },
    { "U+FFFF",                "\xEF\xBF\xBF",                   VERR_CODE_POINT_ENDIAN_INDICATOR, VERR_CODE_POINT_ENDIAN_INDICATOR },
    { "stray continuation",    "\x80",                           VERR_INVALID_UTF8_ENCODING,       VERR_INVALID_UTF8_ENCODING },
    { "lead FE",               "\xFE\x80",                       VERR_INVALID_UTF8_ENCODING,       VERR_INVALID_UTF8_ENCODING },
    { "lead FF",               "\xFF",                           VERR_INVALID_UTF8_ENCODING,       VERR_INVALID_UTF8_ENCODING },
    { "lead then NUL",         "\xC3",                           VERR_INVALID_UTF8_ENCODING,       VERR_INVALID_UTF8_ENCODING },
    { "truncated three",       "\xE2\x82",                       VERR_INVALID_UTF8_ENCODING,       VERR_INVALID_UTF8_ENCODING },
    { "truncated four",        "\xF0\x9F\x98",                   VERR_INVALID_UTF8_ENCODING,       VERR_INVALID_UTF8_ENCODING },
    { "bad continuation",      "\xC3\x41",                       VERR_INVALID_UTF8_ENCODING,       VERR_INVALID_UTF8_ENCODING },
};

TEST(Utf8Dialect, EveryFormGivesItsStatus)
{
    for (const auto &c : g_aDialect)
    {
        SCOPED_TRACE(c.pszName);
        // Behind ASCII so the walk has to leave the fast path in the middle of a string.
        std::string const str = "xyz" + c.bytes;
        const char *psz = str.c_str();
        bool const fValid = RT_SUCCESS(c.rcValidate);

        EXPECT_EQ(c.rcValidate, RTStrValidateEncoding(psz));
        EXPECT_EQ(fValid, RTStrIsValidEncoding(psz));
        EXPECT_EQ(fValid ? 4U : 0U, RTStrUniLen(psz));
        size_t cCps = 42;
        EXPECT_EQ(c.rcValidate, RTStrUniLenEx(psz, RTSTR_MAX, &cCps));
        EXPECT_EQ(fValid ? 4U : 0U, cCps);

        size_t cwc = 42;
        EXPECT_EQ(c.rcUtf16, RTStrCalcUtf16LenEx(psz, RTSTR_MAX, &cwc));
        // A convertible row of four bytes holds one supplementary code point, which takes a
        // surrogate pair: 3 + 2 = 5 units, against 3 + 1 = 4 for the others. A new row with
        // several characters in four bytes would break this rule.
        EXPECT_EQ(RT_SUCCESS(c.rcUtf16) ? (c.bytes.size() == 4 ? 5U : 4U) : ~size_t(0), cwc);
        PRTUTF16 pwsz = reinterpret_cast<PRTUTF16>(&cwc); // must be reset
        EXPECT_EQ(c.rcUtf16, RTStrToUtf16Tag(psz, &pwsz, "test"));
        EXPECT_EQ(RT_SUCCESS(c.rcUtf16), pwsz != nullptr);
        // pwsz is null on failing rows, because the call replaced the bogus start value; otherwise
        // a stack address would be freed here.
        RTUtf16Free(pwsz);

        // The decoder agrees with the validator and steps one byte on failure.
        const char *pszCur = psz + 3;
        RTUNICP cp = 0;
        EXPECT_EQ(c.rcValidate, RTStrGetCpExInternal(&pszCur, &cp));
        EXPECT_EQ(fValid ? c.bytes.size() : 1U, static_cast<size_t>(pszCur - (psz + 3)));
        EXPECT_EQ(fValid ? cp : RTCP_INVALID, cp);
    }
}

TEST(Utf8Dialect, ValidateExLimitsAndFlags)
{
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTStrValidateEncodingEx("abc", 3, 2));
    // With the flag the terminator must lie inside the limit: 3 bytes of "abc" hold none and 4 do.
    // Without it, reaching the limit is a normal end.
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, RTStrValidateEncodingEx("abc", 3, RTSTR_VALIDATE_ENCODING_ZERO_TERMINATED));
    EXPECT_EQ(VINF_SUCCESS, RTStrValidateEncodingEx("abc", 4, RTSTR_VALIDATE_ENCODING_ZERO_TERMINATED));
    EXPECT_EQ(VINF_SUCCESS, RTStrValidateEncodingEx("abc", 3, 0));
    // Encoding comes first: a bad text is not an overflow.
    EXPECT_EQ(VERR_INVALID_UTF8_ENCODING,
              RTStrValidateEncodingEx("a\xFF", 2, RTSTR_VALIDATE_ENCODING_ZERO_TERMINATED));
    // A valid two-byte sequence cut by the limit, and the limit ending just after it.
    EXPECT_EQ(VERR_INVALID_UTF8_ENCODING, RTStrValidateEncodingEx("\xC3\xA9", 1, 0));
    EXPECT_EQ(VINF_SUCCESS, RTStrValidateEncodingEx("\xC3\xA9\xFF", 2, 0));
    // Bytes past the limit are never looked at.
    char const abNoTerminator[] = { 'a', '\xC3', '\xA9' };
    EXPECT_EQ(VINF_SUCCESS, RTStrValidateEncodingEx(abNoTerminator, sizeof(abNoTerminator), 0));
}

TEST(Utf8Decode, StepsOneByteOnFailureAndHonoursTheCount)
{
    // The lead byte announces three bytes, but the terminator comes in place of the third. The
    // cursor moves to the 0x82, not past it.
    const char *psz = "\xE2\x82";
    const char *pszCur = psz;
    RTUNICP cp = 0;
    EXPECT_EQ(VERR_INVALID_UTF8_ENCODING, RTStrGetCpExInternal(&pszCur, &cp));
    EXPECT_EQ(psz + 1, pszCur);
    EXPECT_EQ(RTCP_INVALID, cp);
    EXPECT_EQ(RTCP_INVALID, RTStrGetCpInternal(psz));
    // The lead gives 2 << 12, the next byte 2 << 6 and the last 0x2C: 0x2000 + 0x80 + 0x2C =
    // 0x20AC.
    EXPECT_EQ(0x20ACU, RTStrGetCp("\xE2\x82\xAC"));

    const char *pszEuro = "\xE2\x82\xAC!";
    pszCur = pszEuro;
    size_t cch = 0;
    // A count of 0 is the end of the text, not bad encoding, so the cursor stays where it is even
    // though more bytes follow.
    EXPECT_EQ(VERR_END_OF_STRING, RTStrGetCpNExInternal(&pszCur, &cch, &cp));
    EXPECT_EQ(pszEuro, pszCur);
    EXPECT_EQ(RTCP_INVALID, cp);

    // The limit cuts the three-byte sequence although its last byte is there in memory. The
    // failure takes one byte from the count as well as the cursor, 2 to 1.
    cch = 2;
    EXPECT_EQ(VERR_INVALID_UTF8_ENCODING, RTStrGetCpNEx(&pszCur, &cch, &cp));
    EXPECT_EQ(pszEuro + 1, pszCur);
    EXPECT_EQ(1U, cch);

    // The failed call moved both, so cursor and count are reset together. The sequence uses 3 of
    // the 4 bytes and leaves 1 for the '!'.
    pszCur = pszEuro;
    cch = 4;
    EXPECT_EQ(VINF_SUCCESS, RTStrGetCpNEx(&pszCur, &cch, &cp));
    EXPECT_EQ(0x20ACU, cp);
    EXPECT_EQ(1U, cch);
    EXPECT_EQ(VINF_SUCCESS, RTStrGetCpNEx(&pszCur, &cch, &cp));
    EXPECT_EQ(static_cast<RTUNICP>('!'), cp);
    EXPECT_EQ(0U, cch);
}

TEST(Utf8Encode, FormsAndTheUnencodable)
{
    // 0x7FF, 0x1FFFFF and 0x7FFFFFFF are the largest values for two, four and six bytes, and
    // 0x200000 is the first to need five. Surrogates, 0xFFFE, 0xFFFF and 0x80000000 become the
    // byte 0x7F with no error.
    struct { RTUNICP cp; std::string bytes; } const aCases[] = {
        { 0x41, "A" },
        { 0xE9, "\xC3\xA9" },
        { 0x7FF, "\xDF\xBF" },
        { 0x20AC, "\xE2\x82\xAC" },
        { 0xFFFD, "\xEF\xBF\xBD" },
        { 0x10FFFF, "\xF4\x8F\xBF\xBF" },
        { 0x1FFFFF, "\xF7\xBF\xBF\xBF" },
        { 0x200000, "\xF8\x88\x80\x80\x80" },
        { 0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF" },
        { 0xD800, "\x7F" },
        { 0xDFFF, "\x7F" },
        { 0xFFFE, "\x7F" },
        { 0xFFFF, "\x7F" },
        { 0x80000000, "\x7F" },
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.cp);
        // The longest form has six bytes, so the zero fill leaves ach terminated for RTStrGetCp
        // below, which gets no length.
        char ach[8] = {};
        char *pszEnd = RTStrPutCp(ach, c.cp);
        EXPECT_EQ(c.bytes, std::string(ach, pszEnd));
        if (c.bytes != "\x7F")
        {
            EXPECT_EQ(c.cp, RTStrGetCp(ach));
        }
    }
}

TEST(Utf8PrevCp, FindsTheLeadOnlyOfWellFormedSequences)
{
    // Offset 0 has two meanings: the lead is at the start, or no well-formed sequence ends at the
    // given position, in which case the start is returned. The continuation bytes found must match
    // what the lead announces: 0xC3 asks for one, so "lead too long" with two is refused.
    struct { const char *pszName; std::string bytes; size_t offExpected; } const aCases[] = {
        { "three-byte sequence",  "\xE2\x82\xAC", 0 },
        { "after ASCII",          "ab", 1 },
        { "two-byte after ASCII", "x\xC3\xA9", 1 },
        { "five-byte sequence",   "\xF8\x88\x80\x80\x80", 0 },
        { "stray continuation",   "a\x82", 0 },
        { "lead with nothing",    "a\xC3", 0 },
        { "lead too short",       "a\xE2\x82", 0 },
        { "lead too long",        "a\xC3\x82\x82", 0 },
        { "seven bytes",          "\xFC\x80\x80\x80\x80\x80\x80", 0 },
        { "start reached",        "\x82\x82", 0 },
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        const char *psz = c.bytes.c_str();
        EXPECT_EQ(psz + c.offExpected, RTStrPrevCp(psz, psz + c.bytes.size()));
    }
    const char *psz = "abc";
    EXPECT_EQ(psz, RTStrPrevCp(psz, psz));
    EXPECT_EQ(psz + 1, RTStrPrevCp(psz + 1, psz)); // not after the start
}

TEST(Utf8Purge, ReplacesEveryRejectedLeadByte)
{
    // Each rejected byte becomes one '?', so the text keeps its length and can be changed in
    // place. For "a\xE2\x82" the walk fails on 0xE2, moves one byte and fails again on 0x82: two
    // replacements.
    struct { std::string in; std::string out; size_t cReplaced; } const aCases[] = {
        { "a\xE2\x82", "a??", 2 },
        { "\xC0\x80x", "??x", 2 },
        { "ok \xC3\xA9\xF0\x9F\x98\x80", "ok \xC3\xA9\xF0\x9F\x98\x80", 0 },
        { "\xED\xA0\x80", "???", 3 },
    };
    for (const auto &c : aCases)
    {
        std::vector<char> buf(c.in.begin(), c.in.end());
        buf.push_back('\0');
        EXPECT_EQ(c.cReplaced, RTStrPurgeEncoding(buf.data()));
        EXPECT_EQ(c.out, buf.data());
        EXPECT_EQ(VINF_SUCCESS, RTStrValidateEncoding(buf.data()));
    }
}

TEST(Utf8Compare, ByteOrderWithUnitResults)
{
    // Unlike RTUtf16Cmp, differing bytes give just -1 or 1. A text that is a prefix of the other
    // sorts first.
    struct { const char *psz1; const char *psz2; int iExpected; } const aCases[] = {
        { nullptr, nullptr, 0 },
        { nullptr, "", -1 },
        { "", nullptr, 1 },
        { "abc", "abc", 0 },
        { "abc", "abcd", -1 },
        { "a", "z", -1 },
        { "z", "a", 1 },
        { "\xC3\xA9", "z", 1 }, // bytes compare unsigned
    };
    for (const auto &c : aCases)
        EXPECT_EQ(c.iExpected, RTStrCmp(c.psz1, c.psz2)) << (c.psz1 ? c.psz1 : "NULL") << " / " << (c.psz2 ? c.psz2 : "NULL");

    // The limit of 3 stops before the bytes that differ; with 4 they count. For two non-null texts
    // that differ, just the sign is tested here.
    EXPECT_EQ(0, RTStrNCmp("abcx", "abcy", 3));
    EXPECT_LT(RTStrNCmp("abcx", "abcy", 4), 0);
    EXPECT_GT(RTStrNCmp("\xC3", "a", 1), 0);
    EXPECT_EQ(-1, RTStrNCmp(nullptr, "a", 1));
    EXPECT_EQ(1, RTStrNCmp("a", nullptr, 1));
}

// ---- Conversions ----------------------------------------------------------------------------

/** ASCII, two-, three- and four-byte sequences, U+10FFFF and the first supplementary code point. */
const std::string g_strCorpus = "Plain ASCII, caf\xC3\xA9 \xCE\xA9\xD0\x96 \xE2\x82\xAC\xE6\x97\xA5"
                                "\xEF\xBF\xBD \xF0\x9F\x98\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF!";
// The same text as g_strCorpus, so the two must be changed together. The last three code points
// take a surrogate pair each.
const std::u16string g_wstrCorpus = u"Plain ASCII, caf\u00E9 \u03A9\u0416 \u20AC\u65E5\uFFFD "
                                    u"\U0001F600\U00010000\U0010FFFF!";

TEST(Utf8Convert, CorpusRoundTripsByteForByte)
{
    EXPECT_EQ(g_wstrCorpus.size(), RTStrCalcUtf16Len(g_strCorpus.c_str()));

    PRTUTF16 pwsz = nullptr;
    ASSERT_EQ(VINF_SUCCESS, RTStrToUtf16Tag(g_strCorpus.c_str(), &pwsz, "test"));
    EXPECT_EQ(g_wstrCorpus, std::u16string(pwsz));

    EXPECT_EQ(g_strCorpus.size(), RTUtf16CalcUtf8Len(pwsz));
    char *psz = nullptr;
    ASSERT_EQ(VINF_SUCCESS, RTUtf16ToUtf8Tag(pwsz, &psz, "test"));
    EXPECT_EQ(g_strCorpus, psz);
    RTStrFree(psz);
    RTUtf16Free(pwsz);
}

TEST(Utf8Convert, Utf16BufferProtocol)
{
    // The caller's buffer must be larger than the result; too small writes nothing.
    RTUTF16 awc[4] = { 0x1111, 0x1111, 0x1111, 0x1111 };
    PRTUTF16 pwsz = awc;
    size_t cwc = 0;
    // Four units leave no room for the terminator. The length is still reported, so the caller can
    // come back with cwc + 1 units, as the next call does.
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, RTStrToUtf16ExTag("abcd", RTSTR_MAX, &pwsz, 4, &cwc, "test"));
    EXPECT_EQ(4U, cwc);
    EXPECT_EQ(awc, pwsz);
    EXPECT_EQ(0x1111, awc[0]);

    RTUTF16 awc5[5];
    pwsz = awc5;
    EXPECT_EQ(VINF_SUCCESS, RTStrToUtf16ExTag("abcd", RTSTR_MAX, &pwsz, 5, &cwc, "test"));
    EXPECT_EQ(u"abcd", std::u16string(awc5));

    // Size 0 allocates length + 1, whatever *ppwsz held.
    pwsz = awc;
    EXPECT_EQ(VINF_SUCCESS, RTStrToUtf16ExTag("abcd", RTSTR_MAX, &pwsz, 0, &cwc, "test"));
    // Has to stop the test on failure, because the RTUtf16Free below must not be given awc.
    ASSERT_NE(awc, pwsz);
    EXPECT_EQ(u"abcd", std::u16string(pwsz));
    RTUtf16Free(pwsz);

    // A null buffer with a size asks for that much room (the sanitizers check the last unit).
    pwsz = nullptr;
    EXPECT_EQ(VINF_SUCCESS, RTStrToUtf16ExTag("ab", RTSTR_MAX, &pwsz, 16, &cwc, "test"));
    ASSERT_NE(nullptr, pwsz);
    EXPECT_EQ(2U, cwc);
    pwsz[15] = 0;
    RTUtf16Free(pwsz);

    // The input limit, and a sequence cut by it.
    pwsz = nullptr;
    // The limit of 3 ends before the two-byte character; a limit of 4 splits it, which fails
    // rather than giving a shorter text.
    EXPECT_EQ(VINF_SUCCESS, RTStrToUtf16ExTag("abc\xC3\xA9", 3, &pwsz, 0, &cwc, "test"));
    EXPECT_EQ(u"abc", std::u16string(pwsz));
    RTUtf16Free(pwsz);
    pwsz = awc;
    EXPECT_EQ(VERR_INVALID_UTF8_ENCODING, RTStrToUtf16ExTag("abc\xC3\xA9", 4, &pwsz, 0, &cwc, "test"));
    // The null is also the start value of the next call, which makes SIZE_MAX a size to allocate
    // and not room in a buffer.
    EXPECT_EQ(nullptr, pwsz);

    // A size no heap can hold is an allocation failure, not a wrapped size.
    EXPECT_EQ(VERR_NO_UTF16_MEMORY, RTStrToUtf16ExTag("a", RTSTR_MAX, &pwsz, SIZE_MAX, nullptr, "test"));
    EXPECT_EQ(nullptr, pwsz);
}

TEST(Utf8Convert, CodePointsKeepWhatUtf16Refuses)
{
    PRTUNICP paCps = nullptr;
    // The last two values are ones the UTF-16 conversion refuses; an RTUNICP holds them unchanged.
    // The array ends with a zero at index 4 and is released with RTMemFree.
    ASSERT_EQ(VINF_SUCCESS, RTStrToUni("A\xC3\xA9\xF4\x90\x80\x80\xFD\xBF\xBF\xBF\xBF\xBF", &paCps));
    EXPECT_EQ(0x41U, paCps[0]);
    EXPECT_EQ(0xE9U, paCps[1]);
    EXPECT_EQ(0x110000U, paCps[2]);
    EXPECT_EQ(0x7FFFFFFFU, paCps[3]);
    EXPECT_EQ(0U, paCps[4]);
    RTMemFree(paCps);

    paCps = reinterpret_cast<PRTUNICP>(&paCps);
    EXPECT_EQ(VERR_CODE_POINT_SURROGATE, RTStrToUni("\xED\xA0\x80", &paCps));
    EXPECT_EQ(nullptr, paCps);

    RTUNICP acp[3];
    paCps = acp;
    size_t cCps = 0;
    // Three code points need four elements with the terminator. Cutting the input to 2 makes the
    // same array large enough.
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, RTStrToUniEx("abc", RTSTR_MAX, &paCps, 3, &cCps));
    EXPECT_EQ(3U, cCps);
    EXPECT_EQ(VINF_SUCCESS, RTStrToUniEx("abc", 2, &paCps, 3, &cCps));
    EXPECT_EQ(0x62U, acp[1]);
    EXPECT_EQ(0U, acp[2]);

    paCps = nullptr;
    // With a null pointer the size is a request to allocate. Multiplying it by the element size
    // would wrap, so it has to fail as out of memory.
    EXPECT_EQ(VERR_NO_CODE_POINT_MEMORY, RTStrToUniEx("abc", RTSTR_MAX, &paCps, SIZE_MAX, nullptr));
    EXPECT_EQ(nullptr, paCps);
}

} // namespace
