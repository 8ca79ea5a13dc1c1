// RTCString and RTCError: buffer ownership, appending, formatting, comparing and searching.
#include <rt/cpp-error.h>
#include <rt/cpp-string.h>
#include <rt/err.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

// Checks the string class through its public calls, then the exception type that carries such a
// string. Every test builds its own strings, so the tests share no state and may run in any order.
// Ownership shows through mutableRaw() and capacity(): an empty string has no buffer, yet c_str()
// still returns a valid empty text. Comparison and search results come in pairs, case-sensitive
// and case-insensitive, so a change to one mode that leaks into the other shows up.
TEST(RTCString, EmptyOwnsNoBuffer)
{
    RTCString str;
    EXPECT_STREQ(str.c_str(), "");
    EXPECT_EQ(str.mutableRaw(), nullptr);
    EXPECT_EQ(str.capacity(), 0u);

    str = "";
    EXPECT_EQ(str.mutableRaw(), nullptr);
    str = "abc";
    EXPECT_EQ(str.length(), 3u);
    // The capacity includes the terminator: three characters plus one.
    EXPECT_EQ(str.capacity(), 4u);

    // Cut in place to nothing: jolt recounts and gives the buffer back.
    str.mutableRaw()[0] = '\0';
    str.jolt();
    EXPECT_TRUE(str.isEmpty());
    EXPECT_EQ(str.mutableRaw(), nullptr);

    RTCString strMoved("xy");
    // The move takes over the buffer, so the source is left with none.
    RTCString strTarget(std::move(strMoved));
    EXPECT_EQ(strMoved.mutableRaw(), nullptr);
    EXPECT_STREQ(strTarget.c_str(), "xy");

    EXPECT_EQ(RTCString("abc").substr(3).mutableRaw(), nullptr);
}

TEST(RTCString, AppendGrowsAndSurvivesItsOwnText)
{
    RTCString str("ab");
    // Source and destination are the same buffer here, so the text must still be readable after
    // the buffer has been reallocated.
    str.append(str);
    EXPECT_STREQ(str.c_str(), "abab");
    // A piece of our own buffer, appended while the buffer has to grow.
    for (int i = 0; i < 6; i++)
        str.append(str.c_str() + 1);
    EXPECT_EQ(str.length(), std::strlen(str.c_str()));
    // Each round adds the current length minus one: 4 + 3 = 7, 7 + 6 = 13, and so on up to 97 + 96
    // = 193.
    EXPECT_EQ(str.length(), 4u + 3 + 6 + 12 + 24 + 48 + 96);

    RTCString strChars;
    for (char ch = 'a'; ch <= 'z'; ch++)
        strChars += ch;
    EXPECT_STREQ(strChars.c_str(), "abcdefghijklmnopqrstuvwxyz");
    EXPECT_GE(strChars.capacity(), 27u);

    strChars.reserve(1000);
    EXPECT_EQ(strChars.capacity(), 1000u);
    strChars.reserve(10); // never shrinks
    EXPECT_EQ(strChars.capacity(), 1000u);
    // Null and zero-length text add nothing, and append returns the string so that calls can be
    // chained.
    strChars.append(nullptr).append("", 0);
    EXPECT_EQ(strChars.length(), 26u);

    EXPECT_STREQ((RTCString("a") + "b" + RTCString("c")).c_str(), "abc");
}

TEST(RTCString, PrintfUsesTheRuntimeFormats)
{
    RTCString str("old text");
    str.printf("%s=%d %Rrc", "n", 42, VERR_NO_MEMORY);
    EXPECT_STREQ(str.c_str(), "n=42 VERR_NO_MEMORY");
    str.printf("%s", "");
    EXPECT_TRUE(str.isEmpty());
}

