// Saving and loading 256 MiB of touched guest memory page by page against a plain buffered
// write and read of the same bytes. Goal: within 2 times the plain file's time.
#include "quil-bench.h"

#include <vmm/ssm.h>

#include <rt/err.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

/** 256 MiB; 32 MiB in the smoke run. */
size_t const kRam = quilBenchSmoke() ? 32u << 20 : 256u << 20;
// One put or get per page; at 256 MiB that makes 65536 calls each way per iteration.
constexpr size_t kPage = 4096;

// The static is built on the first call and shared by both benchmarks, so they move identical
// bytes. The fixed seed gives the same contents in every run, which keeps results comparable.
const std::vector<uint8_t> &guestMemory()
{
    // Every page touched: a counter, some text and a stretch of noise, as a running guest has.
    static const std::vector<uint8_t> s_ab = [] {
        std::vector<uint8_t> ab(kRam);
        uint32_t uSeed = 1;
        for (size_t off = 0; off < kRam; off += kPage)
        {
            // The seed runs on from page to page, so the noise differs between pages. Bits 16 to
            // 23 are taken because the low bits of such a generator repeat quickly; the first byte
            // is 0xC6.
            for (size_t i = 0; i < 512; i++)
                ab[off + i] = static_cast<uint8_t>((uSeed = uSeed * 1103515245 + 12345) >> 16);
            // The modulus 11 leaves out the literal's terminating zero. The text starts at 'p',
            // since 512 % 11 is 6.
            for (size_t i = 512; i < 2048; i++)
                ab[off + i] = static_cast<uint8_t>("guest page "[i % 11]);
            // The page number's low 8 bits, so page 256 stores 0 again. The rest of the page's
            // upper half keeps the vector's zeros.
            ab[off + 4000] = static_cast<uint8_t>(off >> 12);
        }
        return ab;
    }();
    return s_ab;
}

// The process id keeps simultaneous runs apart. Both benchmarks get the same path, so each one
// removes its file at the end.
std::string benchPath()
{
    const char *pszDir = getenv("TMPDIR");
    return std::string(pszDir ? pszDir : "/tmp") + "/quil-ssm-bench-" + std::to_string(getpid());
}

void BM_SaveAndLoad(benchmark::State &state)
{
    // Fetched before the timed loop, so building the buffer is not measured.
    const auto &ab = guestMemory();
    std::string strPath = benchPath();
    std::vector<uint8_t> abPage(kPage);
    for (auto _ : state)
    {
        PSSMHANDLE pSSM = nullptr;
        if (SSMR3CreateFile(strPath.c_str(), 0, &pSSM) != VINF_SUCCESS
            || SSMR3BeginUnit(pSSM, "pgm", 0, 1, 0) != VINF_SUCCESS)
            state.SkipWithError("create failed");
        for (size_t off = 0; off < kRam; off += kPage)
            SSMR3PutMem(pSSM, &ab[off], kPage);
        SSMR3EndUnit(pSSM);
        // Finishing frees the writing handle, and only then does the open put a reading handle in
        // the same variable.
        if (SSMR3FinishFile(pSSM) != VINF_SUCCESS || SSMR3Open(strPath.c_str(), 0, &pSSM) != VINF_SUCCESS
            || SSMR3Seek(pSSM, "pgm", 0, nullptr) != VINF_SUCCESS)
        {
            state.SkipWithError("save failed");
            break;
        }
        for (size_t off = 0; off < kRam; off += kPage)
            SSMR3GetMem(pSSM, abPage.data(), kPage);
        SSMR3Close(pSSM);
    }
    unlink(strPath.c_str());
    // Counted twice because each byte is saved and loaded: 512 MiB per full iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRam) * 2);
}
// Wall-clock time also counts waiting for the disk and for other threads, which this thread's CPU
// time would miss.
BENCHMARK(BM_SaveAndLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainWriteAndRead(benchmark::State &state)
{
    const auto &ab = guestMemory();
    std::string strPath = benchPath();
    std::vector<uint8_t> abPage(kPage);
    for (auto _ : state)
    {
        FILE *pFile = fopen(strPath.c_str(), "wb");
        for (size_t off = 0; off < kRam; off += kPage)
            fwrite(&ab[off], 1, kPage, pFile);
        // Hands the last buffered bytes to the system before the file is reopened; it does not
        // force them to disk.
        fclose(pFile);
        pFile = fopen(strPath.c_str(), "rb");
        for (size_t off = 0; off < kRam; off += kPage)
            benchmark::DoNotOptimize(fread(abPage.data(), 1, kPage, pFile));
        fclose(pFile);
    }
    unlink(strPath.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRam) * 2);
}
BENCHMARK(BM_PlainWriteAndRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
