// Path comparison, the parent and root tests, absolute paths against a base, and the other
// small path and string helpers.
#include <rt/dir.h>
#include <rt/err.h>
#include <rt/path.h>
#include <rt/string.h>
#include <rt/utf16.h>

#include "temp-dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

namespace {

int sign(int i)
{
    return i < 0 ? -1 : i > 0 ? 1 : 0;
}

TEST(RTPathCompare, Table)
{
    struct Case
    {
        const char *psz1;
        const char *psz2;
        int iSign;
    };
    static const Case s_aCases[] = {
        {"/vms/a", "/vms/a", 0},
        {"/vms//a/", "/vms/a", 0},  // repeated and trailing separators name the same path
        {"/", "///", 0},
        {"/", "", 1},               // the root is not the empty path
        {"/VMs/a", "/vms/a", -1},   // case counts
        {"/a/b", "/a-b", -1},       // a separator sorts before every other byte
        {"/a", "/a/b", -1},
        {"/a\\b", "/a/b", 1},       // '\' is a name character
        {"a", "/a", 1},
        {"/é", "/e", 1},           // bytes above 0x7F sort after ASCII
        {nullptr, "", -1},
        {nullptr, nullptr, 0},
    };
    for (auto const &c : s_aCases)
    {
        EXPECT_EQ(sign(RTPathCompare(c.psz1, c.psz2)), c.iSign) << (c.psz1 ? c.psz1 : "null") << " vs " << (c.psz2 ? c.psz2 : "null");
        EXPECT_EQ(sign(RTPathCompare(c.psz2, c.psz1)), -c.iSign);
    }
}

TEST(RTPathStartsWith, WholeComponentsOnly)
{
    struct Case
    {
        const char *pszPath;
        const char *pszParent;
        bool fResult;
    };
    static const Case s_aCases[] = {
        {"/vms/Alpha2", "/vms/Alpha", false},
        {"/vms/Alpha/Alpha.xml", "/vms/Alpha", true},
        {"/vms/Alpha", "/vms/Alpha", true},
        {"/vms/Alpha", "/vms/Alpha/", true},
        {"//vms///Alpha/x", "/vms/Alpha", true},
        {"/vms", "/vms/Alpha", false},
        {"/VMS/Alpha", "/vms", false},
        {"/anything/below", "/", true},
        {"relative", "/", false},
        {"vms/a", "vms", true},
        {"/vms/a", "", false},
        {"/vms/a", nullptr, false},
        {nullptr, "/", false},
    };
    for (auto const &c : s_aCases)
        EXPECT_EQ(RTPathStartsWith(c.pszPath, c.pszParent), c.fResult)
            << (c.pszPath ? c.pszPath : "null") << " under " << (c.pszParent ? c.pszParent : "null");

    EXPECT_TRUE(RTPathStartsWithRoot("/x"));
    EXPECT_FALSE(RTPathStartsWithRoot("x/"));
    EXPECT_FALSE(RTPathStartsWithRoot("C:\\x")); // no drive letters on this host
    EXPECT_FALSE(RTPathStartsWithRoot(nullptr));
}

TEST(RTPathAbsEx, ResolvesAgainstTheBase)
{
    struct Case
    {
        const char *pszBase;
        const char *pszPath;
        const char *pszResult;
    };
    static const Case s_aCases[] = {
        {"/base/dir", "x/../y", "/base/dir/y"},
        {"/base/dir/", "c//d/", "/base/dir/c/d"},
        {"/base/dir", "/abs/./p", "/abs/p"},     // an absolute path ignores the base
        {"/base/dir", "", "/base/dir"},
        {"/base/dir", "../../../..", "/"},      // ".." stops at the root
        {"/base", "a\\b", "/base/a\\b"},        // '\' is part of a name here
        {nullptr, "/q/./r/..", "/q"},
    };
    for (auto const &c : s_aCases)
    {
        char szAbs[RTPATH_MAX];
        ASSERT_EQ(RTPathAbsEx(c.pszBase, c.pszPath, szAbs, sizeof(szAbs)), VINF_SUCCESS) << c.pszPath;
        EXPECT_STREQ(szAbs, c.pszResult) << c.pszPath;
    }

    // A relative base is itself taken from the current directory.
    char szCwd[RTPATH_MAX];
    ASSERT_NE(getcwd(szCwd, sizeof(szCwd)), nullptr);
    char szAbs[RTPATH_MAX];
    ASSERT_EQ(RTPathAbsEx("sub", "f", szAbs, sizeof(szAbs)), VINF_SUCCESS);
    EXPECT_EQ(std::string(szAbs), (std::string(szCwd) == "/" ? std::string() : std::string(szCwd)) + "/sub/f");

    char szSmall[8];
    EXPECT_EQ(RTPathAbsEx("/base/dir", "file", szSmall, sizeof(szSmall)), VERR_BUFFER_OVERFLOW);
    std::string const strLong(RTPATH_MAX, 'x');
    EXPECT_EQ(RTPathAbsEx("/base", strLong.c_str(), szAbs, sizeof(szAbs)), VERR_FILENAME_TOO_LONG);
    EXPECT_EQ(RTPathAbsEx("/base", nullptr, szAbs, sizeof(szAbs)), VERR_INVALID_POINTER);
}

TEST(RTPathStripExt, CutsTheLastExtensionOfTheName)
{
    static const char *const s_aCases[][2] = {
        {"disk.qdi", "disk"}, {"a.tar.gz", "a.tar"}, {"dir.d/name", "dir.d/name"}, {"noext", "noext"}, {"", ""},
    };
    for (auto const &c : s_aCases)
    {
        char szPath[32];
        std::strcpy(szPath, c[0]);
        RTPathStripExt(szPath);
        EXPECT_STREQ(szPath, c[1]) << c[0];
    }
}

TEST(RTDirExists, FollowsLinksAndRefusesFiles)
{
    TempDir Dir;
    std::string const strFile = Dir / "file";
    std::string const strLink = Dir / "link";
    FILE *pFile = std::fopen(strFile.c_str(), "w");
    ASSERT_NE(pFile, nullptr);
    std::fclose(pFile);
    ASSERT_EQ(symlink(Dir.path().c_str(), strLink.c_str()), 0);

    EXPECT_TRUE(RTDirExists(Dir.path().c_str()));
    EXPECT_TRUE(RTDirExists(strLink.c_str()));
    EXPECT_FALSE(RTDirExists(strFile.c_str()));
    EXPECT_FALSE(RTDirExists((Dir / "missing").c_str()));
    EXPECT_FALSE(RTDirExists(nullptr));
}

TEST(RTStrCat, AppendsWithinTheBuffer)
{
    char szBuf[6] = "ab";
    EXPECT_EQ(RTStrCat(szBuf, sizeof(szBuf), "cd"), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "abcd");
    EXPECT_EQ(RTStrCat(szBuf, sizeof(szBuf), "efg"), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szBuf, "abcde");

    char achFull[3] = {'x', 'y', 'z'}; // no terminator: left alone
    EXPECT_EQ(RTStrCat(achFull, sizeof(achFull), "w"), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(std::memcmp(achFull, "xyz", 3), 0);
}

TEST(RTUtf16LocaleICmp, EqualIgnoringCase)
{
    EXPECT_EQ(RTUtf16LocaleICmp(u"Alpha VM", u"ALPHA vm"), 0);
    EXPECT_EQ(RTUtf16LocaleICmp(u"Ärger", u"äRGER"), 0);
    EXPECT_LT(RTUtf16LocaleICmp(u"alpha", u"BETA"), 0);
    EXPECT_GT(RTUtf16LocaleICmp(u"gamma", u"BETA"), 0);
}

} // namespace
