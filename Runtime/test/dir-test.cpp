// Directories: creation, listing with the wildcard filter, entry records and flushing.
#include <rt/dir.h>
#include <rt/err.h>
#include <rt/path.h>

#include "temp-dir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs the directory calls against real files in a temporary folder that each test makes for
// itself. Files are created and trees are read back with plain POSIX calls, so the runtime's
// results are checked by something other than the runtime. Filtered listings go through one helper
// that opens a handle, reads to the end and closes it again. Names are sorted before they are
// compared, because a directory returns its entries in no fixed order. The umask belongs to the
// whole process, so tests that set it put the old value back.
void touch(const std::string &strPath)
{
    int fd = open(strPath.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    // A fatal assertion leaves only this function, not the calling test, and it needs a void
    // return type.
    ASSERT_GE(fd, 0) << strPath;
    close(fd);
}

// Every name below the directory, relative, sorted.
void walk(const std::string &strDir, const std::string &strPrefix, std::vector<std::string> &aNames)
{
    // The deleter closes the stream on every way out, including a failed assertion further down
    // the recursion.
    std::unique_ptr<DIR, int (*)(DIR *)> pDir(opendir(strDir.c_str()), closedir);
    ASSERT_TRUE(pDir);
    while (dirent *pEnt = readdir(pDir.get()))
    {
        std::string const strName = pEnt->d_name;
        // Following these two would recurse without end.
        if (strName == "." || strName == "..")
            continue;
        aNames.push_back(strPrefix + strName);
        // A symbolic link has its own entry type, so a link to a directory is listed but not
        // entered.
        if (pEnt->d_type == DT_DIR)
            walk(strDir + "/" + strName, strPrefix + strName + "/", aNames);
    }
}

std::vector<std::string> tree(const TempDir &Tmp)
{
    std::vector<std::string> aNames;
    walk(Tmp.path(), "", aNames);
    std::sort(aNames.begin(), aNames.end());
    return aNames;
}

// The names a filtered listing returns, sorted; the open's status when it fails.
std::vector<std::string> list(const std::string &strPattern, int *prc = nullptr)
{
    std::vector<std::string> aNames;
    RTDIRHANDLE hDir = NIL_RTDIRHANDLE;
    int rc = RTDirOpenFiltered(&hDir, strPattern.c_str(), RTDIRMATCH_WINNT);
    if (prc)
        *prc = rc;
    // A failed open leaves no handle to read or close. The caller gets an empty list and tells
    // this from other results by the status in prc.
    if (RT_FAILURE(rc))
        return aNames;
    RTDIRLISTENTRY Entry;
    // The status is kept so that the end of the listing can be told from a read error after the
    // loop.
    while ((rc = RTDirRead(hDir, &Entry, nullptr)) == VINF_SUCCESS)
        aNames.push_back(Entry.szName);
    EXPECT_EQ(rc, VERR_NO_MORE_FILES);
    EXPECT_EQ(RTDirClose(hDir), VINF_SUCCESS);
    std::sort(aNames.begin(), aNames.end());
    return aNames;
}

using Names = std::vector<std::string>;

TEST(Dir, CreateFullPathMakesExactlyTheComponents)
{
    TempDir Tmp;
    ASSERT_EQ(RTDirCreateFullPath((Tmp / "x/a/b/c").c_str(), 0755), VINF_SUCCESS);
    EXPECT_EQ(tree(Tmp), (Names{"x", "x/a", "x/a/b", "x/a/b/c"}));
    // A trailing slash adds no component, and a path that already exists as a directory counts as
    // success.
    ASSERT_EQ(RTDirCreateFullPath((Tmp / "x/a/b/c/d/").c_str(), 0755), VINF_SUCCESS);
    ASSERT_EQ(RTDirCreateFullPath((Tmp / "x/a/b/c/d").c_str(), 0755), VINF_SUCCESS);
    EXPECT_EQ(tree(Tmp), (Names{"x", "x/a", "x/a/b", "x/a/b/c", "x/a/b/c/d"}));
    EXPECT_EQ(RTDirCreateFullPath("/", 0755), VINF_SUCCESS);

    // A backslash is part of a name here, never a separator the runtime writes.
    ASSERT_EQ(RTDirCreateFullPath((Tmp / "y\\z/w").c_str(), 0755), VINF_SUCCESS);
    EXPECT_EQ(tree(Tmp), (Names{"x", "x/a", "x/a/b", "x/a/b/c", "x/a/b/c/d", "y\\z", "y\\z/w"}));

    // An existing file in the way is not a success.
    touch(Tmp / "file");
    EXPECT_EQ(RTDirCreateFullPath((Tmp / "file").c_str(), 0755), VERR_ALREADY_EXISTS);
    // A file used as a parent gives a different status from a file at the final name.
    EXPECT_EQ(RTDirCreateFullPath((Tmp / "file/sub").c_str(), 0755), VERR_PATH_NOT_FOUND);
}

TEST(Dir, CreateModes)
{
    TempDir Tmp;
    // A fixed mask makes the expected modes independent of the environment the test runs in.
    mode_t const fOldMask = umask(022);
    // Mode 0 does not mean "no permissions": the directory comes out as 0755 under this mask.
    EXPECT_EQ(RTDirCreate((Tmp / "none").c_str(), 0), VINF_SUCCESS);
    EXPECT_EQ(RTDirCreate((Tmp / "p700").c_str(), RTFS_TYPE_DIRECTORY | 0700), VINF_SUCCESS);
    // The type bits say file while the DOS attribute says directory; the contradiction is refused
    // and nothing is created.
    EXPECT_EQ(RTDirCreate((Tmp / "bad").c_str(), RTFS_TYPE_FILE | RTFS_DOS_DIRECTORY | 0700), VERR_INVALID_FMODE);
    // Restored before the first fatal assertion, so an early return cannot leave the mask changed
    // for later tests.
    umask(fOldMask);
    // Unlike RTDirCreateFullPath, this call reports an existing directory as an error.
    EXPECT_EQ(RTDirCreate((Tmp / "none").c_str(), 0755), VERR_ALREADY_EXISTS);
    struct stat St;
    ASSERT_EQ(stat((Tmp / "none").c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0755U);
    ASSERT_EQ(stat((Tmp / "p700").c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0700U);
    EXPECT_FALSE(RTPathExists((Tmp / "bad").c_str()));
}

TEST(Dir, CreateTempReplacesTheTrailingXInPlace)
{
    TempDir Tmp;
    mode_t const fOldMask = umask(022);
    std::string const strTemplate = Tmp / "quil-ovf-XXXXXX";
    std::string astrMade[2];
    for (std::string &rstr : astrMade)
    {
        // The call writes the new name over the template, so each round needs a fresh copy.
        rstr = strTemplate;
        ASSERT_EQ(RTDirCreateTemp(rstr.data(), 0700), VINF_SUCCESS);
        // Everything before the last six characters must be unchanged.
        EXPECT_EQ(rstr.compare(0, rstr.size() - 6, strTemplate, 0, strTemplate.size() - 6), 0) << rstr;
        // The replacement is random and may hold an 'X' of its own, but never all six.
        EXPECT_NE(rstr.substr(rstr.size() - 6), "XXXXXX") << rstr;
        struct stat St;
        ASSERT_EQ(stat(rstr.c_str(), &St), 0);
        EXPECT_TRUE(S_ISDIR(St.st_mode));
        EXPECT_EQ(St.st_mode & 07777, 0700U);
    }
    umask(fOldMask);
    EXPECT_NE(astrMade[0], astrMade[1]);

    // No X to replace; a folder that cannot be made keeps its template.
    std::string strNoX = Tmp / "plain";
    EXPECT_EQ(RTDirCreateTemp(strNoX.data(), 0700), VERR_INVALID_PARAMETER);
    std::string strMissing = Tmp / "missing/tXXX";
    EXPECT_EQ(RTDirCreateTemp(strMissing.data(), 0700), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(strMissing, Tmp / "missing/tXXX");
}

TEST(Dir, RemoveRenameAndFlush)
{
    TempDir Tmp;
    ASSERT_EQ(RTDirCreate((Tmp / "d").c_str(), 0700), VINF_SUCCESS);
    ASSERT_EQ(RTDirCreate((Tmp / "e").c_str(), 0700), VINF_SUCCESS);
    touch(Tmp / "d/f");
    // The directory call refuses to rename a plain file, even though the target name is free.
    EXPECT_EQ(RTDirRename((Tmp / "d/f").c_str(), (Tmp / "g").c_str(), 0), VERR_NOT_A_DIRECTORY);
    // "e" is an empty directory, which a plain POSIX rename would replace silently; with flags 0
    // it is protected.
    EXPECT_EQ(RTDirRename((Tmp / "d").c_str(), (Tmp / "e").c_str(), 0), VERR_ALREADY_EXISTS);
    // Still not empty, so the refused renames above left "d/f" in place.
    EXPECT_EQ(RTDirRemove((Tmp / "d").c_str()), VERR_DIR_NOT_EMPTY);
    EXPECT_EQ(RTDirRename((Tmp / "d").c_str(), (Tmp / "h").c_str(), 0), VINF_SUCCESS);
    EXPECT_EQ(RTDirFlush((Tmp / "h").c_str()), VINF_SUCCESS);
    EXPECT_EQ(RTDirFlushParent((Tmp / "h/f").c_str()), VINF_SUCCESS);
    EXPECT_EQ(RTDirFlush((Tmp / "gone").c_str()), VERR_FILE_NOT_FOUND);
    // A path too long for the call's buffer is reported, not cut short, which could flush some
    // other directory.
    EXPECT_EQ(RTDirFlushParent(std::string(5000, 'a').c_str()), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTDirRemove((Tmp / "e").c_str()), VINF_SUCCESS);
    EXPECT_EQ(RTDirRemove((Tmp / "e").c_str()), VERR_FILE_NOT_FOUND);
}

TEST(Dir, ListingWithWildcards)
{
    TempDir Tmp;
    for (const char *pszName : {"a.txt", ".txt", "a.txt.bak", "abc", "ac", "ab", "axyzb", "a.b", "a", "a.b.txt"})
        touch(Tmp / pszName);

    struct Case
    {
        const char *pszFilter;
        // Written in byte order, because list() sorts its result; '.' comes before the letters.
        Names aExpected;
    };
    // Upper-case filters find lower-case names. A '"' matches a dot or the end of the name, so A"
    // finds "a". A '>' matches one character, or none at the end or before a dot: A> finds "a",
    // "ab" and "ac" but not "abc", and A>>>.B finds "a.b".
    static const Case s_aCases[] = {
        {"*.TXT", {".txt", "a.b.txt", "a.txt"}},
        {"A?C", {"abc"}},
        {"A****B", {"a.b", "ab", "axyzb"}},
        {"<.TXT", {".txt", "a.b.txt", "a.txt"}},
        {"A\"B", {"a.b"}},
        {"A\"", {"a"}},
        {"a.TXT", {"a.txt"}},
        {"A>", {"a", "ab", "ac"}},
        {"A>>>.B", {"a.b"}},
    };
    for (auto const &c : s_aCases)
    {
        // Preset to a failure, so the success checked below must come from the open.
        int rc = VERR_INTERNAL_ERROR;
        EXPECT_EQ(list(Tmp / c.pszFilter, &rc), c.aExpected) << c.pszFilter;
        EXPECT_EQ(rc, VINF_SUCCESS) << c.pszFilter;
    }

    // "A" followed by a DOS dot also matches "a." (a name Linux allows).
    touch(Tmp / "a.");
    EXPECT_EQ(list(Tmp / "A\""), (Names{"a", "a."}));

    int rc = VINF_SUCCESS;
    EXPECT_EQ(list(Tmp / "*.none", &rc), Names{});
    // A filter without a match fails at the open; there is no empty listing to read.
    EXPECT_EQ(rc, VERR_FILE_NOT_FOUND);

    // A path ending in a separator, "*" and the DOS form of "*.*" list everything.
    size_t const cAll = 11 + 2;
    // The count is the ten names from the start, "a." added above, and the entries "." and "..".
    EXPECT_EQ(list(Tmp.path() + "/").size(), cAll);
    EXPECT_EQ(list(Tmp / "*").size(), cAll);
    EXPECT_EQ(list(Tmp / "<\".").size(), cAll);
}

TEST(Dir, FilterDepthIsBounded)
{
    // Each DOS star nests the matcher one level deeper: 200 still match, 300 exceed the limit.
    TempDir Tmp;
    touch(Tmp / "x");
    Names const aFound = list(Tmp / std::string(200, '<'));
    // Searched for rather than compared as a whole list, since the filter may match other entries
    // too.
    EXPECT_NE(std::find(aFound.begin(), aFound.end(), "x"), aFound.end());
    int rc = VINF_SUCCESS;
    EXPECT_EQ(list(Tmp / std::string(300, '<'), &rc), Names{});
    // A filter nested too deeply looks like one that matches nothing.
    EXPECT_EQ(rc, VERR_FILE_NOT_FOUND);
}

TEST(Dir, EntryRecordsAndSizes)
{
    TempDir Tmp;
    ASSERT_EQ(RTDirCreate((Tmp / "sub").c_str(), 0700), VINF_SUCCESS);
    touch(Tmp / "file.txt");

    RTDIRHANDLE hDir;
    // A known filter kind without an implementation and an unknown kind value give different
    // statuses.
    EXPECT_EQ(RTDirOpenFiltered(&hDir, (Tmp / "*").c_str(), RTDIRMATCH_UNIX), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(RTDirOpenFiltered(&hDir, (Tmp / "*").c_str(), static_cast<RTDIRFILTER>(5)), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDirOpen(&hDir, (Tmp / "missing").c_str()), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(RTDirClose(nullptr), VERR_INVALID_PARAMETER);

    // A plain name as the filter leaves one entry, so the reads below cannot meet "." or ".."
    // first.
    ASSERT_EQ(RTDirOpenFiltered(&hDir, (Tmp / "file.txt").c_str(), RTDIRMATCH_WINNT), VINF_SUCCESS);
    size_t cb = 15;
    RTDIRLISTENTRY Entry;
    // A size of 15 is rejected as a bad argument, while 22 below counts as a real buffer that is
    // too small.
    EXPECT_EQ(RTDirRead(hDir, &Entry, &cb), VERR_INVALID_PARAMETER);
    // One byte short, in an exact-size heap block: the needed size comes back and the entry stays.
    size_t const cbNeeded = 14 + 8 + 1;
    auto pabShort = std::make_unique<uint8_t[]>(cbNeeded - 1);
    cb = cbNeeded - 1;
    EXPECT_EQ(RTDirRead(hDir, reinterpret_cast<RTDIRLISTENTRY *>(pabShort.get()), &cb), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(cb, cbNeeded);
    auto pabExact = std::make_unique<uint8_t[]>(cbNeeded);
    auto *pExact = reinterpret_cast<RTDIRLISTENTRY *>(pabExact.get());
    // cb still holds the 23 written by the failed read: 14 bytes before the name, 8 characters and
    // the terminator.
    EXPECT_EQ(RTDirRead(hDir, pExact, &cb), VINF_SUCCESS);
    EXPECT_STREQ(pExact->szName, "file.txt");
    EXPECT_EQ(pExact->cbName, 8U);
    EXPECT_EQ(pExact->enmType, RTDIRLISTENTRY_TYPE_FILE);
    EXPECT_EQ(RTDirRead(hDir, &Entry, nullptr), VERR_NO_MORE_FILES);
    EXPECT_EQ(RTDirClose(hDir), VINF_SUCCESS);

    ASSERT_EQ(RTDirOpenFiltered(&hDir, (Tmp / "SUB").c_str(), RTDIRMATCH_WINNT), VINF_SUCCESS);
    RTDIRLISTENTRYEX EntryEx;
    // The flags are at fault here, not the missing size: the last read below also passes no size
    // and succeeds.
    EXPECT_EQ(RTDirReadEx(hDir, &EntryEx, nullptr, RTFSOBJATTRADD_NOTHING, 0), VERR_INVALID_PARAMETER);
    cb = 217;
    EXPECT_EQ(RTDirReadEx(hDir, &EntryEx, &cb, RTFSOBJATTRADD_NOTHING, RTPATH_F_ON_LINK), VERR_INVALID_PARAMETER);
    cb = 218;
    EXPECT_EQ(RTDirReadEx(hDir, &EntryEx, &cb, RTFSOBJATTRADD_UNIX, RTPATH_F_ON_LINK), VERR_BUFFER_OVERFLOW);
    // 216 bytes come before the name, then three characters and the terminator, 220 in all. The
    // size passed was only a claim; the real record is larger.
    EXPECT_EQ(cb, 216U + 3 + 1);
    // The overflow did not consume the entry, so the same one is read now.
    EXPECT_EQ(RTDirReadEx(hDir, &EntryEx, nullptr, RTFSOBJATTRADD_UNIX, RTPATH_F_FOLLOW_LINK), VINF_SUCCESS);
    EXPECT_STREQ(EntryEx.szName, "sub");
    EXPECT_TRUE(RTFS_IS_DIRECTORY(EntryEx.Info.Attr.fMode));
    EXPECT_TRUE(EntryEx.Info.Attr.fMode & RTFS_DOS_DIRECTORY);
    EXPECT_EQ(EntryEx.Info.Attr.fMode & RTFS_UNIX_ALL_PERMS, 0700U);
    EXPECT_EQ(EntryEx.shortNameLength, 0U);
    EXPECT_EQ(RTDirClose(hDir), VINF_SUCCESS);
}

TEST(Dir, EmptyDirectoryListsDotEntries)
{
    TempDir Tmp;
    RTDIRHANDLE hDir;
    ASSERT_EQ(RTDirOpen(&hDir, Tmp.path().c_str()), VINF_SUCCESS);
    Names aNames;
    RTDIRLISTENTRY Entry;
    while (RTDirRead(hDir, &Entry, nullptr) == VINF_SUCCESS)
    {
        aNames.push_back(Entry.szName);
        // Both dot entries must carry the directory type.
        EXPECT_EQ(Entry.enmType, RTDIRLISTENTRY_TYPE_DIRECTORY);
    }
    EXPECT_EQ(RTDirClose(hDir), VINF_SUCCESS);
    std::sort(aNames.begin(), aNames.end());
    EXPECT_EQ(aNames, (Names{".", ".."}));
}

} // namespace
