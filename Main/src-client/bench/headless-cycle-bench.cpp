// The console's power cycle through QuilSVC and QuilHeadless, timed from a client: the machine
// of the headless process test (PIIX3, one CPU, an ISO in the IDE DVD drive, a SATA disk, NAT
// with one forwarded port, ACPI on, the OHCI controller on) launched "headless" until it runs, then
// powered down through a shared session until the server has it unlocked again. The counters
// split it: "up_ms" launch to the launch's progress, "down_ms" PowerDown to its progress,
// "unlock_ms" from there until the server has seen the VM process's session end.
// Set beside bench-quilc's in-process cycle of the same machine (BM_ConsolePowerUpDown).
#include "server-bench-support.h"

#include <benchmark/benchmark.h>
#include <quil-bench.h>

#include <fstream>

namespace {

using namespace serverbench;

/** Waits for a progress, then for the medium's state; the first failure. */
HRESULT createBaseDisk(IQuillstone *pRoot, const fs::path &path, ComPtr<IMedium> &rpDisk)
{
    ComPtr<IProgress> pProgress;
    HRESULT hrc = pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(path.c_str()).raw(), rpDisk.asOutParam());
    if (SUCCEEDED(hrc))
        hrc = rpDisk->CreateBaseStorage(1024 * 1024, MediumVariant_Standard, pProgress.asOutParam());
    return SUCCEEDED(hrc) ? waitProgress(pProgress) : hrc;
}

ComPtr<IMachine> createProcessMachine(ServerHome &rHome)
{
    return rHome.createMachine("Alpha", [&rHome](IMachine *pSettings) {
        IQuillstone *pRoot = rHome.root();
        ComPtr<IStorageController> pIde, pSata;
        HRESULT hrc = pSettings->AddStorageController(com::Bstr("IDE").raw(), StorageBus_IDE, pIde.asOutParam());
        if (SUCCEEDED(hrc))
            hrc = pSettings->AddStorageController(com::Bstr("SATA").raw(), StorageBus_SATA, pSata.asOutParam());
        fs::path const iso = rHome.folder() / "cd.iso";
        std::string strIso(64 * 1024, '\0');
        strIso.replace(0x8001, 5, "CD001"); // the volume descriptor's mark
        std::ofstream(iso, std::ios::binary) << strIso;
        ComPtr<IMedium> pIso, pDisk;
        if (SUCCEEDED(hrc))
            hrc = pRoot->OpenMedium(com::Bstr(iso.c_str()).raw(), DeviceType_DVD, AccessMode_ReadOnly, FALSE,
                                    pIso.asOutParam());
        if (SUCCEEDED(hrc))
            hrc = createBaseDisk(pRoot, rHome.folder() / "disk.qdi", pDisk);
        if (SUCCEEDED(hrc))
            hrc = pSettings->AttachDevice(com::Bstr("IDE").raw(), 1, 0, DeviceType_DVD, pIso);
        if (SUCCEEDED(hrc))
            hrc = pSettings->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pDisk);
        ComPtr<INetworkAdapter> pNic;
        ComPtr<INATEngine> pNat;
        if (SUCCEEDED(hrc))
            hrc = pSettings->GetNetworkAdapter(0, pNic.asOutParam());
        if (SUCCEEDED(hrc))
            hrc = pNic->put_Enabled(TRUE);
        if (SUCCEEDED(hrc))
            hrc = pNic->put_AttachmentType(NetworkAttachmentType_NAT);
        if (SUCCEEDED(hrc))
            hrc = pNic->get_NatDriver(pNat.asOutParam());
        if (SUCCEEDED(hrc))
            hrc = pNat->AddRedirect(com::Bstr("ssh").raw(), NATProtocol_TCP, com::Bstr("").raw(), 2222,
                                    com::Bstr("").raw(), 22);
        ComPtr<IUSBController> pUsb;
        if (SUCCEEDED(hrc))
            hrc = pSettings->get_USBController(pUsb.asOutParam());
        if (SUCCEEDED(hrc))
            hrc = pUsb->put_Enabled(TRUE);
        return hrc;
    });
}

void BM_HeadlessPowerCycleThroughTheServer(benchmark::State &state)
{
    ServerHome home("quilc-headless-bench");
    ComPtr<IMachine> pMachine = createProcessMachine(home);
    if (!pMachine)
    {
        state.SkipWithError("the server or the machine");
        return;
    }
    double msUp = 0, msDown = 0, msUnlock = 0;
    for (auto _ : state)
    {
        auto const tsStart = Clock::now();
        ComPtr<ISession> pLaunch, pShared;
        ComPtr<IProgress> pProgress;
        ComPtr<IConsole> pConsole;
        bool fOk = ServerHome::lockShared(pMachine, pLaunch, true, pProgress) && SUCCEEDED(waitProgress(pProgress))
                   && stateOf(pMachine) == MachineState_Running;
        auto const tsRunning = Clock::now();
        fOk = fOk && ServerHome::lockShared(pMachine, pShared, false, pProgress)
              && SUCCEEDED(pShared->get_Console(pConsole.asOutParam()))
              && SUCCEEDED(pConsole->PowerDown(pProgress.asOutParam())) && SUCCEEDED(waitProgress(pProgress));
        auto const tsOff = Clock::now();
        pConsole.setNull();
        if (pShared)
            pShared->UnlockMachine();
        pShared.setNull();
        pLaunch.setNull();
        fOk = waitUntil([&] { return sessionStateOf(pMachine) == SessionState_Unlocked; }) && fOk
              && stateOf(pMachine) == MachineState_PoweredOff;
        auto const tsEnd = Clock::now();
        if (!fOk)
        {
            state.SkipWithError("the power cycle failed");
            return;
        }
        msUp += std::chrono::duration<double, std::milli>(tsRunning - tsStart).count();
        msDown += std::chrono::duration<double, std::milli>(tsOff - tsRunning).count();
        msUnlock += std::chrono::duration<double, std::milli>(tsEnd - tsOff).count();
    }
    state.counters["up_ms"] = msUp / double(state.iterations());
    state.counters["down_ms"] = msDown / double(state.iterations());
    state.counters["unlock_ms"] = msUnlock / double(state.iterations());
}
BENCHMARK(BM_HeadlessPowerCycleThroughTheServer)->Iterations(quilBenchIterations(10))->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
