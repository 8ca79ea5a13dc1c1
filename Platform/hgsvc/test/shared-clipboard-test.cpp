// The shared-clipboard service through its entry table, with a platform layer the test scripts
// and helpers that record every completion: clients displacing each other, the message queue
// and its order, the mode rules, parked requests and reads, the extension, the saved state.
#include "clipboard-service.h"

#include <hgsvc/shared-clipboard-svc.h>
#include <hgsvc/svc-helpers.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// ---- The scripted platform layer -------------------------------------------------------------

struct Layer
{
    // What quilClipboardConnect returns, so a test can make the platform refuse a client.
    int rcConnect = VINF_SUCCESS;
    // With this set a read returns VINF_HGCM_ASYNC_EXECUTE and leaves the buffer and the count
    // alone; the test later ends it through quilSvcClipboardCompleteReadData.
    bool fParkReads = false;
    /** A parked read is completed from another thread before the layer's call returns. */
    bool fCompleteBeforeReturning = false;
    // Nine bytes without a terminator, which is why a successful read is expected to report 9.
    std::string strHostData = "host text";
    std::vector<uint32_t> announced;
    std::vector<std::string> written;
    std::vector<uint32_t> disconnected;
    // One entry per connect the platform was asked for, including those it then refuses.
    std::vector<bool> connectHeadless;
};
// Global because the platform functions below are free functions without a context argument; SetUp
// replaces it so that nothing carries over between tests.
Layer g_layer;

} // namespace

// The platform functions stand outside the unnamed namespace because they need external linkage:
// the service calls them by these names.
int quilClipboardInit()
{
    return VINF_SUCCESS;
}

void quilClipboardDestroy()
{
}

int quilClipboardConnect(ClipboardClientData *, bool fHeadless)
{
    g_layer.connectHeadless.push_back(fHeadless);
    return g_layer.rcConnect;
}

void quilClipboardDisconnect(ClipboardClientData *pClient)
{
    g_layer.disconnected.push_back(pClient->u32ClientID);
}

void quilClipboardFormatAnnounce(ClipboardClientData *, uint32_t u32Formats)
{
    g_layer.announced.push_back(u32Formats);
}

// Picks one of three outcomes. A completion from a second thread comes first, then parking, then
// serving strHostData at once; fCompleteBeforeReturning therefore wins if both flags are set.
int quilClipboardReadData(ClipboardClientData *pClient, uint32_t, void *pv, uint32_t cb, uint32_t *pcbActual)
{
    if (g_layer.fCompleteBeforeReturning)
    {
        // Waiting on the future makes sure the completion has fully run before this function
        // returns. It reports 3 bytes without touching the buffer, so a test can tell this count
        // from the 9 of a normal read. It also means that the service cannot hold its lock across
        // this call: the other thread would wait for the lock and this one for the thread.
        std::async(std::launch::async, [pClient] { quilSvcClipboardCompleteReadData(pClient, VINF_SUCCESS, 3); }).wait();
        // Still the answer for a parked read, although the completion is already in; the service
        // has to notice that and not complete the call again.
        return VINF_HGCM_ASYNC_EXECUTE;
    }
    if (g_layer.fParkReads)
        return VINF_HGCM_ASYNC_EXECUTE;
    uint32_t const cbData = uint32_t(g_layer.strHostData.size());
    // Copies no more than the guest's buffer holds but reports the full size. With cb = 4 the
    // buffer gets "host" and the count is still 9.
    std::memcpy(pv, g_layer.strHostData.data(), std::min(cb, cbData));
    *pcbActual = cbData;
    return VINF_SUCCESS;
}

void quilClipboardWriteData(ClipboardClientData *, void *pv, uint32_t cb, uint32_t)
{
    // Takes exactly cb bytes, since the guest's data need not end in a zero: 4 bytes of
    // "untouched" are recorded as "unto".
    g_layer.written.emplace_back(static_cast<const char *>(pv), cb);
}

