// Exporting a machine whose one disk is a dynamic QDI image of 1 GiB (its first half written,
// the rest never) as an OVA with a manifest, by a client of the server program (Export, Write:
// descriptor, stream-optimized VMDK through the SHA-1 chain, archive, manifest), against
// qemu-img converting the same bytes from a raw file to a stream-optimized VMDK followed by
// sha1sum of the result: at most 0.06 times as long on four processors (the "ratio" counter,
// `taskset -c 0-3`). The written half is pseudo-random (/0: what does not compress) or
// text-like (/1: words that deflate shrinks about threefold). A plain package of the same
// machine runs beside them: "spool_share" is the part of the OVA's time that the plain package
// does not spend, which is what putting the image into the archive costs (about nothing since
// the image is written into the archive as it is made).
#include "alpha-machine.h"

#include <com/activation.h>
#include <ddu/vd.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <QuilAPI.h>

#include <rt/err.h>

#include <benchmark/benchmark.h>
#include <quil-bench.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr uint64_t g_cbExportBlock = 1 << 20;
// The smoke run exports a disk of 64 MiB holding 32.
uint64_t const g_cbExportDisk = quilBenchSmoke() ? uint64_t(64) << 20 : uint64_t(1) << 30;
uint64_t const g_cbExportData = g_cbExportDisk / 2;

/** Alpha with its disk and the raw file of the same bytes, on tmpfs where there is one. */
struct ApplianceExportFixture
{
    fs::path dir, home, alphaFolder, raw;
    ComPtr<IQuillstone> pRoot;
    ComPtr<IMachine> pAlpha;
    unsigned iRound = 0;

    explicit ApplianceExportFixture(bool fText)
    {
        std::string strTemplate = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        strTemplate += "/quil-appliance-export-bench-XXXXXX";
        if (!mkdtemp(strTemplate.data()))
            std::abort();
        dir = strTemplate, home = dir / "home", alphaFolder = dir / "vms/Alpha", raw = dir / "disk.raw";
        fs::create_directories(home);
        fs::create_directories(alphaFolder);
        fs::create_directories(dir / "out");
        com::Guid const idDisk = snapfix::newId();
        PVDISK pVd = nullptr;
        VDGEOMETRY geo{0, 0, 0};
        RTUUIDVALUE const uuid = idDisk.raw();
        if (RT_FAILURE(VDCreate(nullptr, VDTYPE_HDD, &pVd))
            || RT_FAILURE(VDCreateBase(pVd, "QDI", (alphaFolder / "Alpha.qdi").c_str(), g_cbExportDisk,
                                       VD_IMAGE_FLAGS_NONE, "", &geo, &geo, &uuid, VD_OPEN_FLAGS_NORMAL, nullptr,
                                       nullptr)))
            std::abort();
        std::vector<uint32_t> au(g_cbExportBlock / sizeof(uint32_t));
        uint32_t u = 1;
        std::ofstream rawFile(raw, std::ios::binary);
        static const char *const s_apszWords[] = {"the ", "machine ", "disk ", "of ", "a ", "guest ", "runs ",
                                                  "settings ", "and ", "file ", "network ", "to ", "\n", "host "};
        for (uint64_t off = 0; off < g_cbExportData; off += g_cbExportBlock)
        {
            if (!fText)
                for (uint32_t &uWord : au)
                    uWord = u = u * 1664525u + 1013904223u;
            else
            {
                char *pch = reinterpret_cast<char *>(au.data()), *const pchEnd = pch + g_cbExportBlock;
                while (pch < pchEnd)
                {
                    u = u * 1664525u + 1013904223u;
                    const char *psz = s_apszWords[(u >> 16) % (sizeof(s_apszWords) / sizeof(s_apszWords[0]))];
                    while (*psz && pch < pchEnd)
                        *pch++ = *psz++;
                }
            }
            if (RT_FAILURE(VDWrite(pVd, off, au.data(), g_cbExportBlock)))
                std::abort();
            rawFile.write(reinterpret_cast<const char *>(au.data()), std::streamsize(g_cbExportBlock));
        }
        rawFile.close();
        fs::resize_file(raw, g_cbExportDisk); // the zero half as a hole, as the QDI image leaves it
        VDDestroy(pVd);

        writeAlphaSettings(alphaFolder, idDisk);
        if (!serveAlpha(dir, home, alphaFolder, pRoot, pAlpha))
            pAlpha.setNull();
    }
    ~ApplianceExportFixture()
    {
        pAlpha.setNull();
        pRoot.setNull();
        waitForServerEnd(home);
        unsetenv("QUIL_USER_HOME");
        unsetenv("QUIL_COM_REGISTRY");
        fs::remove_all(dir);
    }
    /** A new empty folder for the round, the previous one gone and written back; not timed. */
    fs::path nextFolder()
    {
        fs::remove_all(dir / "out");
        ::sync();
        fs::path const out = dir / "out" / std::to_string(++iRound);
        fs::create_directories(out);
        return out;
    }
    bool exportTo(const fs::path &target)
    {
        ComPtr<IAppliance> pAppliance;
        ComPtr<IVirtualSystemDescription> pDesc;
        ComPtr<IProgress> pProgress;
        LONG lResult = -1;
        return pAlpha && SUCCEEDED(pRoot->CreateAppliance(pAppliance.asOutParam()))
               && SUCCEEDED(pAlpha->Export(pAppliance, com::Bstr(target.c_str()).raw(), pDesc.asOutParam()))
               && SUCCEEDED(pAppliance->Write(com::Bstr("ovf-1.0").raw(), TRUE, com::Bstr(target.c_str()).raw(),
                                              pProgress.asOutParam()))
               && SUCCEEDED(pProgress->WaitForCompletion(-1)) && SUCCEEDED(pProgress->get_ResultCode(&lResult))
               && lResult == S_OK;
    }
    bool convertWithQemu(const fs::path &folder) const
    {
        std::string const strTarget = (folder / "disk.vmdk").string();
        std::string const strCommand = "qemu-img convert -f raw -O vmdk -o subformat=streamOptimized '" + raw.string()
                                     + "' '" + strTarget + "' && sha1sum '" + strTarget + "' > /dev/null";
        return std::system(strCommand.c_str()) == 0;
    }
};

