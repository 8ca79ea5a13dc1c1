// Path strings: file names, extensions, stripping, parsing, appending and the program directory.
#include <rt/err.h>
#include <rt/path.h>
#include <rt/string.h>

#include "path-internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

const char *orNull(const char *psz)
{
    return psz ? psz : "(null)";
}

TEST(PathStrings, FilenameAndExtension)
{
    struct Case
    {
        const char *pszPath;
        const char *pszName; // null: no file name
        const char *pszExt;  // null: no extension
    };
    static const Case s_aCases[] = {
        {"dir/", nullptr, nullptr},
        {"C:x", "x", nullptr},
        {"a.b/c", "c", nullptr},
        {".cfg", ".cfg", ".cfg"},
        {"dir\\name.tar.gz", "name.tar.gz", ".gz"},
        {"a:b.c", "b.c", ".c"},
        {"", nullptr, nullptr},
    };
    for (auto const &c : s_aCases)
    {
        EXPECT_STREQ(orNull(RTPathFilename(c.pszPath)), orNull(c.pszName)) << c.pszPath;
        EXPECT_STREQ(orNull(RTPathExt(c.pszPath)), orNull(c.pszExt)) << c.pszPath;
        EXPECT_EQ(RTPathHaveExt(c.pszPath), c.pszExt != nullptr) << c.pszPath;
    }
    EXPECT_TRUE(RTPathHavePath("a\\b"));
    EXPECT_TRUE(RTPathHavePath("C:"));
    EXPECT_FALSE(RTPathHavePath("name.ext"));
}

TEST(PathStrings, StripFilename)
{
    static const char *const s_aCases[][2] = {
        {"file", "."},     {"/file", "/"},   {"C:\\file", "C:\\"}, {"C:file", "C:"},
        {"a/b", "a"},      {"a/b/c", "a/b"}, {"", "."},            {"/", "/"},
        {"x\\", "x"},      {"C:", "C:"},     {"d:/a/b", "d:/a"},
    };
    for (auto const &c : s_aCases)
    {
        char szPath[32];
        std::strcpy(szPath, c[0]);
        RTPathStripFilename(szPath);
        EXPECT_STREQ(szPath, c[1]) << c[0];
    }
}

TEST(PathStrings, StripTrailingSlash)
{
    struct Case
    {
        const char *pszIn;
        const char *pszOut;
        size_t cch;
    };
    static const Case s_aCases[] = {
        {"C:\\", "C:\\", 3}, {"C:\\\\\\\\", "C:\\", 3}, {"//", "/", 1},
        {"abc//", "abc", 3}, {"", "", 0},              {"/", "/", 1},
        {"1:\\\\", "1:", 2}, // only a letter makes a drive root
    };
    for (auto const &c : s_aCases)
    {
        char szPath[32];
        std::strcpy(szPath, c.pszIn);
        EXPECT_EQ(RTPathStripTrailingSlash(szPath), c.cch) << c.pszIn;
        EXPECT_STREQ(szPath, c.pszOut) << c.pszIn;
    }
}

TEST(PathStrings, Parse)
{
    struct Case
    {
        const char *pszPath;
        size_t cch, cchDir;
        ssize_t offName, offSuff;
    };
    static const Case s_aCases[] = {
        {"C:\\dir\\name.ext", 15, 6, 7, 11},
        {".cfg", 4, 1, 0, -1},
        {"dir.d/", 6, 5, -1, -1},
        {"/usr//bin//prog", 15, 9, 11, -1},
        {"/prog", 5, 1, 1, -1},
        {"C:x", 3, 2, 2, -1},
    };
    for (auto const &c : s_aCases)
    {
        size_t cchDir = 99;
        ssize_t offName = 99, offSuff = 99;
        EXPECT_EQ(RTPathParse(c.pszPath, &cchDir, &offName, &offSuff), c.cch) << c.pszPath;
        EXPECT_EQ(cchDir, c.cchDir) << c.pszPath;
        EXPECT_EQ(offName, c.offName) << c.pszPath;
        EXPECT_EQ(offSuff, c.offSuff) << c.pszPath;
    }
}

TEST(PathStrings, RootLengths)
{
    EXPECT_EQ(rtPathRootSpecLength("\\\\server\\share\\x"), 8U);
    EXPECT_EQ(rtPathRootSpecLength("c:\\x"), 2U);
    EXPECT_EQ(rtPathRootSpecLength("/tmp"), 0U);
    EXPECT_EQ(rtPathRootSpecLength(nullptr), 0U);

    EXPECT_EQ(rtPathAppendRootLength("C:\\x"), 3U);
    EXPECT_EQ(rtPathAppendRootLength("C:x"), 2U);
    EXPECT_EQ(rtPathAppendRootLength("/x"), 1U);
    EXPECT_EQ(rtPathAppendRootLength("//"), 1U);
    EXPECT_EQ(rtPathAppendRootLength("///x"), 1U);
    EXPECT_EQ(rtPathAppendRootLength("\\\\srv"), 1U);
    EXPECT_EQ(rtPathAppendRootLength("\\\\srv\\\\share\\\\x"), 13U);
    EXPECT_EQ(rtPathAppendRootLength("\\\\srv\\share"), 11U);
    EXPECT_EQ(rtPathAppendRootLength("rel/x"), 0U);
}

