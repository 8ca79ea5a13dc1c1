// The server program at scale (scripts/bench; information only):
// - starting it for a client with 1,000 registered machines, until the first call is answered,
//   against parsing the same 1,001 settings files with libxml2 alone: the goal is at most 2x
//   (with no machines, and reading the files into their settings records, to show what it costs);
// - registering machines from 16 clients at once until 3,200 are registered (each registration
//   records what it makes, makes the machine's folder, writes its file and has the global file,
//   which grows with every machine, hold it before the call returns), against the same durable
//   work done bare by 16 threads of the benchmark, sharing nothing (for each registration a
//   record written, flushed, renamed into a records folder and that folder flushed; the
//   machine's folder made, its 2 KiB settings file written, flushed and renamed onto its name,
//   the folder and its parent flushed; a 2 KiB list file written, flushed, renamed onto its
//   name and its folder flushed; the record removed), the two in turn: "of_bare" is the bare
//   work's time over the registrations', goal at least 0.8 as the median of five runs and no
//   run under 0.5 at a load of at most 15 ("ratio" is its inverse), also with busy loops beside
//   it (QUIL_BENCH_BUSY_LOOPS);
// - the same registrations into a home that holds 3,000 machines already, against those into an
//   empty home, in turn: "of_empty" is the empty home's time over the full one's, goal at least
//   0.9 as the median of five runs.
#include "../test/server-process.h"

#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/utf8str.h>
#include <glue/safearray.h>
#include <settings/machine-config-file.h>
#include <settings/main-config-file.h>
#include <QuilAPI.h>

#include <rt/err.h>
#include <rt/uuid.h>

#include <benchmark/benchmark.h>
#include <quil-bench-busy.h>
#include <quil-bench.h>
#include <libxml/parser.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The smoke run starts with a tenth of the machines and registers a tenth as many.
int const kcMachines = quilBenchSmoke() ? 100 : 1000;
constexpr int kcClients = 16;
int const kcRegistrationsPerClient = quilBenchSmoke() ? 20 : 200;

/** A home folder and registry store of the benchmark's own, with the server registered there. */
struct ServerHome
{
    TestFolder folder;
    fs::path home = folder.path() / "home";
    std::vector<fs::path> files; ///< the global file and every machine's

    ServerHome()
    {
        fs::create_directories(home);
        if (registerServerIn(folder.path()) != 0)
            std::abort();
    }
    ~ServerHome() { endServerIn(home); }

    /** Registers cMachines machines in the global file, each with a settings file of its own. */
    void addMachines(int cMachines)
    {
        settings::MainConfigFile global(nullptr);
        for (int i = 0; i < cMachines; ++i)
        {
            settings::MachineConfigFile machine(nullptr);
            RTUUIDVALUE uuid;
            RTUuidCreate(&uuid);
            machine.uuid = com::Guid(uuid);
            machine.userData.strName = com::Utf8StrFmt("vm%d", i);
            machine.userData.strOsType = "WindowsXP";
            machine.hardwareMachine.ulMemorySizeMB = 512;
            fs::path const file = home / "vms" / machine.userData.strName.c_str()
                                / (std::string(machine.userData.strName.c_str()) + ".quil");
            fs::create_directories(file.parent_path());
            machine.write(com::Utf8Str(file.c_str()));
            global.machineEntries.push_back(settings::MachineRegistryEntry{machine.uuid, com::Utf8Str(file.c_str())});
            files.push_back(file);
        }
        fs::path const globalFile = home / "Quillstone.xml";
        global.write(com::Utf8Str(globalFile.c_str()));
        files.push_back(globalFile);
    }

    /** Ends the server at once (SIGTERM, as a system shutdown would) instead of after its idle time. */
    void endServer() const
    {
        std::string const strLog = readFile(home / "QuilSVC.log");
        size_t const off = strLog.rfind("Process ID: ");
        if (off != std::string::npos)
            ::kill(static_cast<pid_t>(std::atoi(strLog.c_str() + off + 12)), SIGTERM);
        waitForServerEnd(home);
    }
};

