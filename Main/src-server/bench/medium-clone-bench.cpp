// Cloning a chain of two dynamic QDI images (1 GiB each, 256 MiB allocated in each) into a new
// QDI image by a client of the server program through the medium's CloneTo (request, task
// thread, progress) against the disk image library's VDCopy alone on identical files: at most
// 1.1 times as long (the "ratio" counter). qemu-img convert of the same chain as VMDK files runs beside them for
// comparison (scripts/bench; information only).
#include "../test/server-process.h"

#include <com/activation.h>
#include <ddu/vd.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <QuilAPI.h>

#include <rt/err.h>
#include <rt/thread.h>

#include <benchmark/benchmark.h>
#include <quil-bench.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

/** A 1 GiB disk with 256 MiB allocated; an eighth of both in the smoke run. */
uint64_t const g_cbDisk = uint64_t(quilBenchSmoke() ? 128 : 1024) << 20, g_cbBlock = 1 << 20,
               g_cbAllocated = uint64_t(quilBenchSmoke() ? 32 : 256) << 20;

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
        // tmpfs where there is one: see BM_CloneThroughAClientAgainstTheLibrary.
        std::string strTemplate = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        strTemplate += "/quil-clone-bench-XXXXXX";
        if (!mkdtemp(strTemplate.data()))
            std::abort();
        dir = strTemplate;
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

/** The server program with the fixture's chain open, for the rounds of one process. */
struct ClientSide
{
    ComPtr<IQuillstone> pRoot;
    ComPtr<IMedium> pBase, pDiff, pTarget;
    fs::path home;

    explicit ClientSide(const CloneFixture &fx) : home(fx.dir / "home")
    {
        setenv("QUIL_USER_HOME", home.c_str(), 1);
        setenv("QUIL_COM_REGISTRY", (fx.dir / "registry").c_str(), 1);
        if (runServer({"--regserver"}, {}).rcExit != 0
            || FAILED(CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                       reinterpret_cast<void **>(pRoot.asOutParam())))
            || FAILED(pRoot->OpenMedium(com::Bstr(fx.base.c_str()).raw(), DeviceType_HardDisk, AccessMode_ReadWrite,
                                        FALSE, pBase.asOutParam()))
            || FAILED(pRoot->OpenMedium(com::Bstr(fx.diff.c_str()).raw(), DeviceType_HardDisk, AccessMode_ReadWrite,
                                        FALSE, pDiff.asOutParam())))
            pDiff.setNull();
    }
    ~ClientSide()
    {
        pTarget.setNull();
        pDiff.setNull();
        pBase.setNull();
        pRoot.setNull();
        waitForServerEnd(home);
        unsetenv("QUIL_USER_HOME");
        unsetenv("QUIL_COM_REGISTRY");
    }
    /** The previous round's target closed and a new one made; not timed. */
    bool prepare(const fs::path &target)
    {
        if (pTarget)
            pTarget->Close();
        pTarget.setNull();
        return pRoot
               && SUCCEEDED(pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(target.c_str()).raw(),
                                                  pTarget.asOutParam()));
    }
    bool clone()
    {
        ComPtr<IProgress> pProgress;
        LONG lResult = -1;
        return pDiff && pTarget && SUCCEEDED(pDiff->CloneTo(pTarget, 0, nullptr, pProgress.asOutParam()))
               && SUCCEEDED(pProgress->WaitForCompletion(-1)) && SUCCEEDED(pProgress->get_ResultCode(&lResult))
               && lResult == S_OK;
    }
};

struct CopyJob
{
    const CloneFixture *pFx;
    const fs::path *pTarget;
};

