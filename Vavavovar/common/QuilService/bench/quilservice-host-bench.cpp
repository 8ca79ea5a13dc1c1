// The guest service against the host in this process (the join: simulated kernel, guest driver,
// the console's host-guest communication):
// - guest control: 100 MB through `cat` in the guest (input blocks of 1 MiB, output requests
//   until the end, two of them in flight while the bytes still owed fill more than one answer)
//   against the same bytes through `cat` over plain pipes; "ratio" is the guest's time over the
//   pipes' (goal: at most 3 on a quiet machine, 4 at a load of 15, since every block crosses the
//   host-guest channel twice);
// - guest information: one cycle of 32 users and 64 interfaces through the sub-service's
//   property cache against the same property writes without it; the host calls of each.
#include "../QuilServiceControlInternal.h"

#include <QuilService/GuestControlMessages.h>
#include <QuilService/QuilService.h>
#include <QuilService/QuilServiceVMInfo.h>
#include <QuilGuestR3Lib/QuglR3GuestProp.h>
#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <hgcm-join.h>
#include <hgcm/hgcm.h>
#include <hgsvc/guest-control-svc.h>
#include <hgsvc/svc-parm.h>

#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/thread.h>

#include <benchmark/benchmark.h>
#include <quil-bench.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

namespace {

constexpr size_t kcbTotal = 100u * 1024 * 1024;
constexpr size_t kcbBlock = 1024u * 1024;
/** The most output bytes one answer of the guest carries. */
constexpr size_t kcbOutputAnswerMax = 65536;
/** Output requests in flight at most. */
constexpr size_t kcOutputsInFlight = 2;

std::vector<char> const &payload()
{
    static std::vector<char> const s_ab = [] {
        std::vector<char> ab(kcbBlock);
        for (size_t i = 0; i < ab.size(); i++)
            ab[i] = static_cast<char>(i * 131 + 7);
        return ab;
    }();
    return s_ab;
}

struct GcRecord
{
    uint32_t uFunction = 0;
    uint32_t uContext = 0;
    uint32_t uPID = 0;
    uint32_t uStatus = 0;
    uint32_t cb = 0;   ///< output bytes, or bytes written
};

/** The join with both services, the guest library up, and guest control's records. */
class Host
{
public:
    /** Made at the first use; End() ends it before the program's end takes the simulated
     *  kernel's own state away. */
    static Host &Get()
    {
        if (!s_pHost)
            s_pHost.reset(new Host);
        return *s_pHost;
    }
    static void End() { s_pHost.reset(); }
    bool Ok() const { return m_fOk; }
    hgcmjoin::GuestJoin &Join() { return *m_pJoin; }

    int GcCall(uint32_t uFunction, std::vector<QUILHGCMSVCPARM> parms)
    {
        return m_pJoin->Host().HostCall("QuilGuestControlSvc", uFunction, uint32_t(parms.size()), parms.data());
    }
    /** The next record for the context (records of other contexts stay queued). */
    GcRecord Wait(uint32_t uFunction, uint32_t uContext)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;)
        {
            for (auto it = m_records.begin(); it != m_records.end(); ++it)
                if (it->uFunction == uFunction && it->uContext == uContext)
                {
                    GcRecord const rec = *it;
                    m_records.erase(it);
                    return rec;
                }
            if (m_cv.wait_for(lock, std::chrono::seconds(120)) == std::cv_status::timeout)
                return {};
        }
    }

