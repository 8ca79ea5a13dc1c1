// Writing and reading 1 GiB through the SHA-1 callback set over the plain-file set against a
// loop of write (or read) and SHA-1 on the same bytes in one thread: the set should take at
// most 1.3 times as long (scripts/bench; information only). Both move 1 MiB per call.
#include <server/appliance/appliance-io.h>

#include <ddu/vd-ifs.h>
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/mem.h>
#include <rt/sha1.h>

#include <benchmark/benchmark.h>
#include <quil-bench.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kcbBenchTotal = size_t(1) << 30;
constexpr size_t kcbBenchChunk = size_t(1) << 20;

/** A folder for the benchmark's file, the bytes to write, and the SHA-1 chain over plain files. */
struct ApplianceIoBench
{
    std::string strDir;
    std::string strFile;
    std::vector<uint8_t> abChunk = std::vector<uint8_t>(kcbBenchChunk);
    VDINTERFACEIO *pFiles = createFileIoCallbacks();
    VDINTERFACEIO *pSha1 = createSha1IoCallbacks();
    VDINTERFACE Record{};
    Sha1Storage Storage;

    ApplianceIoBench()
    {
        char szTemplate[] = "/tmp/quil-appliance-io-bench-XXXXXX";
        if (!mkdtemp(szTemplate) || RT_FAILURE(VDInterfaceAdd(&Record, kszApplianceIoFileName, VDINTERFACETYPE_IO, pFiles,
                                                              nullptr, &Storage.lowerInterfaces)))
            std::abort();
        strDir = szTemplate;
        strFile = strDir + "/disk.vmdk";
        Storage.createDigest = true;
        for (size_t i = 0; i < abChunk.size(); i++)
            abChunk[i] = static_cast<uint8_t>(i * 31 / 7);
    }
    /** The 1 GiB file the reads read, written once when a write benchmark did not run first. */
    void ensureFile()
    {
        if (access(strFile.c_str(), F_OK) == 0)
            return;
        int fd = open(strFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        for (size_t off = 0; fd >= 0 && off < kcbBenchTotal; off += kcbBenchChunk)
            if (write(fd, abChunk.data(), kcbBenchChunk) != static_cast<ssize_t>(kcbBenchChunk))
                std::abort();
        if (fd < 0 || close(fd) != 0)
            std::abort();
    }
    ~ApplianceIoBench()
    {
        unlink(strFile.c_str());
        rmdir(strDir.c_str());
        RTMemFree(pFiles);
        RTMemFree(pSha1);
    }
};

ApplianceIoBench &benchState()
{
    static ApplianceIoBench s_State;
    return s_State;
}

void BM_Sha1SetWrite(benchmark::State &rState)
{
    ApplianceIoBench &rB = benchState();
    for (auto _ : rState)
    {
        unlink(rB.strFile.c_str());
        void *pStorage = nullptr;
        if (RT_FAILURE(rB.pSha1->pfnOpen(&rB.Storage, rB.strFile.c_str(), 0x232, nullptr, &pStorage)))
            std::abort();
        for (size_t off = 0; off < kcbBenchTotal; off += kcbBenchChunk)
            if (RT_FAILURE(rB.pSha1->pfnWriteSync(&rB.Storage, pStorage, off, rB.abChunk.data(), kcbBenchChunk, nullptr)))
                std::abort();
        if (RT_FAILURE(rB.pSha1->pfnClose(&rB.Storage, pStorage)))
            std::abort();
    }
    rState.SetBytesProcessed(int64_t(rState.iterations()) * int64_t(kcbBenchTotal));
}
BENCHMARK(BM_Sha1SetWrite)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(4))->UseRealTime();

void BM_WriteAndSha1Loop(benchmark::State &rState)
{
    ApplianceIoBench &rB = benchState();
    for (auto _ : rState)
    {
        unlink(rB.strFile.c_str());
        int fd = open(rB.strFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        RTSHA1CONTEXT Ctx;
        if (fd < 0 || RT_FAILURE(RTSha1Init(&Ctx)))
            std::abort();
        for (size_t off = 0; off < kcbBenchTotal; off += kcbBenchChunk)
        {
            if (write(fd, rB.abChunk.data(), kcbBenchChunk) != static_cast<ssize_t>(kcbBenchChunk))
                std::abort();
            RTSha1Update(&Ctx, rB.abChunk.data(), kcbBenchChunk);
        }
        uint8_t abDigest[RTSHA1_HASH_SIZE];
        RTSha1Final(&Ctx, abDigest);
        close(fd);
        benchmark::DoNotOptimize(abDigest);
    }
    rState.SetBytesProcessed(int64_t(rState.iterations()) * int64_t(kcbBenchTotal));
}
BENCHMARK(BM_WriteAndSha1Loop)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(4))->UseRealTime();

void BM_Sha1SetRead(benchmark::State &rState)
{
    ApplianceIoBench &rB = benchState();
    rB.ensureFile();
    std::vector<uint8_t> abBuf(kcbBenchChunk);
    for (auto _ : rState)
    {
        void *pStorage = nullptr;
        if (RT_FAILURE(rB.pSha1->pfnOpen(&rB.Storage, rB.strFile.c_str(), 0x781, nullptr, &pStorage)))
            std::abort();
        size_t cbRead = 0;
        for (uint64_t off = 0;; off += cbRead)
        {
            if (RT_FAILURE(rB.pSha1->pfnReadSync(&rB.Storage, pStorage, off, abBuf.data(), abBuf.size(), &cbRead)))
                std::abort();
            if (!cbRead)
                break;
        }
        if (RT_FAILURE(rB.pSha1->pfnClose(&rB.Storage, pStorage)))
            std::abort();
    }
    rState.SetBytesProcessed(int64_t(rState.iterations()) * int64_t(kcbBenchTotal));
}
BENCHMARK(BM_Sha1SetRead)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(4))->UseRealTime();

void BM_ReadAndSha1Loop(benchmark::State &rState)
{
    ApplianceIoBench &rB = benchState();
    rB.ensureFile();
    std::vector<uint8_t> abBuf(kcbBenchChunk);
    for (auto _ : rState)
    {
        int fd = open(rB.strFile.c_str(), O_RDONLY | O_CLOEXEC);
        RTSHA1CONTEXT Ctx;
        if (fd < 0 || RT_FAILURE(RTSha1Init(&Ctx)))
            std::abort();
        ssize_t cbRead;
        while ((cbRead = read(fd, abBuf.data(), abBuf.size())) > 0)
            RTSha1Update(&Ctx, abBuf.data(), static_cast<size_t>(cbRead));
        uint8_t abDigest[RTSHA1_HASH_SIZE];
        RTSha1Final(&Ctx, abDigest);
        close(fd);
        benchmark::DoNotOptimize(abDigest);
    }
    rState.SetBytesProcessed(int64_t(rState.iterations()) * int64_t(kcbBenchTotal));
}
BENCHMARK(BM_ReadAndSha1Loop)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(4))->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (RT_FAILURE(RTR3InitWithProgramPath(argv[0])))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
