// System information: the answers on this machine against uname, the firmware texts from a
// fixture of the system's files, and the other platform's product table as a pure function.
#include <rt/err.h>
#include <rt/mp.h>
#include <rt/system.h>

#include <gtest/gtest.h>

#include "system-win-version.h"
#include "temp-dir.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Checks each query against an answer obtained in another way: a direct uname call, files the test
// has just written, or version records filled in by hand. The firmware test points the lookups at
// a temporary folder through RTMpTestSetRoot, a setting that reaches beyond the test and is
// therefore undone at its end. The product table needs no such setup, because rtSystemWinOSInfo
// works only from the record that version() builds and the item asked for.
TEST(RTSystemQueryOSInfo, AnswersFromUname)
{
    struct utsname Uts;
    ASSERT_EQ(uname(&Uts), 0);
    char szInfo[512];
    ASSERT_EQ(RTSystemQueryOSInfo(RTOSINFO_PRODUCT, szInfo, sizeof(szInfo)), VINF_SUCCESS);
    EXPECT_STREQ(szInfo, Uts.sysname);
    ASSERT_EQ(RTSystemQueryOSInfo(RTOSINFO_RELEASE, szInfo, sizeof(szInfo)), VINF_SUCCESS);
    EXPECT_STREQ(szInfo, Uts.release);
    ASSERT_EQ(RTSystemQueryOSInfo(RTOSINFO_VERSION, szInfo, sizeof(szInfo)), VINF_SUCCESS);
    EXPECT_STREQ(szInfo, Uts.version);
    ASSERT_EQ(RTSystemQueryOSInfo(RTOSINFO_SERVICE_PACK, szInfo, sizeof(szInfo)), VINF_SUCCESS);
    // An item with nothing to report on this system still succeeds, with an empty text.
    EXPECT_STREQ(szInfo, "");

    // A cut answer is reported as such.
    char szSmall[4];
    // Four bytes hold three characters and the terminator, so a release such as "6.1.0" comes back
    // as "6.1".
    EXPECT_EQ(RTSystemQueryOSInfo(RTOSINFO_RELEASE, szSmall, sizeof(szSmall)), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(std::string(szSmall), std::string(Uts.release).substr(0, 3));

    // A size of 0 counts as an overflow here, whereas RTSystemQueryDmiString calls it an invalid
    // parameter.
    EXPECT_EQ(RTSystemQueryOSInfo(RTOSINFO_PRODUCT, szInfo, 0), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTSystemQueryOSInfo(static_cast<RTSYSOSINFO>(5), szInfo, sizeof(szInfo)), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSystemQueryOSInfo(RTOSINFO_INVALID, szInfo, sizeof(szInfo)), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSystemQueryOSInfo(RTOSINFO_PRODUCT, nullptr, sizeof(szInfo)), VERR_INVALID_POINTER);
}

TEST(RTSystemQueryDmiString, FirmwareTextsFromTheSystemFiles)
{
    TempDir dir;
    // An ofstream creates a file but not its folders, so the path must exist first.
    std::filesystem::create_directories(dir / "sys/class/dmi/id");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before any query reads it.
    std::ofstream(dir / "sys/class/dmi/id/product_name") << "Example Board 3000\n";
    RTMpTestSetRoot(dir.path().c_str());

    char szBuf[256];
    EXPECT_EQ(RTSystemQueryDmiString(RTSYSDMISTR_PRODUCT_NAME, szBuf, sizeof(szBuf)), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "Example Board 3000");
    // A cut text is reported as such, as the operating-system queries do.
    char szSmall[8];
    // Eight bytes take the seven letters of "Example" and the terminator, so the cut falls just
    // before the space.
    EXPECT_EQ(RTSystemQueryDmiString(RTSYSDMISTR_PRODUCT_NAME, szSmall, sizeof(szSmall)), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szSmall, "Example");
    // The version file is missing: not supported, and the text is empty.
    std::strcpy(szBuf, "stale");
    // The buffer was filled with "stale" first, so an empty text afterwards can only come from the
    // call.
    EXPECT_EQ(RTSystemQueryDmiString(RTSYSDMISTR_PRODUCT_VERSION, szBuf, sizeof(szBuf)), VERR_NOT_SUPPORTED);
    EXPECT_STREQ(szBuf, "");

    // The other items come from their own files, without the kernel's line end.
    std::ofstream(dir / "sys/class/dmi/id/product_uuid") << "0c2a5e34-1b7d-4c6e-9f0a-2d3b4c5d6e7f\n";
    std::ofstream(dir / "sys/class/dmi/id/product_serial") << "SN-0042\n";
    std::ofstream(dir / "sys/class/dmi/id/sys_vendor") << "Example Works\n";
    static const struct { RTSYSDMISTR enmItem; const char *pszText; } s_aItems[] = {
        { RTSYSDMISTR_PRODUCT_UUID, "0c2a5e34-1b7d-4c6e-9f0a-2d3b4c5d6e7f" },
        { RTSYSDMISTR_PRODUCT_SERIAL, "SN-0042" },
        { RTSYSDMISTR_MANUFACTURER, "Example Works" },
    };
    for (auto const &Item : s_aItems)
    {
        // The item's number is printed on failure, since the loop gives no other hint of which row
        // failed.
        EXPECT_EQ(RTSystemQueryDmiString(Item.enmItem, szBuf, sizeof(szBuf)), VINF_SUCCESS) << Item.enmItem;
        EXPECT_STREQ(szBuf, Item.pszText);
    }
    // A file this user may not read: access denied with an empty text (root reads anything).
    if (geteuid() != 0)
    {
        // Has to follow the loop above, which still needs to read this file.
        std::filesystem::permissions(dir / "sys/class/dmi/id/product_serial", std::filesystem::perms::none);
        std::strcpy(szBuf, "stale");
        EXPECT_EQ(RTSystemQueryDmiString(RTSYSDMISTR_PRODUCT_SERIAL, szBuf, sizeof(szBuf)), VERR_ACCESS_DENIED);
        EXPECT_STREQ(szBuf, "");
    }

    EXPECT_EQ(RTSystemQueryDmiString(RTSYSDMISTR_PRODUCT_NAME, szBuf, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSystemQueryDmiString(RTSYSDMISTR_INVALID, szBuf, sizeof(szBuf)), VERR_INVALID_PARAMETER);
    // Both RTSYSDMISTR_INVALID and RTSYSDMISTR_END are refused, so neither end marker of the
    // enumeration passes as an item.
    EXPECT_EQ(RTSystemQueryDmiString(RTSYSDMISTR_END, szBuf, sizeof(szBuf)), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSystemQueryDmiString(RTSYSDMISTR_PRODUCT_NAME, nullptr, sizeof(szBuf)), VERR_INVALID_POINTER);
    RTMpTestSetRoot(nullptr);
}

// Builds a record for the table tests. Fields without a parameter, such as the service pack
// numbers and szCSDVersion, stay zero through the empty braces, and a test sets them afterwards
// when it needs them.
RTSYSWINVERSIONINFO version(uint32_t uPlatform, uint32_t uMajor, uint32_t uMinor, uint32_t uBuild, uint8_t bType = 1,
                            uint16_t fSuite = 0, uint32_t uProductInfo = 0)
{
    RTSYSWINVERSIONINFO Info{};
    Info.dwPlatformId = uPlatform;
    Info.dwMajorVersion = uMajor;
    Info.dwMinorVersion = uMinor;
    Info.dwBuildNumber = uBuild;
    Info.wProductType = bType;
    Info.wSuiteMask = fSuite;
    Info.uProductInfoType = uProductInfo;
    return Info;
}

TEST(RTSystemQueryOSInfo, OtherPlatformProductTable)
{
    // Rows sit on the edges where the answer changes. On platform 1 the build decides: for 4.0,
    // 949 is unknown, 950 is Windows 95 and 1081 is OSR 2. On platform 2 the version decides
    // first, then the product type, suite bits or product info: 5.1 of type 1 is Home with suite
    // bit 0x200 and Professional without it, and 6.0 of type 1 with product info 28 is Vista
    // Ultimate, but with 0 plain Vista.
    struct
    {
        RTSYSWINVERSIONINFO Info;
        const char *pszProduct;
    } const aCases[] = {
        { version(1, 4, 0, 950), "Windows 95" },
        { version(1, 4, 3, 0x04000000 | 1080), "Windows 95 (Service Pack 1)" },  // only the low 16 bits count
        { version(1, 4, 0, 1081), "Windows 95 (OSR 2)" },
        { version(1, 4, 0, 949), "Unknown 1 v4.0" },
        { version(1, 4, 10, 1998), "Windows 98" },
        { version(1, 4, 10, 2182), "Windows 98 (Service Pack 1)" },
        { version(1, 4, 10, 2222), "Windows 98 (Second Edition)" },
        { version(1, 4, 90, 3000), "Windows Me" },
        { version(2, 3, 51, 1057), "Windows NT 3.51" },
        { version(2, 4, 0, 1381), "Windows NT 4.0" },
        { version(2, 5, 0, 2195), "Windows 2000" },
        { version(2, 5, 1, 2600, 1, 0x200), "Windows XP Home" },
        { version(2, 5, 1, 2600, 1), "Windows XP Professional" },
        { version(2, 5, 1, 2600, 3), "Windows XP" },
        { version(2, 5, 2, 3790), "Windows 2003" },
        { version(2, 6, 0, 6000, 1, 0, 28), "Windows Vista Ultimate Edition" },
        { version(2, 6, 0, 6000, 1, 0, 15), "Windows Vista Server Enterprise Edition for Itanium-based Systems" },
        { version(2, 6, 0, 6000, 1, 0, 0), "Windows Vista" },
        { version(2, 6, 0, 6001, 3, 0, 1), "Windows 2008" },
        { version(2, 6, 1, 7601, 3), "Windows 7" },
        { version(2, 6, 2, 9200), "Unknown NT v6.2" },
        { version(3, 1, 2, 3), "Unknown 3 v1.2" },
    };
    for (const auto &Case : aCases)
    {
        // Adds the expected product name to a failure message, which identifies the row.
        SCOPED_TRACE(Case.pszProduct);
        char szBuf[512];
        rtSystemWinOSInfo(Case.Info, RTOSINFO_PRODUCT, szBuf, sizeof(szBuf));
        EXPECT_STREQ(szBuf, Case.pszProduct);
    }

    char szBuf[512];
    rtSystemWinOSInfo(version(2, 6, 1, 7601), RTOSINFO_RELEASE, szBuf, sizeof(szBuf));
    // The release is major, minor and build joined by dots.
    EXPECT_STREQ(szBuf, "6.1.7601");

    RTSYSWINVERSIONINFO Info = version(2, 6, 1, 7601);
    Info.wServicePackMajor = 1;
    rtSystemWinOSInfo(Info, RTOSINFO_SERVICE_PACK, szBuf, sizeof(szBuf));
    // The minor number is still 0 here and is left out; once it is 2, the text becomes "1.2".
    EXPECT_STREQ(szBuf, "1");
    Info.wServicePackMinor = 2;
    rtSystemWinOSInfo(Info, RTOSINFO_SERVICE_PACK, szBuf, sizeof(szBuf));
    EXPECT_STREQ(szBuf, "1.2");
    // With the major number back at 0 the text comes from szCSDVersion unchanged, and the minor
    // number, still 2, plays no part.
    Info.wServicePackMajor = 0;
    std::strcpy(Info.szCSDVersion, "Service Pack 6a");
    rtSystemWinOSInfo(Info, RTOSINFO_SERVICE_PACK, szBuf, sizeof(szBuf));
    EXPECT_STREQ(szBuf, "Service Pack 6a");
    // This record has no service pack fields set, so on platform 1 the answer comes from the
    // version: build 2000 of 4.10 gives "1", while build 1998 gives an empty text.
    rtSystemWinOSInfo(version(1, 4, 10, 2000), RTOSINFO_SERVICE_PACK, szBuf, sizeof(szBuf));
    EXPECT_STREQ(szBuf, "1");
    rtSystemWinOSInfo(version(1, 4, 10, 1998), RTOSINFO_SERVICE_PACK, szBuf, sizeof(szBuf));
    EXPECT_STREQ(szBuf, "");
}

} // namespace