namespace {

// ---- The host's helpers, recording --------------------------------------------------------------

struct Completion
{
    // The small number a test passed to call(), back out of the handle.
    uintptr_t uHandle;
    int rc;
};

struct Helpers
{
    // Guards the completions, the probes and the flag, because a completion may be recorded on a
    // thread other than the test's.
    std::mutex lock;
    std::vector<Completion> completions;
    std::vector<uint32_t> dropped;
    // Once set it stays set, so a single completion made under the service lock fails the test in
    // TearDown.
    bool fCompletedUnderLock = false;
    // Futures are kept here because destroying one that came from std::async waits for its task.
    // If the completing thread held the service lock, dropping the future inside recordCompletion
    // would hang: the probe would wait for the lock and the lock's holder for the probe.
    std::vector<std::future<void>> probes;
};
// The completion callback receives only a handle and a status, so the recorder of the running test
// has to be reached through a global.
Helpers *g_pRecorder = nullptr;

// Stands in for the host's completion callback. Besides noting handle and status, it checks on
// each completion that another thread can enter the service at that moment.
void recordCompletion(QUILHGCMCALLHANDLE hCall, int32_t rc)
{
    /* The service lock must be free here: another thread has to get it at once. */
    auto probe = std::async(std::launch::async, [] {
        // A zeroed record has no read pending, so this call only passes through the service lock
        // and completes nothing; otherwise it would lead back into this function.
        ClipboardClientData idle{};
        quilSvcClipboardCompleteReadData(&idle, VINF_SUCCESS, 0);
    });
    // With the lock free the probe is done at once and this is false. A timeout after two seconds
    // means the probe is stuck on the lock, which the completing thread must then be holding.
    bool const fBlocked = probe.wait_for(std::chrono::seconds(2)) == std::future_status::timeout;
    // Taken only after the wait, so the recorder's lock is not held for up to two seconds while
    // the probe runs.
    std::lock_guard<std::mutex> guard(g_pRecorder->lock);
    g_pRecorder->fCompletedUnderLock |= fBlocked;
    g_pRecorder->probes.push_back(std::move(probe));
    g_pRecorder->completions.push_back({reinterpret_cast<uintptr_t>(hCall), rc});
}

void recordDrop(void *, uint32_t u32ClientID)
{
    g_pRecorder->dropped.push_back(u32ClientID);
}

// Turns a plain number into a call handle. It points at nothing: it is only carried through the
// service and cast back in recordCompletion, so it must not be dereferenced.
QUILHGCMCALLHANDLE handle(uintptr_t u)
{
    return reinterpret_cast<QUILHGCMCALLHANDLE>(u);
}

QUILHGCMSVCPARM u32(uint32_t u)
{
    QUILHGCMSVCPARM parm;
    hgsvc::setU32(parm, u);
    return parm;
}

// The parameter refers to the caller's memory, which has to stay valid until the call completes;
// for a parked read that is later than the return of call().
QUILHGCMSVCPARM ptr(void *pv, uint32_t cb)
{
    QUILHGCMSVCPARM parm;
    hgsvc::setPtr(parm, pv, cb);
    return parm;
}

// Loads the service afresh for each test and unloads it afterwards. Tests drive it through
// m_table, play the platform through g_layer, and read the outcome from m_recorder.
class SharedClipboard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_layer = Layer();
        // Set before the load, so that a callback made from any later point of the test finds the
        // recorder.
        g_pRecorder = &m_recorder;
        m_helpers.pfnCallComplete = recordCompletion;
        m_helpers.pvInstance = nullptr;
        m_helpers.pfnDisconnectClient = recordDrop;
        // Size, version and helpers have to be in place before the load, which refuses a table
        // whose size or version does not fit.
        m_table.cbSize = sizeof(m_table);
        m_table.u32Version = QUIL_HGCM_SVC_VERSION;
        m_table.pHelpers = &m_helpers;
        ASSERT_EQ(QuilHGCMSvcLoad(&m_table), VINF_SUCCESS);
    }

    void TearDown() override
    {
        // Unloading comes first, while the recorder is still reachable, so completions made during
        // the unload are recorded and covered by the lock check that follows.
        EXPECT_EQ(m_table.pfnUnload(m_table.pvService), VINF_SUCCESS);
        EXPECT_FALSE(m_recorder.fCompletedUnderLock) << "a call was completed with the service lock held";
        // Waits for any probe still running. The service call that may have blocked it has
        // returned by now, so it can finish, and it must do so before the next test starts.
        m_recorder.probes.clear();
        g_pRecorder = nullptr;
    }

    // The record itself serves as the client data, and the service writes the ID into it. It must
    // outlive the connection, as the service goes on using it for messages and parked reads.
    int connect(ClipboardClientData &client, uint32_t id)
    {
        return m_table.pfnConnect(m_table.pvService, id, &client);
    }

    // The client ID comes from the record, so the client has to be connected first. The service
    // writes its outputs into the elements of parms, for a parked call only later; the vector must
    // then neither be destroyed nor resized before the completion.
    void call(uintptr_t uHandle, ClipboardClientData &client, uint32_t uFunction, std::vector<QUILHGCMSVCPARM> &parms)
    {
        m_table.pfnCall(m_table.pvService, handle(uHandle), client.u32ClientID, &client, uFunction,
                        uint32_t(parms.size()), parms.data());
    }

    int hostCall(uint32_t uFunction, uint32_t u)
    {
        QUILHGCMSVCPARM parm = u32(u);
        return m_table.pfnHostCall(m_table.pvService, uFunction, 1, &parm);
    }

    /** How often handle u was completed. */
    size_t completionsOf(uintptr_t uHandle)
    {
        std::lock_guard<std::mutex> guard(m_recorder.lock);
        size_t c = 0;
        // Each match adds 1, so a call completed twice shows as 2, which statusOf cannot tell.
        for (const Completion &comp : m_recorder.completions)
            c += comp.uHandle == uHandle;
        return c;
    }

    /** The status handle u completed with, or INT32_MIN while it waits. */
    int statusOf(uintptr_t uHandle)
    {
        std::lock_guard<std::mutex> guard(m_recorder.lock);
        // Returns the first completion recorded for the handle; a test that cares about a second
        // one has to ask completionsOf.
        for (const Completion &c : m_recorder.completions)
            if (c.uHandle == uHandle)
                return c.rc;
        return INT32_MIN;
    }

    QUILHGCMSVCFNTABLE m_table{};
    QUILHGCMSVCHELPERS m_helpers{};
    Helpers m_recorder;
};

