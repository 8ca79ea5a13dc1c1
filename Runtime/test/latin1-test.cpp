// Latin-1: to and from UTF-8, and to UTF-16.
#include <rt/latin1.h>
#include <rt/string.h>
#include <rt/utf16.h>
#include <rt/utf8.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Latin1, FromUtf8NeedsCodePointsUpToFF)
{
    // A null pszLatin1 marks a case that fails. The expected length is then ~0 from the Ex call
    // and 0 from the plain one, which has no status to return.
    struct { const char *pszName; const char *pszUtf8; int rc; const char *pszLatin1; } const aCases[] = {
        { "ASCII and the top of Latin-1", "A\xC3\xA9\xC3\xBF", VINF_SUCCESS, "A\xE9\xFF" },
        { "empty", "", VINF_SUCCESS, "" },
        { "euro sign", "a\xE2\x82\xAC", VERR_NO_TRANSLATION, nullptr },
        { "beyond UTF-16", "\xF4\x90\x80\x80", VERR_NO_TRANSLATION, nullptr },
        { "bad sequence", "\xC3\x41", VERR_INVALID_UTF8_ENCODING, nullptr },
        { "encoded surrogate", "\xED\xA0\x80", VERR_CODE_POINT_SURROGATE, nullptr },
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        // The odd start value shows that the call also sets the length when it fails.
        size_t cch = 42;
        EXPECT_EQ(c.rc, RTStrCalcLatin1LenEx(c.pszUtf8, RTSTR_MAX, &cch));
        EXPECT_EQ(c.pszLatin1 ? std::strlen(c.pszLatin1) : ~size_t(0), cch);
        EXPECT_EQ(c.pszLatin1 ? std::strlen(c.pszLatin1) : 0U, RTStrCalcLatin1Len(c.pszUtf8));
        // A pointer that is not null to begin with proves that a failure resets it. The free at
        // the end of the loop relies on that, as it runs for failed cases too.
        char *psz = reinterpret_cast<char *>(&cch);
        EXPECT_EQ(c.rc, RTStrToLatin1Tag(c.pszUtf8, &psz, "test"));
        if (c.pszLatin1)
        {
            EXPECT_STREQ(c.pszLatin1, psz);
        }
        else
        {
            EXPECT_EQ(nullptr, psz);
        }
        RTStrFree(psz);
    }
}

TEST(Latin1, FromUtf8ExLimitAndBuffer)
{
    char ach[3] = { 'x', 'x', 'x' };
    char *psz = ach;
    size_t cch = 0;
    // Three characters and the terminator need 4 bytes, but there are 3. The needed length still
    // comes back and the buffer stays untouched.
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, RTStrToLatin1ExTag("\xC3\xA9\xC3\xA9\xC3\xA9", RTSTR_MAX, &psz, sizeof(ach), &cch, "test"));
    EXPECT_EQ(3U, cch);
    EXPECT_EQ('x', ach[0]);
    // The limit cuts the second sequence, so the length pass stops there with an error.
    EXPECT_EQ(VERR_INVALID_UTF8_ENCODING, RTStrToLatin1ExTag("\xC3\xA9\xC3\xA9", 3, &psz, sizeof(ach), &cch, "test"));
    // Two characters and the terminator fill the 3 bytes exactly.
    EXPECT_EQ(VINF_SUCCESS, RTStrToLatin1ExTag("\xC3\xA9\xC3\xA9", 4, &psz, sizeof(ach), &cch, "test"));
    EXPECT_STREQ("\xE9\xE9", ach);
}

TEST(Latin1, ToUtf8AndUtf16)
{
    const char *pszLatin1 = "A\xE9\xFF z";
    // One byte for each of A, the blank and z, and two for each of the others: 3 + 4 = 7.
    EXPECT_EQ(7U, RTLatin1CalcUtf8Len(pszLatin1));
    size_t cch = 0;
    // The limit counts Latin-1 characters and not output bytes: A and \xE9 give 1 + 2 = 3.
    EXPECT_EQ(VINF_SUCCESS, RTLatin1CalcUtf8LenEx(pszLatin1, 2, &cch));
    EXPECT_EQ(3U, cch);

    char *psz = nullptr;
    ASSERT_EQ(VINF_SUCCESS, RTLatin1ToUtf8Tag(pszLatin1, &psz, "test"));
    EXPECT_STREQ("A\xC3\xA9\xC3\xBF z", psz);
    RTStrFree(psz);

    // The caller's buffer needs room for the terminator; a two-byte form is never split.
    char ach[4];
    psz = ach;
    // Three characters take 5 bytes, while the buffer holds 3 and the terminator.
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, RTLatin1ToUtf8ExTag(pszLatin1, 3, &psz, sizeof(ach), &cch, "test"));
    EXPECT_EQ(5U, cch);
    EXPECT_EQ(VINF_SUCCESS, RTLatin1ToUtf8ExTag(pszLatin1, 2, &psz, sizeof(ach), &cch, "test"));
    EXPECT_STREQ("A\xC3\xA9", ach);

    EXPECT_EQ(5U, RTLatin1CalcUtf16Len(pszLatin1));
    size_t cwc = 0;
    EXPECT_EQ(VINF_SUCCESS, RTLatin1CalcUtf16LenEx(pszLatin1, 3, &cwc));
    EXPECT_EQ(3U, cwc);
    PRTUTF16 pwsz = nullptr;
    ASSERT_EQ(VINF_SUCCESS, RTLatin1ToUtf16Tag(pszLatin1, &pwsz, "test"));
    EXPECT_EQ(u"A\u00E9\u00FF z", std::u16string(pwsz));
    RTUtf16Free(pwsz);

    RTUTF16 awc[2];
    pwsz = awc;
    // The room is counted in UTF-16 units, terminator included, so 2 units hold one character.
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, RTLatin1ToUtf16ExTag(pszLatin1, RTSTR_MAX, &pwsz, 2, &cwc, "test"));
    EXPECT_EQ(5U, cwc);
    EXPECT_EQ(VINF_SUCCESS, RTLatin1ToUtf16ExTag(pszLatin1, 1, &pwsz, 2, &cwc, "test"));
    EXPECT_EQ(u"A", std::u16string(awc));
}

} // namespace
