// Anonymous pipes: non-blocking and blocking reads and writes, broken pipes, select, bad input.
#include <rt/err.h>
#include <rt/pipe.h>
#include <rt/thread.h>
#include <rt/time.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// Exercises the pipe calls end to end: argument and handle checks, reads and writes that do not
// wait, blocking transfers, readiness selects and adoption of a native descriptor. PipePair owns
// both ends for the length of a test. Closing an end early sets its handle to nil, which
// RTPipeClose accepts, so the destructor can run over it again. FakePipe supplies a record that
// must be refused by its first word. The out counts often start at 99, so that a zero seen
// afterwards was written by the call.
struct PipePair
{
    RTPIPEHANDLE hRead = NIL_RTPIPEHANDLE;
    RTPIPEHANDLE hWrite = NIL_RTPIPEHANDLE;
    explicit PipePair(uint32_t fFlags = 0) { EXPECT_EQ(RTPipeCreate(&hRead, &hWrite, fFlags), VINF_SUCCESS); }
    ~PipePair()
    {
        RTPipeClose(hRead);
        RTPipeClose(hWrite);
    }
    void closeRead() { EXPECT_EQ(RTPipeClose(hRead), VINF_SUCCESS); hRead = NIL_RTPIPEHANDLE; }
    void closeWrite() { EXPECT_EQ(RTPipeClose(hWrite), VINF_SUCCESS); hWrite = NIL_RTPIPEHANDLE; }
};

/** Live memory that looks like a closed pipe record (and one with an unrelated magic). */
struct FakePipe
{
    // The handle points straight at this array, so the object must outlive each use of the handle.
    // The words after the first stay zero.
    uint32_t au32[16] = {};
    explicit FakePipe(uint32_t uMagic) { au32[0] = uMagic; }
    RTPIPEHANDLE handle() { return reinterpret_cast<RTPIPEHANDLE>(au32); }
};

