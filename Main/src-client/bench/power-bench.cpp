// The console's way from PowerUp to Running and from PowerDown to PoweredOff, on the server
// doubles, against the least the monitor must do for the same: VMR3Create with a constructor
// replaying the builder's inserts, VMR3PowerOn, VMR3PowerOff and VMR3Destroy, each awaiting
// its state callback. Both on the machine of the headless process test (an ISO and a disk, NAT
// with one rule). A third case opens the release log alone, for its share of the first; the same
// cycle through QuilSVC and QuilHeadless is in headless-cycle-bench.cpp. After its first
// power-down a console's host-guest services stay shut, so BM_ConsolePowerUpDown runs without
// them from its second round on; BM_ConsoleFirstPowerUpDown gives each round a new integration
// device and so the services' loads and threads, as in a VM process's one power cycle.
#include "bench-support.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

using benchsupport::BenchConsole;
using benchsupport::BenchInsert;

HRESULT benchWait(IProgress *pProgress)
{
    pProgress->WaitForCompletion(-1);
    LONG lResult = E_FAIL;
    pProgress->get_ResultCode(&lResult);
    return lResult;
}

void BM_ConsolePowerUpDown(benchmark::State &state)
{
    BenchConsole bench(true);
    IConsole *pConsole = bench.pConsole;
    for (auto _ : state)
    {
        int const cEnds = bench.record.count("EndPowerUp");
        ComPtr<IProgress> pProgress;
        if (FAILED(pConsole->PowerUp(pProgress.asOutParam())) || FAILED(benchWait(pProgress))
            || !bench.record.waitCount("EndPowerUp", cEnds + 1))
        {
            state.SkipWithError("PowerUp failed");
            return;
        }
        // The power-down's progress completes with EndPoweringDown, after PoweredOff.
        if (FAILED(pConsole->PowerDown(pProgress.asOutParam())) || FAILED(benchWait(pProgress)))
        {
            state.SkipWithError("PowerDown failed");
            return;
        }
    }
}
BENCHMARK(BM_ConsolePowerUpDown)->UseRealTime()->Unit(benchmark::kMicrosecond);

/** The same cycle as a VM process's only one: a new integration device, the services loaded. */
void BM_ConsoleFirstPowerUpDown(benchmark::State &state)
{
    BenchConsole bench(true);
    IConsole *pConsole = bench.pConsole;
    for (auto _ : state)
    {
        state.PauseTiming();
        ConsoleTestAccess::dropVMMDev(bench.pConsole);
        int const cEnds = bench.record.count("EndPowerUp");
        state.ResumeTiming();
        ComPtr<IProgress> pProgress;
        if (FAILED(pConsole->PowerUp(pProgress.asOutParam())) || FAILED(benchWait(pProgress))
            || !bench.record.waitCount("EndPowerUp", cEnds + 1))
        {
            state.SkipWithError("PowerUp failed");
            return;
        }
        if (FAILED(pConsole->PowerDown(pProgress.asOutParam())) || FAILED(benchWait(pProgress)))
        {
            state.SkipWithError("PowerDown failed");
            return;
        }
    }
}
BENCHMARK(BM_ConsoleFirstPowerUpDown)->UseRealTime()->Unit(benchmark::kMicrosecond);

std::vector<BenchInsert> const &benchInserts()
{
    static std::vector<BenchInsert> const s_inserts = [] {
        // The replayed drivers find the console's objects through "Object": the console stays.
        static BenchConsole s_bench(true);
        return benchsupport::benchBuilderInserts(s_bench);
    }();
    return s_inserts;
}

int benchReplay(PUVM, PVM pVM, void *)
{
    return benchsupport::benchReplayInserts(pVM, benchInserts());
}

std::atomic<VMSTATE> g_enmBenchState{VMSTATE_CREATING};

void benchAtState(PVM, VMSTATE enmState, VMSTATE, void *)
{
    g_enmBenchState = enmState;
}

int benchReplayAndWatch(PUVM pUVM, PVM pVM, void *pvUser)
{
    VMR3AtStateRegister(pVM, benchAtState, nullptr);
    return benchReplay(pUVM, pVM, pvUser);
}

void BM_MonitorCreateRunDestroy(benchmark::State &state)
{
    BenchConsole bench(true); // the same runtime and module registration
    if (benchInserts().empty())
    {
        state.SkipWithError("no tree to replay");
        return;
    }
    for (auto _ : state)
    {
        PVM pVM = nullptr;
        if (VMR3Create(1, nullptr, nullptr, nullptr, benchReplayAndWatch, nullptr, &pVM) != VINF_SUCCESS
            || VMR3PowerOn(pVM) != VINF_SUCCESS || g_enmBenchState != VMSTATE_RUNNING
            || VMR3PowerOff(pVM) != VINF_SUCCESS || g_enmBenchState != VMSTATE_OFF
            || VMR3Destroy(pVM) != VINF_SUCCESS || g_enmBenchState != VMSTATE_TERMINATED)
        {
            state.SkipWithError("the monitor's cycle failed");
            return;
        }
    }
}
BENCHMARK(BM_MonitorCreateRunDestroy)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ConsoleReleaseLogOpen(benchmark::State &state)
{
    BenchConsole bench;
    for (auto _ : state)
        if (FAILED(ConsoleTestAccess::openReleaseLog(bench.pConsole)))
        {
            state.SkipWithError("openReleaseLog failed");
            return;
        }
}
BENCHMARK(BM_ConsoleReleaseLogOpen)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
