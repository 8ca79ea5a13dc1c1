// An online snapshot: a live save of a running VM with 4 GiB of touched guest RAM to a file,
// with the saving thread allowed four processors and, side by side in the same loop, allowed
// one. The save compresses, checksums and writes beside its walk over the pages on the
// processors it may use; on one it does all of that in turn. Goal: four processors take at most
// half the time that one took before the save was spread out (the "ratio" counter compares the
// two in this run; the README's table gives the times before and after). In the same loop, one
// thread compresses the same bytes with liblzf in the save's 4 KiB blocks and takes zlib's CRC-32
// of them (on one processor): the save on four processors takes at most 0.25 of that thread's
// time ("to_lzf_crc32"). The smoke run saves 64 MiB on the processors there are, up to four.
#include <vmm/cfgm.h>
#include <vmm/pgm.h>
#include <vmm/vm.h>
#include <vmm/vmsave.h>

#include <rt/err.h>
#include <rt/initterm.h>

#include <benchmark/benchmark.h>
#include <lzf.h>
#include <quil-bench.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace {

constexpr uint64_t kRamFull = UINT64_C(4) << 30;
constexpr uint64_t kRamSmoke = UINT64_C(64) << 20;
constexpr size_t kPage = 4096;
constexpr size_t kChunk = 1u << 20;

using Clock = std::chrono::steady_clock;

/** The guest's RAM: 4 GiB, or in the smoke run a little. */
uint64_t ramSize()
{
    return quilBenchSmoke() ? kRamSmoke : kRamFull;
}

/** The guest's RAM as a running guest has it, a chunk at a time: some noise, some text, a counter a page. */
class RamContent
{
public:
    /** The next chunk of kChunk bytes, at offset off. */
    void next(uint8_t *pbChunk, uint64_t off) noexcept
    {
        for (size_t offPage = 0; offPage < kChunk; offPage += kPage)
        {
            uint8_t *pb = &pbChunk[offPage];
            for (size_t i = 0; i < 512; i++)
                pb[i] = static_cast<uint8_t>((m_uSeed = m_uSeed * 1103515245 + 12345) >> 16);
            for (size_t i = 512; i < 2048; i++)
                pb[i] = static_cast<uint8_t>("the guest's page "[i % 17]);
            pb[4000] = static_cast<uint8_t>((off + offPage) >> 12);
        }
    }

private:
    uint32_t m_uSeed = 11;
};

bool fillRam(PVM pVM)
{
    uint64_t const cbRam = ramSize();
    std::vector<uint8_t> ab(kChunk);
    RamContent Content;
    for (uint64_t off = 0; off < cbRam; off += kChunk)
    {
        Content.next(ab.data(), off);
        if (PGMPhysWrite(pVM, off, ab.data(), ab.size()) != VINF_SUCCESS)
            return false;
    }
    return true;
}

/** One thread of liblzf over the RAM's bytes in 4 KiB blocks, and zlib's CRC-32 of them: adds the seconds. */
void lzfAndCrc32(double *pSec)
{
    uint64_t const cbRam = ramSize();
    std::vector<uint8_t> ab(kChunk), abOut(kPage);
    RamContent Content;
    uLong uCrc = crc32_z(0, nullptr, 0);
    for (uint64_t off = 0; off < cbRam; off += kChunk)
    {
        Content.next(ab.data(), off);
        Clock::time_point const start = Clock::now();
        for (size_t offPage = 0; offPage < kChunk; offPage += kPage)
            benchmark::DoNotOptimize(lzf_compress(&ab[offPage], kPage, abOut.data(), unsigned(abOut.size())));
        uCrc = crc32_z(uCrc, ab.data(), ab.size());
        *pSec += std::chrono::duration<double>(Clock::now() - start).count();
    }
    benchmark::DoNotOptimize(uCrc);
}

/** Lets the calling thread (and the threads it starts) run on the first cCpus of `set`. */
void allowCpus(const cpu_set_t &set, int cCpus)
{
    cpu_set_t sub;
    CPU_ZERO(&sub);
    for (int i = 0, c = 0; i < CPU_SETSIZE && c < cCpus; i++)
        if (CPU_ISSET(i, &set))
        {
            CPU_SET(i, &sub);
            c++;
        }
    sched_setaffinity(0, sizeof(sub), &sub);
}

/** One live save of the running VM; the VM is running again afterwards. */
int snapshot(PVM pVM, const std::string &strFile, double *pSec)
{
    unlink(strFile.c_str());
    bool fSuspended = false;
    Clock::time_point const start = Clock::now();
    int rc = VMR3Save(pVM, strFile.c_str(), true, nullptr, nullptr, &fSuspended);
    *pSec += std::chrono::duration<double>(Clock::now() - start).count();
    if (fSuspended)
        VMR3Resume(pVM);
    unlink(strFile.c_str());
    return rc;
}

void BM_OnlineSnapshot4GiB(benchmark::State &state)
{
    RTR3Init();
    const char *pszDir = getenv("TMPDIR");
    std::string const strFile = std::string(pszDir ? pszDir : "/tmp") + "/quil-snapshot-bench-" + std::to_string(getpid());
    PVM pVM = nullptr;
    auto pfnConstruct = [](PUVM, PVM pVMNew, void *) {
        return CFGMR3InsertInteger(CFGMR3GetRoot(pVMNew), "RamSize", ramSize());
    };
    if (VMR3Create(1, nullptr, nullptr, nullptr, pfnConstruct, nullptr, &pVM) != VINF_SUCCESS || !fillRam(pVM)
        || VMR3PowerOn(pVM) != VINF_SUCCESS)
    {
        state.SkipWithError("the VM did not start");
        return;
    }
    cpu_set_t setAll;
    sched_getaffinity(0, sizeof(setAll), &setAll);
    if (CPU_COUNT(&setAll) < 4 && !quilBenchSmoke())
        state.SkipWithError("needs four processors");
    double secFour = 0, secOne = 0, secLzfCrc32 = 0;
    for (auto _ : state)
    {
        allowCpus(setAll, 4);
        int rc = snapshot(pVM, strFile, &secFour);
        allowCpus(setAll, 1);
        if (RT_SUCCESS(rc))
            rc = snapshot(pVM, strFile, &secOne);
        lzfAndCrc32(&secLzfCrc32);
        sched_setaffinity(0, sizeof(setAll), &setAll);
        if (RT_FAILURE(rc))
        {
            state.SkipWithError("the save failed");
            break;
        }
    }
    VMR3PowerOff(pVM);
    VMR3Destroy(pVM);
    double const cIter = static_cast<double>(state.iterations());
    if (cIter > 0 && secOne > 0)
    {
        state.counters["four_cpus_ms"] = secFour / cIter * 1e3;
        state.counters["one_cpu_ms"] = secOne / cIter * 1e3;
        state.counters["ratio"] = secFour / secOne;
        state.counters["lzf_crc32_ms"] = secLzfCrc32 / cIter * 1e3;
        state.counters["to_lzf_crc32"] = secFour / secLzfCrc32;
    }
}
BENCHMARK(BM_OnlineSnapshot4GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(quilBenchIterations(2));

}  // namespace

BENCHMARK_MAIN();
