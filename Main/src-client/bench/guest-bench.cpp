// CopyToGuest of a 100 MB file into the fake guest's folder (host file, 64 KB inputs through
// the guest-control service, the guest's tool writing them) against copying the same file on
// the host with a read/write loop of 64 KB.
#include "bench-support.h"
#include "quil-bench.h"

#include <client/guest.h>
#include <client/vm-users.h>

#include <vmm/fakeguest.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using benchsupport::BenchConsole;
namespace fs = std::filesystem;

/** 100 MiB; 8 MiB in the smoke run. */
size_t const kcbBenchFile = quilBenchSmoke() ? 8u << 20 : 100u << 20;

/** A running VM whose fake guest serves guest control in a folder of the bench's. */
struct GuestBench
{
    BenchConsole bench;
    ComPtr<IGuest> pGuest;
    fs::path source;
    // Stays false on every early return of the constructor, so a benchmark must check it before
    // using pGuest.
    bool fReady = false;

    // Powers the VM up, writes the source file, then turns on guest control and polls until a
    // process can be started. An early return still leaves a constructed object, so the destructor
    // runs and asks for PowerDown.
    GuestBench()
    {
        IConsole *pConsole = bench.pConsole;
        ComPtr<IProgress> pProgress;
        if (FAILED(pConsole->PowerUp(pProgress.asOutParam())))
            return;
        pProgress->WaitForCompletion(-1);
        fs::create_directories(bench.dir / "root");
        source = bench.dir / "source";
        std::vector<char> chunk(1 << 20);
        // The cast keeps the low byte: i = 2 gives 262, stored as 6. As 131 is odd, 256
        // neighbouring bytes all differ before the pattern repeats.
        for (size_t i = 0; i < chunk.size(); i++)
            chunk[i] = char(i * 131);
        {
            // The inner scope closes the stream, so the whole file is written out before anyone
            // copies it.
            std::ofstream out(source, std::ios::binary);
            for (size_t cb = 0; cb < kcbBenchFile; cb += chunk.size())
                out.write(chunk.data(), std::streamsize(chunk.size()));
        }
        // A local, unlike a member: it is released when the constructor returns, long before
        // PowerDown.
        SafeVMPointer ptrVM(bench.pConsole);
        FakeGuestScript script;
        if (!ptrVM.isOk() || RT_FAILURE(FakeGuestGetScript(ptrVM.vm(), &script)))
            return;
        script.uAdditionsLevel = 1;
        script.fGuestControl = true;
        script.guestRoot = (bench.dir / "root").string();
        // The same name and password must be given to ExecuteProcess below and to CopyToGuest in
        // the benchmark.
        script.guestUser = "bench";
        script.guestPassword = "bench";
        FakeGuestSetScript(ptrVM.vm(), script);
        pConsole->get_Guest(pGuest.asOutParam());
        // The service may need time after the script is set, so a small program is tried up to
        // 1,000 times, 10 ms apart. The first accepted start counts as ready; its end is not
        // awaited.
        for (int i = 0; i < 1000 && !fReady; i++)
        {
            ULONG uPid = 0;
            ComPtr<IProgress> pExec;
            com::SafeArray<BSTR> args;
            fReady = SUCCEEDED(pGuest->ExecuteProcess(com::Bstr("quil_echo").raw(), 0, args.array(), nullptr,
                                                      com::Bstr("bench").raw(), com::Bstr("bench").raw(), 5000,
                                                      &uPid, pExec.asOutParam()));
            if (!fReady)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~GuestBench()
    {
        ComPtr<IProgress> pProgress;
        IConsole *pConsole = bench.pConsole;
        if (SUCCEEDED(pConsole->PowerDown(pProgress.asOutParam())))
            pProgress->WaitForCompletion(-1);
        pGuest.setNull();
    }
};

void BM_GuestCopyToGuest100MB(benchmark::State &state)
{
    GuestBench guest;
    if (!guest.fReady)
    {
        state.SkipWithError("the guest's control service did not come up");
        return;
    }
    for (auto _ : state)
    {
        ComPtr<IProgress> pProgress;
        // Starts as a failure, so a refused call and a copy that failed later both end in the one
        // check below.
        LONG lResult = E_FAIL;
        if (SUCCEEDED(guest.pGuest->CopyToGuest(com::Bstr(guest.source.c_str()).raw(), com::Bstr("copy").raw(),
                                                com::Bstr("bench").raw(), com::Bstr("bench").raw(), 0,
                                                pProgress.asOutParam())))
        {
            pProgress->WaitForCompletion(-1);
            pProgress->get_ResultCode(&lResult);
        }
        if (FAILED(lResult))
        {
            state.SkipWithError("CopyToGuest failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kcbBenchFile));
}
// Wall time, because this thread spends the copy waiting on the progress object and its own CPU
// time would miss the work.
BENCHMARK(BM_GuestCopyToGuest100MB)->UseRealTime()->Unit(benchmark::kMillisecond);

// The host's baseline: the same file size in blocks of 64 KB, with plain system calls.
void BM_HostCopy64KLoop100MB(benchmark::State &state)
{
    // Never powered up here; only its folder is used.
    BenchConsole bench;   // the same kind of folder
    fs::path const source = bench.dir / "source";
    {
        std::vector<char> chunk(1 << 20, 'x');
        std::ofstream out(source, std::ios::binary);
        for (size_t cb = 0; cb < kcbBenchFile; cb += chunk.size())
            out.write(chunk.data(), std::streamsize(chunk.size()));
    }
    std::vector<char> buffer(65536);
    for (auto _ : state)
    {
        int const fdIn = open(source.c_str(), O_RDONLY | O_CLOEXEC);
        // O_TRUNC empties the previous iteration's copy, so each one writes the file from the
        // start.
        int const fdOut = open((bench.dir / "copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // For 100 MiB this is 1,600 full blocks, then a read of 0 bytes that ends the loop.
        for (ssize_t cb; (cb = read(fdIn, buffer.data(), buffer.size())) > 0;)
            if (write(fdOut, buffer.data(), size_t(cb)) != cb)
                break;
        close(fdIn);
        close(fdOut);
    }
    // Counts the file once per iteration, as the guest's benchmark does, so the two rates compare
    // directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kcbBenchFile));
}
BENCHMARK(BM_HostCopy64KLoop100MB)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
