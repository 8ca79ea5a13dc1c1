// Compacting a 1 GiB dynamic QDI image with 256 MiB allocated, half of it zeros, by a client of
// the server program through the medium's Compact (request, task thread, progress) against the
// disk image library's VDCompact alone on an identical file: at most 1.1 times as long
// (scripts/bench; information only).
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
#include <vector>

namespace {

namespace fs = std::filesystem;

/** A 1 GiB disk with 256 MiB allocated; an eighth of both in the smoke run. */
uint64_t const g_cbDisk = uint64_t(quilBenchSmoke() ? 128 : 1024) << 20, g_cbBlock = 1 << 20,
               g_cbAllocated = uint64_t(quilBenchSmoke() ? 32 : 256) << 20;

/** The image as written once; each round compacts a fresh copy of it. */
struct CompactFixture
{
    fs::path base, master, work;

    CompactFixture()
    {
        char szTemplate[] = "/tmp/quil-compact-bench-XXXXXX";
        if (!mkdtemp(szTemplate))
            std::abort();
        base = szTemplate;
        fs::create_directories(base / "home");
        master = base / "master.qdi";
        work = base / "work.qdi";
        PVDISK pDisk = nullptr;
        VDGEOMETRY geo{0, 0, 0};
        if (RT_FAILURE(VDCreate(nullptr, VDTYPE_HDD, &pDisk))
            || RT_FAILURE(VDCreateBase(pDisk, "QDI", master.c_str(), g_cbDisk, VD_IMAGE_FLAGS_NONE, "", &geo, &geo,
                                       nullptr, VD_OPEN_FLAGS_NORMAL, nullptr, nullptr)))
            std::abort();
        // Every fourth block of the disk, alternately data and zeros.
        std::vector<char> abData(g_cbBlock, 'q'), abZero(g_cbBlock, 0);
        uint64_t const cBlocks = g_cbAllocated / g_cbBlock;
        for (uint64_t i = 0; i < cBlocks; i++)
            if (RT_FAILURE(VDWrite(pDisk, i * (g_cbDisk / cBlocks), i % 2 ? abZero.data() : abData.data(), g_cbBlock)))
                std::abort();
        VDDestroy(pDisk);
        refresh();
    }
    ~CompactFixture() { fs::remove_all(base); }
    /** A fresh copy, on disk before the clock runs: the round measures the compaction alone. */
    void refresh()
    {
        fs::copy_file(master, work, fs::copy_options::overwrite_existing);
        int const fd = open(work.c_str(), O_RDONLY);
        if (fd < 0 || fsync(fd) != 0)
            std::abort();
        close(fd);
    }
};

void BM_CompactThroughAClient(benchmark::State &state)
{
    CompactFixture fx;
    setenv("QUIL_USER_HOME", (fx.base / "home").c_str(), 1);
    setenv("QUIL_COM_REGISTRY", (fx.base / "registry").c_str(), 1);
    ComPtr<IQuillstone> pRoot;
    ComPtr<IMedium> pMedium;
    if (runServer({"--regserver"}, {}).rcExit != 0
        || FAILED(CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                   reinterpret_cast<void **>(pRoot.asOutParam())))
        || FAILED(pRoot->OpenMedium(com::Bstr(fx.work.c_str()).raw(), DeviceType_HardDisk, AccessMode_ReadWrite,
                                    FALSE, pMedium.asOutParam())))
        state.SkipWithError("the server did not open the medium");
    for (auto _ : state)
    {
        state.PauseTiming();
        fx.refresh();
        state.ResumeTiming();
        ComPtr<IProgress> pProgress;
        LONG lResult = -1;
        if (!pMedium || FAILED(pMedium->Compact(pProgress.asOutParam())) || FAILED(pProgress->WaitForCompletion(-1))
            || FAILED(pProgress->get_ResultCode(&lResult)) || lResult != S_OK)
            state.SkipWithError("compacting failed");
    }
    pMedium.setNull();
    pRoot.setNull();
    waitForServerEnd(fx.base / "home");
    unsetenv("QUIL_USER_HOME");
    unsetenv("QUIL_COM_REGISTRY");
}
BENCHMARK(BM_CompactThroughAClient)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(8))->UseRealTime();

void BM_LibraryCompactAlone(benchmark::State &state)
{
    CompactFixture fx;
    for (auto _ : state)
    {
        state.PauseTiming();
        fx.refresh();
        state.ResumeTiming();
        PVDISK pDisk = nullptr;
        if (RT_FAILURE(VDCreate(nullptr, VDTYPE_HDD, &pDisk))
            || RT_FAILURE(VDOpen(pDisk, "QDI", fx.work.c_str(), VD_OPEN_FLAGS_NORMAL, nullptr))
            || RT_FAILURE(VDCompact(pDisk, VD_LAST_IMAGE, nullptr)))
            state.SkipWithError("compacting failed");
        VDDestroy(pDisk);
    }
}
BENCHMARK(BM_LibraryCompactAlone)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(8))->UseRealTime();

} // namespace
