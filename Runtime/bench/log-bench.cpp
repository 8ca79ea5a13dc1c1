// Lines per second of a buffered logger instance writing to a file, against fprintf to a FILE*
// with the same format string. Every case runs in a multi-threaded process (the C library skips
// its stream locking while a process has only one thread). Prefixed lines are reported as well,
// and eight threads writing to one instance or one stream (goal: at most twice fprintf's time a
// line with processors free and beside 7 busy loops on 13 processors, `QUIL_BENCH_BUSY_LOOPS=7
// taskset -c 0-12`; at most ten times with the eight threads on 4 processors, `taskset -c 0-3`).
#include <rt/log.h>

#include <benchmark/benchmark.h>
#include <quil-bench-busy.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

/** The busy loops that QUIL_BENCH_BUSY_LOOPS asks for, for the whole run. */
QuilBenchBusyLoops const g_BusyLoops;

const char kFormat[] = "line %u of the benchmark: %s, value %#x\n";

void makeMultiThreaded()
{
    static bool const s_fStarted = [] {
        std::thread([] {
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        }).detach();
        return true;
    }();
    (void)s_fStarted;
}

std::string benchFile(const char *pszName)
{
    return "/tmp/quilrt-bench-" + std::to_string(getpid()) + "-" + pszName;
}

PRTLOGGER g_pLogger = nullptr;
FILE *g_pFile = nullptr;

void logLines(benchmark::State &state, const char *pszFlags)
{
    makeMultiThreaded();
    std::string const strFile = benchFile("log");
    if (state.thread_index() == 0)
    {
        RTLogCreate(&g_pLogger, RTLOGFLAGS_BUFFERED, nullptr, nullptr, 0, nullptr, 0, "%s", strFile.c_str());
        RTLogFlags(g_pLogger, pszFlags);
    }
    unsigned i = 0;
    for (auto _ : state)
        RTLogLoggerEx(g_pLogger, 0, RTLOG_NO_GROUP, kFormat, i++, "some text", 0xdeadbeefU);
    if (state.thread_index() == 0)
    {
        RTLogDestroy(g_pLogger);
        g_pLogger = nullptr;
        unlink(strFile.c_str());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LogBufferedFile(benchmark::State &state)
{
    logLines(state, "");
}
BENCHMARK(BM_LogBufferedFile);
BENCHMARK(BM_LogBufferedFile)->Threads(8)->UseRealTime();

void BM_LogBufferedFilePrefixed(benchmark::State &state)
{
    logLines(state, "tid thread msprog");
}
BENCHMARK(BM_LogBufferedFilePrefixed);

void BM_FprintfFile(benchmark::State &state)
{
    makeMultiThreaded();
    std::string const strFile = benchFile("stdio");
    if (state.thread_index() == 0)
        g_pFile = fopen(strFile.c_str(), "w");
    unsigned i = 0;
    for (auto _ : state)
        fprintf(g_pFile, kFormat, i++, "some text", 0xdeadbeefU);
    if (state.thread_index() == 0)
    {
        fclose(g_pFile);
        g_pFile = nullptr;
        unlink(strFile.c_str());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfFile);
BENCHMARK(BM_FprintfFile)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
