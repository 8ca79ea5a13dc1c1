// The pipe buffer: growth and compaction, reads and peeks, the disabled state, writing out to a
// pipe with its notification byte, and waits woken by a status change and by destruction.
#include <QuilService/QuilServicePipeBuf.h>

#include <rt/err.h>
#include <rt/pipe.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

struct PipeBuf
{
    PipeBuf(bool fNotify = false) { EXPECT_EQ(QuilServicePipeBufInit(&buf, fNotify), VINF_SUCCESS); }
    ~PipeBuf() { QuilServicePipeBufDestroy(&buf); }
    int Append(uint32_t cb, uint8_t b = 'x', bool fClose = false)
    {
        std::vector<uint8_t> ab(cb, b);
        uint32_t cbWritten = 0;
        return QuilServicePipeBufWriteToBuf(&buf, ab.data(), cb, fClose, &cbWritten);
    }
    uint32_t Read(uint32_t cbWanted)
    {
        std::vector<uint8_t> ab(cbWanted ? cbWanted : 1);
        EXPECT_EQ(QuilServicePipeBufRead(&buf, ab.data(), static_cast<uint32_t>(ab.size()), &cbWanted), VINF_SUCCESS);
        return cbWanted;
    }
    QuilServicePipeBuf buf = {};
};

TEST(QuilServicePipeBuf, GrowthCompactionAndRestart)
{
    struct
    {
        const char *pszCase;
        uint32_t cbFirst, cbConsumed, cbSecond;
        uint32_t cbAllocated, cbSize, cbOffset;
    } const aCases[] = {
        {"70,000 bytes grow a fresh buffer by whole steps", 70000, 0, 0, 131072, 70000, 0},
        {"all consumed: restart at 0 without growing", 60000, 60000, 60000, 65536, 60000, 0},
        {"10 unread at 65,000 move to the front", 65010, 65000, 1000, 65536, 1010, 0},
        {"unread bytes that do not fit grow it", 65536, 10, 100, 131072, 65626, 0},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        PipeBuf p;
        EXPECT_EQ(p.Append(c.cbFirst, 'a'), VINF_SUCCESS);
        if (c.cbConsumed)
        {
            EXPECT_EQ(p.Read(c.cbConsumed), c.cbConsumed);
        }
        if (c.cbSecond)
        {
            EXPECT_EQ(p.Append(c.cbSecond, 'b'), VINF_SUCCESS);
        }
        EXPECT_EQ(p.buf.cbAllocated, c.cbAllocated);
        EXPECT_EQ(p.buf.cbSize, c.cbSize);
        EXPECT_EQ(p.buf.cbOffset, c.cbOffset);
    }

    // The compacted bytes keep their order.
    PipeBuf p;
    std::vector<uint8_t> ab(65010);
    for (size_t i = 0; i < ab.size(); i++)
        ab[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(QuilServicePipeBufWriteToBuf(&p.buf, ab.data(), 65010, false, nullptr), VINF_SUCCESS);
    EXPECT_EQ(p.Read(65000), 65000u);
    ASSERT_EQ(p.Append(1000, 0xEE), VINF_SUCCESS);
    std::vector<uint8_t> out(20);
    uint32_t cb = 20;
    ASSERT_EQ(QuilServicePipeBufRead(&p.buf, out.data(), 20, &cb), VINF_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 10), std::vector<uint8_t>(ab.begin() + 65000, ab.end()));
    EXPECT_EQ(out[10], 0xEE);
}

