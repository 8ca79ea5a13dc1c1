// Booting and shutting down the simulated machine of a support-driver program.
#include <diag/sup-host.h>

#include <sup/SUPR3.h>

#include <chrono>
#include <thread>

namespace suphost {

ntsim::Config ProgramSettings()
{
    ntsim::Config cfg;
    cfg.cCpus = 4;
    cfg.fManualTime = false;
    return cfg;
}

void Boot(Machine &machine, const char *pszImage, const ntsim::Config &cfg, NTSTATUS *prcDriver)
{
    ntsim::Start(cfg);
    NTSTATUS rc = STATUS_SUCCESS;
    machine.pDriver = ntsim::LoadDriver(pszImage, u"\\Driver\\QuilDrv", &rc);
    if (prcDriver)
        *prcDriver = rc;
    // The host processor of a 64-bit system: long mode and no-execute pages.
    ntsim::CpuScenario cpu;
    cpu.cpuid[0x80000001] = {0, 0, 0, (1u << 20) | (1u << 29)};
    ntsim::SetCpuScenario(cpu);
    machine.pProcess = ntsim::CreateProcess();
    ntsim::TakeDbgPrint();
}

std::vector<std::string> Shutdown(Machine &machine)
{
    std::vector<std::string> findings;
    if (machine.pProcess)
    {
        SUPR3EndClientProcess();
        SUPR3SetClientProcess(nullptr);
        machine.pProcess->End();
    }
    if (machine.pDriver)
    {
        // Requests of the ended process still on their way out hold the device for a moment.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        NTSTATUS rc;
        while ((rc = ntsim::UnloadDriver(machine.pDriver)) == STATUS_DEVICE_BUSY
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (rc != STATUS_SUCCESS)
            findings.push_back("the driver did not unload: status " + std::to_string(rc));
        machine.pDriver = nullptr;
    }
    ntsim::Stop();
    machine.pProcess.reset();
    for (std::string &s : ntsim::TakeFailures())
        findings.push_back(std::move(s));
    return findings;
}

} // namespace suphost
