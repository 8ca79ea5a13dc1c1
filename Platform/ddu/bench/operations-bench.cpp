// Timing of whole-image operations on a 1 GiB image with 256 MiB allocated, against the external
// VMDK tools doing the same on the same files: VMDK to RAW copy ("convert -O raw"), merging a
// differencing image into its base ("commit"), and a stream-optimized export ("convert -O vmdk
// -o subformat=streamOptimized"). Prints each time and our ratio to the baseline (goals: 1.5,
// 2 for the export). Arguments are ignored, so the benchmark runner's flags pass.
#include <ddu/vd.h>
#include <rt/err.h>
#include <quil-bench.h>

#include <ftw.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The smoke run (QUIL_BENCH_SMOKE) uses a 64 MiB image with 16 MiB allocated.
uint64_t const kDisk = quilBenchSmoke() ? 64ull * 1024 * 1024 : 1024ull * 1024 * 1024;
uint64_t const kAllocated = kDisk / 4;
constexpr size_t kChunk = 4 * 1024 * 1024;

double secondsSince(std::chrono::steady_clock::time_point Start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

double timeCommand(const std::string &strCmd)
{
    auto const Start = std::chrono::steady_clock::now();
    int const iStatus = system((strCmd + " >/dev/null 2>&1").c_str());
    double const s = secondsSince(Start);
    return iStatus == 0 ? s : -1.0;
}

bool check(int rc, const char *pszWhat)
{
    if (RT_FAILURE(rc))
        fprintf(stderr, "bench-quilddu-ops: %s failed with %d\n", pszWhat, rc);
    return RT_SUCCESS(rc);
}

/** Disk-like data: half of each 4 KiB repeats a short record, half is noise. */
void fillChunk(std::vector<uint8_t> &ab, uint64_t uSeed)
{
    uint64_t uState = uSeed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < ab.size(); i++)
    {
        if ((i & 4095) < 2048)
            ab[i] = uint8_t(i % 61);
        else
        {
            uState = uState * 6364136223846793005ull + 1442695040888963407ull;
            ab[i] = uint8_t(uState >> 56);
        }
    }
}

/** A VMDK base (with a diff on top when strDiff is given) whose top gets kAllocated bytes over the disk. */
bool makeImage(const std::string &strFile, const std::string &strDiff)
{
    PVDISK pDisk = nullptr;
    if (!check(VDCreate(nullptr, VDTYPE_HDD, &pDisk), "VDCreate"))
        return false;
    bool fOk = check(VDCreateBase(pDisk, "VMDK", strFile.c_str(), kDisk, 0, nullptr, nullptr, nullptr, nullptr, 0,
                                  nullptr, nullptr),
                     "VDCreateBase");
    if (fOk && !strDiff.empty())
        fOk = check(VDCreateDiff(pDisk, "VMDK", strDiff.c_str(), 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
                    "VDCreateDiff");
    std::vector<uint8_t> ab(kChunk);
    uint64_t const cChunks = kAllocated / kChunk, uStride = kDisk / cChunks;
    for (uint64_t i = 0; i < cChunks && fOk; i++)
    {
        fillChunk(ab, i);
        fOk = check(VDWrite(pDisk, i * uStride, ab.data(), ab.size()), "VDWrite");
    }
    VDDestroy(pDisk);
    return fOk;
}

/** Opens the files read-write in order into a new container. */
PVDISK openChain(const std::vector<std::string> &aFiles, unsigned fOpen)
{
    PVDISK pDisk = nullptr;
    if (!check(VDCreate(nullptr, VDTYPE_HDD, &pDisk), "VDCreate"))
        return nullptr;
    for (const std::string &str : aFiles)
        if (!check(VDOpen(pDisk, "VMDK", str.c_str(), fOpen, nullptr), "VDOpen"))
        {
            VDDestroy(pDisk);
            return nullptr;
        }
    return pDisk;
}

double timeCopy(const std::string &strSrc, const char *pszBackend, const std::string &strDst, unsigned fImage)
{
    PVDISK pFrom = openChain({strSrc}, VD_OPEN_FLAGS_READONLY), pTo = nullptr;
    if (!pFrom || !check(VDCreate(nullptr, VDTYPE_HDD, &pTo), "VDCreate"))
        return -1;
    auto const Start = std::chrono::steady_clock::now();
    bool const fOk = check(VDCopy(pFrom, 0, pTo, pszBackend, strDst.c_str(), false, 0, fImage, nullptr, 0, nullptr,
                                  nullptr, nullptr),
                           "VDCopy");
    VDDestroy(pTo);
    double const s = secondsSince(Start);
    VDDestroy(pFrom);
    return fOk ? s : -1;
}

int removeOne(const char *pszPath, const struct stat *, int, struct FTW *)
{
    return remove(pszPath);
}

} // namespace

int main()
{
    const char *pszTmp = getenv("TMPDIR");
    std::string strTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/quilddu-ops-XXXXXX";
    if (!mkdtemp(strTemplate.data()))
    {
        perror("bench-quilddu-ops: mkdtemp");
        return 1;
    }
    std::string const D = strTemplate + "/";
    double asOurs[3] = {-1, -1, -1}, asBase[3] = {-1, -1, -1};
    const char *const apszOp[] = {"VMDK to RAW copy", "diff into base merge", "stream export"};

    if (makeImage(D + "src.vmdk", ""))
    {
        asOurs[0] = timeCopy(D + "src.vmdk", "RAW", D + "ours.img", 0);
        asBase[0] = timeCommand("qemu-img convert -f vmdk -O raw " + D + "src.vmdk " + D + "theirs.img");
        asOurs[2] = timeCopy(D + "src.vmdk", "VMDK", D + "ours-stream.vmdk", VD_VMDK_IMAGE_FLAGS_STREAM_OPTIMIZED);
        asBase[2] = timeCommand("qemu-img convert -f vmdk -O vmdk -o subformat=streamOptimized " + D + "src.vmdk " + D
                                + "theirs-stream.vmdk");
    }
    // The same chain twice: one for each side.
    if (makeImage(D + "base1.vmdk", D + "diff1.vmdk") && makeImage(D + "base2.vmdk", D + "diff2.vmdk"))
    {
        if (PVDISK pDisk = openChain({D + "base1.vmdk", D + "diff1.vmdk"}, 0))
        {
            auto const Start = std::chrono::steady_clock::now();
            bool const fOk = check(VDMerge(pDisk, 1, 0, nullptr), "VDMerge");
            VDDestroy(pDisk);
            asOurs[1] = fOk ? secondsSince(Start) : -1;
        }
        asBase[1] = timeCommand("qemu-img commit -f vmdk " + D + "diff2.vmdk");
    }
    nftw(strTemplate.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);

    printf("%-22s %10s %10s %8s %6s\n", kDisk >> 30 ? "operation (1 GiB)" : "operation (64 MiB)", "ours s", "baseline s", "ratio", "goal");
    bool fOk = true;
    for (int i = 0; i < 3; i++)
    {
        fOk = fOk && asOurs[i] >= 0;
        if (asBase[i] >= 0)
            printf("%-22s %10.3f %10.3f %8.2f %6.1f\n", apszOp[i], asOurs[i], asBase[i], asOurs[i] / asBase[i],
                   i == 2 ? 2.0 : 1.5);
        else
            printf("%-22s %10.3f %10s\n", apszOp[i], asOurs[i], "-");
    }
    return fOk ? 0 : 1;
}
