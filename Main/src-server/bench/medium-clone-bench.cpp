// Cloning a chain of two dynamic QDI images (1 GiB each, 256 MiB allocated in each) into a new
// QDI image by a client of the server program through the medium's CloneTo (request, task
// thread, progress) against the disk image library's VDCopy alone on identical files: at most
// 1.1 times as long. qemu-img convert of the same chain as VMDK files runs beside them for
// comparison (scripts/bench; information only).
#include "../test/server-process.h"

#include <com/activation.h>
#include <ddu/vd.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <rt/err.h>
#include <rt/initterm.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr uint64_t g_cbDisk = uint64_t(1) << 30, g_cbBlock = 1 << 20, g_cbAllocated = 256 << 20;

/** Every fourth MiB of the disk in the base, the ones two MiB further in the diff. */
void fill(PVDISK pDisk, uint64_t offFirst, char chData)
{
    std::vector<char> abData(g_cbBlock, chData);
    uint64_t const cBlocks = g_cbAllocated / g_cbBlock;
    for (uint64_t i = 0; i < cBlocks; i++)
        if (RT_FAILURE(VDWrite(pDisk, offFirst + i * (g_cbDisk / cBlocks), abData.data(), g_cbBlock)))
            std::abort();
}

/** The same chain written once as QDI and once as VMDK; each round writes a new clone. */
struct CloneFixture
{
    fs::path dir, base, diff, vmdkBase, vmdkDiff;
    unsigned iRound = 0;

    CloneFixture()
    {
        char szTemplate[] = "/tmp/quil-clone-bench-XXXXXX";
        if (!mkdtemp(szTemplate))
            std::abort();
        dir = szTemplate;
        fs::create_directories(dir / "home");
        base = dir / "base.qdi", diff = dir / "diff.qdi", vmdkBase = dir / "base.vmdk", vmdkDiff = dir / "diff.vmdk";
        for (const char *pszFormat : {"QDI", "VMDK"})
        {
            bool const fQdi = pszFormat[0] == 'Q';
            PVDISK pDisk = nullptr;
            VDGEOMETRY geo{0, 0, 0};
            if (RT_FAILURE(VDCreate(nullptr, VDTYPE_HDD, &pDisk))
                || RT_FAILURE(VDCreateBase(pDisk, pszFormat, (fQdi ? base : vmdkBase).c_str(), g_cbDisk,
                                           VD_IMAGE_FLAGS_NONE, "", &geo, &geo, nullptr, VD_OPEN_FLAGS_NORMAL, nullptr,
                                           nullptr)))
                std::abort();
            fill(pDisk, 0, 'b');
            if (RT_FAILURE(VDCreateDiff(pDisk, pszFormat, (fQdi ? diff : vmdkDiff).c_str(), VD_IMAGE_FLAGS_NONE, "",
                                        nullptr, nullptr, VD_OPEN_FLAGS_NORMAL, nullptr, nullptr)))
                std::abort();
            fill(pDisk, 2 * g_cbBlock, 'd');
            VDDestroy(pDisk);
        }
    }
    ~CloneFixture() { fs::remove_all(dir); }
    /**
     * Where this round's clone goes; the previous round's file is gone and written back first,
     * so that no round pays for another's write-back.
     */
    fs::path next(const char *pszExt)
    {
        fs::remove(dir / ("clone-" + std::to_string(iRound) + pszExt));
        ::sync();
        return dir / ("clone-" + std::to_string(++iRound) + pszExt);
    }
};