TEST(QuilServicePipeBuf, ReadPeekAndTheDisabledState)
{
    PipeBuf p;
    uint8_t ab[16];
    uint32_t cb = 0;
    EXPECT_EQ(QuilServicePipeBufRead(&p.buf, ab, sizeof(ab), &cb), VERR_INVALID_PARAMETER);
    cb = 4;
    EXPECT_EQ(QuilServicePipeBufRead(&p.buf, ab, 0, &cb), VERR_INVALID_PARAMETER);
    EXPECT_EQ(QuilServicePipeBufRead(nullptr, ab, 1, &cb), VERR_INVALID_POINTER);
    EXPECT_EQ(p.Read(8), 0u) << "an empty buffer reads nothing";

    // A peek that would fill the destination keeps its last byte for the terminator.
    ASSERT_EQ(p.Append(65536, 'p'), VINF_SUCCESS);
    std::vector<uint8_t> big(65536, 0xAA);
    uint32_t cbCopied = 0, cbLeft = 0;
    EXPECT_EQ(QuilServicePipeBufPeek(&p.buf, big.data(), 65536, 0, &cbCopied, &cbLeft), VINF_SUCCESS);
    EXPECT_EQ(cbCopied, 65535u);
    EXPECT_EQ(cbLeft, 1u);
    EXPECT_EQ(big[65534], 'p');
    EXPECT_EQ(big[65535], 0);
    EXPECT_EQ(QuilServicePipeBufPeek(&p.buf, ab, sizeof(ab), 65530, &cbCopied, &cbLeft), VINF_SUCCESS);
    EXPECT_EQ(cbCopied, 6u);
    EXPECT_EQ(cbLeft, 0u);
    EXPECT_EQ(QuilServicePipeBufPeek(&p.buf, ab, sizeof(ab), 99999, &cbCopied, &cbLeft), VINF_SUCCESS);
    EXPECT_EQ(cbCopied, 0u);
    EXPECT_EQ(QuilServicePipeBufPeek(&p.buf, ab, 0, 0, nullptr, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(p.buf.cbOffset, 0u) << "a peek consumes nothing";

    ASSERT_EQ(QuilServicePipeBufSetStatus(&p.buf, false), VINF_SUCCESS);
    EXPECT_FALSE(QuilServicePipeBufIsEnabled(&p.buf));
    EXPECT_EQ(p.Append(10, 'z', true), VERR_BAD_PIPE);
    EXPECT_EQ(p.buf.cbSize, 65536u);
    EXPECT_FALSE(QuilServicePipeBufIsClosing(&p.buf));

    // The empty state and a second destruction do nothing harmful.
    QuilServicePipeBuf empty = {};
    EXPECT_FALSE(QuilServicePipeBufIsEnabled(&empty));
    EXPECT_EQ(QuilServicePipeBufDestroy(&empty), VINF_SUCCESS);
    QuilServicePipeBufDestroy(&p.buf);
    EXPECT_EQ(QuilServicePipeBufDestroy(&p.buf), VINF_SUCCESS);
}

TEST(QuilServicePipeBuf, WriteToPipeWithNotification)
{
    PipeBuf p(true);
    RTPIPEHANDLE hRead, hWrite;
    ASSERT_EQ(RTPipeCreate(&hRead, &hWrite, 0), VINF_SUCCESS);
    uint32_t cbWritten = 1, cbLeft = 1;
    EXPECT_EQ(QuilServicePipeBufWriteToPipe(&p.buf, hWrite, &cbWritten, &cbLeft), VINF_SUCCESS);
    EXPECT_EQ(cbWritten, 0u);
    EXPECT_EQ(cbLeft, 0u);

    // The append wakes the process thread's poll: one "i" on the notification pipe.
    ASSERT_EQ(p.Append(100000, 'd', true), VINF_SUCCESS);
    EXPECT_TRUE(QuilServicePipeBufIsClosing(&p.buf));
    char ch = 0;
    size_t cbRead = 0;
    EXPECT_EQ(RTPipeRead(p.buf.hNotificationPipeR, &ch, 1, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(ch, 'i');

    // At most 64 KiB per write; with the rest pending and close coming, another notification.
    bool fDone = true;
    EXPECT_TRUE(RT_SUCCESS(QuilServicePipeBufWriteToPipe(&p.buf, hWrite, &cbWritten, &cbLeft, &fDone)));
    EXPECT_LE(cbWritten, 65536u);
    EXPECT_GT(cbWritten, 0u);
    EXPECT_EQ(cbLeft, 100000u - cbWritten);
    EXPECT_FALSE(fDone) << "closing, but bytes are left";
    EXPECT_EQ(RTPipeRead(p.buf.hNotificationPipeR, &ch, 1, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 1u);

    // Once the pipe is full the rest waits for its writability, not for a notification of its
    // own (which would bring the process thread back to the full pipe at once, for ever).
    int rcWrite = VINF_SUCCESS;
    for (int i = 0; i < 64 && rcWrite != VINF_TRY_AGAIN; i++)
    {
        RTPipeRead(p.buf.hNotificationPipeR, &ch, 1, &cbRead);
        rcWrite = QuilServicePipeBufWriteToPipe(&p.buf, hWrite, &cbWritten, &cbLeft);
        ASSERT_TRUE(RT_SUCCESS(rcWrite));
    }
    ASSERT_EQ(rcWrite, VINF_TRY_AGAIN);
    EXPECT_EQ(cbWritten, 0u);
    EXPECT_GT(cbLeft, 0u);
    EXPECT_EQ(RTPipeRead(p.buf.hNotificationPipeR, &ch, 1, &cbRead), VINF_TRY_AGAIN);

    // A pipe whose reader is gone disables the buffer.
    RTPipeClose(hRead);
    EXPECT_TRUE(RT_FAILURE(QuilServicePipeBufWriteToPipe(&p.buf, hWrite, &cbWritten, &cbLeft)));
    EXPECT_EQ(cbWritten, 0u);
    EXPECT_FALSE(QuilServicePipeBufIsEnabled(&p.buf));
    RTPipeClose(hWrite);
}

TEST(QuilServicePipeBuf, TheInputIsDoneOnlyWithTheWriteThatLeavesNothingOfAClosingBuffer)
{
    // The process thread closes the child's input on the write's own answer: a last block that
    // arrives after a write drained the buffer is not done, whatever the next question says.
    PipeBuf p;
    RTPIPEHANDLE hRead, hWrite;
    ASSERT_EQ(RTPipeCreate(&hRead, &hWrite, 0), VINF_SUCCESS);
    uint32_t cbWritten = 0, cbLeft = 0;
    bool fDone = true;
    ASSERT_EQ(p.Append(10), VINF_SUCCESS);
    EXPECT_TRUE(RT_SUCCESS(QuilServicePipeBufWriteToPipe(&p.buf, hWrite, &cbWritten, &cbLeft, &fDone)));
    EXPECT_EQ(cbLeft, 0u);
    EXPECT_FALSE(fDone) << "drained, but the input goes on";
    ASSERT_EQ(p.Append(5, 'y', true), VINF_SUCCESS);
    EXPECT_TRUE(QuilServicePipeBufIsClosing(&p.buf));
    EXPECT_TRUE(RT_SUCCESS(QuilServicePipeBufWriteToPipe(&p.buf, hWrite, &cbWritten, &cbLeft, &fDone)));
    EXPECT_EQ(cbWritten, 5u);
    EXPECT_TRUE(fDone);
    EXPECT_EQ(QuilServicePipeBufWriteToPipe(&p.buf, hWrite, &cbWritten, &cbLeft, &fDone), VINF_SUCCESS);
    EXPECT_TRUE(fDone) << "nothing left of a closing buffer";
    char ab[16];
    size_t cbRead = 0;
    EXPECT_EQ(RTPipeRead(hRead, ab, sizeof(ab), &cbRead), VINF_SUCCESS);
    EXPECT_EQ(std::string(ab, cbRead), "xxxxxxxxxxyyyyy");
    RTPipeClose(hRead);
    RTPipeClose(hWrite);
}

TEST(QuilServicePipeBuf, AFullBufferWritesItsNotificationOnlyWhenAReadMakesRoom)
{
    PipeBuf p(true);
    uint8_t ab[8];
    size_t cbRead = 0;
    ASSERT_EQ(p.Append(kcbQuilServicePipeBufMax - 1), VINF_SUCCESS);
    RTPipeRead(p.buf.hNotificationPipeR, ab, sizeof(ab), &cbRead);    // the append's own
    EXPECT_TRUE(QuilServicePipeBufHasRoom(&p.buf));
    ASSERT_EQ(p.Append(1), VINF_SUCCESS);
    EXPECT_FALSE(QuilServicePipeBufHasRoom(&p.buf));
    // Still full after the read: no byte; the read below the bound writes one.
    ASSERT_EQ(p.Append(10), VINF_SUCCESS);
    EXPECT_EQ(p.Read(10), 10u);
    EXPECT_EQ(RTPipeRead(p.buf.hNotificationPipeR, ab, sizeof(ab), &cbRead), VINF_TRY_AGAIN);
    EXPECT_FALSE(QuilServicePipeBufHasRoom(&p.buf));
    EXPECT_EQ(p.Read(1), 1u);
    EXPECT_TRUE(QuilServicePipeBufHasRoom(&p.buf));
    EXPECT_EQ(RTPipeRead(p.buf.hNotificationPipeR, ab, sizeof(ab), &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 1u);
    EXPECT_EQ(p.Read(100), 100u);
    EXPECT_EQ(RTPipeRead(p.buf.hNotificationPipeR, ab, sizeof(ab), &cbRead), VINF_TRY_AGAIN);
}

TEST(QuilServicePipeBuf, AWaitEndsOnStatusChangeTimeoutAndDestruction)
{
    PipeBuf p;
    EXPECT_EQ(QuilServicePipeBufWaitForEvent(&p.buf, 10), VERR_TIMEOUT);
    std::thread setter([&] { QuilServicePipeBufSetStatus(&p.buf, false); });
    EXPECT_EQ(QuilServicePipeBufWaitForEvent(&p.buf, RT_INDEFINITE_WAIT), VINF_SUCCESS);
    setter.join();

    auto *pBuf = new QuilServicePipeBuf{};
    ASSERT_EQ(QuilServicePipeBufInit(pBuf, false), VINF_SUCCESS);
    int rcWait = VINF_SUCCESS;
    std::thread waiter([&] { rcWait = QuilServicePipeBufWaitForEvent(pBuf, RT_INDEFINITE_WAIT); });
    while (pBuf->cWaiters.load() == 0)
        std::this_thread::yield();
    EXPECT_EQ(QuilServicePipeBufDestroy(pBuf), VINF_SUCCESS);
    waiter.join();
    EXPECT_EQ(rcWait, VERR_SEM_DESTROYED);
    delete pBuf;
}

} // namespace
