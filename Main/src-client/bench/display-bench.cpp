// The display on a running console with the test framebuffer: a full 1,024 × 768 redraw into the
// framebuffer against a plain copy of the same bytes, and a legacy ring flush of 64 records
// against copying their bytes. Goals: within 2 times each (the "ratio" counters; scripts/bench).
#include "bench-support.h"
#include "display-test-access.h"
#include "test-framebuffer.h"

#include <client/display.h>
#include <client/vm-users.h>

#include <vmm/fakeguest.h>

#include <rt/thread.h>

#include <benchmark/benchmark.h>
#include <quil-bench.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/** A running console at 1,024 × 768 × 32 with the test framebuffer, device and guest quiet. */
struct BenchDisplay
{
    // Declared first and so destroyed last: the display, the framebuffer and the VM pointer below
    // are let go while the console still exists.
    benchsupport::BenchConsole bench;
    ComPtr<IDisplay> pDisplay;
    ComPtr<TestFramebuffer> pFb = makeDouble<TestFramebuffer>();
    BenchDisplay() { pFb->fLogUpdates = false; }
    // Held from start() until the destructor, so the VM pointer stays held for as long as a
    // benchmark calls through pPort.
    std::unique_ptr<SafeVMPointer> ptrVM;
    PDMIDISPLAYPORT *pPort = nullptr;

    // Attaches the framebuffer before power-up, waits for the VM, then has the guest switch mode.
    // True comes back only once the framebuffer itself reports the new width; after false the
    // destructor still runs and asks for PowerDown.
    bool start()
    {
        ComPtr<IProgress> pProgress;
        if (FAILED(bench.pConsole->get_Display(pDisplay.asOutParam()))
            || FAILED(pDisplay->SetFramebuffer(0, pFb)) || FAILED(bench.pConsole->PowerUp(pProgress.asOutParam())))
            return false;
        pProgress->WaitForCompletion(-1);
        MachineState enmState = MachineState_Null;
        // At most 500 rounds of 10 ms, about 5 seconds. Running out is no failure by itself:
        // isOk() below decides.
        for (int i = 0; i < 500 && enmState != MachineState_Running; i++)
        {
            bench.pConsole->get_State(&enmState);
            if (enmState != MachineState_Running)
                RTThreadSleep(10);
        }
        ptrVM = std::make_unique<SafeVMPointer>(bench.pConsole);
        if (!ptrVM->isOk())
            return false;
        // Read, changed and written back, so the script's other fields keep their values.
        FakeGuestScript script;
        FakeGuestGetScript(ptrVM->vm(), &script);
        script.cMsTick = 0;
        script.uAdditionsLevel = 1;
        FakeGuestSetScript(ptrVM->vm(), script);
        // The hint only asks for the mode. The two ticks let the guest act on it before the width
        // is read below.
        if (FAILED(pDisplay->SetVideoModeHint(1024, 768, 32, 0)) || RT_FAILURE(FakeGuestRunTicks(ptrVM->vm(), 2)))
            return false;
        auto *pThis = static_cast<Display *>(static_cast<IDisplay *>(pDisplay));
        pPort = DisplayTestAccess::port(pThis);
        if (!pPort)
            return false;
        pPort->pfnSetRefreshRate(pPort, 0);
        ULONG cx = 0;
        pFb->get_Width(&cx);
        // cx starts at 0, so a failed get_Width ends as false too.
        return cx == 1024;
    }
    Display *display() { return static_cast<Display *>(static_cast<IDisplay *>(pDisplay)); }
    ~BenchDisplay()
    {
        // The VM pointer goes before PowerDown is requested; left to the member's own destruction,
        // it would still be held during the wait below.
        ptrVM.reset();
        ComPtr<IProgress> pProgress;
        if (SUCCEEDED(bench.pConsole->PowerDown(pProgress.asOutParam())))
            pProgress->WaitForCompletion(-1);
    }
};

