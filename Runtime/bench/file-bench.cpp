// File calls through the runtime beside the same calls made straight on Linux: the timed
// operations of the file timing program (a query of a missing file and of a folder, an open of
// a missing file, a one-byte write), and 100 MiB written and read back in 64 KiB blocks with up
// to 64 asynchronous requests in flight beside plain pwrite/pread. Goal: within 1.5 times.
#include <rt/err.h>
#include <rt/file.h>
#include <rt/fileaio.h>
#include <rt/initterm.h>
#include <rt/path.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kcbBlock = 65536;
// 104,857,600 bytes, which is exactly 1600 blocks or 25 full batches of kcInFlight requests. Keep
// it a multiple of kcbBlock: the loops transfer whole blocks and would otherwise run past this
// size.
constexpr size_t kcbFile = 100 << 20;
constexpr uint32_t kcInFlight = 64;

/** A fresh folder for the run, removed at the end. */
const std::string &benchDir()
{
    // mkdtemp fills in the X's in the local array and returns a pointer to it, so the name is
    // copied into a string before the array goes out of scope. If no folder can be made, the files
    // go into the current directory.
    static std::string s_strDir = [] {
        char szTemplate[] = "/tmp/quil-file-bench-XXXXXX";
        const char *psz = mkdtemp(szTemplate);
        return std::string(psz ? psz : ".");
    }();
    return s_strDir;
}

std::string missing()
{
    return benchDir() + "/missing-file";
}

void BM_RTPathQueryInfoMissing(benchmark::State &state)
{
    // The path is put together before the loop, so that only the query is timed and not the
    // string's allocation.
    std::string const strPath = missing();
    RTFSOBJINFO ObjInfo;
    for (auto _ : state)
        benchmark::DoNotOptimize(RTPathQueryInfo(strPath.c_str(), &ObjInfo, RTFSOBJATTRADD_NOTHING));
}
BENCHMARK(BM_RTPathQueryInfoMissing);

void BM_LinuxStatMissing(benchmark::State &state)
{
    std::string const strPath = missing();
    struct stat St;
    for (auto _ : state)
        benchmark::DoNotOptimize(stat(strPath.c_str(), &St));
}
BENCHMARK(BM_LinuxStatMissing);

void BM_RTPathQueryInfoDir(benchmark::State &state)
{
    RTFSOBJINFO ObjInfo;
    // benchDir() is called inside the loop here and in BM_LinuxStatDir alike, so its small cost
    // weighs on both sides equally.
    for (auto _ : state)
        benchmark::DoNotOptimize(RTPathQueryInfo(benchDir().c_str(), &ObjInfo, RTFSOBJATTRADD_UNIX));
}
BENCHMARK(BM_RTPathQueryInfoDir);

void BM_LinuxStatDir(benchmark::State &state)
{
    struct stat St;
    for (auto _ : state)
        benchmark::DoNotOptimize(stat(benchDir().c_str(), &St));
}
BENCHMARK(BM_LinuxStatDir);

void BM_RTFileOpenMissing(benchmark::State &state)
{
    std::string const strPath = missing();
    for (auto _ : state)
    {
        RTFILEHANDLE hFile;
        int rc = RTFileOpen(&hFile, strPath.c_str(), RTFILE_O_READ | RTFILE_O_DENY_NONE | RTFILE_O_OPEN);
        // The handle is only valid after a successful open. The expected case is the failure,
        // which leaves nothing to close.
        if (RT_SUCCESS(rc))
            RTFileClose(hFile);
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_RTFileOpenMissing);

void BM_LinuxOpenMissing(benchmark::State &state)
{
    std::string const strPath = missing();
    for (auto _ : state)
    {
        int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0)
            close(fd);
        benchmark::DoNotOptimize(fd);
    }
}
BENCHMARK(BM_LinuxOpenMissing);

void BM_RTFileWriteByte(benchmark::State &state)
{
    std::string const strPath = benchDir() + "/rt-bytes";
    RTFILEHANDLE hFile;
    if (RT_FAILURE(RTFileOpen(&hFile, strPath.c_str(), RTFILE_O_WRITE | RTFILE_O_DENY_NONE | RTFILE_O_CREATE_REPLACE)))
        return state.SkipWithError("open failed");
    // sizeof counts the terminating zero, so the offset cycles through 17 bytes, 0 to 16, and
    // every 17th write stores a zero byte. BM_LinuxWriteByte does the same.
    static const char s_szContent[] = "0123456789abcdef";
    size_t off = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(RTFileWrite(hFile, &s_szContent[off++ % sizeof(s_szContent)], 1, nullptr));
    RTFileClose(hFile);
    // The file has to go, since the rmdir at the end of main only removes an empty folder.
    RTFileDelete(strPath.c_str());
}
BENCHMARK(BM_RTFileWriteByte);

