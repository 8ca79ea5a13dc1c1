// Validating a pack with one 256 MiB member of random bytes, against the least any validation
// must do in the same binary: read the file, inflate it with zlib and hash the result with
// SHA-256. The goal is at most 1.2 times the least. Random bytes do not compress, so the member
// is stored and inflating it is mostly a copy: the digest is most of the cost.
//
// The validation's peak memory is measured in a child process that does one validation (its
// peak resident size, beside what the process held when it was forked).
#include <main/ext-pack-util.h>
#include <quil-bench.h>

#include <rt/err.h>
#include <rt/file.h>
#include <rt/sha256.h>

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/** 256 MiB; 32 MiB in the smoke run. */
size_t const kcbBigMember = size_t(quilBenchSmoke() ? 32 : 256) * 1024 * 1024;
constexpr size_t kcbChunk = 1024 * 1024;

const char g_szDescriptor[] = "<QuillstoneExtensionPack version=\"1.0\"><Name>Bench Pack</Name>"
                              "<Description>Benchmark</Description><Version>1.0</Version>"
                              "<MainModule>BenchMain</MainModule></QuillstoneExtensionPack>\n";
const char g_szSignature[] = "not examined\n";

/** The pack file in a folder of its own, made once and removed at the end. */
class BenchPack
{
public:
    BenchPack()
    {
        char szTemplate[] = "/tmp/quilextpack-bench-XXXXXX";
        if (!mkdtemp(szTemplate))
            std::abort();
        m_strDir = szTemplate;
        m_strPath = m_strDir + "/Bench_Pack-1.0.quil-extpack";
        write();
    }
    ~BenchPack() { std::filesystem::remove_all(m_strDir); }

    const std::string &path() const { return m_strPath; }

private:
    static void addMember(archive *pArchive, const char *pszName, const void *pv, size_t cb)
    {
        archive_entry *pEntry = archive_entry_new();
        archive_entry_set_pathname(pEntry, pszName);
        archive_entry_set_filetype(pEntry, AE_IFREG);
        archive_entry_set_perm(pEntry, 0644);
        archive_entry_set_size(pEntry, static_cast<la_int64_t>(cb));
        archive_write_header(pArchive, pEntry);
        archive_entry_free(pEntry);
        if (cb)
            archive_write_data(pArchive, pv, cb);
    }

    static std::string digestLine(const char *pszName, RTSHA256CONTEXT &rCtx)
    {
        uint8_t abHash[RTSHA256_HASH_SIZE];
        RTSha256Final(&rCtx, abHash);
        char szHex[RTSHA256_DIGEST_LEN + 1];
        RTSha256ToString(abHash, szHex, sizeof(szHex));
        return std::string("SHA256 (") + pszName + ") = " + szHex + "\n";
    }

    void write()
    {
        archive *pArchive = archive_write_new();
        archive_write_set_format_pax_restricted(pArchive);
        archive_write_add_filter_gzip(pArchive);
        archive_write_set_filter_option(pArchive, "gzip", "compression-level", "1");
        if (archive_write_open_filename(pArchive, m_strPath.c_str()) != ARCHIVE_OK)
            std::abort();

        RTSHA256CONTEXT Ctx;
        RTSha256Init(&Ctx);
        RTSha256Update(&Ctx, g_szDescriptor, sizeof(g_szDescriptor) - 1);
        std::string strManifest = digestLine("ExtPack.xml", Ctx);
        addMember(pArchive, "ExtPack.xml", g_szDescriptor, sizeof(g_szDescriptor) - 1);
        addMember(pArchive, "ExtPack.signature", g_szSignature, sizeof(g_szSignature) - 1);

        // The big member streamed in: random bytes from a xorshift generator.
        archive_entry *pEntry = archive_entry_new();
        archive_entry_set_pathname(pEntry, "big.bin");
        archive_entry_set_filetype(pEntry, AE_IFREG);
        archive_entry_set_perm(pEntry, 0644);
        archive_entry_set_size(pEntry, kcbBigMember);
        archive_write_header(pArchive, pEntry);
        archive_entry_free(pEntry);
        std::unique_ptr<uint64_t[]> pau(new uint64_t[kcbChunk / 8]);
        uint64_t uState = 0x9E3779B97F4A7C15;
        RTSha256Init(&Ctx);
        for (size_t off = 0; off < kcbBigMember; off += kcbChunk)
        {
            for (size_t i = 0; i < kcbChunk / 8; i++)
            {
                uState ^= uState << 13;
                uState ^= uState >> 7;
                uState ^= uState << 17;
                pau[i] = uState;
            }
            RTSha256Update(&Ctx, pau.get(), kcbChunk);
            archive_write_data(pArchive, pau.get(), kcbChunk);
        }
        strManifest += digestLine("big.bin", Ctx);
        addMember(pArchive, "ExtPack.manifest", strManifest.data(), strManifest.size());
        archive_write_close(pArchive);
        archive_write_free(pArchive);
    }

