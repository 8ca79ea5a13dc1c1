// Poll sets over anonymous pipes: adding, removing and querying entries by id, which event a
// poll reports and which entry reports it when several are ready, time-outs, and the refusal of
// bad arguments.
#include <rt/assert.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/pipe.h>
#include <rt/poll.h>
#include <rt/test.h>

namespace {

RTTEST g_hTest;
// Nothing clears it again. A stop returns only from the function it stands in, so testBasics reads
// this flag to learn that testBasicsPipes gave up early.
bool g_fStopped;   ///< a stop check of the running sub-test failed

// A check whose failure ends the sub-test.
#define STOP_RC(expr, rcExpected) \
    do { \
        if (!RTTESTI_CHECK_RC(expr, rcExpected)) \
            return (void)(g_fStopped = true); \
    } while (0)
// Sets the flag and leaves in a single statement, so it fits only into functions returning void.
// It suits conditions that later steps build on; RTTESTI_CHECK serves where going on still makes
// sense.
#define STOP(expr) \
    do { \
        if (!RTTESTI_CHECK(expr)) \
            return (void)(g_fStopped = true); \
    } while (0)

/** A poll that must succeed and report exactly idExpected with fEventsExpected; true when it did. */
#define CHECK_POLL(call, idExpected, fEventsExpected) \
    ([&]() { \
        fEvents = UINT32_MAX; \
        id = UINT32_MAX; \
        if (!RTTESTI_CHECK_RC(call, VINF_SUCCESS)) \
            return false; \
        bool const fId = RTTestCheck(NIL_RTTEST, __LINE__, "id == " #idExpected, id == (idExpected)); \
        bool const fEvt = RTTestCheck(NIL_RTTEST, __LINE__, "fEvents == " #fEventsExpected, fEvents == (fEventsExpected)); \
        return fId && fEvt; \
    }())

/** The handle record under id must be a pipe holding hExpected. */
#define STOP_QUERY(hSet, idQuery, hExpected) \
    do { \
        RTHANDLE Handle; \
        STOP_RC(RTPollSetQueryHandle(hSet, idQuery, &Handle), VINF_SUCCESS); \
        RTTESTI_CHECK(Handle.enmType == RTHANDLETYPE_PIPE); \
        RTTestCheck(NIL_RTTEST, __LINE__, "Handle.u.hPipe == " #hExpected, Handle.u.hPipe == (hExpected)); \
    } while (0)

// Borrows the pipe ends and the set; the caller closes and destroys them. If it runs to the end,
// the set holds just the write end under id 10 and the pipe still holds unread data, and
// testBasics builds its closed-reader check on exactly that id.
void testBasicsPipes(RTPIPEHANDLE hPipeR, RTPIPEHANDLE hPipeW, RTPOLLSETHANDLE hSet)
{
    // CHECK_POLL reaches for variables named fEvents and id in the surrounding function, so both
    // must exist under these names. It presets them to UINT32_MAX before the call, which keeps a
    // value left by an earlier poll from passing the comparison.
    uint32_t fEvents;
    uint32_t id;

    STOP_RC(RTPollSetAddPipe(hSet, hPipeR, RTPOLL_EVT_READ, 1), VINF_SUCCESS);
    STOP(RTPollSetGetCount(hSet) == 1);
    // A null output pointer is allowed and turns the query into a mere test of whether the id
    // exists.
    RTTESTI_CHECK_RC(RTPollSetQueryHandle(hSet, 1, nullptr), VINF_SUCCESS);
    STOP_QUERY(hSet, 1, hPipeR);
    // The pipe is empty and its write end is open, so the read end has nothing to report. Both the
    // immediate poll and the one that waits a millisecond must time out.
    RTTESTI_CHECK_RC(RTPoll(hSet, 0, nullptr, nullptr), VERR_TIMEOUT);
    RTTESTI_CHECK_RC(RTPoll(hSet, 1, nullptr, nullptr), VERR_TIMEOUT);

    // The pipe could take data now, but this entry asks for errors alone. The polls below must
    // therefore still time out, showing that readiness outside the requested events is not
    // reported.
    STOP_RC(RTPollSetAddPipe(hSet, hPipeW, RTPOLL_EVT_ERROR, 11), VINF_SUCCESS);
    STOP(RTPollSetGetCount(hSet) == 2);
    RTTESTI_CHECK_RC(RTPollSetQueryHandle(hSet, 11, nullptr), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTPoll(hSet, 0, nullptr, nullptr), VERR_TIMEOUT);
    RTTESTI_CHECK_RC(RTPoll(hSet, 1, nullptr, nullptr), VERR_TIMEOUT);
    // Takes the write end out so that it can come back with a different id and different events.
    RTTESTI_CHECK_RC(RTPollSetRemove(hSet, 11), VINF_SUCCESS);
    STOP(RTPollSetGetCount(hSet) == 1);

    STOP_RC(RTPollSetAddPipe(hSet, hPipeW, RTPOLL_EVT_WRITE, 10), VINF_SUCCESS);
    STOP(RTPollSetGetCount(hSet) == 2);
    RTTESTI_CHECK_RC(RTPollSetQueryHandle(hSet, 10, nullptr), VINF_SUCCESS);
    STOP_QUERY(hSet, 10, hPipeW);
    // Adding a second entry must leave the handle stored under the first id untouched.
    STOP_QUERY(hSet, 1, hPipeR);

    // The write end is ready.
    RTTESTI_CHECK_RC(RTPoll(hSet, 0, nullptr, nullptr), VINF_SUCCESS);
    // The endless poll runs only after a bounded one has found the event. If the event were
    // missing, the bounded poll fails in 100 ms while the endless one would hang the whole run.
    // The same nesting is used below.
    if (RTTESTI_CHECK_RC(RTPoll(hSet, 100, nullptr, nullptr), VINF_SUCCESS))
        RTTESTI_CHECK_RC(RTPoll(hSet, RT_INDEFINITE_WAIT, nullptr, nullptr), VINF_SUCCESS);
    // RTPollNoResume returns when its wait is interrupted where RTPoll carries on waiting. With an
    // event already pending the two have to agree, so the same cases are repeated.
    RTTESTI_CHECK_RC(RTPollNoResume(hSet, 0, nullptr, nullptr), VINF_SUCCESS);
    if (RTTESTI_CHECK_RC(RTPollNoResume(hSet, 100, nullptr, nullptr), VINF_SUCCESS))
        RTTESTI_CHECK_RC(RTPollNoResume(hSet, RT_INDEFINITE_WAIT, nullptr, nullptr), VINF_SUCCESS);

    // Now with outputs. The read end is still empty, so the event must come from id 10 although id
    // 1 was added before it.
    CHECK_POLL(RTPoll(hSet, 0, &fEvents, &id), 10, RTPOLL_EVT_WRITE);
    if (CHECK_POLL(RTPoll(hSet, 250, &fEvents, &id), 10, RTPOLL_EVT_WRITE))
        CHECK_POLL(RTPoll(hSet, RT_INDEFINITE_WAIT, &fEvents, &id), 10, RTPOLL_EVT_WRITE);
    CHECK_POLL(RTPollNoResume(hSet, 0, &fEvents, &id), 10, RTPOLL_EVT_WRITE);
    if (CHECK_POLL(RTPollNoResume(hSet, 100, &fEvents, &id), 10, RTPOLL_EVT_WRITE))
        CHECK_POLL(RTPollNoResume(hSet, RT_INDEFINITE_WAIT, &fEvents, &id), 10, RTPOLL_EVT_WRITE);

    // With data in the pipe the read end, added first, wins over the write end.
    if (RTTESTI_CHECK_RC(RTPipeWriteBlocking(hPipeW, "hello", 5, nullptr), VINF_SUCCESS))
    {
        // Five bytes leave the pipe room for more, so both entries are ready and the position in
        // the set decides. Nothing reads the data, which keeps the read end ready for the
        // remaining polls of this block.
        CHECK_POLL(RTPoll(hSet, 0, &fEvents, &id), 1, RTPOLL_EVT_READ);
        if (CHECK_POLL(RTPoll(hSet, 256, &fEvents, &id), 1, RTPOLL_EVT_READ))
            CHECK_POLL(RTPoll(hSet, RT_INDEFINITE_WAIT, &fEvents, &id), 1, RTPOLL_EVT_READ);
        CHECK_POLL(RTPollNoResume(hSet, 0, &fEvents, &id), 1, RTPOLL_EVT_READ);
        if (CHECK_POLL(RTPollNoResume(hSet, 383, &fEvents, &id), 1, RTPOLL_EVT_READ))
            CHECK_POLL(RTPollNoResume(hSet, RT_INDEFINITE_WAIT, &fEvents, &id), 1, RTPOLL_EVT_READ);
    }

    STOP_RC(RTPollSetRemove(hSet, 1), VINF_SUCCESS);
    STOP(RTPollSetGetCount(hSet) == 1);
    // The id must be gone after the removal, while id 10 keeps its handle.
    RTTESTI_CHECK_RC(RTPollSetQueryHandle(hSet, 1, nullptr), VERR_POLL_HANDLE_ID_NOT_FOUND);
    STOP_QUERY(hSet, 10, hPipeW);
    RTTESTI_CHECK_RC(RTPoll(hSet, 0, nullptr, nullptr), VINF_SUCCESS);
    // The same poll a second time: reporting an event must not use it up, because the pipe is
    // still writable.
    STOP_RC(RTPoll(hSet, 0, nullptr, nullptr), VINF_SUCCESS);

    // Added again, the read end now comes after the write end although it still holds data.
    STOP_RC(RTPollSetAddPipe(hSet, hPipeR, RTPOLL_EVT_READ, 1), VINF_SUCCESS);
    STOP(RTPollSetGetCount(hSet) == 2);
    RTTESTI_CHECK_RC(RTPollSetQueryHandle(hSet, 1, nullptr), VINF_SUCCESS);
    STOP_QUERY(hSet, 1, hPipeR);
    STOP_QUERY(hSet, 10, hPipeW);
    // The counterpart of the polls above with the entries in the other order. Id 1 is the lower
    // number and has data waiting, yet id 10 must report, so it is the order of adding that counts
    // and not the id.
    CHECK_POLL(RTPollNoResume(hSet, 555, &fEvents, &id), 10, RTPOLL_EVT_WRITE);

    // Brings the set back to the single entry the caller expects, and takes the read end out
    // before the caller closes it.
    STOP_RC(RTPollSetRemove(hSet, 1), VINF_SUCCESS);
    STOP(RTPollSetGetCount(hSet) == 1);
    RTTESTI_CHECK_RC(RTPollSetQueryHandle(hSet, 1, nullptr), VERR_POLL_HANDLE_ID_NOT_FOUND);
    STOP_QUERY(hSet, 10, hPipeW);
    RTTESTI_CHECK_RC(RTPoll(hSet, 0, nullptr, nullptr), VINF_SUCCESS);
}

void testBasicsThreePipes()
{
    uint32_t fEvents;
    uint32_t id;
    // The third write end never joins the set; it serves only to put data into the third pipe.
    // That leaves five entries for six handles.
    RTPIPEHANDLE hPipeR, hPipeW, hPipeR2, hPipeW2, hPipeR3, hPipeW3;
    RTPOLLSETHANDLE hSet;
    STOP_RC(RTPipeCreate(&hPipeR, &hPipeW, 0), VINF_SUCCESS);
    STOP_RC(RTPipeCreate(&hPipeR2, &hPipeW2, 0), VINF_SUCCESS);
    STOP_RC(RTPipeCreate(&hPipeR3, &hPipeW3, 0), VINF_SUCCESS);
    STOP_RC(RTPollSetCreate(&hSet), VINF_SUCCESS);

    // Ids follow the order of adding, with read and write ends alternating. While the pipes are
    // empty just the write ends, 2 and 4, are ready, so the first poll expects 2.
    STOP_RC(RTPollSetAddPipe(hSet, hPipeR, RTPOLL_EVT_READ, 1), VINF_SUCCESS);
    STOP_RC(RTPollSetAddPipe(hSet, hPipeW, RTPOLL_EVT_WRITE, 2), VINF_SUCCESS);
    STOP_RC(RTPollSetAddPipe(hSet, hPipeR2, RTPOLL_EVT_READ, 3), VINF_SUCCESS);
    STOP_RC(RTPollSetAddPipe(hSet, hPipeW2, RTPOLL_EVT_WRITE, 4), VINF_SUCCESS);
    STOP_RC(RTPollSetAddPipe(hSet, hPipeR3, RTPOLL_EVT_READ, 5), VINF_SUCCESS);

    // The entry in the set longest among the ready ones reports.
    CHECK_POLL(RTPoll(hSet, 5, &fEvents, &id), 2, RTPOLL_EVT_WRITE);
    // After these three writes each of the five entries is ready at once, which makes the order
    // among them visible.
    RTTESTI_CHECK_RC(RTPipeWriteBlocking(hPipeW, "hello", 5, nullptr), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTPipeWriteBlocking(hPipeW2, "hello", 5, nullptr), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTPipeWriteBlocking(hPipeW3, "hello", 5, nullptr), VINF_SUCCESS);
    CHECK_POLL(RTPoll(hSet, 5, &fEvents, &id), 1, RTPOLL_EVT_READ);
    // Each removal takes away the entry that has just reported, so the next poll must name the one
    // added after it: 1, 2, 3, 4 and then 5. A set that lost its order while closing the gap would
    // show up here.
    RTTESTI_CHECK_RC(RTPollSetRemove(hSet, 1), VINF_SUCCESS);
    CHECK_POLL(RTPoll(hSet, 5, &fEvents, &id), 2, RTPOLL_EVT_WRITE);
    RTTESTI_CHECK_RC(RTPollSetRemove(hSet, 2), VINF_SUCCESS);
    CHECK_POLL(RTPoll(hSet, 5, &fEvents, &id), 3, RTPOLL_EVT_READ);
    RTTESTI_CHECK_RC(RTPollSetRemove(hSet, 3), VINF_SUCCESS);
    CHECK_POLL(RTPoll(hSet, 5, &fEvents, &id), 4, RTPOLL_EVT_WRITE);
    RTTESTI_CHECK_RC(RTPollSetRemove(hSet, 4), VINF_SUCCESS);
    CHECK_POLL(RTPoll(hSet, 5, &fEvents, &id), 5, RTPOLL_EVT_READ);
    RTTESTI_CHECK_RC(RTPollSetRemove(hSet, 5), VINF_SUCCESS);
    // The set is empty again. With a finite wait that is an ordinary time-out; testNegative covers
    // the endless wait, where the answer is an error.
    RTTESTI_CHECK_RC(RTPoll(hSet, 5, &fEvents, &id), VERR_TIMEOUT);

    RTTESTI_CHECK_RC(RTPipeClose(hPipeW), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTPipeClose(hPipeR), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTPipeClose(hPipeW2), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTPipeClose(hPipeR2), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTPipeClose(hPipeW3), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTPipeClose(hPipeR3), VINF_SUCCESS);
    // By now no entry refers to the closed pipes, so the set is destroyed empty.
    STOP_RC(RTPollSetDestroy(hSet), VINF_SUCCESS);
}

void testBasics()
{
    RTTestSub(g_hTest, "Basics");

    RTPOLLSETHANDLE hSet = NIL_RTPOLLSETHANDLE;
    STOP_RC(RTPollSetCreate(&hSet), VINF_SUCCESS);
    STOP(hSet != NIL_RTPOLLSETHANDLE);
    RTTESTI_CHECK_RC(RTPollSetDestroy(hSet), VINF_SUCCESS);
    // Destroying the nil handle counts as success, so clean-up code need not test for it.
    RTTESTI_CHECK_RC(RTPollSetDestroy(NIL_RTPOLLSETHANDLE), VINF_SUCCESS);

    // The nil pipe is accepted and adds nothing.
    STOP_RC(RTPollSetCreate(&hSet), VINF_SUCCESS);
    STOP(RTPollSetGetCount(hSet) == 0);
    // Id 0 is an ordinary id, so on an empty set the answer is "not found" and not a refused
    // parameter.
    RTTESTI_CHECK_RC(RTPollSetQueryHandle(hSet, 0, nullptr), VERR_POLL_HANDLE_ID_NOT_FOUND);
    RTTESTI_CHECK_RC(RTPollSetAddPipe(hSet, NIL_RTPIPEHANDLE, RTPOLL_EVT_READ, 1), VINF_SUCCESS);
    STOP(RTPollSetGetCount(hSet) == 0);
    RTTESTI_CHECK_RC(RTPollSetQueryHandle(hSet, 1, nullptr), VERR_POLL_HANDLE_ID_NOT_FOUND);
    RTTESTI_CHECK_RC(RTPollSetRemove(hSet, 0), VERR_POLL_HANDLE_ID_NOT_FOUND);
    STOP(RTPollSetGetCount(hSet) == 0);
    RTTESTI_CHECK_RC(RTPollSetDestroy(hSet), VINF_SUCCESS);

    RTPIPEHANDLE hPipeR;
    RTPIPEHANDLE hPipeW;
    STOP_RC(RTPipeCreate(&hPipeR, &hPipeW, 0), VINF_SUCCESS);
    // A plain check and not a stop, because the two pipe ends already exist and have to be closed
    // before returning.
    if (!RTTESTI_CHECK_RC(RTPollSetCreate(&hSet), VINF_SUCCESS))
    {
        RTPipeClose(hPipeR);
        RTPipeClose(hPipeW);
        return;
    }
    testBasicsPipes(hPipeR, hPipeW, hSet);
    // The closed-reader check needs the state that testBasicsPipes leaves at its very end. After
    // an early stop the set could hold other entries, so in that case the read end is just closed.
    if (!g_fStopped)
    {
        // The read end closed: the write end reports the error, with or without being writable.
        RTTESTI_CHECK_RC(RTPipeClose(hPipeR), VINF_SUCCESS);
        uint32_t fEvents = UINT32_MAX;
        uint32_t id = UINT32_MAX;
        // A zero wait is enough: closing the read end takes effect at once, and the error has to
        // be reported even though the entry asked only for writability.
        if (RTTESTI_CHECK_RC(RTPollNoResume(hSet, 0, &fEvents, &id), VINF_SUCCESS))
        {
            // The write end is the one entry left in the set.
            RTTESTI_CHECK(id == 10);
            if (!RTTESTI_CHECK(fEvents == RTPOLL_EVT_ERROR || fEvents == (RTPOLL_EVT_ERROR | RTPOLL_EVT_WRITE)))
                RTTestIFailureDetails("%#x\n", fEvents);
        }
    }
    else
        RTPipeClose(hPipeR);
    // The set still refers to the write end, so it is destroyed before that end is closed.
    RTTESTI_CHECK_RC(RTPollSetDestroy(hSet), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTPipeClose(hPipeW), VINF_SUCCESS);
    // Checked after the clean-up and not before, so that an early stop still releases the set and
    // both pipe ends.
    if (g_fStopped)
        return;

    testBasicsThreePipes();
}

void testNegative()
{
    RTTestSub(g_hTest, "Negative");
    // A handle that is neither nil nor real. Nil would not do, since destroying it is a success.
    auto const hSetInvalid = reinterpret_cast<RTPOLLSETHANDLE>(intptr_t(-3));
    RTHANDLE Handle;
    Handle.enmType = RTHANDLETYPE_PIPE;
    // The type is valid while the pipe is nil. Adding such a handle with good arguments succeeds,
    // as testBasics shows, so the refusals further down come from the id or the events and not
    // from the handle.
    Handle.u.hPipe = NIL_RTPIPEHANDLE;

    RTTESTI_CHECK_RC(RTPollSetCreate(nullptr), VERR_INVALID_POINTER);
    RTTESTI_CHECK_RC(RTPollSetDestroy(hSetInvalid), VERR_INVALID_HANDLE);
    RTTESTI_CHECK_RC(RTPollSetAdd(hSetInvalid, &Handle, RTPOLL_EVT_ERROR, 1), VERR_INVALID_HANDLE);
    RTTESTI_CHECK_RC(RTPollSetRemove(hSetInvalid, 1), VERR_INVALID_HANDLE);
    RTTESTI_CHECK_RC(RTPollSetQueryHandle(hSetInvalid, 1, nullptr), VERR_INVALID_HANDLE);
    // The count has no status code to return, so UINT32_MAX stands for failure.
    RTTESTI_CHECK(RTPollSetGetCount(hSetInvalid) == UINT32_MAX);
    RTTESTI_CHECK_RC(RTPoll(hSetInvalid, 0, nullptr, nullptr), VERR_INVALID_HANDLE);
    RTTESTI_CHECK_RC(RTPollNoResume(hSetInvalid, 0, nullptr, nullptr), VERR_INVALID_HANDLE);

    RTPOLLSETHANDLE hSet;
    // From here on the set is real, and each refusal is due to one of the other arguments.
    STOP_RC(RTPollSetCreate(&hSet), VINF_SUCCESS);
    // Nothing could ever end an endless poll of an empty set.
    RTTESTI_CHECK_RC(RTPoll(hSet, RT_INDEFINITE_WAIT, nullptr, nullptr), VERR_DEADLOCK);
    RTTESTI_CHECK_RC(RTPollNoResume(hSet, RT_INDEFINITE_WAIT, nullptr, nullptr), VERR_DEADLOCK);

    // UINT32_MAX is not usable as an id, so it is refused as a parameter, while the unused id 1
    // below is merely not found.
    RTTESTI_CHECK_RC(RTPollSetRemove(hSet, UINT32_MAX), VERR_INVALID_PARAMETER);
    RTTESTI_CHECK_RC(RTPollSetQueryHandle(hSet, 1, nullptr), VERR_POLL_HANDLE_ID_NOT_FOUND);
    RTTESTI_CHECK_RC(RTPollSetRemove(hSet, 1), VERR_POLL_HANDLE_ID_NOT_FOUND);
    // A null handle pointer is accepted like the nil pipe, provided the id is usable; the last add
    // of this group repeats it with UINT32_MAX and must be refused.
    RTTESTI_CHECK_RC(RTPollSetAdd(hSet, nullptr, RTPOLL_EVT_ERROR, 1), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTPollSetAdd(hSet, &Handle, RTPOLL_EVT_ERROR, UINT32_MAX), VERR_INVALID_PARAMETER);
    // A mask with each bit set contains bits that are no poll events, and it is refused although
    // the nil pipe would add nothing anyway.
    RTTESTI_CHECK_RC(RTPollSetAdd(hSet, &Handle, UINT32_MAX, 3), VERR_INVALID_PARAMETER);
    Handle.enmType = RTHANDLETYPE_INVALID;
    RTTESTI_CHECK_RC(RTPollSetAdd(hSet, &Handle, RTPOLL_EVT_ERROR, 3), VERR_INVALID_PARAMETER);
    RTTESTI_CHECK_RC(RTPollSetAdd(hSet, nullptr, RTPOLL_EVT_ERROR, UINT32_MAX), VERR_INVALID_PARAMETER);

    RTPIPEHANDLE hPipeR;
    RTPIPEHANDLE hPipeW;
    STOP_RC(RTPipeCreate(&hPipeR, &hPipeW, 0), VINF_SUCCESS);
    // Id 0 is accepted, and the same id can't be added twice, not even for the same pipe.
    RTTESTI_CHECK_RC(RTPollSetAddPipe(hSet, hPipeR, RTPOLL_EVT_ERROR, 0), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTPollSetAddPipe(hSet, hPipeR, RTPOLL_EVT_ERROR, 0), VERR_POLL_HANDLE_ID_EXISTS);
    // Empties the set before both pipe ends are closed.
    RTTESTI_CHECK_RC(RTPollSetRemove(hSet, 0), VINF_SUCCESS);
    RTPipeClose(hPipeW);
    RTPipeClose(hPipeR);

    // A file that is always ready cannot be polled.
    RTFILEHANDLE hBitBucket;
    STOP_RC(RTFileOpenBitBucket(&hBitBucket, RTFILE_O_WRITE), VINF_SUCCESS);
    Handle.enmType = RTHANDLETYPE_FILE;
    Handle.u.hFile = hBitBucket;
    // Type, handle, event and id are in order here, so the refusal comes from the kind of file
    // alone.
    RTTESTI_CHECK_RC(RTPollSetAdd(hSet, &Handle, RTPOLL_EVT_WRITE, 10), VERR_POLL_HANDLE_NOT_POLLABLE);
    RTFileClose(hBitBucket);
    STOP_RC(RTPollSetDestroy(hSet), VINF_SUCCESS);
}

} // namespace

int main()
{
    if (int const rcExit = RTTestInitAndCreate("diag-poll", &g_hTest))
        return rcExit;
    RTTestBanner(g_hTest);

    testBasics();
    // The refusals mean little if the ordinary operations already fail, so this part runs only
    // after testBasics recorded no error.
    if (!RTTestErrorCount(g_hTest))
    {
        // Bad arguments trip assertions inside the library. With panicking switched off the calls
        // return their status codes and the run goes on; with quiet on they print nothing. The old
        // settings are saved so that they can be put back afterwards.
        bool const fMayPanic = RTAssertSetMayPanic(false);
        bool const fQuiet = RTAssertSetQuiet(true);
        testNegative();
        RTAssertSetQuiet(fQuiet);
        RTAssertSetMayPanic(fMayPanic);
    }
    return RTTestSummaryAndDestroy(g_hTest);
}