TEST_F(SharedClipboard, LoadChecksTheTableAndFillsNothingOnRefusal)
{
    EXPECT_EQ(m_table.cbClient, sizeof(ClipboardClientData));
    // The service hands out no instance pointer, so tests further down can pass nullptr in its
    // place.
    EXPECT_EQ(m_table.pvService, nullptr);
    // The entries have different function types; casting them to void * lets one loop check them.
    for (auto *pfn : {reinterpret_cast<void *>(m_table.pfnConnect), reinterpret_cast<void *>(m_table.pfnCall),
                      reinterpret_cast<void *>(m_table.pfnHostCall), reinterpret_cast<void *>(m_table.pfnSaveState),
                      reinterpret_cast<void *>(m_table.pfnRegisterExtension)})
        EXPECT_NE(pfn, nullptr);
    struct Case
    {
        uint32_t cbSize, u32Version;
    };
    // The first case has the right size with a version the service refuses, the second a table
    // four bytes short.
    for (const Case &c : {Case{sizeof(QUILHGCMSVCFNTABLE), 0x00050002}, Case{sizeof(QUILHGCMSVCFNTABLE) - 4, 0x00050001}})
    {
        QUILHGCMSVCFNTABLE table{};
        table.cbSize = c.cbSize;
        table.u32Version = c.u32Version;
        EXPECT_EQ(QuilHGCMSvcLoad(&table), VERR_INVALID_PARAMETER);
        // The table started out zeroed, so anything a refused load had filled in would show here.
        EXPECT_EQ(table.cbClient, 0u);
        EXPECT_EQ(table.pfnUnload, nullptr);
        EXPECT_EQ(table.pfnCall, nullptr);
    }
    EXPECT_EQ(QuilHGCMSvcLoad(nullptr), VERR_INVALID_PARAMETER);
}

TEST_F(SharedClipboard, ASecondClientDisplacesTheFirstWithQuit)
{
    ClipboardClientData first{}, second{};
    ASSERT_EQ(connect(first, 7), VINF_SUCCESS);
    // Kept in a variable of its own because the service fills it only when the second client
    // connects.
    std::vector<QUILHGCMSVCPARM> parked = {u32(0), u32(0)};
    call(1, first, QUIL_SHARED_CLIPBOARD_FN_GET_HOST_MSG, parked);
    EXPECT_EQ(statusOf(1), INT32_MIN) << "nothing to say yet: the request waits";

    // The displacement happens within this connect: once it returns, the first client's waiting
    // request has been answered and the platform told to let client 7 go.
    ASSERT_EQ(connect(second, 8), VINF_SUCCESS);
    EXPECT_EQ(statusOf(1), VINF_SUCCESS);
    EXPECT_EQ(parked[0].u.uint32, QUIL_SHARED_CLIPBOARD_HOST_MSG_QUIT);
    EXPECT_EQ(parked[1].u.uint32, 0u);
    EXPECT_EQ(m_recorder.dropped, std::vector<uint32_t>{7});
    EXPECT_EQ(g_layer.disconnected, std::vector<uint32_t>{7});
    ClipboardClientData const zero{};
    // Compares the whole record, not just the ID, so that a pending flag left behind would show as
    // well.
    EXPECT_EQ(std::memcmp(&first, &zero, sizeof(zero)), 0) << "the displaced record is zeroed";
    EXPECT_EQ(second.u32ClientID, 8u);

    /* A platform connect that fails leaves no current client: extension callbacks find none. */
    g_layer.rcConnect = VERR_ACCESS_DENIED;
    ClipboardClientData third{};
    // The platform's status reaches the caller unchanged.
    EXPECT_EQ(connect(third, 9), VERR_ACCESS_DENIED);
}

