// Scatter-gather buffers: walks across segment borders, empty segments, comparisons, arrays.
#include <rt/sg.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

/** Two segments of 3 and 5 bytes over "abcdefgh". */
struct ThreeFive
{
    // Eight letters and a terminator. The terminator lies in neither segment, so the array can be
    // compared as a string after the buffer has written to it.
    char ab[9] = "abcdefgh";
    // Both segments point into this object's own array, so a copied struct would still refer to
    // the bytes of the original.
    RTSGSEG aSegs[2] = { { ab, 3 }, { ab + 3, 5 } };
    RTSGBUF Buf;
    ThreeFive() { RTSgBufInit(&Buf, aSegs, 2); }
};

TEST(SgBuf, WalksAcrossSegmentsToTheEnd)
{
    ThreeFive S;
    char abOut[10] = {};
    // Ten bytes are asked for and eight exist: the return value is the count moved, and the zeroed
    // output keeps the text terminated.
    EXPECT_EQ(RTSgBufCopyToBuf(&S.Buf, abOut, 10), 8u);
    EXPECT_STREQ(abOut, "abcdefgh");
    // At the end the index equals the segment count, one past the last, with no current pointer
    // and nothing left.
    EXPECT_EQ(S.Buf.idxSeg, 2u);
    EXPECT_EQ(S.Buf.pvSegCur, nullptr);
    EXPECT_EQ(S.Buf.cbSegLeft, 0u);
    EXPECT_EQ(RTSgBufAdvance(&S.Buf, 1), 0u);
    EXPECT_EQ(S.Buf.idxSeg, 2u);

    RTSgBufReset(&S.Buf);
    EXPECT_EQ(RTSgBufAdvance(&S.Buf, 3), 3u);
    EXPECT_EQ(S.Buf.idxSeg, 1u);
    EXPECT_EQ(S.Buf.pvSegCur, S.ab + 3);
    // With a null array the call just counts. Four bytes from ab + 3 fit in the second segment,
    // hence one.
    unsigned cSegs = 0;
    EXPECT_EQ(RTSgBufSegArrayCreate(&S.Buf, nullptr, &cSegs, 4), 4u);
    EXPECT_EQ(cSegs, 1u);
    EXPECT_EQ(S.Buf.idxSeg, 1u);   // counting does not move the buffer

    RTSgBufReset(&S.Buf);
    RTSGSEG aOut[4];
    // On input the count is the capacity of aOut, on output the entries used. Six bytes are 3 + 3,
    // so the second entry is cut from 5 bytes to 3, and this form does move the buffer.
    cSegs = 4;
    EXPECT_EQ(RTSgBufSegArrayCreate(&S.Buf, aOut, &cSegs, 6), 6u);
    ASSERT_EQ(cSegs, 2u);
    EXPECT_EQ(aOut[0].pvSeg, S.ab);
    EXPECT_EQ(aOut[0].cbSeg, 3u);
    EXPECT_EQ(aOut[1].pvSeg, S.ab + 3);
    EXPECT_EQ(aOut[1].cbSeg, 3u);
    EXPECT_EQ(S.Buf.pvSegCur, S.ab + 6);

    // Fill and copy from flat memory across the border.
    RTSgBufReset(&S.Buf);
    EXPECT_EQ(RTSgBufAdvance(&S.Buf, 2), 2u);
    // From offset 2 the fill covers bytes 2, 3 and 4, crossing the border at 3. Three bytes
    // remain, so of "12345" just "123" goes in.
    EXPECT_EQ(RTSgBufSet(&S.Buf, 'x', 3), 3u);
    EXPECT_EQ(RTSgBufCopyFromBuf(&S.Buf, "12345", 5), 3u);
    EXPECT_STREQ(S.ab, "abxxx123");
}

