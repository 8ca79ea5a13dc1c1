// The redirector's data path beside the host's own calls on the same files: sequential 1 MiB
// writes and reads in 64 KiB requests through a program on \\quilsvr\bench against pwrite and
// pread, and a listing of 1,000 files against readdir. Printed at the end: each redirector
// time over its host counterpart's.
#include <guestdev/integration-device.h>
#include <guestdev/service-connector.h>

#include <hgsvc/shared-folders-svc.h>
#include <hgsvc/svc-helpers.h>

#include <rdbss/mup.h>

#include <nt/fileinfo.h>
#include <nt/sim.h>
#include <nt/status.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr ULONG kcbChunk = 64 * 1024;
constexpr ULONG kcbFile = 1024 * 1024;
constexpr unsigned kcListed = 1000;
constexpr char16_t kwszGuestHardwareId[] = u"PCI\\VEN_80EE&DEV_CAFE";

std::vector<uint8_t> BenchString(const std::string &text)
{
    uint16_t const cbText = uint16_t(text.size() * 2), cbSize = uint16_t(cbText + 2);
    std::vector<uint8_t> ab(4u + cbSize, 0);
    std::memcpy(&ab[0], &cbSize, 2);
    std::memcpy(&ab[2], &cbText, 2);
    for (size_t i = 0; i < text.size(); i++)
        ab[4 + 2 * i] = uint8_t(text[i]);
    return ab;
}

/** The guest world once for all runs: the kernel, the device with the service, the guest driver,
 *  the redirector, a program, and the share's folder with its files. */
struct BenchWorld
{
    std::filesystem::path home;
    std::unique_ptr<guestdev::IntegrationDevice> pDev;
    std::unique_ptr<guestdev::ServiceConnector> pService;
    std::unique_ptr<ntsim::Process> pProcess;
    PDRIVER_OBJECT pGuestDriver = nullptr;
    PDEVICE_OBJECT pPdo = nullptr;
    PDRIVER_OBJECT pSfDriver = nullptr;
    bool fReady = false;