TEST_F(SharedClipboard, MessagesComeQuitThenReadDataThenFormatsOnePerCall)
{
    // Formats are dropped when the mode does not let host data reach the guest, so the mode has to
    // be set before anything is reported.
    ASSERT_EQ(hostCall(QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, QUIL_SHARED_CLIPBOARD_MODE_BIDIRECTIONAL), VINF_SUCCESS);
    ClipboardClientData client{};
    ASSERT_EQ(connect(client, 1), VINF_SUCCESS);
    quilSvcClipboardReportMsg(&client, QUIL_SHARED_CLIPBOARD_HOST_MSG_FORMATS, 0x10);
    quilSvcClipboardReportMsg(&client, QUIL_SHARED_CLIPBOARD_HOST_MSG_FORMATS, 0x11);   // the newest counts
    quilSvcClipboardReportMsg(&client, QUIL_SHARED_CLIPBOARD_HOST_MSG_READ_DATA, 0x4);
    quilSvcClipboardReportMsg(&client, QUIL_SHARED_CLIPBOARD_HOST_MSG_QUIT, 0);
    // Reported as formats, read-data, quit, but handed out in the opposite order: the kind of
    // message decides, not its time of arrival.
    const std::pair<uint32_t, uint32_t> expected[] = {
        {QUIL_SHARED_CLIPBOARD_HOST_MSG_QUIT, 0},
        {QUIL_SHARED_CLIPBOARD_HOST_MSG_READ_DATA, 0x4},
        {QUIL_SHARED_CLIPBOARD_HOST_MSG_FORMATS, 0x11},
    };
    // Incremented before use, so the three requests get handles 11 to 13, apart from the 20 and 21
    // used below.
    uintptr_t uHandle = 10;
    for (const auto &[u32Msg, u32Value] : expected)
    {
        std::vector<QUILHGCMSVCPARM> parms = {u32(0), u32(0)};
        call(++uHandle, client, QUIL_SHARED_CLIPBOARD_FN_GET_HOST_MSG, parms);
        EXPECT_EQ(statusOf(uHandle), VINF_SUCCESS);
        EXPECT_EQ(parms[0].u.uint32, u32Msg);
        EXPECT_EQ(parms[1].u.uint32, u32Value);
    }
    /* Nothing more: the next request waits, and a later report answers it. */
    std::vector<QUILHGCMSVCPARM> parms = {u32(0), u32(0)};
    call(20, client, QUIL_SHARED_CLIPBOARD_FN_GET_HOST_MSG, parms);
    EXPECT_EQ(statusOf(20), INT32_MIN);
    /* A second request while one waits: the earlier ends, cancelled, the newer waits. */
    std::vector<QUILHGCMSVCPARM> newer = {u32(0), u32(0)};
    call(21, client, QUIL_SHARED_CLIPBOARD_FN_GET_HOST_MSG, newer);
    EXPECT_EQ(statusOf(20), VERR_CANCELLED);
    EXPECT_EQ(statusOf(21), INT32_MIN);
    // A single report answers the newer request only; the one it replaced has already ended.
    quilSvcClipboardReportMsg(&client, QUIL_SHARED_CLIPBOARD_HOST_MSG_FORMATS, 0x1);
    EXPECT_EQ(statusOf(21), VINF_SUCCESS);
    EXPECT_EQ(newer[0].u.uint32, QUIL_SHARED_CLIPBOARD_HOST_MSG_FORMATS);
}

