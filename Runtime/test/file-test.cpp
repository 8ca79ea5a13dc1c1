// Files: open-flag validation, reading and writing, seeking, locks, information, modes,
// renames and copying with progress.
#include <rt/err.h>
#include <rt/file.h>
#include <rt/path.h>

#include "fs-internal.h"
#include "temp-dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Closes the handle at the end of the scope.
struct FileCloser
{
    // Starts as nil, and closing nil succeeds, so the scope can end before the open or after a
    // failed one. Copying the object would close the handle twice.
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    ~FileCloser() { RTFileClose(hFile); }
};

// Creates or replaces a file with a pattern that other tests recompute. A fatal assertion here
// returns only from this helper, and the calling test goes on.
void writeFile(const std::string &strPath, size_t cb)
{
    std::vector<uint8_t> abData(cb);
    // Byte i is i * 7 modulo 256, so byte 37 is 259 - 256 = 3. Since 7 is odd, the pattern repeats
    // only after 256 bytes, and data read from a slightly wrong offset does not match.
    for (size_t i = 0; i < cb; i++)
        abData[i] = static_cast<uint8_t>(i * 7);
    FileCloser F;
    ASSERT_EQ(RTFileOpen(&F.hFile, strPath.c_str(), RTFILE_O_WRITE | RTFILE_O_CREATE_REPLACE), VINF_SUCCESS);
    ASSERT_EQ(RTFileWrite(F.hFile, abData.data(), cb, nullptr), VINF_SUCCESS);
}

// Returns the status of the open, and checks on the way that a successful open can be closed and
// that a failed one sets the handle to nil.
int openClose(const std::string &strPath, uint64_t fOpen)
{
    RTFILEHANDLE hFile = 0;
    int rc = RTFileOpen(&hFile, strPath.c_str(), fOpen);
    if (RT_SUCCESS(rc))
        EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);
    else
        EXPECT_EQ(hFile, NIL_RTFILEHANDLE);
    return rc;
}

TEST(File, OpenFlagValidation)
{
    TempDir Tmp;
    std::string const strFile = Tmp / "f";
    writeFile(strFile, 10);
    struct Case
    {
        uint64_t fOpen;
        int rc;
    };
    // The rows run in order on one existing file. The accepted ones open it only for reading, so
    // no row changes what the next one finds. The last row fails because the file exists, not
    // because its flags are wrong.
    static const Case s_aCases[] = {
        {RTFILE_O_READ, VINF_SUCCESS},                              // no action, no sharing
        {0, VERR_INVALID_PARAMETER},                                // no access
        {RTFILE_O_READ | 0x40, VERR_INVALID_PARAMETER},             // share-delete alone
        {RTFILE_O_READ | 0x90, VERR_INVALID_PARAMETER},
        {RTFILE_O_READ | 0x8, VERR_INVALID_PARAMETER},
        {RTFILE_O_READ | 0x4000, VERR_INVALID_PARAMETER},
        {RTFILE_O_READ | 0x20000000, VERR_INVALID_PARAMETER},
        {RTFILE_O_READ | 0x400, VERR_INVALID_PARAMETER},            // no such action
        {RTFILE_O_READ | RTFILE_O_TRUNCATE, VERR_INVALID_PARAMETER},
        {RTFILE_O_READ | RTFILE_O_OPEN | RTFILE_O_NOT_CONTENT_INDEXED, VERR_INVALID_PARAMETER},
        {RTFILE_O_READ | 0xC0, VINF_SUCCESS},
        {RTFILE_O_READ | RTFILE_O_DENY_READWRITE | RTFILE_O_SHARE_DELETE, VINF_SUCCESS},
        {RTFILE_O_READ | RTFILE_O_NO_CACHE | RTFILE_O_ASYNC_IO | RTFILE_O_ACCESS_ATTR_READWRITE, VINF_SUCCESS},
        {RTFILE_O_READ | (UINT64_C(0xFFFFFFFF) << 32), VINF_SUCCESS}, // upper half dropped
        {RTFILE_O_WRITE | RTFILE_O_CREATE, VERR_ALREADY_EXISTS},
    };
    // The flags are printed in hexadecimal, to match the way the rows are written.
    for (auto const &c : s_aCases)
        EXPECT_EQ(openClose(strFile, c.fOpen), c.rc) << std::hex << c.fOpen;
    // Without an action flag an open expects an existing file and does not create one.
    EXPECT_EQ(openClose(Tmp / "missing", RTFILE_O_READ), VERR_FILE_NOT_FOUND);
    RTFILEHANDLE hFile;
    EXPECT_EQ(RTFileOpen(&hFile, nullptr, RTFILE_O_READ), VERR_INVALID_PARAMETER);
}