void BM_LinuxWriteByte(benchmark::State &state)
{
    std::string const strPath = benchDir() + "/linux-bytes";
    int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return state.SkipWithError("open failed");
    static const char s_szContent[] = "0123456789abcdef";
    size_t off = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(write(fd, &s_szContent[off++ % sizeof(s_szContent)], 1));
    close(fd);
    unlink(strPath.c_str());
}
BENCHMARK(BM_LinuxWriteByte);

/** One pass over the file with the runtime's requests; false on a failure. */
bool aioPass(RTFILEHANDLE hFile, bool fWrite, std::vector<std::vector<uint8_t>> &aBufs)
{
    RTFILEAIOCTX hCtx;
    if (RT_FAILURE(RTFileAioCtxCreate(&hCtx, kcInFlight)) || RT_FAILURE(RTFileAioCtxAssociateWithFile(hCtx, hFile)))
        return false;
    std::vector<RTFILEAIOREQ> aReqs(kcInFlight), aDone(kcInFlight);
    for (RTFILEAIOREQ &hReq : aReqs)
        RTFileAioReqCreate(&hReq);
    bool fOk = true;
    // The loop has no step of its own, because the inner loop moves off forward. The first batch
    // covers offsets 0 to 4,194,303 and the second starts at 4,194,304.
    for (size_t off = 0; off < kcbFile && fOk;)
    {
        uint32_t cReqs = 0;
        for (; cReqs < kcInFlight && off < kcbFile; cReqs++, off += kcbBlock)
            fOk &= RT_SUCCESS(fWrite ? RTFileAioReqPrepareWrite(aReqs[cReqs], hFile, int64_t(off), aBufs[cReqs].data(), kcbBlock, nullptr)
                                     : RTFileAioReqPrepareRead(aReqs[cReqs], hFile, int64_t(off), aBufs[cReqs].data(), kcbBlock, nullptr));
        uint32_t cDone = 0;
        // The chain stops at the first failure, so nothing is submitted after a failed prepare,
        // and cDone stays 0 unless the wait sets it. Waiting for all cReqs requests is what allows
        // their handles and buffers to be used again in the next round.
        fOk = fOk && RT_SUCCESS(RTFileAioCtxSubmit(hCtx, aReqs.data(), cReqs))
              && RT_SUCCESS(RTFileAioCtxWait(hCtx, cReqs, RT_INDEFINITE_WAIT, aDone.data(), kcInFlight, &cDone));
        // A successful wait only says that requests have finished; whether each transfer worked is
        // in its own status. The handles are taken from aDone, so the order of completion does not
        // matter.
        for (uint32_t i = 0; i < cDone; i++)
            fOk &= RT_SUCCESS(RTFileAioReqGetRC(aDone[i], nullptr));
    }
    for (RTFILEAIOREQ hReq : aReqs)
        RTFileAioReqDestroy(hReq);
    RTFileAioCtxDestroy(hCtx);
    return fOk;
}

void BM_RTFileAioWriteRead100MiB(benchmark::State &state)
{
    std::string const strPath = benchDir() + "/aio";
    std::vector<std::vector<uint8_t>> aBufs(kcInFlight, std::vector<uint8_t>(kcbBlock, 0x5a));
    RTFILEHANDLE hFile;
    if (RT_FAILURE(RTFileOpen(&hFile, strPath.c_str(), RTFILE_O_READWRITE | RTFILE_O_CREATE_REPLACE | RTFILE_O_DENY_NONE | RTFILE_O_ASYNC_IO)))
        return state.SkipWithError("open failed");
    // The write pass comes first so that the read pass finds the whole file in place; if it fails,
    // the read is skipped. Both passes count, hence twice kcbFile in the bytes processed.
    for (auto _ : state)
        if (!aioPass(hFile, true, aBufs) || !aioPass(hFile, false, aBufs))
            state.SkipWithError("a request failed");
    RTFileClose(hFile);
    RTFileDelete(strPath.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kcbFile));
}
// Real time is used because much of a pass may be spent waiting for requests, which this thread's
// processor time would not show.
BENCHMARK(BM_RTFileAioWriteRead100MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LinuxPwritePread100MiB(benchmark::State &state)
{
    std::string const strPath = benchDir() + "/plain";
    // One buffer is enough here, as each call returns before the next begins.
    std::vector<uint8_t> abBuf(kcbBlock, 0x5a);
    int fd = open(strPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return state.SkipWithError("open failed");
    for (auto _ : state)
    {
        for (size_t off = 0; off < kcbFile; off += kcbBlock)
            benchmark::DoNotOptimize(pwrite(fd, abBuf.data(), kcbBlock, off_t(off)));
        for (size_t off = 0; off < kcbFile; off += kcbBlock)
            benchmark::DoNotOptimize(pread(fd, abBuf.data(), kcbBlock, off_t(off)));
    }
    close(fd);
    unlink(strPath.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kcbFile));
}
BENCHMARK(BM_LinuxPwritePread100MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Replaces the usual BENCHMARK_MAIN because the runtime must be initialised before the first
// benchmark calls it, and the folder can only be removed after the last one has deleted its files.
int main(int argc, char **argv)
{
    RTR3Init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rmdir(benchDir().c_str());
    return 0;
}