using Clock = std::chrono::steady_clock;

/**
 * The three ways in one loop, taking turns which goes first, so that all see the same load.
 * The iteration time is the OVA's; "qemu_ms" and "plain_ms" are the others' means.
 */
void BM_OvaExportAgainstQemuImgAndSha1sum(benchmark::State &state)
{
    ApplianceExportFixture fx(state.range(0) != 0);
    if (!fx.pAlpha)
        state.SkipWithError("the server did not register the machine");
    else if (!fx.convertWithQemu(fx.nextFolder()))
        state.SkipWithError("qemu-img or sha1sum failed");
    Clock::duration sumOva{}, sumQemu{}, sumPlain{};
    unsigned iFirst = 0;
    for (auto _ : state)
    {
        Clock::duration d[3]{};
        for (unsigned iTurn = 0; iTurn < 3; iTurn++)
        {
            unsigned const iWay = (iTurn + iFirst) % 3;
            fs::path const folder = fx.nextFolder();
            Clock::time_point const start = Clock::now();
            bool const fOk = iWay == 0   ? fx.exportTo(folder / "Pack.ova")
                           : iWay == 1 ? fx.convertWithQemu(folder)
                                       : fx.exportTo(folder / "Pack.ovf");
            d[iWay] = Clock::now() - start;
            if (!fOk)
                state.SkipWithError(iWay == 1 ? "qemu-img or sha1sum failed" : "the export failed");
        }
        iFirst = (iFirst + 1) % 3;
        sumOva += d[0], sumQemu += d[1], sumPlain += d[2];
        state.SetIterationTime(std::chrono::duration<double>(d[0]).count());
    }
    double const cIterations = double(state.iterations() ? state.iterations() : 1);
    state.counters["qemu_ms"] = std::chrono::duration<double, std::milli>(sumQemu).count() / cIterations;
    state.counters["plain_ms"] = std::chrono::duration<double, std::milli>(sumPlain).count() / cIterations;
    state.counters["ratio"] =
        sumQemu.count() ? std::chrono::duration<double>(sumOva) / std::chrono::duration<double>(sumQemu) : 0;
    state.counters["spool_share"] =
        sumOva.count() ? std::chrono::duration<double>(sumOva - sumPlain) / std::chrono::duration<double>(sumOva) : 0;
}
BENCHMARK(BM_OvaExportAgainstQemuImgAndSha1sum)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quilBenchIterations(3))
    ->UseManualTime();

} // namespace
