// The ring buffer: blocks that stop at the buffer's end, the counts of both sides, and one
// producer and one consumer on two threads.
#include <rt/circbuf.h>
#include <rt/err.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace circbuftest {

TEST(RTCircBuf, BlocksStopAtTheEnd)
{
    static const uint8_t s_abPattern[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    PRTCIRCBUF pBuf = nullptr;
    ASSERT_EQ(RTCircBufCreate(&pBuf, 10), VINF_SUCCESS);
    EXPECT_EQ(RTCircBufFree(pBuf), 10u);
    EXPECT_EQ(RTCircBufUsed(pBuf), 0u);

    // Each step: which side, the size asked for, the size handed out, the pattern offset of
    // the bytes written or expected, and the counts afterwards.
    static const struct
    {
        bool fWrite;
        size_t cbAsk;
        size_t cbGot;
        size_t offPattern;
        size_t cbFree;
        size_t cbUsed;
    } s_aSteps[] = {
        {true, 10, 10, 0, 0, 10},   // full write
        {false, 5, 5, 0, 5, 5},     // half read
        {true, 2, 2, 8, 3, 7},      // write at the start again
        {false, 7, 5, 5, 8, 2},     // a read stops at the end ...
        {false, 2, 2, 8, 10, 0},    // ... and the rest comes from the start
        {true, 10, 8, 0, 2, 8},     // a write stops at the end
        {true, 2, 2, 5, 0, 10},
    };
    for (size_t i = 0; i < std::size(s_aSteps); i++)
    {
        const auto &s = s_aSteps[i];
        void *pv = nullptr;
        size_t cb = 0;
        if (s.fWrite)
        {
            RTCircBufAcquireWriteBlock(pBuf, s.cbAsk, &pv, &cb);
            ASSERT_EQ(cb, s.cbGot) << i;
            std::memcpy(pv, &s_abPattern[s.offPattern], cb);
            RTCircBufReleaseWriteBlock(pBuf, cb);
        }
        else
        {
            RTCircBufAcquireReadBlock(pBuf, s.cbAsk, &pv, &cb);
            ASSERT_EQ(cb, s.cbGot) << i;
            EXPECT_EQ(std::memcmp(pv, &s_abPattern[s.offPattern], cb), 0) << i;
            RTCircBufReleaseReadBlock(pBuf, cb);
        }
        EXPECT_EQ(RTCircBufFree(pBuf), s.cbFree) << i;
        EXPECT_EQ(RTCircBufUsed(pBuf), s.cbUsed) << i;
    }

    // Full: nothing to write; emptied: nothing to read.
    void *pv = &pBuf;
    size_t cb = 1;
    RTCircBufAcquireWriteBlock(pBuf, 1, &pv, &cb);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(pv, nullptr);
    RTCircBufReset(pBuf);
    RTCircBufAcquireReadBlock(pBuf, 1, &pv, &cb);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(RTCircBufFree(pBuf), 10u);
    RTCircBufDestroy(pBuf);

    EXPECT_EQ(RTCircBufCreate(&pBuf, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(pBuf, nullptr);
}

TEST(RTCircBufThreads, ProducerAndConsumerPassEveryByteInOrder)
{
    // A buffer size that does not divide the block sizes, so blocks wrap everywhere.
    constexpr size_t kcbTotal = 4 * 1024 * 1024;
    PRTCIRCBUF pBuf = nullptr;
    ASSERT_EQ(RTCircBufCreate(&pBuf, 4099), VINF_SUCCESS);
    std::thread Producer([pBuf] {
        size_t off = 0;
        for (size_t cbAsk = 1; off < kcbTotal; cbAsk = cbAsk % 1500 + 7)
        {
            void *pv;
            size_t cb;
            RTCircBufAcquireWriteBlock(pBuf, std::min(cbAsk, kcbTotal - off), &pv, &cb);
            if (!cb)
            {
                std::this_thread::yield();
                continue;
            }
            for (size_t i = 0; i < cb; i++)
                static_cast<uint8_t *>(pv)[i] = static_cast<uint8_t>((off + i) % 251);
            RTCircBufReleaseWriteBlock(pBuf, cb);
            off += cb;
        }
    });
    size_t off = 0;
    size_t cBad = 0;
    for (size_t cbAsk = 3; off < kcbTotal; cbAsk = cbAsk % 2000 + 11)
    {
        void *pv;
        size_t cb;
        RTCircBufAcquireReadBlock(pBuf, cbAsk, &pv, &cb);
        if (!cb)
        {
            std::this_thread::yield();
            continue;
        }
        for (size_t i = 0; i < cb; i++)
            cBad += static_cast<const uint8_t *>(pv)[i] != static_cast<uint8_t>((off + i) % 251);
        RTCircBufReleaseReadBlock(pBuf, cb);
        off += cb;
    }
    Producer.join();
    EXPECT_EQ(cBad, 0u);
    EXPECT_EQ(RTCircBufUsed(pBuf), 0u);
    RTCircBufDestroy(pBuf);
}

} // namespace circbuftest
