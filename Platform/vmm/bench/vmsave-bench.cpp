// Saving a suspended VM with 256 MiB of touched guest RAM to a file and restoring it into a new
// VM, against a plain buffered write and read of the same bytes. Goal: within 2 times the
// plain file's time.
#include "quil-bench.h"

#include <vmm/cfgm.h>
#include <vmm/pgm.h>
#include <vmm/vm.h>
#include <vmm/vmsave.h>

#include <rt/err.h>
#include <rt/initterm.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

/** 256 MiB; 32 MiB in the smoke run. */
uint64_t const kRam = quilBenchSmoke() ? 32u << 20 : 256u << 20;

/** What a running guest's pages hold: some noise, some text, a counter. */
const std::vector<uint8_t> &guestRam()
{
    static const std::vector<uint8_t> s_ab = [] {
        std::vector<uint8_t> ab(kRam);
        uint32_t uSeed = 7;
        for (size_t off = 0; off < kRam; off += 4096)
        {
            for (size_t i = 0; i < 512; i++)
                ab[off + i] = static_cast<uint8_t>((uSeed = uSeed * 1103515245 + 12345) >> 16);
            for (size_t i = 512; i < 2048; i++)
                ab[off + i] = static_cast<uint8_t>("the guest's page "[i % 17]);
            ab[off + 4000] = static_cast<uint8_t>(off >> 12);
        }
        return ab;
    }();
    return s_ab;
}

std::string benchFile()
{
    const char *pszDir = getenv("TMPDIR");
    return std::string(pszDir ? pszDir : "/tmp") + "/quil-vmsave-bench-" + std::to_string(getpid());
}

PVM createVM()
{
    PVM pVM = nullptr;
    auto pfnConstruct = [](PUVM, PVM pVMNew, void *) {
        return CFGMR3InsertInteger(CFGMR3GetRoot(pVMNew), "RamSize", kRam);
    };
    if (VMR3Create(1, nullptr, nullptr, nullptr, pfnConstruct, nullptr, &pVM) != VINF_SUCCESS)
        return nullptr;
    return pVM;
}

void destroyVM(PVM pVM)
{
    VMR3PowerOff(pVM);
    VMR3Destroy(pVM);
}

void BM_VMSaveAndLoad(benchmark::State &state)
{
    RTR3Init();
    std::string strFile = benchFile();
    PVM pSource = createVM();
    if (!pSource || PGMPhysWrite(pSource, 0, guestRam().data(), kRam) != VINF_SUCCESS
        || VMR3PowerOn(pSource) != VINF_SUCCESS || VMR3Suspend(pSource) != VINF_SUCCESS)
    {
        state.SkipWithError("source VM");
        return;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        PVM pTarget = createVM();
        unlink(strFile.c_str());
        state.ResumeTiming();
        bool fSuspended = false;
        int rc = VMR3Save(pSource, strFile.c_str(), true, nullptr, nullptr, &fSuspended);
        if (RT_SUCCESS(rc))
            rc = VMR3LoadFromFile(pTarget, strFile.c_str(), nullptr, nullptr);
        state.PauseTiming();
        destroyVM(pTarget);
        state.ResumeTiming();
        if (RT_FAILURE(rc))
        {
            state.SkipWithError("save or load failed");
            break;
        }
    }
    destroyVM(pSource);
    unlink(strFile.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRam) * 2);
}
BENCHMARK(BM_VMSaveAndLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainBufferedWriteAndRead(benchmark::State &state)
{
    const auto &ab = guestRam();
    std::string strFile = benchFile();
    std::vector<uint8_t> abIn(kRam);
    for (auto _ : state)
    {
        FILE *pFile = fopen(strFile.c_str(), "wb");
        fwrite(ab.data(), 1, ab.size(), pFile);
        fclose(pFile);
        pFile = fopen(strFile.c_str(), "rb");
        benchmark::DoNotOptimize(fread(abIn.data(), 1, abIn.size(), pFile));
        fclose(pFile);
    }
    unlink(strFile.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRam) * 2);
}
BENCHMARK(BM_PlainBufferedWriteAndRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