TEST_F(SharedClipboard, TheModeDecidesWhichWayTrafficPasses)
{
    ClipboardClientData client{};
    ASSERT_EQ(connect(client, 1), VINF_SUCCESS);
    // Serves as the target of the reads and as the source of the writes.
    char abBuf[16] = "untouched";
    struct Case
    {
        uint32_t u32Mode;
        uint32_t uFunction;
        int rcExpected;
    };
    // Reads need a mode that lets host data into the guest, writes and formats one that lets guest
    // data out. Function 5 runs in the mode that allows both, so its refusal comes from the
    // number, not from the mode.
    const Case cases[] = {
        {QUIL_SHARED_CLIPBOARD_MODE_OFF, QUIL_SHARED_CLIPBOARD_FN_READ_DATA, VERR_NOT_SUPPORTED},
        {QUIL_SHARED_CLIPBOARD_MODE_GUEST_TO_HOST, QUIL_SHARED_CLIPBOARD_FN_READ_DATA, VERR_NOT_SUPPORTED},
        {QUIL_SHARED_CLIPBOARD_MODE_HOST_TO_GUEST, QUIL_SHARED_CLIPBOARD_FN_WRITE_DATA, VERR_NOT_SUPPORTED},
        {QUIL_SHARED_CLIPBOARD_MODE_HOST_TO_GUEST, QUIL_SHARED_CLIPBOARD_FN_FORMATS, VERR_NOT_SUPPORTED},
        {QUIL_SHARED_CLIPBOARD_MODE_HOST_TO_GUEST, QUIL_SHARED_CLIPBOARD_FN_READ_DATA, VINF_SUCCESS},
        {QUIL_SHARED_CLIPBOARD_MODE_GUEST_TO_HOST, QUIL_SHARED_CLIPBOARD_FN_WRITE_DATA, VINF_SUCCESS},
        {QUIL_SHARED_CLIPBOARD_MODE_BIDIRECTIONAL, QUIL_SHARED_CLIPBOARD_FN_FORMATS, VINF_SUCCESS},
        {QUIL_SHARED_CLIPBOARD_MODE_BIDIRECTIONAL, 5, VERR_NOT_IMPLEMENTED},
    };
    uintptr_t uHandle = 100;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.u32Mode << ", function " << c.uFunction);
        ASSERT_EQ(hostCall(QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, c.u32Mode), VINF_SUCCESS);
        // Restored for each case because a read that succeeds leaves "host text" in it, and the
        // later write must send "unto", not "host".
        std::strcpy(abBuf, "untouched");
        std::vector<QUILHGCMSVCPARM> parms;
        // Each function gets the parameters it expects, so that the mode alone decides the
        // outcome. The 12345 is a mark the service would overwrite if it reported a count.
        if (c.uFunction == QUIL_SHARED_CLIPBOARD_FN_READ_DATA)
            parms = {u32(1), ptr(abBuf, sizeof(abBuf)), u32(12345)};
        else if (c.uFunction == QUIL_SHARED_CLIPBOARD_FN_WRITE_DATA)
            parms = {u32(1), ptr(abBuf, 4)};
        else
            parms = {u32(0x3)};
        call(++uHandle, client, c.uFunction, parms);
        EXPECT_EQ(statusOf(uHandle), c.rcExpected);
        if (c.rcExpected == VERR_NOT_SUPPORTED && c.uFunction == QUIL_SHARED_CLIPBOARD_FN_READ_DATA)
        {
            EXPECT_STREQ(abBuf, "untouched");
            EXPECT_EQ(parms[2].u.uint32, 12345u) << "no output on a refusal";
        }
        if (c.rcExpected == VINF_SUCCESS && c.uFunction == QUIL_SHARED_CLIPBOARD_FN_READ_DATA)
        {
            // Compared by length, since the platform copies nine bytes and no terminator.
            EXPECT_EQ(std::string(abBuf, 9), "host text");
            EXPECT_EQ(parms[2].u.uint32, 9u);
        }
    }
    // Only the write in guest-to-host mode got through; the one refused before it left no trace.
    EXPECT_EQ(g_layer.written, std::vector<std::string>{"unto"});
    // Three cases passed 0x3, yet it was announced once: neither the refused call nor function 5
    // reached the platform.
    EXPECT_EQ(g_layer.announced, std::vector<uint32_t>{0x3});

    /* Formats reported while the mode forbids them are dropped, not kept for later. */
    ASSERT_EQ(hostCall(QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, QUIL_SHARED_CLIPBOARD_MODE_GUEST_TO_HOST), VINF_SUCCESS);
    quilSvcClipboardReportMsg(&client, QUIL_SHARED_CLIPBOARD_HOST_MSG_FORMATS, 0x1);
    ASSERT_EQ(hostCall(QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, QUIL_SHARED_CLIPBOARD_MODE_BIDIRECTIONAL), VINF_SUCCESS);
    std::vector<QUILHGCMSVCPARM> parms = {u32(0), u32(0)};
    call(200, client, QUIL_SHARED_CLIPBOARD_FN_GET_HOST_MSG, parms);
    // The mode allowed formats again before this request, so a report that had been kept would
    // have answered it.
    EXPECT_EQ(statusOf(200), INT32_MIN);
}

TEST_F(SharedClipboard, BadParametersAreRefused)
{
    // Both directions are open, so a refusal below can only be due to the parameters.
    ASSERT_EQ(hostCall(QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, QUIL_SHARED_CLIPBOARD_MODE_BIDIRECTIONAL), VINF_SUCCESS);
    ClipboardClientData client{};
    ASSERT_EQ(connect(client, 1), VINF_SUCCESS);
    char abBuf[8];
    struct Case
    {
        const char *pszWhat;
        uint32_t uFunction;
        std::vector<QUILHGCMSVCPARM> parms;
    };
    // Each case breaks either the number of parameters or the type of one of them; the rest is as
    // the function wants it.
    std::vector<Case> cases = {
        {"message request with one parameter", QUIL_SHARED_CLIPBOARD_FN_GET_HOST_MSG, {u32(0)}},
        {"message request with a buffer", QUIL_SHARED_CLIPBOARD_FN_GET_HOST_MSG, {u32(0), ptr(abBuf, 8)}},
        {"read with the buffer as a number", QUIL_SHARED_CLIPBOARD_FN_READ_DATA, {u32(1), u32(8), u32(0)}},
        {"read with two parameters", QUIL_SHARED_CLIPBOARD_FN_READ_DATA, {u32(1), ptr(abBuf, 8)}},
        {"write with the data as a number", QUIL_SHARED_CLIPBOARD_FN_WRITE_DATA, {u32(1), u32(8)}},
        {"formats as a buffer", QUIL_SHARED_CLIPBOARD_FN_FORMATS, {ptr(abBuf, 8)}},
    };
    uintptr_t uHandle = 300;
    for (Case &c : cases)
    {
        call(++uHandle, client, c.uFunction, c.parms);
        EXPECT_EQ(statusOf(uHandle), VERR_INVALID_PARAMETER) << c.pszWhat;
    }
    /* Host calls: a wrong count or type changes nothing; function 3 is a quiet success. */
    QUILHGCMSVCPARM wide;
    // The count is right and only the type is wrong, 64 bits in place of 32. The mode read back
    // afterwards shows that 99 was not taken over.
    hgsvc::setU64(wide, 99);
    EXPECT_EQ(m_table.pfnHostCall(nullptr, QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, 1, &wide), VERR_INVALID_PARAMETER);
    EXPECT_EQ(quilSvcClipboardGetMode(), QUIL_SHARED_CLIPBOARD_MODE_BIDIRECTIONAL);
    EXPECT_EQ(hostCall(3, 0), VINF_SUCCESS);
}

