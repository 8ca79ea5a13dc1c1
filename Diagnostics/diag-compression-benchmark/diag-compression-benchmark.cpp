// diag-compression-benchmark: the runtime's compressors (stream and block) and its checksums
// and digests over a buffer of pages, read from a file or generated: every compressor must
// give back exactly its input; the tables give throughput, ratio and the digests.
//
// Linux notes: the generated data carries the low 32 bits of each unit's address (addresses
// have 64 bits here). The page file is read with one positioned read of the whole size rather
// than the runtime's read-all call, which refuses devices and files larger than what it reads.
#include <rt/buildconfig.h>
#include <rt/crc.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/getopt.h>
#include <rt/initterm.h>
#include <rt/md5.h>
#include <rt/mem.h>
#include <rt/sha1.h>
#include <rt/sha256.h>
#include <rt/sha512.h>
#include <rt/stream.h>
#include <rt/format.h>
#include <rt/string.h>
#include <rt/utf8.h>
#include <rt/test.h>
#include <rt/time.h>
#include <rt/zip.h>

#include <cstdarg>
#include <cstring>
#include <iterator>
#include <memory>

namespace {

// Packs one source buffer with each entry of g_aMethods, unpacks it, compares the result with the
// source, and then times checksums and digests over the same bytes. main turns the options into
// globals and calls readSource, which must come first because it sizes, allocates and fills the
// buffers in g_buf. For each method runMethods resets the offsets there; compressing moves
// offCompOut forward and decompressing follows with offDecompIn. Times, sizes and a status collect
// in the method entries, which printResults reads afterwards. A failed status takes a method out
// of later iterations and makes the exit code a failure.
constexpr size_t g_cbPage = 4096;

// The default is 5120 * 4096 bytes, or 20 MiB. main accepts 1 to 262143, so divisions by the count
// never meet zero.
uint32_t g_cPages = 5120;
// At least 1, since printResults divides the compressed totals by it.
uint32_t g_cIterations = 1;
// Pages per compress or decompress call. The last call takes what is left: 5120 pages at 3 a time
// make 1706 full pieces and one of 2 pages.
uint32_t g_cPagesAtATime = 1;
const char *g_pszPageFile = nullptr;
// Where reading starts in the page file, in bytes and not pages.
uint64_t g_offPageFile = 0;

/** The buffers; the compression buffer twice the source, but at least 1 MiB. */
struct Buffers
{
    // Owned here and allocated by readSource; null until then.
    std::unique_ptr<uint8_t[]> pabSrc, pabDecomp, pabComp;
    size_t cbSrc = 0, cbComp = 0;
    // offCompOut is the end of the compressed data written so far, offDecompIn the place the
    // decompressor reads next. Both restart at 0 for each method.
    size_t offCompOut = 0, offDecompIn = 0;
    // Never written after start-up: it is the pattern for finding zero pages and the input of the
    // two zero digests.
    uint8_t abZeroPg[g_cbPage] = {};
};
Buffers g_buf;

// One compressor with its totals. Sizes and times add up over the iterations, while rc keeps the
// first failure, because runMethods skips an entry whose rc is a failure.
struct Method
{
    const char *pszName;
    // Chooses between the RTZipBlock calls, where each piece is packed by itself, and one RTZip
    // stream over the whole source.
    bool fBlock;
    RTZIPTYPE enmType;
    uint64_t cbCompressed = 0, cNanoCompr = 0, cNanoDecompr = 0;
    int rc = VINF_SUCCESS;
};

// The position in this table is the number that failure messages print after the name.
Method g_aMethods[] = {
    {"RTZip/Store", false, RTZIPTYPE_STORE},       {"RTZip/LZF", false, RTZIPTYPE_LZF},
    {"RTZipBlock/Store", true, RTZIPTYPE_STORE},   {"RTZipBlock/LZF", true, RTZIPTYPE_LZF},
    {"RTZipBlock/LZJB", true, RTZIPTYPE_LZJB},     {"RTZipBlock/LZO", true, RTZIPTYPE_LZO},
};

// Returns the failure exit code, so a caller can report and leave in one statement. The leading
// newline sets the message apart from unfinished output.
int error(const char *pszFormat, ...)
{
    RTStrmPrintf(g_pStdErr, "\nerror: ");
    va_list va;
    va_start(va, pszFormat);
    RTStrmPrintfV(g_pStdErr, pszFormat, va);
    va_end(va);
    return RTEXITCODE_FAILURE;
}

// Output callback of the stream compressor: appends each piece it is given to pabComp. A status of
// overflow goes back to the compressor when the piece doesn't fit.
int compOut(void *, const void *pvBuf, size_t cbBuf)
{
    // Compared with the room left rather than as a sum. offCompOut never passes cbComp, so the
    // subtraction can't wrap.
    if (cbBuf > g_buf.cbComp - g_buf.offCompOut)
        return VERR_BUFFER_OVERFLOW;
    memcpy(&g_buf.pabComp[g_buf.offCompOut], pvBuf, cbBuf);
    g_buf.offCompOut += cbBuf;
    return VINF_SUCCESS;
}

// Input callback of the stream decompressor: hands out the next part of what compOut stored. With
// 100 bytes left and 4096 asked for it gives 100, and after that 0, still with success.
int decompIn(void *, void *pvBuf, size_t cbBuf, size_t *pcbBuf)
{
    size_t const cb = std::min(cbBuf, g_buf.offCompOut - g_buf.offDecompIn);
    memcpy(pvBuf, &g_buf.pabComp[g_buf.offDecompIn], cb);
    g_buf.offDecompIn += cb;
    *pcbBuf = cb;
    return VINF_SUCCESS;
}

/** A failed call: the report, and the method's status. */
void methodFailed(Method &method, unsigned iMethod, const char *pszWhat, int rc)
{
    // pszWhat is a format string, and must take the name, the number and the status in this order.
    RTStrmPrintf(g_pStdErr, pszWhat, method.pszName, iMethod, rc);
    method.rc = rc;
}

// Feeds the whole source through a single compressor, whose output arrives in compOut. Expects
// method.rc to be a success on entry, which runMethods sees to.
void compressStream(Method &method, unsigned iMethod)
{
    PRTZIPCOMP pZip = nullptr;
    int rc = RTZipCompCreate(&pZip, nullptr, compOut, method.enmType, RTZIPLEVEL_DEFAULT);
    if (RT_FAILURE(rc))
        return methodFailed(method, iMethod, "Failed to create the compressor for '%s' (#%u): %Rrc\n", rc);
    // The loop ends on method.rc, which methodFailed sets, so a failed piece is the last one
    // tried.
    for (size_t off = 0; off < g_buf.cbSrc && RT_SUCCESS(method.rc);)
    {
        size_t const cb = std::min<size_t>(g_cPagesAtATime * g_cbPage, g_buf.cbSrc - off);
        rc = RTZipCompress(pZip, &g_buf.pabSrc[off], cb);
        if (RT_FAILURE(rc))
            methodFailed(method, iMethod, "RTZipCompress failed for '%s' (#%u): %Rrc\n", rc);
        off += cb;
    }
    if (RT_SUCCESS(method.rc))
    {
        // The compressor may still hold data, and finishing it sends the rest to compOut. That has
        // to happen before runMethods takes offCompOut as the compressed size. After a failed
        // piece there is nothing worth finishing.
        rc = RTZipCompFinish(pZip);
        if (RT_FAILURE(rc))
            methodFailed(method, iMethod, "RTZipCompFinish failed for '%s' (#%u): %Rrc\n", rc);
    }
    // Reached after failures too, so a compressor that was created is always released.
    RTZipCompDestroy(pZip);
}

// Packs each piece by itself and stores it as a 4-byte length followed by the data, the layout
// that decompressBlocks reads. A piece that packs to 1000 bytes moves offCompOut by 1004.
void compressBlocks(Method &method, unsigned iMethod)
{
    for (size_t off = 0; off < g_buf.cbSrc;)
    {
        size_t const cb = std::min<size_t>(g_cPagesAtATime * g_cbPage, g_buf.cbSrc - off);
        size_t const cbLeft = g_buf.cbComp - g_buf.offCompOut;
        // Stops well before the buffer is full, which also keeps cbLeft - 4 below from wrapping.
        // No message is printed here; the status appears in the results table.
        if (cbLeft <= 16384)
        {
            method.rc = VERR_BUFFER_OVERFLOW;
            return;
        }
        size_t cbActual = 0;
        // The data goes 4 bytes past the current end, because the length that belongs in front is
        // known only after the call.
        int const rc = RTZipBlockCompress(method.enmType, RTZIPLEVEL_DEFAULT, 0, &g_buf.pabSrc[off], cb,
                                          &g_buf.pabComp[g_buf.offCompOut + 4], cbLeft - 4, &cbActual);
        if (RT_FAILURE(rc))
            return methodFailed(method, iMethod, "RTZipBlockCompress failed for '%s' (#%u): %Rrc\n", rc);
        uint32_t const u32Size = uint32_t(cbActual);
        // Copied as bytes, because packed sizes vary and the offset need not be a multiple of 4.
        memcpy(&g_buf.pabComp[g_buf.offCompOut], &u32Size, 4);
        g_buf.offCompOut += 4 + cbActual;
        off += cb;
    }
}

// Rebuilds the source in pabDecomp piece by piece, while the decompressor fetches its input
// through decompIn. Only the first failure is reported, and the decompressor is destroyed either
// way.
void decompressStream(Method &method, unsigned iMethod)
{
    PRTZIPDECOMP pZip = nullptr;
    int rc = RTZipDecompCreate(&pZip, nullptr, decompIn);
    if (RT_FAILURE(rc))
        return methodFailed(method, iMethod, "Failed to create the decompressor for '%s' (#%u): %Rrc\n", rc);
    for (size_t off = 0; off < g_buf.cbSrc;)
    {
        size_t const cb = std::min<size_t>(g_cPagesAtATime * g_cbPage, g_buf.cbSrc - off);
        rc = RTZipDecompress(pZip, &g_buf.pabDecomp[off], cb, nullptr);
        if (RT_FAILURE(rc))
        {
            methodFailed(method, iMethod, "RTZipDecompress failed for '%s' (#%u): %Rrc\n", rc);
            break;
        }
        off += cb;
    }
    RTZipDecompDestroy(pZip);
}

// Walks the length-and-data records of compressBlocks. The piece size must be the same in both,
// since each record unpacks to the matching piece of the source.
void decompressBlocks(Method &method, unsigned iMethod)
{
    for (size_t off = 0; off < g_buf.cbSrc;)
    {
        size_t const cb = std::min<size_t>(g_cPagesAtATime * g_cbPage, g_buf.cbSrc - off);
        uint32_t u32Size = 0;
        memcpy(&u32Size, &g_buf.pabComp[g_buf.offDecompIn], 4);
        g_buf.offDecompIn += 4;
        size_t cbSrcActual = 0, cbDstActual = 0;
        int const rc = RTZipBlockDecompress(method.enmType, 0, &g_buf.pabComp[g_buf.offDecompIn], u32Size,
                                            &cbSrcActual, &g_buf.pabDecomp[off], cb, &cbDstActual);
        if (RT_FAILURE(rc))
            return methodFailed(method, iMethod, "RTZipBlockDecompress failed for '%s' (#%u): %Rrc\n", rc);
        // Moves on by the stored length, not by cbSrcActual, to land on the next record's length
        // field.
        g_buf.offDecompIn += u32Size;
        off += cb;
    }
}

// Takes all methods through one iteration before starting the next. A failure affects only the
// method it happened in, and the others go on.
void runMethods()
{
    RTPrintf("diag-compression-benchmark: TESTING..");
    bool fLastFailed = false;
    for (uint32_t iIteration = 0; iIteration < g_cIterations; ++iIteration)
        for (unsigned iMethod = 0; iMethod < std::size(g_aMethods); ++iMethod)
        {
            Method &method = g_aMethods[iMethod];
            // A method that has failed once is left out from then on, so its first status is the
            // one shown.
            if (RT_FAILURE(method.rc))
                continue;
            // Different fillers wipe out the last method's output, so stale data can't pass the
            // comparison below. Done before the clock starts, which also keeps the first touch of
            // the pages out of the timing.
            memset(g_buf.pabComp.get(), 0xAA, g_buf.cbComp);
            memset(g_buf.pabDecomp.get(), 0xCC, g_buf.cbSrc);
            g_buf.offCompOut = g_buf.offDecompIn = 0;
            RTPrintf(".");
            RTStrmFlush(g_pStdOut);

            uint64_t nsStart = RTTimeNanoTS();
            if (method.fBlock)
                compressBlocks(method, iMethod);
            else
                compressStream(method, iMethod);
            // Added even when compression failed, which does no harm because printResults shows
            // only the status of a failed method.
            method.cNanoCompr += RTTimeNanoTS() - nsStart;
            method.cbCompressed += g_buf.offCompOut;
            fLastFailed = RT_FAILURE(method.rc);
            if (fLastFailed)
                continue;

            // The clock restarts here, so the two directions are timed apart and the comparison
            // below counts in neither.
            nsStart = RTTimeNanoTS();
            if (method.fBlock)
                decompressBlocks(method, iMethod);
            else
                decompressStream(method, iMethod);
            method.cNanoDecompr += RTTimeNanoTS() - nsStart;
            fLastFailed = RT_FAILURE(method.rc);
            if (fLastFailed)
                continue;

            if (memcmp(g_buf.pabDecomp.get(), g_buf.pabSrc.get(), g_buf.cbSrc))
            {
                RTStrmPrintf(g_pStdErr, "The compressed data doesn't match the source for '%s' (%#u)\n", method.pszName,
                             iMethod);
                // The calls themselves succeeded, so a status is set here to mark the mismatch; it
                // drops the method and turns the exit code into a failure.
                method.rc = VERR_BAD_EXE_FORMAT;
                fLastFailed = true;
            }
        }
    if (!fLastFailed)
        RTPrintf("\n");
}

/** KiB over the seconds of cNanos, truncated. */
unsigned kbPerSec(uint64_t cb, uint64_t cNanos)
{
    // A time of 0 counts as 1 ns, so there is no division by zero. As an example, 20 MiB in half a
    // second is 20480 / 0.5 = 40960.
    return unsigned(double(cb) / 1024.0 / (double(cNanos ? cNanos : 1) / 1e9));
}

// Prints a line per method, with just the status for one that failed, and returns false if there
// was such a method.
bool printResults()
{
    static const char s_szDashes[] = "------------------------------------------------------------------------------------"
                                     "--------------------------------------------";
    RTPrintf("diag-compression-benchmark: BEGIN RESULTS\n");
    RTPrintf("%-20s           Compression                                             Decompression\n", "");
    RTPrintf("%-20s        In             Out      Ratio         Size                In             Out\n", "Method");
    RTPrintf("%.20s-----------------------------------------------------------------------------------------\n",
             s_szDashes);
    bool fOk = true;
    // Uncompressed bytes handled by a method over the whole run, widened before multiplying: 5120
    // pages in 3 iterations make 62914560.
    uint64_t const cbTotal = uint64_t(g_buf.cbSrc) * g_cIterations;
    for (const Method &method : g_aMethods)
    {
        if (RT_FAILURE(method.rc))
        {
            RTPrintf("%-20s: %Rrc\n", method.pszName, method.rc);
            fOk = false;
            continue;
        }
        // A method that gets here ran in each iteration, so the plain average is right. The ratio
        // is compressed size over source size, cut to a whole percent: 5 MiB from 20 MiB prints
        // 25%, and lower is better.
        uint64_t const cbPerIteration = method.cbCompressed / g_cIterations;
        // In and Out change places between the halves: compression reads the plain total and
        // writes the compressed one, decompression the reverse.
        RTPrintf("%-20s %'9u KB/s  %'9u KB/s  %3u%%  %'11llu bytes   %'9u KB/s  %'9u KB/s\n", method.pszName,
                 kbPerSec(cbTotal, method.cNanoCompr), kbPerSec(method.cbCompressed, method.cNanoCompr),
                 unsigned(cbPerIteration * 100 / g_buf.cbSrc), (unsigned long long)cbPerIteration,
                 kbPerSec(method.cbCompressed, method.cNanoDecompr), kbPerSec(cbTotal, method.cNanoDecompr));
    }
    return fOk;
}

/** One digest of the bytes, as text, through a digest's four calls. */
template <class Ctx, size_t cbHash>
void hashText(const uint8_t *pb, size_t cb, char *pszText, size_t cchText, int (*pfnInit)(Ctx *),
              void (*pfnUpdate)(Ctx *, const void *, size_t), void (*pfnFinal)(Ctx *, uint8_t *),
              int (*pfnToString)(const uint8_t *, char *, size_t))
{
    Ctx ctx;
    // pfnFinal is given no size, so cbHash must be the full length of the digest that the four
    // functions belong to.
    uint8_t abHash[cbHash];
    pfnInit(&ctx);
    pfnUpdate(&ctx, pb, cb);
    pfnFinal(&ctx, abHash);
    pfnToString(abHash, pszText, cchText);
}

/** The seven checksums and digests over one block; the text of each digest when asked. */
struct DigestRun
{
    const char *pszLabel;
    uint64_t cNanos = 0;
    // The longest text is that of SHA-512, 128 hex digits and a terminator, so there is room to
    // spare.
    char szDigest[257] = {};
};

// Fills the seven entries by position, so the order here must match the labels in
// printDigestTable. cbStep must not be 0, or the loop in timed would never advance.
void runDigests(const uint8_t *pb, size_t cb, size_t cbStep, DigestRun (&aRuns)[7])
{
    // Each piece gets a digest of its own, not a share of a running one, and its text overwrites
    // the one before. With 20 MiB in steps of 4096 that makes 5120 digests, of which the last text
    // stays. The time includes writing the text.
    auto const timed = [&](DigestRun &run, auto &&fn) {
        uint64_t const nsStart = RTTimeNanoTS();
        for (size_t off = 0; off < cb; off += cbStep)
            fn(pb + off, std::min(cbStep, cb - off));
        run.cNanos = RTTimeNanoTS() - nsStart;
    };
    timed(aRuns[0], [&](const uint8_t *p, size_t c) {
        RTStrPrintf(aRuns[0].szDigest, sizeof(aRuns[0].szDigest), "%08x", RTCrc32Finish(RTCrc32Process(RTCrc32Start(), p, c)));
    });
    timed(aRuns[1], [&](const uint8_t *p, size_t c) {
        RTStrPrintf(aRuns[1].szDigest, sizeof(aRuns[1].szDigest), "%016llx",
                    (unsigned long long)RTCrc64Finish(RTCrc64Process(RTCrc64Start(), p, c)));
    });
    timed(aRuns[2], [&](const uint8_t *p, size_t c) {
        RTStrPrintf(aRuns[2].szDigest, sizeof(aRuns[2].szDigest), "%08x",
                    RTAdler32Finish(RTAdler32Process(RTAdler32Start(), p, c)));
    });
    timed(aRuns[3], [&](const uint8_t *p, size_t c) {
        // RTMd5Final takes the hash first and the context second, unlike the SHA calls below, so a
        // small lambda swaps them to fit hashText.
        hashText<RTMD5CONTEXT, RTMD5_HASH_SIZE>(p, c, aRuns[3].szDigest, sizeof(aRuns[3].szDigest), RTMd5Init,
                                                RTMd5Update, [](RTMD5CONTEXT *pCtx, uint8_t *pabHash) {
                                                    RTMd5Final(pabHash, pCtx);
                                                }, RTMd5ToString);
    });
    timed(aRuns[4], [&](const uint8_t *p, size_t c) {
        hashText<RTSHA1CONTEXT, RTSHA1_HASH_SIZE>(p, c, aRuns[4].szDigest, sizeof(aRuns[4].szDigest), RTSha1Init,
                                                  RTSha1Update, RTSha1Final, RTSha1ToString);
    });
    timed(aRuns[5], [&](const uint8_t *p, size_t c) {
        hashText<RTSHA256CONTEXT, RTSHA256_HASH_SIZE>(p, c, aRuns[5].szDigest, sizeof(aRuns[5].szDigest),
                                                      RTSha256Init, RTSha256Update, RTSha256Final, RTSha256ToString);
    });
    timed(aRuns[6], [&](const uint8_t *p, size_t c) {
        hashText<RTSHA512CONTEXT, RTSHA512_HASH_SIZE>(p, c, aRuns[6].szDigest, sizeof(aRuns[6].szDigest),
                                                      RTSha512Init, RTSha512Update, RTSha512Final, RTSha512ToString);
    });
}

void printDigestTable(const char *pszTitle, const uint8_t *pb, size_t cb, bool fPageByPage)
{
    // Same order as the indexes in runDigests; the labels are padded to equal width to keep the
    // columns straight.
    DigestRun aRuns[7] = {{"CRC-32    "}, {"CRC-64    "}, {"Adler-32  "}, {"MD5       "},
                          {"SHA-1     "}, {"SHA-256   "}, {"SHA-512   "}};
    // A step of the full size gives one digest over all the bytes. Page by page, the text left at
    // the end covers only the last page, so the table leaves the digest column out.
    runDigests(pb, cb, fPageByPage ? g_cbPage : cb, aRuns);
    RTPrintf("\ndiag-compression-benchmark: Hash/CRC - %s\n", pszTitle);
    if (fPageByPage)
        RTPrintf("Algorithm     Speed                  Time     \n"
                 "----------------------------------------------\n");
    else
        RTPrintf("Algorithm     Speed                  Time      Digest\n"
                 "------------------------------------------------------------------------------\n");
    for (const DigestRun &run : aRuns)
    {
        unsigned const uSpeed = unsigned(double(cb) / double(run.cNanos ? run.cNanos : 1) * 1e9 / 1024.0);
        if (fPageByPage)
            RTPrintf("%s%'9u KB/s  %'15llu ns\n", run.pszLabel, uSpeed, (unsigned long long)run.cNanos);
        else
            RTPrintf("%s%'9u KB/s  %'15llu ns - %s\n", run.pszLabel, uSpeed, (unsigned long long)run.cNanos,
                     run.szDigest);
    }
}

// Allocates the source and fills it from the page file or with a pattern, then allocates the two
// work buffers. Gives an exit code, and has reported the reason itself when that is a failure.
int readSource()
{
    // Widened before the multiplication, so the product is computed as a size_t.
    g_buf.cbSrc = size_t(g_cPages) * g_cbPage;
    // The nothrow form returns null instead of throwing, which is what the check below relies on.
    g_buf.pabSrc.reset(new (std::nothrow) uint8_t[g_buf.cbSrc]);
    if (!g_buf.pabSrc)
        return error("failed to allocate memory buffers (g_cPages=%#x)\n", g_cPages);
    if (g_pszPageFile)
    {
        RTFILEHANDLE hFile;
        int rc = RTFileOpen(&hFile, g_pszPageFile, RTFILE_O_READ | RTFILE_O_OPEN | RTFILE_O_DENY_NONE);
        size_t cbRead = 0;
        if (RT_SUCCESS(rc))
        {
            /* One positioned read per piece the kernel hands out, up to the whole size. */
            while (RT_SUCCESS(rc) && cbRead < g_buf.cbSrc)
            {
                size_t cbNow = 0;
                rc = RTFileReadAt(hFile, int64_t(g_offPageFile + cbRead), &g_buf.pabSrc[cbRead], g_buf.cbSrc - cbRead,
                                  &cbNow);
                // Success with no bytes means the end of the file; without this the loop would
                // never end. The size check further down then reports the shortfall.
                if (RT_SUCCESS(rc) && !cbNow)
                    break;
                cbRead += cbNow;
            }
            RTFileClose(hFile);
        }
        if (RT_FAILURE(rc))
            return error("Error reading %zu bytes from %s at %llu: %Rrc\n", g_buf.cbSrc, g_pszPageFile,
                         (unsigned long long)g_offPageFile, rc);
        // A file too short for the requested pages is an error; the page count isn't reduced to
        // fit.
        if (cbRead != g_buf.cbSrc)
            return error("Error reading %zu bytes from %s at %llu: got %zu bytes\n", g_buf.cbSrc, g_pszPageFile,
                         (unsigned long long)g_offPageFile, cbRead);
    }
    else
    {
        RTPrintf("diag-compression-benchmark: WARNING! No input file was specified so the source\n"
                 "buffer will be filled with generated data of questionable quality.\n");
        // The size is a multiple of 4096, so units of 16 bytes fill it exactly.
        for (size_t off = 0; off < g_buf.cbSrc; off += 16)
        {
            // Four letters, 8 hex digits and four letters make 16 characters, and the 17th byte is
            // the terminator, which isn't copied. A unit at 0x7f0012345010 becomes
            // aaaa12345010zzzz.
            char szUnit[17];
            RTStrPrintf(szUnit, sizeof(szUnit), "aaaa%08Xzzzz", uint32_t(uintptr_t(&g_buf.pabSrc[off])));
            memcpy(&g_buf.pabSrc[off], szUnit, 16);
        }
    }
    // Twice the source leaves room for data that grows when packed. The floor matters for small
    // inputs: one page would give only 8192 bytes, less than the spare room compressBlocks insists
    // on.
    g_buf.cbComp = std::max<size_t>(g_buf.cbSrc * 2, 1024 * 1024);
    g_buf.pabDecomp.reset(new (std::nothrow) uint8_t[g_buf.cbSrc]);
    g_buf.pabComp.reset(new (std::nothrow) uint8_t[g_buf.cbComp]);
    if (!g_buf.pabDecomp || !g_buf.pabComp)
        return error("failed to allocate memory buffers (g_cPages=%#x)\n", g_cPages);
    return RTEXITCODE_SUCCESS;
}

void printInputAndZeroPages()
{
    if (g_pszPageFile)
        RTPrintf("Input: %'10zu pages from '%s' starting at offset %'lld (%#llx)\n"
                 "                                                           %'11zu bytes\n",
                 size_t(g_cPages), g_pszPageFile, (long long)g_offPageFile, (unsigned long long)g_offPageFile,
                 g_buf.cbSrc);
    else
        RTPrintf("Input: %'10zu pages of generated rubbish               %'11zu bytes\n", size_t(g_cPages), g_buf.cbSrc);
    size_t cZeroPages = 0;
    // memcmp gives 0 for equal pages, so the negation adds 1 for each page that is all zero.
    for (size_t iPage = 0; iPage < g_cPages; ++iPage)
        cZeroPages += !memcmp(&g_buf.pabSrc[iPage * g_cbPage], g_buf.abZeroPg, g_cbPage);
    RTPrintf("       %'10zu zero pages (%u %%)\n", cZeroPages, unsigned(cZeroPages * 100 / g_cPages));
}

void printHelp()
{
    RTPrintf("syntax: diag-compression-benchmark [options]\n"
             "\n"
             "Options:\n"
             "  -h, --help\n"
             "    Show this help page\n"
             "  -i, --iterations <num>\n"
             "    The number of iterations.\n"
             "  -n, --num-pages <pages>\n"
             "    The number of pages.\n"
             "  -c, --pages-at-a-time <pages>\n"
             "    Number of pages at a time.\n"
             "  -f, --page-file <filename>\n"
             "    File or device to read the page from. The default\n"
             "    is to generate some garbage.\n"
             "  -o, --offset <file-offset>\n"
             "    Offset into the page file to start reading at.\n");
}

} // namespace