ComPtr<IQuillstone> activateRoot()
{
    ComPtr<IQuillstone> pRoot;
    if (FAILED(CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                reinterpret_cast<void **>(pRoot.asOutParam()))))
        pRoot.setNull();
    return pRoot;
}

void BM_StartToTheFirstAnsweredCall(benchmark::State &state)
{
    ServerHome sh;
    sh.addMachines(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        ComPtr<IQuillstone> pRoot = activateRoot();
        com::Bstr bstrVersion;
        if (!pRoot || FAILED(pRoot->get_Version(bstrVersion.asOutParam())))
            state.SkipWithError("the server did not answer");
        state.PauseTiming();
        com::SafeIfaceArray<IMachine> aMachines;
        if (FAILED(pRoot->get_Machines(aMachines.outParam())) || aMachines.size() != static_cast<size_t>(state.range(0)))
            state.SkipWithError("the server did not list the machines");
        aMachines.setNull();
        pRoot.setNull();
        sh.endServer();
        state.ResumeTiming();
    }
}
// With no machines: what starting the program costs of itself.
BENCHMARK(BM_StartToTheFirstAnsweredCall)->Arg(0)->Arg(kcMachines)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(5))->UseRealTime();

void BM_ParseTheSameFilesWithLibxml2Alone(benchmark::State &state)
{
    ServerHome sh;
    sh.addMachines(kcMachines);
    for (auto _ : state)
        for (const fs::path &file : sh.files)
        {
            xmlDocPtr pDoc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET);
            if (!pDoc)
                state.SkipWithError("libxml2 did not parse a file");
            xmlFreeDoc(pDoc);
        }
    state.counters["files"] = static_cast<double>(sh.files.size());
}
BENCHMARK(BM_ParseTheSameFilesWithLibxml2Alone)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(5))->UseRealTime();

// Between the two: the same files read into their settings records, as the server reads them.
void BM_ReadTheSameFilesIntoRecords(benchmark::State &state)
{
    ServerHome sh;
    sh.addMachines(kcMachines);
    for (auto _ : state)
        for (size_t i = 0; i < sh.files.size(); ++i)
        {
            com::Utf8Str const strFile(sh.files[i].c_str());
            if (i + 1 < sh.files.size())
                benchmark::DoNotOptimize(settings::MachineConfigFile(&strFile).uuid);
            else
                benchmark::DoNotOptimize(settings::MainConfigFile(&strFile).machineEntries.size());
        }
}
BENCHMARK(BM_ReadTheSameFilesIntoRecords)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(5))->UseRealTime();

/** The machine's name of a client's registration: c<client>-<i>. */
std::string registrationName(int iClient, int i)
{
    return "c" + std::to_string(iClient) + "-" + std::to_string(i);
}

/** Runs fn(iClient, i) for every registration, on one thread a client; the seconds it took. */
template <typename Fn>
double onEveryClient(Fn fn)
{
    auto const tsStart = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int iClient = 0; iClient < kcClients; ++iClient)
        clients.emplace_back([&fn, iClient] {
            for (int i = 0; i < kcRegistrationsPerClient; ++i)
                fn(iClient, i);
        });
    for (std::thread &t : clients)
        t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - tsStart).count();
}

/** Writes the text into the file beside the name, flushes it and renames it onto the name. */
bool writeFlushRename(const std::string &strFile, const std::string &strText)
{
    std::string const strTemp = strFile + "-tmp";
    int const fd = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool fOk = fd >= 0 && write(fd, strText.data(), strText.size()) == ssize_t(strText.size()) && fsync(fd) == 0;
    if (fd >= 0)
        fOk = close(fd) == 0 && fOk;
    return fOk && rename(strTemp.c_str(), strFile.c_str()) == 0;
}

