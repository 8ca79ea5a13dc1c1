// The guest-control sub-service in the test's process against the join: the host's
// "QuilGuestControlSvc" queues the host's requests, the sub-service's worker and process
// threads answer through the guest library, and the records the service hands to its extension
// (what the console's guest object reads) are collected here.
#include "../QuilServiceControlInternal.h"

#include <QuilService/GuestControlMessages.h>
#include <QuilService/QuilService.h>
#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <guestdev/integration-device.h>
#include <hgcm-join.h>
#include <hgcm/hgcm.h>
#include <hgsvc/guest-control-svc.h>
#include <hgsvc/svc-parm.h>

#include <rt/cmdline.h>
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/process.h>
#include <rt/string.h>
#include <rt/thread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace GuestControlMessages;

struct Record
{
    uint32_t uFunction = 0;
    uint32_t uContext = 0;
    uint32_t uPID = 0;
    uint32_t uStatusOrHandle = 0;   ///< status (101, 102) or handle (100)
    uint32_t uFlags = 0;
    uint32_t cbProcessed = 0;       ///< 102
    std::string data;               ///< 100
};

/** The echo of a start message's parameters. */
struct ExecRequest
{
    uint32_t uContext = 1;
    std::string cmd;
    std::string args;
    uint32_t cArgs = UINT32_MAX;    ///< UINT32_MAX: the number of arguments args splits into
    uint32_t fFlags = 0;
    std::vector<std::string> env;
    uint32_t cEnv = UINT32_MAX;     ///< UINT32_MAX: env.size()
    std::string user;
    std::string password;
    uint32_t uTimeLimit = 0;
};

class QuilServiceControl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pJoin = std::make_unique<hgcmjoin::GuestJoin>();
        ASSERT_EQ(m_pJoin->InitStatus(), VINF_SUCCESS);
        if (!m_fNoService)
        {
            ASSERT_EQ(m_pJoin->Host().Load("QuilGuestControlSvc"), VINF_SUCCESS);
            ASSERT_EQ(HGCMHostRegisterServiceExtension(&m_hExt, "QuilGuestControlSvc", extension, this), VINF_SUCCESS);
        }
        ASSERT_EQ(QuglR3Init(), VINF_SUCCESS);
        m_fInit = true;
    }
    void TearDown() override
    {
        if (m_fRunning)
        {
            EXPECT_EQ(Stop(), VINF_SUCCESS);
        }
        if (m_fInit)
            QuglR3Term();
        if (m_hExt)
            HGCMHostUnregisterServiceExtension(m_hExt);
        m_pJoin.reset();
    }

    /** Init, then (with queued) what the host queues before the worker runs, then the worker. */
    void Start(const std::function<void()> &queued = {})
    {
        ASSERT_EQ(g_QuilServiceControl.pfnInit(), VINF_SUCCESS);
        if (queued)
            queued();
        m_fShutdown = false;
        ASSERT_EQ(RTThreadCreate(&m_hWorker, workerThread, this, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE,
                                 "control"),
                  VINF_SUCCESS);
        RTThreadUserWait(m_hWorker, 30000);
        m_fRunning = true;
    }
    /** The frame's stop: flag, stop entry, wait for the worker, term. */
    int Stop()
    {
        m_fRunning = false;
        m_fShutdown = true;
        g_QuilServiceControl.pfnStop();
        int const rc = RTThreadWait(m_hWorker, 30000, nullptr);
        g_QuilServiceControl.pfnTerm();
        return rc;
    }

    int HostCall(uint32_t uFunction, std::vector<QUILHGCMSVCPARM> parms)
    {
        return m_pJoin->Host().HostCall("QuilGuestControlSvc", uFunction, uint32_t(parms.size()), parms.data());
    }
    static QUILHGCMSVCPARM u32(uint32_t u)
    {
        QUILHGCMSVCPARM p{};
        p.type = QUIL_HGCM_SVC_PARM_32BIT;
        p.u.uint32 = u;
        return p;
    }
    static QUILHGCMSVCPARM buf(const std::string &str)
    {
        QUILHGCMSVCPARM p{};
        p.type = QUIL_HGCM_SVC_PARM_PTR;
        p.u.pointer.addr = const_cast<char *>(str.data());
        p.u.pointer.size = uint32_t(str.size());
        return p;
    }
    static std::string sz(const std::string &str) { return std::string(str.c_str(), str.size() + 1); }

    /** The number of arguments a host counts in the string it sends. */
    static uint32_t argCount(const std::string &args)
    {
        char **papsz = nullptr;
        int cArgs = 0;
        if (RT_FAILURE(RTGetOptArgvFromString(&papsz, &cArgs, args.c_str(), nullptr)))
            return 0;
        RTGetOptArgvFree(papsz);
        return uint32_t(cArgs);
    }

    int Exec(const ExecRequest &req)
    {
        std::string block;
        for (const std::string &e : req.env)
            block += sz(e);
        std::string const cmd = sz(req.cmd), args = sz(req.args), user = sz(req.user), pw = sz(req.password);
        uint32_t const cArgs = req.cArgs != UINT32_MAX ? req.cArgs : argCount(req.args);
        uint32_t const cEnv = req.cEnv != UINT32_MAX ? req.cEnv : uint32_t(req.env.size());
        return HostCall(QUIL_GC_HOST_FN_EXEC_CMD, {u32(req.uContext), buf(cmd), u32(req.fFlags), u32(cArgs), buf(args),
                                                  u32(cEnv), u32(uint32_t(block.size())), buf(block), buf(user),
                                                  buf(pw), u32(req.uTimeLimit)});
    }
    int Input(uint32_t uContext, uint32_t uPID, uint32_t fFlags, const std::string &data)
    {
        return HostCall(QUIL_GC_HOST_FN_EXEC_SET_INPUT,
                        {u32(uContext), u32(uPID), u32(fFlags), buf(data), u32(uint32_t(data.size()))});
    }
    int Output(uint32_t uContext, uint32_t uPID, uint32_t uHandle)
    {
        return HostCall(QUIL_GC_HOST_FN_EXEC_GET_OUTPUT, {u32(uContext), u32(uPID), u32(uHandle), u32(0)});
    }
    int Raw(uint32_t uMsg, std::vector<QUILHGCMSVCPARM> parms = {})
    {
        parms.insert(parms.begin(), u32(uMsg));
        return HostCall(QUIL_GC_HOST_FN_TEST_QUEUE_RAW, parms);
    }

    /** Waits (generously) until at least n records came; returns them all. */
    std::vector<Record> WaitRecords(size_t n, int cSeconds = 60)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cv.wait_for(lock, std::chrono::seconds(cSeconds), [&] { return m_records.size() >= n; });
        return m_records;
    }
    std::vector<Record> Records()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_records;
    }
    /** The record of a status call with the context, once it came. */
    Record WaitStatus(uint32_t uContext, uint32_t uFunction, size_t iNth = 0)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        Record found;
        m_cv.wait_for(lock, std::chrono::seconds(60), [&] {
            size_t i = 0;
            for (const Record &r : m_records)
                if (r.uFunction == uFunction && r.uContext == uContext && i++ == iNth)
                {
                    found = r;
                    return true;
                }
            return false;
        });
        return found;
    }
    /** Starts a process and returns its PID from the Started record. */
    uint32_t Started(const ExecRequest &req)
    {
        if (Exec(req) != VINF_SUCCESS)
            return 0;
        Record const r = WaitStatus(req.uContext, QUIL_GC_GUEST_FN_EXEC_STATUS);
        EXPECT_EQ(r.uStatusOrHandle, ExecuteProcessStatus_Started);
        EXPECT_NE(r.uPID, 0u);
        return r.uPID;
    }
    /** Output requests until an empty block after the process's end; the bytes. */
    std::string Drain(uint32_t uContext, uint32_t uPID, uint32_t uHandle)
    {
        std::string all;
        for (size_t i = 0;; i++)
        {
            if (Output(uContext, uPID, uHandle) != VINF_SUCCESS)
                return "<output request refused>";
            Record const r = WaitStatus(uContext, QUIL_GC_GUEST_FN_EXEC_OUTPUT, i);
            if (r.uFunction != QUIL_GC_GUEST_FN_EXEC_OUTPUT || r.data.empty())
                return all;
            all += r.data;
        }
    }

    bool m_fNoService = false;
    bool m_fRunning = false;
    std::unique_ptr<hgcmjoin::GuestJoin> m_pJoin;

    RTTHREAD m_hWorker = NIL_RTTHREAD;