    BenchWorld()
    {
        ntsim::Config cfg;
        cfg.fManualTime = false;
        ntsim::Start(cfg);
        char szTemplate[] = "/tmp/quilsf-bench-XXXXXX";
        if (!mkdtemp(szTemplate))
            return;
        home = szTemplate;
        std::filesystem::create_directories(home / "bench" / "many");
        for (unsigned i = 0; i < kcListed; i++)
            close(open((home / "bench" / "many" / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        pDev = std::make_unique<guestdev::IntegrationDevice>();
        pService = std::make_unique<guestdev::ServiceConnector>(*pDev, QUIL_SF_SERVICE, "QuilSharedFolders");
        std::vector<uint8_t> abPath = BenchString((home / "bench").string()), abName = BenchString("bench");
        QUILHGCMSVCPARM aParms[4];
        hgsvc::setPtr(aParms[0], abPath.data(), uint32_t(abPath.size()));
        hgsvc::setPtr(aParms[1], abName.data(), uint32_t(abName.size()));
        hgsvc::setU32(aParms[2], 1);
        hgsvc::setU32(aParms[3], 0);
        NTSTATUS rc;
        if (pService->HostCall(QUIL_SF_HOST_FN_ADD_MAPPING, 4, aParms) < 0
            || !(pGuestDriver = ntsim::LoadDriver(QUIL_QUILGUEST_IMAGE, u"\\Driver\\QuilGuest", &rc)))
            return;
        ntsim::RegisterHardwareId(kwszGuestHardwareId, pGuestDriver);
        pPdo = ntsim::PnpCreateDevice(kwszGuestHardwareId, &rc);
        if (!pPdo || ntsim::PnpStart(pPdo, pDev->Resources(), pDev->Resources()) != STATUS_SUCCESS)
            return;
        mupsim::Start();
        if (!(pSfDriver = ntsim::LoadDriver(QUIL_SF_IMAGE, u"\\Driver\\QuilSF", &rc)))
            return;
        pProcess = ntsim::CreateProcess();
        fReady = true;
    }
    ~BenchWorld()
    {
        // Everything goes as the drivers' unloading takes it: their threads end with them.
        pProcess.reset();
        if (pSfDriver)
            ntsim::UnloadDriver(pSfDriver);
        if (pPdo)
            ntsim::PnpRemove(pPdo, false);
        if (pGuestDriver)
            ntsim::UnloadDriver(pGuestDriver);
        ntsim::Stop();
        pService.reset();
        pDev.reset();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
};

/** Made at the first use; main ends it before the program's end takes the simulated kernel's
 *  own state away. */
std::unique_ptr<BenchWorld> g_pWorld;

BenchWorld &World()
{
    if (!g_pWorld)
        g_pWorld = std::make_unique<BenchWorld>();
    return *g_pWorld;
}

HANDLE OpenData(ULONG uDisposition)
{
    ntsim::CreateParams params;
    params.disposition = uDisposition;
    HANDLE h = nullptr;
    World().pProcess->Create(u"\\\\quilsvr\\bench\\data.bin", &h, params);
    return h;
}

void BM_RedirectorWrite(benchmark::State &state)
{
    if (!World().fReady)
        return state.SkipWithError("the guest world did not start");
    HANDLE h = OpenData(FILE_OVERWRITE_IF);
    std::vector<char> ab(kcbChunk, 'w');
    for (auto _ : state)
        for (ULONG off = 0; off < kcbFile; off += kcbChunk)
        {
            ULONG cb = 0;
            World().pProcess->WriteAt(h, off, ab.data(), kcbChunk, &cb);
        }
    World().pProcess->Close(h);
    state.SetBytesProcessed(int64_t(state.iterations()) * kcbFile);
}

void BM_RedirectorRead(benchmark::State &state)
{
    if (!World().fReady)
        return state.SkipWithError("the guest world did not start");
    HANDLE h = OpenData(FILE_OPEN_IF);
    std::vector<char> ab(kcbChunk);
    for (auto _ : state)
        for (ULONG off = 0; off < kcbFile; off += kcbChunk)
        {
            ULONG cb = 0;
            World().pProcess->ReadAt(h, off, ab.data(), kcbChunk, &cb);
        }
    World().pProcess->Close(h);
    state.SetBytesProcessed(int64_t(state.iterations()) * kcbFile);
}

void BM_HostWrite(benchmark::State &state)
{
    int fd = open((World().home / "bench" / "host.bin").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    std::vector<char> ab(kcbChunk, 'w');
    for (auto _ : state)
        for (ULONG off = 0; off < kcbFile; off += kcbChunk)
            benchmark::DoNotOptimize(pwrite(fd, ab.data(), kcbChunk, off));
    close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * kcbFile);
}

void BM_HostRead(benchmark::State &state)
{
    int fd = open((World().home / "bench" / "host.bin").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    std::vector<char> ab(kcbChunk, 'w');
    for (ULONG off = 0; off < kcbFile; off += kcbChunk)
        benchmark::DoNotOptimize(pwrite(fd, ab.data(), kcbChunk, off));
    for (auto _ : state)
        for (ULONG off = 0; off < kcbFile; off += kcbChunk)
            benchmark::DoNotOptimize(pread(fd, ab.data(), kcbChunk, off));
    close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * kcbFile);
}

void BM_RedirectorList(benchmark::State &state)
{
    if (!World().fReady)
        return state.SkipWithError("the guest world did not start");
    std::vector<uint8_t> ab(kcbChunk);
    for (auto _ : state)
    {
        ntsim::CreateParams params;
        params.options |= 0x1;   // a directory
        HANDLE h = nullptr;
        World().pProcess->Create(u"\\\\quilsvr\\bench\\many\\", &h, params);
        ULONG cb = 0;
        while (World().pProcess->QueryDirectory(h, FileBothDirectoryInformation, ab.data(), kcbChunk, nullptr, 0, 0, &cb)
               == STATUS_SUCCESS)
            benchmark::DoNotOptimize(cb);
        World().pProcess->Close(h);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kcListed);
}

void BM_HostList(benchmark::State &state)
{
    std::string const folder = (World().home / "bench" / "many").string();
    for (auto _ : state)
    {
        DIR *pDir = opendir(folder.c_str());
        while (struct dirent *pEnt = readdir(pDir))
            benchmark::DoNotOptimize(pEnt);
        closedir(pDir);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kcListed);
}

BENCHMARK(BM_RedirectorWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedirectorRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedirectorList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostList)->Unit(benchmark::kMicrosecond);

/** Prints as usual and keeps each run's time for the ratios. */
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void Ratios() const
    {
        for (const char *pszWhat : {"Write", "Read", "List"})
        {
            auto ours = m_times.find(std::string("BM_Redirector") + pszWhat);
            auto host = m_times.find(std::string("BM_Host") + pszWhat);
            if (ours != m_times.end() && host != m_times.end() && host->second > 0)
                printf("%s: redirector / host = %.1f\n", pszWhat, ours->second / host->second);
        }
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_pWorld.reset();
    reporter.Ratios();
    benchmark::Shutdown();
    return 0;
}
