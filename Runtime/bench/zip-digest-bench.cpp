// The runtime's block compressors and digests against the libraries they wrap, over the same
// bytes (the first MiB of this program's own file, in 16 KiB calls as the compression benchmark
// makes them): each "ratio" is the wrapper's time over the library's (goal: at most 1.1, the
// wrappers add nothing). LZJB is the runtime's own and has no baseline: its figures stand alone.
#include <rt/crc.h>
#include <rt/md5.h>
#include <rt/sha1.h>
#include <rt/sha256.h>
#include <rt/sha512.h>
#include <rt/zip.h>

#include <benchmark/benchmark.h>
#include <lzf.h>
#include <lzo/lzo1x.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Input bytes per compressor call. It must divide the source size evenly, since chunked() hands
// over full chunks without checking for a short tail: 1 MiB gives exactly 64.
constexpr size_t g_cbChunk = 16 * 1024;

// The input shared by all benchmarks, read on the first call and kept until exit, so references to
// it stay valid and later calls cost no file access.
const std::vector<uint8_t> &source()
{
    static const std::vector<uint8_t> s_ab = [] {
        std::ifstream file("/proc/self/exe", std::ios::binary);
        // The extra parentheses around the first argument keep this from being parsed as a
        // function declaration.
        std::vector<uint8_t> ab((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Fixes the size at 1 MiB whatever the length of the program: a longer file is cut, a
        // shorter one is padded with zeros.
        ab.resize(1 << 20);
        return ab;
    }();
    return s_ab;
}

// Wall time of one call in seconds, on a steady clock that adjustments of the system time cannot
// turn backwards.
double secondsOf(const auto &fn)
{
    Clock::time_point const start = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/** Runs ours and the baseline each iteration, which one first in turn (so that neither always
 *  finds the caches as the other left them); the counters hold both and their ratio. */
void race(benchmark::State &state, const auto &ours, const auto &baseline)
{
    double secOurs = 0, secBase = 0;
    bool fOursFirst = true;
    for (auto _ : state)
    {
        if (fOursFirst)
        {
            secOurs += secondsOf(ours);
            secBase += secondsOf(baseline);
        }
        else
        {
            secBase += secondsOf(baseline);
            secOurs += secondsOf(ours);
        }
        fOursFirst = !fOursFirst;
    }
    // The benchmark's own time covers both sides together, so the separate sums are what tell them
    // apart. 0.5 s over 1000 iterations gives 500 us; the ratio needs no division by the count.
    double const cIter = double(state.iterations());
    state.counters["ours_us"] = secOurs / cIter * 1e6;
    state.counters["library_us"] = secBase / cIter * 1e6;
    state.counters["ratio"] = secOurs / secBase;
    // Doubled because both sides go through the whole source in each iteration: 10 iterations
    // count as 20 MiB.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source().size()) * 2);
}

/** Each 16 KiB chunk compressed by fn into its slot of dst; the sizes of the results. */
std::vector<size_t> chunked(std::vector<uint8_t> &dst, const auto &fn)
{
    const std::vector<uint8_t> &src = source();
    std::vector<size_t> sizes;
    // Slots are twice the chunk size, so dst must be twice the source. Chunk 3 is read at 48 KiB
    // and written at 96 KiB, with 32 KiB of room for data that grows when compressed. The
    // decompression benchmarks find slot i again at i * g_cbChunk * 2.
    for (size_t off = 0; off < src.size(); off += g_cbChunk)
        sizes.push_back(fn(&src[off], g_cbChunk, &dst[off * 2], g_cbChunk * 2));
    return sizes;
}

void BM_Lzf(benchmark::State &state)
{
    std::vector<uint8_t> dst(source().size() * 2);
    race(state,
         [&] {
             chunked(dst, [](const uint8_t *p, size_t cb, uint8_t *pDst, size_t cbDst) {
                 size_t cbOut = 0;
                 RTZipBlockCompress(RTZIPTYPE_LZF, RTZIPLEVEL_DEFAULT, 0, p, cb, pDst, cbDst, &cbOut);
                 return cbOut;
             });
         },
         [&] {
             chunked(dst, [](const uint8_t *p, size_t cb, uint8_t *pDst, size_t cbDst) {
                 return size_t(lzf_compress(p, unsigned(cb), pDst, unsigned(cbDst)));
             });
         });
}
BENCHMARK(BM_Lzf);

// The library compresses once, outside the timing, and both decoders then read the same streams.
// Each chunk is unpacked over the previous one in a buffer of one chunk, so only decoding is
// measured.
void BM_LzfDecompress(benchmark::State &state)
{
    std::vector<uint8_t> z(source().size() * 2), out(g_cbChunk);
    std::vector<size_t> const sizes = chunked(z, [](const uint8_t *p, size_t cb, uint8_t *pDst, size_t cbDst) {
        return size_t(lzf_compress(p, unsigned(cb), pDst, unsigned(cbDst)));
    });
    race(state,
         [&] {
             for (size_t i = 0; i < sizes.size(); ++i)
             {
                 size_t cbOut = 0;
                 RTZipBlockDecompress(RTZIPTYPE_LZF, 0, &z[i * g_cbChunk * 2], sizes[i], nullptr, out.data(), out.size(),
                                      &cbOut);
             }
         },
         [&] {
             for (size_t i = 0; i < sizes.size(); ++i)
                 lzf_decompress(&z[i * g_cbChunk * 2], unsigned(sizes[i]), out.data(), unsigned(out.size()));
         });
}
BENCHMARK(BM_LzfDecompress);

// The library side reuses one scratch buffer for all chunks, so its time includes no allocation of
// work memory.
void BM_Lzo(benchmark::State &state)
{
    // LZO requires this call before its other functions are used.
    lzo_init();
    std::vector<uint8_t> dst(source().size() * 2), work(LZO1X_1_MEM_COMPRESS);
    race(state,
         [&] {
             chunked(dst, [](const uint8_t *p, size_t cb, uint8_t *pDst, size_t cbDst) {
                 size_t cbOut = 0;
                 RTZipBlockCompress(RTZIPTYPE_LZO, RTZIPLEVEL_DEFAULT, 0, p, cb, pDst, cbDst, &cbOut);
                 return cbOut;
             });
         },
         [&] {
             // lzo1x_1_compress takes no output capacity, so the lambda ignores it and relies on
             // the slot size. The worst case for 16384 bytes is 16384 + 1024 + 64 + 3 = 17475,
             // well within 32768.
             chunked(dst, [&](const uint8_t *p, size_t cb, uint8_t *pDst, size_t) {
                 lzo_uint cbOut = 0;
                 lzo1x_1_compress(p, cb, pDst, &cbOut, work.data());
                 return size_t(cbOut);
             });
         });
}
BENCHMARK(BM_Lzo);

// Like the LZF case, with streams made once by the library and given to both decoders.
void BM_LzoDecompress(benchmark::State &state)
{
    lzo_init();
    std::vector<uint8_t> z(source().size() * 2), out(g_cbChunk), work(LZO1X_1_MEM_COMPRESS);
    std::vector<size_t> const sizes = chunked(z, [&](const uint8_t *p, size_t cb, uint8_t *pDst, size_t) {
        lzo_uint cbOut = 0;
        lzo1x_1_compress(p, cb, pDst, &cbOut, work.data());
        return size_t(cbOut);
    });
    race(state,
         [&] {
             for (size_t i = 0; i < sizes.size(); ++i)
             {
                 size_t cbOut = 0;
                 RTZipBlockDecompress(RTZIPTYPE_LZO, 0, &z[i * g_cbChunk * 2], sizes[i], nullptr, out.data(), out.size(),
                                      &cbOut);
             }
         },
         [&] {
             for (size_t i = 0; i < sizes.size(); ++i)
             {
                 // Capacity on the way in and decoded length on the way out, so it has to be set
                 // again for each chunk.
                 lzo_uint cbOut = out.size();
                 // The decompressor needs no work memory, hence the null last argument.
                 lzo1x_decompress_safe(&z[i * g_cbChunk * 2], sizes[i], out.data(), &cbOut, nullptr);
             }
         });
}
BENCHMARK(BM_LzoDecompress);

// Compression and decompression are both inside the timed loop, so the figure is for the pair. The
// bytes are counted once per iteration, not once per direction.
void BM_LzjbRoundTrip(benchmark::State &state)
{
    std::vector<uint8_t> z(source().size() * 2), out(g_cbChunk);
    for (auto _ : state)
    {
        std::vector<size_t> const sizes = chunked(z, [](const uint8_t *p, size_t cb, uint8_t *pDst, size_t cbDst) {
            size_t cbOut = 0;
            RTZipBlockCompress(RTZIPTYPE_LZJB, RTZIPLEVEL_DEFAULT, 0, p, cb, pDst, cbDst, &cbOut);
            return cbOut;
        });
        for (size_t i = 0; i < sizes.size(); ++i)
        {
            size_t cbOut = 0;
            RTZipBlockDecompress(RTZIPTYPE_LZJB, 0, &z[i * g_cbChunk * 2], sizes[i], nullptr, out.data(), out.size(),
                                 &cbOut);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source().size()));
}
BENCHMARK(BM_LzjbRoundTrip);

// Both sides take the whole MiB in one call rather than in chunks. DoNotOptimize keeps the
// compiler from dropping a checksum nobody reads.
void BM_Crc32(benchmark::State &state)
{
    const std::vector<uint8_t> &ab = source();
    race(state, [&] { benchmark::DoNotOptimize(RTCrc32(ab.data(), ab.size())); },
         [&] { benchmark::DoNotOptimize(crc32(0, ab.data(), uInt(ab.size()))); });
}
BENCHMARK(BM_Crc32);

void BM_Adler32(benchmark::State &state)
{
    const std::vector<uint8_t> &ab = source();
    // Start, process and finish are nested to match the library side, where adler32 with a null
    // buffer returns the starting value of 1.
    race(state,
         [&] { benchmark::DoNotOptimize(RTAdler32Finish(RTAdler32Process(RTAdler32Start(), ab.data(), ab.size()))); },
         [&] { benchmark::DoNotOptimize(adler32(adler32(0, nullptr, 0), ab.data(), uInt(ab.size()))); });
}
BENCHMARK(BM_Adler32);

/** The library's own digest of the bytes through EVP. */
void evpDigest(const EVP_MD *pMd, const std::vector<uint8_t> &ab)
{
    // Sized for the largest digest EVP supports, so one helper serves MD5 through SHA-512.
    uint8_t abHash[EVP_MAX_MD_SIZE];
    unsigned cbHash = 0;
    // The one-shot call sets up and releases its own context, so that cost is part of the
    // baseline; the null engine selects the default implementation.
    EVP_Digest(ab.data(), ab.size(), abHash, &cbHash, pMd, nullptr);
    benchmark::DoNotOptimize(abHash);
}

// The context lives on the stack and is initialised in every pass, since finishing a digest ends
// its use.
void BM_Md5(benchmark::State &state)
{
    const std::vector<uint8_t> &ab = source();
    race(state,
         [&] {
             RTMD5CONTEXT ctx;
             uint8_t abHash[RTMD5_HASH_SIZE];
             RTMd5Init(&ctx);
             RTMd5Update(&ctx, ab.data(), ab.size());
             // The hash comes first here, while the SHA functions below take the context first.
             RTMd5Final(abHash, &ctx);
             benchmark::DoNotOptimize(abHash);
         },
         [&] { evpDigest(EVP_md5(), ab); });
}
BENCHMARK(BM_Md5);

// Same shape as MD5: init, one update with the whole source, final, against the one-shot EVP call.
void BM_Sha1(benchmark::State &state)
{
    const std::vector<uint8_t> &ab = source();
    race(state,
         [&] {
             RTSHA1CONTEXT ctx;
             uint8_t abHash[RTSHA1_HASH_SIZE];
             RTSha1Init(&ctx);
             RTSha1Update(&ctx, ab.data(), ab.size());
             RTSha1Final(&ctx, abHash);
             benchmark::DoNotOptimize(abHash);
         },
         [&] { evpDigest(EVP_sha1(), ab); });
}
BENCHMARK(BM_Sha1);

// The output array takes its size from the algorithm's own constant, which must change along with
// the context type and the EVP_MD if this is copied for another digest.
void BM_Sha256(benchmark::State &state)
{
    const std::vector<uint8_t> &ab = source();
    race(state,
         [&] {
             RTSHA256CONTEXT ctx;
             uint8_t abHash[RTSHA256_HASH_SIZE];
             RTSha256Init(&ctx);
             RTSha256Update(&ctx, ab.data(), ab.size());
             RTSha256Final(&ctx, abHash);
             benchmark::DoNotOptimize(abHash);
         },
         [&] { evpDigest(EVP_sha256(), ab); });
}
BENCHMARK(BM_Sha256);

// SHA-512 works on 128-byte blocks with 64-bit words, so its rate is not expected to follow that
// of SHA-256.
void BM_Sha512(benchmark::State &state)
{
    const std::vector<uint8_t> &ab = source();
    race(state,
         [&] {
             RTSHA512CONTEXT ctx;
             uint8_t abHash[RTSHA512_HASH_SIZE];
             RTSha512Init(&ctx);
             RTSha512Update(&ctx, ab.data(), ab.size());
             RTSha512Final(&ctx, abHash);
             benchmark::DoNotOptimize(abHash);
         },
         [&] { evpDigest(EVP_sha512(), ab); });
}
BENCHMARK(BM_Sha512);

} // namespace

BENCHMARK_MAIN();