private:
    static int workerThread(RTTHREAD, void *pvUser)
    {
        auto *pThis = static_cast<QuilServiceControl *>(pvUser);
        return g_QuilServiceControl.pfnWorker(&pThis->m_fShutdown);
    }
    static int extension(void *pvExtension, uint32_t uFunction, void *pvParm, uint32_t cbParm)
    {
        auto *pThis = static_cast<QuilServiceControl *>(pvExtension);
        Record r;
        r.uFunction = uFunction;
        if (uFunction == QUIL_GC_GUEST_FN_EXEC_OUTPUT && cbParm == sizeof(GuestCtrlCbExecOutput))
        {
            auto const *p = static_cast<GuestCtrlCbExecOutput *>(pvParm);
            r = {uFunction, p->hdr.u32ContextID, p->u32PID, p->u32HandleId, p->u32Flags, 0,
                 std::string(static_cast<const char *>(p->pvData), p->cbData)};
        }
        else if (uFunction == QUIL_GC_GUEST_FN_EXEC_STATUS && cbParm == sizeof(GuestCtrlCbExecStatus))
        {
            auto const *p = static_cast<GuestCtrlCbExecStatus *>(pvParm);
            r = {uFunction, p->hdr.u32ContextID, p->u32PID, p->u32Status, p->u32Flags, 0, {}};
        }
        else if (uFunction == QUIL_GC_GUEST_FN_EXEC_IN_STATUS && cbParm == sizeof(GuestCtrlCbExecInStatus))
        {
            auto const *p = static_cast<GuestCtrlCbExecInStatus *>(pvParm);
            r = {uFunction, p->hdr.u32ContextID, p->u32PID, p->u32Status, p->u32Flags, p->cbProcessed, {}};
        }
        else
            return VINF_SUCCESS;   // disconnect records
        std::lock_guard<std::mutex> lock(pThis->m_lock);
        pThis->m_records.push_back(std::move(r));
        pThis->m_cv.notify_all();
        return VINF_SUCCESS;
    }

    HGCMEXTENSIONHANDLE m_hExt = nullptr;
    std::atomic<bool> m_fShutdown{false};
    bool m_fInit = false;
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Record> m_records;
};

TEST_F(QuilServiceControl, ExitCodeComesAfterTheDrainedOutput)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ExecRequest req;
    req.cmd = "/bin/sh";
    req.args = "-c \"echo hi; echo err >&2; exit 3\"";
    uint32_t const uPID = Started(req);
    EXPECT_EQ(Drain(2, uPID, 1), "hi\n");
    EXPECT_EQ(Drain(3, uPID, 2), "err\n");
    Record const end = WaitStatus(1, QUIL_GC_GUEST_FN_EXEC_STATUS, 1);
    EXPECT_EQ(end.uStatusOrHandle, ExecuteProcessStatus_TerminatedNormally);
    EXPECT_EQ(end.uFlags, 3u);
    EXPECT_EQ(end.uPID, uPID);
}

