// Guest control as a client of the API sees it: 100 MB through `cat` in the guest, started with
// the console's guest object (ExecuteProcess), fed 1 MiB blocks (SetProcessInput) and read
// (GetProcessOutput) until every byte sent came back, against the same bytes through `cat`
// over plain pipes. The console's integration device runs host-guest communication with its
// "QuilGuestControlSvc" and the guest object's extension, as its configuration loads them; the
// guest is the join (the simulated kernel, the integration device, the guest driver) with the
// guest service's control sub-service in this process, its processes started as this user
// through a logon module of ours. "ratio" is the guest's time over the pipes' (goal: at most 3
// on a quiet host and at most 8 with every processor the program may use busy, as
// QUIL_BENCH_BUSY_LOOPS=all makes it; every block crosses the host-guest channel twice).
// Beside it, 100 MB that a guest program writes on its own (head of /dev/zero), read the same
// way, against the same program's output read over a plain pipe: the stream the console reads
// ahead of its caller. And many commands, one after the other: the last cost the console as
// the first did, and its memory stays.
#include "bench-logon.h"
#include "bench-support.h"

#include "../src/config/config-builder.h"

#include <client/guest.h>

#include <QuilGuestR3Lib/QuglR3Lib.h>
#include <QuilService/QuilService.h>

#include <hgcm-join.h>

#include <glue/safearray.h>

#include <rt/thread.h>

#include <benchmark/benchmark.h>
#include <quil-bench-busy.h>
#include <quil-bench.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using benchsupport::BenchConsole;

/** 100 MB; 8 MiB in the smoke run. */
size_t const kcbTotal = quilBenchSmoke() ? 8u << 20 : 100u << 20;
constexpr size_t kcbBlock = 1024u * 1024;

std::vector<uint8_t> const &payload()
{
    static std::vector<uint8_t> const s_ab = [] {
        std::vector<uint8_t> ab(kcbBlock);
        for (size_t i = 0; i < ab.size(); i++)
            ab[i] = uint8_t(i * 131 + 7);
        return ab;
    }();
    return s_ab;
}

/** The guest-control sub-service's worker on a thread of its own, as the guest service's frame
 *  runs it. */
