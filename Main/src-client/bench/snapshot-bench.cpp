// An online snapshot of a running VM with 256 MiB of touched guest RAM through
// IConsole::TakeSnapshot (worker thread, progress, state changes, the server's two calls and the
// resume) against the monitor's own live save of the same VM with continue set, and its resume.
#include "bench-support.h"
#include "quil-bench.h"

#include <client/vm-users.h>

#include <vmm/pgm.h>
#include <vmm/vmsave.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

using benchsupport::BenchConsole;

/** 256 MiB of guest RAM; 32 MiB in the smoke run. */
uint32_t const kcMbSnapshotRam = quilBenchSmoke() ? 32 : 256;

/** A running console whose guest has written every page of its RAM. */
struct RunningRam
{
    BenchConsole bench;
    bool fRunning = false;

    RunningRam()
    {
        bench.record.settings.cMbRam = kcMbSnapshotRam;
        bench.record.strSavingStateFile = (bench.dir / "snapshot.sav").string();
        int const cEnds = bench.record.count("EndPowerUp");
        ComPtr<IProgress> pProgress;
        if (FAILED(bench.pConsole->PowerUp(pProgress.asOutParam())))
            return;
        pProgress->WaitForCompletion(-1);
        fRunning = bench.record.waitCount("EndPowerUp", cEnds + 1);
        SafeVMPointer ptrVM(bench.pConsole);
        if (!fRunning || !ptrVM.isOk())
            return;
        std::vector<uint8_t> abChunk(1024 * 1024);
        for (uint64_t off = 0; off < uint64_t(kcMbSnapshotRam) * 1024 * 1024; off += abChunk.size())
        {
            for (size_t i = 0; i < abChunk.size(); i += 64)
                abChunk[i] = static_cast<uint8_t>(off / abChunk.size() + i);
            PGMPhysWrite(ptrVM.vm(), off, abChunk.data(), abChunk.size());
        }
    }
    ~RunningRam()
    {
        ComPtr<IProgress> pProgress;
        if (fRunning && SUCCEEDED(bench.pConsole->PowerDown(pProgress.asOutParam())))
            pProgress->WaitForCompletion(-1);
    }
    /** Until the last snapshot's worker has let go of the console. */
    void waitForWorker()
    {
        while (bench.pConsole->getCallerCount() > 1)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
};

void BM_ConsoleTakeSnapshotOnline(benchmark::State &state)
{
    RunningRam ram;
    if (!ram.fRunning)
        return state.SkipWithError("PowerUp failed");
    for (auto _ : state)
    {
        ComPtr<IProgress> pProgress;
        if (FAILED(ram.bench.pConsole->TakeSnapshot(com::Bstr("bench").raw(), nullptr, pProgress.asOutParam())))
            return state.SkipWithError("TakeSnapshot failed");
        pProgress->WaitForCompletion(-1);
        LONG lResult = E_FAIL;
        pProgress->get_ResultCode(&lResult);
        ram.waitForWorker();
        if (FAILED(lResult))
            return state.SkipWithError("the snapshot failed");
    }
}
BENCHMARK(BM_ConsoleTakeSnapshotOnline)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MonitorLiveSaveAndResume(benchmark::State &state)
{
    RunningRam ram;
    if (!ram.fRunning)
        return state.SkipWithError("PowerUp failed");
    SafeVMPointer ptrVM(ram.bench.pConsole);
    std::string const strFile = ram.bench.record.strSavingStateFile;
    for (auto _ : state)
    {
        bool fSuspended = false;
        if (RT_FAILURE(VMR3Save(ptrVM.vm(), strFile.c_str(), true /*fContinueAfterwards*/, nullptr, nullptr,
                                &fSuspended))
            || RT_FAILURE(VMR3Resume(ptrVM.vm())))
            return state.SkipWithError("the save failed");
    }
}
BENCHMARK(BM_MonitorLiveSaveAndResume)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
