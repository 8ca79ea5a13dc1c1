// The format engine against the C library's snprintf on the directives both share.
// Padded strings: goal at most 1.1 times snprintf's time.
#include <rt/format.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

const std::string g_strLong(170, 'x');

// The counter changes the numbers on every call, so that the same text is not formatted over and
// over: i = 5 gives "5 name 23 00000005".
void BM_RTStrPrintf_Short(benchmark::State &state)
{
    char szBuf[256];
    int i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(RTStrPrintf(szBuf, sizeof(szBuf), "%d %s %x %08X", i, "name", i * 7, i));
        i++;
    }
}
BENCHMARK(BM_RTStrPrintf_Short);

void BM_snprintf_Short(benchmark::State &state)
{
    char szBuf[256];
    int i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(std::snprintf(szBuf, sizeof(szBuf), "%d %s %x %08X", i, "name", i * 7, i));
        i++;
    }
}
BENCHMARK(BM_snprintf_Short);

void BM_RTStrPrintf_200Bytes(benchmark::State &state)
{
    char szBuf[256];
    int i = 0;
    for (auto _ : state)
    {
        // The added constants start the numbers at seven decimal and five hex digits, so the line
        // has nearly its full length from the first iteration.
        benchmark::DoNotOptimize(RTStrPrintf(szBuf, sizeof(szBuf), "%d %s %x %08X", i + 1000000, g_strLong.c_str(),
                                             i * 7 + 0x10000, i));
        i++;
    }
}
BENCHMARK(BM_RTStrPrintf_200Bytes);

void BM_snprintf_200Bytes(benchmark::State &state)
{
    char szBuf[256];
    int i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(std::snprintf(szBuf, sizeof(szBuf), "%d %s %x %08X", i + 1000000, g_strLong.c_str(),
                                               i * 7 + 0x10000, i));
        i++;
    }
}
BENCHMARK(BM_snprintf_200Bytes);

void BM_RTStrPrintf_PaddedStrings(benchmark::State &state)
{
    char szBuf[256];
    // The arguments stay constant here, and padding makes up most of the 42 characters: 16 spaces
    // before "name" and 15 after "value".
    for (auto _ : state)
        benchmark::DoNotOptimize(RTStrPrintf(szBuf, sizeof(szBuf), "%20s|%-20s|", "name", "value"));
}
BENCHMARK(BM_RTStrPrintf_PaddedStrings);

void BM_snprintf_PaddedStrings(benchmark::State &state)
{
    char szBuf[256];
    for (auto _ : state)
        benchmark::DoNotOptimize(std::snprintf(szBuf, sizeof(szBuf), "%20s|%-20s|", "name", "value"));
}
BENCHMARK(BM_snprintf_PaddedStrings);

} // namespace

BENCHMARK_MAIN();