TEST(File, ActionsTruncateAndCreateMode)
{
    TempDir Tmp;
    std::string const strFile = Tmp / "f";
    writeFile(strFile, 100);
    // On an existing file, open-or-create combined with truncation must empty it: 100 bytes become
    // 0.
    EXPECT_EQ(openClose(strFile, RTFILE_O_WRITE | RTFILE_O_OPEN_CREATE | RTFILE_O_TRUNCATE), VINF_SUCCESS);
    struct stat St;
    ASSERT_EQ(stat(strFile.c_str(), &St), 0);
    EXPECT_EQ(St.st_size, 0);

    // The create-mode bits, else 0666, less the umask; close-on-exec unless inheriting.
    mode_t const fOldMask = umask(022);
    // The mode travels in the flags word, shifted into place. 0640 has no bit in common with the
    // umask 022 and stays 0640, while the default 0666 of the next file loses the write bits for
    // group and others and becomes 0644.
    EXPECT_EQ(openClose(Tmp / "m", RTFILE_O_WRITE | RTFILE_O_CREATE | (UINT64_C(0640) << RTFILE_O_CREATE_MODE_SHIFT)),
              VINF_SUCCESS);
    EXPECT_EQ(openClose(Tmp / "d", RTFILE_O_WRITE | RTFILE_O_CREATE), VINF_SUCCESS);
    // The umask belongs to the whole process, so it is put back before the fatal assertions below
    // can leave the test.
    umask(fOldMask);
    ASSERT_EQ(stat((Tmp / "m").c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0640U);
    ASSERT_EQ(stat((Tmp / "d").c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0644U);

    for (uint64_t fInherit : {UINT64_C(0), RTFILE_O_INHERIT})
    {
        FileCloser F;
        ASSERT_EQ(RTFileOpen(&F.hFile, strFile.c_str(), RTFILE_O_READ | fInherit), VINF_SUCCESS);
        // F_GETFD reads the flags of the descriptor, which is where close-on-exec is kept. The
        // flags of the open file need F_GETFL.
        int const fFd = fcntl(static_cast<int>(RTFileToNative(F.hFile)), F_GETFD);
        EXPECT_EQ((fFd & FD_CLOEXEC) != 0, fInherit == 0);
    }
}

TEST(File, ForcedWriteThroughOnlyForItsAccessKind)
{
    TempDir Tmp;
    std::string const strFile = Tmp / "f";
    writeFile(strFile, 1);
    // Both a flag that cannot be forced and an unknown access kind are refused.
    EXPECT_EQ(RTFileSetForceFlags(2, 0x1, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileSetForceFlags(4, RTFILE_O_WRITE_THROUGH, 0), VERR_INVALID_PARAMETER);
    // No handle is involved: the setting applies to files opened afterwards.
    ASSERT_EQ(RTFileSetForceFlags(2, RTFILE_O_WRITE_THROUGH, 0), VINF_SUCCESS);
    for (uint64_t fAccess : {RTFILE_O_WRITE, RTFILE_O_READWRITE})
    {
        FileCloser F;
        ASSERT_EQ(RTFileOpen(&F.hFile, strFile.c_str(), fAccess), VINF_SUCCESS);
        int const fFl = fcntl(static_cast<int>(RTFileToNative(F.hFile)), F_GETFL);
        // Write-through was forced for write-only access, so the file opened for reading and
        // writing must not have O_DSYNC.
        EXPECT_EQ((fFl & O_DSYNC) != 0, fAccess == RTFILE_O_WRITE);
    }
    // Clears the setting, which would otherwise reach write-only opens in later tests, including
    // those made by writeFile.
    RTFileSetForceFlags(2, 0, 0);
}

TEST(File, ReadWriteSeek)
{
    TempDir Tmp;
    FileCloser F;
    ASSERT_EQ(RTFileOpen(&F.hFile, (Tmp / "f").c_str(), RTFILE_O_READWRITE | RTFILE_O_CREATE), VINF_SUCCESS);
    ASSERT_EQ(RTFileWrite(F.hFile, "hello", 5, nullptr), VINF_SUCCESS);

    char abBuf[8];
    // Preset to a value that the read must overwrite with 0.
    size_t cbRead = 99;
    // The position is 5, at the end of the file. Without a count argument a short read is an
    // error; with one it succeeds and the count tells how much was read.
    EXPECT_EQ(RTFileRead(F.hFile, abBuf, 1, nullptr), VERR_EOF);
    EXPECT_EQ(RTFileRead(F.hFile, abBuf, 1, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 0U);
    // Bytes 1 to 4 are exactly the rest of the file. From offset 2 only three of the four bytes
    // exist, which without a count is VERR_EOF.
    EXPECT_EQ(RTFileReadAt(F.hFile, 1, abBuf, 4, nullptr), VINF_SUCCESS);
    EXPECT_EQ(std::memcmp(abBuf, "ello", 4), 0);
    EXPECT_EQ(RTFileReadAt(F.hFile, 2, abBuf, 4, nullptr), VERR_EOF);
    // The length is 4 GiB and the buffer has 8 bytes, so both calls must refuse it before they
    // touch the buffer.
    EXPECT_EQ(RTFileRead(F.hFile, abBuf, UINT64_C(0x100000000), nullptr), VERR_NUMBER_TOO_BIG);
    EXPECT_EQ(RTFileWrite(F.hFile, abBuf, UINT64_C(0x100000000), nullptr), VERR_NUMBER_TOO_BIG);

    uint64_t off = 0;
    // 3 is not a seek method.
    EXPECT_EQ(RTFileSeek(F.hFile, 0, 3, &off), VERR_INVALID_PARAMETER);
    // The target needs more than 32 bits and lies far behind the end, which is allowed.
    EXPECT_EQ(RTFileSeek(F.hFile, INT64_C(0x123456789), RTFILE_SEEK_BEGIN, &off), VINF_SUCCESS);
    EXPECT_EQ(off, UINT64_C(0x123456789));
    EXPECT_EQ(RTFileTell(F.hFile), UINT64_C(0x123456789));
    EXPECT_EQ(RTFileSeek(F.hFile, -2, RTFILE_SEEK_END, &off), VINF_SUCCESS);
    // The end is still at 5, so 5 - 2 = 3: seeking past the end did not make the file longer.
    EXPECT_EQ(off, 3U);

    // Resizing leaves the position alone.
    uint64_t cb = 0;
    EXPECT_EQ(RTFileSetSize(F.hFile, 1), VINF_SUCCESS);
    EXPECT_EQ(RTFileGetSize(F.hFile, &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, 1U);
    // The position now lies behind the end of a file of one byte.
    EXPECT_EQ(RTFileTell(F.hFile), 3U);
    EXPECT_EQ(RTFileGetMaxSize(F.hFile), ~UINT64_C(0));
}

TEST(File, NilAndClosedHandles)
{
    char ab[4];
    RTFSOBJINFO Info;
    // FileCloser relies on this.
    EXPECT_EQ(RTFileClose(NIL_RTFILEHANDLE), VINF_SUCCESS);
    EXPECT_FALSE(RTFileIsValid(NIL_RTFILEHANDLE));
    EXPECT_EQ(RTFileRead(NIL_RTFILEHANDLE, ab, 4, nullptr), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTFileWrite(NIL_RTFILEHANDLE, ab, 4, nullptr), VERR_INVALID_HANDLE);
    // Unlike reading and writing, the query reports a nil handle as an invalid parameter.
    EXPECT_EQ(RTFileQueryInfo(NIL_RTFILEHANDLE, &Info, RTFSOBJATTRADD_NOTHING), VERR_INVALID_PARAMETER);
    // There is no status to return, so a failure shows as the largest offset.
    EXPECT_EQ(RTFileTell(NIL_RTFILEHANDLE), ~UINT64_C(0));
    RTFILEHANDLE hFile = 0;
    EXPECT_EQ(RTFileFromNative(&hFile, -1), VERR_INVALID_HANDLE);
    EXPECT_EQ(hFile, NIL_RTFILEHANDLE);

    ASSERT_EQ(RTFileOpenBitBucket(&hFile, RTFILE_O_WRITE), VINF_SUCCESS);
    EXPECT_TRUE(RTFileIsValid(hFile));
    EXPECT_EQ(RTFileWrite(hFile, "x", 1, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);
    // The variable still holds the old value. This must be checked before another file is opened,
    // since the system may give out the same descriptor number again.
    EXPECT_FALSE(RTFileIsValid(hFile));
    EXPECT_EQ(RTFileOpenBitBucket(&hFile, 4), VERR_INVALID_PARAMETER);
}

TEST(File, LocksConflictBetweenSeparateOpens)
{
    TempDir Tmp;
    std::string const strFile = Tmp / "f";
    writeFile(strFile, 100);
    // Both opens are in one process and still conflict, so a lock belongs to the open file and not
    // to the process.
    FileCloser A, B;
    ASSERT_EQ(RTFileOpen(&A.hFile, strFile.c_str(), RTFILE_O_READWRITE), VINF_SUCCESS);
    ASSERT_EQ(RTFileOpen(&B.hFile, strFile.c_str(), RTFILE_O_READWRITE), VINF_SUCCESS);

    EXPECT_EQ(RTFileLock(A.hFile, 4, 0, 10), VERR_INVALID_PARAMETER);
    // A lock of length 0 is refused and not taken as "to the end of the file".
    EXPECT_EQ(RTFileLock(A.hFile, RTFILE_LOCK_READ, 0, 0), VERR_INVALID_PARAMETER);
    // A now holds bytes 0 to 9 for reading. B adds bytes 5 to 14, which overlap at 5 to 9, and a
    // write lock on 20 to 24, which do not.
    ASSERT_EQ(RTFileLock(A.hFile, RTFILE_LOCK_READ, 0, 10), VINF_SUCCESS);
    EXPECT_EQ(RTFileLock(B.hFile, RTFILE_LOCK_READ, 5, 10), VINF_SUCCESS);   // readers share
    EXPECT_EQ(RTFileLock(B.hFile, RTFILE_LOCK_WRITE, 20, 5), VINF_SUCCESS);  // other region
    // B's read lock on bytes 5 to 9 stands in the way of A's write lock.
    EXPECT_EQ(RTFileChangeLock(A.hFile, RTFILE_LOCK_WRITE, 0, 10), VERR_FILE_LOCK_VIOLATION);
    // The failed change kept A's read lock: B still cannot write-lock the region.
    EXPECT_EQ(RTFileUnlock(B.hFile, 5, 10), VINF_SUCCESS);
    EXPECT_EQ(RTFileLock(B.hFile, RTFILE_LOCK_WRITE, 0, 10), VERR_FILE_LOCK_VIOLATION);
    // The same change as before succeeds, because B has given up its overlapping lock.
    EXPECT_EQ(RTFileChangeLock(A.hFile, RTFILE_LOCK_WRITE, 0, 10), VINF_SUCCESS);
    // A write lock also keeps readers out, even for a single byte.
    EXPECT_EQ(RTFileLock(B.hFile, RTFILE_LOCK_READ, 0, 1), VERR_FILE_LOCK_VIOLATION);
    EXPECT_EQ(RTFileUnlock(A.hFile, 0, 10), VINF_SUCCESS);
    // A's lock must be released before this call. With the wait flag it would otherwise block, and
    // this same thread would be the one that has to unlock.
    EXPECT_EQ(RTFileLock(B.hFile, RTFILE_LOCK_WRITE | RTFILE_LOCK_WAIT, 0, 10), VINF_SUCCESS);
}

TEST(File, InfoModesAndTimes)
{
    TempDir Tmp;
    std::string const strFile = Tmp / ".hidden";
    writeFile(strFile, 1234);
    FileCloser F;
    ASSERT_EQ(RTFileOpen(&F.hFile, strFile.c_str(), RTFILE_O_READWRITE), VINF_SUCCESS);
    // The type says file and the DOS attribute says directory, so the mode contradicts itself.
    // Plain permission bits without a type are accepted.
    EXPECT_EQ(RTFileSetMode(F.hFile, RTFS_TYPE_FILE | RTFS_DOS_DIRECTORY | 0644), VERR_INVALID_PARAMETER);
    ASSERT_EQ(RTFileSetMode(F.hFile, 0444), VINF_SUCCESS);
    struct stat St;
    ASSERT_EQ(stat(strFile.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0444U);

    // The nanoseconds do not end in zeros, so a time cut to whole seconds or microseconds on the
    // way would be noticed.
    RTTIMEVALUE const Mod = {INT64_C(1000000000123456789)};
    // Null leaves a time as it is, so four nulls are a successful call that changes nothing.
    EXPECT_EQ(RTFileSetTimes(F.hFile, nullptr, nullptr, nullptr, nullptr), VINF_SUCCESS);
    ASSERT_EQ(RTFileSetTimes(F.hFile, nullptr, &Mod, nullptr, nullptr), VINF_SUCCESS);

    RTFSOBJINFO Info;
    EXPECT_EQ(RTFileQueryInfo(F.hFile, &Info, static_cast<RTFSOBJATTRADD>(6)), VERR_INVALID_PARAMETER);
    ASSERT_EQ(RTFileQueryInfo(F.hFile, &Info, RTFSOBJATTRADD_UNIX), VINF_SUCCESS);
    EXPECT_EQ(Info.cbObject, 1234);
    EXPECT_EQ(Info.modificationTime.i64NanoSinceEpoch, Mod.i64NanoSinceEpoch);
    // The read-only attribute is derived from 0444, which has no write bit. The hidden attribute
    // is absent although the name starts with a dot, because a query by handle has no name to look
    // at.
    EXPECT_EQ(Info.Attr.fMode, RTFS_TYPE_FILE | 0444 | RTFS_DOS_READONLY);
    // The additional data is a union, and this field tells which member was filled. It must match
    // the kind that was asked for.
    EXPECT_EQ(Info.Attr.additionalKind, RTFSOBJATTRADD_UNIX);
    EXPECT_EQ(Info.Attr.u.Unix.uid, St.st_uid);
    EXPECT_EQ(Info.Attr.u.Unix.INodeId, St.st_ino);
    EXPECT_EQ(Info.Attr.u.Unix.cHardlinks, 1U);

    // A path query adds the hidden attribute for a dot name.
    ASSERT_EQ(RTPathQueryInfo(strFile.c_str(), &Info, RTFSOBJATTRADD_UNIX_OWNER), VINF_SUCCESS);
    EXPECT_EQ(Info.Attr.fMode, RTFS_TYPE_FILE | 0444 | RTFS_DOS_READONLY | RTFS_DOS_HIDDEN);
    EXPECT_EQ(Info.Attr.u.UnixOwner.uid, St.st_uid);
    // An unsupported flag value and an empty path are both refused as invalid parameters.
    EXPECT_EQ(RTPathQueryInfoEx(strFile.c_str(), &Info, RTFSOBJATTRADD_NOTHING, 3), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTPathQueryInfoEx("", &Info, RTFSOBJATTRADD_NOTHING, RTPATH_F_ON_LINK), VERR_INVALID_PARAMETER);
}

TEST(File, ExistsFollowsLinksAndRefusesDirectories)
{
    TempDir Tmp;
    writeFile(Tmp / "f", 1);
    ASSERT_EQ(symlink((Tmp / "f").c_str(), (Tmp / "link").c_str()), 0);
    // The target does not exist, so anything that follows the link finds nothing.
    ASSERT_EQ(symlink((Tmp / "gone").c_str(), (Tmp / "dangling").c_str()), 0);
    EXPECT_TRUE(RTFileExists((Tmp / "f").c_str()));
    EXPECT_TRUE(RTFileExists((Tmp / "link").c_str()));
    EXPECT_FALSE(RTFileExists((Tmp / "dangling").c_str()));
    // Only regular files count, so a directory and a device are refused although both exist.
    EXPECT_FALSE(RTFileExists(Tmp.path().c_str()));
    EXPECT_FALSE(RTFileExists("/dev/null"));
    // RTPathExists differs from RTFileExists here: it is satisfied by the link itself.
    EXPECT_TRUE(RTPathExists((Tmp / "dangling").c_str()));
    EXPECT_FALSE(RTPathExists(""));
}

TEST(File, RenameNeverReplacesUnlessAsked)
{
    TempDir Tmp;
    writeFile(Tmp / "a", 1);
    writeFile(Tmp / "b", 2);
    ASSERT_EQ(mkdir((Tmp / "d").c_str(), 0700), 0);
    EXPECT_EQ(RTFileRename((Tmp / "a").c_str(), (Tmp / "b").c_str(), 0), VERR_ALREADY_EXISTS);
    EXPECT_EQ(RTFileRename((Tmp / "a").c_str(), (Tmp / "b").c_str(), 2), VERR_INVALID_PARAMETER);
    // The file function refuses a directory, and RTPathRename below accepts the same one, which
    // shows that the refusal left it in place.
    EXPECT_EQ(RTFileRename((Tmp / "d").c_str(), (Tmp / "e").c_str(), 0), VERR_IS_A_DIRECTORY);
    EXPECT_EQ(RTFileMove((Tmp / "a").c_str(), (Tmp / "b").c_str(), RTFILEMOVE_FLAGS_REPLACE), VINF_SUCCESS);
    struct stat St;
    ASSERT_EQ(stat((Tmp / "b").c_str(), &St), 0);
    // The size tells the files apart: a had 1 byte and b had 2, so b now has the content of a.
    EXPECT_EQ(St.st_size, 1);
    EXPECT_EQ(RTPathRename((Tmp / "d").c_str(), (Tmp / "e").c_str(), 0), VINF_SUCCESS);
    EXPECT_EQ(RTPathRename("", (Tmp / "x").c_str(), 0), VERR_INVALID_PARAMETER);
    // The move took the name a away, so there is nothing left to delete.
    EXPECT_EQ(RTFileDelete((Tmp / "a").c_str()), VERR_FILE_NOT_FOUND);
}

// Copies cb bytes and returns the percentages reported on the way. The checks are EXPECT and not
// ASSERT, because a fatal assertion can only be used in a function that returns void.
std::vector<unsigned> copyProgress(size_t cb)
{
    TempDir Tmp;
    writeFile(Tmp / "src", cb);
    FileCloser Src, Dst;
    EXPECT_EQ(RTFileOpen(&Src.hFile, (Tmp / "src").c_str(), RTFILE_O_READ), VINF_SUCCESS);
    EXPECT_EQ(RTFileOpen(&Dst.hFile, (Tmp / "dst").c_str(), RTFILE_O_READWRITE | RTFILE_O_CREATE), VINF_SUCCESS);
    // The source is moved away from the start on purpose: the copy must still take the whole file
    // from offset 0 and then put the position back to 3.
    EXPECT_EQ(RTFileSeek(Src.hFile, 3, RTFILE_SEEK_BEGIN, nullptr), VINF_SUCCESS);
    std::vector<unsigned> aReports;
    // A lambda without captures converts to a plain function pointer, so the vector has to travel
    // through pvUser. Returning success lets the copy continue.
    auto pfnProgress = [](unsigned uPercent, void *pvUser) {
        static_cast<std::vector<unsigned> *>(pvUser)->push_back(uPercent);
        return VINF_SUCCESS;
    };
    EXPECT_EQ(RTFileCopyByHandlesEx(Src.hFile, Dst.hFile, pfnProgress, &aReports), VINF_SUCCESS);
    EXPECT_EQ(RTFileTell(Src.hFile), 3U);

    std::vector<uint8_t> abSrc(cb), abDst(cb);
    // The offsets are explicit, so the file positions do not matter. With no count argument, a
    // destination that is too short fails with VERR_EOF.
    EXPECT_EQ(RTFileReadAt(Src.hFile, 0, abSrc.data(), cb, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTFileReadAt(Dst.hFile, 0, abDst.data(), cb, nullptr), VINF_SUCCESS);
    EXPECT_EQ(abSrc, abDst);
    uint64_t cbDst = 0;
    EXPECT_EQ(RTFileGetSize(Dst.hFile, &cbDst), VINF_SUCCESS);
    // The comparison above covers only the first cb bytes; the size shows that nothing follows
    // them.
    EXPECT_EQ(cbDst, cb);
    return aReports;
}

TEST(File, CopyReportsWholePercents)
{
    // An empty file still gets its first and last report.
    EXPECT_EQ(copyProgress(0), (std::vector<unsigned>{0, 100}));
    // Below 100 bytes a whole percent is 50 / 100 = 0 bytes, and there are no reports in between.
    EXPECT_EQ(copyProgress(50), (std::vector<unsigned>{0, 100}));
    // One percent is 10 bytes. The single chunk reaches 100 percent but is reported as 99, since
    // 100 is kept for the end.
    EXPECT_EQ(copyProgress(1000), (std::vector<unsigned>{0, 99, 100}));
    EXPECT_EQ(copyProgress(977), (std::vector<unsigned>{0, 99, 100})); // 108 steps of 9 bytes
    // One percent is 1000 bytes, and the values fit chunks of 8192 bytes: 8192 / 1000 = 8, 49152 /
    // 1000 = 49 and 98304 / 1000 = 98. The rest brings it to 99 before the final 100.
    EXPECT_EQ(copyProgress(100000),
              (std::vector<unsigned>{0, 8, 16, 24, 32, 40, 49, 57, 65, 73, 81, 90, 98, 99, 100}));
    EXPECT_EQ(copyProgress(600 * 1024).back(), 100U); // the heap buffer
}

TEST(File, CopyExKeepsAnExistingDestinationAndStopsOnCallbackFailure)
{
    TempDir Tmp;
    writeFile(Tmp / "src", 20000);
    writeFile(Tmp / "dst", 3);
    EXPECT_EQ(RTFileCopyEx((Tmp / "src").c_str(), (Tmp / "dst").c_str(), 0, nullptr, nullptr), VERR_ALREADY_EXISTS);
    struct stat St;
    ASSERT_EQ(stat((Tmp / "dst").c_str(), &St), 0);
    // Still 3 bytes, so the refused copy did not truncate or overwrite the destination.
    EXPECT_EQ(St.st_size, 3);
    // Flag value 4 is refused, while 3 is accepted at the end of this test.
    EXPECT_EQ(RTFileCopyEx((Tmp / "src").c_str(), (Tmp / "x").c_str(), 4, nullptr, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileCopyEx("", (Tmp / "x").c_str(), 0, nullptr, nullptr), VERR_INVALID_PARAMETER);

    // Lets the initial report of 0 pass and fails on the first one above it.
    auto pfnStop = [](unsigned uPercent, void *) { return uPercent > 0 ? VERR_CANCELLED : VINF_SUCCESS; };
    // The status of the callback comes back unchanged as the result of the copy.
    EXPECT_EQ(RTFileCopyEx((Tmp / "src").c_str(), (Tmp / "new").c_str(), 0, pfnStop, nullptr), VERR_CANCELLED);
    EXPECT_EQ(RTFileCopyEx((Tmp / "src").c_str(), (Tmp / "ok").c_str(), 3, nullptr, nullptr), VINF_SUCCESS);
}

TEST(File, ReadAllRefusesWhatExceedsTheLimit)
{
    TempDir Dir;
    std::string const strPath = Dir / "data";
    writeFile(strPath, 100000);

    void *pv = nullptr;
    size_t cb = 0;
    // The limit is inclusive: 100000 bytes pass with a limit of 100000, and 99999 is refused
    // below.
    ASSERT_EQ(RTFileReadAllEx(strPath.c_str(), 0, 100000, 0, &pv, &cb), VINF_SUCCESS);
    ASSERT_EQ(cb, 100000u);
    // The last byte follows the pattern of writeFile: 99999 * 7 = 699993, which is 89 modulo 256.
    EXPECT_EQ(static_cast<uint8_t *>(pv)[99999], static_cast<uint8_t>(99999 * 7));
    // The size goes back together with the pointer, so a caller has to keep both.
    RTFileReadAllFree(pv, cb);

    EXPECT_EQ(RTFileReadAllEx(strPath.c_str(), 0, 99999, 0, &pv, &cb), VERR_FILE_TOO_BIG);
    // Too large a file gives no partial data. The pointer still held the block freed above, so it
    // must be cleared to keep a caller from freeing it again.
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(cb, 0u);

    // From an offset, with a terminator after the data.
    ASSERT_EQ(RTFileReadAllEx(strPath.c_str(), 99990, 10, RTFILE_RDALL_F_TRAILING_ZERO_BYTE, &pv, &cb),
              VINF_SUCCESS);
    // The limit counts from the offset: 100000 - 99990 = 10 bytes remain, and that is allowed
    // although the file is much larger.
    ASSERT_EQ(cb, 10u);
    EXPECT_EQ(static_cast<uint8_t *>(pv)[0], static_cast<uint8_t>(99990 * 7));
    // The terminator is one byte behind the data and is not included in cb.
    EXPECT_EQ(static_cast<uint8_t *>(pv)[10], 0);
    RTFileReadAllFree(pv, cb);

    // Files without a size are read to their end.
    ASSERT_EQ(RTFileReadAllEx("/proc/self/status", 0, 1024 * 1024, 0, &pv, &cb), VINF_SUCCESS);
    // The size reported for such a file is 0, so data can only come from reading until the end.
    EXPECT_GT(cb, 0u);
    RTFileReadAllFree(pv, cb);

    EXPECT_EQ(RTFileReadAllEx((Dir / "missing").c_str(), 0, 10, 0, &pv, &cb), VERR_FILE_NOT_FOUND);
    // An unknown flag is refused.
    EXPECT_EQ(RTFileReadAllEx(strPath.c_str(), 0, 10, 0x100, &pv, &cb), VERR_INVALID_PARAMETER);
}

TEST(File, ReadAllTakesOnlyRegularFilesAndNeverWaits)
{
    TempDir Dir;
    std::string const strFifo = Dir / "fifo";
    // If the function opened the pipe in blocking mode, this test would hang instead of failing.
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0600), 0);
    // The rows hold std::string and are not static, because two of the paths are known only once
    // the temporary directory exists.
    struct
    {
        std::string strPath;
        int rc;
    } const aCases[] = {
        {strFifo, VERR_NOT_A_FILE},            // no writer: opening it for reading would wait for ever
        {"/dev/zero", VERR_NOT_A_FILE},        // endless
        {Dir.path(), VERR_IS_A_DIRECTORY},
    };
    for (const auto &c : aCases)
    {
        // Both outputs start with values other than null and 0, so the checks below show that a
        // refusal clears them.
        void *pv = reinterpret_cast<void *>(1);
        size_t cb = 1;
        EXPECT_EQ(RTFileReadAllEx(c.strPath.c_str(), 0, 200000, 0, &pv, &cb), c.rc) << c.strPath;
        EXPECT_EQ(pv, nullptr);
        EXPECT_EQ(cb, 0u);
    }
}

TEST(FsMode, FromDosAttribsAndNormalisation)
{
    struct Case
    {
        RTFMODE fAttr;
        const char *pszName;
        RTFMODE fLow;
    };
    // The low 16 bits are a Unix mode: 0x81FF is a regular file with 0777, 0x816D one with 0555,
    // 0x81B6 has 0666 and 0x8124 has 0444. Execute bits come from the extension, whatever its
    // case, and only the last one counts, so "x.bat.txt" gets none. Directories get them
    // regardless of the name.
    static const Case s_aCases[] = {
        {0, "RUN.BAT", 0x81FF},
        {RTFS_DOS_READONLY, "RUN.BAT", 0x816D},
        {0, "RUN.TXT", 0x81B6},
        {RTFS_DOS_READONLY, "RUN.TXT", 0x8124},
        {0, "dir/prog.Exe", 0x81FF},
        {0, "x.bat.txt", 0x81B6},
        {RTFS_DOS_DIRECTORY, "d.txt", 0x41FF},
        {RTFS_DOS_REPARSE_POINT, "l", 0xA1B6},
    };
    // The DOS attributes passed in must remain in the result beside the derived Unix bits.
    for (auto const &c : s_aCases)
        EXPECT_EQ(rtFsModeFromDosAttribs(c.fAttr, c.pszName, 0), c.fAttr | c.fLow) << c.pszName;

    // Three attributes are derived: read-only because 0555 has no write bit, directory from the
    // type, and hidden because the last path component starts with a dot.
    EXPECT_EQ(rtFsModeFromUnixBits(RTFS_TYPE_DIRECTORY | 0555, "a/.d"),
              RTFS_TYPE_DIRECTORY | 0555 | RTFS_DOS_READONLY | RTFS_DOS_DIRECTORY | RTFS_DOS_HIDDEN);
    // The normal attribute stands for a file to which no other attribute applies.
    EXPECT_EQ(rtFsModeFromUnixBits(RTFS_TYPE_FILE | 0644, "f"), RTFS_TYPE_FILE | 0644 | RTFS_DOS_NORMAL);
    // The read-only attribute given by the caller stays although 0755 has a write bit. The name
    // may be null.
    EXPECT_EQ(rtFsModeComplete(RTFS_TYPE_DIRECTORY | RTFS_DOS_READONLY | 0755, nullptr, 0),
              RTFS_TYPE_DIRECTORY | RTFS_DOS_READONLY | RTFS_DOS_DIRECTORY | 0755);
    EXPECT_FALSE(rtFsModeCheckConsistency(RTFS_TYPE_FILE | RTFS_DOS_DIRECTORY));
    // The same mode passes here and fails in rtFsModeCheck below, so the two checks are not
    // interchangeable: having no type is consistent but not a complete mode.
    EXPECT_TRUE(rtFsModeCheckConsistency(RTFS_DOS_NORMAL));
    EXPECT_FALSE(rtFsModeCheck(RTFS_DOS_NORMAL));
}

TEST(FsMode, TypeNames)
{
    EXPECT_STREQ(RTFsTypeName(RTFSTYPE_UNKNOWN), "unknown");
    EXPECT_STREQ(RTFsTypeName(RTFSTYPE_QUILSHF), "quilshf");
    EXPECT_STREQ(RTFsTypeName(RTFSTYPE_END), "end");
    // A value without a name is formatted into one of a few shared buffers, so the pointer is good
    // only for a limited number of further lookups.
    const char *psz26 = RTFsTypeName(static_cast<RTFSTYPE>(26));
    EXPECT_STREQ(psz26, "type=26");
    const char *apsz[4];
    // Looks up -1, -2, -3 and -4, each of which takes the next buffer.
    for (int i = 0; i < 4; i++)
        apsz[i] = RTFsTypeName(static_cast<RTFSTYPE>(-1 - i));
    EXPECT_NE(apsz[2], psz26);
    EXPECT_EQ(apsz[3], psz26); // the fourth later lookup reuses the buffer
    // The old pointer now shows the text of the last lookup. A caller that keeps such a name must
    // copy it.
    EXPECT_STREQ(psz26, "type=-4");
}

TEST(FsMode, QueryType)
{
    // Preset to a value that the query has to replace.
    RTFSTYPE enmType = RTFSTYPE_END;
    EXPECT_EQ(RTFsQueryType("/proc/self", &enmType), VINF_SUCCESS);
    EXPECT_EQ(enmType, RTFSTYPE_PROC);
    // ext2, ext3 and ext4 share one magic: whichever the root is, it reads as ext4.
    struct statfs Fs;
    ASSERT_EQ(statfs("/", &Fs), 0);
    ASSERT_EQ(RTFsQueryType("/", &enmType), VINF_SUCCESS);
    // The width and sign of f_type depend on the platform, so only the low 32 bits are compared.
    // On a root of another type, only the success of the query is checked.
    if ((static_cast<unsigned long>(Fs.f_type) & 0xffffffffUL) == 0xef53)
    {
        EXPECT_EQ(enmType, RTFSTYPE_EXT4);
    }
    enmType = RTFSTYPE_END;
    EXPECT_EQ(RTFsQueryType("/nonexistent-quil-path/x", &enmType), VERR_FILE_NOT_FOUND);
    // A failed query sets the type to unknown and does not leave the preset value.
    EXPECT_EQ(enmType, RTFSTYPE_UNKNOWN);
    EXPECT_EQ(RTFsQueryType("", &enmType), VERR_INVALID_PARAMETER);
    // A missing output pointer has its own status, different from the one for an empty path.
    EXPECT_EQ(RTFsQueryType("/", nullptr), VERR_INVALID_POINTER);
}

} // namespace