TEST_F(QuilServiceControl, TimeLimitKillsTheProcess)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ExecRequest req;
    req.cmd = "/bin/sleep";
    req.args = "10";
    req.uTimeLimit = 100;
    uint32_t const uPID = Started(req);
    auto const t0 = std::chrono::steady_clock::now();
    Record const end = WaitStatus(1, QUIL_GC_GUEST_FN_EXEC_STATUS, 1);
    EXPECT_EQ(end.uStatusOrHandle, ExecuteProcessStatus_TimedOutKilled);
    EXPECT_EQ(end.uFlags, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(9));
    EXPECT_EQ(kill(pid_t(uPID), 0), -1);   // reaped
}

TEST_F(QuilServiceControl, InputBlocksReachTheProcessAndComeBack)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ExecRequest req;
    req.cmd = "cat";   // found on PATH
    uint32_t const uPID = Started(req);
    EXPECT_EQ(Input(2, uPID, ProcessInputFlag_None, "first block\n"), VINF_SUCCESS);
    Record w = WaitStatus(2, QUIL_GC_GUEST_FN_EXEC_IN_STATUS);
    EXPECT_EQ(w.uStatusOrHandle, ProcessInputStatus_Written);
    EXPECT_EQ(w.cbProcessed, 12u);
    EXPECT_EQ(Input(3, uPID, ProcessInputFlag_EndOfFile, "second"), VINF_SUCCESS);
    w = WaitStatus(3, QUIL_GC_GUEST_FN_EXEC_IN_STATUS);
    EXPECT_EQ(w.uStatusOrHandle, ProcessInputStatus_Written);
    EXPECT_EQ(w.cbProcessed, 6u);
    Record const end = WaitStatus(1, QUIL_GC_GUEST_FN_EXEC_STATUS, 1);
    EXPECT_EQ(end.uStatusOrHandle, ExecuteProcessStatus_TerminatedNormally);
    EXPECT_EQ(Drain(4, uPID, 1), "first block\nsecond");
    // The input is closed now.
    EXPECT_EQ(Input(5, uPID, ProcessInputFlag_None, "late"), VINF_SUCCESS);
    w = WaitStatus(5, QUIL_GC_GUEST_FN_EXEC_IN_STATUS);
    EXPECT_EQ(w.uStatusOrHandle, ProcessInputStatus_Terminated);
    EXPECT_EQ(w.cbProcessed, 0u);
}

// Blocks sent one after the other without waiting for their answers, to a process that ends
// after the first bytes: each block it took is answered (as written) before the host hears of
// its end, and those that came later find it ended.
TEST_F(QuilServiceControl, EveryBlockTakenIsAnsweredBeforeTheProcessEnds)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ExecRequest req;
    req.cmd = "/bin/sh";
    req.args = "-c \"head -c 5 >/dev/null\"";
    uint32_t const uPID = Started(req);
    constexpr uint32_t kcBlocks = 40;
    for (uint32_t i = 0; i < kcBlocks; i++)
        ASSERT_EQ(Input(10 + i, uPID, i + 1 == kcBlocks ? ProcessInputFlag_EndOfFile : ProcessInputFlag_None,
                        std::string(4096, 'x')),
                  VINF_SUCCESS);
    for (uint32_t i = 0; i < kcBlocks; i++)
        WaitStatus(10 + i, QUIL_GC_GUEST_FN_EXEC_IN_STATUS);
    WaitStatus(1, QUIL_GC_GUEST_FN_EXEC_STATUS, 1);
    std::vector<Record> const records = Records();
    size_t iEnd = records.size(), cAnswers = 0;
    for (size_t i = 0; i < records.size(); i++)
        if (records[i].uFunction == QUIL_GC_GUEST_FN_EXEC_STATUS && records[i].uContext == 1
            && records[i].uStatusOrHandle != ExecuteProcessStatus_Started)
            iEnd = i;
    ASSERT_LT(iEnd, records.size()) << "the process's end was not told";
    for (size_t i = 0; i < records.size(); i++)
        if (records[i].uFunction == QUIL_GC_GUEST_FN_EXEC_IN_STATUS)
        {
            cAnswers++;
            if (records[i].uStatusOrHandle == ProcessInputStatus_Written)
                EXPECT_LT(i, iEnd) << "block " << records[i].uContext - 10 << " was answered after the end";
            else
                EXPECT_EQ(records[i].uStatusOrHandle, ProcessInputStatus_Terminated) << records[i].uContext - 10;
        }
    EXPECT_EQ(cAnswers, kcBlocks);
}

// A stream's blocks, each as large as the guest takes, queued before the worker runs: the
// worker peeks for the first and fetches the next ones without a peek before each (a round trip
// to the host saved per block), and a message of another kind among them is still served.
TEST_F(QuilServiceControl, FullBlocksAfterTheFirstAreFetchedWithoutAPeekBeforeEach)
{
    constexpr uint32_t kcBlocks = 8, kuUnknownPID = 0x7ffffff0;
    std::string const block(kcbMaxInput, 'b');
    ASSERT_NO_FATAL_FAILURE(Start([&] {
        for (uint32_t i = 0; i < kcBlocks; i++)
        {
            if (i == kcBlocks / 2)
            {
                ExecRequest req;
                req.uContext = 9;
                req.cmd = "/bin/true";
                ASSERT_EQ(Exec(req), VINF_SUCCESS);
            }
            ASSERT_EQ(Input(10 + i, kuUnknownPID, ProcessInputFlag_None, block), VINF_SUCCESS);
        }
    }));
    for (uint32_t i = 0; i < kcBlocks; i++)
        EXPECT_EQ(WaitStatus(10 + i, QUIL_GC_GUEST_FN_EXEC_IN_STATUS).uStatusOrHandle, ProcessInputStatus_Error)
            << "block " << i << " (for no process) was not answered";
    EXPECT_EQ(WaitStatus(9, QUIL_GC_GUEST_FN_EXEC_STATUS, 1).uStatusOrHandle, ExecuteProcessStatus_TerminatedNormally)
        << "the start among the blocks was not served";
    size_t cPeeks = 0, cInputFetches = 0;
    for (const hgcmjoin::SeenCall &call : m_pJoin->TakeCalls())
        if (call.service == "QuilGuestControlSvc" && call.uFunction == CtrlGuestFn_WaitForHostMsg)
        {
            cPeeks += call.aTypes.size() == 2;
            cInputFetches += call.aTypes.size() == kcExecInputParms;
        }
    EXPECT_GE(cInputFetches, kcBlocks);
    // A peek for the first block, one for the start after the guess that met it, one for the
    // block after the start, and the last one that waits.
    EXPECT_LE(cPeeks, 4u) << cInputFetches << " input fetches";
}

