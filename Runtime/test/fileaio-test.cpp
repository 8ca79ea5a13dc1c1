// Asynchronous file I/O: the request and context states the program's happy path never meets.
#include <rt/err.h>
#include <rt/file.h>
#include <rt/fileaio.h>
#include <rt/thread.h>

#include "temp-dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Walks asynchronous requests through their states and checks the status returned at each step,
// refusals included. A request is created, prepared and submitted, and its context then holds it,
// finished or not, until a wait hands it back. AioFile gives each test its own file, context and
// requests, and its destructor expects each destroy to succeed, so a test has to collect what it
// submitted before it returns. The I/O buffers are locals declared after the AioFile and die
// before it, which is a second reason to wait first.
struct AioFile
{
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    RTFILEAIOCTX hCtx = NIL_RTFILEAIOCTX;
    std::vector<RTFILEAIOREQ> aReqs;

    // gtest's ASSERT macros cannot be used in a constructor, so a failed setup step is recorded
    // and the test body still runs. cMax is how many requests the context may hold at once.
    AioFile(const std::string &strPath, uint32_t cMax, size_t cReqs)
    {
        EXPECT_EQ(RTFileOpen(&hFile, strPath.c_str(), RTFILE_O_READWRITE | RTFILE_O_CREATE_REPLACE | RTFILE_O_DENY_NONE | RTFILE_O_ASYNC_IO),
                  VINF_SUCCESS);
        EXPECT_EQ(RTFileAioCtxCreate(&hCtx, cMax), VINF_SUCCESS);
        EXPECT_EQ(RTFileAioCtxAssociateWithFile(hCtx, hFile), VINF_SUCCESS);
        aReqs.resize(cReqs);
        for (RTFILEAIOREQ &hReq : aReqs)
            EXPECT_EQ(RTFileAioReqCreate(&hReq), VINF_SUCCESS);
    }
    ~AioFile()
    {
        // Requests go first, then the context, then the file. A context that still holds a request
        // answers VERR_FILE_AIO_BUSY, which would fail the test here.
        for (RTFILEAIOREQ hReq : aReqs)
            EXPECT_EQ(RTFileAioReqDestroy(hReq), VINF_SUCCESS);
        EXPECT_EQ(RTFileAioCtxDestroy(hCtx), VINF_SUCCESS);
        RTFileClose(hFile);
    }
};