private:
    static std::unique_ptr<Host> s_pHost;

    Host()
    {
        m_pJoin = std::make_unique<hgcmjoin::GuestJoin>();
        m_fOk = m_pJoin->InitStatus() == VINF_SUCCESS && m_pJoin->Host().Load("QuilGuestControlSvc") == VINF_SUCCESS
             && m_pJoin->Host().Load("QuilGuestPropSvc") == VINF_SUCCESS
             && HGCMHostRegisterServiceExtension(&m_hExt, "QuilGuestControlSvc", extension, this) == VINF_SUCCESS
             && QuglR3Init() == VINF_SUCCESS;
    }
    static int extension(void *pv, uint32_t uFunction, void *pvParm, uint32_t cbParm)
    {
        auto *pThis = static_cast<Host *>(pv);
        GcRecord rec;
        rec.uFunction = uFunction;
        if (uFunction == QUIL_GC_GUEST_FN_EXEC_OUTPUT && cbParm == sizeof(GuestCtrlCbExecOutput))
        {
            auto const *p = static_cast<GuestCtrlCbExecOutput *>(pvParm);
            rec = {uFunction, p->hdr.u32ContextID, p->u32PID, 0, p->cbData};
            // The bytes are checked as a host would read them.
            if (p->cbData && std::memcmp(p->pvData, payload().data() + pThis->m_offCheck % kcbBlock,
                                         std::min<size_t>(p->cbData, kcbBlock - pThis->m_offCheck % kcbBlock)))
                pThis->m_fGarbled = true;
            pThis->m_offCheck += p->cbData;
        }
        else if (uFunction == QUIL_GC_GUEST_FN_EXEC_STATUS && cbParm == sizeof(GuestCtrlCbExecStatus))
        {
            auto const *p = static_cast<GuestCtrlCbExecStatus *>(pvParm);
            rec = {uFunction, p->hdr.u32ContextID, p->u32PID, p->u32Status, 0};
        }
        else if (uFunction == QUIL_GC_GUEST_FN_EXEC_IN_STATUS && cbParm == sizeof(GuestCtrlCbExecInStatus))
        {
            auto const *p = static_cast<GuestCtrlCbExecInStatus *>(pvParm);
            rec = {uFunction, p->hdr.u32ContextID, p->u32PID, p->u32Status, p->cbProcessed};
        }
        else
            return VINF_SUCCESS;
        {
            std::lock_guard<std::mutex> lock(pThis->m_lock);
            pThis->m_records.push_back(rec);
        }
        // Woken after the lock is left: a waiter woken under it would block on it at once.
        pThis->m_cv.notify_all();
        return VINF_SUCCESS;
    }

    std::unique_ptr<hgcmjoin::GuestJoin> m_pJoin;
    HGCMEXTENSIONHANDLE m_hExt = nullptr;
    bool m_fOk = false;
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<GcRecord> m_records;

public:
    size_t m_offCheck = 0;   ///< output bytes seen (the extension runs on one thread)
    bool m_fGarbled = false;
};

std::unique_ptr<Host> Host::s_pHost;

QUILHGCMSVCPARM u32(uint32_t u)
{
    QUILHGCMSVCPARM p{};
    p.type = QUIL_HGCM_SVC_PARM_32BIT;
    p.u.uint32 = u;
    return p;
}

QUILHGCMSVCPARM buf(const void *pv, size_t cb)
{
    QUILHGCMSVCPARM p{};
    p.type = QUIL_HGCM_SVC_PARM_PTR;
    p.u.pointer.addr = const_cast<void *>(pv);
    p.u.pointer.size = uint32_t(cb);
    return p;
}

/** The guest-control sub-service's worker on a thread of its own, as the frame runs it. */
class ControlRunning
{
public:
    ControlRunning()
    {
        m_fOk = g_QuilServiceControl.pfnInit() == VINF_SUCCESS
             && RT_SUCCESS(RTThreadCreate(&m_hThread, worker, this, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE,
                                          "control"));
        if (m_fOk)
            RTThreadUserWait(m_hThread, 60000);
    }
    ~ControlRunning()
    {
        if (!m_fOk)
            return;
        m_fShutdown = true;
        g_QuilServiceControl.pfnStop();
        RTThreadWait(m_hThread, 60000, nullptr);
        g_QuilServiceControl.pfnTerm();
    }
    bool Ok() const { return m_fOk; }

private:
    static int worker(RTTHREAD, void *pv)
    {
        return g_QuilServiceControl.pfnWorker(&static_cast<ControlRunning *>(pv)->m_fShutdown);
    }
    RTTHREAD m_hThread = NIL_RTTHREAD;
    std::atomic<bool> m_fShutdown{false};
    bool m_fOk = false;
};

/** 100 MB through the guest's cat: false when a step failed. The time spent in input and in
 *  output requests is added up. */