TEST(PathStrings, Append)
{
    static const char *const s_aCases[][3] = {
        {"C:", "x", "C:x"},
        {"a", "b", "a/b"},
        {"a\\\\\\", "\\b", "a\\b"},
        {"\\\\srv\\share\\\\", "x", "\\\\srv\\share\\x"},
        {"/", "x", "/x"},
        {"/", "//x", "/x"},
        {"", "\\x", "\\x"},
        {"a", "///b", "a/b"},
        {"C:\\\\", "x", "C:\\x"},
        {"a", "", "a"},
    };
    for (auto const &c : s_aCases)
    {
        char szPath[64];
        std::strcpy(szPath, c[0]);
        EXPECT_EQ(RTPathAppend(szPath, sizeof(szPath), c[1]), VINF_SUCCESS) << c[0] << " + " << c[1];
        EXPECT_STREQ(szPath, c[2]) << c[0] << " + " << c[1];
    }

    char szPath[16] = "a";
    EXPECT_EQ(RTPathAppend(szPath, sizeof(szPath), nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTPathAppendEx(szPath, sizeof(szPath), "bcdef", 2), VINF_SUCCESS);
    EXPECT_STREQ(szPath, "a/bc");
}

TEST(PathStrings, AppendBufferLimits)
{
    // No terminator within the size: the buffer is refused without being read past its end.
    auto pabUnterminated = std::make_unique<char[]>(4);
    std::memcpy(pabUnterminated.get(), "abcd", 4);
    EXPECT_EQ(RTPathAppend(pabUnterminated.get(), 4, "x"), VERR_INVALID_PARAMETER);

    // Exactly sized heap blocks: "ab/cd" needs 6 bytes.
    for (size_t cb : {size_t(5), size_t(6)})
    {
        auto pszPath = std::make_unique<char[]>(cb);
        std::strcpy(pszPath.get(), "ab");
        int const rc = RTPathAppend(pszPath.get(), cb, "cd");
        EXPECT_EQ(rc, cb == 6 ? VINF_SUCCESS : VERR_BUFFER_OVERFLOW) << cb;
        EXPECT_STREQ(pszPath.get(), cb == 6 ? "ab/cd" : "ab") << cb;
    }

    // Trimming trailing separators is undone when the result does not fit.
    auto pszPath = std::make_unique<char[]>(6);
    std::strcpy(pszPath.get(), "a////");
    EXPECT_EQ(RTPathAppend(pszPath.get(), 6, "long"), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(pszPath.get(), "a////");
}

TEST(PathStrings, Join)
{
    char szPath[8];
    EXPECT_EQ(RTPathJoin(szPath, sizeof(szPath), "a/", "b"), VINF_SUCCESS);
    EXPECT_STREQ(szPath, "a/b");
    EXPECT_EQ(RTPathJoin(szPath, 4, "abcd", "e"), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTPathJoin(szPath, 5, "abcd", "e"), VERR_BUFFER_OVERFLOW);
}

TEST(PathStrings, JoinIntoANewString)
{
    static const struct
    {
        const char *pszBase;
        const char *pszAppend;
        const char *pszJoined;
    } s_aCases[] = {
        {"/tmp", "quil-ovf-XXXXXX", "/tmp/quil-ovf-XXXXXX"},
        {"/tmp/", "/x", "/tmp/x"},
        {"", "x", "x"},
        {"a", "", "a"},
    };
    for (const auto &c : s_aCases)
    {
        char *psz = RTPathJoinA(c.pszBase, c.pszAppend);
        ASSERT_NE(psz, nullptr) << c.pszBase;
        EXPECT_STREQ(psz, c.pszJoined) << c.pszBase;
        RTStrFree(psz);
    }
}

TEST(PathStrings, SlashesForAnotherSystem)
{
    char szPath[] = "C:/a\\b/c";
    EXPECT_STREQ("C:\\a\\b\\c", RTPathChangeToDosSlashes(szPath, true));
    EXPECT_STREQ("C:/a/b/c", RTPathChangeToUnixSlashes(szPath, false));
    EXPECT_EQ(nullptr, RTPathChangeToUnixSlashes(nullptr, true));
}

TEST(PathProgram, ExecDirFollowsTheRecordedProgramPath)
{
    char szDir[32];
    rtPathSetProgramPath(nullptr);
    EXPECT_EQ(RTPathExecDir(szDir, sizeof(szDir)), VERR_WRONG_ORDER);
    EXPECT_EQ(RTPathSharedLibs(szDir, sizeof(szDir)), VERR_WRONG_ORDER);

    ASSERT_EQ(rtPathSetProgramPath("/opt/quil/bin/prog"), VINF_SUCCESS);
    int (*const apfn[])(char *, size_t) = {RTPathExecDir, RTPathAppPrivateNoArch, RTPathAppPrivateArch,
                                           RTPathAppPrivateArchTop, RTPathSharedLibs, RTPathAppDocs};
    for (auto pfn : apfn)
    {
        EXPECT_EQ(pfn(szDir, sizeof(szDir)), VINF_SUCCESS);
        EXPECT_STREQ(szDir, "/opt/quil/bin");
    }
    EXPECT_EQ(RTPathExecDir(szDir, 13), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTPathExecDir(szDir, 14), VINF_SUCCESS);
    rtPathSetProgramPath(nullptr);
}

} // namespace
