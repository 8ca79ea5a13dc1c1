// Poll sets over pipes: entries, statuses, the first ready entry, concurrent use and the alert.
#include <rt/err.h>
#include <rt/file.h>
#include <rt/pipe.h>
#include <rt/poll.h>
#include <rt/thread.h>
#include <rt/time.h>

#include "../common/misc/thread-internal.h"
#include "sync-test-util.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Checks poll sets whose entries are pipe ends: which entries are accepted, which ready entry is
// reported, and what a second thread or an alert does to a wait. PollFixture gives a test one set
// and one pipe but adds no entry, so each test chooses its own events and ids. It destroys the set
// before closing the pipe ends that entries may still name. A test that closes an end early sets
// the field to nil, so that the destructor does not close it twice.
struct PollFixture
{
    RTPOLLSETHANDLE hSet = NIL_RTPOLLSETHANDLE;
    RTPIPEHANDLE hRead = NIL_RTPIPEHANDLE;
    RTPIPEHANDLE hWrite = NIL_RTPIPEHANDLE;
    PollFixture()
    {
        EXPECT_EQ(RTPollSetCreate(&hSet), VINF_SUCCESS);
        EXPECT_EQ(RTPipeCreate(&hRead, &hWrite, 0), VINF_SUCCESS);
    }
    ~PollFixture()
    {
        EXPECT_EQ(RTPollSetDestroy(hSet), VINF_SUCCESS);
        RTPipeClose(hRead);
        RTPipeClose(hWrite);
    }
};

