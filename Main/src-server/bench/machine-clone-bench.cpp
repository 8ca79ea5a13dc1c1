// Cloning a machine whose one disk is a dynamic QDI image of 1 GiB with 512 MiB written, by a
// client of the server program through the machine's CloneTo (plan, thread, settings file),
// against the medium's CloneTo of the same image by the same client: at most 1.1 times as long
// (the "ratio" counter).
#include "alpha-machine.h"

#include <com/activation.h>
#include <ddu/vd.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/safearray.h>
#include <QuilAPI.h>

#include <rt/err.h>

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

/** A 1 GiB disk with 512 MiB written; an eighth of both in the smoke run. */
uint64_t const g_cbDisk = uint64_t(quilBenchSmoke() ? 128 : 1024) << 20, g_cbBlock = 1 << 20,
               g_cbWritten = uint64_t(quilBenchSmoke() ? 64 : 512) << 20;

/** The machine "Alpha" with its disk, on tmpfs where there is one, and the server serving it. */
struct MachineCloneFixture
{
    fs::path dir, home, alphaFolder;
    ComPtr<IQuillstone> pRoot;
    ComPtr<IMachine> pAlpha;
    ComPtr<IMedium> pDisk;
    unsigned iRound = 0;

    MachineCloneFixture()
    {
        std::string strTemplate = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        strTemplate += "/quil-machine-clone-bench-XXXXXX";
        if (!mkdtemp(strTemplate.data()))
            std::abort();
        dir = strTemplate, home = dir / "home", alphaFolder = dir / "vms/Alpha";
        fs::create_directories(home);
        fs::create_directories(alphaFolder);
        com::Guid const idDisk = snapfix::newId();
        PVDISK pVd = nullptr;
        VDGEOMETRY geo{0, 0, 0};
        RTUUIDVALUE const uuid = idDisk.raw();
        if (RT_FAILURE(VDCreate(nullptr, VDTYPE_HDD, &pVd))
            || RT_FAILURE(VDCreateBase(pVd, "QDI", (alphaFolder / "Alpha.qdi").c_str(), g_cbDisk, VD_IMAGE_FLAGS_NONE,
                                       "", &geo, &geo, &uuid, VD_OPEN_FLAGS_NORMAL, nullptr, nullptr)))
            std::abort();
        std::vector<char> abData(g_cbBlock, 'a');
        for (uint64_t off = 0; off < g_cbWritten; off += g_cbBlock)
            if (RT_FAILURE(VDWrite(pVd, off * 2, abData.data(), g_cbBlock)))
                std::abort();
        VDDestroy(pVd);

        writeAlphaSettings(alphaFolder, idDisk);
        if (!serveAlpha(dir, home, alphaFolder, pRoot, pAlpha)
            || FAILED(pAlpha->GetMedium(com::Bstr("SATA").raw(), 0, 0, pDisk.asOutParam())))
            pDisk.setNull();
    }
    ~MachineCloneFixture()
    {
        pCopy.setNull();
        pTarget.setNull();
        pDisk.setNull();
        pAlpha.setNull();
        pRoot.setNull();
        waitForServerEnd(home);
        unsetenv("QUIL_USER_HOME");
        unsetenv("QUIL_COM_REGISTRY");
        fs::remove_all(dir);
    }
    /** The round's target, an unregistered machine or a medium to be created; not timed. */
    bool prepare(bool fMachine, const fs::path &folder)
    {
        pTarget.setNull();
        pCopy.setNull();
        std::string const strName = folder.filename().string();
        if (fMachine)
            return SUCCEEDED(pRoot->CreateMachine(com::Bstr((folder / (strName + ".quil")).c_str()).raw(),
                                                  com::Bstr(strName.c_str()).raw(), com::Bstr("").raw(),
                                                  com::Bstr("").raw(), FALSE, pTarget.asOutParam()));
        return SUCCEEDED(pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr((folder / "copy.qdi").c_str()).raw(),
                                               pCopy.asOutParam()));
    }
    bool clone(bool fMachine)
    {
        ComPtr<IProgress> pProgress;
        com::SafeArray<CloneOptions> options;
        LONG lResult = -1;
        HRESULT const hrc = fMachine ? pAlpha->CloneTo(pTarget, CloneMode_MachineState, options.array(),
                                                       pProgress.asOutParam())
                                     : pDisk->CloneTo(pCopy, 0, nullptr, pProgress.asOutParam());
        return SUCCEEDED(hrc) && SUCCEEDED(pProgress->WaitForCompletion(-1))
               && SUCCEEDED(pProgress->get_ResultCode(&lResult)) && lResult == S_OK;
    }
    /** The round's copy closed and deleted, written back first; not timed. */
    void clearRound(const fs::path &folder)
    {
        if (pTarget && !pCopy)
            pTarget->GetMedium(com::Bstr("SATA").raw(), 0, 0, pCopy.asOutParam());
        if (pCopy)
            pCopy->Close();
        pCopy.setNull();
        pTarget.setNull();
        fs::remove_all(folder);
        ::sync();
    }
    ComPtr<IMachine> pTarget;
    ComPtr<IMedium> pCopy;
};

using Clock = std::chrono::steady_clock;

/**
 * Both ways in one loop, taking turns which goes first, so that both see the same load. The
 * iteration time is the machine clone's; "medium_ms" is the medium clone's mean and "ratio" the
 * quotient of the two sums.
 */
void BM_MachineCloneAgainstTheMediumCloneOfItsDisk(benchmark::State &state)
{
    MachineCloneFixture fx;
    if (!fx.pDisk)
        state.SkipWithError("the server did not open the machine");
    Clock::duration sumMachine{}, sumMedium{};
    bool fMachineFirst = true;
    fs::path lastFolder;
    for (auto _ : state)
    {
        Clock::duration dMachine{}, dMedium{};
        for (int iTurn = 0; iTurn < 2; iTurn++)
        {
            bool const fMachine = (iTurn == 0) == fMachineFirst;
            fx.clearRound(lastFolder);
            lastFolder = fx.dir / "vms" / ("Beta" + std::to_string(++fx.iRound));
            fs::create_directories(lastFolder);
            if (!fx.prepare(fMachine, lastFolder))
                state.SkipWithError("the target was not made");
            Clock::time_point const start = Clock::now();
            bool const fOk = fx.clone(fMachine);
            (fMachine ? dMachine : dMedium) = Clock::now() - start;
            if (!fOk)
                state.SkipWithError(fMachine ? "the machine clone failed" : "the medium clone failed");
        }
        fMachineFirst = !fMachineFirst;
        sumMachine += dMachine, sumMedium += dMedium;
        state.SetIterationTime(std::chrono::duration<double>(dMachine).count());
    }
    fx.clearRound(lastFolder);
    double const cIterations = double(state.iterations() ? state.iterations() : 1);
    state.counters["medium_ms"] = std::chrono::duration<double, std::milli>(sumMedium).count() / cIterations;
    state.counters["ratio"] =
        sumMedium.count() ? std::chrono::duration<double>(sumMachine) / std::chrono::duration<double>(sumMedium) : 0;
}
BENCHMARK(BM_MachineCloneAgainstTheMediumCloneOfItsDisk)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(6))->UseManualTime();

} // namespace
