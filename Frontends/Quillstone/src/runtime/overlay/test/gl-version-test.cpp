/*
 * Checks parseGLVersion, which packs major, minor and patch as major << 16, minor << 8 and patch,
 * so "4.2.0 vendor" gives 0x40200.
 */
#include <overlay/QuilGLCaps.h>

#include <gtest/gtest.h>

// Leading white space and zeros are skipped, and a major number of 0 gives 0: "0.9" is not 0x900.
TEST(GLVersion, ParsesVersionStrings)
{
    static const struct
    {
        const char *psz;
        int32_t iExpected;
    } s_aCases[] = {
        {"2.1 Mesa 22.3.6", 0x20100},
        {"4.2.0 vendor", 0x40200},
        {"1.2.1", 0x10201},
        {"0.9", 0},
        {" 3.0", 0x30000},
        {"\t\n003.1", 0x30100},
        {"4", 0x40000},
        {"4 vendor", 0x40000},
        {"", 0},
        {nullptr, 0},
        /* unmasked: a minor number of 256 carries into the major field */
        {"1.256", 0x20000},
        {"1.2.300", 0x1032c},
    };
    for (const auto &c : s_aCases)
        EXPECT_EQ(parseGLVersion(c.psz), c.iExpected) << (c.psz ? c.psz : "(null)");
}

// Covers stray characters and numbers that are too large: 99999 << 16 does not fit an int32_t.
TEST(GLVersion, MalformedStringsAreNegative)
{
    for (const char *psz : {"x.1", "2.1x", "2.1.x", "2x.1", "1-1", " 0 x", "99999.1", "1.99999999999"})
        EXPECT_LT(parseGLVersion(psz), 0) << psz;
}