/** Flushes the folder (the names made, renamed and removed in it). */
bool flushFolder(const fs::path &dir)
{
    int const fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool const fOk = fd >= 0 && fsync(fd) == 0;
    return fd >= 0 && close(fd) == 0 && fOk;
}

/**
 * The durable work of the registrations done bare, by 16 threads sharing nothing: for each, a
 * record written, flushed, renamed into records/ and that folder flushed; the machine's folder
 * under vms/ made, its 2 KiB file written, flushed and renamed onto its name, the folder and
 * vms/ flushed; the thread's own 2 KiB list file in lists/ written, flushed, renamed onto its
 * name and lists/ flushed; the record removed. Whether all of it succeeded.
 */
bool bareRegistrationWork(const fs::path &folder, double &rcSec)
{
    fs::path const records = folder / "records", vms = folder / "vms", lists = folder / "lists";
    for (const fs::path &dir : {records, vms, lists})
        fs::create_directories(dir);
    std::string const strText(2048, 'x');
    std::atomic<int> cFailed{0};
    rcSec = onEveryClient([&](int iClient, int i) {
        std::string const strName = registrationName(iClient, i);
        fs::path const dir = vms / strName;
        std::string const strRecord = (records / strName).string();
        bool const fOk = writeFlushRename(strRecord, strName) && flushFolder(records)
                      && mkdir(dir.c_str(), 0777) == 0
                      && writeFlushRename((dir / (strName + ".quil")).string(), strText) && flushFolder(dir)
                      && flushFolder(vms)
                      && writeFlushRename((lists / ("c" + std::to_string(iClient))).string(), strText)
                      && flushFolder(lists) && unlink(strRecord.c_str()) == 0;
        if (!fOk)
            cFailed++;
    });
    return cFailed == 0;
}

/**
 * 16 clients register 200 machines each with the server of the home; the seconds it took, or a
 * negative number with the reason in strWhy. The server is started before and ended after.
 */
double registerFrom16Clients(ServerHome &sh, std::string &strWhy)
{
    ComPtr<IQuillstone> pRoot = activateRoot();
    if (!pRoot)
    {
        strWhy = "the server did not start";
        return -1;
    }
    std::atomic<int> cFailed{0};
    double const cSec = onEveryClient([&](int iClient, int i) {
        ComPtr<IMachine> pMachine;
        std::string const strName = registrationName(iClient, i);
        fs::path const file = sh.home / "vms" / strName / (strName + ".quil");
        HRESULT hrc = pRoot->CreateMachine(com::Bstr(file.c_str()).raw(), com::Bstr(strName.c_str()).raw(), nullptr,
                                           nullptr, FALSE, pMachine.asOutParam());
        if (SUCCEEDED(hrc))
            hrc = pRoot->RegisterMachine(pMachine);
        if (FAILED(hrc) && cFailed++ == 0)
        {
            com::ErrorInfo info;
            info.initFromCurrentThread();
            std::fprintf(stderr, "registering %s: %#x %s\n", strName.c_str(), static_cast<unsigned>(hrc),
                         com::Utf8Str(info.getText()).c_str());
        }
    });
    pRoot.setNull();
    sh.endServer();
    if (cFailed)
    {
        strWhy = "registrations failed";
        return -1;
    }
    return cSec;
}

/**
 * Each iteration does the registrations and the bare work, which one first in turn. The files
 * of both go only after both ran: on a file system that looks past the inodes it freed lately
 * when it makes a new one, the second would otherwise pay for the first one's removal.
 */
