// The gzip decompressor stream: members read as one, and every way a damaged stream fails.
#include "vfs-fixtures.h"

#include <rt/vfs.h>

#include <gtest/gtest.h>

using vfstest::Bytes;
using vfstest::gzip;
using vfstest::readAll;
using vfstest::streamOf;

namespace {

/** The decompressor over ab, or the status of making it. */
int openGzip(const Bytes &ab, RTVFSIOSTREAM *phGz)
{
    RTVFSIOSTREAM hIn = streamOf(ab);
    int rc = RTZipGzipDecompressIoStream(hIn, 0, phGz);
    RTVfsIoStrmRelease(hIn);        // the decompressor holds its own reference
    return rc;
}

// The generator starts from a fixed value, so each run gets the same text. A value whose upper
// bits do not divide by 3 adds the word, any other its own digits: 1 gives "1", the next value
// 1103527590 (1052 after the shift, remainder 2) gives "quillstone ".
Bytes sampleText(size_t cb)
{
    Bytes ab;
    for (uint32_t u = 1; ab.size() < cb; u = u * 1103515245 + 12345)
        ab += (u >> 20) % 3 ? "quillstone " : std::to_string(u);
    // The last piece may run past cb, so the text is cut to exactly that size.
    ab.resize(cb);
    return ab;
}

TEST(RTZipGzip, ConcatenatedMembersReadAsOneInAnyPieces)
{
    Bytes const ab1 = sampleText(300000);
    Bytes const ab2 = "second member";
    // The empty member in the middle yields no bytes, and the reader must go on to the third one
    // instead of taking that for the end.
    Bytes const abGz = gzip(ab1) + gzip("") + gzip(ab2);
    // The sizes run from single bytes to a buffer larger than the whole output of 300013 bytes.
    for (size_t cbChunk : {1u, 7u, 4096u, 1000000u})
    {
        RTVFSIOSTREAM hGz = NIL_RTVFSIOSTREAM;
        ASSERT_EQ(openGzip(abGz, &hGz), VINF_SUCCESS);
        int rc = VINF_SUCCESS;
        Bytes const abOut = readAll(hGz, &rc, cbChunk);
        EXPECT_EQ(rc, VINF_EOF) << cbChunk;
        EXPECT_TRUE(abOut == ab1 + ab2) << cbChunk;
        char b;
        // Without a count pointer a short read cannot be told to the caller, so the end comes back
        // as the error and not as VINF_EOF.
        EXPECT_EQ(RTVfsIoStrmRead(hGz, &b, 1, nullptr), VERR_EOF);
        RTFSOBJINFO Info;
        EXPECT_EQ(RTVfsIoStrmQueryInfo(hGz, &Info, RTFSOBJATTRADD_NOTHING), VERR_NOT_SUPPORTED);
        EXPECT_EQ(RTVfsIoStrmRelease(hGz), 0u);
    }
}

TEST(RTZipGzip, DamagedStreams)
{
    Bytes const abGood = gzip(sampleText(100000));
    // A gzip member ends in eight bytes, the CRC-32 and then the length, so size() - 8 hits the
    // first and size() - 4 the second.
    auto changed = [&](size_t off, char chXor) {
        Bytes ab = abGood;
        ab[off] ^= chXor;
        return ab;
    };
    Bytes abMethod = abGood;
    // Byte 2 of the header names the method, 8 for deflate. The two magic bytes before it stay
    // intact.
    abMethod[2] = 9;

    // A bad header fails when the stream is made (rcOpen), anything later when it is read.
    const struct
    {
        const char *pszWhat;
        Bytes ab;
        int rcOpen;
        int rcRead;
    } aCases[] = {
        {"empty", "", VERR_ZIP_BAD_HEADER, 0},
        {"a plain tar", vfstest::TarBuilder().file("a", "x").end(), VERR_ZIP_BAD_HEADER, 0},
        {"cut in the header", abGood.substr(0, 6), VERR_ZIP_BAD_HEADER, 0},
        {"unknown method", abMethod, VERR_ZIP_UNSUPPORTED_METHOD, 0},
        {"CRC-32", changed(abGood.size() - 8, 1), VINF_SUCCESS, VERR_ZIP_CORRUPTED},
        {"length", changed(abGood.size() - 4, 1), VINF_SUCCESS, VERR_ZIP_CORRUPTED},
        {"data", changed(abGood.size() / 2, 0x55), VINF_SUCCESS, VERR_ZIP_CORRUPTED},
        {"cut in the data", abGood.substr(0, abGood.size() / 2), VINF_SUCCESS, VERR_ZIP_CORRUPTED},
        {"cut in the trailer", abGood.substr(0, abGood.size() - 3), VINF_SUCCESS, VERR_ZIP_CORRUPTED},
        {"garbage after the member", abGood + "garbage", VINF_SUCCESS, VERR_ZIP_CORRUPTED},
        {"one byte after the member", abGood + "\x1f", VINF_SUCCESS, VERR_ZIP_CORRUPTED},
        {"zeros after the member", abGood + Bytes(512, '\0'), VINF_SUCCESS, VERR_ZIP_CORRUPTED},
    };
    for (const auto &c : aCases)
    {
        // A value other than null shows that a failed open clears the handle itself.
        RTVFSIOSTREAM hGz = reinterpret_cast<RTVFSIOSTREAM>(1);
        ASSERT_EQ(openGzip(c.ab, &hGz), c.rcOpen) << c.pszWhat;
        if (RT_FAILURE(c.rcOpen))
        {
            EXPECT_EQ(hGz, NIL_RTVFSIOSTREAM) << c.pszWhat;
            continue;
        }
        int rc = VINF_SUCCESS;
        readAll(hGz, &rc);
        EXPECT_EQ(rc, c.rcRead) << c.pszWhat;
        char b;
        EXPECT_EQ(RTVfsIoStrmRead(hGz, &b, 1, nullptr), c.rcRead) << c.pszWhat << ": the failure stays";
        RTVfsIoStrmRelease(hGz);
    }

    RTVFSIOSTREAM hGz;
    EXPECT_EQ(RTZipGzipDecompressIoStream(NIL_RTVFSIOSTREAM, 0, &hGz), VERR_INVALID_HANDLE);
}

} // namespace