    std::string m_strDir;
    std::string m_strPath;
};

const BenchPack &benchPack()
{
    static const BenchPack s_Pack;
    return s_Pack;
}

RTFILEHANDLE openPack()
{
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    if (RT_FAILURE(RTFileOpen(&hFile, benchPack().path().c_str(), RTFILE_O_READ | RTFILE_O_OPEN | RTFILE_O_DENY_WRITE)))
        std::abort();
    return hFile;
}

int validateOnce(RTFILEHANDLE hFile)
{
    char szError[512];
    int rc = validateExtPackTarball(hFile, "Bench Pack", szError, sizeof(szError), nullptr, nullptr);
    if (RT_FAILURE(rc))
        std::fprintf(stderr, "validation failed: %d %s\n", rc, szError);
    return rc;
}

/** Peak resident size of a child that validates once, and this process's size at the fork, in KiB. */
void measurePeakMemory(benchmark::State &rState, RTFILEHANDLE hFile)
{
    rusage Self{};
    getrusage(RUSAGE_SELF, &Self);
    pid_t pid = fork();
    if (pid == 0)
        _exit(RT_SUCCESS(validateOnce(hFile)) ? 0 : 1);
    int iStatus = 0;
    rusage Child{};
    if (pid < 0 || wait4(pid, &iStatus, 0, &Child) != pid || !WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0)
    {
        rState.SkipWithError("the validating child failed");
        return;
    }
    rState.counters["child_peak_rss_MiB"] = static_cast<double>(Child.ru_maxrss) / 1024;
    rState.counters["parent_rss_at_fork_MiB"] = static_cast<double>(Self.ru_maxrss) / 1024;
}

void BM_ValidatePack(benchmark::State &rState)
{
    RTFILEHANDLE hFile = openPack();
    measurePeakMemory(rState, hFile);
    for (auto _ : rState)
        if (RT_FAILURE(validateOnce(hFile)))
            rState.SkipWithError("validation failed");
    rState.SetBytesProcessed(static_cast<int64_t>(rState.iterations() * kcbBigMember));
    RTFileClose(hFile);
}

/** Read, inflate and hash: what any validation has to do. */
void BM_InflateAndHash(benchmark::State &rState)
{
    RTFILEHANDLE hFile = openPack();
    std::unique_ptr<uint8_t[]> pbIn(new uint8_t[128 * 1024]);
    std::unique_ptr<uint8_t[]> pbOut(new uint8_t[256 * 1024]);
    for (auto _ : rState)
    {
        RTFileSeek(hFile, 0, RTFILE_SEEK_BEGIN, nullptr);
        z_stream Zs{};
        inflateInit2(&Zs, 15 + 16);
        RTSHA256CONTEXT Ctx;
        RTSha256Init(&Ctx);
        int rcZ = Z_OK;
        while (rcZ != Z_STREAM_END)
        {
            size_t cbRead = 0;
            RTFileRead(hFile, pbIn.get(), 128 * 1024, &cbRead);
            if (!cbRead)
                break;
            Zs.next_in = pbIn.get();
            Zs.avail_in = static_cast<uInt>(cbRead);
            do
            {
                Zs.next_out = pbOut.get();
                Zs.avail_out = 256 * 1024;
                rcZ = inflate(&Zs, Z_NO_FLUSH);
                RTSha256Update(&Ctx, pbOut.get(), 256 * 1024 - Zs.avail_out);
            } while (Zs.avail_in && rcZ == Z_OK);
        }
        uint8_t abHash[RTSHA256_HASH_SIZE];
        RTSha256Final(&Ctx, abHash);
        benchmark::DoNotOptimize(abHash);
        inflateEnd(&Zs);
        if (rcZ != Z_STREAM_END)
            rState.SkipWithError("inflate failed");
    }
    rState.SetBytesProcessed(static_cast<int64_t>(rState.iterations() * kcbBigMember));
    RTFileClose(hFile);
}

BENCHMARK(BM_InflateAndHash)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ValidatePack)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
