// I/O streams over runtime files and in memory: the reading rules, information, conversions,
// counting, and the UTF-8 check of a whole stream.
#include "temp-dir.h"
#include "vfs-fixtures.h"

#include <rt/file.h>
#include <rt/vfs.h>

#include <gtest/gtest.h>

using vfstest::Bytes;
using vfstest::streamOf;

namespace {

// The ASSERT macros need a function that returns void, so a failed open is recorded with EXPECT
// and the handle goes back to the caller either way.
RTFILEHANDLE openForReading(const std::string &strPath)
{
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    EXPECT_EQ(RTFileOpen(&hFile, strPath.c_str(), RTFILE_O_READ | RTFILE_O_OPEN | RTFILE_O_DENY_NONE), VINF_SUCCESS);
    return hFile;
}

TEST(RTVfsIoStrm, FileStreamReadsFromThePositionAndLeavesTheFileOpenWhenAsked)
{
    TempDir Dir;
    FILE *pFile = std::fopen((Dir / "f").c_str(), "wb");
    std::fputs("0123456789", pFile);
    std::fclose(pFile);

    RTFILEHANDLE hFile = openForReading(Dir / "f");
    // The stream has to start where the runtime file stands, so its first four bytes are "3456"
    // and not "0123".
    ASSERT_EQ(RTFileSeek(hFile, 3, RTFILE_SEEK_BEGIN, nullptr), VINF_SUCCESS);
    RTVFSIOSTREAM hIos = NIL_RTVFSIOSTREAM;
    ASSERT_EQ(RTVfsIoStrmFromRTFile(hFile, RTFILE_O_READ, true /*fLeaveOpen*/, &hIos), VINF_SUCCESS);

    char ab[16] = {};
    ASSERT_EQ(RTVfsIoStrmRead(hIos, ab, 4, nullptr), VINF_SUCCESS);
    EXPECT_EQ(std::string(ab, 4), "3456");
    size_t cbRead = 99;
    // Sixteen bytes are asked for and three are left. With a count pointer that is a success with
    // cbRead 3; the end shows in the next read, which brings nothing and sets cbRead to 0.
    EXPECT_EQ(RTVfsIoStrmRead(hIos, ab, sizeof(ab), &cbRead), VINF_SUCCESS);
    EXPECT_EQ(std::string(ab, cbRead), "789");
    EXPECT_EQ(RTVfsIoStrmRead(hIos, ab, sizeof(ab), &cbRead), VINF_EOF);
    EXPECT_EQ(cbRead, 0u);
    EXPECT_EQ(RTVfsIoStrmRead(hIos, ab, 1, nullptr), VERR_EOF);

    RTFSOBJINFO Info;
    ASSERT_EQ(RTVfsIoStrmQueryInfo(hIos, &Info, RTFSOBJATTRADD_UNIX), VINF_SUCCESS);
    // The size is that of the whole file, whatever the start position was and however much has
    // been read.
    EXPECT_EQ(Info.cbObject, 10);
    EXPECT_TRUE(RTFS_IS_FILE(Info.Attr.fMode));
    EXPECT_EQ(Info.Attr.additionalKind, RTFSOBJATTRADD_UNIX);

    // The stream is a file: seeking it moves the runtime file too.
    RTVFSFILE hVfsFile = RTVfsIoStrmToFile(hIos);
    ASSERT_NE(hVfsFile, NIL_RTVFSFILE);
    EXPECT_EQ(RTVfsFileSeek(hVfsFile, 0, RTFILE_SEEK_BEGIN, nullptr), VINF_SUCCESS);
    // RTVfsIoStrmToFile gave a reference of its own, so one is left here for hIos and the next
    // release brings the count to 0.
    EXPECT_EQ(RTVfsFileRelease(hVfsFile), 1u);
    EXPECT_EQ(RTVfsIoStrmRelease(hIos), 0u);

    ASSERT_TRUE(RTFileIsValid(hFile));
    // The runtime file shares its position with the stream: after the seek to 0 above it reads
    // "01", although the stream had reached the end.
    ASSERT_EQ(RTFileRead(hFile, ab, 2, nullptr), VINF_SUCCESS);
    EXPECT_EQ(std::string(ab, 2), "01");

    // Without the flag the stream closes the file when it goes.
    ASSERT_EQ(RTVfsIoStrmFromRTFile(hFile, RTFILE_O_READ, false, &hIos), VINF_SUCCESS);
    // The stream owns hFile now, so the test must not close it a second time.
    RTVfsIoStrmRelease(hIos);
    EXPECT_FALSE(RTFileIsValid(hFile));
}

TEST(RTVfsIoStrm, BadArgumentsAreRefused)
{
    // Preset to a value other than null, so that the check below proves the failing call cleared
    // it.
    RTVFSIOSTREAM hIos = reinterpret_cast<RTVFSIOSTREAM>(1);
    EXPECT_EQ(RTVfsIoStrmFromRTFile(NIL_RTFILEHANDLE, RTFILE_O_READ, true, &hIos), VERR_INVALID_HANDLE);
    EXPECT_EQ(hIos, NIL_RTVFSIOSTREAM);
    char ab[4];
    EXPECT_EQ(RTVfsIoStrmRead(NIL_RTVFSIOSTREAM, ab, sizeof(ab), nullptr), VERR_INVALID_HANDLE);
    // Releasing the null handle is allowed and returns 0, so cleanup code needs no check of its
    // own.
    EXPECT_EQ(RTVfsIoStrmRelease(NIL_RTVFSIOSTREAM), 0u);
    RTVFSFILE hFile = NIL_RTVFSFILE;
    EXPECT_EQ(RTVfsFileFromBuffer(RTFILE_O_READWRITE, "x", 1, &hFile), VERR_INVALID_PARAMETER);
}

TEST(RTVfsFile, InMemoryFileSeeksReadsAndConverts)
{
    RTVFSFILE hFile = NIL_RTVFSFILE;
    ASSERT_EQ(RTVfsFileFromBuffer(RTFILE_O_READ, "abcdef", 6, &hFile), VINF_SUCCESS);
    uint64_t cb = 0;
    ASSERT_EQ(RTVfsFileQuerySize(hFile, &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, 6u);

    uint64_t off = 0;
    char ab[8];
    // Two back from the end of six bytes is offset 4, which leaves "ef".
    ASSERT_EQ(RTVfsFileSeek(hFile, -2, RTFILE_SEEK_END, &off), VINF_SUCCESS);
    EXPECT_EQ(off, 4u);
    ASSERT_EQ(RTVfsFileRead(hFile, ab, 2, nullptr), VINF_SUCCESS);
    EXPECT_EQ(std::string(ab, 2), "ef");
    // The read above ended at offset 6, and 6 - 7 would be -1.
    EXPECT_EQ(RTVfsFileSeek(hFile, -7, RTFILE_SEEK_CURRENT, nullptr), VERR_NEGATIVE_SEEK);
    ASSERT_EQ(RTVfsFileSeek(hFile, 1, RTFILE_SEEK_BEGIN, nullptr), VINF_SUCCESS);
    // From offset 1 five bytes are left and eight are asked for. Without a count pointer this is
    // an error, yet the five are consumed, so the one-byte read after it fails too.
    EXPECT_EQ(RTVfsFileRead(hFile, ab, 8, nullptr), VERR_EOF);      // short: what was there is gone
    EXPECT_EQ(RTVfsFileRead(hFile, ab, 1, nullptr), VERR_EOF);

    RTFSOBJINFO Info;
    ASSERT_EQ(RTVfsFileQueryInfo(hFile, &Info, RTFSOBJATTRADD_NOTHING), VINF_SUCCESS);
    EXPECT_EQ(Info.cbObject, 6);
    EXPECT_EQ(Info.Attr.fMode, RTFS_TYPE_FILE | 0644);
    EXPECT_EQ(Info.Attr.additionalKind, RTFSOBJATTRADD_NOTHING);

    // Conversions hand out new references to the same object.
    RTVFSOBJ hObj = RTVfsObjFromFile(hFile);
    EXPECT_EQ(RTVfsObjGetType(hObj), RTVFSOBJTYPE_FILE);
    RTVFSIOSTREAM hIos = RTVfsObjToIoStream(hObj);
    RTVFSFILE hFile2 = RTVfsObjToFile(hObj);
    EXPECT_EQ(static_cast<void *>(hFile2), static_cast<void *>(hFile));
    // Four references exist by now, hFile, hObj, hIos and hFile2, and this one makes five. It is
    // also why hFile is released twice at the end.
    EXPECT_EQ(RTVfsFileRetain(hFile), 5u);
    EXPECT_EQ(RTVfsObjRelease(hObj), 4u);
    EXPECT_EQ(RTVfsIoStrmRelease(hIos), 3u);
    EXPECT_EQ(RTVfsFileRelease(hFile2), 2u);
    EXPECT_EQ(RTVfsFileRelease(hFile), 1u);
    EXPECT_EQ(RTVfsFileRelease(hFile), 0u);
}

TEST(RTVfsIoStrm, Utf8Validation)
{
    // The first flag refuses surrogates and anything above U+10FFFF, the second refuses zero
    // bytes. Overlong forms and 0xFE fail even with no flag set, as the rows with 0 show.
    constexpr uint32_t fStrict = RTVFS_VALIDATE_UTF8_BY_RTC_3629 | RTVFS_VALIDATE_UTF8_NO_NULL;
    static const struct
    {
        const char *pszWhat;
        // Rows with a zero byte give the length explicitly, since a plain literal would end at
        // that byte.
        Bytes ab;
        uint32_t fFlags;
        int rc;
        // The offset is that of the first byte of the faulty sequence, not of the byte that gave
        // it away: for "x", 0xC3, "z" it is 1, not 2. A stream that passes gives 0.
        uint64_t offError;
    } s_aCases[] = {
        {"ascii and every length", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", fStrict, VINF_SUCCESS, 0},
        {"U+10FFFF", "\xf4\x8f\xbf\xbf", fStrict, VINF_SUCCESS, 0},
        {"empty", "", fStrict, VINF_SUCCESS, 0},
        {"zero byte", Bytes("ab\0c", 4), fStrict, VERR_INVALID_UTF8_ENCODING, 2},
        {"zero byte allowed", Bytes("ab\0c", 4), RTVFS_VALIDATE_UTF8_BY_RTC_3629, VINF_SUCCESS, 0},
        {"lone lead byte", "ab\xc3", fStrict, VERR_INVALID_UTF8_ENCODING, 2},
        {"lone continuation", "a\x80", fStrict, VERR_INVALID_UTF8_ENCODING, 1},
        {"lead then ascii", "x\xc3z", fStrict, VERR_INVALID_UTF8_ENCODING, 1},
        {"overlong slash", "\xc0\xaf", fStrict, VERR_INVALID_UTF8_ENCODING, 0},
        {"overlong three bytes", "\xe0\x80\xaf", 0, VERR_INVALID_UTF8_ENCODING, 0},
        {"surrogate", "ok\xed\xa0\x80", fStrict, VERR_INVALID_UTF8_ENCODING, 2},
        {"above U+10FFFF", "\xf4\x90\x80\x80", fStrict, VERR_INVALID_UTF8_ENCODING, 0},
        {"five bytes", "\xf8\x88\x80\x80\x80", fStrict, VERR_INVALID_UTF8_ENCODING, 0},
        {"old forms without RFC 3629", "\xed\xa0\x80\xf8\x88\x80\x80\x80", 0, VINF_SUCCESS, 0},
        {"0xFE", "\xfe", 0, VERR_INVALID_UTF8_ENCODING, 0},
    };
    for (const auto &c : s_aCases)
    {
        RTVFSIOSTREAM hIos = streamOf(c.ab);
        // 99 is no expected offset, so the comparison also shows that the call writes the offset
        // on success.
        uint64_t offError = 99;
        EXPECT_EQ(RTVfsIoStrmValidateUtf8Encoding(hIos, c.fFlags, &offError), c.rc) << c.pszWhat;
        EXPECT_EQ(offError, c.offError) << c.pszWhat;
        RTVfsIoStrmRelease(hIos);
    }

    // The validator reads 64 KiB at a time: a sequence across that edge still passes, and a
    // fault behind it is found at its offset.
    Bytes ab(65535, 'a');
    // The first of these three bytes sits at offset 65535, the last one of the first 64 KiB, and
    // the other two fall into the next read. "tail" then takes 65538 to 65541, which puts the
    // fault at 65542.
    ab += "\xe2\x82\xac";
    ab += "tail\xff";
    RTVFSIOSTREAM hIos = streamOf(ab);
    uint64_t offError = 0;
    EXPECT_EQ(RTVfsIoStrmValidateUtf8Encoding(hIos, fStrict, &offError), VERR_INVALID_UTF8_ENCODING);
    EXPECT_EQ(offError, 65535u + 3 + 4);
    RTVfsIoStrmRelease(hIos);

    EXPECT_EQ(RTVfsIoStrmValidateUtf8Encoding(NIL_RTVFSIOSTREAM, 0, nullptr), VERR_INVALID_HANDLE);
}

} // namespace
