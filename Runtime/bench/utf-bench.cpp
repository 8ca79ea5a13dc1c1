// UTF-8 to UTF-16 into a caller's buffer: RTStrToUtf16ExTag against iconv to UTF-16LE into a
// preallocated buffer, over 1 MiB of ASCII and 1 MiB of mixed-script text. The inputs are the
// committed samples in corpus/utf repeated to 1 MiB (cut at a code-point boundary).
#include <rt/utf8.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <iconv.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Times two converters over identical input. Each benchmark loads its sample and allocates the
// output once, before the timed loop. Pointers and counts are set again in every pass, because the
// converters take them by address. Rates count input bytes, so the figures compare directly.
constexpr size_t kcbInput = 1024 * 1024;

std::string loadCorpus(const char *pszName)
{
    std::ifstream File(std::string(QUIL_UTF_BENCH_CORPUS) + "/" + pszName, std::ios::binary);
    std::ostringstream Sample;
    Sample << File.rdbuf();
    std::string const strSample = Sample.str();
    // A file that cannot be opened also shows up as an empty sample. Without the throw, the loop
    // below would append nothing and never end.
    if (strSample.empty())
        throw std::runtime_error(std::string("cannot read corpus ") + pszName);
    std::string str;
    while (str.size() < kcbInput)
        str += strSample;
    // Steps back while the first byte to be cut off is a continuation byte (10xxxxxx). A
    // three-byte character starting at 1048574 is dropped whole, leaving 1048574 bytes.
    size_t cb = kcbInput;
    while ((static_cast<unsigned char>(str[cb]) & 0xC0) == 0x80)
        cb--;
    str.resize(cb);
    return str;
}

void BM_RTStrToUtf16Ex(benchmark::State &state, const char *pszCorpus)
{
    std::string const str = loadCorpus(pszCorpus);
    // UTF-8 sequences of 1, 2, 3 and 4 bytes become 1, 1, 1 and 2 units, so the byte count is
    // enough; the extra unit holds the terminator.
    std::vector<RTUTF16> buf(str.size() + 1);
    for (auto _ : state)
    {
        PRTUTF16 pwsz = buf.data();
        size_t cwc = 0;
        int rc = RTStrToUtf16ExTag(str.c_str(), RTSTR_MAX, &pwsz, buf.size(), &cwc, "bench");
        if (RT_FAILURE(rc))
            state.SkipWithError("RTStrToUtf16ExTag failed");
        benchmark::DoNotOptimize(cwc);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * str.size()));
}

void BM_IconvToUtf16LE(benchmark::State &state, const char *pszCorpus)
{
    std::string const str = loadCorpus(pszCorpus);
    std::vector<RTUTF16> buf(str.size() + 1);
    iconv_t hIconv = iconv_open("UTF-16LE", "UTF-8");
    if (hIconv == reinterpret_cast<iconv_t>(-1))
    {
        state.SkipWithError("iconv_open failed");
        return;
    }
    for (auto _ : state)
    {
        // Null arguments return the descriptor to its initial state, so no pass inherits anything
        // from the one before.
        iconv(hIconv, nullptr, nullptr, nullptr, nullptr);
        char *pchIn = const_cast<char *>(str.data());
        size_t cbIn = str.size();
        char *pchOut = reinterpret_cast<char *>(buf.data());
        size_t cbOut = buf.size() * sizeof(RTUTF16);
        if (iconv(hIconv, &pchIn, &cbIn, &pchOut, &cbOut) == static_cast<size_t>(-1))
            state.SkipWithError("iconv failed");
        benchmark::DoNotOptimize(cbOut);
        benchmark::ClobberMemory();
    }
    iconv_close(hIconv);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * str.size()));
}

} // namespace

BENCHMARK_CAPTURE(BM_RTStrToUtf16Ex, ascii, "ascii.txt");
BENCHMARK_CAPTURE(BM_IconvToUtf16LE, ascii, "ascii.txt");
BENCHMARK_CAPTURE(BM_RTStrToUtf16Ex, mixed, "mixed.txt");
BENCHMARK_CAPTURE(BM_IconvToUtf16LE, mixed, "mixed.txt");

BENCHMARK_MAIN();
