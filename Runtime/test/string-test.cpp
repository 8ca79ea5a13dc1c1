// The string toolkit: heap strings, bounded copies, stripping, searching and versions.
#include <rt/err.h>
#include <rt/string.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <string>

namespace {

TEST(RTStrAlloc, ZeroBytesGiveAnEmptyString)
{
    char *psz = RTStrAlloc(0);
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, "");
    RTStrFree(psz);

    // An invalid pointer on purpose: the call must overwrite it without reading or freeing what it
    // points to.
    psz = reinterpret_cast<char *>(1);
    EXPECT_EQ(RTStrAllocEx(&psz, 16), VINF_SUCCESS);
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, "");
    RTStrFree(psz);
    RTStrFree(nullptr);
}

TEST(RTStrRealloc, FreesGrowsAndShrinksTerminated)
{
    char *psz = nullptr;
    // Starting from null, this works as an allocation and gives an empty string.
    ASSERT_EQ(RTStrRealloc(&psz, 8), VINF_SUCCESS);
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, "");
    std::strcpy(psz, "abcde");

    // The size includes the terminator, so 3 bytes keep two characters and the text is terminated
    // again.
    ASSERT_EQ(RTStrRealloc(&psz, 3), VINF_SUCCESS);
    EXPECT_STREQ(psz, "ab");

    // Size 0 frees the block and clears the pointer, so no free follows.
    EXPECT_EQ(RTStrRealloc(&psz, 0), VINF_SUCCESS);
    EXPECT_EQ(psz, nullptr);
}

TEST(RTStrDup, CopiesAndLimits)
{
    char *psz = RTStrDup("hello");
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, "hello");
    RTStrFree(psz);

    psz = RTStrDupN("hello", 3);
    EXPECT_STREQ(psz, "hel");
    RTStrFree(psz);
    // A limit beyond the end is harmless: the copy stops at the terminator.
    psz = RTStrDupN("hi", 10);
    EXPECT_STREQ(psz, "hi");
    RTStrFree(psz);

    psz = nullptr;
    EXPECT_EQ(RTStrDupEx(&psz, "x"), VINF_SUCCESS);
    EXPECT_STREQ(psz, "x");
    RTStrFree(psz);
}

TEST(RTStrAAppend, AppendsOnceAndTreatsNullAsEmpty)
{
    char *psz = nullptr;
    EXPECT_EQ(RTStrAAppend(&psz, "abc"), VINF_SUCCESS);
    EXPECT_STREQ(psz, "abc");
    EXPECT_EQ(RTStrAAppend(&psz, nullptr), VINF_SUCCESS);
    EXPECT_STREQ(psz, "abc");
    // RTSTR_MAX stands for the whole string up to its terminator.
    EXPECT_EQ(RTStrAAppendN(&psz, "defghijklm", RTSTR_MAX), VINF_SUCCESS);
    EXPECT_STREQ(psz, "abcdefghijklm");
    EXPECT_EQ(RTStrAAppendN(&psz, "", RTSTR_MAX), VINF_SUCCESS);
    // Just "no" is taken, and the limit of 0 on the next line adds nothing.
    EXPECT_EQ(RTStrAAppendN(&psz, "nopq", 2), VINF_SUCCESS);
    EXPECT_EQ(RTStrAAppendN(&psz, "zzz", 0), VINF_SUCCESS);
    EXPECT_STREQ(psz, "abcdefghijklmno");
    RTStrFree(psz);

    psz = nullptr;
    // With no pairs there is nothing to append, and the pointer stays null.
    EXPECT_EQ(RTStrAAppendExN(&psz, 0), VINF_SUCCESS);
    EXPECT_EQ(psz, nullptr);
    // The count is the number of string and limit pairs. They give "a", "b", "cdefg", "hi" and the
    // rest from 'j', which join up to the alphabet without gaps or doubles.
    EXPECT_EQ(RTStrAAppendExN(&psz, 5, "a", size_t(1), "bc", size_t(1), "cdefg", RTSTR_MAX, "hijkl", size_t(2),
                              "jklmnopqrstuvwxyz", RTSTR_MAX),
              VINF_SUCCESS);
    EXPECT_STREQ(psz, "abcdefghijklmnopqrstuvwxyz");
    // A null string counts as empty even with RTSTR_MAX, and the pair after it is still handled.
    EXPECT_EQ(RTStrAAppendExN(&psz, 2, static_cast<const char *>(nullptr), RTSTR_MAX, "!", RTSTR_MAX), VINF_SUCCESS);
    EXPECT_STREQ(psz, "abcdefghijklmnopqrstuvwxyz!");
    RTStrFree(psz);
}

