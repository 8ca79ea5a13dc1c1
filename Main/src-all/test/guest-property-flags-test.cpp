// The guest property flag texts: what parses, what does not, and what each word writes.
#include <main/guest-property-flags.h>

#include <rt/errcodes.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace guestProp;

TEST(GuestPropertyFlags, Parse)
{
    struct
    {
        const char *pszText;
        int rc;
        uint32_t fFlags;
    } const aCases[] = {
        {nullptr, VINF_SUCCESS, 0},
        {"", VINF_SUCCESS, 0},
        {"   ", VINF_SUCCESS, 0},
        {"TRANSIENT, RDONLYGUEST", VINF_SUCCESS, TRANSIENT | RDONLYGUEST},
        {"transient", VINF_SUCCESS, TRANSIENT},
        {"  ReadOnly  ,  transreset ,", VINF_SUCCESS, READONLY | TRANSRESET},
        {"RDONLYHOST,RDONLYHOST", VINF_SUCCESS, RDONLYHOST},
        {"TRANSRESET", VINF_SUCCESS, TRANSRESET},
        {",TRANSIENT", VERR_PARSE_ERROR, 0},
        {"TRANSIENT,,READONLY", VERR_PARSE_ERROR, 0},
        {"TRANSIENT READONLY", VERR_PARSE_ERROR, 0},
        {"TRANSIENTX", VERR_PARSE_ERROR, 0},
        {"TRANS", VERR_PARSE_ERROR, 0},
        {"NONE", VERR_PARSE_ERROR, 0},
    };
    for (const auto &c : aCases)
    {
        uint32_t fFlags = 0xdead;
        EXPECT_EQ(validateFlags(c.pszText, &fFlags), c.rc) << (c.pszText ? c.pszText : "(null)");
        EXPECT_EQ(fFlags, c.rc == VINF_SUCCESS ? c.fFlags : 0xdeadu) << "the word is written only on success";
    }
    EXPECT_EQ(validateFlags("TRANSIENT", nullptr), VERR_INVALID_POINTER);
}

TEST(GuestPropertyFlags, Write)
{
    struct
    {
        uint32_t fFlags;
        const char *pszText;
    } const aCases[] = {
        {0, ""},
        {TRANSIENT, "TRANSIENT"},
        {RDONLYGUEST, "RDONLYGUEST"},
        {RDONLYHOST, "RDONLYHOST"},
        {READONLY, "READONLY"},
        {TRANSIENT | RDONLYGUEST, "TRANSIENT, RDONLYGUEST"},
        {TRANSRESET, "TRANSIENT, TRANSRESET"},
        {TRANSRESET | TRANSIENT, "TRANSIENT, TRANSRESET"},
        {ALLFLAGS, "TRANSIENT, READONLY, TRANSRESET"},
        {TRANSIENT | READONLY | TRANSRESET, "TRANSIENT, READONLY, TRANSRESET"}, // 0x1C
        {RDONLYGUEST | TRANSRESET, "TRANSIENT, RDONLYGUEST, TRANSRESET"},       // the longest text
    };
    for (const auto &c : aCases)
    {
        char szText[MAX_FLAGS_LEN];
        ASSERT_EQ(writeFlags(c.fFlags, szText), VINF_SUCCESS) << c.fFlags;
        EXPECT_STREQ(szText, c.pszText);
        // Every written text parses back to the word (TRANSRESET brings TRANSIENT along).
        uint32_t fParsed = 0;
        EXPECT_EQ(validateFlags(szText, &fParsed), VINF_SUCCESS);
        EXPECT_EQ(fParsed, c.fFlags & TRANSRESET ? c.fFlags | TRANSIENT : c.fFlags);
    }
    // The longest text and its zero fill the room exactly (a shorter room overflowed on 0x14).
    EXPECT_EQ(std::strlen("TRANSIENT, RDONLYGUEST, TRANSRESET") + 1, MAX_FLAGS_LEN);

    char szText[MAX_FLAGS_LEN] = "unchanged";
    EXPECT_EQ(writeFlags(0x01, szText), VERR_INVALID_PARAMETER);
    EXPECT_EQ(writeFlags(0x20 | TRANSIENT, szText), VERR_INVALID_PARAMETER);
    EXPECT_STREQ(szText, "unchanged");
    EXPECT_EQ(writeFlags(TRANSIENT, nullptr), VERR_INVALID_POINTER);
}

TEST(GuestPropertyFlags, NameLookups)
{
    struct
    {
        uint32_t fFlag;
        const char *pszName;
    } const aCases[] = {
        {TRANSIENT, "TRANSIENT"}, {RDONLYGUEST, "RDONLYGUEST"}, {RDONLYHOST, "RDONLYHOST"},
        {READONLY, "READONLY"},   {TRANSRESET, "TRANSRESET"},   {NILFLAG, nullptr},
        {0x01, nullptr},          {TRANSIENT | TRANSRESET, nullptr},
    };
    for (const auto &c : aCases)
    {
        if (c.pszName)
            EXPECT_STREQ(flagName(c.fFlag), c.pszName);
        else
            EXPECT_EQ(flagName(c.fFlag), nullptr) << c.fFlag;
        EXPECT_EQ(flagNameLen(c.fFlag), c.pszName ? std::strlen(c.pszName) : 0u) << c.fFlag;
    }
}