TEST_F(SharedClipboard, AParkedReadEndsWithNoDataWhenTheNextReadComes)
{
    ASSERT_EQ(hostCall(QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, QUIL_SHARED_CLIPBOARD_MODE_HOST_TO_GUEST), VINF_SUCCESS);
    ClipboardClientData client{};
    ASSERT_EQ(connect(client, 1), VINF_SUCCESS);
    char abFirst[16], abSecond[16];
    g_layer.fParkReads = true;
    // The 77 is a mark: when the read ends without data the service has to replace it with 0.
    std::vector<QUILHGCMSVCPARM> first = {u32(1), ptr(abFirst, sizeof(abFirst)), u32(77)};
    call(1, client, QUIL_SHARED_CLIPBOARD_FN_READ_DATA, first);
    EXPECT_EQ(statusOf(1), INT32_MIN);
    EXPECT_TRUE(client.fReadPending);

    g_layer.fParkReads = false;
    std::vector<QUILHGCMSVCPARM> second = {u32(1), ptr(abSecond, sizeof(abSecond)), u32(0)};
    call(2, client, QUIL_SHARED_CLIPBOARD_FN_READ_DATA, second);
    // Both calls are complete when the second returns, and their positions in the list show the
    // order: first the parked read without data, then the new one with its nine bytes.
    ASSERT_EQ(m_recorder.completions.size(), 2u);
    EXPECT_EQ(m_recorder.completions[0].uHandle, 1u) << "the parked read ends first";
    EXPECT_EQ(m_recorder.completions[0].rc, VERR_NO_DATA);
    EXPECT_EQ(first[2].u.uint32, 0u);
    EXPECT_EQ(statusOf(2), VINF_SUCCESS);
    EXPECT_EQ(second[2].u.uint32, 9u);

    /* A read parked and completed later by the layer, from another thread. */
    g_layer.fParkReads = true;
    std::vector<QUILHGCMSVCPARM> third = {u32(1), ptr(abFirst, sizeof(abFirst)), u32(0)};
    call(3, client, QUIL_SHARED_CLIPBOARD_FN_READ_DATA, third);
    // Waiting on the future puts the completion before the checks, though it runs on another
    // thread. The 5 given here is the count the guest then sees.
    std::async(std::launch::async, [&] { quilSvcClipboardCompleteReadData(&client, VINF_SUCCESS, 5); }).wait();
    EXPECT_EQ(statusOf(3), VINF_SUCCESS);
    EXPECT_EQ(third[2].u.uint32, 5u);
}

TEST_F(SharedClipboard, AParkedReadCompletesExactlyOnce)
{
    ASSERT_EQ(hostCall(QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, QUIL_SHARED_CLIPBOARD_MODE_HOST_TO_GUEST), VINF_SUCCESS);
    ClipboardClientData client{}, next{};
    ASSERT_EQ(connect(client, 1), VINF_SUCCESS);
    char abBuf[16];

    // The layer's completion comes from another thread before the call is back.
    g_layer.fCompleteBeforeReturning = true;
    std::vector<QUILHGCMSVCPARM> early = {u32(1), ptr(abBuf, sizeof(abBuf)), u32(0)};
    // Works only if the service marks the read as pending before it calls the platform: otherwise
    // the early completion would find nothing to end. When the platform then returns the
    // asynchronous status, the service must not complete or park the call again.
    call(1, client, QUIL_SHARED_CLIPBOARD_FN_READ_DATA, early);
    EXPECT_EQ(completionsOf(1), 1u);
    EXPECT_EQ(statusOf(1), VINF_SUCCESS);
    EXPECT_EQ(early[2].u.uint32, 3u);
    EXPECT_FALSE(client.fReadPending);
    g_layer.fCompleteBeforeReturning = false;

    // A read parked when its client goes, and one when its client is displaced: each ends, and
    // a late completion from the layer finds nothing.
    g_layer.fParkReads = true;
    std::vector<QUILHGCMSVCPARM> gone = {u32(1), ptr(abBuf, sizeof(abBuf)), u32(77)};
    call(2, client, QUIL_SHARED_CLIPBOARD_FN_READ_DATA, gone);
    EXPECT_EQ(completionsOf(2), 0u);
    // Disconnecting has to end the parked read itself, with no data and a count of 0, because the
    // client will not be there for a later answer.
    EXPECT_EQ(m_table.pfnDisconnect(m_table.pvService, 1, &client), VINF_SUCCESS);
    EXPECT_EQ(completionsOf(2), 1u);
    EXPECT_EQ(statusOf(2), VERR_NO_DATA);
    EXPECT_EQ(gone[2].u.uint32, 0u);
    // The record is no longer connected but still valid memory; with no read pending in it, the
    // call does nothing and the count stays at 1.
    quilSvcClipboardCompleteReadData(&client, VINF_SUCCESS, 5);
    EXPECT_EQ(completionsOf(2), 1u);

    // The same record is used again under a new ID, which also shows that a disconnect leaves it
    // fit for another connect.
    ASSERT_EQ(connect(client, 3), VINF_SUCCESS);
    std::vector<QUILHGCMSVCPARM> displaced = {u32(1), ptr(abBuf, sizeof(abBuf)), u32(77)};
    call(3, client, QUIL_SHARED_CLIPBOARD_FN_READ_DATA, displaced);
    // Here the read is ended by another client's connect rather than by its own disconnect, with
    // the same result.
    ASSERT_EQ(connect(next, 4), VINF_SUCCESS);
    EXPECT_EQ(completionsOf(3), 1u);
    EXPECT_EQ(statusOf(3), VERR_NO_DATA);
    quilSvcClipboardCompleteReadData(&client, VINF_SUCCESS, 5);
    EXPECT_EQ(completionsOf(3), 1u);
}