TEST_F(QuilServiceControl, InputThatMeetsAFullPipeIsWrittenOnceTheProcessReads)
{
    // The child reads only after a while: the first block fills its pipe, and the second
    // block's notification finds the pipe full. What is left must still reach the child
    // without a further block from the host.
    ASSERT_NO_FATAL_FAILURE(Start());
    ExecRequest req;
    req.cmd = "/bin/sh";
    req.args = "-c \"sleep 1; exec cat\"";
    uint32_t const uPID = Started(req);
    std::string first(512 * 1024, 'a');
    for (size_t i = 0; i < first.size(); i++)
        first[i] = char('a' + i % 23);
    std::string const second = "and the tail\n";
    EXPECT_EQ(Input(2, uPID, ProcessInputFlag_None, first), VINF_SUCCESS);
    EXPECT_EQ(WaitStatus(2, QUIL_GC_GUEST_FN_EXEC_IN_STATUS).uStatusOrHandle, ProcessInputStatus_Written);
    EXPECT_EQ(Input(3, uPID, ProcessInputFlag_None, second), VINF_SUCCESS);
    EXPECT_EQ(WaitStatus(3, QUIL_GC_GUEST_FN_EXEC_IN_STATUS).uStatusOrHandle, ProcessInputStatus_Written);
    std::string back;
    for (size_t i = 0; back.size() < first.size() + second.size(); i++)
    {
        ASSERT_EQ(Output(4, uPID, 1), VINF_SUCCESS);
        Record const r = WaitStatus(4, QUIL_GC_GUEST_FN_EXEC_OUTPUT, i);
        ASSERT_EQ(r.uFunction, QUIL_GC_GUEST_FN_EXEC_OUTPUT) << "no output after " << back.size() << " bytes";
        ASSERT_FALSE(r.data.empty());
        back += r.data;
    }
    EXPECT_TRUE(back == first + second);
    EXPECT_EQ(Input(5, uPID, ProcessInputFlag_EndOfFile, ""), VINF_SUCCESS);
    EXPECT_EQ(WaitStatus(1, QUIL_GC_GUEST_FN_EXEC_STATUS, 1).uStatusOrHandle, ExecuteProcessStatus_TerminatedNormally);
}

TEST_F(QuilServiceControl, LastBlockThatMeetsAFullPipeStillLetsTheOutputThrough)
{
    // cat's output fills its buffer before the host reads any: cat stops on its writes and the
    // last input block, with the end of input, waits in the guest for room in cat's pipe. The
    // host's output requests must get all of it back and the input's end must follow.
    ASSERT_NO_FATAL_FAILURE(Start());
    ExecRequest req;
    req.cmd = "cat";
    uint32_t const uPID = Started(req);
    std::string block(kcbMaxInput, '\0');
    for (size_t i = 0; i < block.size(); i++)
        block[i] = char('A' + i % 53);
    EXPECT_EQ(Input(2, uPID, ProcessInputFlag_None, block), VINF_SUCCESS);
    EXPECT_EQ(WaitStatus(2, QUIL_GC_GUEST_FN_EXEC_IN_STATUS).uStatusOrHandle, ProcessInputStatus_Written);
    EXPECT_EQ(Input(3, uPID, ProcessInputFlag_EndOfFile, block), VINF_SUCCESS);
    EXPECT_EQ(WaitStatus(3, QUIL_GC_GUEST_FN_EXEC_IN_STATUS).uStatusOrHandle, ProcessInputStatus_Written);
    std::string back;
    unsigned cEmpty = 0;
    for (size_t i = 0; back.size() < 2 * block.size() && cEmpty < 100; i++)
    {
        ASSERT_EQ(Output(4, uPID, 1), VINF_SUCCESS);
        Record const r = WaitStatus(4, QUIL_GC_GUEST_FN_EXEC_OUTPUT, i);
        ASSERT_EQ(r.uFunction, QUIL_GC_GUEST_FN_EXEC_OUTPUT) << "no output after " << back.size() << " bytes";
        cEmpty = r.data.empty() ? cEmpty + 1 : 0;
        back += r.data;
    }
    EXPECT_TRUE(back == block + block) << back.size() << " bytes back";
    EXPECT_EQ(WaitStatus(1, QUIL_GC_GUEST_FN_EXEC_STATUS, 1).uStatusOrHandle, ExecuteProcessStatus_TerminatedNormally);
}