int libraryCopy(RTTHREAD, void *pvUser) noexcept
{
    auto const *pJob = static_cast<const CopyJob *>(pvUser);
    PVDISK pFrom = nullptr, pTo = nullptr;
    int rc = VDCreate(nullptr, VDTYPE_HDD, &pFrom);
    if (RT_SUCCESS(rc))
        rc = VDCreate(nullptr, VDTYPE_HDD, &pTo);
    if (RT_SUCCESS(rc))
        rc = VDOpen(pFrom, "QDI", pJob->pFx->base.c_str(), VD_OPEN_FLAGS_READONLY, nullptr);
    if (RT_SUCCESS(rc))
        rc = VDOpen(pFrom, "QDI", pJob->pFx->diff.c_str(), VD_OPEN_FLAGS_READONLY, nullptr);
    if (RT_SUCCESS(rc))
        rc = VDCopy(pFrom, VD_LAST_IMAGE, pTo, "QDI", pJob->pTarget->c_str(), false, 0, 0, nullptr,
                    VD_OPEN_FLAGS_NORMAL, nullptr, nullptr, nullptr);
    VDDestroy(pTo);
    VDDestroy(pFrom);
    return rc;
}

/**
 * The library's copy alone, on a thread of the same type as the server's task thread: a thread
 * of its own is served differently by the allocator than the main thread, and the task thread
 * runs below normal priority, which on a busy machine costs it more than the copy's own work.
 */
bool copyWithTheLibrary(const CloneFixture &fx, const fs::path &target)
{
    CopyJob job{&fx, &target};
    RTTHREAD hThread = NIL_RTTHREAD;
    int rc = RTThreadCreate(&hThread, libraryCopy, &job, 0, RTTHREADTYPE_USER_BELOW_NORMAL, RTTHREADFLAGS_WAITABLE,
                            "LibraryCopy");
    int rcThread = VERR_INTERNAL_ERROR;
    if (RT_SUCCESS(rc))
        rc = RTThreadWait(hThread, RT_INDEFINITE_WAIT, &rcThread);
    return RT_SUCCESS(rc) && RT_SUCCESS(rcThread);
}

using Clock = std::chrono::steady_clock;

/**
 * Both ways of copying in one loop on the same files, taking turns which goes first: separate
 * runs drift apart with the load of the machine, interleaved rounds see the same. The files
 * live on tmpfs for the same reason (disk write-back made single rounds vary by a third). The
 * iteration time is the client's; "library_ms" is the library's mean and "ratio" the quotient
 * of the two sums.
 */
void BM_CloneThroughAClientAgainstTheLibrary(benchmark::State &state)
{
    CloneFixture fx;
    ClientSide client(fx);
    if (!client.pDiff)
        state.SkipWithError("the server did not open the chain");
    else
    {
        fs::path const warmUp = fx.next(".qdi");
        if (!client.prepare(warmUp) || !client.clone() || !copyWithTheLibrary(fx, fx.next(".qdi")))
            state.SkipWithError("the untimed first round failed");
    }
    Clock::duration sumClient{}, sumLibrary{};
    bool fClientFirst = true;
    for (auto _ : state)
    {
        Clock::duration dClient{}, dLibrary{};
        for (int iTurn = 0; iTurn < 2; iTurn++)
        {
            bool const fClient = (iTurn == 0) == fClientFirst;
            fs::path const target = fx.next(".qdi");
            if (fClient && !client.prepare(target))
                state.SkipWithError("the server did not create the target");
            Clock::time_point const start = Clock::now();
            bool const fOk = fClient ? client.clone() : copyWithTheLibrary(fx, target);
            (fClient ? dClient : dLibrary) = Clock::now() - start;
            if (!fOk)
                state.SkipWithError(fClient ? "cloning failed" : "copying failed");
        }
        fClientFirst = !fClientFirst;
        sumClient += dClient, sumLibrary += dLibrary;
        state.SetIterationTime(std::chrono::duration<double>(dClient).count());
    }
    double const cIterations = double(state.iterations() ? state.iterations() : 1);
    state.counters["library_ms"] = std::chrono::duration<double, std::milli>(sumLibrary).count() / cIterations;
    state.counters["ratio"] =
        sumLibrary.count() ? std::chrono::duration<double>(sumClient) / std::chrono::duration<double>(sumLibrary) : 0;
}
BENCHMARK(BM_CloneThroughAClientAgainstTheLibrary)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(8))->UseManualTime();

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
BENCHMARK(BM_QemuImgConvertOfTheVmdkChain)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(5))->UseRealTime();

} // namespace