void BM_RegisterFrom16Clients(benchmark::State &state)
{
    QuilBenchBusyLoops const busy;
    double cSecRegistrations = 0, cSecBare = 0;
    bool fBareFirst = true;
    for (auto _ : state)
    {
        // Making the home, starting and ending the server and removing the files are not timed.
        auto pHome = std::make_unique<ServerHome>();
        auto pBareFolder = std::make_unique<TestFolder>();
        double cSecThis = 0, cSecBareThis = 0;
        std::string strWhy;
        auto const bare = [&] {
            if (!bareRegistrationWork(pBareFolder->path(), cSecBareThis))
                strWhy = "the bare work failed";
        };
        if (fBareFirst)
            bare();
        if (strWhy.empty())
            cSecThis = registerFrom16Clients(*pHome, strWhy);
        if (!fBareFirst && strWhy.empty())
            bare();
        fBareFirst = !fBareFirst;
        pHome.reset();
        pBareFolder.reset();
        if (!strWhy.empty())
            return state.SkipWithError(strWhy.c_str());
        state.SetIterationTime(cSecThis);
        cSecRegistrations += cSecThis;
        cSecBare += cSecBareThis;
    }
    double const cRegistrations = double(state.iterations()) * kcClients * kcRegistrationsPerClient;
    state.counters["registrations/s"] = benchmark::Counter(cRegistrations / cSecRegistrations);
    state.counters["bare/s"] = benchmark::Counter(cRegistrations / cSecBare);
    state.counters["ratio"] = benchmark::Counter(cSecRegistrations / cSecBare);
    state.counters["of_bare"] = benchmark::Counter(cSecBare / cSecRegistrations);
    state.counters["busy_loops"] = benchmark::Counter(double(busy.Count()));
}
BENCHMARK(BM_RegisterFrom16Clients)->Unit(benchmark::kSecond)->Iterations(quilBenchIterations(2))->UseManualTime();

// The smoke run's full home holds a tenth as many.
int const kcMachinesHeld = quilBenchSmoke() ? 300 : 3000;

/**
 * The registrations into an empty home and into one holding 3,000 machines (registered in its
 * global file, each with its settings file), which one first in turn. As above, the homes go only
 * after both ran. Making the homes is not timed.
 */
void BM_RegisterFrom16ClientsInAFullHome(benchmark::State &state)
{
    QuilBenchBusyLoops const busy;
    double cSecFull = 0, cSecEmpty = 0;
    bool fEmptyFirst = true;
    for (auto _ : state)
    {
        // A home is made just before its registrations: the server is found through the home
        // made last.
        std::unique_ptr<ServerHome> pEmpty, pFull;
        double cSecFullThis = 0, cSecEmptyThis = 0;
        std::string strWhy;
        auto const registerInto = [&](std::unique_ptr<ServerHome> &pHome, int cHeld, double &rcSec) {
            pHome = std::make_unique<ServerHome>();
            if (cHeld)
                pHome->addMachines(cHeld);
            if (strWhy.empty())
                rcSec = registerFrom16Clients(*pHome, strWhy);
        };
        if (fEmptyFirst)
            registerInto(pEmpty, 0, cSecEmptyThis);
        registerInto(pFull, kcMachinesHeld, cSecFullThis);
        if (!fEmptyFirst)
            registerInto(pEmpty, 0, cSecEmptyThis);
        fEmptyFirst = !fEmptyFirst;
        pEmpty.reset();
        pFull.reset();
        if (!strWhy.empty())
            return state.SkipWithError(strWhy.c_str());
        state.SetIterationTime(cSecFullThis);
        cSecFull += cSecFullThis;
        cSecEmpty += cSecEmptyThis;
    }
    double const cRegistrations = double(state.iterations()) * kcClients * kcRegistrationsPerClient;
    state.counters["registrations/s"] = benchmark::Counter(cRegistrations / cSecFull);
    state.counters["empty/s"] = benchmark::Counter(cRegistrations / cSecEmpty);
    state.counters["ratio"] = benchmark::Counter(cSecFull / cSecEmpty);
    state.counters["of_empty"] = benchmark::Counter(cSecEmpty / cSecFull);
    state.counters["machines_held"] = benchmark::Counter(double(kcMachinesHeld));
    state.counters["busy_loops"] = benchmark::Counter(double(busy.Count()));
}
BENCHMARK(BM_RegisterFrom16ClientsInAFullHome)->Unit(benchmark::kSecond)->Iterations(quilBenchIterations(2))->UseManualTime();

} // namespace
