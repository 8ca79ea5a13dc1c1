// A machine file with a chain of 100 snapshots (each the child of the previous), as the API server
// loads every machine at start-up. Loading is timed against a plain libxml2 parse of the same
// bytes (goal: at most twice its time); saving (building the document and serialising it,
// without the file write and its fsync) against serialising the finished document alone. Each
// pair is measured side by side in one loop; the counters give both times, their ratio and the
// cost per snapshot. And the global file with thousands of machines, which every registration
// saves: the times of building and of serialising its document.
#include <settings/machine-config-file.h>
#include <settings/main-config-file.h>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

constexpr int kSnapshots = 100;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point Start)
{
    return std::chrono::duration<double>(Clock::now() - Start).count();
}

/** A hardware record off its defaults in the places a real machine is. */
settings::Hardware hardware(uint32_t ulMemory)
{
    settings::Hardware Hw;
    Hw.ulMemorySizeMB = ulMemory;
    Hw.cCPUs = 2;
    settings::NetworkAdapter Nic;
    Nic.fEnabled = true;
    Nic.mode = NetworkAttachmentType_NAT;
    Nic.strMACAddress = "080027000001";
    Hw.llNetworkAdapters.push_back(Nic);
    Hw.llSharedFolders.push_back({"home", "/home/u", true, true});
    return Hw;
}

settings::Storage storage(int iNo)
{
    settings::StorageController Ctl;
    Ctl.strName = "SATA Controller";
    Ctl.storageBus = StorageBus_SATA;
    Ctl.controllerType = StorageControllerType_IntelAhci;
    settings::AttachedDevice Disk;
    Disk.deviceType = DeviceType_HardDisk;
    char szUuid[64];
    std::snprintf(szUuid, sizeof(szUuid), "77777777-0000-0000-0000-%012d", iNo);
    Disk.uuid = com::Guid(szUuid);
    Ctl.llAttachedDevices.push_back(Disk);
    settings::AttachedDevice Dvd;
    Dvd.deviceType = DeviceType_DVD;
    Dvd.lPort = 1;
    Ctl.llAttachedDevices.push_back(Dvd);
    settings::Storage Storage;
    Storage.llStorageControllers.push_back(Ctl);
    return Storage;
}

/** The path of a machine file with the chain, written once per run. */
const std::string &machineFile()
{
    static const std::string s_strPath = [] {
        static char s_szDir[] = "/tmp/quilmachine-bench-XXXXXX";
        const std::string strPath = std::string(mkdtemp(s_szDir)) + "/chain.quil";
        std::atexit([] { std::filesystem::remove_all(s_szDir); });
        settings::MachineConfigFile File;
        File.uuid = com::Guid("66666666-0000-0000-0000-000000000001");
        File.userData.strName = "chain";
        File.userData.strOsType = "Linux26_64";
        File.hardwareMachine = hardware(2048);
        File.storageMachine = storage(0);
        std::list<settings::Snapshot> *pList = &File.llFirstSnapshot;
        for (int i = 1; i <= kSnapshots; i++)
        {
            settings::Snapshot Snap;
            char szUuid[64];
            std::snprintf(szUuid, sizeof(szUuid), "55555555-0000-0000-0000-%012d", i);
            Snap.uuid = com::Guid(szUuid);
            Snap.strName.printf("Snapshot %d", i);
            Snap.strDescription = "Taken before an update";
            Snap.timestamp = RTTIMEVALUE{(1700000000 + i) * INT64_C(1000000000)};
            Snap.hardware = hardware(2048);
            Snap.storage = storage(i);
            pList->push_back(Snap);
            pList = &pList->back().llChildSnapshots;
        }
        File.write(com::Utf8Str(strPath.c_str()));
        return strPath;
    }();
    return s_strPath;
}

std::string fileBytes()
{
    std::ifstream In(machineFile(), std::ios::binary);
    std::stringstream Ss;
    Ss << In.rdbuf();
    return Ss.str();
}

