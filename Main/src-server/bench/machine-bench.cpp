// Loading and saving machines (scripts/bench). Loading a registered machine should cost at most
// twice reading its settings file into a record; a save without changes (build the record,
// compare) at most twice serialising the record to memory. The start of a root object with 1,000
// registered machines gives the load time of 1,000 machines.
#include <server/machine/machine.h>
#include <server/root/quillstone.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <settings/machine-config-file.h>
#include <xml/xml.h>

#include <rt/initterm.h>

#include <benchmark/benchmark.h>
#include <quil-bench.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Home
{
    std::filesystem::path base;
    std::vector<std::pair<com::Guid, com::Utf8Str>> machines; ///< id and settings file
};

/** A home folder with cMachines registered machines of the Windows XP defaults. */
Home makeHome(int64_t cMachines)
{
    char szTemplate[] = "/tmp/quil-machine-bench-XXXXXX";
    if (!mkdtemp(szTemplate))
        std::abort();
    Home home;
    home.base = szTemplate;
    std::filesystem::create_directories(home.base / "home");
    setenv("QUIL_USER_HOME", (home.base / "home").c_str(), 1);
    ComObjPtr<Quillstone> pRoot;
    if (FAILED(pRoot.createObject()))
        std::abort();
    ComPtr<ISystemProperties> pProps;
    pRoot->get_SystemProperties(pProps.asOutParam());
    pProps->put_DefaultMachineFolder(com::Bstr((home.base / "vms").c_str()).raw());
    for (int64_t i = 0; i < cMachines; ++i)
    {
        ComPtr<IMachine> pMachine;
        std::string const strName = "vm" + std::to_string(i);
        if (FAILED(pRoot->CreateMachine(com::Bstr("").raw(), com::Bstr(strName.c_str()).raw(),
                                        com::Bstr("WindowsXP").raw(), com::Bstr("").raw(), FALSE, pMachine.asOutParam()))
            || FAILED(pRoot->RegisterMachine(pMachine)))
            std::abort();
        Machine *p = static_cast<Machine *>(static_cast<IMachine *>(pMachine));
        home.machines.emplace_back(p->getId(), p->getSettingsFileFull());
    }
    pRoot->uninit();
    return home;
}

void dropHome(const Home &home)
{
    unsetenv("QUIL_USER_HOME");
    std::filesystem::remove_all(home.base);
}

void BM_ReadMachineRecord(benchmark::State &state)
{
    Home const home = makeHome(1);
    for (auto _ : state)
    {
        settings::MachineConfigFile file(&home.machines.front().second);
        benchmark::DoNotOptimize(file.uuid);
    }
    dropHome(home);
}

void BM_LoadRegisteredMachine(benchmark::State &state)
{
    Home const home = makeHome(1);
    ComObjPtr<Quillstone> pRoot;
    pRoot.createObject();
    for (auto _ : state)
    {
        ComObjPtr<Machine> pMachine;
        pMachine.createObject();
        if (FAILED(pMachine->init(pRoot, home.machines.front().second, &home.machines.front().first))
            || !pMachine->isAccessible())
            state.SkipWithError("the machine did not load");
        pMachine->uninit();
    }
    pRoot->uninit();
    dropHome(home);
}

void BM_SerialiseMachineRecord(benchmark::State &state)
{
    Home const home = makeHome(1);
    settings::MachineConfigFile file(&home.machines.front().second);
    for (auto _ : state)
    {
        xml::Document doc;
        xml::ElementNode *pRoot = doc.createRootElement("Quillstone");
        file.storeMachineElement(*pRoot->createChild("Machine"),
                                 settings::MachineConfigFile::StoreMachine_WithSnapshots
                                     | settings::MachineConfigFile::StoreMachine_WithMediaRegistry,
                                 nullptr);
        void *pvBuf = nullptr;
        size_t cbBuf = 0;
        xml::XmlMemWriter writer; // owns the buffer
        writer.write(doc, &pvBuf, &cbBuf);
        benchmark::DoNotOptimize(cbBuf);
    }
    dropHome(home);
}

void BM_SaveUnchangedMachine(benchmark::State &state)
{
    Home const home = makeHome(1);
    ComObjPtr<Quillstone> pRoot;
    pRoot.createObject();
    ComPtr<IMachine> pMachine;
    pRoot->FindMachine(com::Bstr(home.machines.front().first.toString()).raw(), pMachine.asOutParam());
    Machine *p = static_cast<Machine *>(static_cast<IMachine *>(pMachine));
    {
        // A new machine's file says its current state is modified, and such a file is written on
        // every save: clear the mark once, so that the saves below only build and compare.
        util::AutoWriteLock alock(p);
        p->saveSettings(nullptr, Machine::SaveS_ResetCurStateModified);
    }
    for (auto _ : state)
    {
        util::AutoWriteLock alock(p);
        if (FAILED(p->saveSettings(nullptr)))
            state.SkipWithError("the save failed");
    }
    pMachine.setNull();
    pRoot->uninit();
    dropHome(home);
}

void BM_StartWithMachines(benchmark::State &state)
{
    Home const home = makeHome(state.range(0));
    for (auto _ : state)
    {
        ComObjPtr<Quillstone> pRoot;
        if (FAILED(pRoot.createObject()))
            state.SkipWithError("the root object did not start");
        pRoot->uninit();
    }
    dropHome(home);
}

} // namespace

BENCHMARK(BM_ReadMachineRecord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadRegisteredMachine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SerialiseMachineRecord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveUnchangedMachine)->Unit(benchmark::kMicrosecond);
// The smoke run starts with 100 machines.
BENCHMARK(BM_StartWithMachines)->Arg(quilBenchSmoke() ? 100 : 1000)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(3));
int main(int argc, char **argv)
{
    // The root object finds its extension pack folders beside the program.
    RTR3InitWithProgramPath(argv[0]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
