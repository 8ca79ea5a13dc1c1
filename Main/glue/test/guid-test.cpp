// com::Guid: parsing, the three text forms and the null UUID.
#include <glue/bstr.h>
#include <glue/guid.h>
#include <glue/utf8str.h>

#include <gtest/gtest.h>

using com::Bstr;
using com::Guid;

namespace {

// Parses UUID texts and formats them again in plain, curly and UTF-16 form, then feeds in texts
// that must all end as the null UUID. Bad input shows up as an empty Guid, not as an exception.
TEST(Guid, TextForms)
{
    Guid const uuid("{C0FFEE00-1234-5678-9abc-def012345678}");
    ASSERT_FALSE(uuid.isEmpty());
    EXPECT_STREQ(uuid.toString().c_str(), "c0ffee00-1234-5678-9abc-def012345678");
    com::Utf8Str const strCurly = uuid.toStringCurly();
    // 36 characters of UUID text plus the two braces.
    EXPECT_EQ(strCurly.length(), 38u);
    EXPECT_STREQ(strCurly.c_str(), "{c0ffee00-1234-5678-9abc-def012345678}");
    EXPECT_TRUE(Guid(uuid.toUtf16()) == uuid);
    EXPECT_TRUE(Guid(strCurly) == uuid);

    GUID Out{};
    uuid.cloneTo(&Out);
    EXPECT_EQ(Out.Data1, 0xC0FFEE00u);
    EXPECT_EQ(Out.Data4[7], 0x78);
    // A null target is accepted and ignored.
    uuid.cloneTo(nullptr);
}

TEST(Guid, NullUuid)
{
    // The third text is one digit short, with 11 instead of 12 in its last group; the fourth is
    // well formed but null itself.
    for (const char *psz : {"", "not a uuid", "c0ffee00-1234-5678-9abc-def01234567", "00000000-0000-0000-0000-000000000000"})
    {
        Guid const uuid(psz);
        EXPECT_TRUE(uuid.isEmpty()) << psz;
        // Null in UTF-16, not the text of the null UUID.
        Bstr const bstr = uuid.toUtf16();
        EXPECT_TRUE(bstr.isEmpty()) << psz;
        Bstr bstrCopy(bstr);
        EXPECT_EQ(*bstrCopy.asOutParam(), nullptr);
        EXPECT_STREQ(uuid.toString().c_str(), "00000000-0000-0000-0000-000000000000");
    }
    EXPECT_TRUE(Guid(static_cast<CBSTR>(nullptr)).isEmpty());
    EXPECT_TRUE(Guid(Bstr()).isEmpty());
}

} // namespace