TEST(RTStrATruncate, ShrinksOnlyWhenWorthIt)
{
    char *psz = RTStrDup("abc");
    char *const pszOrg = psz;
    // Truncating cannot lengthen: 10 is more than the 3 characters there, and the refusal leaves
    // pointer and text as they were.
    EXPECT_EQ(RTStrATruncate(&psz, 10), VERR_OUT_OF_RANGE);
    EXPECT_EQ(psz, pszOrg);
    EXPECT_STREQ(psz, "abc");
    EXPECT_EQ(RTStrATruncate(&psz, 3), VINF_SUCCESS);
    EXPECT_STREQ(psz, "abc");
    EXPECT_EQ(RTStrATruncate(&psz, 0), VINF_SUCCESS);
    EXPECT_STREQ(psz, "");
    RTStrFree(psz);

    // A 12-byte string: only the terminator moves.
    psz = RTStrDup("abcdefghijkl");
    EXPECT_EQ(RTStrATruncate(&psz, 10), VINF_SUCCESS);
    EXPECT_STREQ(psz, "abcdefghij");
    RTStrFree(psz);

    // A 100-byte string: the block is reallocated to 11 bytes.
    psz = RTStrDup(std::string(100, 'x').c_str());
    EXPECT_EQ(RTStrATruncate(&psz, 10), VINF_SUCCESS);
    EXPECT_STREQ(psz, "xxxxxxxxxx");
    // The allocator may round 11 bytes up, so the check uses a loose bound that the old block of
    // 101 bytes could not meet.
    EXPECT_LT(malloc_usable_size(psz), 64u);
    RTStrFree(psz);

    psz = nullptr;
    // A null string has length 0, so truncating to 0 succeeds and to 1 is out of range.
    EXPECT_EQ(RTStrATruncate(&psz, 0), VINF_SUCCESS);
    EXPECT_EQ(RTStrATruncate(&psz, 1), VERR_OUT_OF_RANGE);
}

