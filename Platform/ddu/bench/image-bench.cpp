// Timing of 4 KiB I/O on 1 GiB dynamic QDI and VMDK images against the external VMDK tools on a
// VMDK of their own: 65,536 sequential writes, the same reads, then 16,384 writes and reads at
// random 4 KiB offsets; every write pass ends with a flush. The external tools run with
// writeback caching and one request at a time (sequential: the bench command; random: the
// interactive I/O tool fed the same offsets). Prints each pass's time and our ratio to the
// baseline (goal: at most 1.5). Arguments are ignored, so the benchmark runner's flags pass.
#include "quil-bench.h"

#include <ddu/vd.h>
#include <rt/err.h>

#include <ftw.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kDisk = 1024ull * 1024 * 1024;
constexpr size_t kIo = 4096;
/** The passes' operations; an eighth of them in the smoke run. */
unsigned const kSeqCount = quilBenchSmoke() ? 8192 : 65536;
unsigned const kRandCount = quilBenchSmoke() ? 2048 : 16384;

enum Pass
{
    SeqWrite,
    SeqRead,
    RandWrite,
    RandRead,
    PassCount,
};
const char *const g_apszPass[] = {"sequential write", "sequential read", "random write", "random read"};

std::vector<uint64_t> randomOffsets()
{
    std::vector<uint64_t> a(kRandCount);
    uint64_t uState = 0x9E3779B97F4A7C15ull;
    for (uint64_t &off : a)
    {
        uState = uState * 6364136223846793005ull + 1442695040888963407ull;
        off = (uState >> 33) % (kDisk / kIo) * kIo;
    }
    return a;
}

double secondsSince(std::chrono::steady_clock::time_point Start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

/** Runs a command and returns its wall time, or a negative value when it failed. */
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
        fprintf(stderr, "bench-quilddu: %s failed with %d\n", pszWhat, rc);
    return RT_SUCCESS(rc);
}

/** Our four passes on a new image of the format; false on failure. */
bool runOurs(const char *pszFormat, const std::string &strFile, const std::vector<uint64_t> &aRand, double *pas)
{
    PVDISK pDisk = nullptr;
    if (!check(VDCreate(nullptr, VDTYPE_HDD, &pDisk), "VDCreate"))
        return false;
    bool fOk = check(VDCreateBase(pDisk, pszFormat, strFile.c_str(), kDisk, 0, nullptr, nullptr, nullptr, nullptr, 0,
                                  nullptr, nullptr),
                     "VDCreateBase");
    std::vector<uint8_t> abBuf(kIo, 0x5a);
    for (int iPass = 0; iPass < PassCount && fOk; iPass++)
    {
        bool const fWrite = iPass == SeqWrite || iPass == RandWrite;
        bool const fSeq = iPass == SeqWrite || iPass == SeqRead;
        unsigned const cOps = fSeq ? kSeqCount : kRandCount;
        auto const Start = std::chrono::steady_clock::now();
        for (unsigned i = 0; i < cOps && fOk; i++)
        {
            uint64_t const off = fSeq ? uint64_t(i) * kIo : aRand[i];
            fOk = check(fWrite ? VDWrite(pDisk, off, abBuf.data(), kIo) : VDRead(pDisk, off, abBuf.data(), kIo),
                        fWrite ? "VDWrite" : "VDRead");
        }
        if (fOk && fWrite)
            fOk = check(VDFlush(pDisk), "VDFlush");
        pas[iPass] = secondsSince(Start);
    }
    VDDestroy(pDisk);
    return fOk;
}

/** The same passes through the external tools on a VMDK they created. */
bool runBaseline(const std::string &strDir, const std::vector<uint64_t> &aRand, double *pas)
{
    std::string const strFile = strDir + "/qemu.vmdk";
    if (timeCommand("qemu-img create -f vmdk " + strFile + " 1G") < 0)
        return false;
    std::string const strBench = "qemu-img bench -d 1 -t writeback -f vmdk -s 4096 -S 4096 -c "
                               + std::to_string(kSeqCount) + " ";
    pas[SeqWrite] = timeCommand(strBench + "-w --flush-interval=" + std::to_string(kSeqCount) + " " + strFile);
    pas[SeqRead] = timeCommand(strBench + strFile);
    for (Pass enmPass : {RandWrite, RandRead})
    {
        std::string const strScript = strDir + "/io-commands";
        FILE *pScript = fopen(strScript.c_str(), "w");
        if (!pScript)
            return false;
        for (uint64_t off : aRand)
            fprintf(pScript, "%s -q %llu 4k\n", enmPass == RandWrite ? "write" : "read", (unsigned long long)off);
        if (enmPass == RandWrite)
            fprintf(pScript, "flush\n");
        fclose(pScript);
        pas[enmPass] = timeCommand("qemu-io -t writeback -f vmdk " + strFile + " < " + strScript);
    }
    for (double s : std::vector<double>(pas, pas + PassCount))
        if (s < 0)
            return false;
    return true;
}

int removeOne(const char *pszPath, const struct stat *, int, struct FTW *)
{
    return remove(pszPath);
}

} // namespace

int main()
{
    const char *pszTmp = getenv("TMPDIR");
    std::string strTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/quilddu-bench-XXXXXX";
    if (!mkdtemp(strTemplate.data()))
    {
        perror("bench-quilddu: mkdtemp");
        return 1;
    }
    std::string const strDir = strTemplate;
    std::vector<uint64_t> const aRand = randomOffsets();

    double asQdi[PassCount] = {}, asVmdk[PassCount] = {}, asBase[PassCount] = {};
    bool const fQdi = runOurs("QDI", strDir + "/ours.qdi", aRand, asQdi);
    bool const fVmdk = runOurs("VMDK", strDir + "/ours.vmdk", aRand, asVmdk);
    bool const fBase = runBaseline(strDir, aRand, asBase);
    nftw(strDir.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
    if (!fQdi || !fVmdk)
        return 1;

    printf("%-17s %10s %10s %10s %9s %9s\n", "pass (4 KiB)", "QDI s", "VMDK s", "baseline s", "QDI/base", "VMDK/base");
    for (int i = 0; i < PassCount; i++)
    {
        if (fBase)
            printf("%-17s %10.3f %10.3f %10.3f %9.2f %9.2f\n", g_apszPass[i], asQdi[i], asVmdk[i], asBase[i],
                   asQdi[i] / asBase[i], asVmdk[i] / asBase[i]);
        else
            printf("%-17s %10.3f %10.3f %10s\n", g_apszPass[i], asQdi[i], asVmdk[i], "-");
    }
    if (!fBase)
        printf("baseline tools not available (qemu-utils): no ratios\n");
    return 0;
}
