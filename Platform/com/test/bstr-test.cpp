// BSTR allocation: null versus empty, embedded 0 characters, the byte-count prefix.
#include <com/bstr.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(Bstr, NullIsNotEmpty)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);

    BSTR bstrEmpty = SysAllocString(u"");
    ASSERT_NE(bstrEmpty, nullptr);
    EXPECT_EQ(SysStringLen(bstrEmpty), 0u);
    EXPECT_EQ(bstrEmpty[0], 0);
    SysFreeString(bstrEmpty);

    // A length of 0 copies nothing from the source, yet the result is an allocated string holding
    // just its terminator, not null.
    BSTR bstrZeroLen = SysAllocStringLen(u"ignored", 0);
    ASSERT_NE(bstrZeroLen, nullptr);
    EXPECT_EQ(bstrZeroLen[0], 0);
    SysFreeString(bstrZeroLen);
}

TEST(Bstr, LengthComesFromThePrefixAndCountsEmbeddedZeros)
{
    BSTR bstr = SysAllocStringLen(u"a\0b", 3);
    ASSERT_NE(bstr, nullptr);
    EXPECT_EQ(SysStringLen(bstr), 3u);
    EXPECT_EQ(SysStringByteLen(bstr), 6u);
    EXPECT_EQ(bstr[1], 0);
    EXPECT_EQ(bstr[2], u'b');
    EXPECT_EQ(bstr[3], 0); // terminated after the text
    // The prefix lies in the four bytes right before the text and counts bytes: 3 characters of 2
    // bytes each give 6, terminator left out. It is copied with memcpy, so no typed read crosses
    // the string's start.
    uint32_t cbPrefix;
    std::memcpy(&cbPrefix, reinterpret_cast<uint8_t *>(bstr) - 4, 4);
    EXPECT_EQ(cbPrefix, 6u);
    SysFreeString(bstr);

    // SysAllocString copies up to the first 0.
    bstr = SysAllocString(u"ab\0cd");
    EXPECT_EQ(SysStringLen(bstr), 2u);
    SysFreeString(bstr);

    // No source: zero-filled.
    bstr = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(bstr, nullptr);
    // Index 4 is included on purpose, as it is the terminator after the four characters.
    for (unsigned i = 0; i <= 4; i++)
        EXPECT_EQ(bstr[i], 0);
    SysFreeString(bstr);
}

TEST(Bstr, LengthsThatOverflowThePrefixAreRefused)
{
    // 0x80000000 characters need 0x100000000 bytes, one more than the largest 32-bit prefix value.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
    EXPECT_EQ(SysAllocStringLen(nullptr, UINT32_MAX), nullptr);
}

} // namespace
