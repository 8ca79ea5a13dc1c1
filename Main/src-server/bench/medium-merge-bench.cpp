// Merging a two-image QDI chain (1 GiB virtual, 256 MiB allocated in each image, never in the
// same place) forward, base into its child, by a client of the server program through MergeTo
// (request, task thread, progress, tree and registry changes) against the disk image library's
// VDMerge alone on identical files: at most 1.1 times as long. qemu-img commit of the VMDK
// equivalent is timed beside them for reference (scripts/bench; information only).
#include "../test/server-process.h"

#include <com/activation.h>
#include <ddu/vd.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <QuilAPI.h>

#include <rt/err.h>

#include <benchmark/benchmark.h>
#include <quil-bench.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

/** A 1 GiB disk with 256 MiB allocated; an eighth of both in the smoke run. */
uint64_t const g_cbDisk = uint64_t(quilBenchSmoke() ? 128 : 1024) << 20, g_cbBlock = 1 << 20,
               g_cbAllocated = uint64_t(quilBenchSmoke() ? 32 : 256) << 20;

void fsyncFile(const fs::path &path)
{
    int const fd = open(path.c_str(), O_RDONLY);
    if (fd < 0 || fsync(fd) != 0)
        std::abort();
    close(fd);
}

/** The chain as written once; each round merges fresh copies of it. */
struct MergeFixture
{
    fs::path base, masterBase, masterDiff, workBase, workDiff;

    explicit MergeFixture(const char *pszFormat)
    {
        char szTemplate[] = "/tmp/quil-merge-bench-XXXXXX";
        if (!mkdtemp(szTemplate))
            std::abort();
        base = szTemplate;
        fs::create_directories(base / "home");
        fs::create_directories(base / "master");
        std::string const strExt = std::string(".") + pszFormat;
        masterBase = base / "master" / ("base" + strExt);
        masterDiff = base / "master" / ("diff" + strExt);
        workBase = base / ("base" + strExt);
        workDiff = base / ("diff" + strExt);
        PVDISK pDisk = nullptr;
        VDGEOMETRY geo{0, 0, 0};
        if (RT_FAILURE(VDCreate(nullptr, VDTYPE_HDD, &pDisk))
            || RT_FAILURE(VDCreateBase(pDisk, pszFormat, workBase.c_str(), g_cbDisk, VD_IMAGE_FLAGS_NONE, "", &geo,
                                       &geo, nullptr, VD_OPEN_FLAGS_NORMAL, nullptr, nullptr)))
            std::abort();
        // The base holds every fourth MiB, the diff the ones two MiB further on.
        std::vector<char> abBase(g_cbBlock, 'b'), abDiff(g_cbBlock, 'd');
        uint64_t const cBlocks = g_cbAllocated / g_cbBlock, cbStride = g_cbDisk / cBlocks;
        for (uint64_t i = 0; i < cBlocks; i++)
            if (RT_FAILURE(VDWrite(pDisk, i * cbStride, abBase.data(), g_cbBlock)))
                std::abort();
        if (RT_FAILURE(VDCreateDiff(pDisk, pszFormat, workDiff.c_str(), VD_IMAGE_FLAGS_NONE, "", nullptr, nullptr,
                                    VD_OPEN_FLAGS_NORMAL, nullptr, nullptr)))
            std::abort();
        for (uint64_t i = 0; i < cBlocks; i++)
            if (RT_FAILURE(VDWrite(pDisk, i * cbStride + cbStride / 2, abDiff.data(), g_cbBlock)))
                std::abort();
        VDDestroy(pDisk);
        // Written in place, so that the diff names the base that the rounds merge.
        fs::copy_file(workBase, masterBase);
        fs::copy_file(workDiff, masterDiff);
    }
    ~MergeFixture() { fs::remove_all(base); }
    /** Fresh copies, on disk before the clock runs: the round measures the merge alone. */
    void refresh()
    {
        fs::copy_file(masterBase, workBase, fs::copy_options::overwrite_existing);
        fs::copy_file(masterDiff, workDiff, fs::copy_options::overwrite_existing);
        fsyncFile(workBase);
        fsyncFile(workDiff);
    }
};