bool catThroughGuestControl(Host &host, double *pcSecIn, double *pcSecOut, size_t *pcOutputs)
{
    using Clock = std::chrono::steady_clock;
    std::string const cmd("cat", 4), empty(1, '\0');
    uint32_t uContext = 1;
    if (host.GcCall(QUIL_GC_HOST_FN_EXEC_CMD, {u32(uContext), buf(cmd.data(), cmd.size()), u32(0), u32(0),
                                               buf(empty.data(), 1), u32(0), u32(0), buf(nullptr, 0),
                                               buf(empty.data(), 1), buf(empty.data(), 1), u32(0)})
        != VINF_SUCCESS)
        return false;
    GcRecord const started = host.Wait(QUIL_GC_GUEST_FN_EXEC_STATUS, uContext);
    if (started.uStatus != GuestControlMessages::ExecuteProcessStatus_Started)
        return false;
    uint32_t const uPID = started.uPID;
    size_t cbSent = 0, cbBack = 0;
    auto const drainTo = [&](size_t cbWanted) {
        auto const t0 = Clock::now();
        struct Add
        {
            Clock::time_point t0;
            double *pcSec;
            ~Add() { *pcSec += std::chrono::duration<double>(Clock::now() - t0).count(); }
        } const add{t0, pcSecOut};
        // A second request goes out while the first is answered, but only while the bytes
        // still owed fill more than the answers in flight can carry: the guest's worker takes
        // one message at a time, and a request that no output is coming for would hold it (and
        // the next input behind it) until the process ends.
        // An answer may be empty (the buffer's event outlived the bytes a request before took):
        // the host asks again, as a real one does; only a run of them means the output stopped.
        // Every request in flight is answered before the drain ends: each went out while more
        // was owed than the ones before it could carry.
        std::deque<uint32_t> outputsInFlight;
        unsigned cEmpty = 0;
        while (cbBack < cbWanted)
        {
            while (outputsInFlight.size() < kcOutputsInFlight
                   && (outputsInFlight.empty() || cbWanted - cbBack > outputsInFlight.size() * kcbOutputAnswerMax))
            {
                uint32_t const uCtx = ++uContext;
                if (host.GcCall(QUIL_GC_HOST_FN_EXEC_GET_OUTPUT, {u32(uCtx), u32(uPID), u32(1), u32(0)}) != VINF_SUCCESS)
                    return false;
                outputsInFlight.push_back(uCtx);
            }
            GcRecord const out = host.Wait(QUIL_GC_GUEST_FN_EXEC_OUTPUT, outputsInFlight.front());
            outputsInFlight.pop_front();
            if (!out.uFunction || (!out.cb && ++cEmpty > 1000))
                return false;
            if (out.cb)
                cEmpty = 0;
            cbBack += out.cb;
            ++*pcOutputs;
        }
        return true;
    };
    while (cbSent < kcbTotal)
    {
        size_t const cbBlock = std::min(kcbBlock, kcbTotal - cbSent);
        bool const fLast = cbSent + cbBlock == kcbTotal;
        uint32_t const uCtx = ++uContext;
        auto const t0 = Clock::now();
        if (host.GcCall(QUIL_GC_HOST_FN_EXEC_SET_INPUT,
                        {u32(uCtx), u32(uPID), u32(fLast ? GuestControlMessages::ProcessInputFlag_EndOfFile : 0),
                         buf(payload().data(), cbBlock), u32(uint32_t(cbBlock))})
            != VINF_SUCCESS)
            return false;
        GcRecord const in = host.Wait(QUIL_GC_GUEST_FN_EXEC_IN_STATUS, uCtx);
        *pcSecIn += std::chrono::duration<double>(Clock::now() - t0).count();
        if (in.uStatus != GuestControlMessages::ProcessInputStatus_Written || in.cb != cbBlock)
            return false;
        cbSent += cbBlock;
        if (!drainTo(cbSent))
            return false;
    }
    GcRecord const end = host.Wait(QUIL_GC_GUEST_FN_EXEC_STATUS, 1);
    return end.uStatus == GuestControlMessages::ExecuteProcessStatus_TerminatedNormally && cbBack == kcbTotal;
}