int main(int argc, char **argv)
{
    // The runtime has to be initialised before the other runtime calls, option parsing included.
    if (RT_FAILURE(RTR3Init()))
        return RTEXITCODE_INIT;
    static const RTOPTIONDEF s_aOptions[] = {
        {"--iterations", 'i', RTOPTION_REQ_UINT32},     {"--num-pages", 'n', RTOPTION_REQ_UINT32},
        {"--page-at-a-time", 'c', RTOPTION_REQ_UINT32}, {"--page-file", 'f', RTOPTION_REQ_STRING},
        {"--offset", 'o', RTOPTION_REQ_UINT64},         {"--help", 'h', RTOPTION_REQ_NOTHING},
        {"--version", 'V', RTOPTION_REQ_NOTHING},
    };
    RTOPTIONSTATE state;
    // Parsing starts at argument 1, past the program name.
    if (RT_FAILURE(RTGetOptInit(&state, argc, argv, s_aOptions, std::size(s_aOptions), 1, 0)))
        return RTEXITCODE_FAILURE;
    RTOPTIONVALUE value;
    int ch;
    // Options are checked and stored as they come, so a repeated one overrides the earlier value,
    // and help or version ends the program at once.
    while ((ch = RTGetOpt(&state, &value)) != 0)
    {
        switch (ch)
        {
            case 'i':
                if (value.u32 < 1)
                    return error("The number of iterations must be 1 or higher\n");
                g_cIterations = value.u32;
                break;
            case 'n':
                // The largest count accepted is 262143, one page short of 1 GiB.
                if (value.u32 >= 262144)
                    return error("The specified page count is too high: %#x (%#llx bytes)\n", value.u32,
                                 (unsigned long long)value.u32 * g_cbPage);
                if (value.u32 < 1)
                    return error("The specified page count is too low: %#x\n", value.u32);
                g_cPages = value.u32;
                break;
            case 'c':
                // May exceed the page count, since the loops cut each piece to what is left of the
                // source.
                if (value.u32 < 1 || value.u32 > 10240)
                    return error("The specified pages-at-a-time count is out of range: %#x\n", value.u32);
                g_cPagesAtATime = value.u32;
                break;
            case 'f':
                g_pszPageFile = value.psz;
                break;
            case 'o':
                g_offPageFile = value.u64;
                break;
            case 'h':
                printHelp();
                return RTEXITCODE_SUCCESS;
            case 'V':
                RTPrintf("%sr%s\n", RTBldCfgVersion(), RTBldCfgRevisionStr());
                return RTEXITCODE_SUCCESS;
            // Unknown options, bad values and stray arguments end up here; the runtime prints the
            // message and supplies the exit code.
            default:
                return RTGetOptPrintError(ch, &value);
        }
    }

    /* The total must fit in 64 bits (it always does with the limits above). */
    if (uint64_t(g_cPages) * g_cbPage > UINT64_MAX / g_cIterations)
        return error("cPages * cIterations -> overflow\n");
    int const rcExit = readSource();
    if (rcExit != RTEXITCODE_SUCCESS)
        return rcExit;

    // A failed method doesn't end the run: the tables below are still printed, and the failure is
    // kept for the exit code.
    runMethods();
    bool const fOk = printResults();
    printInputAndZeroPages();
    printDigestTable("All In One", g_buf.pabSrc.get(), g_buf.cbSrc, false);
    printDigestTable("Page by Page", g_buf.pabSrc.get(), g_buf.cbSrc, true);
    // Digests of a zero page and, next, half a one depend on no input, so their texts can be
    // compared between runs and machines.
    printDigestTable("Zero Page Digest", g_buf.abZeroPg, g_cbPage, false);
    printDigestTable("Zero Half Page Digest", g_buf.abZeroPg, g_cbPage / 2, false);
    RTPrintf("diag-compression-benchmark: END RESULTS\n");
    // Only the compression methods decide the result, as the digest tables are printed without
    // being checked.
    return fOk ? RTEXITCODE_SUCCESS : RTEXITCODE_FAILURE;
}
