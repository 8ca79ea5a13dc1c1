// The circular buffer: a 10-byte buffer filled, half read, topped up, read across its end in
// two blocks and written across its end in two blocks.
#include <rt/circbuf.h>
#include <rt/err.h>
#include <rt/test.h>

#include <cstring>

namespace {

// Moves a byte pattern through one small RTCircBuf and checks the size of each block handed out
// and the free and used counts after each step. writeBlock does acquire, copy and release for the
// writes, while main spells the reads out. Each step starts from the read and write positions that
// the one before left, so no step can be moved or resized alone. Each pattern byte equals its
// index, so data from a wrong position shows as a wrong value.
const char pcTestPattern1[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

/** Acquires a write block of cbWanted bytes, fills it from pbData and commits it; the block's size. */
size_t writeBlock(PRTCIRCBUF pBuf, size_t cbWanted, const char *pbData)
{
    void *pvBuf = nullptr;
    size_t cbSize = 0;
    // A block is contiguous and may be shorter than cbWanted, so the copy and the release go by
    // cbSize.
    RTCircBufAcquireWriteBlock(pBuf, cbWanted, &pvBuf, &cbSize);
    if (pvBuf && cbSize)
        std::memcpy(pvBuf, pbData, cbSize);
    RTCircBufReleaseWriteBlock(pBuf, cbSize);
    return cbSize;
}

} // namespace

int main()
{
    RTTEST hTest;
    if (int const rcExit = RTTestInitAndCreate("diag-circ-buf", &hTest))
        return rcExit;
    RTTestBanner(hTest);

    RTTestSub(hTest, "Creation");
    PRTCIRCBUF pBuf = nullptr;
    if (!RTTESTI_CHECK_RC_OK(RTCircBufCreate(&pBuf, 10)))
        return RTTestSummaryAndDestroy(hTest);
    RTTESTI_CHECK(RTCircBufFree(pBuf) == 10);
    RTTESTI_CHECK(RTCircBufUsed(pBuf) == 0);

    RTTestSub(hTest, "Full write");
    size_t cbSize = writeBlock(pBuf, 10, pcTestPattern1);
    RTTESTI_CHECK(cbSize == 10);
    RTTESTI_CHECK(RTCircBufFree(pBuf) == 0);
    RTTESTI_CHECK(RTCircBufUsed(pBuf) == 10);

    RTTestSub(hTest, "Half read");
    void *pvBuf = nullptr;
    RTCircBufAcquireReadBlock(pBuf, 5, &pvBuf, &cbSize);
    RTTESTI_CHECK(cbSize == 5);
    if (cbSize == 5)
        RTTESTI_CHECK(memcmp(pvBuf, pcTestPattern1, 5) == 0);
    RTCircBufReleaseReadBlock(pBuf, cbSize);
    RTTESTI_CHECK(RTCircBufFree(pBuf) == 5);
    RTTESTI_CHECK(RTCircBufUsed(pBuf) == 5);

    RTTestSub(hTest, "Sub write");
    // The full write brought the write position back to 0, so values 8 and 9 land in bytes 0 and
    // 1, which the half read freed.
    cbSize = writeBlock(pBuf, 2, &pcTestPattern1[8]);
    RTTESTI_CHECK(cbSize == 2);
    RTTESTI_CHECK(RTCircBufFree(pBuf) == 3);
    RTTESTI_CHECK(RTCircBufUsed(pBuf) == 7);

    RTTestSub(hTest, "Split read");
    // Seven bytes are used, but reading resumes at position 5 and only 5 lie before the end. The
    // other two come from the start with the next acquire.
    RTCircBufAcquireReadBlock(pBuf, 7, &pvBuf, &cbSize);
    RTTESTI_CHECK(cbSize == 5);
    if (cbSize == 5)
        RTTESTI_CHECK(memcmp(pvBuf, &pcTestPattern1[5], 5) == 0);
    RTCircBufReleaseReadBlock(pBuf, cbSize);
    RTTESTI_CHECK(RTCircBufFree(pBuf) == 8);
    RTTESTI_CHECK(RTCircBufUsed(pBuf) == 2);
    RTCircBufAcquireReadBlock(pBuf, 2, &pvBuf, &cbSize);
    RTTESTI_CHECK(cbSize == 2);
    if (cbSize == 2)
        RTTESTI_CHECK(memcmp(pvBuf, &pcTestPattern1[8], 2) == 0);
    RTCircBufReleaseReadBlock(pBuf, cbSize);
    RTTESTI_CHECK(RTCircBufFree(pBuf) == 10);
    RTTESTI_CHECK(RTCircBufUsed(pBuf) == 0);

    RTTestSub(hTest, "Split write");
    // The write position is 2 after the sub write, so an empty buffer still gives only 10 - 2 = 8
    // bytes in one block.
    cbSize = writeBlock(pBuf, 10, pcTestPattern1);
    RTTESTI_CHECK(cbSize == 8);
    RTTESTI_CHECK(RTCircBufFree(pBuf) == 2);
    RTTESTI_CHECK(RTCircBufUsed(pBuf) == 8);
    cbSize = writeBlock(pBuf, 2, &pcTestPattern1[5]);
    RTTESTI_CHECK(cbSize == 2);
    RTTESTI_CHECK(RTCircBufFree(pBuf) == 0);
    RTTESTI_CHECK(RTCircBufUsed(pBuf) == 10);

    RTCircBufDestroy(pBuf);
    return RTTestSummaryAndDestroy(hTest);
}