TEST_F(QuilServiceControl, OutputRequestsInFlightTakeTheBytesInTheirOrder)
{
    // Eight requests wait for cat's output before it has any; then eight blocks go in. Each
    // request is answered with bytes (or the end), and read in the order they were made the
    // answers are the input as it went in: no request took bytes that came after another's.
    ASSERT_NO_FATAL_FAILURE(Start());
    ExecRequest req;
    req.cmd = "cat";
    uint32_t const uPID = Started(req);
    constexpr uint32_t kcRequests = 8, kuFirstOutput = 100;
    for (uint32_t i = 0; i < kcRequests; i++)
        ASSERT_EQ(Output(kuFirstOutput + i, uPID, 1), VINF_SUCCESS);
    std::string sent;
    for (uint32_t i = 0; i < kcRequests; i++)
    {
        std::string block(64 * 1024 + i * 4099, '\0');
        for (size_t off = 0; off < block.size(); off++)
            block[off] = char('a' + (i * 7 + off / 1024) % 26);
        ASSERT_EQ(Input(10 + i, uPID, i + 1 == kcRequests ? ProcessInputFlag_EndOfFile : 0, block), VINF_SUCCESS);
        EXPECT_EQ(WaitStatus(10 + i, QUIL_GC_GUEST_FN_EXEC_IN_STATUS).uStatusOrHandle, ProcessInputStatus_Written);
        sent += block;
    }
    std::string back;
    for (uint32_t i = 0; i < kcRequests; i++)
    {
        Record const r = WaitStatus(kuFirstOutput + i, QUIL_GC_GUEST_FN_EXEC_OUTPUT);
        ASSERT_EQ(r.uFunction, QUIL_GC_GUEST_FN_EXEC_OUTPUT) << "request " << i << " was not answered";
        back += r.data;
    }
    EXPECT_EQ(WaitStatus(1, QUIL_GC_GUEST_FN_EXEC_STATUS, 1).uStatusOrHandle, ExecuteProcessStatus_TerminatedNormally);
    back += Drain(200, uPID, 1);
    ASSERT_EQ(back.size(), sent.size());
    EXPECT_TRUE(back == sent) << "the answers hold the bytes out of their order";
}

TEST_F(QuilServiceControl, OneAnswerCarriesWhatTheBufferHoldsUpToAnInputBlock)
{
    // The process wrote just under a mebibyte and ended: one answer brings all of it, the
    // next one is the empty end.
    ASSERT_NO_FATAL_FAILURE(Start());
    ExecRequest req;
    req.cmd = "head";
    req.args = "-c 1048575 /dev/zero";
    uint32_t const uPID = Started(req);
    EXPECT_EQ(WaitStatus(1, QUIL_GC_GUEST_FN_EXEC_STATUS, 1).uStatusOrHandle, ExecuteProcessStatus_TerminatedNormally);
    ASSERT_EQ(Output(2, uPID, 1), VINF_SUCCESS);
    Record const r = WaitStatus(2, QUIL_GC_GUEST_FN_EXEC_OUTPUT);
    EXPECT_EQ(r.data.size(), 1048575u);
    EXPECT_EQ(r.data.find_first_not_of('\0'), std::string::npos);
    EXPECT_EQ(Drain(3, uPID, 1).size(), 0u);
}

TEST_F(QuilServiceControl, InputEdgeCases)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ExecRequest req;
    req.cmd = "/bin/cat";
    uint32_t const uPID = Started(req);
    // An empty last block is written (0 bytes) and closes the input.
    EXPECT_EQ(Input(2, uPID, ProcessInputFlag_EndOfFile, ""), VINF_SUCCESS);
    Record w = WaitStatus(2, QUIL_GC_GUEST_FN_EXEC_IN_STATUS);
    EXPECT_EQ(w.uStatusOrHandle, ProcessInputStatus_Written);
    EXPECT_EQ(w.cbProcessed, 0u);
    Record const end = WaitStatus(1, QUIL_GC_GUEST_FN_EXEC_STATUS, 1);
    EXPECT_EQ(end.uStatusOrHandle, ExecuteProcessStatus_TerminatedNormally);
    EXPECT_EQ(end.uFlags, 0u);
    // An unknown process.
    EXPECT_EQ(Input(3, uPID + 100000, 0, "x"), VINF_SUCCESS);
    w = WaitStatus(3, QUIL_GC_GUEST_FN_EXEC_IN_STATUS);
    EXPECT_EQ(w.uStatusOrHandle, ProcessInputStatus_Error);
    EXPECT_EQ(int32_t(w.uFlags), VERR_NOT_FOUND);
    // Output after the end and the drain: an empty block at once, again and again.
    EXPECT_EQ(Drain(4, uPID, 1), "");
    EXPECT_EQ(Drain(5, uPID, 7), "");
}

TEST_F(QuilServiceControl, StartFailuresAreReportedAsError)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    struct Case
    {
        const char *pszWhat;
        ExecRequest req;
        int rc;
    };
    ExecRequest pwOnly;
    pwOnly.cmd = "/bin/true";
    pwOnly.password = "Sesame-77";
    ExecRequest unknown;
    unknown.cmd = "no-such-program-here";
    ExecRequest missing;
    missing.cmd = "/no/such/program";
    ExecRequest sysprep;
    sysprep.cmd = "SysPrep";
    // Requests beyond the fetch's buffers cannot be taken, but are answered.
    ExecRequest longCmd;
    longCmd.cmd = std::string(kcbCmd, 'c');
    ExecRequest longArgs;
    longArgs.cmd = "/bin/true";
    longArgs.args = std::string(kcbArgs, 'a');
    // A string that splits into another number of arguments than the host counted runs nothing.
    ExecRequest miscounted;
    miscounted.cmd = "/bin/echo";
    miscounted.args = "'a b' c";
    miscounted.cArgs = 1;
    Case const aCases[] = {{"password without user", pwOnly, VERR_INVALID_PARAMETER},
                           {"unknown name", unknown, VERR_PATH_NOT_FOUND},
                           {"missing path", missing, VERR_FILE_NOT_FOUND},
                           {"sysprep", sysprep, VERR_PATH_NOT_FOUND},
                           {"command too long", longCmd, VERR_BUFFER_OVERFLOW},
                           {"arguments too long", longArgs, VERR_BUFFER_OVERFLOW},
                           {"arguments miscounted", miscounted, VERR_INVALID_PARAMETER}};
    uint32_t uContext = 10;
    for (Case c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        c.req.uContext = ++uContext;
        ASSERT_EQ(Exec(c.req), VINF_SUCCESS);
        Record const r = WaitStatus(uContext, QUIL_GC_GUEST_FN_EXEC_STATUS);
        EXPECT_EQ(r.uStatusOrHandle, ExecuteProcessStatus_Error);
        EXPECT_EQ(r.uPID, 0u);
        EXPECT_EQ(int32_t(r.uFlags), c.rc);
    }

    // An input block beyond the guest's buffer is answered with its context and PID; the
    // process still takes the next one.
    ExecRequest cat;
    cat.uContext = 30;
    cat.cmd = "/bin/cat";
    uint32_t const uPID = Started(cat);
    ASSERT_EQ(Input(31, uPID, ProcessInputFlag_None, std::string(kcbMaxInput + 1, 'i')), VINF_SUCCESS);
    Record const over = WaitStatus(31, QUIL_GC_GUEST_FN_EXEC_IN_STATUS);
    EXPECT_EQ(over.uStatusOrHandle, ProcessInputStatus_Overflow);
    EXPECT_EQ(over.uPID, uPID);
    EXPECT_EQ(over.cbProcessed, 0u);
    ASSERT_EQ(Input(32, uPID, ProcessInputFlag_EndOfFile, "tail"), VINF_SUCCESS);
    EXPECT_EQ(WaitStatus(32, QUIL_GC_GUEST_FN_EXEC_IN_STATUS).uStatusOrHandle, ProcessInputStatus_Written);
    EXPECT_EQ(WaitStatus(30, QUIL_GC_GUEST_FN_EXEC_STATUS, 1).uStatusOrHandle, ExecuteProcessStatus_TerminatedNormally);
    EXPECT_EQ(Drain(33, uPID, 1), "tail");
}

