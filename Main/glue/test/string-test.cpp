// com::Utf8Str and com::Bstr: null versus empty, conversions both ways, conversion failures
// with their release-log lines, handing out, and the path cuts.
#include <glue/bstr.h>
#include <glue/utf8str.h>

#include "release-log-capture.h"

#include <rt/err.h>
#include <rt/log.h>


#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

using com::Bstr;
using com::Utf8Str;

namespace {

TEST(Bstr, NullEmptyAndRaw)
{
    Bstr const bstrNull;
    ASSERT_NE(bstrNull.raw(), nullptr);
    EXPECT_EQ(bstrNull.raw()[0], 0);
    EXPECT_EQ(SysStringLen(bstrNull.raw()), 0u); // reads the static's prefix, not stray memory
    EXPECT_TRUE(bstrNull.isEmpty());

    Bstr bstr;
    bstr.copyFromN("", 10);
    EXPECT_EQ(*bstr.asOutParam(), nullptr);
    bstr.copyFromN("abc", 0);
    EXPECT_EQ(*bstr.asOutParam(), nullptr);
    EXPECT_TRUE(Bstr(u"").isEmpty());
    EXPECT_TRUE(Bstr(u"") == bstrNull);

    // Handing out a null string gives an allocated empty BSTR, never null.
    BSTR bstrOut = nullptr;
    bstrNull.cloneTo(&bstrOut);
    ASSERT_NE(bstrOut, nullptr);
    EXPECT_EQ(SysStringLen(bstrOut), 0u);
    SysFreeString(bstrOut);
    Bstr bstrDetach;
    bstrDetach.detachTo(&bstrOut);
    ASSERT_NE(bstrOut, nullptr);
    SysFreeString(bstrOut);
    bstrNull.cloneTo(nullptr);

    bstrOut = nullptr;
    Utf8Str().cloneTo(&bstrOut);
    ASSERT_NE(bstrOut, nullptr);
    EXPECT_EQ(SysStringLen(bstrOut), 0u);
    SysFreeString(bstrOut);
}

TEST(Bstr, EmbeddedZeroEndsTheText)
{
    BSTR bstrIn = SysAllocStringLen(u"ab\0cd", 5);
    Bstr const bstr(bstrIn);
    EXPECT_EQ(bstr.length(), 2u);
    EXPECT_STREQ(Utf8Str(bstrIn).c_str(), "ab");
    SysFreeString(bstrIn);

    // Copying from UTF-8 stops at the limit.
    Bstr bstrN;
    bstrN.copyFromN("abcdef", 3);
    EXPECT_EQ(SysStringLen(bstrN.raw()), 3u);
    EXPECT_TRUE(bstrN == Bstr(u"abc"));
}

TEST(Utf8Str, RoundTripsThroughUtf16)
{
    static const char *const s_apsz[] = {"plain", "Grüße", "日本語", "smile \xF0\x9F\x99\x82 end"};
    for (const char *psz : s_apsz)
    {
        Bstr const bstr(psz);
        Utf8Str const str(bstr);
        EXPECT_STREQ(str.c_str(), psz);
        EXPECT_EQ(str.capacity(), str.length() + 1); // the conversion allocates exactly
        BSTR bstrOut = nullptr;
        str.cloneTo(&bstrOut);
        EXPECT_TRUE(Bstr(bstrOut) == bstr);
        SysFreeString(bstrOut);
    }
    EXPECT_TRUE(Utf8Str(static_cast<CBSTR>(nullptr)).isEmpty());
    Utf8Str str("old");
    str.assignBstr(nullptr);
    EXPECT_TRUE(str.isEmpty());
    EXPECT_STREQ(com::Utf8StrFmt("%s=%u %Rrc", "x", 7u, VERR_NO_MEMORY).c_str(), "x=7 VERR_NO_MEMORY");
}

TEST(Utf8Str, InvalidUtf16RaisesOutOfMemoryAndLogsTwoLines)
{
    ReleaseLogCapture Log;
    static const RTUTF16 s_wszBad[] = {u'a', 0xD800, u'b', 0};
    Utf8Str str("kept?");
    EXPECT_THROW(str.copyFrom(s_wszBad), std::bad_alloc);
    EXPECT_TRUE(str.isEmpty());

    std::vector<std::string> const aLines = Log.lines();
    ASSERT_EQ(aLines.size(), 2u);
    std::string const &strFirst = aLines[0];
    EXPECT_EQ(strFirst.rfind("AssertLogRel ", 0), 0u) << strFirst;
    EXPECT_NE(strFirst.find("utf8str.cpp("), std::string::npos) << strFirst;
    EXPECT_EQ(strFirst.substr(strFirst.size() - 27), ") com::Utf8Str::copyFrom: \n") << strFirst;
    EXPECT_EQ(aLines[1], "VERR_INVALID_UTF16_ENCODING 61 00 00 d8 62 00\n");
}

TEST(Bstr, InvalidUtf8RaisesOutOfMemoryAndLogsTwoLines)
{
    ReleaseLogCapture Log;
    Bstr bstr(u"before");
    // Only the bytes up to the limit are examined and reported.
    EXPECT_NO_THROW(bstr.copyFromN("ok\xFF", 2));
    EXPECT_THROW(bstr.copyFromN("ok\xFFmore", 3), std::bad_alloc);
    EXPECT_TRUE(bstr.isEmpty());
    std::vector<std::string> const aLines = Log.lines();
    ASSERT_EQ(aLines.size(), 2u);
    EXPECT_NE(aLines[0].find(") com::Bstr::copyFromN: \n"), std::string::npos) << aLines[0];
    EXPECT_EQ(aLines[1], "VERR_INVALID_UTF8_ENCODING 6f 6b ff\n");
}

TEST(Utf8Str, PathCuts)
{
    enum Cut
    {
        TrailingSlash,
        Filename,
        Path,
        Ext
    };
    struct Case
    {
        Cut enmCut;
        const char *pszIn;
        const char *pszOut;
    };
    static const Case s_aCases[] = {
        {TrailingSlash, "/vms/a//", "/vms/a"},
        {TrailingSlash, "/", "/"},
        {Filename, "/vms/a/a.xml", "/vms/a"},
        {Filename, "a.xml", "."},
        {Path, "/vms/a/a.xml", "a.xml"},
        {Path, "/vms/a/", ""}, // no file name: nothing is left
        {Path, "a.xml", "a.xml"},
        {Ext, "/vms/a/a.xml", "/vms/a/a"},
        {Ext, "/vms/a.d/name", "/vms/a.d/name"},
        {Ext, "name", "name"},
        {Filename, "", ""},
        {Path, "", ""},
    };
    for (auto const &c : s_aCases)
    {
        Utf8Str str(c.pszIn);
        switch (c.enmCut)
        {
            case TrailingSlash: str.stripTrailingSlash(); break;
            case Filename: str.stripFilename(); break;
            case Path: str.stripPath(); break;
            case Ext: str.stripExt(); break;
        }
        EXPECT_STREQ(str.c_str(), c.pszOut) << c.pszIn;
        EXPECT_EQ(str.length(), std::strlen(c.pszOut)) << c.pszIn;
    }
}

} // namespace