void BM_MergeToThroughAClient(benchmark::State &state)
{
    MergeFixture fx("qdi");
    setenv("QUIL_USER_HOME", (fx.base / "home").c_str(), 1);
    setenv("QUIL_COM_REGISTRY", (fx.base / "registry").c_str(), 1);
    ComPtr<IQuillstone> pRoot;
    if (runServer({"--regserver"}, {}).rcExit != 0
        || FAILED(CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                   reinterpret_cast<void **>(pRoot.asOutParam()))))
        state.SkipWithError("the server did not start");
    for (auto _ : state)
    {
        state.PauseTiming();
        fx.refresh();
        ComPtr<IMedium> pBase, pDiff;
        if (!pRoot
            || FAILED(pRoot->OpenMedium(com::Bstr(fx.workBase.c_str()).raw(), DeviceType_HardDisk,
                                        AccessMode_ReadWrite, FALSE, pBase.asOutParam()))
            || FAILED(pRoot->OpenMedium(com::Bstr(fx.workDiff.c_str()).raw(), DeviceType_HardDisk,
                                        AccessMode_ReadWrite, FALSE, pDiff.asOutParam())))
        {
            state.SkipWithError("the server did not open the chain");
            break;
        }
        state.ResumeTiming();
        ComPtr<IProgress> pProgress;
        LONG lResult = -1;
        if (FAILED(pBase->MergeTo(pDiff, pProgress.asOutParam())) || FAILED(pProgress->WaitForCompletion(-1))
            || FAILED(pProgress->get_ResultCode(&lResult)) || lResult != S_OK)
            state.SkipWithError("merging failed");
        state.PauseTiming();
        pDiff->Close(); // the next round opens the same images again
        state.ResumeTiming();
    }
    pRoot.setNull();
    waitForServerEnd(fx.base / "home");
    unsetenv("QUIL_USER_HOME");
    unsetenv("QUIL_COM_REGISTRY");
}
BENCHMARK(BM_MergeToThroughAClient)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(6))->UseRealTime();

void BM_LibraryMergeAlone(benchmark::State &state)
{
    MergeFixture fx("qdi");
    for (auto _ : state)
    {
        state.PauseTiming();
        fx.refresh();
        state.ResumeTiming();
        PVDISK pDisk = nullptr;
        if (RT_FAILURE(VDCreate(nullptr, VDTYPE_HDD, &pDisk))
            || RT_FAILURE(VDOpen(pDisk, "QDI", fx.workBase.c_str(), VD_OPEN_FLAGS_READONLY, nullptr))
            || RT_FAILURE(VDOpen(pDisk, "QDI", fx.workDiff.c_str(), VD_OPEN_FLAGS_NORMAL, nullptr))
            || RT_FAILURE(VDMerge(pDisk, 0, 1, nullptr)))
            state.SkipWithError("merging failed");
        VDDestroy(pDisk);
    }
}
BENCHMARK(BM_LibraryMergeAlone)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(6))->UseRealTime();

/** For reference: qemu-img folding the VMDK diff into its base (the other direction). */
void BM_QemuImgCommitVmdk(benchmark::State &state)
{
    if (system("qemu-img --version > /dev/null 2>&1") != 0)
    {
        state.SkipWithError("qemu-img not installed");
        return;
    }
    MergeFixture fx("vmdk");
    std::string const strCommand = "qemu-img commit -q -f vmdk '" + fx.workDiff.string() + "'";
    for (auto _ : state)
    {
        state.PauseTiming();
        fx.refresh();
        state.ResumeTiming();
        if (system(strCommand.c_str()) != 0)
            state.SkipWithError("qemu-img commit failed");
    }
}
BENCHMARK(BM_QemuImgCommitVmdk)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(6))->UseRealTime();

} // namespace