TEST(PollSet, EntriesAndBadInput)
{
    PollFixture F;
    RTHANDLE Handle;
    Handle.enmType = RTHANDLETYPE_PIPE;
    Handle.u.hPipe = F.hRead;

    // Nothing to add is success and adds nothing.
    RTHANDLE NilPipe;
    NilPipe.enmType = RTHANDLETYPE_PIPE;
    NilPipe.u.hPipe = NIL_RTPIPEHANDLE;
    EXPECT_EQ(RTPollSetAdd(F.hSet, nullptr, RTPOLL_EVT_READ, 1), VINF_SUCCESS);
    EXPECT_EQ(RTPollSetAdd(F.hSet, &NilPipe, RTPOLL_EVT_READ, 1), VINF_SUCCESS);
    EXPECT_EQ(RTPollSetGetCount(F.hSet), 0u);

    RTFILEHANDLE hFile;
    ASSERT_EQ(RTFileOpenBitBucket(&hFile, RTFILE_O_READ), VINF_SUCCESS);
    RTHANDLE FileHandle;
    FileHandle.enmType = RTHANDLETYPE_FILE;
    FileHandle.u.hFile = hFile;
    // A copy of the valid pipe record with another type, so the type alone can be the reason for
    // refusal.
    RTHANDLE BadType = Handle;
    BadType.enmType = 5;

    struct Case { PCRTHANDLE pHandle; uint32_t fEvents; uint32_t id; int rc; };
    const Case aCases[] = {
        { &FileHandle, RTPOLL_EVT_READ, 1, VERR_POLL_HANDLE_NOT_POLLABLE },
        { &Handle, 0, 1, VERR_INVALID_PARAMETER },
        { &Handle, 8, 1, VERR_INVALID_PARAMETER },
        { &Handle, RTPOLL_EVT_READ, UINT32_MAX, VERR_INVALID_PARAMETER },
        { &Handle, RTPOLL_EVT_WRITE, 1, VERR_INVALID_PARAMETER },       // write on a read end
        { &BadType, RTPOLL_EVT_READ, 1, VERR_INVALID_PARAMETER },
    };
    // The count is read after each refusal, because a rejected entry must not take up a slot.
    for (const Case &c : aCases)
    {
        EXPECT_EQ(RTPollSetAdd(F.hSet, c.pHandle, c.fEvents, c.id), c.rc) << c.fEvents;
        EXPECT_EQ(RTPollSetGetCount(F.hSet), 0u);
    }
    EXPECT_EQ(RTPollSetAddPipe(F.hSet, F.hWrite, RTPOLL_EVT_READ, 1), VERR_INVALID_PARAMETER);
    RTFileClose(hFile);

    // 64 entries, then full; ids are unique.
    ASSERT_EQ(RTPollSetAdd(F.hSet, &Handle, RTPOLL_EVT_READ, 0), VINF_SUCCESS);
    EXPECT_EQ(RTPollSetAdd(F.hSet, &Handle, RTPOLL_EVT_READ, 0), VERR_POLL_HANDLE_ID_EXISTS);
    // The same write end goes in 63 times: uniqueness applies to the id, not to the handle. With
    // id 0 already present that makes 1 + 63 = 64 entries.
    for (uint32_t id = 1; id < RTPOLL_SET_MAX; id++)
        ASSERT_EQ(RTPollSetAddPipe(F.hSet, F.hWrite, RTPOLL_EVT_WRITE, id), VINF_SUCCESS);
    // Id 100 is not in use, so this refusal comes from the capacity and not from a duplicate.
    EXPECT_EQ(RTPollSetAddPipe(F.hSet, F.hWrite, RTPOLL_EVT_WRITE, 100), VERR_POLL_SET_IS_FULL);
    EXPECT_EQ(RTPollSetGetCount(F.hSet), RTPOLL_SET_MAX);

    RTHANDLE Queried = {};
    EXPECT_EQ(RTPollSetQueryHandle(F.hSet, 0, &Queried), VINF_SUCCESS);
    EXPECT_EQ(Queried.enmType, RTHANDLETYPE_PIPE);
    EXPECT_EQ(Queried.u.hPipe, F.hRead);
    EXPECT_EQ(RTPollSetQueryHandle(F.hSet, 100, &Queried), VERR_POLL_HANDLE_ID_NOT_FOUND);
    // UINT32_MAX is rejected as a parameter, whereas an ordinary id that is absent, such as 100,
    // gives the not-found status.
    EXPECT_EQ(RTPollSetQueryHandle(F.hSet, UINT32_MAX, &Queried), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTPollSetEventsChange(F.hSet, 0, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTPollSetEventsChange(F.hSet, 100, RTPOLL_EVT_READ), VERR_POLL_HANDLE_ID_NOT_FOUND);
    EXPECT_EQ(RTPollSetRemove(F.hSet, UINT32_MAX), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTPollSetRemove(F.hSet, 100), VERR_POLL_HANDLE_ID_NOT_FOUND);
    for (uint32_t id = 1; id < RTPOLL_SET_MAX; id++)
        ASSERT_EQ(RTPollSetRemove(F.hSet, id), VINF_SUCCESS);
    EXPECT_EQ(RTPollSetGetCount(F.hSet), 1u);
    // With no place for the result, the query still serves to ask whether an id is present.
    EXPECT_EQ(RTPollSetQueryHandle(F.hSet, 0, nullptr), VINF_SUCCESS);

    // A dead set is refused everywhere.
    uint32_t au32Dead[8] = { UINT32_C(0xE698FCF8) };
    auto hDead = reinterpret_cast<RTPOLLSETHANDLE>(au32Dead);
    EXPECT_EQ(RTPollSetAdd(hDead, &Handle, RTPOLL_EVT_READ, 7), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTPoll(hDead, 0, nullptr, nullptr), VERR_INVALID_HANDLE);
    // The count has no separate status, so UINT32_MAX stands for failure; it cannot be mistaken
    // for a real count, which ends at RTPOLL_SET_MAX.
    EXPECT_EQ(RTPollSetGetCount(hDead), UINT32_MAX);
    EXPECT_EQ(RTPollSetDestroy(hDead), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTPollSetDestroy(NIL_RTPOLLSETHANDLE), VINF_SUCCESS);
}

TEST(PollSet, EmptySet)
{
    RTPOLLSETHANDLE hSet;
    ASSERT_EQ(RTPollSetCreate(&hSet), VINF_SUCCESS);
    // With no entries nothing could ever end an unlimited wait, so it is refused. A finite wait on
    // the same set merely times out.
    EXPECT_EQ(RTPoll(hSet, RT_INDEFINITE_WAIT, nullptr, nullptr), VERR_DEADLOCK);
    EXPECT_EQ(RTPoll(hSet, 0, nullptr, nullptr), VERR_TIMEOUT);
    EXPECT_EQ(RTPollSetDestroy(hSet), VINF_SUCCESS);
}

TEST(PollSet, ReportsTheFirstReadyEntry)
{
    PollFixture F;
    ASSERT_EQ(RTPollSetAddPipe(F.hSet, F.hRead, RTPOLL_EVT_READ | RTPOLL_EVT_ERROR, 10), VINF_SUCCESS);
    uint32_t fEvents = 99, id = 99;
    EXPECT_EQ(RTPoll(F.hSet, 0, &fEvents, &id), VERR_TIMEOUT);
    EXPECT_EQ(fEvents, 0u);

    ASSERT_EQ(RTPollSetAddPipe(F.hSet, F.hWrite, RTPOLL_EVT_WRITE, 20), VINF_SUCCESS);
    // Entry 10 comes first but its pipe is empty, so the scan passes over it and reports entry 20.
    EXPECT_EQ(RTPoll(F.hSet, 0, &fEvents, &id), VINF_SUCCESS);
    EXPECT_EQ(fEvents, RTPOLL_EVT_WRITE);
    EXPECT_EQ(id, 20u);

    size_t cb;
    // One byte makes both entries ready at once. Entry 10 now wins because it was added before 20,
    // so callers can rely on the order of addition as a priority.
    ASSERT_EQ(RTPipeWrite(F.hWrite, "x", 1, &cb), VINF_SUCCESS);
    EXPECT_EQ(RTPoll(F.hSet, 0, &fEvents, &id), VINF_SUCCESS);
    EXPECT_EQ(fEvents, RTPOLL_EVT_READ);
    EXPECT_EQ(id, 10u);

    // Data still waiting after the writer left is READ; once drained it is ERROR.
    ASSERT_EQ(RTPollSetRemove(F.hSet, 20), VINF_SUCCESS);
    ASSERT_EQ(RTPipeClose(F.hWrite), VINF_SUCCESS);
    F.hWrite = NIL_RTPIPEHANDLE;
    EXPECT_EQ(RTPoll(F.hSet, 1000, &fEvents, &id), VINF_SUCCESS);
    EXPECT_EQ(fEvents, RTPOLL_EVT_READ);
    char ch;
    ASSERT_EQ(RTPipeRead(F.hRead, &ch, 1, &cb), VINF_SUCCESS);
    EXPECT_EQ(RTPoll(F.hSet, 1000, &fEvents, &id), VINF_SUCCESS);
    EXPECT_EQ(fEvents, RTPOLL_EVT_ERROR);
    EXPECT_EQ(id, 10u);
}

TEST(PollSet, ClosedReaderGivesErrorOnTheWriteEntry)
{
    PollFixture F;
    ASSERT_EQ(RTPollSetAddPipe(F.hSet, F.hWrite, RTPOLL_EVT_WRITE, 3), VINF_SUCCESS);
    ASSERT_EQ(RTPipeClose(F.hRead), VINF_SUCCESS);
    F.hRead = NIL_RTPIPEHANDLE;
    uint32_t fEvents = 0, id = 0;
    // The entry asked for RTPOLL_EVT_WRITE alone, yet the error is reported. Callers must be ready
    // for ERROR even where they did not request it.
    EXPECT_EQ(RTPoll(F.hSet, 1000, &fEvents, &id), VINF_SUCCESS);
    EXPECT_EQ(fEvents, RTPOLL_EVT_ERROR);
    EXPECT_EQ(id, 3u);
}

TEST(SyncPollSet, ConcurrentUseAndAlert)
{
    PollFixture F;
    ASSERT_EQ(RTPollSetAddPipe(F.hSet, F.hRead, RTPOLL_EVT_READ, 1), VINF_SUCCESS);

    // While one thread waits, the pipe is held by the wait and the set is busy.
    std::thread Waiter([&] {
        uint32_t fEvents = 0, id = 0;
        // The main thread's probes below hold the pipe for a moment each; a round that meets
        // one cannot arm the pipe and is tried again.
        int rcWait;
        while ((rcWait = RTPoll(F.hSet, 10000, &fEvents, &id)) == VERR_INTERNAL_ERROR_4)
            RTThreadSleep(1);
        EXPECT_EQ(rcWait, VINF_SUCCESS);
        EXPECT_EQ(fEvents, RTPOLL_EVT_READ);
    });
    char ch;
    size_t cb;
    int rc = VINF_SUCCESS;
    // Probes until the waiter holds the pipe, for about 10 seconds at most (2000 rounds of 5 ms).
    // The pipe is empty, so an earlier probe takes no data away from the waiter.
    for (int i = 0; i < 2000 && rc != VERR_WRONG_ORDER; i++)
    {
        rc = RTPipeRead(F.hRead, &ch, 1, &cb);
        if (rc != VERR_WRONG_ORDER)
            RTThreadSleep(5);
    }
    EXPECT_EQ(rc, VERR_WRONG_ORDER);
    // Meaningful only once the loop has seen VERR_WRONG_ORDER, which shows that the waiter is
    // inside its poll. Even a zero timeout is refused then, not queued.
    EXPECT_EQ(RTPoll(F.hSet, 0, nullptr, nullptr), VERR_CONCURRENT_ACCESS);
    // The write end is not in the set, so the wait does not hold it and this byte can wake the
    // waiter.
    ASSERT_EQ(RTPipeWrite(F.hWrite, "x", 1, &cb), VINF_SUCCESS);
    Waiter.join();

    // The alert ends RTPollNoResume, not RTPoll (which leaves it pending).
    ASSERT_EQ(RTPipeRead(F.hRead, &ch, 1, &cb), VINF_SUCCESS);
    TestThread Alerted([&] {
        // The thread alerts itself before polling. RTPoll runs out its 20 ms with the alert
        // pending, the first RTPollNoResume returns early and uses it up, and the second therefore
        // times out.
        EXPECT_EQ(rtThreadAlert(RTThreadSelf()), VINF_SUCCESS);
        EXPECT_EQ(RTPoll(F.hSet, 20, nullptr, nullptr), VERR_TIMEOUT);
        EXPECT_EQ(RTPollNoResume(F.hSet, 10000, nullptr, nullptr), VERR_INTERRUPTED);
        EXPECT_EQ(RTPollNoResume(F.hSet, 0, nullptr, nullptr), VERR_TIMEOUT);
        return VINF_SUCCESS;
    });
    EXPECT_EQ(Alerted.join(), VINF_SUCCESS);
    TestThread Waiting([&] {
        EXPECT_EQ(RTPollNoResume(F.hSet, 10000, nullptr, nullptr), VERR_INTERRUPTED);
        return VINF_SUCCESS;
    });
    // The pause lets the thread get into its wait. If the alert comes sooner it stays pending and
    // ends the poll anyway, so the result does not depend on timing.
    RTThreadSleep(20);
    EXPECT_EQ(rtThreadAlert(Waiting.handle()), VINF_SUCCESS);
    EXPECT_EQ(Waiting.join(), VINF_SUCCESS);
}

} // namespace
