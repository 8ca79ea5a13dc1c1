// Strings: comparisons, bounded copies, searching, splitting, intersection and hex dumps.
#include "cr_mem.h"
#include "cr_string.h"

#include "fresh-process.h"

#include <string>
#include <vector>

namespace {

// Collects the strings up to the null entry that ends the list, then frees the list. The caller
// hands over ownership and must not use the pointer again.
std::vector<std::string> toVector(char **list)
{
    std::vector<std::string> v;
    for (char **pp = list; *pp; pp++)
        v.emplace_back(*pp);
    crFreeStrings(list);
    return v;
}

using Words = std::vector<std::string>;

TEST(CrString, SplitsIntoSeparatorCountPlusOnePieces)
{
    struct Case
    {
        const char *str;
        const char *sep;
        int maxSplits; // -1: crStrSplit
        Words pieces;
    };
    // A limit counts cuts, not pieces: 1 leaves "v=w" whole, 0 returns the text uncut, and 5 is
    // more than the separators present and changes nothing. Empty pieces are kept at the start, in
    // the middle and at the end. In "aaa" the search resumes after the first match, so a single
    // "a" is left.
    Case const cases[] = {
        { "a,,b", ",", -1, { "a", "", "b" } },
        { "", ",", -1, { "" } },
        { "a,", ",", -1, { "a", "" } },
        { ",a", ",", -1, { "", "a" } },
        { "a::b::c", "::", -1, { "a", "b", "c" } },
        { "aaa", "aa", -1, { "", "a" } },          // non-overlapping matches
        { "k=v=w", "=", 1, { "k", "v=w" } },
        { "k=v=w", "=", 0, { "k=v=w" } },
        { "k=v=w", "=", 5, { "k", "v", "w" } },
    };
    for (const Case &c : cases)
    {
        char **list = c.maxSplits < 0 ? crStrSplit(c.str, c.sep) : crStrSplitn(c.str, c.sep, c.maxSplits);
        EXPECT_EQ(toVector(list), c.pieces) << c.str << " at " << c.sep << " max " << c.maxSplits;
    }
}

TEST(CrString, IntersectsWordListsInFirstOrder)
{
    struct Case
    {
        const char *a;
        const char *b;
        const char *result;
    };
    // Each word of the result is followed by a blank, the last one too, and the order is that of
    // the first list.
    Case const cases[] = {
        { "GL_A GL_B GL_C", "GL_C GL_A", "GL_A GL_C " },
        { "GL_A GL_A", "GL_A", "GL_A GL_A " }, // duplicates of the first list stay
        { "GL_A", "GL_B", "" },
        { "GL_AB", "GL_A GL_B", "" },          // whole words only
    };
    for (const Case &c : cases)
    {
        char *psz = crStrIntersect(c.a, c.b);
        EXPECT_STREQ(psz, c.result) << c.a << " / " << c.b;
        crFree(psz);
    }
    // A null on either side gives null instead of an empty string, so there is nothing to free
    // here.
    EXPECT_EQ(crStrIntersect(nullptr, "x"), nullptr);
    EXPECT_EQ(crStrIntersect("x", nullptr), nullptr);
}

TEST(CrString, ComparesAsSignedBytes)
{
    EXPECT_EQ(crStrcmp("abc", "abc"), 0);
    EXPECT_EQ(crStrcmp("abd", "abc"), 1);
    // The result is the difference of the first unequal bytes. The shorter string supplies its
    // terminator, 0, against 'c', which gives -99.
    EXPECT_EQ(crStrcmp("ab", "abc"), -'c');
    EXPECT_EQ(crStrcmp("\x80", "a"), -128 - 'a'); // signed: 0x80 sorts below ASCII
    EXPECT_EQ(crStrncmp("abcX", "abcY", 3), 0);
    EXPECT_EQ(crStrncmp("x", "y", 0), 0);
    EXPECT_EQ(crStrncmp("ab", "abc", 5), -'c');
    EXPECT_EQ(crStrcasecmp("HeLLo", "hello"), 0);
    // These two characters lie 32 apart, just like the two cases of a letter, so folding by that
    // offset alone would wrongly make them equal.
    EXPECT_EQ(crStrcasecmp("[", "{"), '[' - '{'); // only letters fold
}

TEST(CrString, BoundedCopyWritesTerminatorOnlyWhenItFits)
{
    char buf[8];
    memset(buf, '#', sizeof(buf));
    // Three of five letters fit and no terminator is written, so the buffer is not a valid C
    // string afterwards. The next copy has room for 6, exactly the five letters and the
    // terminator.
    crStrncpy(buf, "hello", 3);
    EXPECT_EQ(std::string(buf, 8), "hel#####");
    crStrncpy(buf, "hello", 6);
    // The explicit length is needed because the expected text contains a null byte, at which the
    // constructor would otherwise stop.
    EXPECT_EQ(std::string(buf, 8), std::string("hello\0##", 8));
    memset(buf, '#', sizeof(buf));
    crStrncpy(buf, "hello", 0);
    EXPECT_EQ(buf[0], '#');
}

TEST(CrString, SearchesAndJoins)
{
    const char *abc = "abc";
    // An empty needle is found at the end of the text, unlike the standard strstr, which returns
    // its start.
    EXPECT_EQ(crStrstr(abc, ""), abc + 3);
    EXPECT_EQ(crStrstr(abc, "bc"), abc + 1);
    EXPECT_EQ(crStrstr(nullptr, "x"), nullptr);
    // crStrchr does not find the terminator, whereas crStrrchr below returns its position.
    EXPECT_EQ(crStrchr(abc, '\0'), nullptr);
    EXPECT_EQ(crStrrchr(abc, '\0'), abc + 3);
    EXPECT_EQ(crStrrchr("a/b/c", '/'), std::string("/c"));

    // A null piece is skipped like an empty string.
    char *psz = crStrjoin3("a", nullptr, "c");
    EXPECT_STREQ(psz, "ac");
    crFree(psz);
    psz = crStrndup("abcdef", 3);
    EXPECT_STREQ(psz, "abc");
    crFree(psz);
    EXPECT_EQ(crStrdup(nullptr), nullptr);
    EXPECT_EQ(crStrlen(nullptr), 0);
    EXPECT_EQ(crStrToInt(nullptr), 0);
    EXPECT_EQ(crStrToInt("42x"), 42);
    EXPECT_FLOAT_EQ(crStrToFloat("2.5e1"), 25.0f);
    EXPECT_TRUE(crIsDigit('7'));
    EXPECT_FALSE(crIsDigit('a'));
}

TEST(CrString, HexDumpsEndInDotsWhenCut)
{
    unsigned char bytes[] = { 1, 2, 3 };
    struct Case
    {
        int room;
        const char *text;
    };
    Case const cases[] = {
        { 100, "01 02 03" },
        { 8, "01 ..." },     // two bytes fitted, one is shown
        { 10, "01 02 03" },  // exactly enough
        { 3, "" },
    };
    for (const Case &c : cases)
    {
        // Larger than the biggest room, so buf[c.room] is a valid element in each case. The '#' it
        // is filled with must still be there after the call.
        char buf[128];
        memset(buf, '#', sizeof(buf));
        crBytesToString(buf, c.room, bytes, 3);
        EXPECT_STREQ(buf, c.text) << c.room;
        EXPECT_EQ(buf[c.room], '#') << "nothing written past the room of " << c.room;
    }
}

TEST(CrString, WordDumpsStayInsideTheirRoom)
{
    unsigned int words[] = { 1, 0xdeadbeef, 3 };
    struct Case
    {
        int room;
        int bytes;
        const char *text;
    };
    // The second number counts bytes, not words: 8 bytes are two words, and 3 bytes are less than
    // one and give an empty text. For 12 bytes, two words with the dots are 21 characters, and the
    // terminator makes 22.
    Case const cases[] = {
        { 100, 8, "00000001 deadbeef" },
        { 100, 3, "" },
        { 22, 12, "00000001 deadbeef ..." },
        // 21 bytes leave room for two words and the dots but not the terminator: one word.
        { 21, 12, "00000001 ..." },
    };
    for (const Case &c : cases)
    {
        char buf[128];
        memset(buf, '#', sizeof(buf));
        crWordsToString(buf, c.room, words, c.bytes);
        EXPECT_STREQ(buf, c.text) << c.room;
        EXPECT_EQ(buf[c.room], '#') << "nothing written past the room of " << c.room;
    }
}

} // namespace