TEST_F(SharedClipboard, AnUnloadLeavesNoClientExtensionOrHeadlessFlagForTheNextLoad)
{
    ASSERT_EQ(hostCall(QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, QUIL_SHARED_CLIPBOARD_MODE_BIDIRECTIONAL), VINF_SUCCESS);
    ASSERT_EQ(hostCall(QUIL_SHARED_CLIPBOARD_HOST_FN_SET_HEADLESS, 1), VINF_SUCCESS);
    // On the heap so that it can be freed between unload and the next load; a service that still
    // held the pointer would then be using freed memory.
    auto pFirst = std::make_unique<ClipboardClientData>();
    ASSERT_EQ(connect(*pFirst, 1), VINF_SUCCESS);
    int cExtensionCalls = 0;
    // Captures nothing, so it converts to the plain function pointer the table takes; the counter
    // reaches it through the extension's own pointer.
    auto extension = [](void *pv, uint32_t, void *, uint32_t) {
        ++*static_cast<int *>(pv);
        return VINF_SUCCESS;
    };
    ASSERT_EQ(m_table.pfnRegisterExtension(nullptr, extension, &cExtensionCalls), VINF_SUCCESS);
    // The host unloads the service (its client and extension are gone with it) and loads it again.
    ASSERT_EQ(m_table.pfnUnload(m_table.pvService), VINF_SUCCESS);
    pFirst.reset();
    // Read after the unload because registering, and possibly unloading, calls the extension too;
    // only calls made after the reload are to count.
    int const cCallsBefore = cExtensionCalls;
    // The same table is passed again, with its size, version and helpers still set from SetUp.
    ASSERT_EQ(QuilHGCMSvcLoad(&m_table), VINF_SUCCESS);
    EXPECT_FALSE(quilSvcClipboardGetHeadless());
    ClipboardClientData second{};
    ASSERT_EQ(connect(second, 2), VINF_SUCCESS);
    EXPECT_TRUE(m_recorder.dropped.empty()) << "no earlier client to displace";
    // The first client connected with the headless flag on; the last entry belongs to the second
    // and shows that the flag is gone.
    EXPECT_FALSE(g_layer.connectHeadless.back());
    ASSERT_EQ(hostCall(QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, QUIL_SHARED_CLIPBOARD_MODE_BIDIRECTIONAL), VINF_SUCCESS);
    std::vector<QUILHGCMSVCPARM> formats = {u32(0x10)};
    call(1, second, QUIL_SHARED_CLIPBOARD_FN_FORMATS, formats);
    EXPECT_EQ(g_layer.announced, std::vector<uint32_t>{0x10}) << "the layer hears it, not the old extension";
    EXPECT_EQ(cExtensionCalls, cCallsBefore);
}

/** An extension that serves reads and, when asked, announces formats from inside its read. */
struct Extension
{
    // Handed over by the service on registration and set back to null when the extension is
    // withdrawn.
    PFNQUILCLIPBOARDEXTCALLBACK pfnCallback = nullptr;
    std::vector<uint32_t> functions;
    bool fAnnounceInRead = false;

    // Static because the service takes a plain function pointer; the object comes back through
    // pvExtension.
    static int entry(void *pvExtension, uint32_t u32Function, void *pvParm, uint32_t cbParm)
    {
        auto *pThis = static_cast<Extension *>(pvExtension);
        auto *pParms = static_cast<ClipboardExtParms *>(pvParm);
        EXPECT_EQ(cbParm, sizeof(ClipboardExtParms));
        pThis->functions.push_back(u32Function);
        if (u32Function == QUIL_CLIPBOARD_EXT_FN_SET_CALLBACK)
            pThis->pfnCallback = pParms->u.pfnCallback;
        else if (u32Function == QUIL_CLIPBOARD_EXT_FN_DATA_READ)
        {
            if (pThis->fAnnounceInRead)
            {
                // Calls back into the service while the service is still inside this extension's
                // read, so the service must not hold its lock around the extension call. Of the
                // two announcements only the last may reach the guest.
                pThis->pfnCallback(QUIL_CLIPBOARD_EXT_FN_FORMAT_ANNOUNCE, 0x1, nullptr, 0);
                pThis->pfnCallback(QUIL_CLIPBOARD_EXT_FN_FORMAT_ANNOUNCE, 0x5, nullptr, 0);
            }
            // Writes three bytes without looking at the buffer's size, so a test has to offer at
            // least that many; the one below offers 8.
            std::memcpy(pParms->u.pvData, "ext", 3);
            pParms->cbData = 3;
        }
        return VINF_SUCCESS;
    }
};

