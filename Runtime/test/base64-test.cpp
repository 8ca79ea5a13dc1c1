// Base64 beyond what diag-base64 covers: invalid texts, short buffers and the end pointer.
#include <rt/base64.h>
#include <rt/err.h>

#include <gtest/gtest.h>

#include <string>

// Checks the status codes, lengths and end pointers of the Base64 calls at the edges of valid
// input. Bad texts go through both the decoder and the size query, which must agree, and the later
// tests cover optional padding, tight buffers and line breaks. The end pointer changes the rules:
// with it, decoding stops at foreign text and reports where, and without it the same text is an
// error.
TEST(RTBase64Decode, RejectsInvalidTexts)
{
    struct Case
    {
        const char *pszText;
        const char *pszWhy;
    };
    // A lone last character carries 6 bits, less than a byte. Two characters carry one byte and
    // need two pads, so "SG=" is one short.
    const Case aCases[] = {
        {"SGV5!", "a character outside the alphabet"},
        {"SGV5S", "a lone character in the last group"},
        {"SG=V5", "padding inside the text"},
        {"SGU=x", "text after the padding"},
        {"SG=", "one pad character where two belong"},
        {"SGV5=", "padding after a whole group"},
    };
    for (const Case &C : aCases)
    {
        uint8_t ab[16];
        // 99 is a marker: a failed decode must leave the size untouched.
        size_t cb = 99;
        EXPECT_EQ(RTBase64Decode(C.pszText, ab, sizeof(ab), &cb, nullptr), VERR_INVALID_BASE64_ENCODING) << C.pszWhy;
        EXPECT_EQ(cb, 99u) << C.pszWhy;
        EXPECT_EQ(RTBase64DecodedSize(C.pszText, nullptr), -1) << C.pszWhy;
    }
}

TEST(RTBase64Decode, PaddingMayBeLeftOutOrSpacedAndTheEndPointerStopsAtOtherText)
{
    uint8_t ab[8];
    size_t cb = 0;
    // Three characters give 18 bits, enough for the two bytes of "He", so the missing pad loses
    // nothing.
    EXPECT_EQ(RTBase64Decode("SGU", ab, sizeof(ab), &cb, nullptr), VINF_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ab), cb), "He");
    EXPECT_EQ(RTBase64Decode("S G\tU\r\n= \v", ab, sizeof(ab), &cb, nullptr), VINF_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ab), cb), "He");

    char *pszEnd = nullptr;
    const char *pszText = "SGV5;rest";
    EXPECT_EQ(RTBase64Decode(pszText, ab, sizeof(ab), &cb, &pszEnd), VINF_SUCCESS);
    EXPECT_EQ(cb, 3u);
    // The end pointer rests on the semicolon, the first character not consumed.
    EXPECT_EQ(pszEnd, pszText + 4);
    EXPECT_EQ(RTBase64DecodedSize(pszText, &pszEnd), 3);
    EXPECT_EQ(RTBase64DecodedSize(pszText, nullptr), -1);
}

TEST(RTBase64, ShortBuffersOverflow)
{
    uint8_t ab[2];
    EXPECT_EQ(RTBase64Decode("SGV5", ab, sizeof(ab), nullptr, nullptr), VERR_BUFFER_OVERFLOW);
    char sz[5];
    EXPECT_EQ(RTBase64Encode("Hey", 3, sz, 4, nullptr), VERR_BUFFER_OVERFLOW);   // no room for the terminator
    size_t cch = 0;
    EXPECT_EQ(RTBase64Encode("Hey", 3, sz, 5, &cch), VINF_SUCCESS);
    EXPECT_STREQ(sz, "SGV5");
    // The reported length leaves out the terminator, although the buffer needs room for it.
    EXPECT_EQ(cch, 4u);
}

TEST(RTBase64EncodedLength, CountsTheLineBreaks)
{
    // Groups of 4 characters per 3 bytes, plus 2 for each break between lines of 64. 48 bytes fill
    // one line without a break, 49 give 68 + 2 = 70, and 269 give 360 + 5 * 2 = 370.
    const std::pair<size_t, size_t> aCases[] = {{0, 0}, {1, 4}, {3, 4}, {6, 8}, {16, 24}, {48, 64}, {49, 70}, {269, 370},
                                                {3072, 4222}};
    for (auto [cbData, cchExpected] : aCases)
    {
        EXPECT_EQ(RTBase64EncodedLength(cbData), cchExpected) << cbData;
        std::string const strData(cbData, 'x');
        std::string strEnc(cchExpected + 1, '?');
        size_t cch = 0;
        ASSERT_EQ(RTBase64Encode(strData.data(), cbData, strEnc.data(), strEnc.size(), &cch), VINF_SUCCESS) << cbData;
        EXPECT_EQ(cch, cchExpected) << cbData;
        // Empty output has no last character, and cch - 1 would wrap.
        if (cch)
        {
            EXPECT_NE(strEnc[cch - 1], '\n') << cbData;
        }
    }
}