class ControlRunning
{
public:
    ControlRunning()
    {
        m_fOk = QuglR3Init() == VINF_SUCCESS && g_QuilServiceControl.pfnInit() == VINF_SUCCESS
             && RT_SUCCESS(RTThreadCreate(&m_hThread, worker, this, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE,
                                          "control"));
        if (m_fOk)
            RTThreadUserWait(m_hThread, 60000);
    }
    ~ControlRunning()
    {
        if (m_fOk)
        {
            m_fShutdown = true;
            g_QuilServiceControl.pfnStop();
            RTThreadWait(m_hThread, 60000, nullptr);
            g_QuilServiceControl.pfnTerm();
        }
        QuglR3Term();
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

/** The console with its guest-control service and the joined guest running the sub-service. */
struct GuestControlBench
{
    BenchConsole bench;
    std::string user;
    std::unique_ptr<hgcmjoin::GuestJoin> pJoin;
    std::unique_ptr<ControlRunning> pControl;
    ComPtr<IGuest> pGuest;
    bool fReady = false;

    GuestControlBench()
    {
        user = benchsupport::benchAllowLogon(bench.dir);
        if (RT_FAILURE(configGuestControlService(bench.pConsole)))
            return;
        hgcmjoin::GuestJoinOptions options;
        options.fHostRunning = true;
        options.fKeepCalls = false;   // a hundred thousand commands, nobody takes their calls
        pJoin = std::make_unique<hgcmjoin::GuestJoin>(options);
        if (pJoin->InitStatus() != VINF_SUCCESS)
            return;
        pControl = std::make_unique<ControlRunning>();
        bench.pConsole->get_Guest(pGuest.asOutParam());
        fReady = pControl->Ok() && pGuest;
    }
    ~GuestControlBench()
    {
        pControl.reset();
        pJoin.reset();
        pGuest.setNull();
        ::unsetenv("QUIL_PROC_PAM_CONFDIR");
    }
};

struct Figures
{
    double cSecIn = 0, cSecOut = 0;
    size_t cOutputs = 0;
};

/** The seconds since t0 added to *pcSec when the scope ends. */
struct AddTime
{
    double *pcSec;   ///< none: nothing is added
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    ~AddTime()
    {
        if (pcSec)
            *pcSec += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

/** The bytes through the guest's cat, checked as they come back: false when a step failed. */
bool catThroughIGuest(GuestControlBench &gc, Figures *pFigures)
{
    IGuest *pGuest = gc.pGuest;
    ULONG uPid = 0;
    ComPtr<IProgress> pProgress;
    com::SafeArray<BSTR> args;
    if (FAILED(pGuest->ExecuteProcess(com::Bstr("/bin/cat").raw(), ExecuteProcessFlag_WaitForProcessStartOnly,
                                      args.array(), nullptr, com::Bstr(gc.user.c_str()).raw(),
                                      com::Bstr("bench").raw(), 120000, &uPid, pProgress.asOutParam())))
        return false;
    com::SafeArray<BYTE> block(kcbBlock);
    std::memcpy(block.raw(), payload().data(), kcbBlock);
    size_t cbSent = 0, cbBack = 0;
    while (cbSent < kcbTotal)
    {
        bool const fLast = cbSent + kcbBlock >= kcbTotal;
        ULONG cbWritten = 0;
        {
            AddTime const add{&pFigures->cSecIn};
            if (FAILED(pGuest->SetProcessInput(uPid, fLast ? ProcessInputFlag_EndOfFile : 0, 120000, block.array(),
                                               &cbWritten))
                || cbWritten != kcbBlock)
                return false;
        }
        cbSent += kcbBlock;
        AddTime const add{&pFigures->cSecOut};
        while (cbBack < cbSent)
        {
            com::SafeArray<BYTE> out;
            if (FAILED(pGuest->GetProcessOutput(uPid, 0, 120000, 65536, out.outParam())))
                return false;
            // The bytes are checked as a client would use them.
            for (size_t off = 0; off < out.size();)
            {
                size_t const offBlock = (cbBack + off) % kcbBlock;
                size_t const cb = std::min(out.size() - off, kcbBlock - offBlock);
                if (std::memcmp(out.raw() + off, payload().data() + offBlock, cb) != 0)
                    return false;
                off += cb;
            }
            cbBack += out.size();
            pFigures->cOutputs++;
        }
    }
    LONG lResult = E_FAIL;
    return SUCCEEDED(pProgress->WaitForCompletion(120000)) && SUCCEEDED(pProgress->get_ResultCode(&lResult))
        && SUCCEEDED(lResult) && cbBack == kcbTotal;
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
void BM_CatThroughIGuestAgainstPlainPipes(benchmark::State &state)
{
    GuestControlBench gc;
    if (!gc.fReady)
        return state.SkipWithError("the console's guest control or the joined guest did not come up");
    QuilBenchBusyLoops const busy;
    double cSecGuest = 0, cSecPipes = 0;
    Figures figures;
    bool fGuestFirst = true;
    auto const guest = [&] {
        AddTime const add{&cSecGuest};
        return catThroughIGuest(gc, &figures);
    };
    auto const pipes = [&] {
        AddTime const add{&cSecPipes};
        return catThroughPlainPipes();
    };
    for (auto _ : state)
    {
        bool const fOk = fGuestFirst ? guest() && pipes() : pipes() && guest();
        fGuestFirst = !fGuestFirst;
        if (!fOk)
            return state.SkipWithError("a step failed, or the bytes came back changed");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kcbTotal * 2));
    double const cIter = double(state.iterations());
    state.counters["guest_ms"] = benchmark::Counter(cSecGuest * 1000 / cIter);
    state.counters["pipes_ms"] = benchmark::Counter(cSecPipes * 1000 / cIter);
    state.counters["ratio"] = benchmark::Counter(cSecGuest / cSecPipes);
    state.counters["input_ms"] = benchmark::Counter(figures.cSecIn * 1000 / cIter);
    state.counters["output_ms"] = benchmark::Counter(figures.cSecOut * 1000 / cIter);
    state.counters["output_calls"] = benchmark::Counter(double(figures.cOutputs) / cIter);
    state.counters["busy_loops"] = benchmark::Counter(double(busy.Count()));
}
BENCHMARK(BM_CatThroughIGuestAgainstPlainPipes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(quilBenchIterations(4));

/** The program's output through the console's guest object: false when a step failed. */
bool headThroughIGuest(GuestControlBench &gc, const std::string &count, size_t *pcCalls)
{
    ULONG uPid = 0;
    ComPtr<IProgress> pProgress;
    com::SafeArray<BSTR> args(3);
    com::Bstr("-c").cloneTo(&args[0]);
    com::Bstr(count.c_str()).cloneTo(&args[1]);
    com::Bstr("/dev/zero").cloneTo(&args[2]);
    if (FAILED(gc.pGuest->ExecuteProcess(com::Bstr("/usr/bin/head").raw(), ExecuteProcessFlag_WaitForProcessStartOnly,
                                         args.array(), nullptr, com::Bstr(gc.user.c_str()).raw(),
                                         com::Bstr("bench").raw(), 120000, &uPid, pProgress.asOutParam())))
        return false;
    size_t cbBack = 0;
    while (cbBack < kcbTotal)
    {
        com::SafeArray<BYTE> out;
        if (FAILED(gc.pGuest->GetProcessOutput(uPid, 0, 120000, 65536, out.outParam())))
            return false;
        cbBack += out.size();
        ++*pcCalls;
    }
    LONG lResult = E_FAIL;
    return SUCCEEDED(pProgress->WaitForCompletion(120000)) && SUCCEEDED(pProgress->get_ResultCode(&lResult))
        && SUCCEEDED(lResult) && cbBack == kcbTotal;
}

/** The same program's output over a plain pipe: false when it fell short. */
bool headThroughAPlainPipe(const std::string &count)
{
    FILE *pFile = popen(("exec head -c " + count + " /dev/zero").c_str(), "r");
    if (!pFile)
        return false;
    std::vector<char> ab(65536);
    size_t cbBack = 0;
    for (size_t cb; (cb = fread(ab.data(), 1, ab.size(), pFile)) > 0;)
        cbBack += cb;
    return pclose(pFile) == 0 && cbBack == kcbTotal;
}

/** 100 MB a guest program writes on its own, read through the console's guest object, against
 *  the same bytes read from the program over a plain pipe. */
void BM_OutputThroughIGuestAgainstAPlainPipe(benchmark::State &state)
{
    GuestControlBench gc;
    if (!gc.fReady)
        return state.SkipWithError("the console's guest control or the joined guest did not come up");
    QuilBenchBusyLoops const busy;
    std::string const count = std::to_string(kcbTotal);
    double cSecGuest = 0, cSecPipe = 0;
    size_t cCalls = 0;
    for (auto _ : state)
    {
        bool fOk = false;
        {
            AddTime const add{&cSecGuest};
            fOk = headThroughIGuest(gc, count, &cCalls);
        }
        {
            AddTime const add{&cSecPipe};
            fOk = fOk && headThroughAPlainPipe(count);
        }
        if (!fOk)
            return state.SkipWithError("a step failed");
    }
    double const cIter = double(state.iterations());
    state.counters["guest_ms"] = benchmark::Counter(cSecGuest * 1000 / cIter);
    state.counters["pipes_ms"] = benchmark::Counter(cSecPipe * 1000 / cIter);
    state.counters["ratio"] = benchmark::Counter(cSecGuest / cSecPipe);
    state.counters["output_calls"] = benchmark::Counter(double(cCalls) / cIter);
    state.counters["busy_loops"] = benchmark::Counter(double(busy.Count()));
}
BENCHMARK(BM_OutputThroughIGuestAgainstAPlainPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(quilBenchIterations(4));

/** The heap's bytes in use, in KiB: what the console (and the guest's service beside it) keep.
 *  Not the resident size, which the threads of the guest's processes (their stacks, their heap
 *  arenas, kept by the C library for later threads) make grow by themselves. */
unsigned long heapInUseKiB()
{
    return static_cast<unsigned long>(mallinfo2().uordblks / 1024);
}

/** 100,000 commands (2,000 in the smoke run), each started and waited for through the console's
 *  guest object: what the console keeps of each must not grow with their number, nor what a
 *  command costs. Reported: the first and the last tenth's time a command, the heap the last
 *  nine tenths added (the first warms up) and the heap the second half added (by then the
 *  bounded records, the latest ended processes and the device's log ring, are full: the
 *  figure is about nothing). Goal: a last tenth at most 1.25 times as dear as the first, no
 *  more than 4 MiB added, and under 256 KiB in the second half. */
void BM_ManyCommandsCostTheConsoleAsTheFirst(benchmark::State &state)
{
    GuestControlBench gc;
    if (!gc.fReady)
        return state.SkipWithError("the console's guest control or the joined guest did not come up");
    size_t const cCommands = quilBenchSmoke() ? 2000 : 100000;
    size_t const cTenth = cCommands / 10;
    for (auto _ : state)
    {
        double cSecFirst = 0, cSecLast = 0;
        unsigned long cKiBWarm = 0, cKiBHalf = 0;
        for (size_t i = 0; i < cCommands; i++)
        {
            AddTime const add{i < cTenth ? &cSecFirst : i >= cCommands - cTenth ? &cSecLast : nullptr};
            ULONG uPid = 0;
            ComPtr<IProgress> pProgress;
            com::SafeArray<BSTR> args;
            LONG lResult = E_FAIL;
            if (FAILED(gc.pGuest->ExecuteProcess(com::Bstr("/bin/true").raw(), 0, args.array(), nullptr,
                                                 com::Bstr(gc.user.c_str()).raw(), com::Bstr("bench").raw(), 120000,
                                                 &uPid, pProgress.asOutParam()))
                || FAILED(pProgress->WaitForCompletion(120000)) || FAILED(pProgress->get_ResultCode(&lResult))
                || FAILED(lResult))
                return state.SkipWithError("a command failed");
            if (i + 1 == cTenth)
                cKiBWarm = heapInUseKiB();
            if (i + 1 == cCommands / 2)
                cKiBHalf = heapInUseKiB();
        }
        state.counters["first_tenth_us"] = benchmark::Counter(cSecFirst * 1e6 / double(cTenth));
        state.counters["last_tenth_us"] = benchmark::Counter(cSecLast * 1e6 / double(cTenth));
        state.counters["ratio"] = benchmark::Counter(cSecLast / cSecFirst);
        unsigned long const cKiBEnd = heapInUseKiB();
        state.counters["heap_added_KiB"] = benchmark::Counter(double(cKiBEnd) - double(cKiBWarm));
        state.counters["heap_second_half_KiB"] = benchmark::Counter(double(cKiBEnd) - double(cKiBHalf));
    }
}
BENCHMARK(BM_ManyCommandsCostTheConsoleAsTheFirst)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    RTR3Init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