/** The same bytes through `cat` over plain pipes: false when a step failed. */
bool catThroughPlainPipes()
{
    int afdIn[2], afdOut[2];
    if (pipe(afdIn))
        return false;
    if (pipe(afdOut))
    {
        close(afdIn[0]);
        close(afdIn[1]);
        return false;
    }
    pid_t const pid = fork();
    if (pid == 0)
    {
        dup2(afdIn[0], 0);
        dup2(afdOut[1], 1);
        close(afdIn[1]);
        close(afdOut[0]);
        execlp("cat", "cat", nullptr);
        _exit(127);
    }
    close(afdIn[0]);
    close(afdOut[1]);
    std::thread writer([&] {
        for (size_t cb = 0; cb < kcbTotal; cb += kcbBlock)
            for (size_t off = 0; off < kcbBlock;)
            {
                ssize_t const cbDone = write(afdIn[1], payload().data() + off, kcbBlock - off);
                if (cbDone <= 0)
                {
                    close(afdIn[1]);
                    return;
                }
                off += size_t(cbDone);
            }
        close(afdIn[1]);
    });
    std::vector<char> ab(65536);
    size_t cbBack = 0;
    for (ssize_t cb; (cb = read(afdOut[0], ab.data(), ab.size())) > 0;)
        cbBack += size_t(cb);
    writer.join();
    close(afdOut[0]);
    waitpid(pid, nullptr, 0);
    return cbBack == kcbTotal;
}