TEST_F(QuilServiceControl, EnvironmentTakesTheStringsPresent)
{
    setenv("QUIL_GCTL_GONE", "still here", 1);
    ASSERT_NO_FATAL_FAILURE(Start());
    ExecRequest req;
    req.cmd = "/bin/sh";
    req.args = "-c 'echo \"$QUIL_GCTL_A|${QUIL_GCTL_GONE-unset}\"'";
    req.env = {"QUIL_GCTL_A=one two", "QUIL_GCTL_GONE"};
    req.cEnv = 5;   // more than the block holds
    uint32_t const uPID = Started(req);
    EXPECT_EQ(Drain(2, uPID, 1), "one two|unset\n");
    unsetenv("QUIL_GCTL_GONE");
}

TEST_F(QuilServiceControl, CommandWithABlankStaysOneWord)
{
    char szDir[] = "/tmp/gctl-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(szDir));
    std::string const script = std::string(szDir) + "/my tool";
    FILE *pFile = std::fopen(script.c_str(), "w");
    ASSERT_TRUE(pFile);
    std::fputs("#!/bin/sh\necho \"$0|$1|$#\"\n", pFile);
    std::fclose(pFile);
    chmod(script.c_str(), 0700);
    ASSERT_NO_FATAL_FAILURE(Start());
    ExecRequest req;
    req.cmd = script;
    req.args = "'a b'";
    uint32_t const uPID = Started(req);
    EXPECT_EQ(Drain(2, uPID, 1), script + "|a b|1\n");
    unlink(script.c_str());
    rmdir(szDir);
}

TEST_F(QuilServiceControl, MessagesOutsideTheProcessOnes)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // An unknown message is passed over.
    ASSERT_EQ(Raw(5), VINF_SUCCESS);
    // The loop goes on: a process still runs, and only its records come.
    ExecRequest req;
    req.uContext = 9;
    req.cmd = "/bin/true";
    Started(req);
    EXPECT_EQ(WaitStatus(9, QUIL_GC_GUEST_FN_EXEC_STATUS, 1).uStatusOrHandle, ExecuteProcessStatus_TerminatedNormally);
    for (const Record &r : Records())
        EXPECT_EQ(r.uContext, 9u);
    // The quit message ends the worker although its stop flag is clear.
    ASSERT_EQ(Raw(CtrlHostMsg_Quit), VINF_SUCCESS);
    EXPECT_EQ(RTThreadWait(m_hWorker, 30000, nullptr), VINF_SUCCESS);
    m_fRunning = false;
    g_QuilServiceControl.pfnTerm();
}

TEST_F(QuilServiceControl, DirectoryMessagesReachNothing)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // Close and read are fetched and dropped. The open's fetch leaves its seventh slot untyped,
    // which the guest driver refuses before any host sees it: the failure is reported and the
    // host passes over the message at the next wait.
    std::string const str1(1024, 'a'), str2(128, 'b');
    ASSERT_EQ(Raw(CtrlHostMsg_DirClose, {u32(7), u32(1)}), VINF_SUCCESS);
    ASSERT_EQ(Raw(CtrlHostMsg_DirRead, {u32(8), u32(2)}), VINF_SUCCESS);
    ASSERT_EQ(Raw(CtrlHostMsg_DirOpen, {u32(6), buf(str1), buf(str1), u32(1), buf(str2), buf(str2), u32(0)}),
              VINF_SUCCESS);
    // The loop goes on, and the host heard of none of them: the only records are the next
    // process's.
    ExecRequest req;
    req.uContext = 9;
    req.cmd = "/bin/true";
    Started(req);
    EXPECT_EQ(WaitStatus(9, QUIL_GC_GUEST_FN_EXEC_STATUS, 1).uStatusOrHandle, ExecuteProcessStatus_TerminatedNormally);
    for (const Record &r : Records())
        EXPECT_EQ(r.uContext, 9u);
}

TEST_F(QuilServiceControl, StartWithTenParametersIsRefusedUnreported)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    std::string const cmd = sz("/bin/true"), empty = sz("");
    ASSERT_EQ(Raw(CtrlHostMsg_ExecStart, {u32(1), buf(cmd), u32(0), u32(0), buf(empty), u32(0), u32(1), buf(empty),
                                          buf(empty), buf(empty)}),
              VINF_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(Stop(), VINF_SUCCESS);
}