TEST(RTCString, ComparisonsWithACaseFlag)
{
    struct Case
    {
        const char *psz1;
        const char *psz2;
        int iSensitive;   // sign of the case-sensitive comparison
        int iInsensitive; // sign ignoring case
    };
    // A null argument compares like an empty string. In the ß row the first four letters fold
    // alike, then ß sorts above S, so the result stays positive.
    static const Case s_aCases[] = {
        {"abc", "abc", 0, 0},
        {"ABC", "abc", -1, 0},
        {"Straße", "STRASSE", 1, 1}, // folding never changes the length
        {"Ärger", "ärger", -1, 0},
        {"", nullptr, 0, 0},
        {"a", "", 1, 1},
        {"a", "b", -1, -1},
    };
    // Only the sign is compared, so the size of the returned number may change freely.
    auto sign = [](int i) { return i < 0 ? -1 : i > 0 ? 1 : 0; };
    for (auto const &c : s_aCases)
    {
        RTCString const str(c.psz1);
        EXPECT_EQ(sign(str.compare(c.psz2)), c.iSensitive) << c.psz1;
        EXPECT_EQ(sign(str.compare(c.psz2, RTCString::CaseInsensitive)), c.iInsensitive) << c.psz1;
    }
    EXPECT_TRUE(RTCString("MiXed").equalsIgnoreCase("mixed"));
    EXPECT_FALSE(RTCString("MiXed").equals("mixed"));

    // The ordering of map keys is the byte order.
    std::map<RTCString, int> map{{"b", 2}, {"B", 1}, {"a", 3}};
    // 'B' (0x42) sorts before 'a' (0x61); an ordering that ignored case would put "a" first.
    EXPECT_STREQ(map.begin()->first.c_str(), "B");
}

TEST(RTCString, StartsEndsContainsFindAndSubstr)
{
    RTCString const str("Machine.quil-prev");
    EXPECT_TRUE(str.startsWith("Machine"));
    EXPECT_FALSE(str.startsWith("machine"));
    EXPECT_TRUE(str.startsWith("MACHINE", RTCString::CaseInsensitive));
    EXPECT_TRUE(str.startsWith(""));
    EXPECT_FALSE(RTCString("ab").startsWith("abc"));
    EXPECT_TRUE(str.endsWith("-prev"));
    EXPECT_TRUE(str.endsWith("-PREV", RTCString::CaseInsensitive));
    EXPECT_FALSE(RTCString("v").endsWith("prev"));
    EXPECT_TRUE(str.contains(".quil"));
    EXPECT_TRUE(str.contains(".QUIL", RTCString::CaseInsensitive));
    EXPECT_FALSE(str.contains(".QUIL"));

    EXPECT_EQ(str.find("e"), 6u);
    EXPECT_EQ(str.find("e", 7), 15u);
    EXPECT_EQ(str.find("l", 0), 11u);
    EXPECT_EQ(str.find("zz"), RTCString::npos);
    // An empty needle is found at the start offset itself, even at the very end, but an offset
    // beyond the end finds nothing.
    EXPECT_EQ(str.find("", 5), 5u);
    EXPECT_EQ(str.find("", str.length()), str.length());
    EXPECT_EQ(str.find("e", 100), RTCString::npos);

    EXPECT_STREQ(str.substr(8).c_str(), "quil-prev");
    EXPECT_STREQ(str.substr(8, 4).c_str(), "quil");
    // A count that is too large is clipped: from offset 15 of 17 only two characters remain.
    EXPECT_STREQ(str.substr(15, 100).c_str(), "ev");
    EXPECT_TRUE(str.substr(100).isEmpty());

    RTCString strUpper("gäste");
    EXPECT_STREQ(strUpper.toUpper().c_str(), "GÄSTE");
    // ä and Ä both take two bytes in UTF-8, so the byte length stays 6.
    EXPECT_EQ(strUpper.length(), std::strlen("GÄSTE"));
}

TEST(RTCError, CarriesItsMessage)
{
    try
    {
        throw RTCError(RTCString("bad file: ") + "x.xml");
    }
    catch (const std::exception &e)
    {
        EXPECT_STREQ(e.what(), "bad file: x.xml");
    }
    RTCError const err("");
    EXPECT_STREQ(err.what(), "");
}

} // namespace