void BM_CloneThroughAClient(benchmark::State &state)
{
    CloneFixture fx;
    setenv("QUIL_USER_HOME", (fx.dir / "home").c_str(), 1);
    setenv("QUIL_COM_REGISTRY", (fx.dir / "registry").c_str(), 1);
    ComPtr<IQuillstone> pRoot;
    ComPtr<IMedium> pBase, pDiff;
    if (runServer({"--regserver"}, {}).rcExit != 0
        || FAILED(CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                   reinterpret_cast<void **>(pRoot.asOutParam())))
        || FAILED(pRoot->OpenMedium(com::Bstr(fx.base.c_str()).raw(), DeviceType_HardDisk, AccessMode_ReadWrite,
                                    FALSE, pBase.asOutParam()))
        || FAILED(pRoot->OpenMedium(com::Bstr(fx.diff.c_str()).raw(), DeviceType_HardDisk, AccessMode_ReadWrite,
                                    FALSE, pDiff.asOutParam())))
        state.SkipWithError("the server did not open the chain");
    ComPtr<IMedium> pTarget;
    for (auto _ : state)
    {
        state.PauseTiming();
        if (pTarget)
            pTarget->Close();
        pTarget.setNull();
        fs::path const target = fx.next(".qdi");
        if (pRoot)
            pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(target.c_str()).raw(), pTarget.asOutParam());
        state.ResumeTiming();
        ComPtr<IProgress> pProgress;
        LONG lResult = -1;
        if (!pDiff || !pTarget || FAILED(pDiff->CloneTo(pTarget, 0, nullptr, pProgress.asOutParam()))
            || FAILED(pProgress->WaitForCompletion(-1)) || FAILED(pProgress->get_ResultCode(&lResult))
            || lResult != S_OK)
            state.SkipWithError("cloning failed");
    }
    pTarget.setNull();
    pDiff.setNull();
    pBase.setNull();
    pRoot.setNull();
    waitForServerEnd(fx.dir / "home");
    unsetenv("QUIL_USER_HOME");
    unsetenv("QUIL_COM_REGISTRY");
}
BENCHMARK(BM_CloneThroughAClient)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_LibraryCopyAlone(benchmark::State &state)
{
    CloneFixture fx;
    for (auto _ : state)
    {
        state.PauseTiming();
        fs::path const target = fx.next(".qdi");
        state.ResumeTiming();
        // On a thread of its own like the server's task: the allocator serves a thread's
        // buffers differently from the main thread's.
        int rc = VINF_SUCCESS;
        std::thread([&] {
            PVDISK pFrom = nullptr, pTo = nullptr;
            rc = VDCreate(nullptr, VDTYPE_HDD, &pFrom);
            if (RT_SUCCESS(rc))
                rc = VDCreate(nullptr, VDTYPE_HDD, &pTo);
            if (RT_SUCCESS(rc))
                rc = VDOpen(pFrom, "QDI", fx.base.c_str(), VD_OPEN_FLAGS_READONLY, nullptr);
            if (RT_SUCCESS(rc))
                rc = VDOpen(pFrom, "QDI", fx.diff.c_str(), VD_OPEN_FLAGS_READONLY, nullptr);
            if (RT_SUCCESS(rc))
                rc = VDCopy(pFrom, VD_LAST_IMAGE, pTo, "QDI", target.c_str(), false, 0, 0, nullptr,
                            VD_OPEN_FLAGS_NORMAL, nullptr, nullptr, nullptr);
            VDDestroy(pTo);
            VDDestroy(pFrom);
        }).join();
        if (RT_FAILURE(rc))
            state.SkipWithError("copying failed");
    }
}
BENCHMARK(BM_LibraryCopyAlone)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_QemuImgConvertOfTheVmdkChain(benchmark::State &state)
{
    if (std::system("qemu-img --version >/dev/null 2>&1") != 0)
    {
        state.SkipWithError("qemu-img not installed");
        return;
    }
    CloneFixture fx;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::string const strCommand = "qemu-img convert -O vmdk '" + fx.vmdkDiff.string() + "' '"
                                       + fx.next(".vmdk").string() + "' >/dev/null 2>&1";
        state.ResumeTiming();
        if (std::system(strCommand.c_str()) != 0)
            state.SkipWithError("qemu-img convert failed");
    }
}
BENCHMARK(BM_QemuImgConvertOfTheVmdkChain)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (RT_FAILURE(RTR3InitWithProgramPath(argv[0])))
        return 1;
    registerQuilAPIProxies();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