TEST_F(SharedClipboard, AnAnnouncementFromInsideAnExtensionsReadReachesTheGuestOnceAfterIt)
{
    /* Withdrawing with nothing registered calls nothing. */
    EXPECT_EQ(m_table.pfnRegisterExtension(nullptr, nullptr, nullptr), VINF_SUCCESS);

    ASSERT_EQ(hostCall(QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, QUIL_SHARED_CLIPBOARD_MODE_BIDIRECTIONAL), VINF_SUCCESS);
    ClipboardClientData client{};
    ASSERT_EQ(connect(client, 1), VINF_SUCCESS);
    Extension ext;
    ext.fAnnounceInRead = true;
    ASSERT_EQ(m_table.pfnRegisterExtension(nullptr, Extension::entry, &ext), VINF_SUCCESS);
    ASSERT_NE(ext.pfnCallback, nullptr);

    std::vector<QUILHGCMSVCPARM> msg = {u32(0), u32(0)};
    // Parked before the read, so that there is a request for the announcement to answer.
    call(1, client, QUIL_SHARED_CLIPBOARD_FN_GET_HOST_MSG, msg);
    char abBuf[8] = {};
    std::vector<QUILHGCMSVCPARM> read = {u32(1), ptr(abBuf, sizeof(abBuf)), u32(0)};
    call(2, client, QUIL_SHARED_CLIPBOARD_FN_READ_DATA, read);
    /* The waiting request heard the last announcement, after the read returned. */
    ASSERT_EQ(m_recorder.completions.size(), 2u);
    EXPECT_EQ(m_recorder.completions[0].uHandle, 1u);
    EXPECT_EQ(msg[0].u.uint32, QUIL_SHARED_CLIPBOARD_HOST_MSG_FORMATS);
    EXPECT_EQ(msg[1].u.uint32, 0x5u);
    EXPECT_EQ(m_recorder.completions[1].uHandle, 2u);
    EXPECT_EQ(std::string(abBuf, 3), "ext");
    EXPECT_EQ(read[2].u.uint32, 3u);
    std::vector<QUILHGCMSVCPARM> next = {u32(0), u32(0)};
    // Waits, since the two announcements led to one message, and stays parked until the host side
    // asks for data below.
    call(3, client, QUIL_SHARED_CLIPBOARD_FN_GET_HOST_MSG, next);
    EXPECT_EQ(statusOf(3), INT32_MIN) << "announced once";

    /* Guest formats and writes go to the extension, not the layer; the host side's request
       for data reaches the guest. */
    std::vector<QUILHGCMSVCPARM> formats = {u32(0x10)};
    call(4, client, QUIL_SHARED_CLIPBOARD_FN_FORMATS, formats);
    EXPECT_TRUE(g_layer.announced.empty());
    // The callback turns the host side's wish into a read-data message: request 3, waiting since
    // before, ends with the format 0x10 as its value.
    EXPECT_EQ(ext.pfnCallback(QUIL_CLIPBOARD_EXT_FN_DATA_READ, 0x10, nullptr, 0), VINF_SUCCESS);
    EXPECT_EQ(statusOf(3), VINF_SUCCESS);
    EXPECT_EQ(next[0].u.uint32, QUIL_SHARED_CLIPBOARD_HOST_MSG_READ_DATA);
    EXPECT_EQ(next[1].u.uint32, 0x10u);
    EXPECT_EQ(ext.pfnCallback(9, 0, nullptr, 0), VERR_NOT_SUPPORTED);

    // Withdrawing calls the extension once more, with the set-callback function and a null
    // pointer, so it must still exist at this point.
    EXPECT_EQ(m_table.pfnRegisterExtension(nullptr, nullptr, nullptr), VINF_SUCCESS);
    EXPECT_EQ(ext.pfnCallback, nullptr) << "the callback was withdrawn";
    EXPECT_EQ(ext.functions.back(), QUIL_CLIPBOARD_EXT_FN_SET_CALLBACK);
}

TEST_F(SharedClipboard, SavingAClientSucceedsWithNothingWritten)
{
    ClipboardClientData client{};
    ASSERT_EQ(connect(client, 1), VINF_SUCCESS);
    // Neither a service pointer nor a state handle is given, so success here shows that saving
    // needs neither of them.
    EXPECT_EQ(m_table.pfnSaveState(nullptr, 1, &client, nullptr), VINF_SUCCESS);
    EXPECT_EQ(m_table.pfnLoadState(nullptr, 1, &client, nullptr), VINF_SUCCESS);
    EXPECT_EQ(client.u32ClientID, 1u) << "the client stays connected";
}

} // namespace