void setCounters(benchmark::State &rState, double secOurs, double secBase, const char *pszBase)
{
    const double cIter = static_cast<double>(rState.iterations());
    rState.counters["ours_us"] = secOurs / cIter * 1e6;
    rState.counters[pszBase] = secBase / cIter * 1e6;
    rState.counters["ratio"] = secOurs / secBase;
    rState.counters["per_snapshot_us"] = secOurs / cIter / kSnapshots * 1e6;
}

void BM_LoadAgainstPlainParse(benchmark::State &rState)
{
    const com::Utf8Str strPath(machineFile().c_str());
    const std::string strBytes = fileBytes();
    double secOurs = 0, secBase = 0;
    for (auto _ : rState)
    {
        Clock::time_point Start = Clock::now();
        settings::MachineConfigFile File(&strPath);
        benchmark::DoNotOptimize(File.llFirstSnapshot.size());
        secOurs += secondsSince(Start);

        Start = Clock::now();
        xmlDocPtr pDoc = xmlReadMemory(strBytes.data(), static_cast<int>(strBytes.size()), "chain.quil", nullptr,
                                       XML_PARSE_NONET);
        benchmark::DoNotOptimize(pDoc);
        xmlFreeDoc(pDoc);
        secBase += secondsSince(Start);
    }
    setCounters(rState, secOurs, secBase, "libxml2_us");
}
BENCHMARK(BM_LoadAgainstPlainParse)->Unit(benchmark::kMillisecond);

void BM_SaveAgainstSerialisation(benchmark::State &rState)
{
    const com::Utf8Str strPath(machineFile().c_str());
    settings::MachineConfigFile File(&strPath);
    double secOurs = 0, secBase = 0;
    for (auto _ : rState)
    {
        // What write does before the file write: the version, the document, the machine.
        Clock::time_point Start = Clock::now();
        File.raiseVersionForFeatures();
        File.createDocumentForWriting();
        File.storeMachineElement(*File.baseData().pRootElement->createChild("Machine"),
                                 settings::MachineConfigFile::StoreMachine_WithSnapshots
                                     | settings::MachineConfigFile::StoreMachine_WithMediaRegistry,
                                 nullptr);
        xml::XmlMemWriter Writer;
        void *pv = nullptr;
        size_t cb = 0;
        Writer.write(*File.baseData().pDocument, &pv, &cb);
        benchmark::DoNotOptimize(pv);
        secOurs += secondsSince(Start);

        Start = Clock::now();
        xml::XmlMemWriter Plain;
        Plain.write(*File.baseData().pDocument, &pv, &cb);
        benchmark::DoNotOptimize(pv);
        secBase += secondsSince(Start);
        File.freeDocument();
    }
    setCounters(rState, secOurs, secBase, "serialise_us");
}
BENCHMARK(BM_SaveAgainstSerialisation)->Unit(benchmark::kMillisecond);

// The global file with 3,200 registered machines, as each registration saves it: building its
// document against serialising the document (information only).
void BM_GlobalFileBuildAndSerialise(benchmark::State &rState)
{
    settings::MainConfigFile File(nullptr);
    for (int i = 0; i < 3200; i++)
    {
        char szUuid[64];
        std::snprintf(szUuid, sizeof(szUuid), "44444444-0000-0000-0000-%012d", i);
        File.machineEntries.push_back(settings::MachineRegistryEntry{
            com::Guid(szUuid), com::Utf8StrFmt("/home/user/Quillstone VMs/vm%d/vm%d.quil", i, i)});
    }
    const com::Utf8Str strPath("/tmp/never-written/Quillstone.xml");
    double secBuild = 0, secText = 0;
    for (auto _ : rState)
    {
        Clock::time_point Start = Clock::now();
        settings::PreparedWrite Prepared = File.prepareWrite(strPath);
        secBuild += secondsSince(Start);
        Start = Clock::now();
        Prepared.serialise();
        secText += secondsSince(Start);
    }
    const double cIter = static_cast<double>(rState.iterations());
    rState.counters["build_us"] = secBuild / cIter * 1e6;
    rState.counters["serialise_us"] = secText / cIter * 1e6;
}
BENCHMARK(BM_GlobalFileBuildAndSerialise)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
