// The configuration builder for an ICH9 machine with two AHCI controllers of 30 disks each,
// against a constructor that replays the same inserts into a fresh tree. Both stop the VM's
// creation right after the tree is written, so only building it is measured.
#include "bench-support.h"

#include <benchmark/benchmark.h>

namespace {

/** Stops a creation once its tree exists. */
constexpr int kvrcConfigBenchStop = VERR_CANCELLED;

/** The bench's ICH9 machine: 60 disks on two AHCI controllers. */
void configBenchMachine(ServerRecord &rRecord)
{
    rRecord.settings.enmChipset = ChipsetType_ICH9;
    for (ULONG iCtrl = 0; iCtrl < 2; iCtrl++)
    {
        StorageControllerRecord ctrl;
        ctrl.strName = "SATA" + std::to_string(iCtrl);
        ctrl.enmType = StorageControllerType_IntelAhci;
        ctrl.enmBus = StorageBus_SATA;
        ctrl.uInstance = iCtrl;
        ctrl.cPorts = 30;
        for (LONG iPort = 0; iPort < 30; iPort++)
        {
            AttachmentRecord att;
            att.lPort = iPort;
            att.pMedium = std::make_shared<MediumRecord>();
            att.pMedium->strLocation = "/bench/disk" + std::to_string(iCtrl * 30 + ULONG(iPort)) + ".qdi";
            ctrl.attachments.push_back(att);
        }
        rRecord.settings.storageControllers.push_back(ctrl);
    }
}

int configBenchBuild(PUVM pUVM, PVM pVM, void *pvConsole)
{
    int const vrc = Console::configConstructor(pUVM, pVM, pvConsole);
    ConsoleTestAccess::dropUserVM(static_cast<Console *>(pvConsole));
    return RT_SUCCESS(vrc) ? kvrcConfigBenchStop : vrc;
}

int configBenchReplay(PUVM, PVM pVM, void *pvInserts)
{
    int const vrc = benchsupport::benchReplayInserts(
        pVM, *static_cast<std::vector<benchsupport::BenchInsert> *>(pvInserts));
    return RT_SUCCESS(vrc) ? kvrcConfigBenchStop : vrc;
}

void BM_ConfigBuilderIch9SixtyDisks(benchmark::State &state)
{
    benchsupport::BenchConsole bench;
    configBenchMachine(bench.record);
    for (auto _ : state)
    {
        PVM pVM = nullptr;
        if (VMR3Create(1, nullptr, nullptr, nullptr, configBenchBuild, static_cast<Console *>(bench.pConsole), &pVM)
            != kvrcConfigBenchStop)
        {
            state.SkipWithError("the build failed");
            return;
        }
    }
}
BENCHMARK(BM_ConfigBuilderIch9SixtyDisks)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ConfigReplayIch9SixtyDisks(benchmark::State &state)
{
    benchsupport::BenchConsole bench;
    configBenchMachine(bench.record);
    std::vector<benchsupport::BenchInsert> inserts = benchsupport::benchBuilderInserts(bench);
    if (inserts.size() < 60)
    {
        state.SkipWithError("no tree to replay");
        return;
    }
    for (auto _ : state)
    {
        PVM pVM = nullptr;
        if (VMR3Create(1, nullptr, nullptr, nullptr, configBenchReplay, &inserts, &pVM) != kvrcConfigBenchStop)
        {
            state.SkipWithError("the replay failed");
            return;
        }
    }
}
BENCHMARK(BM_ConfigReplayIch9SixtyDisks)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