TEST(Pipe, BadInput)
{
    RTPIPEHANDLE hRead, hWrite;
    EXPECT_EQ(RTPipeCreate(&hRead, &hWrite, 4), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTPipeCreate(nullptr, &hWrite, 0), VERR_INVALID_POINTER);

    FakePipe Closed(~UINT32_C(0x19570528));
    FakePipe Wrong(0x12345678);
    uint8_t ab[4];
    size_t cb;
    for (RTPIPEHANDLE h : { Closed.handle(), Wrong.handle() })
    {
        EXPECT_EQ(RTPipeRead(h, ab, sizeof(ab), &cb), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTPipeWrite(h, ab, sizeof(ab), &cb), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTPipeSelectOne(h, 0), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTPipeClose(h), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTPipeToNative(h), -1);
    }
    EXPECT_EQ(Closed.au32[0], ~UINT32_C(0x19570528));   // a failed close changes nothing
    EXPECT_EQ(RTPipeClose(NIL_RTPIPEHANDLE), VINF_SUCCESS);

    PipePair Pair;
    // Both handles are valid here, so the refusal is about direction and gives VERR_ACCESS_DENIED,
    // not VERR_INVALID_HANDLE.
    EXPECT_EQ(RTPipeRead(Pair.hWrite, ab, sizeof(ab), &cb), VERR_ACCESS_DENIED);
    EXPECT_EQ(RTPipeWrite(Pair.hRead, ab, sizeof(ab), &cb), VERR_ACCESS_DENIED);
    EXPECT_EQ(RTPipeFlush(Pair.hRead), VERR_ACCESS_DENIED);

    // From native: exactly one direction, a pipe, the matching access mode.
    int aFds[2];
    ASSERT_EQ(pipe2(aFds, O_CLOEXEC), 0);
    RTPIPEHANDLE hAdopted;
    for (uint32_t fFlags : { 0u, 3u, 4u, 8u, 0x5u | 0x8u })
        EXPECT_EQ(RTPipeFromNative(&hAdopted, aFds[0], fFlags), VERR_INVALID_PARAMETER) << fFlags;
    EXPECT_EQ(RTPipeFromNative(&hAdopted, aFds[0], RTPIPE_N_WRITE), VERR_ACCESS_DENIED);
    // Opened read-only to match the RTPIPE_N_READ request below, which leaves the fact that it is
    // no pipe as the reason for refusal.
    int const fdFile = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(RTPipeFromNative(&hAdopted, fdFile, RTPIPE_N_READ), VERR_INVALID_HANDLE);
    close(fdFile);
    ASSERT_EQ(RTPipeFromNative(&hAdopted, aFds[0], RTPIPE_N_READ), VINF_SUCCESS);
    EXPECT_EQ(RTPipeToNative(hAdopted), aFds[0]);
    // pipe2 was given just O_CLOEXEC, so the adoption itself must have switched the descriptor to
    // non-blocking.
    EXPECT_TRUE(fcntl(aFds[0], F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(aFds[0], F_GETFD) & FD_CLOEXEC);
    // The adopted handle owns aFds[0] by now, which is why aFds[1] alone is closed by hand
    // afterwards.
    EXPECT_EQ(RTPipeClose(hAdopted), VINF_SUCCESS);
    close(aFds[1]);
}

TEST(Pipe, InheritFlagsChooseTheInheritableEnd)
{
    PipePair Pair(RTPIPE_C_INHERIT_WRITE);
    EXPECT_TRUE(fcntl(static_cast<int>(RTPipeToNative(Pair.hRead)), F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(fcntl(static_cast<int>(RTPipeToNative(Pair.hWrite)), F_GETFD) & FD_CLOEXEC);
}

TEST(Pipe, NonBlockingReadAndBrokenPipe)
{
    PipePair Pair;
    char ab[16];
    size_t cb = 99;
    EXPECT_EQ(RTPipeRead(Pair.hRead, ab, sizeof(ab), &cb), VINF_TRY_AGAIN);
    EXPECT_EQ(cb, 0u);

    ASSERT_EQ(RTPipeWrite(Pair.hWrite, "hello", 5, &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, 5u);
    // Bytes already in the pipe outlive the writer: the next read still returns all 5, and the one
    // after it, on a drained pipe, reports the break.
    Pair.closeWrite();
    EXPECT_EQ(RTPipeRead(Pair.hRead, ab, sizeof(ab), &cb), VINF_SUCCESS);
    EXPECT_EQ(std::string(ab, cb), "hello");
    EXPECT_EQ(RTPipeRead(Pair.hRead, ab, sizeof(ab), &cb), VERR_BROKEN_PIPE);
    EXPECT_EQ(RTPipeSelectOne(Pair.hRead, 0), VERR_BROKEN_PIPE);
}

TEST(Pipe, WriteReportsWhatTheSystemTook)
{
    PipePair Pair;
    // 100 KiB is more than the 64 KiB the pipe holds, so the first write succeeds in part and the
    // second finds no room. A caller must therefore go on from cb, not from the size it asked for.
    std::vector<uint8_t> Big(100 * 1024, 0x5A);
    size_t cb = 0;
    ASSERT_EQ(RTPipeWrite(Pair.hWrite, Big.data(), Big.size(), &cb), VINF_SUCCESS);
    EXPECT_GT(cb, 0u);
    EXPECT_LT(cb, Big.size());
    size_t cb2 = 99;
    EXPECT_EQ(RTPipeWrite(Pair.hWrite, Big.data(), Big.size(), &cb2), VINF_TRY_AGAIN);
    EXPECT_EQ(cb2, 0u);
    EXPECT_EQ(RTPipeSelectOne(Pair.hWrite, 0), VERR_TIMEOUT);

    // Every byte reported written arrives.
    std::vector<uint8_t> Got(cb);
    size_t cbRead = 0;
    // Asks for exactly cb bytes. The write end is still open, so a request for more would wait for
    // data that never comes.
    EXPECT_EQ(RTPipeReadBlocking(Pair.hRead, Got.data(), cb, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, cb);
    EXPECT_EQ(Got, std::vector<uint8_t>(Big.begin(), Big.begin() + static_cast<long>(cb)));
}

TEST(Pipe, WriteToClosedReaderIsBrokenPipeNotSignal)
{
    // The program frame ignores SIGPIPE; with the default action back, a write that raised it
    // would end the test program.
    struct sigaction Old, Dfl = {};
    Dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &Dfl, &Old);
    {
        // The inner scope closes the pair before the pending signals are examined.
        PipePair Pair;
        Pair.closeRead();
        size_t cb = 99;
        EXPECT_EQ(RTPipeWrite(Pair.hWrite, "x", 1, &cb), VERR_BROKEN_PIPE);
        EXPECT_EQ(cb, 0u);
        EXPECT_EQ(RTPipeWriteBlocking(Pair.hWrite, "x", 1, nullptr), VERR_BROKEN_PIPE);
        EXPECT_EQ(RTPipeFlush(Pair.hWrite), VERR_BROKEN_PIPE);
        EXPECT_EQ(RTPipeSelectOne(Pair.hWrite, 0), VERR_BROKEN_PIPE);
    }
    // A write that blocked SIGPIPE and left it queued would pass the status checks above; the
    // pending set shows that case.
    sigset_t Pending;
    sigpending(&Pending);
    EXPECT_FALSE(sigismember(&Pending, SIGPIPE));
    sigaction(SIGPIPE, &Old, nullptr);
}

TEST(Pipe, BlockingTransferAndSelect)
{
    PipePair Pair;
    EXPECT_EQ(RTPipeSelectOne(Pair.hRead, 0), VERR_TIMEOUT);
    uint64_t const uStart = RTTimeMilliTS();
    EXPECT_EQ(RTPipeSelectOne(Pair.hRead, 50), VERR_TIMEOUT);
    EXPECT_GE(RTTimeMilliTS() - uStart, 50u);
    EXPECT_EQ(RTPipeSelectOne(Pair.hWrite, 0), VINF_SUCCESS);

    // 1 MiB through the 64 KiB pipe: both blocking sides must wait for each other.
    std::vector<uint8_t> Data(1024 * 1024);
    // The pattern repeats every 256 bytes (i = 37 gives 259, stored as 3), so data shifted by any
    // other distance fails the comparison.
    for (size_t i = 0; i < Data.size(); i++)
        Data[i] = static_cast<uint8_t>(i * 7);
    std::thread Writer([&] {
        EXPECT_EQ(RTPipeSelectOne(Pair.hWrite, RT_INDEFINITE_WAIT), VINF_SUCCESS);
        EXPECT_EQ(RTPipeWriteBlocking(Pair.hWrite, Data.data(), Data.size(), nullptr), VINF_SUCCESS);
    });
    EXPECT_EQ(RTPipeSelectOne(Pair.hRead, 10000), VINF_SUCCESS);
    std::vector<uint8_t> Got(Data.size() + 10);
    size_t cbRead = 0;
    EXPECT_EQ(RTPipeReadBlocking(Pair.hRead, Got.data(), Data.size(), &cbRead), VINF_SUCCESS);
    // Joining has to follow the read: the writer cannot finish 1 MiB until this thread has emptied
    // the pipe many times over.
    Writer.join();
    EXPECT_EQ(cbRead, Data.size());
    EXPECT_EQ(0, std::memcmp(Got.data(), Data.data(), Data.size()));

    // A short read with a count is success with what came; without one it is the failure.
    size_t cb;
    ASSERT_EQ(RTPipeWrite(Pair.hWrite, "abc", 3, &cb), VINF_SUCCESS);
    Pair.closeWrite();
    // Ten bytes are asked for and three arrive before the end of the stream, so the status is
    // success and cbRead is what tells the caller that the read fell short.
    EXPECT_EQ(RTPipeReadBlocking(Pair.hRead, Got.data(), 10, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 3u);
    EXPECT_EQ(RTPipeReadBlocking(Pair.hRead, Got.data(), 10, nullptr), VERR_BROKEN_PIPE);
}

} // namespace