TEST(RTStrCopy, BoundedCopies)
{
    char szBuf[8];
    // Four bytes hold three characters and the terminator. On overflow the part that fits is still
    // copied and terminated.
    EXPECT_EQ(RTStrCopy(szBuf, 4, "abcd"), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szBuf, "abc");
    EXPECT_EQ(RTStrCopy(szBuf, 4, "abc"), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "abc");
    // The limit cuts the source to "abc", which fits, so the same text is no overflow here.
    EXPECT_EQ(RTStrCopyEx(szBuf, 4, "abcd", 3), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "abc");
    EXPECT_EQ(RTStrCopyEx(szBuf, 4, "ab", RTSTR_MAX), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "ab");
    // A marker: a buffer of 0 bytes has no room even for a terminator, so nothing may be written.
    szBuf[0] = 'X';
    EXPECT_EQ(RTStrCopy(szBuf, 0, "a"), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(szBuf[0], 'X');
}

TEST(RTStrCopyP, ChainsAndStopsAtTheEnd)
{
    char szBuf[6];
    char *psz = szBuf;
    size_t cb = sizeof(szBuf);
    EXPECT_EQ(RTStrCopyP(&psz, &cb, "ab"), VINF_SUCCESS);
    EXPECT_EQ(RTStrCopyP(&psz, &cb, "cd"), VINF_SUCCESS);
    // After "abcd" two bytes are left: 'e' takes one and the terminator the other. The pointer
    // then stands on the terminator and the size on 1, so a further call fails without moving
    // either.
    EXPECT_EQ(RTStrCopyP(&psz, &cb, "ef"), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szBuf, "abcde");
    EXPECT_EQ(cb, 1u);
    EXPECT_EQ(psz, &szBuf[5]);
    EXPECT_EQ(RTStrCopyP(&psz, &cb, "g"), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(psz, &szBuf[5]);

    size_t cbNone = 0;
    char *pszNone = szBuf;
    EXPECT_EQ(RTStrCopyP(&pszNone, &cbNone, "x"), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(pszNone, szBuf);
    EXPECT_STREQ(szBuf, "abcde");
}

TEST(RTStrEnd, FindsTheTerminatorWithinTheLimit)
{
    const char sz[] = "abc";
    // The limit counts the terminator: it is the fourth byte, so a limit of 3 does not reach it.
    EXPECT_EQ(RTStrEnd(sz, 4), &sz[3]);
    EXPECT_EQ(RTStrEnd(sz, 3), nullptr);
    EXPECT_EQ(RTStrEnd(sz, RTSTR_MAX), &sz[3]);
    // When no terminator is found within the limit, the length is the limit itself.
    EXPECT_EQ(RTStrNLen(sz, 2), 2u);
    EXPECT_EQ(RTStrNLen(sz, RTSTR_MAX), 3u);

    EXPECT_STREQ(RTStrStr("haystack", "st"), "stack");
    EXPECT_EQ(RTStrStr("haystack", "x"), nullptr);
    EXPECT_EQ(RTStrStr(static_cast<const char *>(nullptr), "x"), nullptr);
    EXPECT_EQ(RTStrStr("x", nullptr), nullptr);
}

TEST(RTStrStrip, WhiteSpaceOnBothSides)
{
    char sz1[] = "  a \t";
    // Stripping works in place: the result points into the array behind the leading blanks, and
    // the end is cut there. It must not be freed as a string of its own.
    char *psz = RTStrStrip(sz1);
    EXPECT_EQ(psz, &sz1[2]);
    EXPECT_STREQ(psz, "a");

    char sz2[] = "\v\f\r\n x y\r\n";
    // The left strip just moves the returned pointer. It runs before the right strip, which cuts
    // the line end out of the array itself.
    EXPECT_STREQ(RTStrStripL(sz2), "x y\r\n");
    EXPECT_STREQ(RTStrStripR(sz2), "\v\f\r\n x y");

    // Nothing but white space: the string ends up empty.
    char sz3[] = " \t ";
    EXPECT_STREQ(RTStrStripR(sz3), "");
    char sz4[] = "";
    EXPECT_STREQ(RTStrStrip(sz4), "");
}

TEST(RTStrVersionCompare, Table)
{
    // Parts compare as numbers, so 1.2 is below 1.10 and 45.006 equals 45.6, and missing parts
    // count as 0. Upper-case pre-release words such as BETA1 sort below the plain version, while
    // other suffixes sort above it. A pre-release word without a number counts as number 1, which
    // makes ALPHA and ALPHA1 equal.
    static const struct { const char *pszVer1, *pszVer2; int iResult; } s_aCases[] = {
        { "1.0.0", "1", 0 },
        { "1", "1.0.3.0", -1 },
        { "0100", "100", 0 },
        { "45.006", "45.6", 0 },
        { "23.206", "23.06", 1 },
        { "asdf234", "1.4.5", 1 },
        { "12.foo006", "12.6", 1 },
        { "3.1.0_BETA1r12345", "3.1.0", -1 },
        { "3.1.0_BETA2-r12345", "3.1.0_BETA1-r12345", 1 },
        { "3.1.0_BETA2-r12345", "3.1.0_BETA999-r12345", -1 },
        { "4.0.0_ALPHA1r68482", "4.0.0_ALPHAr68482", 0 },
        { "4.0.0_ALPHAr68483", "4.0.0_BETAr68783", -1 },
        { "4.0.6", "4.0.6_Ubuntu", -1 },
        { "4.0.6_Windows", "4.0.6", 1 },
        { "3.1.0_BETA", "3.1.0_ABC", -1 },
        { "3.1.0_RC1", "3.1.0_BETA3", 1 },
        // mixed case is not a pre-release word, but text compares case-insensitively
        { "3.1.0_Beta2", "3.1.0", 1 },
        { "3.1.0_Beta2", "3.1.0_beta2", 0 },
        { "3.1.0_BETA2", "3.1.0_Beta2", -1 },
        { "", "", 0 },
        { "", "0", 0 },
        { "1.2", "1.10", -1 },
        { "99999999999", "1", 1 },
    };
    for (const auto &c : s_aCases)
    {
        EXPECT_EQ(RTStrVersionCompare(c.pszVer1, c.pszVer2), c.iResult) << c.pszVer1 << " vs " << c.pszVer2;
        // The swapped call must give the exact opposite, so both directions of each row are
        // covered and the results are held to -1, 0 and 1.
        EXPECT_EQ(RTStrVersionCompare(c.pszVer2, c.pszVer1), -c.iResult) << c.pszVer2 << " vs " << c.pszVer1;
    }
}

} // namespace