TEST(SgBuf, EmptySegmentsStopAWalk)
{
    char ab[4] = "xyz";
    char abDst[4] = {};
    RTSGSEG aSegs[2] = { { ab, 0 }, { ab, 3 } };
    RTSGSEG DstSeg = { abDst, 3 };
    RTSGBUF Empty, Dst;
    RTSgBufInit(&Empty, aSegs, 2);
    RTSgBufInit(&Dst, &DstSeg, 1);

    // As destination the copy takes nothing and moves neither buffer.
    EXPECT_EQ(RTSgBufCopy(&Empty, &Dst, 3), 0u);
    EXPECT_EQ(Empty.idxSeg, 0u);
    EXPECT_EQ(Dst.cbSegLeft, 3u);

    // A walk stops at the empty segment and stands at the following one.
    char abOut[4] = {};
    // A return of 0 does not prove the end here: the next call still delivers three bytes.
    EXPECT_EQ(RTSgBufCopyToBuf(&Empty, abOut, 3), 0u);
    EXPECT_EQ(Empty.idxSeg, 1u);
    EXPECT_EQ(RTSgBufCopyToBuf(&Empty, abOut, 3), 3u);
    EXPECT_STREQ(abOut, "xyz");
}

TEST(SgBuf, CompareAndCopyBetweenBuffers)
{
    char ab1[] = "0123456789";
    // The texts differ at index 6, where 'X' is greater than '6'; that gives the positive result
    // below.
    char ab2[] = "012345X789";
    RTSGSEG aSegs1[2] = { { ab1, 4 }, { ab1 + 4, 6 } };
    RTSGSEG aSegs2[3] = { { ab2, 2 }, { ab2 + 2, 5 }, { ab2 + 7, 3 } };
    RTSGBUF B1, B2;
    RTSgBufInit(&B1, aSegs1, 2);
    RTSgBufInit(&B2, aSegs1, 2);
    // The plain compare leaves both buffers where they stood.
    EXPECT_EQ(RTSgBufCmp(&B1, &B2, 10), 0);
    EXPECT_EQ(B1.idxSeg, 0u);
    EXPECT_EQ(B1.cbSegLeft, 4u);

    RTSgBufInit(&B2, aSegs2, 3);
    size_t offDiff = 0;
    // The borders of both lists cut the walk into pieces of 2, 2 and 3 bytes. The offset counts
    // from the start of the compare, not of the piece, and the last argument makes the buffers
    // advance.
    EXPECT_GT(RTSgBufCmpEx(&B2, &B1, 10, &offDiff, true), 0);
    EXPECT_EQ(offDiff, 6u);
    // Both stand past the piece that held the difference (bytes 4 to 6).
    EXPECT_EQ(B1.pvSegCur, ab1 + 7);
    EXPECT_EQ(B2.pvSegCur, ab2 + 7);
    EXPECT_EQ(RTSgBufCmpEx(&B1, &B2, 0, &offDiff, false), 0);

    RTSgBufReset(&B1);
    RTSgBufReset(&B2);
    // The advancing compare left both at byte 7, so the resets above are needed for the full ten
    // bytes.
    EXPECT_EQ(RTSgBufCopy(&B2, &B1, 100), 10u);
    EXPECT_STREQ(ab2, "0123456789");

    RTSGBUF Clone;
    RTSgBufClone(&Clone, &B1);
    EXPECT_EQ(std::memcmp(&Clone, &B1, sizeof(Clone)), 0);
}

TEST(SgBuf, OversizedSegmentIsReportedOnceAndProcessed)
{
    std::vector<uint8_t> Big(6 * 1024 * 1024, 0xAB);
    RTSGSEG Seg = { Big.data(), Big.size() };
    RTSGBUF Buf;
    RTSgBufInit(&Buf, &Seg, 1);
    std::vector<uint8_t> Out(1024);
    testing::internal::CaptureStderr();
    size_t cbTotal = 0;
    // Eight reads pass through the same segment, yet one report is expected.
    for (int i = 0; i < 8; i++)
        cbTotal += RTSgBufCopyToBuf(&Buf, Out.data(), Out.size());
    std::string const strErr = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cbTotal, 8 * Out.size());
    EXPECT_EQ(Out[0], 0xAB);
    size_t cReports = 0;
    // Searching again from off + 1 steps past the last hit, so the loop counts occurrences and
    // ends at npos.
    for (size_t off = strErr.find("sgBufGet"); off != std::string::npos; off = strErr.find("sgBufGet", off + 1))
        cReports++;
    EXPECT_EQ(cReports, 1u);
    EXPECT_NE(strErr.find("pSgBuf->cSegs=1"), std::string::npos);
}

} // namespace