TEST_F(QuilServiceControl, StopEndsAWaitingOutputRequestAndTheProcess)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ExecRequest req;
    req.cmd = "/bin/sleep";
    req.args = "100";
    uint32_t const uPID = Started(req);
    EXPECT_EQ(Output(2, uPID, 1), VINF_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));   // the worker waits on the buffer
    auto const t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Stop(), VINF_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    Record const end = WaitStatus(1, QUIL_GC_GUEST_FN_EXEC_STATUS, 1);
    EXPECT_EQ(end.uStatusOrHandle, ExecuteProcessStatus_Down);
    EXPECT_EQ(kill(pid_t(uPID), 0), -1);
}

TEST_F(QuilServiceControl, OutputRequestOfASilentProcessLeavesTheWorkerFetching)
{
    // cat writes only what it reads: its output request must not keep its input from coming.
    ASSERT_NO_FATAL_FAILURE(Start());
    ExecRequest req;
    req.cmd = "/bin/cat";
    uint32_t const uPID = Started(req);
    ExecRequest silent;
    silent.uContext = 6;
    silent.cmd = "/bin/sleep";
    silent.args = "100";
    uint32_t const uSilentPID = Started(silent);
    EXPECT_EQ(Output(7, uSilentPID, 1), VINF_SUCCESS);
    EXPECT_EQ(Output(2, uPID, 1), VINF_SUCCESS);
    EXPECT_EQ(Input(3, uPID, ProcessInputFlag_None, "ping\n"), VINF_SUCCESS);
    Record const w = WaitStatus(3, QUIL_GC_GUEST_FN_EXEC_IN_STATUS);
    EXPECT_EQ(w.uStatusOrHandle, ProcessInputStatus_Written);
    Record const out = WaitStatus(2, QUIL_GC_GUEST_FN_EXEC_OUTPUT);
    EXPECT_EQ(out.data, "ping\n");
    EXPECT_EQ(Input(4, uPID, ProcessInputFlag_EndOfFile, ""), VINF_SUCCESS);
    EXPECT_EQ(WaitStatus(1, QUIL_GC_GUEST_FN_EXEC_STATUS, 1).uStatusOrHandle, ExecuteProcessStatus_TerminatedNormally);
    EXPECT_EQ(Drain(5, uPID, 1), "");
    // The silent process's request is still open; the stop answers it and ends the process.
    std::vector<Record> const sofar = Records();
    EXPECT_TRUE(std::none_of(sofar.begin(), sofar.end(), [](const Record &r) {
        return r.uContext == 7 && r.uFunction == QUIL_GC_GUEST_FN_EXEC_OUTPUT;
    }));
    EXPECT_EQ(Stop(), VINF_SUCCESS);
    EXPECT_EQ(WaitStatus(6, QUIL_GC_GUEST_FN_EXEC_STATUS, 1).uStatusOrHandle, ExecuteProcessStatus_Down);
}

TEST_F(QuilServiceControl, CreationFlagsFollowTheStartFlags)
{
    static std::vector<std::pair<uint32_t, std::string>> s_seen;
    s_seen.clear();
    g_pfnQuilServiceCtrlCreateHook = [](const char *, uint32_t fFlags, const char *pszUser) {
        s_seen.push_back({fFlags, pszUser ? pszUser : ""});
    };
    ASSERT_NO_FATAL_FAILURE(Start());
    struct Case
    {
        uint32_t fStart;
        uint32_t fCreate;
    } const aCases[] = {{0, 0},
                        {ExecuteProcessFlag_Hidden, RTPROCCREATE_F_HIDDEN},
                        {ExecuteProcessFlag_NoProfile, RTPROCCREATE_F_NO_PROFILE},
                        {ExecuteProcessFlag_Hidden | ExecuteProcessFlag_NoProfile, RTPROCCREATE_F_NO_PROFILE},
                        {ExecuteProcessFlag_WaitForProcessStartOnly | ExecuteProcessFlag_IgnoreOrphanedProcesses, 0}};
    uint32_t uContext = 0;
    for (Case const &c : aCases)
    {
        ExecRequest req;
        req.uContext = ++uContext;
        req.cmd = "/bin/true";
        req.fFlags = c.fStart;
        Started(req);
        EXPECT_EQ(WaitStatus(uContext, QUIL_GC_GUEST_FN_EXEC_STATUS, 1).uStatusOrHandle,
                  ExecuteProcessStatus_TerminatedNormally);
    }
    g_pfnQuilServiceCtrlCreateHook = nullptr;
    ASSERT_EQ(s_seen.size(), std::size(aCases));
    for (size_t i = 0; i < std::size(aCases); i++)
    {
        EXPECT_EQ(s_seen[i].first, aCases[i].fCreate) << i;
        EXPECT_EQ(s_seen[i].second, "") << i;
    }
}