TEST(FileAio, RequestsRefuseTheWrongStep)
{
    TempDir Tmp;
    AioFile F(Tmp / "f", 2, 3);
    char abBuf[16] = "0123456789abcde";
    size_t cb = 99;

    RTFILEAIOLIMITS Limits;
    ASSERT_EQ(RTFileAioGetLimits(&Limits), VINF_SUCCESS);
    EXPECT_EQ(Limits.cReqsOutstandingMax, RTFILEAIO_UNLIMITED_REQS);
    EXPECT_EQ(Limits.cbBufferAlignment, 0u);

    // Nothing prepared, nothing submitted, nothing to wait for.
    EXPECT_EQ(RTFileAioReqGetRC(F.aReqs[0], &cb), VERR_FILE_AIO_NOT_SUBMITTED);
    EXPECT_EQ(RTFileAioCtxSubmit(F.hCtx, &F.aReqs[0], 1), VERR_FILE_AIO_NOT_PREPARED);
    RTFILEAIOREQ ahDone[3];
    // The 99 is a marker: finding 0 after the refused wait proves that the wait writes cDone on
    // this failure too.
    uint32_t cDone = 99;
    EXPECT_EQ(RTFileAioCtxWait(F.hCtx, 1, 0, ahDone, 3, &cDone), VERR_FILE_AIO_NO_REQUEST);
    EXPECT_EQ(cDone, 0u);

    // Three requests do not fit a context of two; nothing of the batch starts.
    for (size_t i = 0; i < 3; i++)
        ASSERT_EQ(RTFileAioReqPrepareWrite(F.aReqs[i], F.hFile, int64_t(i * 5), &abBuf[i * 5], 5, &abBuf[i * 5]), VINF_SUCCESS);
    EXPECT_EQ(RTFileAioCtxSubmit(F.hCtx, F.aReqs.data(), 3), VERR_FILE_AIO_LIMIT_EXCEEDED);
    ASSERT_EQ(RTFileAioCtxSubmit(F.hCtx, F.aReqs.data(), 2), VINF_SUCCESS);
    // The two requests count against the limit until a wait collects them, even if their writes
    // are already finished, so 2 + 1 is refused. The third request stays prepared and is never
    // started.
    EXPECT_EQ(RTFileAioCtxSubmit(F.hCtx, &F.aReqs[2], 1), VERR_FILE_AIO_LIMIT_EXCEEDED);
    ASSERT_EQ(RTFileAioCtxWait(F.hCtx, 2, RT_INDEFINITE_WAIT, ahDone, 3, &cDone), VINF_SUCCESS);
    ASSERT_EQ(cDone, 2u);
    // The results are looked up through the returned handles, so the loop does not depend on which
    // write finished first.
    for (uint32_t i = 0; i < cDone; i++)
    {
        EXPECT_EQ(RTFileAioReqGetRC(ahDone[i], &cb), VINF_SUCCESS);
        EXPECT_EQ(cb, 5u);
    }

    // A read past the end transfers what is there; the context holds it until it is collected.
    char abRead[16] = {};
    // The two writes left 10 bytes in the file, so a read of 10 bytes from offset 7 gets 10 - 7 =
    // 3 of them, "789".
    ASSERT_EQ(RTFileAioReqPrepareRead(F.aReqs[0], F.hFile, 7, abRead, 10, abRead), VINF_SUCCESS);
    ASSERT_EQ(RTFileAioCtxSubmit(F.hCtx, &F.aReqs[0], 1), VINF_SUCCESS);
    // One of two places is taken, so the limit is not the cause here: the request itself is
    // already held.
    EXPECT_EQ(RTFileAioCtxSubmit(F.hCtx, &F.aReqs[0], 1), VERR_FILE_AIO_BUSY);
    // Waiting for two while the context holds one could never be satisfied, so the call fails at
    // once instead of blocking, despite the indefinite timeout.
    EXPECT_EQ(RTFileAioCtxWait(F.hCtx, 2, RT_INDEFINITE_WAIT, ahDone, 3, &cDone), VERR_FILE_AIO_NO_REQUEST);
    ASSERT_EQ(RTFileAioCtxWait(F.hCtx, 1, RT_INDEFINITE_WAIT, ahDone, 1, &cDone), VINF_SUCCESS);
    EXPECT_EQ(ahDone[0], F.aReqs[0]);
    EXPECT_EQ(RTFileAioReqGetUser(ahDone[0]), abRead);
    EXPECT_EQ(RTFileAioReqGetRC(ahDone[0], &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, 3u);
    EXPECT_EQ(std::memcmp(abRead, "789", 3), 0);
}

TEST(FileAio, ADoneRequestBelongsToItsContextUntilAWaitHandsItBack)
{
    TempDir Tmp;
    AioFile F(Tmp / "f", RTFILEAIO_UNLIMITED_REQS, 1);
    char ab[4] = "abc";
    ASSERT_EQ(RTFileAioReqPrepareWrite(F.aReqs[0], F.hFile, 0, ab, 3, nullptr), VINF_SUCCESS);
    ASSERT_EQ(RTFileAioCtxSubmit(F.hCtx, F.aReqs.data(), 1), VINF_SUCCESS);
    size_t cb = 0;
    int rc;
    // Polling the request sees the write finish without collecting it, which is the state the
    // checks below need. A wait here would hand the request back and end that state.
    while ((rc = RTFileAioReqGetRC(F.aReqs[0], &cb)) == VERR_FILE_AIO_IN_PROGRESS)
        RTThreadSleep(1);
    // Done: its result can be read, but the context's list of done requests still holds it.
    EXPECT_EQ(rc, VINF_SUCCESS);
    EXPECT_EQ(cb, 3u);
    EXPECT_EQ(RTFileAioReqDestroy(F.aReqs[0]), VERR_FILE_AIO_BUSY);
    EXPECT_EQ(RTFileAioReqPrepareWrite(F.aReqs[0], F.hFile, 0, ab, 3, nullptr), VERR_FILE_AIO_BUSY);
    EXPECT_EQ(RTFileAioCtxSubmit(F.hCtx, F.aReqs.data(), 1), VERR_FILE_AIO_BUSY);
    RTFILEAIOREQ hDone = NIL_RTFILEAIOREQ;
    uint32_t cDone = 0;
    ASSERT_EQ(RTFileAioCtxWait(F.hCtx, 1, RT_INDEFINITE_WAIT, &hDone, 1, &cDone), VINF_SUCCESS);
    ASSERT_EQ(cDone, 1u);
    EXPECT_EQ(hDone, F.aReqs[0]);
    EXPECT_EQ(RTFileAioReqGetRC(hDone, &cb), VINF_SUCCESS);
    // Handed back, it is its owner's again.
    EXPECT_EQ(RTFileAioReqPrepareWrite(F.aReqs[0], F.hFile, 3, ab, 3, nullptr), VINF_SUCCESS);
    ASSERT_EQ(RTFileAioCtxSubmit(F.hCtx, F.aReqs.data(), 1), VINF_SUCCESS);
    ASSERT_EQ(RTFileAioCtxWait(F.hCtx, 1, RT_INDEFINITE_WAIT, &hDone, 1, &cDone), VINF_SUCCESS);
    EXPECT_EQ(RTFileAioReqGetRC(hDone, &cb), VINF_SUCCESS);
}

TEST(FileAio, AContextWithUncollectedRequestsStays)
{
    TempDir Tmp;
    AioFile F(Tmp / "f", RTFILEAIO_UNLIMITED_REQS, 1);
    char ab[4] = "abc";
    ASSERT_EQ(RTFileAioReqPrepareWrite(F.aReqs[0], F.hFile, 0, ab, 3, nullptr), VINF_SUCCESS);
    ASSERT_EQ(RTFileAioCtxSubmit(F.hCtx, F.aReqs.data(), 1), VINF_SUCCESS);
    // The answer is the same whether the write is still running or already done, so the check
    // needs no timing. The context stays usable, as the wait below shows.
    EXPECT_EQ(RTFileAioCtxDestroy(F.hCtx), VERR_FILE_AIO_BUSY);
    RTFILEAIOREQ hDone;
    uint32_t cDone;
    ASSERT_EQ(RTFileAioCtxWait(F.hCtx, 1, RT_INDEFINITE_WAIT, &hDone, 1, &cDone), VINF_SUCCESS);
    // The transferred size is optional: null asks for the status alone.
    EXPECT_EQ(RTFileAioReqGetRC(hDone, nullptr), VINF_SUCCESS);
}

TEST(FileAio, ARequestIsQueuedOnceOnly)
{
    TempDir Tmp;
    AioFile F(Tmp / "f", RTFILEAIO_UNLIMITED_REQS, 2);
    char ab[4] = "abc";
    RTFILEAIOREQ hDone[2] = {NIL_RTFILEAIOREQ, NIL_RTFILEAIOREQ};
    uint32_t cDone = 0;

    // Named twice in one batch, or with a request the context holds: nothing of it starts, and
    // the request may be submitted alone afterwards.
    ASSERT_EQ(RTFileAioReqPrepareWrite(F.aReqs[0], F.hFile, 0, ab, 3, nullptr), VINF_SUCCESS);
    RTFILEAIOREQ aTwice[2] = {F.aReqs[0], F.aReqs[0]};
    // The context is unlimited, so the refusal comes from the duplicate entry. The wait that
    // follows finds no request, which shows that the first entry was not left queued.
    EXPECT_EQ(RTFileAioCtxSubmit(F.hCtx, aTwice, 2), VERR_FILE_AIO_BUSY);
    EXPECT_EQ(RTFileAioCtxWait(F.hCtx, 1, 0, hDone, 2, &cDone), VERR_FILE_AIO_NO_REQUEST);
    ASSERT_EQ(RTFileAioCtxSubmit(F.hCtx, aTwice, 1), VINF_SUCCESS);
    ASSERT_EQ(RTFileAioReqPrepareWrite(F.aReqs[1], F.hFile, 3, ab, 3, nullptr), VINF_SUCCESS);
    // The free request comes first on purpose: a submit that takes entries in order has already
    // passed it when it meets the held one, and then has to give it back.
    RTFILEAIOREQ aMixed[2] = {F.aReqs[1], F.aReqs[0]};
    EXPECT_EQ(RTFileAioCtxSubmit(F.hCtx, aMixed, 2), VERR_FILE_AIO_BUSY);
    ASSERT_EQ(RTFileAioCtxWait(F.hCtx, 1, RT_INDEFINITE_WAIT, hDone, 2, &cDone), VINF_SUCCESS);
    ASSERT_EQ(cDone, 1u);
    EXPECT_EQ(hDone[0], F.aReqs[0]);
    // Handed back once: the context holds nothing more, and the other request was given back.
    EXPECT_EQ(RTFileAioCtxWait(F.hCtx, 1, 0, hDone, 2, &cDone), VERR_FILE_AIO_NO_REQUEST);
    // No new prepare is needed: the refused batch left this request prepared.
    ASSERT_EQ(RTFileAioCtxSubmit(F.hCtx, &F.aReqs[1], 1), VINF_SUCCESS);
    ASSERT_EQ(RTFileAioCtxWait(F.hCtx, 1, RT_INDEFINITE_WAIT, hDone, 2, &cDone), VINF_SUCCESS);
    EXPECT_EQ(cDone, 1u);
}

TEST(FileAio, TwoThreadsSubmittingOneRequestQueueItOnce)
{
    TempDir Tmp;
    AioFile F(Tmp / "f", RTFILEAIO_UNLIMITED_REQS, 1);
    char ab[4] = "abc";
    // Many rounds give the two submits a chance to overlap in different ways. The expected result
    // does not depend on timing: even a late submit meets a request that the context holds until
    // the wait below.
    for (int iRound = 0; iRound < 1000; iRound++)
    {
        ASSERT_EQ(RTFileAioReqPrepareWrite(F.aReqs[0], F.hFile, 0, ab, 3, nullptr), VINF_SUCCESS);
        std::atomic<bool> fGo{false};
        // Neither expected status equals this start value, so a thread that stored no result would
        // fail the checks.
        int aRc[2] = {VERR_INTERNAL_ERROR, VERR_INTERNAL_ERROR};
        auto const fnSubmit = [&](int i) {
            while (!fGo.load())
                std::this_thread::yield();
            aRc[i] = RTFileAioCtxSubmit(F.hCtx, F.aReqs.data(), 1);
        };
        std::thread First(fnSubmit, 0), Second(fnSubmit, 1);
        fGo = true;
        // Each thread writes its own element of aRc, and both are joined before the elements are
        // read. The joins also come before any ASSERT, which returns from the test; destroying a
        // joinable std::thread would end the process.
        First.join();
        Second.join();
        ASSERT_EQ((aRc[0] == VINF_SUCCESS) + (aRc[1] == VINF_SUCCESS), 1) << iRound << ": " << aRc[0] << " " << aRc[1];
        ASSERT_EQ(aRc[0] == VINF_SUCCESS ? aRc[1] : aRc[0], VERR_FILE_AIO_BUSY) << iRound;
        // There is room for two handles, so a request queued twice could show up as cDone 2 or in
        // the second wait. Collecting it also frees it for the next round's prepare.
        RTFILEAIOREQ hDone[2];
        uint32_t cDone = 0;
        ASSERT_EQ(RTFileAioCtxWait(F.hCtx, 1, RT_INDEFINITE_WAIT, hDone, 2, &cDone), VINF_SUCCESS);
        ASSERT_EQ(cDone, 1u);
        ASSERT_EQ(RTFileAioCtxWait(F.hCtx, 1, 0, hDone, 2, &cDone), VERR_FILE_AIO_NO_REQUEST) << iRound;
    }
}

} // namespace