void BM_DisplayFullRedrawAgainstCopy(benchmark::State &state)
{
    BenchDisplay display;
    if (!display.start())
    {
        state.SkipWithError("no running display");
        return;
    }
    size_t const cb = size_t(1024) * 768 * 4;
    // Both vectors are filled here, so their pages are already touched and the first timed copy
    // doesn't pay for page faults.
    std::vector<uint8_t> src(cb, 0x5a), dst(cb);
    Clock::duration sumRedraw{}, sumCopy{};
    for (auto _ : state)
    {
        Clock::time_point const t0 = Clock::now();
        display.pPort->pfnUpdateDisplayAll(display.pPort);
        // t1 ends the redraw and starts the copy, so the two spans adjoin without overlapping.
        Clock::time_point const t1 = Clock::now();
        std::memcpy(dst.data(), src.data(), cb);
        benchmark::DoNotOptimize(dst.data());
        Clock::time_point const t2 = Clock::now();
        sumRedraw += t1 - t0;
        sumCopy += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        // Comes after t2, so its cost is in neither sum.
        display.pFb->take();
    }
    // Ratio of the summed times, not a mean of ratios: 300 ms of redraws over 200 ms of copies
    // gives 1.5. Zero stands for no measurable copy time.
    state.counters["ratio"] = sumCopy.count() ? std::chrono::duration<double>(sumRedraw) / std::chrono::duration<double>(sumCopy) : 0;
}
BENCHMARK(BM_DisplayFullRedrawAgainstCopy)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(quilBenchIterations(200));

void BM_DisplayRingFlushAgainstCopy(benchmark::State &state)
{
    BenchDisplay display;
    if (!display.start())
    {
        state.SkipWithError("no running display");
        return;
    }
    // make_unique zeroes the memory, so the ring indexes start at 0.
    auto pMem = std::make_unique<QLVAMemory>();
    display.display()->VideoAccelEnable(true, pMem.get());
    constexpr uint32_t kcRecords = 64, kcbRecord = 4096;
    std::vector<uint8_t> copy(size_t(kcRecords) * kcbRecord);
    Clock::duration sumFlush{}, sumCopy{};
    if (!DisplayTestAccess::accelEnabled(display.display()))
    {
        state.SkipWithError("the legacy ring did not come on");
        return;
    }
    for (auto _ : state)
    {
        // A fresh ring (switching off and on again starts it empty), then the guest writes 64
        // records of one changed pixel each and 4 KiB of drawing orders.
        display.display()->VideoAccelEnable(false, nullptr);
        display.display()->VideoAccelEnable(true, pMem.get());
        // The ring's 64 record slots hold at most 63 pending records: two flushes of 32.
        uint32_t offWrite = 0;
        // Adds up both flushes of the iteration; writing the records between them stays untimed.
        Clock::duration dFlush{};
        for (uint32_t iHalf = 0; iHalf < 2; iHalf++)
        {
            for (uint32_t i = 0; i < kcRecords / 2; i++)
            {
                // Each record gets a pixel of its own: x runs from 0 to 248, y from 0 to 124 in
                // the first half and 128 to 252 in the second. The last record, i = 31 and iHalf =
                // 1, lands at (248, 252), well inside the screen.
                QLVACMDHDR const hdr{int16_t(i * 8), int16_t(iHalf * 128 + i * 4), 1, 1};
                std::memcpy(&pMem->au8RingBuffer[offWrite], &hdr, sizeof(hdr));
                uint32_t const iRecord = pMem->indexRecordFree;
                pMem->aRecords[iRecord] = kcbRecord;
                // Moving the index makes the record pending, so its length is stored first. The
                // remainder wraps it: with 64 slots, 63 is followed by 0.
                pMem->indexRecordFree = (iRecord + 1) % QLVA_MAX_RECORDS;
                // Never wrapped: 64 records of 4,096 bytes end at 262,144, which the ring buffer
                // must be able to hold.
                offWrite += kcbRecord;
            }
            Clock::time_point const t0 = Clock::now();
            display.display()->VideoAccelFlush();
            dFlush += Clock::now() - t0;
        }
        Clock::time_point const t1 = Clock::now();
        std::memcpy(copy.data(), pMem->au8RingBuffer, copy.size());
        benchmark::DoNotOptimize(copy.data());
        Clock::time_point const t2 = Clock::now();
        sumFlush += dFlush;
        sumCopy += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(dFlush).count());
        display.pFb->take();
    }
    // pMem is declared after display and so freed before it; the ring is switched off while its
    // memory still exists.
    display.display()->VideoAccelEnable(false, nullptr);
    state.counters["ratio"] = sumCopy.count() ? std::chrono::duration<double>(sumFlush) / std::chrono::duration<double>(sumCopy) : 0;
}
BENCHMARK(BM_DisplayRingFlushAgainstCopy)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(quilBenchIterations(50));

} // namespace
