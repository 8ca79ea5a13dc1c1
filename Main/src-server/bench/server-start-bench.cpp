// The server program at scale (scripts/bench; information only):
// - starting it for a client with 1,000 registered machines, until the first call is answered,
//   against parsing the same 1,001 settings files with libxml2 alone: the goal is at most 2x
//   (with no machines, and reading the files into their settings records, to show what it costs);
// - registering machines from 16 clients at once until 3,200 are registered: registrations per
//   second over the whole run (each registration writes the machine's file and the whole global
//   file, which grows with every machine).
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
#include <quil-bench.h>
#include <libxml/parser.h>

#include <atomic>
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

void BM_RegisterFrom16Clients(benchmark::State &state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        // Ending the server and removing the thousands of files are not timed.
        auto pHome = std::make_unique<ServerHome>();
        ServerHome &sh = *pHome;
        ComPtr<IQuillstone> pRoot = activateRoot();
        state.ResumeTiming();
        std::atomic<int> cFailed{0};
        std::vector<std::thread> clients;
        for (int iClient = 0; pRoot && iClient < kcClients; ++iClient)
            clients.emplace_back([&, iClient] {
                for (int i = 0; i < kcRegistrationsPerClient; ++i)
                {
                    ComPtr<IMachine> pMachine;
                    std::string strName = std::to_string(iClient);
                    strName.insert(0, 1, 'c').append(1, '-').append(std::to_string(i));
                    fs::path const file = sh.home / "vms" / strName / (strName + ".quil");
                    HRESULT hrc = pRoot->CreateMachine(com::Bstr(file.c_str()).raw(), com::Bstr(strName.c_str()).raw(),
                                                       nullptr, nullptr, FALSE, pMachine.asOutParam());
                    if (SUCCEEDED(hrc))
                        hrc = pRoot->RegisterMachine(pMachine);
                    if (FAILED(hrc) && cFailed++ == 0)
                    {
                        com::ErrorInfo info;
                        info.initFromCurrentThread();
                        std::fprintf(stderr, "registering %s: %#x %s\n", strName.c_str(), static_cast<unsigned>(hrc),
                                     com::Utf8Str(info.getText()).c_str());
                    }
                }
            });
        for (std::thread &t : clients)
            t.join();
        state.PauseTiming();
        bool const fStarted = pRoot;
        pRoot.setNull();
        sh.endServer();
        pHome.reset();
        state.ResumeTiming();
        if (!fStarted)
            state.SkipWithError("the server did not start");
        else if (cFailed)
            state.SkipWithError("registrations failed");
    }
    state.counters["registrations/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kcClients * kcRegistrationsPerClient), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RegisterFrom16Clients)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