TEST_F(QuilServiceControl, PasswordAndEnvironmentReachNoLogLine)
{
    static const char s_szPassword[] = "Pw-Sekrit-4711";
    static const char s_szEnvValue[] = "EnvSekrit-0815";
    char szCapture[] = "/tmp/gctl-capture-XXXXXX";
    int const fdCapture = mkstemp(szCapture);
    ASSERT_GE(fdCapture, 0);
    std::fflush(stdout);
    int const fdSaved = dup(1);
    dup2(fdCapture, 1);
    int32_t const cVerbositySaved = g_cQuilServiceVerbosity;
    g_cQuilServiceVerbosity = 4;
    m_pJoin->Device().TakeLogWrites();
    Start();   // the verbosity is read by the service's threads: set before they start

    ExecRequest req;
    req.cmd = "/bin/true";
    req.args = "visible-argument";
    req.user = "quil-no-such-user";
    req.password = s_szPassword;
    req.env = {std::string("QUIL_GCTL_SECRET=") + s_szEnvValue};
    EXPECT_EQ(Exec(req), VINF_SUCCESS);
    Record const r = WaitStatus(1, QUIL_GC_GUEST_FN_EXEC_STATUS);
    EXPECT_EQ(r.uStatusOrHandle, ExecuteProcessStatus_Error);   // nobody of that name logs on
    EXPECT_TRUE(int32_t(r.uFlags) == VERR_AUTHENTICATION_FAILURE || int32_t(r.uFlags) == VERR_PERMISSION_DENIED)
        << int32_t(r.uFlags);
    EXPECT_EQ(Stop(), VINF_SUCCESS);

    g_cQuilServiceVerbosity = cVerbositySaved;
    std::fflush(stdout);
    dup2(fdSaved, 1);
    close(fdSaved);
    std::string captured;
    char ab[4096];
    lseek(fdCapture, 0, SEEK_SET);
    for (ssize_t cb; (cb = read(fdCapture, ab, sizeof(ab))) > 0;)
        captured.append(ab, size_t(cb));
    close(fdCapture);
    unlink(szCapture);
    for (const std::string &line : m_pJoin->Device().TakeLogWrites())
        captured += line;
    EXPECT_NE(captured.find("Thread of process \"/bin/true\""), std::string::npos) << "the capture saw nothing";
    EXPECT_EQ(captured.find(s_szPassword), std::string::npos);
    EXPECT_EQ(captured.find(s_szEnvValue), std::string::npos);
}

TEST(QuilServiceControlOption, IntervalRangeAndForm)
{
    struct Case
    {
        std::vector<std::string> args;
        int iExpected;   ///< 0 handled, -1 not ours, 1 refused
        int iNext;
    } const aCases[] = {{{"--control-interval", "250"}, 0, 2},
                        {{"--control-interval", "4294967294"}, 0, 2},
                        {{"--control-interval", "0"}, 1, 2},
                        {{"--control-interval", "4294967295"}, 1, 2},
                        {{"--control-interval"}, 1, 1},
                        {{"--control-interval=5"}, -1, 1},
                        {{"--timesync-interval", "5"}, -1, 1}};
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
        std::vector<std::string> args{"QuilService"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        int i = 1;
        int const rc = g_QuilServiceControl.pfnOption(nullptr, int(argv.size()), argv.data(), &i);
        if (c.iExpected == 1)
        {
            EXPECT_GT(rc, 0);
        }
        else
        {
            EXPECT_EQ(rc, c.iExpected);
        }
        if (c.iExpected == 0)
        {
            EXPECT_EQ(i, c.iNext);
        }
    }
    // A short option is never this sub-service's.
    std::string arg = "-c";
    char *argv[] = {arg.data(), nullptr};
    const char *pszShort = argv[0] + 1;
    int i = 0;
    EXPECT_EQ(g_QuilServiceControl.pfnOption(&pszShort, 1, argv, &i), -1);
}

TEST(QuilServiceControlExec, ProgramResolution)
{
    char szSelf[4100];
    ASSERT_TRUE(RTProcGetExecutablePath(szSelf, sizeof(szSelf)));
    setenv("QUIL_GCTL_DIR", "/opt/quil tools", 1);
    struct Case
    {
        const char *pszName;
        int rc;
        std::string expected;
    } const aCases[] = {{"QuilService", VINF_SUCCESS, szSelf},
                        {"quilservice", VINF_SUCCESS, szSelf},
                        {"sh", VINF_SUCCESS, ""},   // found on PATH: checked below
                        {"%QUIL_GCTL_DIR%/run", VINF_SUCCESS, "/opt/quil tools/run"},
                        {"%QUIL_GCTL_UNSET%/run", VINF_SUCCESS, "%QUIL_GCTL_UNSET%/run"},
                        {"100%", VINF_SUCCESS, "100%"},
                        {"no-such-program-here", VINF_SUCCESS, "no-such-program-here"}};
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        char sz[4100];
        EXPECT_EQ(QuilServiceControlExecResolveExecutable(c.pszName, sz, sizeof(sz)), c.rc);
        if (!c.expected.empty())
        {
            EXPECT_EQ(std::string(sz), c.expected);
        }
        else
        {
            EXPECT_EQ(sz[0], '/');
            EXPECT_EQ(std::string(sz).substr(std::string(sz).size() - 3), "/sh");
        }
    }
    // A path that does not fit the buffer after the expansion fails the start.
    std::string const longValue(5000, 'x');
    setenv("QUIL_GCTL_LONG", longValue.c_str(), 1);
    char sz[4100];
    EXPECT_TRUE(RT_FAILURE(QuilServiceControlExecResolveExecutable("/%QUIL_GCTL_LONG%", sz, sizeof(sz))));
    unsetenv("QUIL_GCTL_LONG");
    unsetenv("QUIL_GCTL_DIR");
}

TEST(QuilServiceControlExec, ArgumentVectorStartsWithTheCommandAsOneWord)
{
    const char *apszArgs[] = {"--machinereadable", "a b", "", nullptr};
    char **papsz = nullptr;
    ASSERT_EQ(QuilServiceControlExecPrepareArgv("/opt/my tools/quil_ls", apszArgs, &papsz), VINF_SUCCESS);
    std::vector<std::string> words;
    for (char **pp = papsz; *pp; pp++)
        words.push_back(*pp);
    EXPECT_EQ(words, (std::vector<std::string>{"/opt/my tools/quil_ls", "--machinereadable", "a b", ""}));
    for (char **pp = papsz; *pp; pp++)
        RTStrFree(*pp);
    RTMemFree(papsz);
}

class QuilServiceControlNoService : public QuilServiceControl
{
protected:
    void SetUp() override
    {
        m_fNoService = true;
        QuilServiceControl::SetUp();
    }
};

TEST_F(QuilServiceControlNoService, InitDisablesTheSubService)
{
    EXPECT_EQ(g_QuilServiceControl.pfnInit(), VERR_SERVICE_DISABLED);
}

} // namespace