/** Each iteration sends the bytes both ways, which one first in turn. */
void BM_CatThroughGuestControlAgainstPlainPipes(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    Host &host = Host::Get();
    if (!host.Ok())
        return state.SkipWithError("no join");
    ControlRunning control;
    if (!control.Ok())
        return state.SkipWithError("the control sub-service did not start");
    double cSecGuest = 0, cSecPipes = 0, cSecIn = 0, cSecOut = 0;
    size_t cOutputs = 0;
    bool fGuestFirst = true;
    auto const guest = [&] {
        host.m_offCheck = 0;
        auto const t0 = Clock::now();
        bool const fOk = catThroughGuestControl(host, &cSecIn, &cSecOut, &cOutputs);
        cSecGuest += std::chrono::duration<double>(Clock::now() - t0).count();
        return fOk;
    };
    auto const pipes = [&] {
        auto const t0 = Clock::now();
        bool const fOk = catThroughPlainPipes();
        cSecPipes += std::chrono::duration<double>(Clock::now() - t0).count();
        return fOk;
    };
    for (auto _ : state)
    {
        bool const fOk = fGuestFirst ? guest() && pipes() : pipes() && guest();
        fGuestFirst = !fGuestFirst;
        if (!fOk)
            return state.SkipWithError("a step failed");
        if (host.m_fGarbled)
            return state.SkipWithError("the bytes came back garbled");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kcbTotal * 2));
    double const cIter = double(state.iterations());
    state.counters["guest_ms"] = benchmark::Counter(cSecGuest * 1000 / cIter);
    state.counters["pipes_ms"] = benchmark::Counter(cSecPipes * 1000 / cIter);
    state.counters["ratio"] = benchmark::Counter(cSecGuest / cSecPipes);
    state.counters["input_ms"] = benchmark::Counter(cSecIn * 1000 / cIter);
    state.counters["output_ms"] = benchmark::Counter(cSecOut * 1000 / cIter);
    state.counters["output_requests"] = benchmark::Counter(double(cOutputs) / cIter);
}
BENCHMARK(BM_CatThroughGuestControlAgainstPlainPipes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(quilBenchIterations(4));

/** 32 users in fake login records and 64 interfaces in a fake list, for this process. */
void fakeUsersAndInterfaces()
{
    static bool const s_fDone = [] {
        static char s_szUtmp[] = "/tmp/quilsvc-bench-utmp-XXXXXX";
        static char s_szIfs[] = "/tmp/quilsvc-bench-ifs-XXXXXX";
        close(mkstemp(s_szUtmp));
        close(mkstemp(s_szIfs));
        std::atexit([] {
            unlink(s_szUtmp);
            unlink(s_szIfs);
        });
        utmpxname(s_szUtmp);
        setutxent();
        for (int i = 0; i < 32; i++)
        {
            utmpx entry{};
            entry.ut_type = USER_PROCESS;
            entry.ut_pid = getpid();
            std::snprintf(entry.ut_id, sizeof(entry.ut_id), "b%d", i);
            std::snprintf(entry.ut_line, sizeof(entry.ut_line), "pts/%d", i);
            std::snprintf(entry.ut_user, sizeof(entry.ut_user), "user%02d", i);
            pututxline(&entry);
        }
        endutxent();
        utmpxname("/var/run/utmp");
        std::ofstream ifs(s_szIfs);
        for (int i = 0; i < 64; i++)
            ifs << "eth" << i << " up,broadcast 10.1." << i << ".2 255.255.255.0 10.1." << i << ".255 0800270A0B"
                << (i < 16 ? "0" : "") << std::hex << i << std::dec << "\n";
        setenv("QUIL_GUEST_FAKE_UTMP", s_szUtmp, 1);
        setenv("QUIL_GUEST_FAKE_IFADDRS", s_szIfs, 1);
        return true;
    }();
    (void)s_fDone;
}

void BM_VMInfoCycleThroughTheCache(benchmark::State &state)
{
    Host &host = Host::Get();
    if (!host.Ok())
        return state.SkipWithError("no join");
    fakeUsersAndInterfaces();
    if (g_QuilServiceVMInfo.pfnInit() != VINF_SUCCESS)
        return state.SkipWithError("no init");
    QuilServiceVMInfoCycle();   // the first cycle sends everything
    host.Join().TakeCalls();
    size_t cCalls = 0;
    for (auto _ : state)
    {
        QuilServiceVMInfoCycle();
        cCalls += host.Join().TakeCalls().size();
    }
    g_QuilServiceVMInfo.pfnTerm();
    state.counters["host_calls"] = benchmark::Counter(double(cCalls) / double(state.iterations()));
}
BENCHMARK(BM_VMInfoCycleThroughTheCache)->Unit(benchmark::kMicrosecond);

void BM_VMInfoSameWritesWithoutTheCache(benchmark::State &state)
{
    Host &host = Host::Get();
    if (!host.Ok())
        return state.SkipWithError("no join");
    uint32_t idClient = 0;
    if (QuglR3GuestPropConnect(&idClient) != VINF_SUCCESS)
        return state.SkipWithError("no client");
    std::string users;
    for (int i = 0; i < 32; i++)
    {
        // Appended piece by piece: gcc's overlap check misreads the sum of temporaries.
        if (i)
            users += ',';
        users += i < 10 ? "user0" : "user";
        users += std::to_string(i);
    }
    host.Join().TakeCalls();
    size_t cCalls = 0;
    char szName[128];
    for (auto _ : state)
    {
        QuilServiceWritePropF(idClient, "/Quillstone/GuestInfo/OS/LoggedInUsersList", "%s", users.c_str());
        QuilServiceWritePropF(idClient, "/Quillstone/GuestInfo/OS/LoggedInUsers", "%u", 32u);
        QuilServiceWritePropF(idClient, "/Quillstone/GuestInfo/OS/NoLoggedInUsers", "%s", "false");
        for (int i = 0; i < 64; i++)
        {
            std::snprintf(szName, sizeof(szName), "/Quillstone/GuestInfo/Net/%d/V4/IP", i);
            QuilServiceWritePropF(idClient, szName, "10.1.%d.2", i);
            std::snprintf(szName, sizeof(szName), "/Quillstone/GuestInfo/Net/%d/V4/Broadcast", i);
            QuilServiceWritePropF(idClient, szName, "10.1.%d.255", i);
            std::snprintf(szName, sizeof(szName), "/Quillstone/GuestInfo/Net/%d/V4/Netmask", i);
            QuilServiceWritePropF(idClient, szName, "%s", "255.255.255.0");
            std::snprintf(szName, sizeof(szName), "/Quillstone/GuestInfo/Net/%d/Status", i);
            QuilServiceWritePropF(idClient, szName, "%s", "Up");
            std::snprintf(szName, sizeof(szName), "/Quillstone/GuestInfo/Net/%d/MAC", i);
            QuilServiceWritePropF(idClient, szName, "0800270A0B%02X", i);
        }
        QuilServiceWritePropF(idClient, "/Quillstone/GuestInfo/Net/Count", "%d", 64);
        cCalls += host.Join().TakeCalls().size();
    }
    QuglR3GuestPropDisconnect(idClient);
    state.counters["host_calls"] = benchmark::Counter(double(cCalls) / double(state.iterations()));
}
BENCHMARK(BM_VMInfoSameWritesWithoutTheCache)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    RTR3Init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Host::End();
    benchmark::Shutdown();
    return 0;
}
