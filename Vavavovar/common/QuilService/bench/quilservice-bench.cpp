// The toolbox's cat against the system's cat on a 100 MB file (both as processes writing to
// /dev/null), and the pipe buffer's append-and-read of 1 GB in 64 KiB pieces against memcpy
// of the same bytes. Goals: cat within 1.5x, the pipe buffer within 3x.
#include <QuilService/QuilServicePipeBuf.h>

#include <rt/err.h>
#include <rt/initterm.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t kcbFile = 100u * 1024 * 1024;
constexpr size_t kcbPiece = 64u * 1024;
constexpr size_t kcbPipeTotal = 1024u * 1024 * 1024;

char g_szInput[] = "/tmp/quilsvc-bench-XXXXXX";

void removeInput()
{
    unlink(g_szInput);
}

/** The 100 MB input, made once and removed at exit. */
const char *inputFile()
{
    static bool const s_fMade = [] {
        int fd = mkstemp(g_szInput);
        if (fd < 0)
            return false;
        std::atexit(removeInput);
        std::vector<char> ab(1024 * 1024);
        for (size_t i = 0; i < ab.size(); i++)
            ab[i] = static_cast<char>(i * 131);
        for (size_t cb = 0; cb < kcbFile; cb += ab.size())
            if (write(fd, ab.data(), ab.size()) != static_cast<ssize_t>(ab.size()))
                break;
        close(fd);
        return true;
    }();
    return s_fMade ? g_szInput : "/dev/null";
}

void runToNull(const std::vector<const char *> &args)
{
    pid_t const pid = fork();
    if (pid == 0)
    {
        int const fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        execv(args[0], const_cast<char **>(args.data()));
        _exit(127);
    }
    int iStatus = 0;
    waitpid(pid, &iStatus, 0);
}

void BM_ToolBoxCat(benchmark::State &state)
{
    for (auto _ : state)
        runToNull({QUIL_SERVICE_PROGRAM, "--use-toolbox", "cat", inputFile(), nullptr});
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kcbFile));
}
BENCHMARK(BM_ToolBoxCat)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SystemCat(benchmark::State &state)
{
    for (auto _ : state)
        runToNull({"/bin/cat", inputFile(), nullptr});
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kcbFile));
}
BENCHMARK(BM_SystemCat)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PipeBufAppendAndRead(benchmark::State &state)
{
    std::vector<uint8_t> in(kcbPiece, 0x5A), out(kcbPiece);
    for (auto _ : state)
    {
        QuilServicePipeBuf buf = {};
        QuilServicePipeBufInit(&buf, false);
        for (size_t cb = 0; cb < kcbPipeTotal; cb += kcbPiece)
        {
            uint32_t cbWritten = 0, cbRead = kcbPiece;
            QuilServicePipeBufWriteToBuf(&buf, in.data(), kcbPiece, false, &cbWritten);
            QuilServicePipeBufRead(&buf, out.data(), kcbPiece, &cbRead);
        }
        benchmark::DoNotOptimize(out.data());
        QuilServicePipeBufDestroy(&buf);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kcbPipeTotal));
}
BENCHMARK(BM_PipeBufAppendAndRead)->Unit(benchmark::kMillisecond);

void BM_MemcpyTwice(benchmark::State &state)
{
    // The same bytes moved in and out of a 64 KiB staging area.
    std::vector<uint8_t> in(kcbPiece, 0x5A), mid(kcbPiece), out(kcbPiece);
    for (auto _ : state)
    {
        for (size_t cb = 0; cb < kcbPipeTotal; cb += kcbPiece)
        {
            std::memcpy(mid.data(), in.data(), kcbPiece);
            benchmark::ClobberMemory();
            std::memcpy(out.data(), mid.data(), kcbPiece);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kcbPipeTotal));
}
BENCHMARK(BM_MemcpyTwice)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    RTR3Init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
