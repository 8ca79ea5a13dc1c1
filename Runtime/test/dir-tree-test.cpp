// Numbered directories, removal with contents, templates with X inside the name, and links.
#include <rt/dir.h>
#include <rt/err.h>
#include <rt/path.h>
#include <rt/symlink.h>

#include "temp-dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

void makeEmptyFile(const std::string &strPath)
{
    int fd = open(strPath.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << strPath;
    close(fd);
}

TEST(DirTree, NumberedNamesAndTheirLimits)
{
    TempDir Tmp;
    char szPath[RTPATH_MAX];
    std::string const strBase = Tmp / "n";

    // The lowest free number, with and without the separator; a taken number is skipped.
    ASSERT_EQ(mkdir((strBase + "-0").c_str(), 0700), 0);
    std::strcpy(szPath, strBase.c_str());
    ASSERT_EQ(RTDirCreateUniqueNumbered(szPath, sizeof(szPath), 0700, 1, '-'), VINF_SUCCESS);
    EXPECT_EQ(std::string(szPath), strBase + "-1");
    std::strcpy(szPath, strBase.c_str());
    ASSERT_EQ(RTDirCreateUniqueNumbered(szPath, sizeof(szPath), 0700, 3, 0), VINF_SUCCESS);
    EXPECT_EQ(std::string(szPath), strBase + "000");

    // A name that does not fit, a bad width and a missing parent leave the path as it was.
    size_t const cbExact = strBase.size() + 1 + 2 + 1;
    std::strcpy(szPath, strBase.c_str());
    EXPECT_EQ(RTDirCreateUniqueNumbered(szPath, cbExact - 1, 0700, 2, '-'), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(std::string(szPath), strBase);
    EXPECT_EQ(RTDirCreateUniqueNumbered(szPath, cbExact, 0700, 2, '-'), VINF_SUCCESS);
    EXPECT_EQ(std::string(szPath), strBase + "-00");
    std::strcpy(szPath, strBase.c_str());
    EXPECT_EQ(RTDirCreateUniqueNumbered(szPath, sizeof(szPath), 0700, 0, '-'), VERR_INVALID_PARAMETER);
    std::string const strMissing = Tmp / "missing/n";
    std::strcpy(szPath, strMissing.c_str());
    EXPECT_EQ(RTDirCreateUniqueNumbered(szPath, sizeof(szPath), 0700, 1, 0), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(std::string(szPath), strMissing);
}

TEST(DirTree, RemoveRecursiveRemovesLinksWithoutFollowingThem)
{
    TempDir Tmp;
    std::string const strOutside = Tmp / "outside";
    ASSERT_EQ(mkdir(strOutside.c_str(), 0700), 0);
    makeEmptyFile(strOutside + "/keep");

    std::string const strTree = Tmp / "tree";
    ASSERT_EQ(RTDirCreateFullPath((strTree + "/a/b/c").c_str(), 0700), VINF_SUCCESS);
    makeEmptyFile(strTree + "/a/file");
    makeEmptyFile(strTree + "/a/b/c/deep");
    ASSERT_EQ(RTSymlinkCreate((strTree + "/a/b/link").c_str(), strOutside.c_str(), RTSYMLINKTYPE_DIR), VINF_SUCCESS);
    ASSERT_EQ(RTSymlinkCreate((strTree + "/dangling").c_str(), "nowhere", RTSYMLINKTYPE_FILE), VINF_SUCCESS);

    EXPECT_EQ(RTDirRemoveRecursive(strTree.c_str(), 1), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDirRemoveRecursive((strTree + "/a/file").c_str(), 0), VERR_NOT_A_DIRECTORY);
    // A link refuses with or without trailing slashes, and its target keeps what it holds.
    for (const char *pszSuffix : {"", "/", "//"})
        EXPECT_EQ(RTDirRemoveRecursive((strTree + "/a/b/link" + pszSuffix).c_str(), 0), VERR_NOT_A_DIRECTORY)
            << pszSuffix;
    // A last component "." or ".." would have the kernel follow the link (and name a directory
    // that is no name of its parent): refused, also for a real directory. (Only paths inside the
    // test's folder: where the refusal is missing, the removal stays in there.)
    for (const char *pszSuffix : {"/.", "/./", "/..", "/../", "/.//"})
    {
        EXPECT_EQ(RTDirRemoveRecursive((strTree + "/a/b/link" + pszSuffix).c_str(), 0), VERR_INVALID_PARAMETER)
            << pszSuffix;
        EXPECT_EQ(RTDirRemoveRecursive((strTree + "/a/b/c" + pszSuffix).c_str(), 0), VERR_INVALID_PARAMETER)
            << pszSuffix;
    }
    EXPECT_TRUE(RTPathExists((strOutside + "/keep").c_str()));
    EXPECT_TRUE(RTPathExists((strTree + "/a/b/c/deep").c_str()));
    // A directory named with a trailing slash goes whole.
    ASSERT_EQ(RTDirRemoveRecursive((strTree + "/").c_str(), 0), VINF_SUCCESS);
    EXPECT_FALSE(RTPathExists(strTree.c_str()));
    EXPECT_TRUE(RTPathExists((strOutside + "/keep").c_str()));
    EXPECT_EQ(RTDirRemoveRecursive(strTree.c_str(), 0), VERR_FILE_NOT_FOUND);
}

TEST(DirTree, TempTemplatesReplaceTheLongestRunOfX)
{
    TempDir Tmp;
    struct
    {
        const char *pszTemplate;
        size_t offX, cchX;
    } const aCases[] = {
        {"a-XXX.tmp", 2, 3},    // before an extension
        {"XXX-a", 0, 3},        // at the start
        {"aXX-XXXX-X", 4, 4},   // the longest of several runs
        {"aXX-XX", 4, 2},       // the last of equally long runs
    };
    for (const auto &Case : aCases)
    {
        std::string const strTemplate = Tmp / Case.pszTemplate;
        std::string str = strTemplate;
        ASSERT_EQ(RTDirCreateTemp(str.data(), 0700), VINF_SUCCESS) << Case.pszTemplate;
        size_t const offName = str.size() - std::strlen(Case.pszTemplate);
        for (size_t i = 0; i < std::strlen(Case.pszTemplate); i++)
        {
            bool const fReplaced = i >= Case.offX && i < Case.offX + Case.cchX;
            if (fReplaced)
                EXPECT_TRUE(std::strchr("abcdefghijklmnopqrstuvwxyz0123456789", str[offName + i])) << str;
            else
                EXPECT_EQ(str[offName + i], Case.pszTemplate[i]) << str;
        }
        EXPECT_TRUE(RTDirExists(str.c_str())) << str;
    }

    // One X gives every one of its 36 names, then no more.
    for (int i = 0; i < 36; i++)
    {
        std::string str = Tmp / "oneX";
        ASSERT_EQ(RTDirCreateTemp(str.data(), 0700), VINF_SUCCESS) << i;
    }
    std::string str = Tmp / "oneX";
    EXPECT_EQ(RTDirCreateTemp(str.data(), 0700), VERR_ALREADY_EXISTS);
    EXPECT_EQ(str, Tmp / "oneX");
    // The X must be in the file name.
    std::string strInDir = Tmp / "XX/plain";
    EXPECT_EQ(RTDirCreateTemp(strInDir.data(), 0700), VERR_INVALID_PARAMETER);
}

TEST(Symlink, ReadDeleteAndTheirRefusals)
{
    TempDir Tmp;
    std::string const strLink = Tmp / "link";
    std::string const strFile = Tmp / "file";
    makeEmptyFile(strFile);
    EXPECT_EQ(RTSymlinkCreate(strLink.c_str(), "target", RTSYMLINKTYPE_INVALID), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSymlinkCreate(strLink.c_str(), "", RTSYMLINKTYPE_FILE), VERR_INVALID_PARAMETER);
    ASSERT_EQ(RTSymlinkCreate(strLink.c_str(), "target", RTSYMLINKTYPE_FILE), VINF_SUCCESS);
    EXPECT_EQ(RTSymlinkCreate(strLink.c_str(), "other", RTSYMLINKTYPE_FILE), VERR_ALREADY_EXISTS);

    // The text fits exactly, is one short, or there is no room at all.
    char szBuf[8];
    std::memset(szBuf, 'z', sizeof(szBuf));
    EXPECT_EQ(RTSymlinkRead(strLink.c_str(), szBuf, 7), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "target");
    std::memset(szBuf, 'z', sizeof(szBuf));
    EXPECT_EQ(RTSymlinkRead(strLink.c_str(), szBuf, 6), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szBuf, "targe");
    std::memset(szBuf, 'z', sizeof(szBuf));
    EXPECT_EQ(RTSymlinkRead(strLink.c_str(), szBuf, 0), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(szBuf[0], 'z');

    EXPECT_EQ(RTSymlinkRead(strFile.c_str(), szBuf, sizeof(szBuf)), VERR_NOT_SYMLINK);
    EXPECT_EQ(RTSymlinkDelete(strFile.c_str()), VERR_NOT_SYMLINK);
    EXPECT_TRUE(RTPathExists(strFile.c_str()));
    EXPECT_EQ(RTSymlinkRead((Tmp / "none").c_str(), szBuf, sizeof(szBuf)), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(RTSymlinkDelete(strLink.c_str()), VINF_SUCCESS);
    EXPECT_EQ(RTSymlinkDelete(strLink.c_str()), VERR_FILE_NOT_FOUND);
}

} // namespace
