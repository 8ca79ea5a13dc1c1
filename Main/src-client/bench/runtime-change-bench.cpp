// A medium change on a running VM through the console's session callback (a request to an
// emulation thread that suspends the VM, rebuilds the unit and resumes it, with the lock and
// event work around it) against the same monitor calls made directly on an emulation thread.
#include "bench-support.h"

#include <client/vm-users.h>

#include <vmm/vmreq.h>

#include <benchmark/benchmark.h>

namespace {

using benchsupport::BenchConsole;

/** A running console with an ISO on the IDE secondary master, and two discs to change between. */
struct RunningDvd
{
    BenchConsole bench;
    ComPtr<IMediumAttachment> apDiscs[2];
    bool fRunning = false;

    RunningDvd()
    {
        auto fnDisc = [&](const char *pszName) {
            auto pMedium = std::make_shared<MediumRecord>();
            pMedium->strLocation = (bench.dir / pszName).string();
            pMedium->strFormat = "RAW";
            pMedium->cbLogical = 64 * 1024;
            std::ofstream(pMedium->strLocation, std::ios::binary) << std::string(64 * 1024, '\0');
            AttachmentRecord att;
            att.lPort = 1;
            att.enmType = DeviceType_DVD;
            att.pMedium = pMedium;
            att.strController = "IDE";
            return att;
        };
        StorageControllerRecord ide;
        ide.strName = "IDE";
        ide.attachments = {fnDisc("one.iso")};
        bench.record.settings.storageControllers = {ide};
        for (int i = 0; i < 2; i++)
            apDiscs[i] = ComPtr<IMediumAttachment>(static_cast<IMediumAttachment *>(
                makeDouble<FakeMediumAttachment>(bench.record, fnDisc(i ? "two.iso" : "three.iso"))));
        int const cEnds = bench.record.count("EndPowerUp");
        ComPtr<IProgress> pProgress;
        if (SUCCEEDED(bench.pConsole->PowerUp(pProgress.asOutParam())))
        {
            pProgress->WaitForCompletion(-1);
            fRunning = bench.record.waitCount("EndPowerUp", cEnds + 1) && bench.pConsole->getVMMDev() != nullptr;
        }
    }
    ~RunningDvd()
    {
        ComPtr<IProgress> pProgress;
        if (fRunning && SUCCEEDED(bench.pConsole->PowerDown(pProgress.asOutParam())))
            pProgress->WaitForCompletion(-1);
    }
};

void BM_ConsoleMediumChange(benchmark::State &state)
{
    RunningDvd dvd;
    if (!dvd.fRunning)
        return state.SkipWithError("PowerUp failed");
    unsigned i = 0;
    for (auto _ : state)
        if (FAILED(dvd.bench.pConsole->onMediumChange(dvd.apDiscs[i++ & 1], FALSE)))
            return state.SkipWithError("onMediumChange failed");
}
BENCHMARK(BM_ConsoleMediumChange)->UseRealTime()->Unit(benchmark::kMicrosecond);

/** On an emulation thread: suspend, the unit anew, resume. */
int benchDirectChange(uintptr_t uConsole, uintptr_t uVM, uintptr_t uAttachment)
{
    auto *pVM = reinterpret_cast<VM *>(uVM);
    int vrc = VMR3Suspend(pVM);
    if (RT_SUCCESS(vrc))
        vrc = ConsoleTestAccess::replaceUnit(reinterpret_cast<Console *>(uConsole), pVM, "piix3ide", 0, StorageBus_IDE,
                                             reinterpret_cast<IMediumAttachment *>(uAttachment));
    int const vrcResume = VMR3Resume(pVM);
    return RT_SUCCESS(vrc) ? vrcResume : vrc;
}

void BM_MonitorMediumChange(benchmark::State &state)
{
    RunningDvd dvd;
    if (!dvd.fRunning)
        return state.SkipWithError("PowerUp failed");
    SafeVMPointer ptrVM(dvd.bench.pConsole);
    unsigned i = 0;
    for (auto _ : state)
        if (RT_FAILURE(VMR3ReqCallWait(ptrVM.vm(), VMCPUID_ANY, reinterpret_cast<PFNRT>(benchDirectChange), 3,
                                       reinterpret_cast<uintptr_t>(static_cast<Console *>(dvd.bench.pConsole)),
                                       reinterpret_cast<uintptr_t>(ptrVM.vm()),
                                       reinterpret_cast<uintptr_t>(static_cast<IMediumAttachment *>(dvd.apDiscs[i++ & 1])))))
            return state.SkipWithError("the direct change failed");
}
BENCHMARK(BM_MonitorMediumChange)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
